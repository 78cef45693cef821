// olm: OLMFieldsNode, the listing node shared by every item kind.
#include "olm/listing_node.h"

#include "boundary/output.h"
#include "halbase/exception.h"
#include "olmfilter/olmfilter.h"

namespace {

// Turns one item of an XML member into listing fields and reports them to the host as a fixed
// sequence of output calls. A derived kind calls Bind once with its tag map; after that ReadNext
// fills the fields through HandleFieldTag and PutNode sends them. The node is reused, and ReadNext
// does not clear what the previous item left, so Renew has to run between items. Address objects
// belong either to ToList and CcList or to the spare pool, and the destructor frees both.
void DeleteAddresses(vesk::ArrayList<OLMEMailAddr*>& list) {
    for (OLMEMailAddr* address : list) delete address;
    list.setSize(0);
}

}  // namespace

namespace {

// What a listing holds of one text field: enough for a listing line and a file name, whatever
// the item holds (the .msg gets the whole text from the item itself).
constexpr uint32_t kListedTextCap = 32 * 1024;

// The field's text up to the cap; a cut text ends by saying so, with the whole length.
bool ReadListedText(OLMXmlReader& reader, vesk::WString& text) {
    uint64_t total = 0;
    if (!reader.ReadContentCapped(text, kListedTextCap, &total)) return false;
    // total counts every UTF-16 unit read, kept or not. A 40000-unit text keeps 32768 and ends
    // with "cut after 32768 of 40000 characters"; it keeps 32767 if the cut would split a
    // surrogate pair.
    if (total > static_cast<uint64_t>(text.length())) {
        const int32_t kept = text.length();
        text.append(std::u16string_view(u" [\u2026 cut after "));
        text.appendInteger(kept);
        text.append(" of ");
        text.appendInteger(total);
        text.append(" characters]");
    }
    return true;
}

}  // namespace

OLMFieldsNode::OLMFieldsNode(uint32_t kindCode, DocumentState* state)
    : OLMFieldsNode(kindCode, state, &OLMFieldsNode::Subject) {}

// Title is a pointer to member, so BuildNodeName reads the chosen field's current value for each
// item.
OLMFieldsNode::OLMFieldsNode(uint32_t kindCode, DocumentState* state, vesk::WString OLMFieldsNode::*title)
    : KindCode(kindCode), DocState(state), Title(title) {}

OLMFieldsNode::~OLMFieldsNode() {
    DeleteAddresses(ToList);
    DeleteAddresses(CcList);
    for (OLMEMailAddr* address : spareAddresses_) delete address;
}

void OLMFieldsNode::Bind(OLMXmlReader& reader, const OLMTagMapEntry* map, uint32_t classCode) {
    // Only the pointer is kept, so the map must outlive the node. Both values are stored before
    // Renew, which reads them.
    tagMap_ = map;
    kindClassCode_ = classCode;
    Renew(reader);
}

void OLMFieldsNode::Renew(OLMXmlReader& reader) {
    // The count is fixed, so every kind's map must have twelve entries. If this throws, the fields
    // still hold the previous item.
    const int16_t result = reader.AddTagMap(tagMap_, 12);
    if (result < 0) throw vesk::Exception(result, OLMXmlErrorText(result));
    Renew();
}

void OLMFieldsNode::Renew() {
    RecycleAddresses(ToList);
    RecycleAddresses(CcList);
    ToOmitted = CcOmitted = 0;
    FromAddress.Clear();
    FromAddress.SetType(0);
    for (vesk::WString* text : {&Subject, &SentTime, &ReceivedTime, &ModDate, &Organizer, &DisplayName, &BusinessTitle})
        text->clear();
    FolderPath.clear();
    EntryIndex = 0;
    // Restored from the bound code, so a value set for one item does not carry over to the next.
    ClassCode = kindClassCode_;
    FieldCounter = 0;
}

// The caller takes ownership. A pooled address needs no clearing here because RecycleAddresses did
// that before pooling it.
OLMEMailAddr* OLMFieldsNode::NewAddress() {
    if (spareAddresses_.empty()) return new OLMEMailAddr;
    OLMEMailAddr* address = spareAddresses_.back();
    spareAddresses_.pop_back();
    return address;
}

void OLMFieldsNode::RecycleAddresses(vesk::ArrayList<OLMEMailAddr*>& list) {
    for (OLMEMailAddr* address : list) {
        address->Clear();
        address->SetType(0);
        try {
            // Growing the pool can fail; the address is then deleted, so it always has exactly one
            // fate before the list is emptied below.
            spareAddresses_.push_back(address);
        } catch (...) {
            delete address;
        }
    }
    list.setSize(0);
}

bool OLMFieldsNode::ReadNext(OLMXmlReader& reader) {
    FolderPath = reader.FolderPath();
    EntryIndex = static_cast<uint32_t>(reader.EntryIndex());

    OLMXmlTag& tag = itemTag_;
    // The tag is consumed even when it is rejected. The loop below ends at the next item tag,
    // normally the closing one, or at the end of the document, and ignores what HandleFieldTag
    // returns, so a field without text does not stop the item.
    if (!reader.ReadNextTag(tag) || tag.IsEndTag() || tag.TagId() != OLMListItem) return false;
    while (reader.ReadNextTag(tag) && tag.TagId() != OLMListItem) HandleFieldTag(tag, reader);
    return true;
}

