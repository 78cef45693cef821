// writers: the base of the item writers that write text (.ics, .vcf, .txt, .eml, mbox): the item read in Step, its text written in End.
#include "writers/text_item_writer.h"

#include <algorithm>

#include "halbase/date.h"
#include "halbase/exception.h"
#include "msg/html_text.h"
#include "writers/content_values.h"
#include "writers/eml_writer.h"

namespace {
// Gives the text formats a common read-then-write cycle. Begin registers the subclass's tag map
// and remembers the id of the item's own tag; each Step passes at most one child to Handle, where
// the subclass collects its values, until that id turns up again. End lets Write produce the whole
// text at once and flushes it. The static helpers turn elements into UTF-8 text, instants,
// category names and readable body text for the subclasses.
constexpr int32_t kErrTagMap = -2;
}  // namespace

OLMTextItemWriter::OLMTextItemWriter(const ExtractionRequest* request, const OLMTagMapEntry* map, size_t count)
    : request_(request), map_(map), count_(count) {}

int32_t OLMTextItemWriter::Begin(OLMXmlReader& reader) {
    if (reader.AddTagMap(map_, static_cast<uint32_t>(count_)) != 0) throw vesk::Exception(kErrTagMap);
    OLMXmlTag tag;
    if (!reader.ReadNextTag(tag) || tag.TagId() == -1 || tag.IsEndTag()) throw vesk::Exception(kErrItemTag);
    itemTag_ = tag.TagId();
    return 0;
}

uint16_t OLMTextItemWriter::Step(OLMXmlReader& reader) {
    OLMXmlTag tag;
    if (!reader.ReadNextTag(tag)) throw vesk::Exception(kErrItemTruncated);
    // Compares the id alone, so the item's tag name must not occur again inside the item: a nested
    // start tag would end it early.
    if (tag.TagId() == itemTag_) return kStepComplete;
    if (!tag.IsEndTag() && tag.TagId() != -1 && Handle(tag, reader)) ++handled_;
    // Elements that repeat can push handled_ past count_, hence the cap at 99. With a map of 11
    // names, 5 handled tags give 45. The map must not be empty, as count_ is the divisor.
    return static_cast<uint16_t>(std::min<size_t>(99, handled_ * 100 / count_));
}

uint16_t OLMTextItemWriter::End(OLMXmlReader& reader) {
    std::unique_ptr<OLMMailOutput> out = MakeOutput(request_ != nullptr ? request_->output : nullptr);
    Write(reader, *out);
    out->Flush();
    return 0;
}

std::unique_ptr<OLMMailOutput> OLMTextItemWriter::MakeOutput(OlmFileObject* output) {
    return std::make_unique<OLMMailOutput>(output);
}

std::string OLMTextItemWriter::ReadText(OLMXmlReader& reader) {
    vesk::WString text;
    reader.ReadContent(text);
    return text.toUtf8();
}

std::optional<int64_t> OLMTextItemWriter::ReadDate(OLMXmlReader& reader) {
    vesk::WString text;
    reader.ReadContent(text);
    int64_t millis = 0;
    if (!vesk::Date::iso8601ToMillis(text, millis)) return std::nullopt;
    return millis;
}

std::vector<std::string> OLMTextItemWriter::ReadCategories(OLMXmlReader& reader, int32_t endId) {
    std::vector<std::string> names;
    OLMXmlTag tag;
    // Also stops when the document ends, returning the names found so far.
    while (reader.ReadNextTag(tag) && tag.TagId() != endId) {
        if (tag.IsEndTag()) continue;
        std::string name = AttributeUtf8(tag, "OPFCategoryCopyName");
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

std::string OLMTextItemWriter::PlainOrHtmlText(const std::optional<std::string>& plain,
                                               const std::optional<std::string>& html) {
    std::string text;
    // Plain text that is really markup gives way to the HTML body, and is converted itself only
    // when there is no HTML: "<p>Hi</p>" alone still goes through the HTML conversion.
    if (plain && !plain->empty() && !LooksLikeHtml(*plain)) {
        text = *plain;
    } else if (html && !html->empty()) {
        text = HtmlToPlainTextUtf8(*html);
    } else if (plain) {
        text = HtmlToPlainTextUtf8(*plain);
    }
    // The archive ends its texts with a line end (and often blanks); a value ends with its text.
    const size_t end = text.find_last_not_of(" \t\r\n");
    // Text made up only of blanks and line ends finds no last character and becomes empty.
    text.resize(end == std::string::npos ? 0 : end + 1);
    return text;
}
