// writers: the .vcf writers, one "contact" to a vCard 3.0 and one "group" to a vCard 4.0 of KIND:group.
#include "writers/vcf_writer.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "writers/content_lines.h"
#include "writers/content_values.h"
#include "writers/eml_writer.h"

namespace {

// Turns the tags of a contact or a group into one vCard. Handle stores values in members as the
// tags are read, in whatever order they come, and Write then puts out the properties in a fixed
// order. A contact's plain values land in texts_ and dates_ under their tag ids, and the tables
// below say which id becomes which TEL, ADR or X- property. Address, member and child lists are
// read by loops that run up to the list's own closing tag. Text is escaped before Put builds the
// line.
constexpr int64_t kMillisPerDay = 86'400'000;

enum ContactTag : int32_t {
    kContact = 300,
    kAnniversary, kAssistantPhone, kBirthday,
    kWorkCity, kCompany, kWorkCountry, kDepartment, kWorkFax, kWorkHomePage, kOffice, kWorkPhone, kWorkPhone2,
    kWorkState, kWorkStreet, kJobTitle, kWorkZip,
    kContactCategories, kCellPhone, kChildren,
    kCustom1, kCustom2, kCustom3, kCustom4, kCustomDate1, kCustomDate2,
    kCustomPhone1, kCustomPhone2, kCustomPhone3, kCustomPhone4,
    kDefaultEmail, kDefaultIm, kDisplayName, kEmailList, kEmailList1, kEmailList2, kFirstName,
    kHomeCity, kHomeCountry, kHomeFax, kHomePhone, kHomePhone2, kHomeState, kHomeStreet, kHomeWebPage, kHomeZip,
    kImList, kInterests, kLastName, kMiddleName, kModDate, kNickName, kNotes, kNotesPlain,
    kOtherCity, kOtherCountry, kOtherFax, kOtherPhone, kOtherState, kOtherStreet, kOtherZip,
    kPager, kRadioPhone, kSuffix, kSpouse, kPrefix,
    kCustom5, kCustom6, kCustom7, kCustom8, kMainPhone,
};

// The entries stand in byte order of the names, not of the ids, which the static_assert below
// checks: capitals sort before small letters, so "IMAddressList" precedes "Interests" and
// "contact" comes last.
constexpr OLMTagMapEntry kContactTagMap[] = {
    {kAnniversary, "OPFContactCopyAnniversary"},
    {kAssistantPhone, "OPFContactCopyAssistantPhone"},
    {kBirthday, "OPFContactCopyBirthday"},
    {kWorkCity, "OPFContactCopyBusinessCity"},
    {kCompany, "OPFContactCopyBusinessCompany"},
    {kWorkCountry, "OPFContactCopyBusinessCountry"},
    {kDepartment, "OPFContactCopyBusinessDepartment"},
    {kWorkFax, "OPFContactCopyBusinessFax"},
    {kWorkHomePage, "OPFContactCopyBusinessHomePage"},
    {kOffice, "OPFContactCopyBusinessOffice"},
    {kWorkPhone, "OPFContactCopyBusinessPhone"},
    {kWorkPhone2, "OPFContactCopyBusinessPhone2"},
    {kWorkState, "OPFContactCopyBusinessState"},
    {kWorkStreet, "OPFContactCopyBusinessStreetAddress"},
    {kJobTitle, "OPFContactCopyBusinessTitle"},
    {kWorkZip, "OPFContactCopyBusinessZip"},
    {kContactCategories, "OPFContactCopyCategoryList"},
    {kCellPhone, "OPFContactCopyCellPhone"},
    {kChildren, "OPFContactCopyChildren"},
    {kCustom1, "OPFContactCopyCustom1Data"},
    {kCustom2, "OPFContactCopyCustom2Data"},
    {kCustom3, "OPFContactCopyCustom3Data"},
    {kCustom4, "OPFContactCopyCustom4Data"},
    {kCustomDate1, "OPFContactCopyCustomDate1"},
    {kCustomDate2, "OPFContactCopyCustomDate2"},
    {kCustomPhone1, "OPFContactCopyCustomPhone1"},
    {kCustomPhone2, "OPFContactCopyCustomPhone2"},
    {kCustomPhone3, "OPFContactCopyCustomPhone3"},
    {kCustomPhone4, "OPFContactCopyCustomPhone4"},
    {kDefaultEmail, "OPFContactCopyDefaultEmailAddress"},
    {kDefaultIm, "OPFContactCopyDefaultIMAddress"},
    {kDisplayName, "OPFContactCopyDisplayName"},
    {kEmailList, "OPFContactCopyEmailAddressList"},
    {kEmailList1, "OPFContactCopyEmailAddressList1"},
    {kEmailList2, "OPFContactCopyEmailAddressList2"},
    {kFirstName, "OPFContactCopyFirstName"},
    {kHomeCity, "OPFContactCopyHomeCity"},
    {kHomeCountry, "OPFContactCopyHomeCountry"},
    {kHomeFax, "OPFContactCopyHomeFax"},
    {kHomePhone, "OPFContactCopyHomePhone"},
    {kHomePhone2, "OPFContactCopyHomePhone2"},
    {kHomeState, "OPFContactCopyHomeState"},
    {kHomeStreet, "OPFContactCopyHomeStreetAddress"},
    {kHomeWebPage, "OPFContactCopyHomeWebPage"},
    {kHomeZip, "OPFContactCopyHomeZip"},
    {kImList, "OPFContactCopyIMAddressList"},
    {kInterests, "OPFContactCopyInterests"},
    {kLastName, "OPFContactCopyLastName"},
    {kMiddleName, "OPFContactCopyMiddleName"},
    {kModDate, "OPFContactCopyModDate"},
    {kNickName, "OPFContactCopyNickName"},
    {kNotes, "OPFContactCopyNotes"},
    {kNotesPlain, "OPFContactCopyNotesPlain"},
    {kOtherCity, "OPFContactCopyOtherCity"},
    {kOtherCountry, "OPFContactCopyOtherCountry"},
    {kOtherFax, "OPFContactCopyOtherFax"},
    {kOtherPhone, "OPFContactCopyOtherPhone"},
    {kOtherState, "OPFContactCopyOtherState"},
    {kOtherStreet, "OPFContactCopyOtherStreetAddress"},
    {kOtherZip, "OPFContactCopyOtherZip"},
    {kPager, "OPFContactCopyPager"},
    {kRadioPhone, "OPFContactCopyRadioPhone"},
    {kSuffix, "OPFContactCopySetNameSuffix"},
    {kSpouse, "OPFContactCopySpousesName"},
    {kPrefix, "OPFContactCopyTitle"},
    {kCustom5, "OPFContactCustomData5"},
    {kCustom6, "OPFContactCustomData6"},
    {kCustom7, "OPFContactCustomData7"},
    {kCustom8, "OPFContactCustomData8"},
    {kMainPhone, "OPFContactMainPhone"},
    {kContact, "contact"},
};
static_assert(TagMapSorted(kContactTagMap));

// One TEL line: the tag id its number is stored under in texts_, and the TYPE list to write with
// it.
struct Phone {
    int32_t id;
    const char* types;
};
constexpr Phone kPhones[] = {
    {kWorkPhone, "WORK,VOICE"}, {kWorkPhone2, "WORK,VOICE"}, {kHomePhone, "HOME,VOICE"},
    {kHomePhone2, "HOME,VOICE"}, {kCellPhone, "CELL,VOICE"}, {kMainPhone, "VOICE,X-MAIN"},
    {kWorkFax, "WORK,FAX"},     {kHomeFax, "HOME,FAX"},      {kOtherFax, "FAX"},
    {kOtherPhone, "VOICE"},     {kPager, "PAGER"},           {kRadioPhone, "X-RADIO"},
    {kAssistantPhone, "X-ASSISTANT"},
};

// The tag ids of an address's parts, looked up one by one in texts_; a part that was not read
// counts as empty.
struct Address {
    const char* type;
    int32_t street, city, state, zip, country;
};
constexpr Address kAddresses[] = {
    {"WORK", kWorkStreet, kWorkCity, kWorkState, kWorkZip, kWorkCountry},
    {"HOME", kHomeStreet, kHomeCity, kHomeState, kHomeZip, kHomeCountry},
    {"X-OTHER", kOtherStreet, kOtherCity, kOtherState, kOtherZip, kOtherCountry},
};

struct Custom {
    int32_t id;
    const char* name;
};
constexpr Custom kCustomTexts[] = {
    {kOffice, "X-OLM-OFFICE"}, {kSpouse, "X-OLM-SPOUSE"}, {kInterests, "X-OLM-INTERESTS"},
    {kCustom1, "X-OLM-CUSTOM1"}, {kCustom2, "X-OLM-CUSTOM2"}, {kCustom3, "X-OLM-CUSTOM3"}, {kCustom4, "X-OLM-CUSTOM4"},
    {kCustom5, "X-OLM-CUSTOM5"}, {kCustom6, "X-OLM-CUSTOM6"}, {kCustom7, "X-OLM-CUSTOM7"}, {kCustom8, "X-OLM-CUSTOM8"},
    {kCustomPhone1, "X-OLM-CUSTOM-PHONE1"}, {kCustomPhone2, "X-OLM-CUSTOM-PHONE2"},
    {kCustomPhone3, "X-OLM-CUSTOM-PHONE3"}, {kCustomPhone4, "X-OLM-CUSTOM-PHONE4"},
};
constexpr Custom kCustomDates[] = {{kCustomDate1, "X-OLM-CUSTOM-DATE1"}, {kCustomDate2, "X-OLM-CUSTOM-DATE2"}};

// Decides for Handle whether a value is parsed into dates_ or kept as text in texts_. A date field
// that Write looks up in dates_ must be listed here, or it would be stored as text and its
// property would not appear.
bool IsDate(int32_t id) {
    return id == kAnniversary || id == kBirthday || id == kModDate || id == kCustomDate1 || id == kCustomDate2;
}

// The date an instant of local midnight stands for: the nearest UTC midnight (zones lie from
// 12 hours west to 14 east; all but the farthest east round to the right day).
int64_t NearestMidnight(int64_t millis) {
    // Adding half a day and rounding down picks the nearest midnight: local midnight of 10 March
    // is 07:00 UTC at UTC-07:00 and 22:00 UTC on the 9th at UTC+02:00, and both give 10 March. For
    // negative values the subtraction makes the division round down instead of toward zero, so
    // instants before 1970 do not land a day late.
    const int64_t shifted = millis + kMillisPerDay / 2;
    return (shifted >= 0 ? shifted / kMillisPerDay : (shifted - kMillisPerDay + 1) / kMillisPerDay) * kMillisPerDay;
}

// Compares without regard to case, for dropping duplicates. The casts matter because std::tolower
// is undefined for negative values, which the bytes of non-ASCII UTF-8 characters are where char
// is signed.
bool SameAddress(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Expects params with its leading semicolon, as in ";TYPE=HOME", or empty, and a value that is
// already in its final, escaped form.
void Put(OLMMailOutput& out, std::string_view name, std::string_view params, std::string_view value) {
    out.Put(clines::Line(name, params, value));
}

// A structured value: the components escaped and joined by ";".
std::string Components(std::initializer_list<std::string_view> parts) {
    std::string value;
    bool first = true;
    for (const std::string_view p : parts) {
        if (!first) value += ';';
        first = false;
        // Escaping comes before joining so that a semicolon inside a part cannot be taken for a
        // separator. Empty parts keep their place: "Lee" and four empty parts give "Lee;;;;".
        value += clines::EscapeText(p);
    }
    return value;
}

void PutCategories(OLMMailOutput& out, const std::vector<std::string>& names) {
    if (!names.empty()) Put(out, "CATEGORIES", {}, clines::TextList(names));
}

}  // namespace

// ---- contacts --------------------------------------------------------------------------------

OLMVcfContactWriter::OLMVcfContactWriter(const ExtractionRequest* request)
    : OLMTextItemWriter(request, kContactTagMap, std::size(kContactTagMap)) {}

// Expects the reader just past the list's opening tag and stops at the next tag with the list's
// id, which is its closing tag, or at the end of the input. Entries without an address are
// dropped, and one without a type attribute keeps type 0, work. Entries are appended, so several
// lists can be read into one vector.
void OLMVcfContactWriter::ReadAddresses(OLMXmlReader& reader, int32_t listId, std::vector<Email>& list) {
    OLMXmlTag tag;
    while (reader.ReadNextTag(tag) && tag.TagId() != listId) {
        if (tag.IsEndTag()) continue;
        Email e;
        e.address = AttributeUtf8(tag, "OPFContactEmailAddressAddress");
        if (const vesk::WString* type = tag.FindAttribute("OPFContactEmailAddressType")) e.type = type->toLong(0, nullptr, 10);
        if (!e.address.empty()) list.push_back(std::move(e));
    }
}

bool OLMVcfContactWriter::Handle(OLMXmlTag& tag, OLMXmlReader& reader) {
    const int32_t id = tag.TagId();
    switch (id) {
        case kContact: return false;
        case kDefaultEmail: ReadAddresses(reader, id, defaultEmail_); return true;
        case kEmailList:
        case kEmailList1:
        case kEmailList2: ReadAddresses(reader, id, emails_); return true;
        case kDefaultIm:
        case kImList: ReadAddresses(reader, id, im_); return true;
        case kContactCategories: categories_ = ReadCategories(reader, id); return true;
        case kChildren: {
            OLMXmlTag child;
            while (reader.ReadNextTag(child) && child.TagId() != kChildren) {
                if (child.IsEndTag()) continue;
                std::string name = ReadText(reader);
                if (!name.empty()) children_.push_back(std::move(name));
            }
            return true;
        }
        default:
            // A date that cannot be read leaves no entry, and Write then omits its property. A
            // text tag seen twice keeps the last value. A new one-text tag needs no case here,
            // only its entry in the tag map and a use in Write.
            if (IsDate(id)) {
                if (const std::optional<int64_t> date = ReadDate(reader)) dates_[id] = *date;
            } else {
                texts_[id] = ReadText(reader);
            }
            return true;
    }
}

void OLMVcfContactWriter::Write(OLMXmlReader&, OLMMailOutput& out) {
    // Gives an empty string for a field that was not read; find keeps the lookup from adding
    // entries to texts_.
    const auto text = [&](int32_t id) -> std::string {
        const auto it = texts_.find(id);
        return it != texts_.end() ? it->second : std::string();
    };
    const auto putText = [&](const char* name, int32_t id, const char* params = "") {
        const std::string value = text(id);
        if (!value.empty()) Put(out, name, params, clines::EscapeText(value));
    };

    // Every address once, the default first.
    std::vector<Email> emails;
    // Going through defaultEmail_ first puts the default address at index 0, which the PREF test
    // below relies on, and an address found in both lists keeps the default's spelling and type.
    for (const std::vector<Email>* list : {&defaultEmail_, &emails_}) {
        for (const Email& e : *list) {
            if (std::none_of(emails.begin(), emails.end(), [&](const Email& x) { return SameAddress(x.address, e.address); }))
                emails.push_back(e);
        }
    }

    // FN is mandatory in vCard 3.0, so a substitute is sought: the names joined by single spaces,
    // then the company, then the first address. First "Ann" and last "Lee" without a middle name
    // give "Ann Lee". With none of these the line is still written, with an empty value.
    std::string fn = text(kDisplayName);
    if (fn.empty()) {
        for (const int32_t id : {kFirstName, kMiddleName, kLastName}) {
            const std::string part = text(id);
            if (part.empty()) continue;
            if (!fn.empty()) fn += ' ';
            fn += part;
        }
    }
    if (fn.empty()) fn = text(kCompany);
    if (fn.empty() && !emails.empty()) fn = emails.front().address;

    out.Put("BEGIN:VCARD\r\nVERSION:3.0\r\n");
    Put(out, "FN", {}, clines::EscapeText(fn));
    // vCard fixes the order family, given, additional names, prefix, suffix, and 3.0 requires N
    // even when its parts are empty.
    Put(out, "N", {}, Components({text(kLastName), text(kFirstName), text(kMiddleName), text(kPrefix), text(kSuffix)}));
    putText("NICKNAME", kNickName);
    // With only a department the value is ";Sales": the empty first part keeps it from being read
    // as the company.
    if (!text(kCompany).empty() || !text(kDepartment).empty()) Put(out, "ORG", {}, Components({text(kCompany), text(kDepartment)}));
    putText("TITLE", kJobTitle);
    for (size_t i = 0; i < emails.size(); ++i) {
        std::string params = ";TYPE=INTERNET";
        if (emails[i].type == 0) params += ",WORK";
        if (emails[i].type == 1) params += ",HOME";
        // ReadAddresses keeps no empty address, so a non-empty defaultEmail_ means that index 0 is
        // the default one. A work default ends up with ";TYPE=INTERNET,WORK,PREF".
        if (i == 0 && !defaultEmail_.empty()) params += ",PREF";
        Put(out, "EMAIL", params, clines::EscapeText(emails[i].address));
    }
    for (const Phone& p : kPhones) putText("TEL", p.id, (std::string(";TYPE=") + p.types).c_str());
    for (const Address& a : kAddresses) {
        const std::string street = text(a.street), city = text(a.city), state = text(a.state), zip = text(a.zip),
                          country = text(a.country);
        if ((street + city + state + zip + country).empty()) continue;
        // The two leading parts are the post office box and the extended address, which the
        // contact's fields do not provide. A city alone gives ";;;Oslo;;;".
        Put(out, "ADR", std::string(";TYPE=") + a.type, Components({"", "", street, city, state, zip, country}));
    }
    if (const auto it = dates_.find(kBirthday); it != dates_.end()) Put(out, "BDAY", ";VALUE=DATE", clines::IsoDate(NearestMidnight(it->second)));
    // ANNIVERSARY exists only from vCard 4.0 on, hence the X- name in this 3.0 card.
    if (const auto it = dates_.find(kAnniversary); it != dates_.end()) Put(out, "X-ANNIVERSARY", {}, clines::IsoDate(NearestMidnight(it->second)));
    putText("URL", kWorkHomePage, ";TYPE=WORK");
    putText("URL", kHomeWebPage, ";TYPE=HOME");
    std::vector<std::string> ims;
    for (const Email& e : im_) {
        if (std::none_of(ims.begin(), ims.end(), [&](const std::string& x) { return SameAddress(x, e.address); })) ims.push_back(e.address);
    }
    // IMPP takes a URI: "ann" becomes "im:ann", while a value with a colon is taken to carry its
    // scheme already.
    for (const std::string& im : ims) Put(out, "IMPP", {}, clines::EscapeText(im.find(':') == std::string::npos ? "im:" + im : im));
    // The optionals keep a notes element that was never read apart from one that was read but
    // empty, which text() alone would not show.
    const std::optional<std::string> plain = texts_.count(kNotesPlain) ? std::optional(text(kNotesPlain)) : std::nullopt;
    const std::optional<std::string> html = texts_.count(kNotes) ? std::optional(text(kNotes)) : std::nullopt;
    const std::string note = PlainOrHtmlText(plain, html);
    if (!note.empty()) Put(out, "NOTE", {}, clines::EscapeText(note));
    PutCategories(out, categories_);
    // REV is a point in time, so it does not go through NearestMidnight as the calendar dates do.
    if (const auto it = dates_.find(kModDate); it != dates_.end()) Put(out, "REV", {}, clines::IsoTimestamp(it->second));
    for (const Custom& c : kCustomTexts) putText(c.name, c.id);
    for (const std::string& child : children_) Put(out, "X-OLM-CHILD", {}, clines::EscapeText(child));
    for (const Custom& c : kCustomDates) {
        if (const auto it = dates_.find(c.id); it != dates_.end()) Put(out, c.name, {}, clines::IsoDate(NearestMidnight(it->second)));
    }
    out.Put("END:VCARD\r\n");
}

// ---- groups ----------------------------------------------------------------------------------

namespace {

enum GroupTag : int32_t {
    kGroup = 400,
    kGroupCategories,
    kGroupName,
    kGroupMembers,
    kGroupModDate,
    kGroupNotes,
    kGroupNotesPlain,
};

constexpr OLMTagMapEntry kGroupTagMap[] = {
    {kGroupCategories, "OPFGroupCopyCategoryList"},
    {kGroupName, "OPFGroupCopyDisplayName"},
    {kGroupMembers, "OPFGroupCopyMemberList"},
    {kGroupModDate, "OPFGroupCopyModDate"},
    {kGroupNotes, "OPFGroupCopyNotes"},
    {kGroupNotesPlain, "OPFGroupCopyNotesPlain"},
    {kGroup, "group"},
};
static_assert(TagMapSorted(kGroupTagMap));

}  // namespace

OLMVcfGroupWriter::OLMVcfGroupWriter(const ExtractionRequest* request)
    : OLMTextItemWriter(request, kGroupTagMap, std::size(kGroupTagMap)) {}

bool OLMVcfGroupWriter::Handle(OLMXmlTag& tag, OLMXmlReader& reader) {
    switch (tag.TagId()) {
        case kGroupCategories: categories_ = ReadCategories(reader, kGroupCategories); return true;
        case kGroupName: name_ = ReadText(reader); return true;
        case kGroupMembers: {
            OLMXmlTag m;
            while (reader.ReadNextTag(m) && m.TagId() != kGroupMembers) {
                if (m.IsEndTag()) continue;
                // Unlike ReadAddresses this keeps members without an address, since Write still
                // lists their names in the NOTE.
                members_.push_back({AttributeUtf8(m, "OPFContactEmailAddressName"), AttributeUtf8(m, "OPFContactEmailAddressAddress")});
            }
            return true;
        }
        case kGroupModDate: modified_ = ReadDate(reader); return true;
        case kGroupNotes: html_ = ReadText(reader); return true;
        case kGroupNotesPlain: plain_ = ReadText(reader); return true;
        default: return false;
    }
}

void OLMVcfGroupWriter::Write(OLMXmlReader&, OLMMailOutput& out) {
    out.Put("BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\n");
    // vCard 4.0 requires an FN, so the line is written even for a group without a name.
    Put(out, "FN", {}, clines::EscapeText(name_.value_or("")));
    std::string names;
    for (const Member& m : members_) {
        // MEMBER takes a URI, so a member without an address appears only in the NOTE.
        if (!m.address.empty()) Put(out, "MEMBER", {}, clines::MailtoUri(m.address));
        std::string line = m.name;
        // Name and address give "Ann <address>", an address alone stands bare, and a member with
        // neither is skipped.
        if (!m.address.empty()) line += line.empty() ? m.address : " <" + m.address + ">";
        if (line.empty()) continue;
        if (!names.empty()) names += '\n';
        names += line;
    }
    if (!names.empty()) Put(out, "NOTE", {}, clines::EscapeText(names));
    const std::string note = PlainOrHtmlText(plain_, html_);
    if (!note.empty()) Put(out, "NOTE", {}, clines::EscapeText(note));
    PutCategories(out, categories_);
    if (modified_) Put(out, "REV", {}, clines::UtcDateTime(*modified_));
    out.Put("END:VCARD\r\n");
}
