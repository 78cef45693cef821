// Item content: names, texts, dates and flags in the forms real exports use, mixed with
// non-ASCII text, astral characters and XML-special characters.
#include "olmgen/items.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <utility>

#include "olmgen/random.h"
#include "olmgen/xml_text.h"

namespace olmgen {
namespace {

using xml::Attrs;
using xml::Children;

// ---- people ---------------------------------------------------------------------------------

struct Name {
    // Text as shown to the reader, in UTF-8; it goes into display names and the contact name
    // fields.
    const char* text;
    const char* ascii;  // for addresses
    // Tells the two scripts apart: nameParts() pairs only equal flags, and displayName() uses it
    // to choose the name order. Japanese, Korean and Chinese names share the value true, so they
    // can be mixed with one another.
    bool cjk;
};

// Both name tables need at least one entry with cjk true and one with false. nameParts() redraws
// last names until the flags match, so a table without a match would keep it looping forever.
constexpr Name kFirst[] = {
    {"Anna", "anna", false},        {"Jürgen", "juergen", false}, {"Zoë", "zoe", false},
    {"Liam", "liam", false},        {"Olivia", "olivia", false},  {"Søren", "soren", false},
    {"François", "francois", false}, {"Ngozi", "ngozi", false},   {"Mateo", "mateo", false},
    {"Priya", "priya", false},      {"Noah", "noah", false},      {"Émilie", "emilie", false},
    {"陽菜", "hina", true},          {"健太", "kenta", true},       {"민준", "minjun", true},
    {"서연", "seoyeon", true},       {"伟", "wei", true},           {"Chloé", "chloe", false},
};
constexpr Name kLast[] = {
    {"Berg", "berg", false},      {"Müller", "mueller", false}, {"O'Brien", "obrien", false},
    {"Nakamura", "nakamura", false}, {"García", "garcia", false}, {"Smith", "smith", false},
    {"Okafor", "okafor", false},  {"Dubois", "dubois", false},  {"Østergaard", "oestergaard", false},
    {"田中", "tanaka", true},       {"佐藤", "sato", true},        {"김", "kim", true},
    {"박", "park", true},           {"王", "wang", true},          {"Kowalski", "kowalski", false},
};
constexpr const char* kDomains[] = {"example.com", "example.org", "example.net", "mail.example.de",
                                    "corp.example.jp", "example.co.kr"};

struct Person {
    std::string name;
    std::string address;
};

// A first and a last name of the same script.
std::pair<const Name*, const Name*> nameParts(Rng& rng) {
    // The first name decides the script; last names are drawn again until one fits. The number of
    // draws therefore varies from item to item. The returned pointers refer to the static tables
    // and stay valid.
    const Name& f = rng.pick(kFirst);
    const Name* l = &rng.pick(kLast);
    while (l->cjk != f.cjk) l = &rng.pick(kLast);
    return {&f, l};
}

// Chinese, Japanese and Korean names put the family name first without a space, so 陽菜 and 田中 give
// "田中陽菜", while Anna and Berg give "Anna Berg".
std::string displayName(const Name& f, const Name& l) {
    return f.cjk ? std::string(l.text) + f.text : std::string(f.text) + " " + l.text;
}

Person person(Rng& rng) {
    auto [fp, lp] = nameParts(rng);
    const Name& f = *fp;
    const Name& l = *lp;
    Person p;
    p.name = displayName(f, l);
    p.address = std::string(f.ascii) + "." + l.ascii + "@" + rng.pick(kDomains);
    // One person in twenty gets quotes, angle brackets and an ampersand in the name, as in "Anna
    // Berg" <Team & Co> with the quotes kept. It looks like a mail address header and must survive
    // escaping unchanged.
    if (rng.percent(5)) p.name = "\"" + p.name + "\" <Team & Co>";
    return p;
}

// An address element of a list: name sometimes missing or equal to the address, as exported.
std::string addressElement(const char* tag, const Person& p, Rng& rng, const char* type = "0") {
    // Address and type are present in all cases; only the name varies. The type defaults to "0"
    // and is overridden by makeGroup() to tell contacts from nested lists.
    Attrs a{{"OPFContactEmailAddressAddress", p.address}, {"OPFContactEmailAddressType", type}};
    // Of ten outcomes, 0 to 6 write the real name, 7 and 8 repeat the address as the name, and 9
    // leaves the attribute out, which gives shares of 70, 20 and 10 percent.
    const auto r = rng.below(10);
    if (r < 7) a.emplace_back("OPFContactEmailAddressName", p.name);
    else if (r < 9) a.emplace_back("OPFContactEmailAddressName", p.address);
    return xml::element(tag, std::move(a));
}

// Returns the list's children without a wrapping element, so the caller chooses the tag. A count
// of 0 gives an empty string and draws nothing.
std::string addressList(const char* tag, unsigned count, Rng& rng) {
    std::string inner;
    for (unsigned i = 0; i < count; ++i) {
        Person p = person(rng);
        inner += addressElement(tag, p, rng);
    }
    return inner;
}

// ---- texts ----------------------------------------------------------------------------------

constexpr const char* kWordsEn[] = {
    "the", "budget", "review", "meeting", "schedule", "project", "deadline", "client", "report",
    "draft", "team", "update", "please", "attached", "find", "next", "week", "Monday", "Friday",
    "quarter", "numbers", "look", "good", "we", "should", "discuss", "before", "launch", "plan",
    "thanks", "for", "your", "help", "with", "this", "issue", "server", "migration", "invoice",
    "travel", "booking", "confirmed", "agenda", "notes", "call", "tomorrow", "office", "lunch"};
constexpr const char* kWordsDe[] = {"bitte", "Besprechung", "nächste", "Woche", "Übergabe", "Bericht",
                                    "fertig", "Grüße", "Änderung", "Zeitplan", "für", "schön", "Straße",
                                    "Kunde", "Rückmeldung", "danke", "morgen", "Büro"};
constexpr const char* kPhrasesJa[] = {"お世話になっております。", "資料を添付いたします。", "ご確認ください。",
                                      "来週の会議について", "よろしくお願いいたします。", "パーティーは何時ですか？",
                                      "日程を調整させてください。"};
constexpr const char* kPhrasesKo[] = {"안녕하세요.", "회의 일정을 알려드립니다.", "첨부 파일을 확인해 주세요.",
                                      "감사합니다.", "다음 주에 뵙겠습니다."};
constexpr const char* kPhrasesZh[] = {"你好，", "请查收附件。", "下周的会议改到周三。", "谢谢！"};
// Strings that break careless escaping, plus characters outside the basic plane. "&amp; literally"
// is plain text that already looks like an entity: it has to be escaped again, or it would come
// back as a bare ampersand.
constexpr const char* kSpecial[] = {"Q&A", "<draft>", "5 > 3", "\"quoted\"", "R&D", "a < b", "🚀", "😀",
                                    "👍🏽", "🎉", "€ 1.234,56", "→", "&amp; literally", "x²"};

// Language codes are those of language(): 1 builds German from words, 2 to 4 return one ready
// phrase, and other values build English. The result is raw text; escaping is left to the code
// that places it in HTML or XML.
std::string sentence(Rng& rng, unsigned lang) {
    std::string s;
    switch (lang) {
        case 1: {
            const auto n = rng.range(4, 10);
            for (std::int64_t i = 0; i < n; ++i) {
                if (i) s += ' ';
                s += rng.pick(kWordsDe);
            }
            // Works on one byte. The cast to unsigned char is needed because toupper() is
            // undefined for negative values, which UTF-8 bytes are where char is signed. In the
            // "C" locale such bytes stay as they are, so "Übergabe" is not damaged.
            s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
            s += '.';
            return s;
        }
        // These phrases carry their own punctuation, so no full stop is added for codes 2 to 4.
        case 2: return rng.pick(kPhrasesJa);
        case 3: return rng.pick(kPhrasesKo);
        case 4: return rng.pick(kPhrasesZh);
        default: break;
    }
    const auto n = rng.range(5, 14);
    for (std::int64_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        // About one word in 25 is replaced by a special string, so a typical body holds a few of
        // them without becoming unreadable.
        s += rng.percent(4) ? rng.pick(kSpecial) : rng.pick(kWordsEn);
    }
    // The sentence has several non-empty words by now, so s[0] exists. A special string may stand
    // first; a symbol or a multi-byte character is then left unchanged.
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    s += rng.percent(15) ? "?" : ".";
    return s;
}

// Shares are 60 percent English, 15 German, 10 Japanese, 8 Korean and 7 Chinese. The returned
// codes must stay in step with the switch in sentence().
unsigned language(Rng& rng) {
    const auto r = rng.below(100);
    if (r < 60) return 0;
    if (r < 75) return 1;
    if (r < 85) return 2;
    if (r < 93) return 3;
    return 4;
}

// Paragraphs of about `size` bytes, lines separated by "\n" (converted to CRLF when written).
std::vector<std::string> paragraphs(Rng& rng, std::uint64_t size, unsigned lang) {
    std::vector<std::string> out;
    std::uint64_t total = 0;
    // The second condition gives at least one paragraph even for size 0. The last paragraph is not
    // cut to fit, so the result may exceed the size, and no UTF-8 character is split.
    while (total < size || out.empty()) {
        std::string p;
        const auto n = rng.range(1, 5);
        for (std::int64_t i = 0; i < n; ++i) {
            if (i) p += ' ';
            // Most sentences keep the item's language; about 15 percent draw a language afresh, so
            // scripts mix within one paragraph.
            p += sentence(rng, rng.percent(85) ? lang : language(rng));
        }
        // The 2 stands for the "\n\n" that plainDocument() puts between paragraphs. Sizes are
        // UTF-8 bytes before line ends are converted and before HTML tags are added, which is why
        // the target is only approximate.
        total += p.size() + 2;
        out.push_back(std::move(p));
    }
    return out;
}

// The attribute escaper is used for element text too. Body text is thus escaped once for HTML
// here, separately from whatever the surrounding XML needs.
std::string htmlEscape(std::string_view s) { return xml::escapeAttr(s); }

// The whole document is converted to CRLF at the end, after assembly. Anything inserted into the
// returned text later must bring its own "\r\n", as makeEmail() does for the inline image.
std::string htmlDocument(const std::vector<std::string>& paras) {
    std::string h =
        "<html>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
        "</head>\n<body style=\"font-family:Calibri,sans-serif\">\n";
    for (const auto& p : paras) h += "<p>" + htmlEscape(p) + "</p>\n";
    h += "</body>\n</html>\n";
    return xml::crlf(h);
}

// Paragraphs are separated by a blank line, with no line break after the last. Takes the same
// paragraphs as htmlDocument(), so an item's two forms can carry equal text.
std::string plainDocument(const std::vector<std::string>& paras) {
    std::string t;
    for (std::size_t i = 0; i < paras.size(); ++i) {
        if (i) t += "\n\n";
        t += paras[i];
    }
    return xml::crlf(t);
}

// Between a quarter and twice the typical size, skewed towards the small side.
std::uint64_t bodySizeFor(Rng& rng, std::uint64_t typical) {
    // With a typical size of 1500, lo is 375 and hi is 3000, so results run from 375 to just under
    // 3000.
    const std::uint64_t lo = typical / 4;
    // Keeping hi above lo makes the range passed to below() at least 1, even when the typical size
    // is 0.
    const std::uint64_t hi = std::max<std::uint64_t>(typical * 2, lo + 1);
    // Multiplying two random values favours small results: the added part averages about a quarter
    // of the range rather than half. The multiplication comes before the division by 1000, as
    // integer division first would mostly give 0.
    return lo + rng.below(hi - lo) * rng.below(1000) / 1000;
}

// ---- dates ----------------------------------------------------------------------------------

constexpr std::int64_t kEpoch2017 = 1483228800;   // 2017-01-01T00:00:00
// 1460 days. As 2020 has a leap day, the last possible time falls just before 2020-12-31 00:00:00.
constexpr std::int64_t kSpan = 4 * 365 * 86400;   // items spread over four years

std::int64_t someTime(Rng& rng) { return kEpoch2017 + static_cast<std::int64_t>(rng.below(kSpan)); }
// Integer division drops the remainder, so times are rounded down to the quarter: 00:20 becomes
// 00:15.
std::int64_t someQuarterHour(Rng& rng) { return someTime(rng) / 900 * 900; }
// Rounds down to midnight for times from 1970 on. Division truncates towards zero, so an earlier
// time that is not already a midnight would be moved up to the next one.
std::int64_t dayStart(std::int64_t t) { return t / 86400 * 86400; }

// Random UUID in the version 4 form, upper case. The text takes 36 characters plus the terminator,
// which fits the buffer.
std::string uuid(Rng& rng) {
    char buf[40];
    // From a come the first three groups, from b the last two. The fixed bits are put in with OR:
    // low bits 0xABC give the third group "4ABC", and 0x8000 makes the fourth group start with 8,
    // 9, A or B.
    const std::uint64_t a = rng.next(), b = rng.next();
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(0x4000 | (a & 0x0FFF)),
                  static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return buf;
}

// ---- categories -----------------------------------------------------------------------------

struct Category {
    const char* name;
    const char* color;
};
// Items draw their categories from this table, and categoriesXml() writes the whole of it, so a
// category used by an item is also in Categories.xml. Adding an entry changes which categories
// existing seeds pick.
constexpr Category kCategories[] = {
    {"Blue Category", "r:0.61 g:0.61 b:0.61"}, {"Family", "r:0.63 g:0.26 b:0.80"},
    {"Friends", "r:0.40 g:0.27 b:0.80"},       {"Holiday", "r:0.89 g:0.15 b:0.15"},
    {"Manager", "r:0.85 g:0.42 b:0.72"},       {"Networking", "r:0.90 g:0.40 b:0.11"},
    {"Orange Category", "r:0.93 g:0.53 b:0.50"}, {"Personal", "r:0.26 g:0.60 b:0.00"},
    {"Team", "r:0.31 g:0.49 b:0.80"},          {"Travel", "r:0.62 g:0.40 b:0.20"},
    {"Wichtig – Büro", "r:0.12 g:0.55 b:0.60"}, {"プロジェクト", "r:0.70 g:0.70 b:0.20"},
    {"R&D <intern>", "r:0.20 g:0.20 b:0.90"},
};

// List form, with name and colour as attributes. The primary category of an item holds the same
// two values as child elements instead.
std::string categoryElement(const Category& c) {
    return xml::element("category", {{"OPFCategoryCopyBackgroundColor", c.color}, {"OPFCategoryCopyName", c.name}});
}

// Adds "<prefix>CategoryList" and the primary category under `primaryTag`.
void addCategories(Children& item, Rng& rng, const std::string& listTag, const std::string& primaryTag) {
    // The loop must run at least once, because the primary category is read through first
    // afterwards.
    const auto n = rng.range(1, 3);
    std::string list;
    // The first category drawn becomes the primary one, so the primary is also a member of the
    // list.
    const Category* first = nullptr;
    for (std::int64_t i = 0; i < n; ++i) {
        // Draws are independent, so the same category can appear twice in one list.
        const Category& c = rng.pick(kCategories);
        if (!first) first = &c;
        list += categoryElement(c);
    }
    // The list is finished markup and is added with raw(); names and colours below are plain
    // values and go through text().
    item.raw(listTag, list);
    Children primary;
    primary.text("OPFCategoryCopyBackgroundColor", first->color).text("OPFCategoryCopyName", first->name);
    item.raw(primaryTag, primary.renderChildren());
}

// ---- subjects -------------------------------------------------------------------------------

constexpr const char* kSubjects[] = {
    "Quarterly budget review", "Lunch on Friday?", "Re-org & next steps <draft>", "パーティーは何時ですか？",
    "회의 일정 안내", "Besprechung: Übergabe an das Team", "Reise nach Köln 🚆", "Server down 🔥 again",
    "Invoice 2018-0042", "\"Quoted\" title & more", "Project Phoenix: status", "下周会议安排",
    "Photos from the weekend 😀", "Contract renewal", "Your order has shipped", "Welcome aboard!",
    "Agenda for Monday's call", "Résumé attached", "Zugangsdaten für das Büro", "a < b > c",
};
constexpr const char* kPrefixes[] = {"RE: ", "FW: ", "AW: ", "Re: ", "WG: "};

// Returns the subject and hands back the bare topic through the parameter. The topic is completed
// before a prefix is added, so "RE: Contract renewal #57" has the topic "Contract renewal #57".
std::string subject(Rng& rng, std::string& topic) {
    topic = rng.pick(kSubjects);
    if (rng.percent(8)) topic += " #" + std::to_string(rng.range(2, 999));
    // 20 percent "RE: ", 10 percent "FW: ", 6 percent a prefix from the table, 2 percent a doubled
    // "RE: ", and the remaining 62 percent no prefix.
    const auto r = rng.below(100);
    if (r < 20) return std::string("RE: ") + topic;
    if (r < 30) return std::string("FW: ") + topic;
    // The prefixes all have two letters and a colon. makeEmail() recognises a reply or forward by
    // the colon at index 2, so a prefix of another length would get no reply headers.
    if (r < 36) return std::string(rng.pick(kPrefixes)) + topic;
    if (r < 38) return "RE: RE: " + topic;
    return topic;
}

// ---- attachments ----------------------------------------------------------------------------

struct FileKind {
    // Serves as file suffix and as the key by which writeAttachmentData() finds the magic again,
    // so extensions must stay unique in the table.
    const char* ext;
    const char* type;
    // First bytes of the content. It is read as a C string, so it must not contain a zero byte,
    // where it would be cut short.
    const char* magic;
};
constexpr FileKind kFileKinds[] = {
    {"pdf", "application/pdf", "%PDF-1.4\n"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "PK\x03\x04"},
    {"xls", "application/octet-stream", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"},
    {"png", "image/png", "\x89PNG\r\n\x1A\n"},
    {"jpg", "image/jpeg", "\xFF\xD8\xFF\xE0"},
    {"txt", "text/plain", ""},
    {"zip", "application/zip", "PK\x03\x04"},
};
// Used for the attachment's name attribute only. The member path is built from the message id, so
// the special characters here do not reach the zip entry names.
constexpr const char* kFileStems[] = {"report", "Bericht_Übersicht", "見積書", "invoice 2018-06", "photo 😀",
                                      "a&b <final>", "회의록", "notes.final", "Präsentation Q3", "scan0001",
                                      "budget (v2)", "README"};

}  // namespace

// ---- folders --------------------------------------------------------------------------------

const std::vector<MailFolder>& mailFolders() {
    // Built on the first call and kept until the program ends, so references to the folders stay
    // valid. Names include colons, slashes for nesting and non-ASCII text on purpose, as they
    // become part of member paths.
    static const std::vector<MailFolder> folders = {
        {"Local", "Inbox", 30, false},
        {"Local", "Sent Items", 10, true},
        {"Local", "Drafts", 3, true, true},
        {"Local", "Outlook PST/Inbox", 8, false},
        {"Local", "Outlook PST/RSS Feeds/Reuters: Company News", 4, false},
        {"Local", "Outlook PST/Archive", 6, false},
        {"Local", "Projects/Q3: Launch 🚀", 3, false},
        {"Accounts/anna.berg@example.de", "Posteingang", 10, false},
        {"Accounts/anna.berg@example.de", "Entwürfe", 3, true, true},
        {"Accounts/anna.berg@example.de", "Gesendete Elemente", 4, true},
        {"Accounts/tanaka@corp.example.jp", "受信トレイ", 8, false},
        {"Accounts/tanaka@corp.example.jp", "送信済みアイテム", 4, true},
    };
    return folders;
}

const std::vector<std::string>& emptyMailFolders() {
    // Complete entry names rather than folder names; the trailing slash is what marks a zip entry
    // as a folder.
    static const std::vector<std::string> folders = {
        "Local/com.microsoft.__Messages/Outbox/",
        "Local/com.microsoft.__Messages/Junk E-mail/",
        "Local/com.microsoft.__Messages/Deleted Items/",
        "Local/com.microsoft.__Messages/Outlook PST/Junk Email/",
    };
    return folders;
}

// ---- e-mail ---------------------------------------------------------------------------------

EmailItem makeEmail(const Options& options, std::uint64_t index, const MailFolder& folder) {
    // Seed, kind and index select the stream, so an e-mail can be generated alone and in any
    // order. Within the item the order of draws matters: adding, removing or moving one changes
    // what is drawn after it. The folder is an input as well, since it decides paths and some of
    // the draws.
    Rng rng(options.seed, static_cast<std::uint64_t>(Stream::Email), index);
    EmailItem out;
    Children e;
    const unsigned lang = language(rng);

    // The rarer forms come from a stream of their own, so that without them nothing changes.
    Rng vary(options.seed, static_cast<std::uint64_t>(Stream::EmailVariety), index);
    // When variety is off, the short-circuits below leave vary untouched, the flags are false and
    // subjectRoll is 100, which matches neither subject case.
    const bool varied = options.mailVariety;
    const bool htmlOnly = varied && vary.percent(20);
    const bool inlineImage = varied && vary.percent(25);
    const bool missingMember = varied && vary.percent(4);
    // One roll decides between two exclusive cases: 0 to 4 empties the subject, 5 to 9 stretches
    // it to at least 300 bytes.
    const unsigned subjectRoll = varied ? static_cast<unsigned>(vary.below(100)) : 100;
    const bool oddSender = varied && vary.percent(15);

    std::string topic;
    std::string subj = subject(rng, topic);
    if (subjectRoll < 5) {
        // Only the subject is emptied; the thread topic keeps its text.
        subj.clear();
    } else if (subjectRoll < 10) {
        while (subj.size() < 300) subj += " / " + topic;
    }
    e.text("OPFMessageCopySubject", subj).text("OPFMessageCopyThreadTopic", topic);

    const std::string domain = rng.pick(kDomains);
    // Also the stem of the attachment member names, so it has to be settled before the attachments
    // are made.
    const std::string messageId = uuid(rng) + "@" + domain;
    e.text("OPFMessageCopyMessageID", messageId);
    // The size check comes first because the subject may have been emptied above. A prefix puts
    // the colon at index 2, as in "RE: Invoice"; the 80 percent draw is made only for such
    // subjects.
    if (subj.size() > 3 && subj[2] == ':' && rng.percent(80)) {
        // The parent id is used twice: alone in In-Reply-To and as the last entry of References,
        // after one older ancestor. Neither id belongs to a generated message.
        const std::string parent = "<" + uuid(rng) + "@" + domain + ">";
        e.text("OPFMessageCopyInReplyTo", parent);
        e.text("OPFMessageCopyReferences", "<" + uuid(rng) + "@" + domain + "> " + parent);
    }

    // Base for the other dates of this e-mail: received and modified times and the flag dates are
    // offsets from it.
    const std::int64_t sent = someTime(rng);
    const bool outgoing = folder.outgoing;
    const bool draft = folder.drafts;
    // Half of the drafts have no sent time. For other folders the short-circuit skips the draw.
    if (!draft || rng.percent(50)) e.text("OPFMessageCopySentTime", xml::isoDate(sent));
    // Only incoming mail has a received time, a second or more after sending.
    if (!outgoing) e.text("OPFMessageCopyReceivedTime", xml::isoDate(sent + rng.range(1, 600)));
    e.text("OPFMessageCopyModDate", xml::isoDate(sent + rng.range(0, 30 * 86400)));

    // Sender: drafts often have none; a few senders carry a second address that must be ignored.
    if (!draft || rng.percent(30)) {
        Person from = person(rng);
        // Produces names such as "Boss" Anna Berg, Ph.D. with the quotes included, which a reader
        // must quote again when it writes a header. The name may still be left out or replaced by
        // the address in addressElement().
        if (oddSender) from.name = "\"Boss\" " + from.name + ", Ph.D.";
        std::string list = addressElement("emailAddress", from, rng);
        if (rng.percent(3)) list += addressElement("emailAddress", person(rng), rng);
        e.raw("OPFMessageCopyFromAddresses", list);
    }
    // About 3 percent of e-mails have no To element at all, as opposed to an empty one.
    if (!rng.percent(3)) e.raw("OPFMessageCopyToAddresses", addressList("emailAddress", static_cast<unsigned>(rng.range(1, 4)), rng));
    // Now and then a list is present but empty.
    if (rng.percent(35)) e.raw("OPFMessageCopyCCAddresses", addressList("emailAddress", rng.percent(10) ? 0 : static_cast<unsigned>(rng.range(1, 3)), rng));
    // Blind copies appear only in outgoing folders, since a recipient does not get to see them.
    if (outgoing && rng.percent(20)) e.raw("OPFMessageCopyBCCAddresses", addressList("emailAddress", static_cast<unsigned>(rng.range(1, 2)), rng));

    const std::uint64_t bodyBytes = bodySizeFor(rng, options.bodySize);
    // The paragraphs are made before the choice between HTML and plain text, and both branches
    // render the same ones.
    const auto paras = paragraphs(rng, bodyBytes, lang);
    const bool html = rng.percent(options.htmlPercent);
    std::string inlineId;
    // The index keeps the id distinct between the e-mails of an archive. An empty inlineId means
    // no inline image from here on, so a plain-text e-mail gets neither the reference nor the
    // attachment.
    if (html && inlineImage) inlineId = "inline-" + std::to_string(index) + "@" + domain;
    if (html) {
        std::string doc = htmlDocument(paras);
        // The document already has CRLF line ends, so the inserted line brings its own. "</body>"
        // is found because htmlDocument() writes it, and paragraph text cannot contain it since it
        // is escaped.
        if (!inlineId.empty()) doc.insert(doc.rfind("</body>"), "<p><img src=\"cid:" + inlineId + "\" alt=\"logo\"></p>\r\n");
        // An HTML e-mail normally carries the same HTML in both body elements; the HTML-only form
        // leaves out the first. Plain e-mails have the first alone, so a reader cannot tell the
        // format from that element's presence.
        if (!htmlOnly) e.text("OPFMessageCopyBody", doc);
        e.text("OPFMessageCopyHTMLBody", doc);
    } else {
        e.text("OPFMessageCopyBody", plainDocument(paras));
    }

    const auto flagRoll = rng.below(100);
    // Rolls 0 to 84 give 0, 85 to 94 give 1 and 95 to 99 give 2. Only status 1 gets start and due
    // dates.
    const int flag = flagRoll < 85 ? 0 : (flagRoll < 95 ? 1 : 2);
    e.text("OPFMessageCopyGetFlagStatus", std::to_string(flag));
    if (flag == 1) {
        // 06:00 on the day after sending: sent on 5 March at 14:20, the start is 6 March at 06:00.
        // The due date is the same time on that day or later.
        const std::int64_t start = dayStart(sent) + 86400 + 6 * 3600;
        e.text("OPFMessageCopyStartDateTime", xml::isoDate(start));
        e.text("OPFMessageCopyDueDateTime", xml::isoDate(start + rng.range(0, 10) * 86400));
    }
    if (rng.percent(15)) addCategories(e, rng, "OPFMessageCopyCategoryList", "OPFMessageCopyPrimaryCategory");

    // Repeated entries act as weights: 3 comes up in six of ten draws, the other four values in
    // one each.
    static constexpr int kPriorities[] = {3, 3, 3, 3, 3, 3, 1, 2, 4, 5};
    e.text("OPFMessageGetPriority", std::to_string(rng.pick(kPriorities)));
    // The || binds tighter than the conditional operator, so outgoing mail counts as read without
    // a draw, and other mail is read in 70 percent of cases.
    e.text("OPFMessageGetIsRead", xml::floatNotation(outgoing || rng.percent(70) ? 1 : 0));
    // Drafts lie in outgoing folders but were not sent, so this value and OPFMessageIsOutgoing
    // differ for them.
    e.text("OPFMessageGetWasSent", xml::floatNotation(outgoing && !draft ? 1 : 0));
    e.text("OPFMessageIsOutgoing", xml::floatNotation(outgoing ? 1 : 0));
    e.text("OPFMessageGetHasHTML", xml::floatNotation(html ? 1 : 0));
    e.text("OPFMessageGetHasRichText", xml::floatNotation(1));
    e.text("OPFMessageGetMentionedMe", "0E0").text("OPFMessageGetOverrideEncoding", "0E0");
    e.text("OPFMessageGetCalendarAcceptStatus", "0").text("OPFMessageGetInferenceClassification", "-1");
    e.text("OPFMessageGetSendReadReceipt", "-1").text("OPFMessageIsCalendarMessage", "0");
    e.text("OPFMessageIsOutgoingMeetingResponse", "0");

    std::string list;
    // Adds an attachment to the XML list and to out.attachments in one step, which keeps both in
    // the same order with equal names, sizes and paths. The attributes are copied out before the
    // struct is moved away.
    auto addAttachment = [&](GeneratedAttachment a) {
        Attrs attrs{{"OPFAttachmentContentExtension", a.extension},
                    {"OPFAttachmentContentFileSize", xml::floatNotation(a.size)},
                    {"OPFAttachmentContentType", a.contentType},
                    {"OPFAttachmentName", a.name},
                    {"OPFAttachmentURL", a.member}};
        if (!a.contentId.empty()) attrs.emplace_back("OPFAttachmentContentID", a.contentId);
        list += xml::element("messageAttachment", std::move(attrs));
        out.attachments.push_back(std::move(a));
    };
    // With a share of 0 no draw is made at all, so turning attachments off also changes the random
    // values used after this point.
    if (options.attachmentPercent && rng.percent(options.attachmentPercent)) {
        const auto n = rng.range(1, 3);
        for (std::int64_t i = 0; i < n; ++i) {
            GeneratedAttachment a;
            const FileKind& kind = rng.pick(kFileKinds);
            a.extension = kind.ext;
            a.contentType = kind.type;
            a.name = std::string(rng.pick(kFileStems)) + "." + kind.ext;
            // At least 1, so that the range passed to below() is not 0.
            const std::uint64_t typical = std::max<std::uint64_t>(options.attachmentSize, 1);
            // From an eighth of the typical size to a little over twice it: for 24576 bytes that
            // is 3072 to 52223. Very small typical sizes can give 0 bytes.
            a.size = typical / 8 + rng.below(typical * 2);
            // The content itself is not kept. writeAttachmentData() recreates it from this seed,
            // so large archives need no memory for it here.
            a.dataSeed = rng.next();
            char num[8];
            // Numbered from 0 within the e-mail, so the first member ends in "_0000".
            std::snprintf(num, sizeof num, "_%04u", static_cast<unsigned>(i));
            a.member = folder.memberFolder() + "/com.microsoft.__Attachments/" + messageId + num;
            // The string_view makes this a comparison of text; two const char pointers would be
            // compared by address. The content id is set on the attachment only, the body does not
            // refer to it.
            if (kind.ext == std::string_view("png") && html && rng.percent(50)) a.contentId = "image" + std::to_string(i) + "@" + domain;
            addAttachment(std::move(a));
        }
    }
    // Makes the attachments of the rarer forms. Sizes and seeds come from vary, so they do not
    // disturb the main stream.
    auto extra = [&](unsigned number, const char* stem) {
        GeneratedAttachment a;
        a.extension = "png";
        a.contentType = "image/png";
        a.name = std::string(stem) + ".png";
        a.size = 200 + vary.below(4000);
        a.dataSeed = vary.next();
        char num[8];
        std::snprintf(num, sizeof num, "_%04u", number);
        a.member = folder.memberFolder() + "/com.microsoft.__Attachments/" + messageId + num;
        return a;
    };
    if (!inlineId.empty()) {
        // Numbers 90 and 91 lie well above those of the ordinary attachments, so member names
        // within an e-mail do not collide.
        GeneratedAttachment a = extra(90, "Logo – Firma");
        // Must equal the id written after "cid:" in the HTML body, or the image would not be
        // found.
        a.contentId = inlineId;
        addAttachment(std::move(a));
    }
    if (missingMember) {
        GeneratedAttachment a = extra(91, "verloren");
        // The attachment is listed in the XML like the others, with URL and size; only this mark
        // tells the caller that its member is to be left out.
        a.missing = true;
        addAttachment(std::move(a));
    }
    // An e-mail without attachments has no list element rather than an empty one.
    if (!list.empty()) e.raw("OPFMessageCopyAttachmentList", list);

    // Each e-mail is a member of its own and so gets its own root with a count of 1. The other
    // make functions return a bare element for a shared root.
    out.xml = xml::element("emails", {{"elementCount", "1"}}, e.render("email"));
    return out;
}

// Recreates the content from the attachment's seed and passes it on in blocks of about 64 KiB, so
// memory use does not grow with the size. Exactly attachment.size bytes are delivered; for size 0
// the callback is not called.
void writeAttachmentData(const GeneratedAttachment& attachment, const std::function<void(std::string_view)>& out) {
    Rng rng(attachment.dataSeed, static_cast<std::uint64_t>(Stream::Attachment), 0);
    std::string magic;
    // An extension that is not in the table leaves magic empty, and the content is then random
    // from the first byte.
    for (const auto& k : kFileKinds)
        if (attachment.extension == k.ext) magic = k.magic;
    std::uint64_t left = attachment.size;
    std::string buf;
    buf.reserve(64 * 1024);
    const bool text = attachment.extension == "txt";
    // Cut to the attachment's size, so a 2-byte file holds only the first two magic bytes.
    if (!magic.empty()) buf.append(magic, 0, static_cast<std::size_t>(std::min<std::uint64_t>(magic.size(), left)));
    left -= buf.size();
    // The check for a filled buffer matters when the magic alone makes up the whole file: left is
    // then 0 already, but the bytes still have to be written.
    while (left > 0 || !buf.empty()) {
        while (left > 0 && buf.size() < 64 * 1024) {
            if (text) {
                // Text files get lower-case letters with about 15 percent spaces and no line
                // breaks.
                buf += static_cast<char>(rng.percent(15) ? ' ' : 'a' + static_cast<char>(rng.below(26)));
                --left;
                continue;
            }
            std::uint64_t v = rng.next();
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(8, left));
            // Takes the bytes of one random value from the lowest up, so the content does not
            // depend on the machine's byte order. The last round uses only as many bytes as are
            // left.
            for (std::size_t i = 0; i < n; ++i, v >>= 8) buf += static_cast<char>(v & 0xFF);
            left -= n;
        }
        // The buffer is cleared and reused right after the call, so the callback must not keep the
        // view.
        out(buf);
        buf.clear();
    }
}

// ---- contacts -------------------------------------------------------------------------------

namespace {

struct Place {
    const char* street;
    const char* city;
    // Empty for places without a state; addAddress() then writes no state element.
    const char* state;
    const char* zip;
    const char* country;
};
constexpr Place kPlaces[] = {
    {"742 Evergreen Terrace", "Springfield", "OR", "97403", "United States"},
    {"Königstraße 12", "Stuttgart", "BW", "70173", "Deutschland"},
    {"1-2-3 Marunouchi", "千代田区", "東京都", "100-0005", "日本"},
    {"12 Rue de la Paix", "Paris", "", "75002", "France"},
    {"221B Baker Street", "London", "", "NW1 6XE", "United Kingdom"},
    {"세종대로 110", "서울", "", "04524", "대한민국"},
    {"100 Main St. & 2nd Ave", "Calgary", "AB", "T2P 1J9", "Canada"},
};
constexpr const char* kCompanies[] = {"Burns Nuclear Plant", "Acme & Sons", "Müller GmbH", "株式会社サンプル",
                                      "Initech", "Globex <Intl>"};
constexpr const char* kTitles[] = {"Engineer", "Head of R&D", "Geschäftsführerin", "部長", "Sales Manager",
                                   "CTO 🚀"};
constexpr const char* kChildren[] = {"Bart", "Lisa", "Maggie", "Léa", "花子", "Jonas", "지우"};

std::string phone(Rng& rng) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "+%d %03d-555-%04d", static_cast<int>(rng.range(1, 82)),
                  static_cast<int>(rng.range(100, 999)), static_cast<int>(rng.range(0, 9999)));
    return buf;
}

