// writers: the contact writer, one "contact" element to an IPM.Contact message.
#include "writers/contact_writer.h"

#include <vector>

#include "halbase/exception.h"
#include "msg/named_properties.h"
#include "msg/property_streams.h"
#include "olm/xml_reader.h"

namespace {

// Turns one contact element into an IPM.Contact message. The map gives each element name a
// property tag, and HandleItemTag picks out those that need more than one plain property: address
// parts, address lists, custom fields, categories and children. Address parts are written as they
// are read and also kept in addressLines_, from which End composes the full work and home
// addresses. Begin must therefore have emptied those slots before the first tag, and End must run
// after the last.
constexpr int32_t kErrTagMap = -2;

// Standard tags of the address parts and the children's names.
constexpr uint32_t kBusinessStreet = 0x3A29001F;
constexpr uint32_t kBusinessCity = 0x3A27001F;
constexpr uint32_t kBusinessState = 0x3A28001F;
constexpr uint32_t kBusinessZip = 0x3A2A001F;
constexpr uint32_t kHomeStreet = 0x3A5D001F;
constexpr uint32_t kHomeCity = 0x3A59001F;
constexpr uint32_t kHomeState = 0x3A5C001F;
constexpr uint32_t kHomeZip = 0x3A5B001F;
// The 1000 bit in the type half marks a multi-valued property, here a list of Unicode strings,
// which is why it has its own handler.
constexpr uint32_t kChildrensNames = 0x3A58101F;

// Canonical keys of the PSETID_Address properties.
constexpr uint32_t kLidWorkAddressStreet = 0x8045001F;
constexpr uint32_t kLidWorkAddressCity = 0x8046001F;
constexpr uint32_t kLidWorkAddressState = 0x8047001F;
constexpr uint32_t kLidWorkAddressPostalCode = 0x8048001F;
constexpr uint32_t kLidWorkAddress = 0x801B001F;
constexpr uint32_t kLidHomeAddress = 0x801A001F;
constexpr uint32_t kLidUserField1 = 0x804F001F;
// HandleItemTag accepts the whole range from the first to this key, so no other id of the map may
// fall between them unless it has its own case there.
constexpr uint32_t kLidUserField4 = 0x8052001F;
constexpr uint32_t kLidIMAddress = 0x8062001F;
constexpr uint32_t kLidEmail1 = 0x8083001F;
constexpr uint32_t kLidEmail2 = 0x8093001F;
constexpr uint32_t kLidEmail3 = 0x80A3001F;

// Ascending byte order of the names, as the reader requires.
constexpr OLMTagMapEntry kContactTagMap[] = {
    {0x3A410040, "OPFContactCopyAnniversary"},
    {0x3A2E001F, "OPFContactCopyAssistantPhone"},
    {0x3A420040, "OPFContactCopyBirthday"},
    {kBusinessCity, "OPFContactCopyBusinessCity"},
    {0x3A16001F, "OPFContactCopyBusinessCompany"},
    {0x3A26001F, "OPFContactCopyBusinessCountry"},
    {0x3A18001F, "OPFContactCopyBusinessDepartment"},
    {0x3A24001F, "OPFContactCopyBusinessFax"},
    {0x3A51001F, "OPFContactCopyBusinessHomePage"},
    {0x3A19001F, "OPFContactCopyBusinessOffice"},
    {0x3A08001F, "OPFContactCopyBusinessPhone"},
    {0x3A1B001F, "OPFContactCopyBusinessPhone2"},
    {kBusinessState, "OPFContactCopyBusinessState"},
    {kBusinessStreet, "OPFContactCopyBusinessStreetAddress"},
    {0x3A17001F, "OPFContactCopyBusinessTitle"},
    {kBusinessZip, "OPFContactCopyBusinessZip"},
    {OLMMsgContactWriter::kTagCategories, "OPFContactCopyCategoryList"},
    {0x3A1C001F, "OPFContactCopyCellPhone"},
    {kChildrensNames, "OPFContactCopyChildren"},
    {0x804F001F, "OPFContactCopyCustom1Data"},
    {0x8050001F, "OPFContactCopyCustom2Data"},
    {0x8051001F, "OPFContactCopyCustom3Data"},
    {0x8052001F, "OPFContactCopyCustom4Data"},
    {OLMMsgContactWriter::kTagEmail1, "OPFContactCopyDefaultEmailAddress"},
    {OLMMsgContactWriter::kTagIMAddress, "OPFContactCopyDefaultIMAddress"},
    {0x3001001F, "OPFContactCopyDisplayName"},
    {OLMMsgContactWriter::kTagEmail2, "OPFContactCopyEmailAddressList1"},
    {OLMMsgContactWriter::kTagEmail3, "OPFContactCopyEmailAddressList2"},
    {0x3A06001F, "OPFContactCopyFirstName"},
    {kHomeCity, "OPFContactCopyHomeCity"},
    {0x3A5A001F, "OPFContactCopyHomeCountry"},
    {0x3A25001F, "OPFContactCopyHomeFax"},
    {0x3A09001F, "OPFContactCopyHomePhone"},
    {0x3A2F001F, "OPFContactCopyHomePhone2"},
    {kHomeState, "OPFContactCopyHomeState"},
    {kHomeStreet, "OPFContactCopyHomeStreetAddress"},
    {0x3A50001F, "OPFContactCopyHomeWebPage"},
    {kHomeZip, "OPFContactCopyHomeZip"},
    {0x3A43001F, "OPFContactCopyInterests"},
    {0x3A11001F, "OPFContactCopyLastName"},
    {0x3A44001F, "OPFContactCopyMiddleName"},
    {0x30080040, "OPFContactCopyModDate"},
    {0x3A4F001F, "OPFContactCopyNickName"},
    {0x10130102, "OPFContactCopyNotes"},
    {0x1000001F, "OPFContactCopyNotesPlain"},
    {0x3A21001F, "OPFContactCopyPager"},
    {0x3A05001F, "OPFContactCopySetNameSuffix"},
    {0x3A48001F, "OPFContactCopySpousesName"},
    {0x3A45001F, "OPFContactCopyTitle"},
    {0x0E070003, "OPFContactGetFlagStatus"},
    {0x3A1A001F, "OPFContactMainPhone"},
    {0, "contact"},
};
constexpr uint32_t kContactTagCount = sizeof(kContactTagMap) / sizeof(kContactTagMap[0]);
// The full count is the progress denominator set in Begin, so a changed map changes progress too.
static_assert(kContactTagCount == 52);

// Runs a named-property write, skipping it when the table lacks the key (code 15); every other
// failure goes on to the driver.
template <typename Write>
void SkippingUnknownName(Write&& write) {
    try {
        write();
    } catch (const vesk::Exception& e) {
        if (e.code() != kErrNamedProperty) throw;
    }
}

}  // namespace

