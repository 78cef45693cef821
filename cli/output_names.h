// olmfilter command: the names of the output tree: safe file and folder names, and numbered copies.
//
// This is the one naming rule of the command: `list` shows and `extract` writes the names an
// OutputTree gives, fed the same archive in the same listing order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace olmcli {

// Longest name part taken from a title or folder name, in bytes (the file system allows 255).
inline constexpr size_t kMaxNameBytes = 200;

struct NameRules {
    // --names posix: only "/", "\" and control characters are replaced, and names that differ
    // only in case are different names. Otherwise names are safe on every common file system.
    bool posix = false;
    // --archive-paths: keep the export's internal com.microsoft.__Messages level in the tree.
    bool archivePaths = false;
};

// One path component made safe to create inside the output folder; never a name that leaves
// its folder. Always: "/", "\" and control characters (NUL included) become "_", and the result
// is cut to at most maxBytes without splitting a UTF-8 sequence. By default also: < > : " | ? *
// become "_", trailing dots and spaces are dropped, an empty result becomes "_", and a device
// name (CON, NUL.txt, com1...) gets "_" after its stem ("NUL_.txt"). Posix: a name of dots only
// ("." or "..") becomes as many "_", an empty name "_".
std::string SafeComponent(std::string_view name, const NameRules &rules = {}, size_t maxBytes = kMaxNameBytes);

// Assigns the paths of the output tree, relative to the output folder. The same calls in the
// same order always give the same names, so the tree does not depend on the order in which items
// finish, on the number of workers or on a split into shards.
//
// A folder takes the safe form of its name; a name already taken in its parent (by another
// folder whose name differs only by the safe rule or by case, or by a file) is numbered
// "NAME (2)". Files are numbered "NAME (2).EXT" on any collision with a file or a folder. The
// next free number is kept per folder and name, so many items of one name cost linear time.
class OutputTree {
public:
    explicit OutputTree(NameRules rules = {}) : rules_(rules) {}

    // Learns the folders one archive entry stands in ("Local/Inbox/message_1.xml": Local, then
    // Local/Inbox; attachment folders are not item folders). Feed every entry of the archive, in
    // order, before naming any item: then every folder of the tree is known before any file
    // takes a name, and a file never takes the name of a folder listed after it. Given every
    // entry's number too, the tree learns the last entry whose items can name into each folder
    // (one on the entry's path), for entryDone.
    void learnEntry(std::string_view entryName, uint64_t entry = kUnnumbered);
    static constexpr uint64_t kUnnumbered = UINT64_MAX;

    // The items of every entry up to entry (as numbered to learnEntry) are named: the names
    // taken in the folders that no later entry can name into are dropped, so a listing holds the
    // names of the folders it is in, not of every folder it has passed. Naming into a folder
    // after that throws std::logic_error (it cannot happen to items listed in entry order).
    // Does nothing unless every entry was learned with its number, in order.
    void entryDone(uint64_t entry);

    // The output folder of an item's folder components ("" at the top); the string stays where
    // it is for the tree's life, so items may point at it.
    const std::string &folder(const std::vector<std::string> &components);

    // The path of the next item with these folder components and title ("NAME.msg" as listed,
    // or any file name).
    std::string assign(const std::vector<std::string> &components, std::string_view title);

    // A folder at the top of the tree for one of several archives, from its file's name without
    // the extension; numbered when two archives share a name.
    std::string archiveFolder(std::string_view archivePath);

    const NameRules &rules() const { return rules_; }

private:
    // Byte strings to one number each, the strings kept in an arena of chunks: a name in the
    // tree costs its bytes, one 16-byte record and a slot or two, not a string and a hash-map
    // node of its own (a million items are a million names). One per folder and kind, so the
    // first chunks are small and grow.
    class NameTable {
    public:
        // The number under key, inserted as value when the key is new; second: whether it was.
        std::pair<uint32_t *, bool> emplace(std::string_view key, uint32_t value);

    private:
        struct Record {
            uint64_t offset;  // into the arena: chunk index << kChunkBits | offset in the chunk
            uint32_t length;
            uint32_t value;
        };
        static constexpr unsigned kChunkBits = 20;  // the largest chunk
        std::string_view keyOf(const Record &record) const;
        void grow();

        std::vector<std::unique_ptr<char[]>> chunks_;
        size_t chunkSize_ = 0;  // of the last chunk
        size_t chunkUsed_ = 0;
        std::vector<Record> records_;
        std::vector<uint32_t> slots_;  // record index + 1, 0 for a free slot; a power of two long
    };
    // The names taken in one output folder.
    struct FolderNames {
        NameTable taken;       // key of a name -> 1 for a folder, 0 for a file
        NameTable nextNumber;  // key of stem "\0" extension -> next " (N)" to try
    };
    std::string key(const std::string &name) const;
    std::string claim(uint32_t dir, const std::string &stem, const std::string &extension, bool isFolder);
    uint32_t dirNumber(const std::string &outputFolder);
    FolderNames &namesIn(uint32_t dir);
    // folder(), and with dirs the numbers of the folders on the way (the top left out).
    const std::string &walk(const std::vector<std::string> &components, std::vector<uint32_t> *dirs);
    const std::string &resolve(const std::string &original, const std::string &parentOut, std::string_view part);

    NameRules rules_;
    std::unordered_map<std::string, std::string> folders_;  // original folder path -> output path
    std::unordered_map<std::string, uint32_t> dirs_;        // output folder path -> its number
    std::vector<std::unique_ptr<FolderNames>> names_;       // by folder number; null until named into
    std::vector<bool> dropped_;                             // by folder number: entryDone dropped its names
    // For entryDone: by folder number, the last entry whose items can name into it, and the
    // folders in the order of those entries once entryDone starts.
    std::vector<uint64_t> lastEntry_;
    bool numbered_ = true;       // every entry learned with its number, in order
    uint64_t learned_ = 0;       // entries learned
    std::string lastFolderBytes_;            // the folder part of the last entry learned
    std::vector<uint32_t> lastFolderDirs_;   // and the folders on its path
    std::vector<std::pair<uint64_t, uint32_t>> ends_;
    size_t nextEnd_ = 0;
    bool endsKnown_ = false;
    std::string keyScratch_;
    std::string originalScratch_;
};

// Text kept on one line (a listing column or a message): tabs, line ends, other control
// characters and the backslash itself are escaped.
std::string EscapeForLine(std::string_view text);

}  // namespace olmcli
