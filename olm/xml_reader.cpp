// olm: OLMXmlReader over the mervio pull reader; the only caller of the UTXML functions.
#include "olm/xml_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "boundary/archive_view.h"
#include "halbase/exception.h"

namespace {

// Sorted by name, as the pull reader requires.
constexpr OLMTagMapEntry kRootTagMap[] = {
    {OLMItemKindAppointments, "appointments"},
    {OLMItemKindContacts, "contacts"},
    {OLMItemKindEmails, "emails"},
    {OLMItemKindGroups, "groups"},
    {OLMItemKindNotes, "notes"},
    {OLMItemKindTasks, "tasks"},
};

constexpr int32_t kMemberCannotBeOpened = -4;
constexpr uint32_t kChunk = 1024;

// Equal units, compared eight bytes at a time: the texts are short, a call to memcmp costs more.
inline bool SameUnits(const char16_t* a, const char16_t* b, size_t count) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        uint64_t x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        if (x != y) return false;
    }
    for (; i < count; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Records are refilled tag after tag, and most names ("xml:space") and many values ("preserve")
// are what the record held before: those are compared, not copied again.
inline void Refill(vesk::WString& text, const char16_t* units, uint32_t count) {
    if (static_cast<uint32_t>(text.length()) == count && SameUnits(text.data(), units, count)) return;
    text.setValue(units, 0, static_cast<int32_t>(count));
}

}  // namespace

const char* OLMXmlErrorText(int32_t code) {
    switch (code) {
        case kMemberCannotBeOpened: return "the archive member cannot be opened";
        case UTXML_ERR_SEEK: return "the archive member cannot be read again from a saved position";
        case UTXML_ERR_UNCLOSED: return "the XML ends while elements are still open (truncated or unreadable member)";
        case UTXML_ERR_TRUNCATED: return "the XML ends inside markup (truncated or unreadable member)";
        case UTXML_ERR_SYNTAX: return "malformed XML markup";
        case UTXML_ERR_MISMATCHED_TAG: return "an XML end tag does not match its start tag";
        case UTXML_ERR_NO_ROOT: return "the XML holds no element";
        case UTXML_ERR_AFTER_ROOT: return "XML content after the root element";
        case UTXML_ERR_NUL_BYTE: return "a NUL byte in the XML";
        case UTXML_ERR_NAME_TOO_LONG: return "an XML name is too long";
        case UTXML_ERR_TOO_MANY_ATTRIBUTES: return "an XML element has too many attributes";
        case UTXML_ERR_ATTRIBUTE_TOO_LARGE: return "XML attributes are too large";
        case UTXML_ERR_TOO_DEEP: return "XML elements are nested too deeply";
        case UTXML_ERR_DUPLICATE_ATTRIBUTE: return "an XML attribute appears twice on one element";
        case UTXML_ERR_BAD_REFERENCE: return "a bad XML character or entity reference";
        case UTXML_ERR_INVALID_UTF8: return "the XML is not valid UTF-8";
        case UTXML_ERR_INVALID_CHAR: return "a character that XML does not allow";
        case UTXML_ERR_ENCODING: return "the XML is not UTF-8";
        case UTXML_ERR_NO_MEMORY: return "out of memory while reading XML";
        case UTXML_ERR_BAD_POSITION: return "a saved XML position does not fit the member";
        case UTXML_ERR_BAD_ARGUMENT:
        case UTXML_ERR_NOT_INITIALISED:
        case UTXML_ERR_BAD_OPTION: return "the XML reader cannot start";
        case UTXML_ERR_TOO_MANY_MAPS:
        case UTXML_ERR_MAP_NOT_SORTED: return "an XML tag map cannot be registered";
        default: return "";
    }
}

OLMReaderCache::~OLMReaderCache() {
    UTXMLDeInit(&spare);
    for (OLMXMLAttribute* record : records) delete record;
}

