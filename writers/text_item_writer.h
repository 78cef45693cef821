// writers: the base of the item writers that write text (.ics, .vcf, .txt, .eml, mbox): the item read in Step, its text written in End.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "include/olmfilter/olmfilter.h"
#include "msg/message_writer.h"
#include "olm/xml_reader.h"

class OLMMailOutput;

// Begin registers the writer's tag map (throws -2 when it cannot) and reads the item's start
// tag (throws kErrItemTag when none follows); Step reads one tag and hands every start tag with
// an id to Handle, until the item's end tag (kErrItemTruncated when the member ends first); End
// runs Write over the output MakeOutput gives for the request's output file object and flushes
// it (-15 when the output takes fewer bytes).
// Nothing is written before End, so an item that fails while it is read leaves no bytes.
class OLMTextItemWriter : public OLMNodeWriter {
public:
    OLMTextItemWriter(const ExtractionRequest* request, const OLMTagMapEntry* map, size_t count);

    int32_t Begin(OLMXmlReader& reader) override;
    uint16_t Step(OLMXmlReader& reader) override;
    uint16_t End(OLMXmlReader& reader) override;

protected:
    // One start tag of the item (its id is in the map); returns whether it counts toward progress.
    virtual bool Handle(OLMXmlTag& tag, OLMXmlReader& reader) = 0;
    virtual void Write(OLMXmlReader& reader, OLMMailOutput& out) = 0;
    // The output the text goes through: the bytes as they are, unless a writer transforms them
    // (the mbox writer's mboxrd form).
    virtual std::unique_ptr<OLMMailOutput> MakeOutput(OlmFileObject* output);

    // The element's text as UTF-8 ("" for an empty element).
    static std::string ReadText(OLMXmlReader& reader);
    // The element's ISO 8601 instant as milliseconds since 1970; nullopt when it is not one.
    static std::optional<int64_t> ReadDate(OLMXmlReader& reader);
    // The names (OPFCategoryCopyName) of a category list, up to the tag with endId.
    static std::vector<std::string> ReadCategories(OLMXmlReader& reader, int32_t endId);
    // The readable text of an item: the plain text when there is some that is not markup, else
    // the text of the HTML.
    static std::string PlainOrHtmlText(const std::optional<std::string>& plain, const std::optional<std::string>& html);

private:
    const ExtractionRequest* request_;
    const OLMTagMapEntry* map_;
    size_t count_;
    int32_t itemTag_ = 0;
    uint32_t handled_ = 0;
};

// Whether a tag map's names are in the strictly ascending byte order that the reader requires.
template <size_t N>
constexpr bool TagMapSorted(const OLMTagMapEntry (&map)[N]) {
    for (size_t i = 1; i < N; ++i) {
        const char* a = map[i - 1].name;
        const char* b = map[i].name;
        while (*a != '\0' && *a == *b) ++a, ++b;
        if (static_cast<unsigned char>(*a) >= static_cast<unsigned char>(*b)) return false;
    }
    return true;
}
