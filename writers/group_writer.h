// writers: the contact group writer, one "group" element to an IPM.DistList message.
#pragma once

#include <cstdint>

#include "halbase/wstring.h"
#include "include/olmfilter/olmfilter.h"
#include "msg/message_writer.h"

// One member element of a group.
struct GroupMember {
    vesk::WString address;
    vesk::WString name;
    // "OPFContactEmailAddressType" as a decimal number; 3 marks a distribution list.
    int32_t type = 0;
};

// The provider UID of one-off entry identifiers.
inline constexpr uint8_t kOneOffProviderUid[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                                   0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};

// Writes one one-off entry identifier for the member (flags, provider UID, version, Unicode
// flags 0x8001, then the name, the address type "MAPIPDL" for type 3 or "SMTP", and the
// address, each UTF-16LE with a terminator). Returns the bytes written: 30 + 2 * (N + T + A)
// when every write succeeds. A short write of a fixed-size field throws vesk::Exception(-15).
uint32_t WriteOneOffEntryId(IOObject* stream, const GroupMember& member);

// Writes one contact group: its name (as PidTagSubject and PidLidDistributionListName), its
// members as one-off entry identifiers in both PidLidDistributionListOneOffMembers and
// PidLidDistributionListMembers, its notes, date and categories.
class OLMMsgContactGrpWriter : public OLMMsgWriter {
public:
    enum : int32_t {
        kTagMembers = 1,
        kTagCategories = 2,
    };

    explicit OLMMsgContactGrpWriter(const ExtractionRequest* request);
    ~OLMMsgContactGrpWriter() override;

    // Registers the group tag map (throws vesk::Exception(-2) when that fails), then the base
    // Begin, the class "IPM.DistList" and the progress denominator 7.
    int32_t Begin(OLMXmlReader& reader) override;
    bool HandleItemTag(OLMXmlTag& tag, OLMXmlReader& reader) override;

private:
    void HandleGroupName(OLMXmlReader& reader);
    // Reads the member list to its end. When a length stream cannot be created the members are
    // still read but neither member property is written.
    void HandleGroupMembers(OLMXmlReader& reader);
};
