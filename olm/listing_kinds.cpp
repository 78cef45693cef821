// olm: the six per-kind listing nodes: their tag maps, codes and address hooks, and the node factory.
#include <iterator>

#include "halbase/exception.h"
#include "olm/listing_node.h"

namespace {

// Each map binds every listing id 6..17 exactly once, in ascending byte order of the names; an id
// a kind does not use is bound to a placeholder name no archive element has.
constexpr OLMTagMapEntry kEmailMap[] = {
    {OLMListSecondAddresses, "OPFMessageCopyCCAddresses"},
    {OLMListSender, "OPFMessageCopyFromAddresses"},
    {OLMListModDate, "OPFMessageCopyModDate"},
    {OLMListReceivedTime, "OPFMessageCopyReceivedTime"},
    {OLMListSentTime, "OPFMessageCopySentTime"},
    {OLMListSubject, "OPFMessageCopySubject"},
    {OLMListFirstAddresses, "OPFMessageCopyToAddresses"},
    {OLMListItem, "email"},
    {OLMListAddress, "emailAddress"},
    {OLMListOrganizer, "empty1"},
    {OLMListDisplayName, "empty2"},
    {OLMListBusinessTitle, "empty3"},
};

// Attendees take the place of the first address list and the summary that of the subject. Byte
// order puts capitals before small letters, so the "OPF" names precede "appointment", and that
// precedes the longer "appointmentAttendee".
constexpr OLMTagMapEntry kCalendarMap[] = {
    {OLMListFirstAddresses, "OPFCalendarEventCopyAttendeeList"},
    {OLMListModDate, "OPFCalendarEventCopyModDate"},
    {OLMListOrganizer, "OPFCalendarEventCopyOrganizer"},
    {OLMListSubject, "OPFCalendarEventCopySummary"},
    {OLMListItem, "appointment"},
    {OLMListAddress, "appointmentAttendee"},
    {OLMListDisplayName, "empty1"},
    {OLMListBusinessTitle, "empty2"},
    {OLMListSecondAddresses, "empty3"},
    {OLMListSender, "empty4"},
    {OLMListReceivedTime, "empty5"},
    {OLMListSentTime, "empty6"},
};

// Contacts have no subject of their own here: OLMListSubject is bound to a placeholder, and the
// display name and business title carry the text.
constexpr OLMTagMapEntry kContactMap[] = {
    {OLMListBusinessTitle, "OPFContactCopyBusinessTitle"},
    {OLMListDisplayName, "OPFContactCopyDisplayName"},
    {OLMListModDate, "OPFContactCopyModDate"},
    {OLMListItem, "contact"},
    {OLMListFirstAddresses, "empty1"},
    {OLMListOrganizer, "empty2"},
    {OLMListSubject, "empty3"},
    {OLMListAddress, "empty4"},
    {OLMListSecondAddresses, "empty5"},
    {OLMListSender, "empty6"},
    {OLMListReceivedTime, "empty7"},
    {OLMListSentTime, "empty8"},
};

// "task" sorts after the "empty" names, so the item row stands last here, unlike in the maps
// above. A new name has to go in at its sorted place, not at the end.
constexpr OLMTagMapEntry kTaskMap[] = {
    {OLMListModDate, "OPFTaskCopyModDate"},
    {OLMListSubject, "OPFTaskCopyName"},
    {OLMListFirstAddresses, "empty0"},
    {OLMListOrganizer, "empty1"},
    {OLMListAddress, "empty2"},
    {OLMListSecondAddresses, "empty3"},
    {OLMListSender, "empty4"},
    {OLMListReceivedTime, "empty5"},
    {OLMListSentTime, "empty6"},
    {OLMListBusinessTitle, "empty7"},
    {OLMListDisplayName, "empty8"},
    {OLMListItem, "task"},
};

constexpr OLMTagMapEntry kNoteMap[] = {
    {OLMListModDate, "OPFNoteCopyModDate"},
    {OLMListSubject, "OPFNoteCopyTitle"},
    {OLMListFirstAddresses, "empty0"},
    {OLMListOrganizer, "empty1"},
    {OLMListAddress, "empty2"},
    {OLMListSecondAddresses, "empty3"},
    {OLMListSender, "empty4"},
    {OLMListReceivedTime, "empty5"},
    {OLMListSentTime, "empty6"},
    {OLMListBusinessTitle, "empty7"},
    {OLMListDisplayName, "empty8"},
    {OLMListItem, "note"},
};

// A group's display name is bound to OLMListSubject, not to OLMListDisplayName as for contacts, so
// code that wants a group's name has to look at the subject.
constexpr OLMTagMapEntry kGroupMap[] = {
    {OLMListSubject, "OPFGroupCopyDisplayName"},
    {OLMListModDate, "OPFGroupCopyModDate"},
    {OLMListBusinessTitle, "empty0"},
    {OLMListFirstAddresses, "empty1"},
    {OLMListOrganizer, "empty2"},
    {OLMListDisplayName, "empty3"},
    {OLMListAddress, "empty4"},
    {OLMListSecondAddresses, "empty5"},
    {OLMListSender, "empty6"},
    {OLMListReceivedTime, "empty7"},
    {OLMListSentTime, "empty8"},
    {OLMListItem, "group"},
};

// Catches a row left out or added by mistake. It does not notice an id bound twice or rows out of
// order, so those need checking by hand after an edit.
static_assert(std::size(kEmailMap) == 12 && std::size(kCalendarMap) == 12 && std::size(kContactMap) == 12 &&
              std::size(kTaskMap) == 12 && std::size(kNoteMap) == 12 && std::size(kGroupMap) == 12);

}  // namespace

