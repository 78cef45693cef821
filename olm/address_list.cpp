// olm: e-mail address lists: reading address elements into OLMEMailAddr lists and giving them to the host.
#include "olm/address_list.h"

#include "boundary/output.h"
#include "olm/listing_node.h"

void OLMEMailAddr::SetAddress(const char16_t* address) { address_.setValue(address); }

void OLMEMailAddr::SetName(const char16_t* name) { name_.setValue(name); }

int32_t OLMEMailAddr::PutAddress(const DocumentState* state) const {
    if (address_.isEmpty()) return 0;
    olm::output::Text(*state, address_.value(), address_.length());
    return 0;
}

// Leaves the reader on the next tag with the list's id, or returns false once no tag can be read.
// In an empty list the first tag read already has that id, so the address stays as it was.
bool OLMFieldsNode::ReadSingleAddress(OLMXmlReader& reader, int32_t listId, OLMEMailAddr& address) {
    OLMXmlTag& tag = listTag_;
    bool read = reader.ReadNextTag(tag);
    // Only the list's first child can fill the address.
    if (read && tag.TagId() == OLMListAddress && !tag.IsEndTag()) FillAddress(tag, address);
    while (read && tag.TagId() != listId) read = reader.ReadNextTag(tag);
    return read;
}

bool OLMFieldsNode::ReadAddressList(OLMXmlReader& reader, int32_t listId, vesk::ArrayList<OLMEMailAddr*>& list,
                                    uint32_t& omitted) {
    OLMXmlTag& tag = listTag_;
    for (;;) {
        if (!reader.ReadNextTag(tag)) return false;
        if (tag.TagId() == listId) return true;
        if (tag.TagId() != OLMListAddress || tag.IsEndTag()) continue;
        // Past the cap, addresses are counted but not stored, so a huge list cannot grow memory
        // without limit.
        if (list.count() >= kListedAddressCap) {
            ++omitted;
            continue;
        }
        // Empty texts, like a new address: spares are cleared when they are put back.
        OLMEMailAddr* address = NewAddress();
        // Until add succeeds nothing else owns the address, so a throw from either call must
        // delete it here.
        try {
            FillAddress(tag, *address);
            list.add(address);
        } catch (...) {
            delete address;
            throw;
        }
    }
}

void OLMFieldsNode::PutAddressList(const vesk::ArrayList<OLMEMailAddr*>& list, uint32_t omitted) {
    const int32_t n = list.count();
    for (int32_t i = 0; i < n; ++i) {
        // An empty address puts out nothing but keeps its separator: "a", "" and "b" come out as
        // "a;;b".
        list.get(i)->PutAddress(DocState);
        if (i != n - 1) olm::output::Character(*DocState, u';');
    }
    if (omitted == 0) return;
    // With 3 omitted, the list ends in " [… and 3 more]".
    vesk::WString more(u" [\u2026 and ");
    more.appendInteger(omitted);
    more.append(" more]");
    olm::output::Text(*DocState, more.value(), more.length());
}
