// writers: the e-mail writer, one "email" element to an IPM.Note message with recipients and attachments.
#include "writers/mail_writer.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "halbase/exception.h"
#include "msg/dates.h"
#include "msg/property_streams.h"
#include "msg/sub_storages.h"
#include "olm/xml_reader.h"
#include "writers/content_values.h"
#include "writers/attachment_member.h"
#include "writers/mail_tags.h"
#include "writers/message_ids.h"
#include "writers/recipient_address.h"

namespace {

// Property tags written by this writer (tags of the map are written under their own ids).
constexpr uint32_t kPidTagSubject = 0x0037001F;
// The high half of a tag is the property id and the low half its type: 0x003D001F is property
// 0x003D as a Unicode string. Type 0x0003 is a 32-bit integer, 0x0040 a time and 0x0102 binary
// data.
constexpr uint32_t kPidTagSubjectPrefix = 0x003D001F;
constexpr uint32_t kPidTagNormalizedSubject = 0x0E1D001F;
// Where an element is handled here, its tag must equal the id of that element in kMailTagMap,
// because HandleItemTag compares the two directly. This one matches kMailTagHtml.
constexpr uint32_t kPidTagHtml = 0x10130102;
constexpr uint32_t kPidTagPriority = 0x00260003;
constexpr uint32_t kPidTagImportance = 0x00170003;
constexpr uint32_t kPidTagLastModificationTime = 0x30080040;
constexpr uint32_t kPidTagCreationTime = 0x30070040;
constexpr uint32_t kPidTagMessageFlags = 0x0E070003;
constexpr uint32_t kPidTagDisplayTo = 0x0E04001F;
constexpr uint32_t kPidTagDisplayCc = 0x0E03001F;
constexpr uint32_t kPidTagDisplayBcc = 0x0E02001F;
constexpr uint32_t kPidTagSentRepresentingEmailAddress = 0x0065001F;
constexpr uint32_t kPidTagSentRepresentingName = 0x0042001F;
constexpr uint32_t kPidTagSentRepresentingAddressType = 0x0064001F;
constexpr uint32_t kPidTagSenderName = 0x0C1A001F;
constexpr uint32_t kPidTagSenderEmailAddress = 0x0C1F001F;
constexpr uint32_t kPidTagSenderAddressType = 0x0C1E001F;
constexpr uint32_t kPidTagInternetMessageId = 0x1035001F;
constexpr uint32_t kPidTagInReplyToId = 0x1042001F;
constexpr uint32_t kPidTagInternetReferences = 0x1039001F;
constexpr uint32_t kPidTagReceiptTime = 0x002A0040;
constexpr uint32_t kPidTagMessageDeliveryTime = 0x0E060040;

// Property ids of recipient and attachment storages.
constexpr uint16_t kPidTagRowid = 0x3000;
// These are bare 16-bit ids without a type. The type follows from the Add method they are passed
// to.
constexpr uint16_t kPidTagRecipientType = 0x0C15;
constexpr uint16_t kPidTagEmailAddress = 0x3003;
constexpr uint16_t kPidTagDisplayName = 0x3001;
constexpr uint16_t kPidTagAttachDataBinary = 0x3701;
constexpr uint16_t kPidTagAttachMethod = 0x3705;
constexpr uint16_t kPidTagAttachNumber = 0x0E21;
constexpr uint16_t kPidTagAttachContentId = 0x3712;
constexpr uint16_t kPidTagAttachMimeTag = 0x370E;
constexpr uint16_t kPidTagAttachFilename = 0x3704;
constexpr uint16_t kPidTagAttachLongFilename = 0x3707;
constexpr uint16_t kPidTagAttachExtension = 0x3703;
constexpr uint16_t kPidTagObjectType = 0x0FFE;
constexpr uint16_t kPidTagAccess = 0x0FF4;
constexpr uint16_t kPidTagAccessLevel = 0x0FF7;

constexpr int32_t kErrTagMap = -2;


}  // namespace

// The archive is needed beyond the XML itself, because attachment data lies in members of its own
// that AddAttachment opens. It has to stay usable while items are being written.
OLMMsgMailWriter::OLMMsgMailWriter(const ExtractionRequest* request, OlmArchiveObject* archive)
    : OLMMsgWriter(request), archive_(archive) {}

