// writers: the .txt writer, one "note" to its title, a blank line and its text, UTF-8.
#pragma once

#include <optional>
#include <string>

#include "writers/text_item_writer.h"

// A note as plain text: the title on the first line, a blank line, then the text (the archive's
// plain text, or the text of its HTML when that is all), CRLF line ends, ending with one.
class OLMTxtNoteWriter : public OLMTextItemWriter {
public:
    explicit OLMTxtNoteWriter(const ExtractionRequest* request);

protected:
    bool Handle(OLMXmlTag& tag, OLMXmlReader& reader) override;
    void Write(OLMXmlReader& reader, OLMMailOutput& out) override;

private:
    std::optional<std::string> title_, plain_, html_;
};
