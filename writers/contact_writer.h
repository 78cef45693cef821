// writers: the contact writer, one "contact" element to an IPM.Contact message.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "halbase/wstring.h"
#include "include/olmfilter/olmfilter.h"
#include "msg/message_writer.h"

// Writes one contact. Plain fields go through the base writer under their tag ids; this writer
// adds the work address parts (standard and PSETID_Address properties), the home address parts,
// the composed work and home addresses (PidLidWorkAddress, PidLidHomeAddress, written in End,
// empty when no part was given), the user fields, the e-mail and instant-messaging addresses of
// the first element of each address list, the children's names as a multi-valued string, and
// the categories.
class OLMMsgContactWriter : public OLMMsgWriter {
public:
    // Tag ids of the special handlers (below 0x100).
    enum : int32_t {
        kTagIMAddress = 1,
        kTagEmail1 = 2,
        kTagEmail2 = 3,
        kTagEmail3 = 4,
        kTagCategories = 5,
    };
    // Address lines: 0 to 4 work, 5 to 9 home; street, city, state, postal code, and a fifth
    // line that no element sets.
    static constexpr size_t kAddressLines = 10;

    explicit OLMMsgContactWriter(const ExtractionRequest* request);
    ~OLMMsgContactWriter() override;

    // Registers the contact tag map (throws vesk::Exception(-2) when that fails), then the base
    // Begin, the class "IPM.Contact", and the progress denominator 52.
    int32_t Begin(OLMXmlReader& reader) override;
    // Writes the composed work and home addresses, then the base End.
    uint16_t End(OLMXmlReader& reader) override;
    bool HandleItemTag(OLMXmlTag& tag, OLMXmlReader& reader) override;

private:
    void HandleAddressPart(OLMXmlReader& reader, uint32_t tag, size_t line, uint32_t namedKey);
    void HandleUserField(OLMXmlReader& reader, uint32_t key);
    void HandleAddressList(OLMXmlReader& reader, int32_t listId, uint32_t key);
    void HandleChildren(OLMXmlReader& reader);
    void WriteComposedAddress(size_t firstLine, uint32_t key);
    // Writes text into the tag's value stream and queues it (size bytes + 2); skipped when the
    // stream cannot be created.
    void WriteString(uint32_t tag, const vesk::WString& text);

    std::array<std::unique_ptr<vesk::WString>, kAddressLines> addressLines_;
};
