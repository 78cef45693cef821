// olmfilter command: the output formats of extract (--format) and the kinds each carries.
#include "cli/output_formats.h"

#include "olmfilter/olmfilter.h"

namespace olmcli {

namespace {

// Holds the table of output formats and answers which of them apply to an item. ParseFormats turns
// the user's list into pointers to table rows, FormatsFor narrows those rows to one item kind
// through each row's carries function, and TitleIn gives the item's title the extension of a
// chosen row. The msg row is the fallback throughout.
bool Every(olmhost::ItemKind) { return true; }
bool Emails(olmhost::ItemKind kind) { return kind == olmhost::ItemKind::Email; }
bool Calendar(olmhost::ItemKind kind) { return kind == olmhost::ItemKind::Calendar || kind == olmhost::ItemKind::Task; }
bool Cards(olmhost::ItemKind kind) { return kind == olmhost::ItemKind::Contact || kind == olmhost::ItemKind::Group; }
bool Notes(olmhost::ItemKind kind) { return kind == olmhost::ItemKind::Note; }

}  // namespace

const std::vector<OutputFormat> &OutputFormats() {
    // Built once and never changed, so pointers to its rows stay valid and can be compared. The
    // msg row must stay first, because MsgFormat returns the front.
    static const std::vector<OutputFormat> formats = {
        {"msg", OLM_FORMAT_MSG, ".msg", false, &Every},
        {"eml", OLM_FORMAT_EML, ".eml", false, &Emails},
        {"mbox", OLM_FORMAT_MBOX, ".mbox", true, &Emails},
        {"ics", OLM_FORMAT_ICS, ".ics", false, &Calendar},
        {"vcf", OLM_FORMAT_VCF, ".vcf", false, &Cards},
        {"txt", OLM_FORMAT_TXT, ".txt", false, &Notes},
    };
    return formats;
}

const OutputFormat &MsgFormat() { return OutputFormats().front(); }

// Appends to *formats without clearing it; names accepted before an unknown one stay there on
// failure.
bool ParseFormats(const std::string &text, std::vector<const OutputFormat *> *formats, std::string *unknown) {
    size_t start = 0;
    // The "<=" lets an empty last name be seen: "msg," yields "msg" and then "", which is rejected
    // as unknown, as is an empty text.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const OutputFormat *found = nullptr;
        for (const OutputFormat &format : OutputFormats())
            if (name == format.name) found = &format;
        if (found == nullptr) {
            *unknown = name;
            return false;
        }
        bool listed = false;
        for (const OutputFormat *f : *formats) listed = listed || f == found;
        if (!listed) formats->push_back(found);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

std::vector<const OutputFormat *> FormatsFor(const std::vector<const OutputFormat *> &formats, olmhost::ItemKind kind) {
    std::vector<const OutputFormat *> out;
    for (const OutputFormat *format : formats)
        if (format->carries(kind)) out.push_back(format);
    // With "eml,ics" a contact matches neither row and gets msg, so the result is never empty.
    if (out.empty()) out.push_back(&MsgFormat());
    return out;
}

std::string TitleIn(const std::string &listedTitle, const OutputFormat &format) {
    const std::string listed = MsgFormat().extension;
    // The match is case-sensitive and only at the end: for .ics, "Plan.msg" becomes "Plan.ics",
    // while "Plan.MSG" becomes "Plan.MSG.ics".
    const bool hasMsg = listedTitle.size() >= listed.size() &&
                        listedTitle.compare(listedTitle.size() - listed.size(), listed.size(), listed) == 0;
    return (hasMsg ? listedTitle.substr(0, listedTitle.size() - listed.size()) : listedTitle) + format.extension;
}

}  // namespace olmcli
