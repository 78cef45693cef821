// olm: the module's one way into an archive member's XML (OLMXmlReader, OLMXmlTag, OLMXMLAttribute).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "containers/array_list.h"
#include "halbase/wstring.h"
#include "mervio/xml/utxml.h"
#include "olmfilter/olmfilter.h"

// The tag id of an XML file's root element, which selects its listing node and its writer.
enum OLMItemKind : int32_t {
    OLMItemKindOther = -1,
    OLMItemKindAppointments = 0,
    OLMItemKindContacts = 1,
    OLMItemKindEmails = 2,
    OLMItemKindNotes = 3,
    OLMItemKindTasks = 4,
    OLMItemKindGroups = 5,
};

// Tag maps are the pull reader's rows: {id, NUL-terminated name}, ascending byte order of names.
using OLMTagMapEntry = UTXMLTagMapEntry;

// The size of a saved reader position (GetStateInfo / RestoreStateInfo).
inline constexpr int OLMXmlPositionSize = UTXML_POSITION_SIZE;

struct OLMXMLAttribute {
    vesk::WString name;
    vesk::WString value;
};

// What the readers of one walk over the archive (a listing's, or a document's conversions one
// after another) share, so that a reader made for each small member does not pay again for what
// the one before it had: attribute records released by tags
// (with their strings' capacity), which tags made for later items and members take instead of
// allocating; and the folder part of the last entry name, decoded, since the members of one
// folder follow one another. Whoever is destroyed last frees them. One walk, one thread.
struct OLMReaderCache {
    OLMReaderCache() = default;
    ~OLMReaderCache();
    OLMReaderCache(const OLMReaderCache&) = delete;
    OLMReaderCache& operator=(const OLMReaderCache&) = delete;
    std::vector<OLMXMLAttribute*> records;
    bool folderKnown = false;
    std::string folderBytes;  // the last entry name up to its last "/"
    vesk::WString folder;     // the same, decoded
    uint64_t readers = 0;     // readers made so far, each numbered by it
    // The pull reader of the last reader destroyed, started over by the next one made instead
    // of allocated again (a zero block: none). Its window still holds bytes of that reader's
    // member (archive view and entry): a reader of the same member starts over keeping them
    // (UTXMLRewind), so a restore among them reads nothing again.
    UTXMLState spare{};
    bool spareHeld = false;
    const OlmArchiveObject* spareArchive = nullptr;
    uint64_t spareEntry = 0;
};

// One element event: a start tag (with its attributes) or an end tag (flag 0x1000).
class OLMXmlTag {
public:
    static constexpr uint16_t EndTagFlag = UTXML_FLAG_END;

    OLMXmlTag() = default;
    ~OLMXmlTag();
    OLMXmlTag(const OLMXmlTag&) = delete;
    OLMXmlTag& operator=(const OLMXmlTag&) = delete;

    // -1 when the element's name is in no registered tag map. A fresh tag has id 0, no flags.
    int32_t TagId() const { return info.id; }
    uint16_t Flags() const { return info.flags; }
    bool IsEndTag() const { return (info.flags & EndTagFlag) != 0; }

    // Looks an attribute up by exact, case-sensitive name; the first of equal names counts.
    // On a hit assigns its value and returns true; otherwise leaves value as it was.
    bool GetAttribute(const char* name, vesk::WString& value) const;
    // The same lookup without the copy: the value, valid until the next ReadNextTag on this
    // tag, or null.
    const vesk::WString* FindAttribute(const char* name) const;

    UTXMLTagInfo info{};  // handed back unchanged to the pull reader by SkipTag
    int32_t extra = 0;    // the pull reader's second output (attribute count); not interpreted
    vesk::ArrayList<OLMXMLAttribute*> attributes;  // owned, in document order; read-only: the
                                                   // reader may hand the same records out again

private:
    friend class OLMXmlReader;
    // Records this tag owns, those in attributes first; the next ReadNextTag refills them in
    // place. They go to cache_ (the cache of the reader that last filled the tag) when the tag is
    // destroyed.
    std::vector<OLMXMLAttribute*> held_;
    std::shared_ptr<OLMReaderCache> cache_;
    // What the held records were last filled from: the reader's number in its cache and the pull
    // reader's attribute run (0: none that can be handed out again), and how many were filled.
    uint64_t filledBy_ = 0;
    uint64_t filledRun_ = 0;
    size_t filledCount_ = 0;
};

