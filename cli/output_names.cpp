// olmfilter command: the names of the output tree: safe file and folder names, and numbered copies.
#include "cli/output_names.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace olmcli {

namespace {

// The export's own level between an account and its mail folders.
constexpr std::string_view kMessagesLevel = "com.microsoft.__Messages";
// Where an item file's attachments lie; never an item folder.
constexpr std::string_view kAttachmentsLevel = "com.microsoft.__Attachments";

// Cuts text to at most max bytes, backing off to the start of a UTF-8 sequence.
void CutUtf8(std::string &text, size_t max) {
    if (text.size() <= max) return;
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
}

bool Reserved(unsigned char c, bool posix) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return true;
    if (posix) return false;
    switch (c) {
        case '<': case '>': case ':': case '"': case '|': case '?': case '*': return true;
        default: return false;
    }
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A name the file systems of one widespread desktop system treat as a device, whatever follows
// its first dot: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9 and LPT0-9 (also with the
// superscript digits 1-3), in any case.
bool DeviceName(std::string_view stem) {
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    std::string lower;
    for (const char c : stem) lower += Lower(c);
    for (const char *device : {"con", "prn", "aux", "nul", "conin$", "conout$"})
        if (lower == device) return true;
    if (lower.size() < 4 || (lower.compare(0, 3, "com") != 0 && lower.compare(0, 3, "lpt") != 0)) return false;
    const std::string_view digit = std::string_view(lower).substr(3);
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
           digit == "\xC2\xB3";
}

// Simple case folding of the scripts whose letters have case in common titles: ASCII, Latin-1,
// Latin Extended-A, Greek, Cyrillic and full-width Latin. Bytes that are not UTF-8 pass as they are.
uint32_t FoldCodePoint(uint32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x178) return 0xFF;
        const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        const bool evenUpper = (c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
        if ((oddUpper && c % 2 == 1) || (evenUpper && c % 2 == 0)) return c + 1;
        return c;
    }
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 0x25;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 0x3F;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;
    return c;
}

void AppendUtf8(std::string &out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string FoldCase(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool valid = n != 0 && i + n <= s.size();
        uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; valid && k < n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            valid = (b & 0xC0) == 0x80;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!valid) {
            out += s[i++];
            continue;
        }
        AppendUtf8(out, FoldCodePoint(cp));
        i += n;
    }
    return out;
}

void DropTrailingDotsAndSpaces(std::string &s) {
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

// Splits a title into stem and extension: the last dot, not the first character, with at most
// seven characters after it ("report.msg" -> "report", ".msg").
std::pair<std::string_view, std::string_view> SplitExtension(std::string_view title) {
    if (const size_t dot = title.rfind('.'); dot != std::string_view::npos && dot > 0 && title.size() - dot <= 8)
        return {title.substr(0, dot), title.substr(dot)};
    return {title, {}};
}

std::string Replaced(std::string_view name, bool posix, size_t maxBytes) {
    std::string out;
    out.reserve(name.size());
    for (const char ch : name) out += Reserved(static_cast<unsigned char>(ch), posix) ? '_' : ch;
    CutUtf8(out, maxBytes == 0 ? 1 : maxBytes);
    return out;
}

// The rules that look at a whole name, stem and extension (both replaced already): by default
// trailing dots and spaces matter only at the very end, and a device name is decided by what
// stands before the first dot.
void FinishName(std::string &stem, std::string &extension, const NameRules &rules) {
    if (rules.posix) {
        if (stem.find_first_not_of('.') == std::string::npos) stem.assign(stem.empty() ? 1 : stem.size(), '_');
        if (!extension.empty() && extension.find_first_not_of('.') == std::string::npos)
            extension.assign(extension.size(), '_');
        return;
    }
    DropTrailingDotsAndSpaces(extension);
    if (extension.empty()) DropTrailingDotsAndSpaces(stem);
    if (stem.empty()) stem = "_";
    const size_t dot = stem.find('.');
    if (DeviceName(std::string_view(stem).substr(0, dot))) stem.insert(dot == std::string::npos ? stem.size() : dot, "_");
}

}  // namespace