OLMMsgContactWriter::OLMMsgContactWriter(const ExtractionRequest* request) : OLMMsgWriter(request) {}

OLMMsgContactWriter::~OLMMsgContactWriter() = default;

int32_t OLMMsgContactWriter::Begin(OLMXmlReader& reader) {
    if (reader.AddTagMap(kContactTagMap, kContactTagCount) != 0) throw vesk::Exception(kErrTagMap);
    const int32_t result = OLMMsgWriter::Begin(reader);
    // A nonzero result is returned before the class is set and the address slots are emptied.
    if (result != 0) return result;
    SetMessageClass(vesk::WString("IPM.Contact"));
    // A null slot means that the part has not been seen; without the reset, parts of an earlier
    // contact could enter this one's composed address.
    for (auto& line : addressLines_) line.reset();
    expectedTagCount_ = kContactTagCount;
    return 0;
}

// The composed addresses add streams and properties, so they come before the base End. Slots 0 to
// 4 belong to the work address and 5 to 9 to the home address.
uint16_t OLMMsgContactWriter::End(OLMXmlReader& reader) {
    WriteComposedAddress(0, kLidWorkAddress);
    WriteComposedAddress(5, kLidHomeAddress);
    return OLMMsgWriter::End(reader);
}

bool OLMMsgContactWriter::HandleItemTag(OLMXmlTag& tag, OLMXmlReader& reader) {
    const int32_t id = tag.TagId();
    // Compared as unsigned because the named keys lie above the signed 32-bit range. The signed id
    // is kept for the list handlers, which compare it with TagId again.
    switch (static_cast<uint32_t>(id)) {
        case kTagIMAddress:
            HandleAddressList(reader, id, kLidIMAddress);
            return true;
        case kTagEmail1:
            HandleAddressList(reader, id, kLidEmail1);
            return true;
        case kTagEmail2:
            HandleAddressList(reader, id, kLidEmail2);
            return true;
        case kTagEmail3:
            HandleAddressList(reader, id, kLidEmail3);
            return true;
        case kTagCategories:
            HandleCategories(reader, kTagCategories);
            return true;
        case kBusinessStreet:
            // The part goes to slot 0 for the composed address, and to a named property besides
            // its standard tag.
            HandleAddressPart(reader, kBusinessStreet, 0, kLidWorkAddressStreet);
            return true;
        case kBusinessCity:
            HandleAddressPart(reader, kBusinessCity, 1, kLidWorkAddressCity);
            return true;
        case kBusinessState:
            HandleAddressPart(reader, kBusinessState, 2, kLidWorkAddressState);
            return true;
        case kBusinessZip:
            HandleAddressPart(reader, kBusinessZip, 3, kLidWorkAddressPostalCode);
            return true;
        case kHomeStreet:
            HandleAddressPart(reader, kHomeStreet, 5, 0);
            return true;
        case kHomeCity:
            HandleAddressPart(reader, kHomeCity, 6, 0);
            return true;
        case kHomeState:
            HandleAddressPart(reader, kHomeState, 7, 0);
            return true;
        case kHomeZip:
            HandleAddressPart(reader, kHomeZip, 8, 0);
            return true;
        case kChildrensNames:
            HandleChildren(reader);
            return true;
        default:
            // The custom fields' map ids are their canonical keys, so one range test covers all
            // four and the id is passed on as the key; 0x8050001F, for instance, is the second
            // field.
            if (static_cast<uint32_t>(id) >= kLidUserField1 && static_cast<uint32_t>(id) <= kLidUserField4) {
                HandleUserField(reader, static_cast<uint32_t>(id));
                return true;
            }
            // The country elements end up here too, so they are not part of the composed
            // addresses.
            return false;
    }
}