// Reads one archive member, opened by entry index through the archive view.
//
// Errors: construction throws vesk::Exception -4 when the host cannot open the member, or the
// pull reader's code when it cannot start. While reading, the normal end of the document makes
// ReadNextTag return false; any other failure of the pull reader (malformed or truncated XML,
// a NUL byte, a limit exceeded, a read error of the member) is thrown as a vesk::Exception
// carrying the reader's negative code and a one-line reason, so a broken file is never mistaken
// for a complete one.
class OLMXmlReader {
public:
    OLMXmlReader(OlmArchiveObject* archive, uint32_t entryIndexLow, uint32_t entryIndexHigh);
    OLMXmlReader(OlmArchiveObject* archive, uint64_t entryIndex)
        : OLMXmlReader(archive, static_cast<uint32_t>(entryIndex), static_cast<uint32_t>(entryIndex >> 32)) {}
    // The same, sharing cache with the other readers of a walk (null: a cache of its own), so
    // that a caller that reads many small members one after another allocates records once.
    OLMXmlReader(OlmArchiveObject* archive, uint64_t entryIndex, std::shared_ptr<OLMReaderCache> cache);
    ~OLMXmlReader();
    OLMXmlReader(const OLMXmlReader&) = delete;
    OLMXmlReader& operator=(const OLMXmlReader&) = delete;

    // Registers a further tag map; the pull reader's result, 0 for success. Registering the
    // same map again succeeds without effect.
    int16_t AddTagMap(const OLMTagMapEntry* map, uint32_t count);

    // The next start or end tag, with its attributes. Text between tags is stepped over unless
    // it was read with ReadContent first. False at the end of the document.
    bool ReadNextTag(OLMXmlTag& tag);

    // The whole text of the element whose start tag was just read; false (and text untouched)
    // when there is none. After an end tag there is never any text, so a caller that hands end
    // tags to the same handler keeps what it read at the start tag.
    bool ReadContent(vesk::WString& text);

    // Like ReadContent, but keeps at most cap UTF-16 units (a surrogate pair is kept whole or not
    // at all) and reads past the rest, so a huge element costs no memory; *total receives the
    // text's whole length in units.
    bool ReadContentCapped(vesk::WString& text, uint32_t cap, uint64_t* total);

    // At most min(limit, 1024) characters of the element's text in one request; the rest stays
    // for the next call. False (and text untouched) when none is left.
    bool ReadContentBounded(vesk::WString& text, uint32_t limit);

    // Skips the rest of the element whose start tag is tag; true at once for an end tag.
    bool SkipTag(const OLMXmlTag& tag);

    // The position before the next event, to come back to with RestoreStateInfo on any reader
    // over the same member.
    void GetStateInfo(uint8_t position[OLMXmlPositionSize]);
    void RestoreStateInfo(const uint8_t position[OLMXmlPositionSize]);

    // What the pull reader repaired or ignored in this member so far (UTXML_REPAIRED_* and
    // UTXML_IGNORED_* flags; 0 when everything read stood as written).
    uint32_t Repairs();

    // Destroys the tag's attributes; the list keeps its backing array.
    static void ReleaseAttributes(OLMXmlTag& tag);

    uint64_t EntryIndex() const { return entryIndex_; }
    // True when the reader started over the bytes the last reader of its cache read of the same
    // member (see OLMReaderCache::spare).
    bool KeptInput() const { return keptInput_; }
    // The entry name up to and including its last "/" ("" without one), and the rest. Entry
    // names are UTF-8; invalid bytes become U+FFFD.
    const vesk::WString& FolderPath() const { return folderPath_; }
    const vesk::WString& FileName() const { return fileName_; }
    // The member stream the reader reads from (owned by the reader). The XML dumper copies the
    // member's raw bytes from it; moving its position disturbs the reader.
    OlmFileObject* MemberStream() const { return stream_; }

private:
    [[noreturn]] void Fail(int32_t code) const;
    // Gives the tag one more record, from the cache when it has one.
    void TakeRecord(OLMXmlTag& tag);

    OlmFileObject* stream_ = nullptr;
    const OlmArchiveObject* archive_ = nullptr;
    uint64_t entryIndex_ = 0;
    bool keptInput_ = false;
    vesk::WString folderPath_;
    vesk::WString fileName_;
    UTXMLState state_{};
    std::shared_ptr<OLMReaderCache> cache_;
    uint64_t number_ = 0;  // this reader's number among the readers of its cache, from 1
    char16_t buffer_[1024];
};

// A one-line reason for a pull-reader code, for error reports ("" for an unknown code).
const char* OLMXmlErrorText(int32_t code);