std::string SafeComponent(std::string_view name, const NameRules &rules, size_t maxBytes) {
    std::string out = Replaced(name, rules.posix, maxBytes), none;
    FinishName(out, none, rules);
    return out;
}

std::string OutputTree::key(const std::string &name) const { return rules_.posix ? name : FoldCase(name); }

std::string_view OutputTree::NameTable::keyOf(const Record &record) const {
    return {chunks_[record.offset >> kChunkBits].get() + (record.offset & ((uint64_t{1} << kChunkBits) - 1)),
            record.length};
}

void OutputTree::NameTable::grow() {
    std::vector<uint32_t> slots(slots_.empty() ? 16 : slots_.size() * 2, 0);
    const size_t mask = slots.size() - 1;
    for (size_t i = 0; i < records_.size(); ++i) {
        size_t at = std::hash<std::string_view>{}(keyOf(records_[i])) & mask;
        while (slots[at] != 0) at = (at + 1) & mask;
        slots[at] = static_cast<uint32_t>(i + 1);
    }
    slots_ = std::move(slots);
}

std::pair<uint32_t *, bool> OutputTree::NameTable::emplace(std::string_view key, uint32_t value) {
    // At most half full, so a probe run stays short.
    if ((records_.size() + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    size_t at = std::hash<std::string_view>{}(key) & mask;
    for (; slots_[at] != 0; at = (at + 1) & mask) {
        Record &record = records_[slots_[at] - 1];
        if (keyOf(record) == key) return {&record.value, false};
    }
    constexpr size_t kMaxChunk = size_t{1} << kChunkBits;
    // Chunks double up to the largest, so a folder of a few names costs a few hundred bytes. A
    // key longer than that (never from a safe name, whose parts are cut) gets a chunk of its own.
    if (chunks_.empty() || chunkUsed_ + key.size() > chunkSize_) {
        chunkSize_ = std::max(std::min(chunkSize_ == 0 ? size_t{256} : chunkSize_ * 2, kMaxChunk), key.size());
        chunks_.push_back(std::make_unique<char[]>(chunkSize_));
        chunkUsed_ = 0;
    }
    const uint64_t offset = (uint64_t{chunks_.size() - 1} << kChunkBits) | chunkUsed_;
    std::copy(key.begin(), key.end(), chunks_.back().get() + chunkUsed_);
    chunkUsed_ += key.size();
    records_.push_back({offset, static_cast<uint32_t>(key.size()), value});
    slots_[at] = static_cast<uint32_t>(records_.size());
    return {&records_.back().value, true};
}

uint32_t OutputTree::dirNumber(const std::string &outputFolder) {
    return dirs_.emplace(outputFolder, static_cast<uint32_t>(dirs_.size())).first->second;
}

OutputTree::FolderNames &OutputTree::namesIn(uint32_t dir) {
    if (dir >= names_.size()) names_.resize(dir + 1);
    if (names_[dir] == nullptr) {
        if (dir < dropped_.size() && dropped_[dir])
            throw std::logic_error("a name was asked for in an output folder whose names were dropped");
        names_[dir] = std::make_unique<FolderNames>();
    }
    return *names_[dir];
}

std::string OutputTree::claim(uint32_t dir, const std::string &stem, const std::string &extension, bool isFolder) {
    FolderNames &names = namesIn(dir);
    std::string &k = keyScratch_;
    const auto keyed = [&](const std::string &name) -> std::string_view {
        k = key(name);
        return k;
    };
    std::string candidate = stem + extension;
    if (names.taken.emplace(keyed(candidate), isFolder).second) return candidate;
    // Numbered copies start where the last copy of this name left off: 30,000 items of one name
    // in one folder cost one probe each, not one per earlier copy.
    keyed(stem);
    k += '\0';
    k += key(extension);
    // The two tables are apart, so claiming copies below leaves this number where it is.
    uint32_t &next = *names.nextNumber.emplace(k, 2).first;
    for (;; ++next) {
        candidate = stem + " (" + std::to_string(next) + ")" + extension;
        if (names.taken.emplace(keyed(candidate), isFolder).second) break;
    }
    ++next;
    return candidate;
}

const std::string &OutputTree::resolve(const std::string &original, const std::string &parentOut,
                                       std::string_view part) {
    if (const auto found = folders_.find(original); found != folders_.end()) return found->second;
    if (!rules_.archivePaths && part == kMessagesLevel) return folders_.emplace(original, parentOut).first->second;
    std::string name = claim(dirNumber(parentOut), SafeComponent(part, rules_), "", true);
    return folders_.emplace(original, parentOut.empty() ? name : parentOut + "/" + name).first->second;
}

const std::string &OutputTree::folder(const std::vector<std::string> &components) {
    return walk(components, nullptr);
}

const std::string &OutputTree::walk(const std::vector<std::string> &components, std::vector<uint32_t> *dirs) {
    static const std::string top;
    const std::string *out = &top;
    std::string &original = originalScratch_;
    original.clear();
    for (const std::string &part : components) {
        original += '/';
        original += part;
        out = &resolve(original, *out, part);
        if (dirs != nullptr && !out->empty()) dirs->push_back(dirNumber(*out));
    }
    return *out;
}

void OutputTree::learnEntry(std::string_view entryName, uint64_t entry) {
    if (entry != learned_) numbered_ = false;
    ++learned_;
    std::vector<std::string> components;
    size_t start = 0;
    for (size_t slash; (slash = entryName.find('/', start)) != std::string_view::npos; start = slash + 1) {
        const std::string_view part = entryName.substr(start, slash - start);
        if (part == kAttachmentsLevel) break;
        components.emplace_back(part);
    }
    // A folder entry ("Local/Accounts/") stands for no item of its own; its files name it.
    if (start >= entryName.size() || components.empty()) return;
    if (!numbered_) {
        folder(components);
        return;
    }
    // The items of this entry name into the folders on its path: the last folder, or one
    // above it where a folder the listing names differently (a byte that is no UTF-8, a level
    // below the attachments) is new. The top is never dropped. Entries of one folder come
    // together, so its path is walked once for them.
    const std::string_view folderBytes = entryName.substr(0, start);
    if (lastFolderDirs_.empty() || folderBytes != lastFolderBytes_) {
        lastFolderDirs_.clear();
        walk(components, &lastFolderDirs_);
        lastFolderBytes_.assign(folderBytes);
    }
    for (const uint32_t dir : lastFolderDirs_) {
        if (dir >= lastEntry_.size()) lastEntry_.resize(dir + 1, kUnnumbered);
        lastEntry_[dir] = entry;
    }
}

void OutputTree::entryDone(uint64_t entry) {
    if (!numbered_ || learned_ == 0) return;
    if (!endsKnown_) {
        for (uint32_t dir = 0; dir < lastEntry_.size(); ++dir)
            if (lastEntry_[dir] != kUnnumbered) ends_.emplace_back(lastEntry_[dir], dir);
        std::sort(ends_.begin(), ends_.end());
        lastEntry_ = {};
        endsKnown_ = true;
    }
    for (; nextEnd_ < ends_.size() && ends_[nextEnd_].first <= entry; ++nextEnd_) {
        const uint32_t dir = ends_[nextEnd_].second;
        if (dir >= dropped_.size()) dropped_.resize(dir + 1);
        dropped_[dir] = true;
        if (dir < names_.size()) names_[dir].reset();
    }
}

std::string OutputTree::assign(const std::vector<std::string> &components, std::string_view title) {
    const std::string &parent = folder(components);
    const auto [stem, extension] = SplitExtension(title);
    std::string safeStem = Replaced(stem, rules_.posix, kMaxNameBytes);
    std::string safeExtension = Replaced(extension, rules_.posix, 8);
    FinishName(safeStem, safeExtension, rules_);
    const std::string name = claim(dirNumber(parent), safeStem, safeExtension, false);
    return parent.empty() ? name : parent + "/" + name;
}

std::string OutputTree::archiveFolder(std::string_view archivePath) {
    if (const size_t slash = archivePath.rfind('/'); slash != std::string_view::npos)
        archivePath.remove_prefix(slash + 1);
    std::string_view stem = SplitExtension(archivePath).first;
    return claim(dirNumber(""), SafeComponent(stem, rules_), "", true);
}

std::string EscapeForLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    out += hex;
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

}  // namespace olmcli