// No stream means no property entry. The recorded size adds the two-byte terminator that the
// stream does not hold: "Oslo" takes 8 bytes and is recorded as 10.
void OLMMsgContactWriter::WriteString(uint32_t tag, const vesk::WString& text) {
    ScopedIO stream = CreatePropertyStream(rootStorage(), tag);
    if (!stream) return;
    const uint32_t bytes = WriteWString(stream.get(), text);
    AddProperty(tag, bytes + 2, 0);
}

// namedKey 0: a home part, which has no named property.
void OLMMsgContactWriter::HandleAddressPart(OLMXmlReader& reader, uint32_t tag, size_t line, uint32_t namedKey) {
    // Allocated even for an empty element, so the slot tells "present but empty" from "absent". A
    // repeated part replaces the earlier one in its slot.
    auto text = std::make_unique<vesk::WString>();
    reader.ReadContent(*text);
    addressLines_[line] = std::move(text);
    // The move has emptied the local pointer, so the value must be read through the slot.
    const vesk::WString& value = *addressLines_[line];
    // The standard tag is written outside the guard, so it is kept even when the named property is
    // skipped.
    WriteString(tag, value);
    if (namedKey == 0) return;
    SkippingUnknownName([&] { WriteString(GetNamedPropertyTag(namedKey), value); });
}

// These fields have no standard tag to fall back on: when the name is unknown, the text is read
// and dropped.
void OLMMsgContactWriter::HandleUserField(OLMXmlReader& reader, uint32_t key) {
    vesk::WString text;
    reader.ReadContent(text);
    SkippingUnknownName([&] { WriteString(GetNamedPropertyTag(key), text); });
}

void OLMMsgContactWriter::HandleAddressList(OLMXmlReader& reader, int32_t listId, uint32_t key) {
    OLMXmlTag tag;
    // The first tag is either the first address or the list's own end. Going on after that end
    // would make the loop below search for another tag with this id and swallow the elements that
    // follow.
    if (!reader.ReadNextTag(tag) || tag.TagId() == listId) return;  // an empty list ends here
    vesk::WString address;
    if (tag.GetAttribute("OPFContactEmailAddressAddress", address)) {
        // The named id is requested only when the address attribute exists. This call is not
        // guarded, so an unknown key raises its exception to the caller.
        const uint32_t named = GetNamedPropertyTag(key);
        const uint32_t bytes = WriteStringStream(rootStorage(), named, address);
        AddProperty(named, bytes + 2, 0);
    }
    // Only the first element counts; the rest of the list is passed over.
    while (reader.ReadNextTag(tag) && tag.TagId() != listId) {
    }
}

void OLMMsgContactWriter::HandleChildren(OLMXmlReader& reader) {
    std::vector<vesk::WString> names;
    OLMXmlTag tag;
    while (reader.ReadNextTag(tag) && tag.TagId() != static_cast<int32_t>(kChildrensNames)) {
        // The closing tags of the single children also come through this loop and carry no name of
        // their own.
        if (tag.IsEndTag()) continue;
        vesk::WString name;
        reader.ReadContent(name);
        // Empty names are dropped, so the list has no blank entries and its count may be lower
        // than the number of elements.
        if (!name.isEmpty()) names.push_back(std::move(name));
    }
    const uint32_t size = WriteMultiStringStreams(rootStorage(), kChildrensNames, names);
    // The size is recorded as returned, without the 2 bytes added for a single string.
    AddProperty(kChildrensNames, size, 0);
}

// Joins the parts present among five slots, one per line. A street "1 Main St" and a city "Oslo"
// give 17 characters with their line ends; the last '\r' is at 15, and cutting there leaves the
// two lines without a trailing break.
void OLMMsgContactWriter::WriteComposedAddress(size_t firstLine, uint32_t key) {
    vesk::WString text;
    for (size_t line = firstLine; line < firstLine + 5; ++line) {
        // Absent parts leave no gap, but a part that was present and empty adds a blank line.
        // HandleItemTag fills only the first four slots of each group, so the fifth is passed
        // over.
        if (addressLines_[line]) text.append(*addressLines_[line]).append("\r\n");
    }
    const int32_t cut = text.lastIndexOf(u'\r');
    // With no part at all there is no '\r' to find, and the empty text is still written as the
    // property's value.
    if (cut >= 0) text.setLength(cut);
    SkippingUnknownName([&] { WriteString(GetNamedPropertyTag(key), text); });
}