OLMMsgMailWriter::~OLMMsgMailWriter() = default;

// The tag map goes onto the reader first, and failing to add it throws, while a failure of the
// base Begin is handed back as its code. Class and tag count are set only once the base has
// succeeded.
int32_t OLMMsgMailWriter::Begin(OLMXmlReader& reader) {
    if (reader.AddTagMap(kMailTagMap, kMailTagCount) != 0) throw vesk::Exception(kErrTagMap);
    const int32_t result = OLMMsgWriter::Begin(reader);
    if (result != 0) return result;
    SetMessageClass(vesk::WString("IPM.Note"));
    expectedTagCount_ = kMailTagCount;
    return 0;
}

uint16_t OLMMsgMailWriter::End(OLMXmlReader& reader) {
    // The flags can be written only now: sent and read state and the attachments come from
    // separate elements in any order. This has to happen before the base End finishes the message.
    if (attachmentCount_ != 0) messageFlags_ |= kFlagHasAttachments;
    AddProperty(kPidTagMessageFlags, messageFlags_, 0);
    return OLMMsgWriter::End(reader);
}

int32_t OLMMsgMailWriter::WritePropertyHeader(IOObject* stream) {
    try {
        // The 32-byte header of the top-level property stream: two reserved words, the next
        // recipient and attachment numbers, the two counts, and two reserved words. Numbers start
        // at 0 without gaps, so the next number equals the count; 2 recipients and 1 attachment
        // give 0, 0, 2, 1, 2, 1, 0, 0.
        const uint32_t words[8] = {0, 0, recipientCount_, attachmentCount_, recipientCount_, attachmentCount_, 0, 0};
        for (uint32_t word : words) WriteUInt32(stream, word);
    } catch (const vesk::Exception& e) {
        // A failed write leaves this method as a code and not as an exception, so the caller has
        // to look at the result.
        return e.code();
    }
    return 0;
}

bool OLMMsgMailWriter::HandleItemTag(OLMXmlTag& tag, OLMXmlReader& reader) {
    // Small ids name a handler and the larger ones are property tags, so one switch on the
    // unsigned value covers both.
    switch (static_cast<uint32_t>(tag.TagId())) {
        case kTagFrom: {
            OLMXmlTag first;
            // Only the first address becomes the sender. With an empty list this reads the list's
            // end tag, which has no attributes, so nothing is written.
            if (!reader.ReadNextTag(first)) return false;
            return HandleSenderAddress(first);
        }
        case kTagTo:
        case kTagCc:
        case kTagBcc:
            HandleRecipientList(reader, tag.TagId());
            return true;
        case kTagAttachments:
            HandleAttachmentList(reader);
            return true;
        case kTagWasSent:
        case kTagIsRead:
            HandleFlag(reader, tag.TagId());
            return true;
        case kTagCategories:
            HandleCategories(reader, kTagCategories);
            return true;
        case kPidTagPriority:
            HandlePriority(reader);
            return true;
        case kPidTagSubject:
            HandleSubject(reader);
            return true;
        case kPidTagHtml:
            HandleHtmlBody(reader);
            return true;
        case kPidTagLastModificationTime:
            HandleModificationDate(reader);
            return true;
        case kPidTagInternetMessageId:
        case kPidTagInReplyToId:
        case kPidTagInternetReferences:
            HandleMessageIds(reader, static_cast<uint32_t>(tag.TagId()));
            return true;
        case kPidTagReceiptTime:
            HandleReceivedTime(reader);
            return true;
        default:
            // False means the element was not consumed here. Body, sent time and thread topic go
            // this way, as their id already is the property to write and they need no special
            // treatment.
            return false;
    }
}

// Writes one string property: the characters go to a stream of their own, the length to the
// property entry. If the stream cannot be created the property is left out entirely, so no entry
// points to a missing stream.
void OLMMsgMailWriter::WriteString(uint32_t tag, const vesk::WString& text) {
    ScopedIO stream = CreatePropertyStream(rootStorage(), tag);
    if (!stream) return;
    const uint32_t bytes = WriteWString(stream.get(), text);
    // The entry counts a terminator of 2 bytes that the stream does not hold: "SMTP" is 8 bytes in
    // the stream and 10 in the entry.
    AddProperty(tag, bytes + 2, 0);
}