OLMEmailFields::OLMEmailFields(OLMXmlReader& reader, DocumentState* state) : OLMFieldsNode(0x30000, state) {
    // In all six constructors the number given to Bind is one more than the upper half of the code
    // given to the base: 0x30000 goes with 4, 0x70000 with 8. Keep the two in step when adding a
    // kind.
    Bind(reader, kEmailMap, 4);
}

// Called by the base's list readers for an address element. The texts come from the element's
// attributes, and an absent attribute leaves the old text in place, which is why ReadAddressList
// needs an address that starts out empty.
void OLMEmailFields::FillAddress(const OLMXmlTag& tag, OLMEMailAddr& address) {
    if (const vesk::WString* text = tag.FindAttribute("OPFContactEmailAddressAddress")) address.SetAddress(*text);
    if (const vesk::WString* text = tag.FindAttribute("OPFContactEmailAddressName")) address.SetName(*text);
}

OLMCalFields::OLMCalFields(OLMXmlReader& reader, DocumentState* state) : OLMFieldsNode(0x50000, state) {
    Bind(reader, kCalendarMap, 6);
}

bool OLMCalFields::HandleFieldTag(OLMXmlTag& tag, OLMXmlReader& reader) {
    if (tag.TagId() != OLMListOrganizer) return OLMFieldsNode::HandleFieldTag(tag, reader);
    // The organizer is listed twice: as the sender address and as text.
    const bool read = OLMFieldsNode::HandleFieldTag(tag, reader);
    // Copied only after the base handler has run; any earlier, it would take the text Organizer
    // held before this tag. The copy is made even when the read failed, and the caller still gets
    // that result.
    FromAddress.SetAddress(Organizer);
    return read;
}

void OLMCalFields::FillAddress(const OLMXmlTag& tag, OLMEMailAddr& address) {
    if (const vesk::WString* text = tag.FindAttribute("OPFCalendarAttendeeAddress")) address.SetAddress(*text);
    if (const vesk::WString* text = tag.FindAttribute("OPFCalendarAttendeeName")) address.SetName(*text);
}

// The only kind that hands the base a member pointer, here to DisplayName; the others leave that
// argument at its default.
OLMContactFields::OLMContactFields(OLMXmlReader& reader, DocumentState* state)
    : OLMFieldsNode(0x40000, state, &OLMFieldsNode::DisplayName) {
    Bind(reader, kContactMap, 5);
}

OLMTaskFields::OLMTaskFields(OLMXmlReader& reader, DocumentState* state) : OLMFieldsNode(0x70000, state) {
    Bind(reader, kTaskMap, 8);
}

OLMNoteFields::OLMNoteFields(OLMXmlReader& reader, DocumentState* state) : OLMFieldsNode(0x60000, state) {
    Bind(reader, kNoteMap, 7);
}

// Groups report the contact codes; the host tells them apart by their file's root element.
OLMContactGrpFields::OLMContactGrpFields(OLMXmlReader& reader, DocumentState* state)
    : OLMFieldsNode(0x40000, state) {
    // The numbers match those of contacts, but the map differs, and no DisplayName pointer is
    // passed because the name arrives as the subject.
    Bind(reader, kGroupMap, 5);
}

namespace {

// Returns a new node that the caller must own, or null for a kind without a case.
OLMFieldsNode* MakeFieldsNode(int32_t kind, OLMXmlReader& reader, DocumentState* state) {
    switch (static_cast<uint32_t>(kind)) {
        case OLMItemKindAppointments: return new OLMCalFields(reader, state);
        case OLMItemKindContacts: return new OLMContactFields(reader, state);
        case OLMItemKindEmails: return new OLMEmailFields(reader, state);
        case OLMItemKindNotes: return new OLMNoteFields(reader, state);
        case OLMItemKindTasks: return new OLMTaskFields(reader, state);
        case OLMItemKindGroups: return new OLMContactGrpFields(reader, state);
        default: return nullptr;
    }
}

}  // namespace

// The caller owns the node and gives it back through OLMReleaseListingNode. Nodes from
// OLMListingNodes::First are different: they stay the property of that object.
OLMNodeInt* OLMMakeListingNode(int32_t kind, OLMXmlReader& reader, DocumentState* state) {
    return MakeFieldsNode(kind, reader, state);
}

// Keeps one node per kind, made on first use and reused afterwards. A second call for the same
// kind returns the same object, bound to the new reader and state, so an earlier pointer must no
// longer be used for the old listing.
OLMFieldsNode* OLMListingNodes::First(int32_t kind, OLMXmlReader& reader, DocumentState* state) {
    const auto slot = static_cast<uint32_t>(kind);
    // The unsigned cast lets one comparison reject both ends: -1 becomes 4294967295 and fails like
    // any kind past the array.
    if (slot >= std::size(nodes_)) return nullptr;
    std::unique_ptr<OLMFieldsNode>& node = nodes_[slot];
    if (node == nullptr) {
        // A kind that has a slot but no node class leaves the slot null, so the caller gets null
        // and the next call tries again.
        node.reset(MakeFieldsNode(kind, reader, state));
        return node.get();
    }
    // A reused node still refers to the reader and state of its last use, so both are replaced
    // before it is handed out.
    node->Renew(reader);
    node->DocState = state;
    return node.get();
}

// The pointer is nulled after the delete, so a second call on the same variable does nothing.
// Never pass a node obtained from OLMListingNodes::First: its unique_ptr would delete it again.
void OLMReleaseListingNode(OLMNodeInt** node) {
    if (*node != nullptr) delete *node;
    *node = nullptr;
}
