// writers: the .vcf writers, one "contact" to a vCard 3.0 and one "group" to a vCard 4.0 of KIND:group.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "writers/text_item_writer.h"

// A contact as a vCard 3.0 (RFC 2426), UTF-8 without CHARSET: FN (the display name, else the
// names, else the first e-mail address), N, NICKNAME, ORG (company; department), TITLE, EMAIL
// for every address (the default first, with PREF; each address once), TEL by type, ADR for the
// work, home and other addresses, BDAY and X-ANNIVERSARY (the local date: the archive keeps a
// date as the UTC instant of its local midnight, taken to the nearest UTC midnight), URL, IMPP,
// NOTE (plain text, from the HTML when that is all), CATEGORIES, REV, and the custom fields as
// X-OLM-CUSTOM1..8, X-OLM-CUSTOM-DATE1..2 and X-OLM-CUSTOM-PHONE1..4; the office, the spouse,
// the interests and each child's name, which vCard has no property for, as X-OLM-OFFICE,
// X-OLM-SPOUSE, X-OLM-INTERESTS and X-OLM-CHILD.
class OLMVcfContactWriter : public OLMTextItemWriter {
public:
    explicit OLMVcfContactWriter(const ExtractionRequest* request);

protected:
    bool Handle(OLMXmlTag& tag, OLMXmlReader& reader) override;
    void Write(OLMXmlReader& reader, OLMMailOutput& out) override;

private:
    struct Email {
        std::string address;
        int32_t type = 0;  // 0 work, 1 home, other values other
    };
    void ReadAddresses(OLMXmlReader& reader, int32_t listId, std::vector<Email>& list);

    std::map<int32_t, std::string> texts_;  // by tag id: the elements of one text each
    std::map<int32_t, int64_t> dates_;
    std::vector<Email> defaultEmail_, emails_, im_;
    std::vector<std::string> categories_, children_;
};

// A group as a vCard 4.0 (RFC 6350) of KIND:group: FN, MEMBER:mailto:... for every member with
// an address, the members' names and addresses in a NOTE (one line each), the group's notes in
// another NOTE, CATEGORIES and REV.
class OLMVcfGroupWriter : public OLMTextItemWriter {
public:
    explicit OLMVcfGroupWriter(const ExtractionRequest* request);

protected:
    bool Handle(OLMXmlTag& tag, OLMXmlReader& reader) override;
    void Write(OLMXmlReader& reader, OLMMailOutput& out) override;

private:
    struct Member {
        std::string name, address;
    };
    std::optional<std::string> name_, plain_, html_;
    std::optional<int64_t> modified_;
    std::vector<Member> members_;
    std::vector<std::string> categories_;
};
