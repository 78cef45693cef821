// msg: the writer interface and the base of every message writer (root storage, tag dispatch, progress, End).
#include "msg/message_writer.h"

#include <algorithm>
#include <cstring>

#include "halbase/exception.h"
#include "msg/dates.h"
#include "olm/xml_reader.h"

namespace {

constexpr uint32_t kTagRtfCompressed = 0x10090102;
constexpr uint32_t kTagMessageClass = 0x001A001F;
constexpr uint32_t kTagRtfInSync = 0x0E1F000B;
constexpr uint32_t kTagAccessLevel = 0x0FF70003;
constexpr uint32_t kTagAccess = 0x0FF40003;
constexpr uint32_t kTagStoreSupportMask = 0x340D0003;
constexpr uint32_t kTagInternetCodepage = 0x3FDE0003;
constexpr uint32_t kStoreSupportMask = 0x00040E79;
// The code page of the HTML body's bytes (PidTagHtml is written in UTF-8); every string property
// is UTF-16 whatever it says.
constexpr uint32_t kCodepageUtf8 = 65001;
constexpr uint32_t kTagBody = 0x1000001F;
constexpr uint32_t kTagHtml = 0x10130102;

// Progress before the item's end tag never reaches completion.
constexpr uint32_t kMaxProgressBeforeEnd = 99;

}  // namespace

OLMMsgWriter::OLMMsgWriter(const ExtractionRequest* request) : request_(request) {}

OLMMsgWriter::~OLMMsgWriter() { CloseAll(); }

void OLMMsgWriter::CloseAll() noexcept {
    // Children first: the name-id storage and its streams, then the compound file itself.
    namedProperties_.Close();
    rootStorage_.close();
}

int32_t OLMMsgWriter::OutputFailure() const {
    if (closeFailure_ != IO_OK) return closeFailure_;
    return rootStorage_ ? IOGetFailure(rootStorage_.get()) : IO_OK;
}

OlmFileObject* OLMMsgWriter::outputFile() const { return request_ != nullptr ? request_->output : nullptr; }

int32_t OLMMsgWriter::Begin(OLMXmlReader& reader) {
    IORootDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.file = outputFile();
    desc.target = IO_ROOT_ON_FILE_OBJECT;
    IOObject* root = nullptr;
    if (desc.file == nullptr || IOCreate(&root, IO_KIND_ROOT, &desc, IO_FLAGS_STORAGE) != IO_OK || root == nullptr)
        return kBeginNoRootStorage;
    rootStorage_ = ScopedIO(root);
    if (version4_) {
        const uint32_t version = 4;
        if (IOSetInfo(root, IO_KIND_ROOT, IO_INFO_VERSION, &version) != IO_OK) return kBeginNoRootStorage;
    }
    IOSetInfo(root, IO_KIND_ROOT, IO_INFO_CLASS_ID, kMessageClassId);
    namedProperties_.OpenNameIdStorage(root);

    OLMXmlTag tag;
    // An end tag here means there is no item at this position (the file has fewer items).
    if (!reader.ReadNextTag(tag) || tag.TagId() == -1 || tag.IsEndTag()) throw vesk::Exception(kErrItemTag);
    itemTagId_ = tag.TagId();
    itemDepth_ = tag.info.depth;
    return 0;
}

uint16_t OLMMsgWriter::Step(OLMXmlReader& reader) {
    if (!rootStorage_) throw vesk::Exception(kErrNoRootStorage);
    OLMXmlTag tag;
    if (!reader.ReadNextTag(tag)) throw vesk::Exception(kErrItemTruncated);
    if (tag.TagId() == itemTagId_) {
        // The item's own end tag completes it (same id, same depth); an element of the item's
        // name nested inside it is not one of the item's properties.
        if (tag.IsEndTag() && tag.info.depth == itemDepth_) return kStepComplete;
    } else if (!tag.IsEndTag()) {
        HandleTag(tag, reader);
    }
    const uint32_t expected = expectedTagCount_ != 0 ? expectedTagCount_ : 1;
    const uint64_t progress = static_cast<uint64_t>(handledTagCount_) * 100 / expected;
    return static_cast<uint16_t>(progress < kMaxProgressBeforeEnd ? progress : kMaxProgressBeforeEnd);
}

uint16_t OLMMsgWriter::End(OLMXmlReader& /*reader*/) {
    if (!rootStorage_) return kEndFailed;
    bodyText_.Finish();
    {
        ScopedIO stream = CreateNamedStream(rootStorage_.get(), kPropertiesStreamName);
        if (stream) {
            int32_t result = WritePropertyHeader(stream.get());
            for (const MsgPropPair& pair : propertyQueue_) {
                if (result != 0) break;
                result = WritePropertyEntry(stream.get(), pair);
            }
        }
    }
    const int32_t mapResult = WriteNamedPropertyMap(rootStorage_.get());
    // The output is complete only when the compound file closes; its failure (the host took
    // fewer bytes than given somewhere) must not pass as a written message.
    const int32_t namedClose = namedProperties_.Close();
    const int32_t rootClose = rootStorage_.close();
    closeFailure_ = rootClose;
    if (namedClose != IO_OK || rootClose != IO_OK) throw vesk::Exception(kErrOutputFailed);
    return mapResult != 0 ? kEndFailed : 0;
}

int32_t OLMMsgWriter::WritePropertyHeader(IOObject* stream) {
    const uint32_t header[8] = {0, 0, recipientCount_, 0, recipientCount_, 0, 0, 0};
    try {
        for (uint32_t value : header) WriteUInt32(stream, value);
    } catch (const vesk::Exception& e) {
        return e.code();
    }
    return 0;
}