bool OLMFieldsNode::HandleFieldTag(OLMXmlTag& tag, OLMXmlReader& reader) {
    switch (tag.TagId()) {
        case OLMListSender: return ReadSingleAddress(reader, OLMListSender, FromAddress);
        case OLMListFirstAddresses: return ReadAddressList(reader, OLMListFirstAddresses, ToList, ToOmitted);
        case OLMListSecondAddresses: return ReadAddressList(reader, OLMListSecondAddresses, CcList, CcOmitted);
        // End tags come here too; the reader delivers no text after an end tag, so the field
        // keeps what its start tag read.
        case OLMListSubject: return ReadListedText(reader, Subject);
        case OLMListSentTime: return ReadListedText(reader, SentTime);
        case OLMListReceivedTime: return ReadListedText(reader, ReceivedTime);
        case OLMListModDate: return ReadListedText(reader, ModDate);
        case OLMListOrganizer: return ReadListedText(reader, Organizer);
        case OLMListDisplayName: return ReadListedText(reader, DisplayName);
        case OLMListBusinessTitle: return ReadListedText(reader, BusinessTitle);
        default: return false;
    }
}

// Kinds whose addresses carry data override this; the base leaves the address as it is.
void OLMFieldsNode::FillAddress(const OLMXmlTag&, OLMEMailAddr&) {}

vesk::WString OLMFieldsNode::NodeName() const {
    vesk::WString name;
    BuildNodeName(name);
    return name;
}

void OLMFieldsNode::BuildNodeName(vesk::WString& name) const {
    name = FolderPath;
    // Done before the title is added, so slashes in a title survive. FolderPath ends with its
    // slash, which becomes the separator: "A/B/" with title "Hi" gives A, U+0000, B, U+0000,
    // "Hi.msg".
    name.replace(u'/', u'\0');
    const vesk::WString& title = this->*Title;
    if (title.isEmpty())
        name.append("NONE");
    else
        name.append(title);
    name.append(".msg");
}

void OLMFieldsNode::BeginField(bool hasValue, uint32_t label) {
    if (hasValue) {
        olm::output::FieldBegin(*DocState, FieldCounter, &label);
        olm::output::Charset(*DocState);
    }
    olm::output::TextBegin(*DocState);
}

void OLMFieldsNode::EndField(bool hasValue) {
    if (hasValue) {
        olm::output::FieldEnd(*DocState, FieldCounter);
        // Advances only for fields with a value, so indexes have no gaps: with From and Subject
        // set but To and Cc empty, they get 0 and 1. EndField must get the same hasValue as
        // BeginField.
        ++FieldCounter;
    }
    olm::output::LineEnd(*DocState);
}

void OLMFieldsNode::PutText(const vesk::WString& text, uint32_t label) {
    const bool hasValue = !text.isEmpty();
    BeginField(hasValue, label);
    // Sent even when empty: the host sees one text per text field.
    olm::output::Text(*DocState, text.value(), text.length());
    EndField(hasValue);
}

uint16_t OLMFieldsNode::PutNode(uint32_t itemNumber) {
    // Built in the member string rather than through NodeName, so its buffer is reused from item
    // to item.
    BuildNodeName(name_);
    const vesk::WString& name = name_;
    olm::output::TextBegin(*DocState);
    olm::output::Text(*DocState, name.value(), name.length());
    olm::output::LineEnd(*DocState);

    const bool hasFrom = FromAddress.GetAddressLength() != 0;
    BeginField(hasFrom, OLMLabelFrom);
    FromAddress.PutAddress(DocState);
    EndField(hasFrom);

    const bool hasTo = ToList.count() != 0;
    BeginField(hasTo, OLMLabelTo);
    PutAddressList(ToList, ToOmitted);
    EndField(hasTo);

    const bool hasCc = CcList.count() != 0;
    BeginField(hasCc, OLMLabelCc);
    PutAddressList(CcList, CcOmitted);
    EndField(hasCc);

    PutText(Subject, OLMLabelSubject);
    PutText(SentTime, OLMLabelSentTime);
    PutText(ReceivedTime, OLMLabelReceivedTime);
    PutText(ModDate, OLMLabelModDate);
    PutText(Organizer, OLMLabelOrganizer);
    PutText(DisplayName, OLMLabelDisplayName);
    PutText(BusinessTitle, OLMLabelBusinessTitle);

    const NodeLocator locator{sizeof(NodeLocator), 0, EntryIndex, itemNumber};
    olm::output::Data(*DocState, &KindCode);
    olm::output::LineEnd(*DocState);
    olm::output::Data(*DocState, &ClassCode);
    olm::output::LineEnd(*DocState);
    olm::output::Data(*DocState, &locator);
    return olm::output::Break(*DocState, OLM_BREAK_NODE);
}
