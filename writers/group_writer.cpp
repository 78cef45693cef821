// writers: the contact group writer, one "group" element to an IPM.DistList message.
#include "writers/group_writer.h"

#include "halbase/exception.h"
#include "msg/named_properties.h"
#include "msg/property_streams.h"
#include "olm/xml_reader.h"

namespace {

constexpr int32_t kErrTagMap = -2;

constexpr uint32_t kPidTagSubject = 0x0037001F;
constexpr uint32_t kLidDistributionListName = 0x8053001F;
constexpr uint32_t kLidOneOffMembers = 0x80541102;
constexpr uint32_t kLidMembers = 0x80551102;

// Ascending byte order of the names, as the reader requires.
constexpr OLMTagMapEntry kGroupTagMap[] = {
    {OLMMsgContactGrpWriter::kTagCategories, "OPFGroupCopyCategoryList"},
    {kPidTagSubject, "OPFGroupCopyDisplayName"},
    {OLMMsgContactGrpWriter::kTagMembers, "OPFGroupCopyMemberList"},
    {0x30080040, "OPFGroupCopyModDate"},
    {0x10130102, "OPFGroupCopyNotes"},
    {0x1000001F, "OPFGroupCopyNotesPlain"},
    {0, "group"},
};
constexpr uint32_t kGroupTagCount = sizeof(kGroupTagMap) / sizeof(kGroupTagMap[0]);
static_assert(kGroupTagCount == 7);

}  // namespace

uint32_t WriteOneOffEntryId(IOObject* stream, const GroupMember& member) {
    uint32_t bytes = 14;  // the flags, version and Unicode-flags fields and the three terminators
    WriteUInt32(stream, 0);
    bytes += WriteBytes(stream, kOneOffProviderUid, sizeof kOneOffProviderUid);
    WriteUInt16(stream, 0);
    WriteUInt16(stream, 0x8001);
    bytes += WriteWString(stream, member.name);
    WriteNullTerminator(stream);
    bytes += WriteWString(stream, vesk::WString(member.type == 3 ? "MAPIPDL" : "SMTP"));
    WriteNullTerminator(stream);
    bytes += WriteWString(stream, member.address);
    WriteNullTerminator(stream);
    return bytes;
}

OLMMsgContactGrpWriter::OLMMsgContactGrpWriter(const ExtractionRequest* request) : OLMMsgWriter(request) {}

OLMMsgContactGrpWriter::~OLMMsgContactGrpWriter() = default;

int32_t OLMMsgContactGrpWriter::Begin(OLMXmlReader& reader) {
    if (reader.AddTagMap(kGroupTagMap, kGroupTagCount) != 0) throw vesk::Exception(kErrTagMap);
    const int32_t result = OLMMsgWriter::Begin(reader);
    if (result != 0) return result;
    SetMessageClass(vesk::WString("IPM.DistList"));
    expectedTagCount_ = kGroupTagCount;
    return 0;
}

bool OLMMsgContactGrpWriter::HandleItemTag(OLMXmlTag& tag, OLMXmlReader& reader) {
    switch (static_cast<uint32_t>(tag.TagId())) {
        case kTagMembers:
            HandleGroupMembers(reader);
            return true;
        case kTagCategories:
            HandleCategories(reader, kTagCategories);
            return true;
        case kPidTagSubject:
            HandleGroupName(reader);
            return true;
        default:
            return OLMMsgWriter::HandleItemTag(tag, reader);
    }
}

void OLMMsgContactGrpWriter::HandleGroupName(OLMXmlReader& reader) {
    try {
        vesk::WString name;
        reader.ReadContent(name);
        const uint32_t subjectBytes = WriteStringStream(rootStorage(), kPidTagSubject, name);
        AddProperty(kPidTagSubject, subjectBytes + 2, 0);
        const uint32_t tag = GetNamedPropertyTag(kLidDistributionListName);
        const uint32_t bytes = WriteStringStream(rootStorage(), tag, name);
        AddProperty(tag, bytes + 2, 0);
    } catch (const vesk::Exception& e) {
        if (e.code() != kErrNamedProperty) throw;
    }
}

namespace {

// One value of a PtypMultipleBinary property: the element stream of the index, and the value's
// byte count and a 32-bit zero in the length stream.
void WriteMemberValue(IOObject* root, uint32_t tag, IOObject* lengths, uint32_t index, const GroupMember& member) {
    ScopedIO element = CreateValueStream(root, tag, index);
    const uint32_t bytes = WriteOneOffEntryId(element.get(), member);
    WriteUInt32(lengths, bytes);
    WriteUInt32(lengths, 0);
}

}  // namespace

void OLMMsgContactGrpWriter::HandleGroupMembers(OLMXmlReader& reader) {
    // Asked in this order so that the two ids follow each other when neither was asked before.
    const uint32_t oneOffTag = GetNamedPropertyTag(kLidOneOffMembers);
    const uint32_t membersTag = GetNamedPropertyTag(kLidMembers);
    ScopedIO oneOffLengths = CreatePropertyStream(rootStorage(), oneOffTag);
    ScopedIO memberLengths = CreatePropertyStream(rootStorage(), membersTag);
    // Without both length streams there is nowhere to write the values: the list is read to its
    // end and neither property is written.
    const bool writing = oneOffLengths && memberLengths;

    uint32_t count = 0;
    OLMXmlTag tag;
    while (reader.ReadNextTag(tag)) {
        if (!tag.IsEndTag() && writing) {
            // Every start tag inside the list is one member, whatever its element name.
            GroupMember member;
            tag.GetAttribute("OPFContactEmailAddressAddress", member.address);
            tag.GetAttribute("OPFContactEmailAddressName", member.name);
            vesk::WString type;
            if (tag.GetAttribute("OPFContactEmailAddressType", type)) member.type = type.toLong(0, nullptr, 10);
            WriteMemberValue(rootStorage(), oneOffTag, oneOffLengths.get(), count, member);
            WriteMemberValue(rootStorage(), membersTag, memberLengths.get(), count, member);
            ++count;
        }
        if (tag.TagId() == kTagMembers) break;
    }
    if (!writing) return;
    oneOffLengths.close();
    memberLengths.close();
    AddProperty(oneOffTag, 8 * count, 0);
    AddProperty(membersTag, 8 * count, 0);
}
