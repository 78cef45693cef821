// writers: the .txt writer, one "note" to its title, a blank line and its text, UTF-8.
#include "writers/txt_writer.h"

#include <iterator>

#include "writers/eml_writer.h"
#include "writers/mime_text.h"

namespace {

// Gathers a note's title, plain text and HTML text as their tags arrive, then writes them as one
// text file. Handle only stores the values and returns false for other tags, so the order of the
// tags in the archive does not matter. Write composes the file once they are in.
enum NoteTag : int32_t { kNote = 500, kNonHtmlText, kHtmlText, kTitle };

constexpr OLMTagMapEntry kNoteTagMap[] = {
    {kNonHtmlText, "OPFNoteCopyNonHTMLText"},
    {kHtmlText, "OPFNoteCopyText"},
    {kTitle, "OPFNoteCopyTitle"},
    {kNote, "note"},
};
static_assert(TagMapSorted(kNoteTagMap));

// A title is one line: its line ends become spaces.
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return text;
}

}  // namespace

OLMTxtNoteWriter::OLMTxtNoteWriter(const ExtractionRequest* request)
    : OLMTextItemWriter(request, kNoteTagMap, std::size(kNoteTagMap)) {}

bool OLMTxtNoteWriter::Handle(OLMXmlTag& tag, OLMXmlReader& reader) {
    switch (tag.TagId()) {
        case kNonHtmlText: plain_ = ReadText(reader); return true;
        case kHtmlText: html_ = ReadText(reader); return true;
        case kTitle: title_ = ReadText(reader); return true;
        default: return false;
    }
}

void OLMTxtNoteWriter::Write(OLMXmlReader&, OLMMailOutput& out) {
    // Trailing line ends are cut and one is put back below, so "a\r\n\r\n" ends as "a\r\n"; an
    // empty text adds nothing after the blank line.
    std::string text = mime::CrlfLines(PlainOrHtmlText(plain_, html_));
    while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
    out.Put(OneLine(title_.value_or("")));
    out.Put("\r\n\r\n");
    out.Put(text);
    if (!text.empty()) out.Put("\r\n");
}