bool OLMMsgMailWriter::HandleSenderAddress(OLMXmlTag& tag) {
    vesk::WString address;
    vesk::WString name;
    // Presence and content are told apart: an empty address attribute still writes an empty
    // address property, but no address type, since there is nothing the type could describe.
    const bool hasAddress = tag.GetAttribute("OPFContactEmailAddressAddress", address);
    const bool hasName = tag.GetAttribute("OPFContactEmailAddressName", name);
    if (hasAddress) WriteString(kPidTagSentRepresentingEmailAddress, address);
    if (hasName) WriteString(kPidTagSentRepresentingName, name);
    // The same sender once more as the sending mailbox, with an address type, because readers
    // that build the From header read these rather than the represented sender.
    const bool smtp = hasAddress && !address.isEmpty();
    const vesk::WString smtpType("SMTP");
    if (smtp) WriteString(kPidTagSentRepresentingAddressType, smtpType);
    if (hasName) WriteString(kPidTagSenderName, name);
    if (hasAddress) WriteString(kPidTagSenderEmailAddress, address);
    if (smtp) WriteString(kPidTagSenderAddressType, smtpType);
    return true;
}

// Writes one recipient storage under the number recipientCount_ and adds the shown name to the
// display text of its kind. Type 1 is To, 2 is Cc and 3 is Bcc.
bool OLMMsgMailWriter::AddRecipient(int32_t type, OLMXmlTag& tag) {
    try {
        OLMMsgRecipient recipient(rootStorage(), recipientCount_);
        recipient.AddLongValue(kPidTagRowid, static_cast<int32_t>(recipientCount_));
        recipient.AddLongValue(kPidTagRecipientType, type);
        vesk::WString address;
        tag.GetAttribute("OPFContactEmailAddressAddress", address);
        if (!address.isEmpty()) recipient.AddStringValue(kPidTagEmailAddress, address);
        vesk::WString name;
        tag.GetAttribute("OPFContactEmailAddressName", name);
        // The address stands in for a missing name. A recipient with neither gets no display name
        // and adds nothing to the display text.
        const vesk::WString& shown = !name.isEmpty() ? name : address;
        if (!shown.isEmpty()) {
            recipient.AddStringValue(kPidTagDisplayName, shown);
            SpooledText* display = type == 1 ? &toText_ : type == 2 ? &ccText_ : type == 3 ? &bccText_ : nullptr;
            if (display != nullptr) {
                // The separator goes before each name but the first, giving "Ann; Bob" with
                // nothing at the end.
                if (!display->empty()) display->append(u"; ");
                display->append(shown.view());
            }
        }
        AddSmtpAddressProperties(recipient, address);
        // Raised only when the whole recipient is written. After an exception the number is free
        // again and the next recipient takes it, which keeps the numbers without gaps, as the
        // property header needs.
        ++recipientCount_;
        return true;
    } catch (const vesk::Exception&) {
        return false;
    }
}

// Writes the recipients one by one as they are read, and the display line only after the list has
// ended, when its full text is known. The text is gathered by AddRecipient, not here.
void OLMMsgMailWriter::HandleRecipientList(OLMXmlReader& reader, int32_t listId) {
    int32_t type = 1;
    uint32_t displayTag = kPidTagDisplayTo;
    SpooledText* display = &toText_;
    if (listId == kTagCc) {
        type = 2;
        displayTag = kPidTagDisplayCc;
        display = &ccText_;
    } else if (listId == kTagBcc) {
        type = 3;
        displayTag = kPidTagDisplayBcc;
        display = &bccText_;
    }

    OLMXmlTag tag;
    // The list ends at the tag that carries its own id. The result of AddRecipient is not used, so
    // one recipient that fails does not stop the rest.
    while (reader.ReadNextTag(tag) && tag.TagId() != listId) {
        if (!tag.IsEndTag()) AddRecipient(type, tag);
    }

    // A second list of the same kind goes on from this text (and writes it again).
    ScopedIO stream = CreatePropertyStream(rootStorage(), displayTag);
    if (!stream) {
        // A length of 2 is that of an empty string, the terminator alone.
        AddProperty(displayTag, 2, 0);
        return;
    }
    // The limit leaves room for the 4 bytes added below, which would otherwise wrap around to a
    // tiny length. Those 4 are the terminator written to the stream here and the 2 bytes a string
    // entry counts beyond its stream.
    const uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(display->writeTo(stream.get()), UINT32_MAX - 4));
    WriteNullTerminator(stream.get());
    AddProperty(displayTag, bytes + 4, 0);
}