// The same element serves default addresses, the numbered lists and the full list; flag and type
// are passed as text and written as given.
std::string contactAddr(const std::string& address, const char* isDefault, const char* type) {
    return xml::element("contactEmailAddress", {{"OPFContactEmailAddressAddress", address},
                                                {"OPFContactEmailAddressIsDefault", isDefault},
                                                {"OPFContactEmailAddressType", type}});
}

// The text becomes a single paragraph; its own line breaks stay inside it and are turned into
// CRLF.
std::string notesHtml(const std::string& text) {
    return xml::crlf("<html><head><meta http-equiv=Content-Type content=\"text/html; charset=utf-8\"></head>"
                     "<body><div><p>" + htmlEscape(text) + "</p></div></body></html>");
}

// The prefix completes the tag names: "Home" gives OPFContactCopyHomeCity and so on. All parts
// come from one place, so city and country agree, but each part is drawn separately and may be
// missing.
void addAddress(Children& c, Rng& rng, const char* prefix) {
    const Place& p = rng.pick(kPlaces);
    const std::string pre = std::string("OPFContactCopy") + prefix;
    if (rng.percent(90)) c.text(pre + "StreetAddress", p.street);
    if (rng.percent(90)) c.text(pre + "City", p.city);
    if (*p.state && rng.percent(80)) c.text(pre + "State", p.state);
    if (rng.percent(80)) c.text(pre + "Zip", p.zip);
    if (rng.percent(80)) c.text(pre + "Country", p.country);
}

}  // namespace

