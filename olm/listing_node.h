// olm: listing nodes: one item of an XML member read into its listing fields and reported to the host.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "containers/array_list.h"
#include "halbase/wstring.h"
#include "olm/address_list.h"
#include "olm/xml_reader.h"

struct DocumentState;

// What the enumeration sees of a node: read one item, then report it.
class OLMNodeInt {
public:
    virtual bool ReadNext(OLMXmlReader& reader) = 0;
    virtual uint16_t PutNode(uint32_t itemNumber) = 0;
    virtual ~OLMNodeInt() = default;
};

// Listing ids shared by every kind's tag map.
enum OLMListingId : int32_t {
    OLMListItem = 6,
    OLMListSender = 7,
    OLMListFirstAddresses = 8,
    OLMListSecondAddresses = 9,
    OLMListAddress = 10,
    OLMListSubject = 11,
    OLMListSentTime = 12,
    OLMListReceivedTime = 13,
    OLMListModDate = 14,
    OLMListOrganizer = 15,
    OLMListDisplayName = 16,
    OLMListBusinessTitle = 17,
};

// Host field labels under which the node reports its fields, in report order.
enum OLMFieldLabel : uint32_t {
    OLMLabelFrom = 0x1367C,
    OLMLabelTo = 0x1366A,
    OLMLabelCc = 0x1366B,
    OLMLabelSubject = 0x1366D,
    OLMLabelSentTime = 0x13683,
    OLMLabelReceivedTime = 0x1367F,
    OLMLabelModDate = 0x13681,
    OLMLabelOrganizer = 0x13727,
    OLMLabelDisplayName = 0x13675,
    OLMLabelBusinessTitle = 0x136D1,
};

// The one implementation of OLMNodeInt; each item kind derives from it and picks its tag map,
// codes and title.
class OLMFieldsNode : public OLMNodeInt {
public:
    OLMFieldsNode(uint32_t kindCode, DocumentState* state);
    OLMFieldsNode(uint32_t kindCode, DocumentState* state, vesk::WString OLMFieldsNode::*title);
    ~OLMFieldsNode() override;
    OLMFieldsNode(const OLMFieldsNode&) = delete;
    OLMFieldsNode& operator=(const OLMFieldsNode&) = delete;

    // Reads the next item element and its listed fields. False when the next tag is not the
    // start of an item (the member holds no further item). Reader failures propagate.
    bool ReadNext(OLMXmlReader& reader) override;
    // Reports the node: name, ten fields, kind and class codes, locator, then the node break.
    // Returns the low 16 bits of the break's answer.
    uint16_t PutNode(uint32_t itemNumber) override;

    virtual bool HandleFieldTag(OLMXmlTag& tag, OLMXmlReader& reader);
    virtual void FillAddress(const OLMXmlTag& tag, OLMEMailAddr& address);

    // Address lists: the first address element of a sender list, or every address element of
    // a list, up to the list's end tag (listId). Each returns the last ReadNextTag result. A list
    // keeps its first kListedAddressCap addresses and counts the rest in *omitted, which the
    // listing then names ("... and N more"); the .msg gets every recipient from the item itself.
    static constexpr int32_t kListedAddressCap = 1000;
    bool ReadSingleAddress(OLMXmlReader& reader, int32_t listId, OLMEMailAddr& address);
    bool ReadAddressList(OLMXmlReader& reader, int32_t listId, vesk::ArrayList<OLMEMailAddr*>& list,
                         uint32_t& omitted);
    void PutAddressList(const vesk::ArrayList<OLMEMailAddr*>& list, uint32_t omitted);

    // The node name as the host gets it: folder components separated by U+0000, the title (or
    // "NONE"), ".msg".
    vesk::WString NodeName() const;

    // Makes the node what a new node of its kind would be, for the next item of the reader its
    // tag map was registered on; strings, lists and addresses keep their room.
    void Renew();
    // The same for the first item of another reader's member: registers the kind's tag map on
    // it first, and throws as the constructor does when that fails.
    void Renew(OLMXmlReader& reader);