bool OLMMsgWriter::HandleTag(OLMXmlTag& tag, OLMXmlReader& reader) {
    if (HandleItemTag(tag, reader) || HandleCommonTag(tag, reader)) {
        ++handledTagCount_;
        return true;
    }
    return false;
}

bool OLMMsgWriter::HandleCommonTag(OLMXmlTag& tag, OLMXmlReader& reader) {
    const uint32_t propertyTag = static_cast<uint32_t>(tag.TagId());
    if (propertyTag == kTagBody) {
        bodyText_.PlainElement(reader);
        return true;
    }
    if (propertyTag == kTagHtml) {
        bodyText_.HtmlElement(reader, 0);
        return true;
    }
    switch (propertyTag & 0xFFFF) {
        case kPtypInteger32: {
            vesk::WString text;
            reader.ReadContent(text);
            AddProperty(propertyTag, static_cast<uint32_t>(text.toLong(0, nullptr, 10)), 0);
            return true;
        }
        case kPtypString: {
            ScopedIO stream = CreatePropertyStream(rootStorage_.get(), propertyTag);
            if (!stream) return false;
            const uint32_t bytes = CopyContentToStream(stream.get(), reader);
            AddProperty(propertyTag, bytes + 2, 0);
            return true;
        }
        case kPtypTime: {
            const std::optional<uint64_t> fileTime = ReadDate(reader);
            if (!fileTime) return false;
            AddProperty64(propertyTag, *fileTime);
            return true;
        }
        default:
            return false;
    }
}

bool OLMMsgWriter::HandleItemTag(OLMXmlTag& /*tag*/, OLMXmlReader& /*reader*/) { return false; }

std::optional<uint64_t> OLMMsgWriter::ReadDate(OLMXmlReader& reader) {
    // A date is short: text past 64 characters is read past, not held, and is no date either.
    constexpr int32_t kLongest = 64;
    vesk::WString content, chunk;
    bool any = false, longer = false;
    while (reader.ReadContentBounded(chunk, 1024)) {
        any = true;
        if (content.length() + chunk.length() > kLongest)
            longer = true;
        else
            content.append(chunk);
    }
    if (!any) return uint64_t{0};
    const std::optional<uint64_t> time = longer ? std::nullopt : Iso8601ToFileTime(content);
    if (!time) Warn("a date that is none (\"" + content.toUtf8() + (longer ? "..." : "") + "\") was left out");
    return time;
}

int32_t OLMMsgWriter::WriteNamedPropertyMap(IOObject* /*root*/) {
    namedProperties_.WriteNameIdStreams();
    return 0;
}

void OLMMsgWriter::AddProperty(uint32_t tag, uint32_t low, uint32_t high) {
    QueueProperty(MsgPropPair{tag, kPropFlags, low, high});
}

void OLMMsgWriter::QueueProperty(const MsgPropPair& pair) {
    // A property stream with two entries of one property is corrupt (readers take either), so an
    // element met twice (two priorities, a repeated due date) keeps the later value, in the
    // place of the first. Its value stream, if any, was already replaced under the same name.
    const uint32_t id = pair.tag >> 16;
    uint64_t& word = queuedIdBits_[(id >> 6) & 15];
    const uint64_t bit = uint64_t{1} << (id & 63);
    if ((word & bit) != 0) {
        for (MsgPropPair& queued : propertyQueue_) {
            if ((queued.tag >> 16) == id) {
                queued = pair;
                return;
            }
        }
    }
    word |= bit;
    propertyQueue_.push_back(pair);
}

void OLMMsgWriter::AddEmptyBinary(uint32_t tag) {
    ScopedIO stream = CreatePropertyStream(rootStorage_.get(), tag);
    if (stream) AddProperty(tag, 0, 0);
}

void OLMMsgWriter::AddEmptyString(uint32_t tag) {
    ScopedIO stream = CreatePropertyStream(rootStorage_.get(), tag);
    if (stream) AddProperty(tag, 2, 0);
}

void OLMMsgWriter::SetMessageClass(const vesk::WString& messageClass) {
    AddEmptyBinary(kTagRtfCompressed);
    {
        ScopedIO stream = CreatePropertyStream(rootStorage_.get(), kTagMessageClass);
        if (stream) AddProperty(kTagMessageClass, WriteWString(stream.get(), messageClass) + 2, 0);
    }
    AddProperty(kTagRtfInSync, 0, 0);
    AddProperty(kTagAccessLevel, 0, 0);
    AddProperty(kTagAccess, 2, 0);
    AddProperty(kTagStoreSupportMask, kStoreSupportMask, 0);
    AddProperty(kTagInternetCodepage, kCodepageUtf8, 0);
}

void OLMMsgWriter::HandleCategories(OLMXmlReader& reader, int32_t listTagId) {
    const uint32_t tag = GetNamedPropertyTagByName("Keywords", kPtypMultipleString);
    ScopedIO lengths = CreatePropertyStream(rootStorage_.get(), tag);
    uint32_t count = 0;
    OLMXmlTag child;
    vesk::WString name;
    while (reader.ReadNextTag(child) && child.TagId() != listTagId) {
        if (child.IsEndTag()) continue;
        name.clear();
        if (!child.GetAttribute("OPFCategoryCopyName", name)) continue;
        ScopedIO element = CreateValueStream(rootStorage_.get(), tag, count);
        const uint32_t bytes = WriteWString(element.get(), name);
        WriteNullTerminator(element.get());
        element.close();
        WriteUInt32(lengths.get(), bytes + 2);
        ++count;
    }
    AddProperty(tag, 4 * count, 0);
}