void OLMMsgMailWriter::HandleAttachmentList(OLMXmlReader& reader) {
    OLMXmlTag tag;
    while (reader.ReadNextTag(tag) && tag.TagId() != kTagAttachments) {
        if (!tag.IsEndTag()) AddAttachment(tag);
    }
}

void OLMMsgMailWriter::AddAttachment(OLMXmlTag& tag) {
    OLMMsgEmailAttachment attachment(rootStorage(), attachmentCount_);
    // Counted at once, before anything can return, so the count in the property header includes an
    // attachment whose storage exists but whose data is missing. The storage number starts at 0,
    // while the warnings and the attach number below count from 1.
    ++attachmentCount_;

    vesk::WString url;
    const std::string shownName = AttributeUtf8(tag, "OPFAttachmentName");
    if (!tag.GetAttribute("OPFAttachmentURL", url)) {
        Warn(MissingAttachmentWarning(attachmentCount_, shownName, "", true));
        return;
    }
    OlmFileObject* source = OpenArchiveMember(archive_, url);
    // A member that cannot be opened costs only the data. The name, type and content id are still
    // written, so the message shows that something was attached.
    if (source == nullptr) Warn(MissingAttachmentWarning(attachmentCount_, shownName, url.toUtf8(), true));
    if (source != nullptr) {
        MemberSource member(source);
        attachment.AddBinaryFromStream(kPidTagAttachDataBinary, member.object());
        // Data that failed its check (a CRC mismatch, a member cut short) must not pass for the
        // attachment: the item fails rather than carry damaged bytes.
        if (member.failed()) throw vesk::Exception(kErrAttachmentRead);
        // Method 1 says that the data is held in the attachment itself, so it is set only when
        // data was written.
        attachment.AddLongValue(kPidTagAttachMethod, 1);
    }
    attachment.AddLongValue(kPidTagAttachNumber, static_cast<int32_t>(attachmentCount_));

    vesk::WString value;
    if (tag.GetAttribute("OPFAttachmentContentID", value)) attachment.AddStringValue(kPidTagAttachContentId, value);
    value.clear();
    if (tag.GetAttribute("OPFAttachmentContentType", value)) attachment.AddStringValue(kPidTagAttachMimeTag, value);
    vesk::WString name;
    if (tag.GetAttribute("OPFAttachmentName", name)) {
        attachment.AddStringValue(kPidTagAttachFilename, name);
        // Readers take the file name from the long form; the short one alone shows none.
        attachment.AddStringValue(kPidTagAttachLongFilename, name);
        attachment.AddStringValue(kPidTagDisplayName, name);
        // The extension keeps its dot and starts at the last one: "notes.tar.gz" gives ".gz". A
        // name without a dot gets no extension property.
        const int32_t dot = name.lastIndexOf(u'.');
        if (dot >= 0) attachment.AddStringValue(kPidTagAttachExtension, name.substring(dot));
    }
    // Object type 7 marks an attachment. Access 2 grants reading, and access level 0 says it is
    // read-only.
    attachment.AddLongValue(kPidTagObjectType, 7);
    attachment.AddLongValue(kPidTagAccess, 2);
    attachment.AddLongValue(kPidTagAccessLevel, 0);
}

// The two flags work in opposite ways: a message that was not sent sets its bit, and so does one
// that was read. An element that is absent sets neither, and End writes the collected bits.
void OLMMsgMailWriter::HandleFlag(OLMXmlReader& reader, int32_t id) {
    const bool value = ReadFlag(reader);
    if (id == kTagWasSent && !value) messageFlags_ |= kFlagUnsent;
    if (id == kTagIsRead && value) messageFlags_ |= kFlagRead;
}

void OLMMsgMailWriter::HandlePriority(OLMXmlReader& reader) {
    // Stands for a priority element without content and leads to normal importance.
    vesk::WString text("3");
    vesk::WString content;
    if (reader.ReadContent(content)) text = content;
    const int32_t priority = text.toLong(0, nullptr, 10);
    // The archive's scale runs the other way: 2 gives importance 2 (high), 4 gives 0 (low), and
    // other values, 3 among them, give 1 (normal).
    const uint32_t importance = priority == 2 ? 2 : priority == 4 ? 0 : 1;
    AddProperty(kPidTagImportance, importance, 0);
}