    OLMEMailAddr FromAddress;
    vesk::ArrayList<OLMEMailAddr*> ToList;
    vesk::ArrayList<OLMEMailAddr*> CcList;
    uint32_t ToOmitted = 0;
    uint32_t CcOmitted = 0;
    vesk::WString Subject;
    vesk::WString SentTime;
    vesk::WString ReceivedTime;
    vesk::WString ModDate;
    vesk::WString Organizer;
    vesk::WString DisplayName;
    vesk::WString BusinessTitle;
    uint32_t EntryIndex = 0;
    vesk::WString FolderPath;
    uint32_t KindCode;
    uint32_t ClassCode = 0;
    DocumentState* DocState;
    vesk::WString OLMFieldsNode::*Title;
    uint32_t FieldCounter = 0;

protected:
    // Registers the kind's tag map on reader (the constructors' step) and remembers it and the
    // class code for Renew.
    void Bind(OLMXmlReader& reader, const OLMTagMapEntry* map, uint32_t classCode);

private:
    void BuildNodeName(vesk::WString& name) const;
    OLMEMailAddr* NewAddress();
    void RecycleAddresses(vesk::ArrayList<OLMEMailAddr*>& list);
    void PutText(const vesk::WString& text, uint32_t label);
    void BeginField(bool hasValue, uint32_t label);
    void EndField(bool hasValue);

    const OLMTagMapEntry* tagMap_ = nullptr;
    uint32_t kindClassCode_ = 0;
    // Kept from item to item so that their records and buffers are made once: the tag of the
    // item's own elements, the tag of the elements inside an address list, the node name.
    OLMXmlTag itemTag_;
    OLMXmlTag listTag_;
    vesk::WString name_;
    std::vector<OLMEMailAddr*> spareAddresses_;  // owned; cleared, for the next address lists
};

class OLMEmailFields : public OLMFieldsNode {
public:
    OLMEmailFields(OLMXmlReader& reader, DocumentState* state);
    void FillAddress(const OLMXmlTag& tag, OLMEMailAddr& address) override;
};

class OLMCalFields : public OLMFieldsNode {
public:
    OLMCalFields(OLMXmlReader& reader, DocumentState* state);
    bool HandleFieldTag(OLMXmlTag& tag, OLMXmlReader& reader) override;
    void FillAddress(const OLMXmlTag& tag, OLMEMailAddr& address) override;
};

class OLMContactFields : public OLMFieldsNode {
public:
    OLMContactFields(OLMXmlReader& reader, DocumentState* state);
};

class OLMTaskFields : public OLMFieldsNode {
public:
    OLMTaskFields(OLMXmlReader& reader, DocumentState* state);
};

class OLMNoteFields : public OLMFieldsNode {
public:
    OLMNoteFields(OLMXmlReader& reader, DocumentState* state);
};

class OLMContactGrpFields : public OLMFieldsNode {
public:
    OLMContactGrpFields(OLMXmlReader& reader, DocumentState* state);
};

// A new node of the class for the file's kind, or null for any other kind. Throws when the
// kind's tag map cannot be registered on the reader.
OLMNodeInt* OLMMakeListingNode(int32_t kind, OLMXmlReader& reader, DocumentState* state);

// The listing nodes of one walk over the archive, one per kind, each renewed for the next item
// and the next member instead of destroyed and built again: after the first few items an item
// allocates nothing. What the host sees is what fresh nodes report. Belongs to one document.
class OLMListingNodes {
public:
    // The node for the first item of the member that reader reads, registered on reader; null
    // for a kind without a node. Throws as OLMMakeListingNode does.
    OLMFieldsNode* First(int32_t kind, OLMXmlReader& reader, DocumentState* state);

private:
    std::unique_ptr<OLMFieldsNode> nodes_[6];
};

// Destroys the node, if any, and clears the pointer.
void OLMReleaseListingNode(OLMNodeInt** node);