std::string makeContact(const Options& options, std::uint64_t index) {
    Rng rng(options.seed, static_cast<std::uint64_t>(Stream::Contact), index);
    Children c;
    // Every eighth contact carries every field; the rest carry a random share of them.
    const bool full = index % 8 == 1;
    // For a full contact the short-circuit skips the draw, so its random stream advances
    // differently from that of an ordinary contact.
    auto has = [&](unsigned p) { return full || rng.percent(p); };
    auto [fp, lp] = nameParts(rng);
    const Name& f = *fp;
    const Name& l = *lp;
    const std::string display = displayName(f, l);
    const std::string mail = std::string(f.ascii) + "." + l.ascii + "@" + rng.pick(kDomains);

    c.text("OPFContactCanDelete", rng.percent(80) ? "1" : "0").text("OPFContactCanEdit", "1");
    c.text("OPFContactCopyContactImage", "0").text("OPFContactType", "0");
    c.text("OPFContactIsJapaneseContact", (f.cjk && l.cjk) ? "1" : "0");
    c.text("OPFContactGetFlagStatus", std::to_string(rng.percent(10) ? 1 : 0));
    c.text("OPFContactCopyModDate", xml::isoDate(someTime(rng)));
    // A few contacts have no display name at all; the listing must still name them.
    if (full || !rng.percent(5)) c.text("OPFContactCopyDisplayName", display);
    if (has(95)) c.text("OPFContactCopyFirstName", f.text);
    if (has(90)) c.text("OPFContactCopyLastName", l.text);
    if (has(15)) c.text("OPFContactCopyMiddleName", "Clarence");
    if (has(10)) c.text("OPFContactCopyTitle", rng.percent(50) ? "Dr." : "Mr");
    if (has(5)) c.text("OPFContactCopySetNameSuffix", "Esq");
    if (has(15)) c.text("OPFContactCopyNickName", rng.percent(50) ? "Homey" : "Kiki 🌸");
    if (has(60)) {
        // The main address appears as the default address and again as the first entry of the full
        // list. The optional ones below go both to a numbered list and to the full list, which
        // therefore holds up to three entries.
        c.raw("OPFContactCopyDefaultEmailAddress", contactAddr(mail, "1", "0"));
        std::string list = contactAddr(mail, "1", "0");
        if (has(40)) {
            const std::string other = std::string(f.ascii) + "@" + rng.pick(kDomains);
            list += contactAddr(other, "0", "2");
            c.raw("OPFContactCopyEmailAddressList1", contactAddr(other, "0", "2"));
        }
        if (has(25)) {
            const std::string home = std::string(l.ascii) + ".home@" + rng.pick(kDomains);
            list += contactAddr(home, "0", "1");
            c.raw("OPFContactCopyEmailAddressList2", contactAddr(home, "0", "1"));
        }
        // Written last, once the optional addresses have been added.
        c.raw("OPFContactCopyEmailAddressList", list);
    }
    if (has(15)) {
        const std::string im = std::string(f.ascii) + "@im." + rng.pick(kDomains);
        c.raw("OPFContactCopyDefaultIMAddress", contactAddr(im, "1", "5"));
        c.raw("OPFContactCopyIMAddressList", contactAddr(im, "1", "5"));
    }
    if (has(50)) c.text("OPFContactCopyCellPhone", phone(rng));
    if (has(40)) c.text("OPFContactCopyBusinessPhone", phone(rng));
    if (has(10)) c.text("OPFContactCopyBusinessPhone2", phone(rng));
    if (has(30)) c.text("OPFContactCopyHomePhone", phone(rng));
    if (has(10)) c.text("OPFContactCopyHomePhone2", phone(rng));
    if (has(10)) c.text("OPFContactMainPhone", phone(rng));
    if (has(8)) c.text("OPFContactCopyBusinessFax", phone(rng));
    if (has(5)) c.text("OPFContactCopyHomeFax", phone(rng));
    if (has(5)) c.text("OPFContactCopyOtherFax", phone(rng));
    if (has(5)) c.text("OPFContactCopyOtherPhone", phone(rng));
    if (has(5)) c.text("OPFContactCopyPager", phone(rng));
    if (has(5)) c.text("OPFContactCopyRadioPhone", phone(rng));
    if (has(5)) c.text("OPFContactCopyAssistantPhone", phone(rng));
    // Title, department, office and home page depend on a company being present, so 70 percent for
    // the title means 70 percent of the contacts with a company.
    if (has(45)) {
        c.text("OPFContactCopyBusinessCompany", rng.pick(kCompanies));
        if (has(70)) c.text("OPFContactCopyBusinessTitle", rng.pick(kTitles));
        if (has(30)) c.text("OPFContactCopyBusinessDepartment", rng.percent(50) ? "Nuclear" : "Entwicklung & Test");
        if (has(20)) c.text("OPFContactCopyBusinessOffice", "Building 7, Room 4");
        if (has(20)) c.text("OPFContactCopyBusinessHomePage", "https://www.example.com/?a=1&b=2");
    }
    if (has(35)) addAddress(c, rng, "Business");
    if (has(30)) addAddress(c, rng, "Home");
    if (has(5)) addAddress(c, rng, "Other");
    if (has(10)) c.text("OPFContactCopyHomeWebPage", "http://home.example.net/~" + std::string(f.ascii));
    // Goes back a whole number of days, up to almost 60 years, from 2017-01-01, so dates before
    // 1970 occur. The value is already a midnight, which keeps dayStart() exact for these negative
    // times. The time of day is then set to 06:00.
    if (has(25)) c.text("OPFContactCopyBirthday", xml::isoDate(dayStart(kEpoch2017 - static_cast<std::int64_t>(rng.below(60 * 365)) * 86400) + 6 * 3600));
    if (has(8)) c.text("OPFContactCopyAnniversary", xml::isoDate(dayStart(someTime(rng)) + 6 * 3600));
    if (has(5)) c.text("OPFContactCopyAge", "0E0");
    if (has(5)) c.text("OPFContactCopyAstrologySign", "Pisces");
    if (has(5)) c.text("OPFContactCopyBloodType", "A");
    if (has(10)) c.text("OPFContactCopySpousesName", rng.pick(kFirst).text);
    if (has(12)) {
        std::string kids;
        const auto n = rng.range(1, 3);
        // A second child is an empty string in 30 percent of cases, so a reader meets a blank
        // entry in the middle of a list.
        for (std::int64_t i = 0; i < n; ++i) kids += xml::textElement("string", (i == 1 && rng.percent(30)) ? "" : rng.pick(kChildren));
        c.raw("OPFContactCopyChildren", kids);
        c.raw("OPFContactCopyFuriganaChildrensNames", xml::textElement("string", ""));
    }
    if (has(10)) c.text("OPFContactCopyInterests", "TV, 🎸 & hiking");
    if (has(20)) {
        // One text for both forms: the HTML version is escaped and wrapped, the plain one only
        // gets CRLF line ends.
        const std::string note = "This is a note about " + display + " <with> some & special \"chars\".\n" + sentence(rng, language(rng)) + "\n";
        c.text("OPFContactCopyNotes", notesHtml(note)).text("OPFContactCopyNotesPlain", xml::crlf(note));
    }
    if (has(5)) {
        c.text("OPFContactCopyCustom1Data", "dfdf").text("OPFContactCopyCustom2Data", "ü&ö");
        c.text("OPFContactCopyCustom3Data", "erer").text("OPFContactCopyCustom4Data", "ggg");
        c.text("OPFContactCustomData5", "yyy").text("OPFContactCustomData6", "qqq");
        c.text("OPFContactCustomData7", "444").text("OPFContactCustomData8", "8889");
        c.text("OPFContactCopyCustomDate1", xml::isoDate(dayStart(someTime(rng)) + 6 * 3600));
        c.text("OPFContactCopyCustomDate2", xml::isoDate(dayStart(someTime(rng)) + 6 * 3600));
        c.text("OPFContactCopyCustomPhone1", "333").text("OPFContactCopyCustomPhone2", "777");
        c.text("OPFContactCopyCustomPhone3", "777").text("OPFContactCopyCustomPhone4", "999");
    }
    if (has(5)) {
        const std::int64_t start = dayStart(someTime(rng)) + 6 * 3600;
        c.text("OPFContactCopyStartDateTime", xml::isoDate(start)).text("OPFContactCopyDueDateTime", xml::isoDate(start + 86400));
    }
    if (has(10)) addCategories(c, rng, "OPFContactCopyCategoryList", "OPFContactCopyPrimaryCategory");
    return c.render("contact");
}