OLMXmlTag::~OLMXmlTag() {
    for (OLMXMLAttribute* record : held_) {
        if (cache_ == nullptr) {
            delete record;
            continue;
        }
        try {
            cache_->records.push_back(record);
        } catch (...) {
            delete record;
        }
    }
}

bool OLMXmlTag::GetAttribute(const char* name, vesk::WString& value) const {
    const vesk::WString* found = FindAttribute(name);
    if (found == nullptr) return false;
    value = *found;
    return true;
}

const vesk::WString* OLMXmlTag::FindAttribute(const char* name) const {
    // Attribute names are ASCII in practice; compare unit by unit against the 8-bit name, each
    // byte one character, without building a string per attribute. From the end: the names of
    // one element share long prefixes ("OPFContactEmailAddress...").
    const size_t length = std::strlen(name);
    for (const OLMXMLAttribute* attribute : attributes) {
        std::u16string_view candidate = attribute->name.view();
        if (candidate.size() != length) continue;
        size_t i = length;
        while (i != 0 && candidate[i - 1] == static_cast<char16_t>(static_cast<unsigned char>(name[i - 1]))) --i;
        if (i == 0) return &attribute->value;
    }
    return nullptr;
}

OLMXmlReader::OLMXmlReader(OlmArchiveObject* archive, uint32_t entryIndexLow, uint32_t entryIndexHigh)
    : OLMXmlReader(archive, (uint64_t{entryIndexHigh} << 32) | entryIndexLow, nullptr) {}

OLMXmlReader::OLMXmlReader(OlmArchiveObject* archive, uint64_t entryIndex, std::shared_ptr<OLMReaderCache> cache)
    : archive_(archive), entryIndex_(entryIndex),
      cache_(cache != nullptr ? std::move(cache) : std::make_shared<OLMReaderCache>()) {
    if (archive != nullptr) stream_ = olm::OpenMemberByIndex(*archive, entryIndex_);
    if (stream_ == nullptr) Fail(kMemberCannotBeOpened);
    number_ = ++cache_->readers;

    int32_t result;
    // The last member's reader, started over (its window and tables are allocated already), and
    // over the bytes its window holds when this is its member.
    keptInput_ = cache_->spareHeld && cache_->spareArchive == archive_ && cache_->spareEntry == entryIndex_ &&
                 UTXMLRewind(&cache_->spare, stream_) == 0;
    if (keptInput_ || (cache_->spareHeld && UTXMLReset(&cache_->spare, stream_) == 0)) {
        std::memcpy(&state_, &cache_->spare, sizeof state_);
        std::memset(&cache_->spare, 0, sizeof cache_->spare);
        cache_->spareHeld = false;
        result = 0;
    } else {
        result = static_cast<int16_t>(UTXMLInit(&state_, stream_));
    }
    if (result == 0) {
        UTXMLSetOption(&state_, UTXML_OPT_REPLACE_INVALID, 1);
        result = static_cast<int16_t>(
            UTXMLAddTagMap(&state_, "", 0, 0, kRootTagMap, static_cast<int32_t>(std::size(kRootTagMap))));
    }
    if (result != 0) {
        UTXMLDeInit(&state_);  // does nothing when UTXMLInit failed
        if (stream_->close != nullptr) stream_->close(stream_);
        stream_ = nullptr;
        Fail(result);
    }

    try {
        std::string_view name;
        if (olm::EntryName(*archive, entryIndex_, &name)) {
            // Entry names are UTF-8 (real exports set the UTF-8 flag and name folders in the
            // user's language), so they are decoded rather than taken byte by byte.
            const size_t slash = name.rfind('/');
            const size_t cut = slash == std::string_view::npos ? 0 : slash + 1;
            const std::string_view folder = name.substr(0, cut);
            if (!cache_->folderKnown || folder != cache_->folderBytes) {
                cache_->folderKnown = false;  // until both halves are set
                cache_->folder = vesk::WString::fromUtf8(folder);
                cache_->folderBytes.assign(folder);
                cache_->folderKnown = true;
            }
            folderPath_ = cache_->folder;
            fileName_ = vesk::WString::fromUtf8(name.substr(cut));
        }
    } catch (...) {
        UTXMLDeInit(&state_);
        if (stream_->close != nullptr) stream_->close(stream_);
        throw;
    }
}