void OLMMsgMailWriter::HandleSubject(OLMXmlReader& reader) {
    // Copied in chunks into the subject and the normalized subject at once: a subject is as long
    // as its element says, and only its first three characters (a prefix such as "RE:") decide.
    constexpr uint32_t kChunk = 1024;
    // A chunk may be shorter than three characters, so chunks are gathered until the prefix can be
    // judged or the content ends. The rest of the subject stays in the reader for the loop further
    // down.
    vesk::WString head, chunk;
    while (head.length() < 3 && reader.ReadContentBounded(chunk, kChunk)) head.append(chunk);
    // A subject without content writes none of the three properties.
    if (head.isEmpty()) return;
    // Only a colon in third place counts. "RE: Plan" gives the prefix "RE:" and the normalized
    // subject " Plan" with its space, while "Fwd: Plan" is taken as having no prefix.
    const bool prefixed = head.length() >= 3 && head.charAt(2) == u':';
    ScopedIO subject = CreatePropertyStream(rootStorage(), kPidTagSubject);
    ScopedIO normalized = CreatePropertyStream(rootStorage(), kPidTagNormalizedSubject);
    uint32_t subjectBytes = WriteWString(subject.get(), head);
    uint32_t normalizedBytes = WriteWString(normalized.get(), prefixed ? head.substring(3) : head);
    // The prefix lies wholly in head, so both streams get the same text from here on and differ
    // only in how they began.
    while (reader.ReadContentBounded(chunk, kChunk)) {
        subjectBytes += WriteWString(subject.get(), chunk);
        normalizedBytes += WriteWString(normalized.get(), chunk);
    }
    // The sizes are summed over all chunks, and the 2 bytes for the terminator are added once at
    // the end, as in WriteString.
    if (subject) AddProperty(kPidTagSubject, subjectBytes + 2, 0);
    if (prefixed)
        WriteString(kPidTagSubjectPrefix, head.substring(0, 3));
    else
        AddEmptyString(kPidTagSubjectPrefix);
    if (normalized) AddProperty(kPidTagNormalizedSubject, normalizedBytes + 2, 0);
}

void OLMMsgMailWriter::HandleHtmlBody(OLMXmlReader& reader) {
    // UTF-8, which every reader decodes (UTF-16 with code page 1200 is an encoding that MIME
    // readers do not know), copied in chunks: an HTML body can be tens of megabytes.
    bodyText().HtmlElement(reader, kPidTagHtml);
}

void OLMMsgMailWriter::HandleModificationDate(OLMXmlReader& reader) {
    const std::optional<uint64_t> time = ReadDate(reader);
    // Without a readable date neither property is written.
    if (!time) return;
    AddProperty64(kPidTagLastModificationTime, *time);
    // The tag map knows no creation date, so the modification date serves for both.
    AddProperty64(kPidTagCreationTime, *time);
}

vesk::WString OLMMsgMailWriter::BracketedIds(const vesk::WString& list) {
    // The rule the .eml headers follow too (writers/message_ids.h), joined by single spaces.
    std::string joined;
    // The leading colons are needed: inside the class the plain name finds this method, which
    // hides the free function of the same name.
    for (const std::string& id : ::BracketedIds(list.toUtf8())) {
        if (!joined.empty()) joined += ' ';
        joined += id;
    }
    return vesk::WString::fromUtf8(joined);
}

// Serves three elements, as the tag is both the id that was matched and the property to write. A
// list in which no id is found still writes its property, as an empty string.
void OLMMsgMailWriter::HandleMessageIds(OLMXmlReader& reader, uint32_t tag) {
    vesk::WString text;
    reader.ReadContent(text);
    WriteString(tag, BracketedIds(text));
}

void OLMMsgMailWriter::HandleReceivedTime(OLMXmlReader& reader) {
    // Without a readable time neither of the two properties is written.
    const std::optional<uint64_t> time = ReadContentAsFileTime(reader);
    if (!time) return;
    AddProperty64(kPidTagReceiptTime, *time);
    // Readers date a message by its delivery time, which the archive gives as the received time.
    AddProperty64(kPidTagMessageDeliveryTime, *time);
}