// ---- recurrence -----------------------------------------------------------------------------

namespace {

// Position is the weekday number with Sunday as 0, the same numbering as the bits of the mask in
// daysOfWeek().
constexpr const char* kDayTags[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

// Writes all ten flags as "1" or "0". The special name sets one summary flag in addition to the
// mask, it does not replace the single days. The null check must come before the string_view,
// which may not be built from a null pointer.
std::string daysOfWeek(unsigned mask, const char* special = nullptr) {
    Children d;
    d.text("allDays", special && std::string_view(special) == "allDays" ? "1" : "0");
    d.text("weekdays", special && std::string_view(special) == "weekdays" ? "1" : "0");
    d.text("weekenddays", special && std::string_view(special) == "weekenddays" ? "1" : "0");
    for (unsigned i = 0; i < 7; ++i) d.text(kDayTags[i], (mask >> i) & 1 ? "1" : "0");
    return d.renderChildren();
}

// A recurrence element's children for an item starting at `start` (seconds since 1970).
std::string recurrence(Rng& rng, std::int64_t start) {
    int y;
    unsigned m, d;
    xml::civilFromDays(start / 86400, y, m, d);
    // Day 0 gives 11 % 7 = 4, Thursday with Sunday as 0. Day 17167, 2017-01-01, gives (3 + 11) % 7
    // = 0, a Sunday. Adding 11 rather than 4 keeps the sum positive for days before 1970.
    const unsigned weekday = static_cast<unsigned>(((start / 86400) % 7 + 11) % 7);  // 1970-01-01 was a Thursday
    Children pattern;
    // Rough length of one step, used only to place the end date; months count as 30 days and years
    // as 365.
    std::uint64_t stepDays = 1;
    const auto kind = rng.below(6);
    const std::int64_t interval = rng.percent(70) ? 1 : rng.range(2, 4);
    pattern.text("OPFRecurrencePatternInterval", std::to_string(interval));
    switch (kind) {
        case 0:
            pattern.text("OPFRecurrencePatternType", "OPFRecurrencePatternDaily");
            stepDays = 1;
            break;
        case 1: {
            pattern.text("OPFRecurrencePatternType", "OPFRecurrencePatternWeekly");
            // The weekday of the start is part of the mask in all cases. The extra day may hit the
            // same bit, which changes nothing.
            unsigned mask = 1u << weekday;
            if (rng.percent(40)) mask |= 1u << rng.below(7);
            // One weekly pattern in twenty is marked "weekdays" and one in twenty "allDays",
            // whatever the mask says.
            const auto special = rng.below(20);
            pattern.raw("OPFRecurrencePatternDaysOfWeek",
                        daysOfWeek(mask, special == 0 ? "weekdays" : (special == 1 ? "allDays" : nullptr)));
            stepDays = 7;
            break;
        }
        case 2:
            pattern.text("OPFRecurrencePatternType", "OPFRecurrencePatternAbsoluteMonthly");
            pattern.text("OPFRecurrencePatternDayOfMonth", std::to_string(d));
            stepDays = 30;
            break;
        case 3:
            pattern.text("OPFRecurrencePatternType", "OPFRecurrencePatternRelativeMonthly");
            // Which occurrence of the weekday in the month: days 1 to 7 give 1, day 15 gives 14 /
            // 7 + 1 = 3, and days 29 to 31 give 5.
            pattern.text("OPFRecurrencePatternWeek", std::to_string(std::min<unsigned>((d - 1) / 7 + 1, 5)));
            pattern.raw("OPFRecurrencePatternDaysOfWeek", daysOfWeek(1u << weekday));
            stepDays = 30;
            break;
        case 4:
            pattern.text("OPFRecurrencePatternType", "OPFRecurrencePatternAbsoluteYearly");
            pattern.text("OPFRecurrencePatternDayOfMonth", std::to_string(d));
            pattern.text("OPFRecurrencePatternMonth", std::to_string(m));
            stepDays = 365;
            break;
        // Combines the week and weekday of the relative monthly form with a month.
        default:
            pattern.text("OPFRecurrencePatternType", "OPFRecurrencePatternRelativeYearly");
            pattern.text("OPFRecurrencePatternWeek", std::to_string(std::min<unsigned>((d - 1) / 7 + 1, 5)));
            pattern.raw("OPFRecurrencePatternDaysOfWeek", daysOfWeek(1u << weekday));
            pattern.text("OPFRecurrencePatternMonth", std::to_string(m));
            stepDays = 365;
            break;
    }
    Children r;
    r.raw("OPFRecurrencePattern", pattern.renderChildren());
    const std::int64_t rangeStart = dayStart(start) + 6 * 3600;
    r.text("OPFRecurrenceCopyStartDate", xml::isoDate(rangeStart));
    const auto endKind = rng.below(3);
    // Drawn for endless recurrences too, where it is not written, so the later draws do not depend
    // on how the recurrence ends.
    const std::uint64_t count = static_cast<std::uint64_t>(rng.range(2, 60));
    // A weekly pattern with interval 2 and count 10 ends 10 * 7 * 2 = 140 days after the start.
    // For months and years the step is approximate, so the end need not fall on an occurrence.
    const std::int64_t end = start + static_cast<std::int64_t>(count * stepDays * static_cast<std::uint64_t>(interval)) * 86400;
    // Carries a count and the numbered flag besides the end date; the end-date flag is what sets
    // this case apart from the next.
    if (endKind == 0) {  // ends on a date
        r.text("OPFRecurrenceCopyEndDate", xml::isoDate(end + 3600));
        r.text("OPFRecurrenceGetOccurenceCount", xml::floatNotation(count));
        r.text("OPFRecurrenceHasEndDate", "1").text("OPFRecurrenceIsNoEnd", "0").text("OPFRecurrenceIsNumbered", "1");
    } else if (endKind == 1) {  // ends after a number of occurrences
        r.text("OPFRecurrenceCopyEndDate", xml::isoDate(end));
        r.text("OPFRecurrenceGetOccurenceCount", xml::floatNotation(count));
        r.text("OPFRecurrenceHasEndDate", "0").text("OPFRecurrenceIsNoEnd", "0").text("OPFRecurrenceIsNumbered", "1");
    } else {  // never ends
        r.text("OPFRecurrenceGetOccurenceCount", "0E0");
        r.text("OPFRecurrenceHasEndDate", "0").text("OPFRecurrenceIsNoEnd", "1").text("OPFRecurrenceIsNumbered", "0");
    }
    return r.renderChildren();
}

struct Zone {
    const char* description;
    const char* tzid;
};
constexpr Zone kZones[] = {
    {"(GMT-05:00) Eastern Time", "Eastern Time"},
    {"(UTC-07:00) Mountain Time (US & Canada)", "Mountain Time (US & Canada)"},
    {"(GMT+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna", "W. Europe"},
    {"(GMT+05:30) Chennai, Kolkata, Mumbai, New Delhi", "India"},
    {"(GMT+09:00) Osaka, Sapporo, Tokyo", "Tokyo"},
    {"(GMT) Greenwich Mean Time : Dublin, Edinburgh, Lisbon, London", "GMT"},
    {"(GMT-03:30) Newfoundland", "Newfoundland"},
};

// A small calendar with one time zone and CRLF line ends, as iCalendar requires. Only the TZID
// differs between zones; the rest of the text is fixed.
std::string icsZone(const Zone& z) {
    std::string s = "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//olmgen//generated//EN\nBEGIN:VTIMEZONE\nTZID:";
    s += z.tzid;
    s += "\nBEGIN:STANDARD\nTZOFFSETFROM:+0000\nTZOFFSETTO:+0000\nDTSTART:20071104T020000\nEND:STANDARD\n"
         "END:VTIMEZONE\nEND:VCALENDAR\n";
    return xml::crlf(s);
}

constexpr const char* kEventTitles[] = {"Weekly sync", "Team lunch 🍕", "1:1 Anna & Jürgen", "Quartalsplanung",
                                        "定例会議", "프로젝트 킥오프", "Dentist <private>", "All hands",
                                        "Flight to Köln ✈", "Birthday party 🎉", "Budget review Q3"};
constexpr const char* kLocations[] = {"Over there", "Room 4.12 \"Aquarium\"", "Café Zürich", "会議室A",
                                      "https://meet.example.com/abc?x=1&y=2", "Home"};

}  // namespace

std::string makeEvent(const Options& options, std::uint64_t index) {
    Rng rng(options.seed, static_cast<std::uint64_t>(Stream::Event), index);
    Children a;
    const bool allDay = rng.percent(15);
    std::int64_t start = someQuarterHour(rng);
    // Timed events last a multiple of half an hour, at least 30 minutes.
    std::int64_t end = start + rng.range(1, 8) * 1800;
    if (allDay) {
        // Replaces the times drawn above: the event runs from 06:00 on its day for a whole number
        // of days. The recurrence and reminder below are based on this changed start.
        start = dayStart(start) + 6 * 3600;
        end = start + rng.range(1, 3) * 86400;
    }
    const Zone& zone = rng.pick(kZones);
    a.text("OPFCalendarEventCopySummary", rng.pick(kEventTitles));
    a.text("OPFCalendarEventCopyStartTime", xml::isoDate(start)).text("OPFCalendarEventCopyEndTime", xml::isoDate(end));
    a.text("OPFCalendarEventCopyStartTimeZone", zone.description).text("OPFCalendarEventCopyEndTimeZone", zone.description);
    // The converter reads one zone description; most events carry it beside the start and end
    // zones that real exports have.
    if (rng.percent(70)) a.text("OPFCalendarEventCopyTimeZone", zone.description);
    a.text("OPFCalendarEventGetStartTimeZoneICSData", icsZone(zone));
    // At least an hour before the start, so an event was last changed before it took place.
    a.text("OPFCalendarEventCopyModDate", xml::isoDate(start - rng.range(3600, 30 * 86400)));
    a.text("OPFCalendarEventCopyUUID", uuid(rng));
    if (rng.percent(60)) a.text("OPFCalendarEventCopyLocation", rng.pick(kLocations));
    static constexpr const char* kBusy[] = {"0", "0", "0", "1", "2", "3"};
    a.text("OPFCalendarEventCopyFreeBusyStatus", rng.pick(kBusy));
    a.text("OPFCalendarEventGetIsAllDayEvent", allDay ? "1" : "0");
    a.text("OPFCalendarEventGetIsPrivate", rng.percent(10) ? "1" : "0");
    const bool reminder = rng.percent(75);
    a.text("OPFCalendarEventGetHasReminder", reminder ? "1" : "0");
    if (reminder) {
        // Seconds before the start, from 5 minutes to 18 hours; 900 is listed twice to make 15
        // minutes more common.
        static constexpr int kDeltas[] = {300, 900, 900, 1800, 3600, 64800};
        const int delta = rng.pick(kDeltas);
        a.text("OPFCalendarEventCopyReminderDelta", std::to_string(delta));
        // For a start at 09:00 and a delta of 900 the reminder is at 08:45. When a dismiss time is
        // written, it is one minute later, 08:46.
        a.text("OPFCalendarEventCopyReminderTime", xml::isoDate(start - delta));
        if (rng.percent(40)) a.text("OPFCalendarEventCopyOriginalReminderTime", xml::isoDate(start - delta));
        if (rng.percent(50)) a.text("OPFCalendarEventCopyDismissTime", xml::isoDate(start - delta + 60));
    }
    a.text("InvitationsHaveBeenSent", "0").text("OPFCalendarEventAllowNewTimeProposal", "1");
    a.text("OPFCalendarEventCopyTravelTime", "0").text("OPFCalendarEventGetAcceptStatus", "0");
    a.text("OPFCalendarEventGetEndTimeZoneSetToDefault", "0").text("OPFCalendarEventGetStartTimeZoneSetToDefault", "0");
    a.text("OPFCalendarEventSetIsOwner", "1");
    if (rng.percent(50)) {
        Person organizer = person(rng);
        // The organizer is given by address only; the drawn name is not used and the organizer is
        // not added to the attendees.
        a.text("OPFCalendarEventCopyOrganizer", organizer.address);
        std::string attendees;
        const auto n = rng.range(1, 5);
        for (std::int64_t i = 0; i < n; ++i) {
            Person p = person(rng);
            Attrs at{{"OPFCalendarAttendeeAddress", p.address}, {"OPFCalendarAttendeeType", std::to_string(rng.below(3))}};
            // About 15 percent of attendees have no name attribute, so a reader has to fall back
            // on the address.
            if (rng.percent(85)) at.emplace_back("OPFCalendarAttendeeName", p.name);
            attendees += xml::element("appointmentAttendee", std::move(at));
        }
        a.raw("OPFCalendarEventCopyAttendeeList", attendees);
    }
    if (rng.percent(30)) {
        const std::string text = "Agenda:\n1. " + sentence(rng, 0) + "\n2. " + sentence(rng, language(rng)) + "\n";
        a.text("OPFCalendarEventCopyDescription", htmlDocument({text})).text("OPFCalendarEventCopyDescriptionPlain", xml::crlf(text));
    }
    if (rng.percent(15)) addCategories(a, rng, "OPFCalendarEventCopyCategoryList", "OPFCalendarEventCopyPrimaryCategory");
    const bool recurring = rng.percent(45);
    a.text("OPFCalendarEventIsRecurring", recurring ? "1" : "0");
    // Written only when the flag above is "1", so flag and element agree.
    if (recurring) a.raw("OPFCalendarEventCopyRecurrence", recurrence(rng, start));
    return a.render("appointment");
}

// ---- tasks, notes, groups -------------------------------------------------------------------

namespace {
constexpr const char* kTaskNames[] = {"Submit expense report", "Rasen mähen", "書類を提出する", "Call the bank & insurer",
                                      "Renew passport 🛂", "보고서 작성", "Fix <div> layout bug", "task1"};
constexpr const char* kNoteTitles[] = {"note 1", "Shopping list 🛒", "Ideen für Q3", "メモ", "Wi-Fi & door codes",
                                       "<untitled>", "비밀번호 힌트"};
constexpr const char* kGroupNames[] = {"list 1", "Family & Friends", "Projektteam Köln", "開発チーム", "Book club 📚",
                                       "Board <exec>"};
}  // namespace

std::string makeTask(const Options& options, std::uint64_t index) {
    Rng rng(options.seed, static_cast<std::uint64_t>(Stream::Task), index);
    Children t;
    t.text("OPFTaskCopyName", rng.pick(kTaskNames));
    const std::int64_t created = someTime(rng);
    t.text("OPFTaskCopyModDate", xml::isoDate(created));
    static constexpr const char* kPriority[] = {"3", "3", "3", "1", "5"};
    t.text("OPFTaskGetPriority", rng.pick(kPriority));
    // 06:00 on the day after creation. It is computed even when no start date is written, because
    // the due date, reminder and recurrence are based on it.
    const std::int64_t start = dayStart(created) + 86400 + 6 * 3600;
    const bool dated = rng.percent(70);
    if (dated) {
        // A dated task has a due date in all cases, but in 30 percent of them no start date.
        if (rng.percent(70)) t.text("OPFTaskCopyStartDateTime", xml::isoDate(start));
        t.text("OPFTaskCopyDueDateTime", xml::isoDate(start + rng.range(0, 30) * 86400));
    }
    if (rng.percent(25)) t.text("OPFTaskCopyCompletedDateTime", xml::isoDate(created + rng.range(3600, 20 * 86400)));
    // 06:00 plus 8 hours, so 14:00 on the start day. Drawn independently of the dates, so an
    // undated task can have a reminder.
    if (rng.percent(30)) t.text("OPFTaskCopyReminderTime", xml::isoDate(start + 8 * 3600));
    if (rng.percent(50)) {
        const std::string text = "This is a task\n" + sentence(rng, language(rng)) + "\n";
        t.text("OPFTaskCopyNote", htmlDocument({text})).text("OPFTaskCopyNotePlain", xml::crlf(text));
    }
    if (rng.percent(15)) addCategories(t, rng, "OPFTaskCopyCategoryList", "OPFTaskCopyPrimaryCategory");
    // Only tasks with a due date can recur.
    if (dated && rng.percent(30)) t.raw("OPFTaskCopyRecurrence", recurrence(rng, start));
    return t.render("task");
}

std::string makeNote(const Options& options, std::uint64_t index) {
    Rng rng(options.seed, static_cast<std::uint64_t>(Stream::Note), index);
    Children n;
    const std::int64_t created = someTime(rng);
    n.text("OPFNoteCopyTitle", rng.pick(kNoteTitles));
    n.text("OPFNoteCopyCreationDate", xml::isoDate(created));
    n.text("OPFNoteCopyModDate", xml::isoDate(created + rng.range(0, 90 * 86400)));
    std::vector<std::string> paras = paragraphs(rng, rng.range(20, 400), language(rng));
    n.text("OPFNoteCopyText", htmlDocument(paras));
    // The plain form comes from the same paragraphs as the HTML; the other 60 percent of notes
    // have HTML only.
    if (rng.percent(40)) n.text("OPFNoteCopyNonHTMLText", plainDocument(paras));
    if (rng.percent(15)) {
        // Notes get a single category in the list and no primary category element, unlike the
        // other kinds.
        std::string list = categoryElement(rng.pick(kCategories));
        n.raw("OPFNoteCopyCategoryList", list);
    }
    return n.render("note");
}

std::string makeGroup(const Options& options, std::uint64_t index) {
    Rng rng(options.seed, static_cast<std::uint64_t>(Stream::Group), index);
    Children g;
    g.text("OPFGroupCopyDisplayName", rng.pick(kGroupNames));
    g.text("OPFGroupCopyModDate", xml::isoDate(someTime(rng)));
    const bool flagged = rng.percent(20);
    g.text("OPFGroupCopyGetFlagStatus", flagged ? "1" : "0");
    g.text("OPFGroupSuppressNames", rng.percent(30) ? "1" : "0");
    if (flagged) {
        const std::int64_t start = dayStart(someTime(rng)) + 6 * 3600;
        // Start and due date are the same moment, and both exist only for a flagged group.
        g.text("OPFGroupCopyStartDateTime", xml::isoDate(start)).text("OPFGroupCopyDueDateTime", xml::isoDate(start));
    }
    // Type 1 is a contact, type 3 a nested list; an empty group now and then.
    if (!rng.percent(5)) {
        std::string members;
        // With 0 members the list element is written but empty; about 5 percent of groups have no
        // list element at all.
        const auto n = rng.range(0, 8);
        for (std::int64_t i = 0; i < n; ++i) {
            Person p = person(rng);
            members += addressElement("emailAddress", p, rng, rng.percent(10) ? "3" : "1");
        }
        g.raw("OPFGroupCopyMemberList", members);
    }
    if (rng.percent(20)) {
        const std::string text = "Members of " + std::string(kGroupNames[index % std::size(kGroupNames)]) + " & guests\n";
        g.text("OPFGroupCopyNotes", htmlDocument({text})).text("OPFGroupCopyNotesPlain", xml::crlf(text));
    }
    if (rng.percent(20)) {
        // One category serves as both the only list entry and the primary one, so the two agree.
        const Category& c = rng.pick(kCategories);
        g.raw("OPFGroupCopyCategoryList", categoryElement(c));
        Children primary;
        primary.text("OPFCategoryCopyBackgroundColor", c.color).text("OPFCategoryCopyName", c.name);
        g.raw("OPFGroupCopyGetPrimaryCategory", primary.renderChildren());
    }
    return g.render("group");
}

// Uses no random values, so Categories.xml is the same for every seed. The count comes from the
// table itself and stays right when categories are added.
std::string categoriesXml() {
    std::string inner;
    for (const auto& c : kCategories) inner += categoryElement(c);
    // The categories root is the only one without xml:space in real exports.
    return "<categories elementCount=\"" + std::to_string(std::size(kCategories)) + "\">" + inner + "</categories>";
}

}  // namespace olmgen