OLMXmlReader::~OLMXmlReader() {
    if (!cache_->spareHeld) {
        // kept for the next reader of the walk (whatever it met, a reset clears it)
        std::memcpy(&cache_->spare, &state_, sizeof state_);
        std::memset(&state_, 0, sizeof state_);
        cache_->spareHeld = true;
        cache_->spareArchive = archive_;
        cache_->spareEntry = entryIndex_;
    }
    UTXMLDeInit(&state_);  // does nothing when the block went to the cache
    if (stream_ != nullptr && stream_->close != nullptr) stream_->close(stream_);
}

void OLMXmlReader::Fail(int32_t code) const {
    const char* text = OLMXmlErrorText(code);
    throw vesk::Exception(code, *text != '\0' ? text : nullptr);
}

int16_t OLMXmlReader::AddTagMap(const OLMTagMapEntry* map, uint32_t count) {
    return static_cast<int16_t>(UTXMLAddTagMap(&state_, "", 0, 0, map, static_cast<int32_t>(count)));
}

void OLMXmlReader::ReleaseAttributes(OLMXmlTag& tag) {
    // The records stay with the tag (held_) and keep their strings' capacity for the next tag.
    tag.attributes.setSize(0);
}

bool OLMXmlReader::ReadNextTag(OLMXmlTag& tag) {
    ReleaseAttributes(tag);
    if (tag.cache_ != cache_) {
        tag.cache_ = cache_;
        tag.filledRun_ = 0;  // reader numbers of another cache say nothing here
    }
    // Text before the next tag is stepped over inside the pull reader, in the same call.
    uint64_t run = 0;
    const int32_t result =
        static_cast<int16_t>(UTXMLReadNextTagSkippingText(&state_, &tag.info, &tag.extra, &run));
    if (result == UTXML_END_OF_DOCUMENT) return false;
    if (result < 0) Fail(result);
    if (run != 0 && run == tag.filledRun_ && tag.filledBy_ == number_) {
        // The pull reader handed out this tag's decoding again (a repeated attribute run) and
        // the held records still hold it.
        tag.attributes.setSize(static_cast<int32_t>(tag.filledCount_));
        std::copy_n(tag.held_.data(), tag.filledCount_, tag.attributes.begin());
        return true;
    }

    const char16_t* text = nullptr;
    const UTXMLAttributeSpan* spans = nullptr;
    uint32_t count = 0;
    // extra is the tag's attribute count: end tags and most start tags have none
    if (tag.extra != 0 && UTXMLGetAttributes(&state_, &text, &spans, &count) != 0) count = 0;
    size_t used = 0;
    for (; used < count; ++used) {
        if (used == tag.held_.size()) TakeRecord(tag);
        OLMXMLAttribute& attribute = *tag.held_[used];
        tag.filledRun_ = 0;  // until every record below is filled
        const UTXMLAttributeSpan& span = spans[used];
        Refill(attribute.name, text + span.nameOffset, span.nameLength);
        Refill(attribute.value, text + span.valueOffset, span.valueLength);
    }
    // The list is the held records' prefix; filled once, not grown attribute by attribute.
    if (used != 0) {
        tag.attributes.setSize(static_cast<int32_t>(used));
        std::copy_n(tag.held_.data(), used, tag.attributes.begin());
        // (an end tag or a tag without attributes leaves the records as they were)
        tag.filledBy_ = number_;
        tag.filledRun_ = run;
        tag.filledCount_ = used;
    }
    return true;
}

void OLMXmlReader::TakeRecord(OLMXmlTag& tag) {
    std::vector<OLMXMLAttribute*>& spare = cache_->records;
    OLMXMLAttribute* fresh;
    if (!spare.empty()) {
        fresh = spare.back();
        spare.pop_back();
    } else {
        fresh = new OLMXMLAttribute;
    }
    try {
        tag.held_.push_back(fresh);
    } catch (...) {
        delete fresh;
        throw;
    }
}

bool OLMXmlReader::ReadContent(vesk::WString& text) {
    uint32_t count = 0;
    int32_t result = static_cast<int16_t>(UTXMLReadContent(&state_, UTXML_CONTENT_UTF16, buffer_, kChunk, &count));
    if (result < 0) Fail(result);
    if (result != 0 || count == 0) return false;
    text.setValue(buffer_, 0, static_cast<int32_t>(count));
    // A chunk shorter than the buffer does not mean the text has ended (a comment or a CDATA
    // section can stand inside it), so read until the reader says there is no more.
    for (;;) {
        result = static_cast<int16_t>(UTXMLReadContent(&state_, UTXML_CONTENT_UTF16, buffer_, kChunk, &count));
        if (result < 0) Fail(result);
        if (result != 0 || count == 0) break;
        text.append(buffer_, 0, static_cast<int32_t>(count));
    }
    return true;
}

bool OLMXmlReader::ReadContentCapped(vesk::WString& text, uint32_t cap, uint64_t* total) {
    *total = 0;
    bool any = false, cut = cap == 0;
    for (;;) {
        uint32_t count = 0;
        const int32_t result = static_cast<int16_t>(UTXMLReadContent(&state_, UTXML_CONTENT_UTF16, buffer_, kChunk, &count));
        if (result < 0) Fail(result);
        if (result != 0 || count == 0) break;
        if (!any) text.clear();
        any = true;
        *total += count;
        if (cut) continue;
        const uint32_t kept = static_cast<uint32_t>(text.length());
        uint32_t take = count < cap - kept ? count : cap - kept;
        if (take < count) {
            cut = true;
            // Chunks never split a pair, so only this cut can.
            if (take > 0 && buffer_[take - 1] >= 0xD800 && buffer_[take - 1] <= 0xDBFF) --take;
        }
        text.append(buffer_, 0, static_cast<int32_t>(take));
    }
    return any;
}

bool OLMXmlReader::ReadContentBounded(vesk::WString& text, uint32_t limit) {
    const uint32_t capacity = limit < kChunk ? limit : kChunk;
    if (capacity == 0) return false;
    uint32_t count = 0;
    const int32_t result =
        static_cast<int16_t>(UTXMLReadContent(&state_, UTXML_CONTENT_UTF16, buffer_, capacity, &count));
    // A one-unit request in front of a surrogate pair delivers nothing and consumes nothing.
    if (result == UTXML_ERR_BUFFER_TOO_SMALL) return false;
    if (result < 0) Fail(result);
    if (result != 0 || count == 0) return false;
    text.setValue(buffer_, 0, static_cast<int32_t>(count));
    return true;
}

bool OLMXmlReader::SkipTag(const OLMXmlTag& tag) {
    if (tag.IsEndTag()) return true;
    return UTXMLSkipTag(&state_, tag.info) == 0;
}

uint32_t OLMXmlReader::Repairs() {
    uint32_t flags = 0;
    UTXMLGetRepairs(&state_, &flags);
    return flags;
}

void OLMXmlReader::GetStateInfo(uint8_t position[OLMXmlPositionSize]) {
    const int32_t result = static_cast<int16_t>(UTXMLGetStateInfo(&state_, position));
    if (result < 0) Fail(result);
}

void OLMXmlReader::RestoreStateInfo(const uint8_t position[OLMXmlPositionSize]) {
    const int32_t result = static_cast<int16_t>(UTXMLRestoreStateInfo(&state_, position));
    if (result < 0) Fail(result);
}
