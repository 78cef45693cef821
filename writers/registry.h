// writers: the table that maps an output format and an XML file's item kind to the writer of its items.
#pragma once

#include <cstdint>
#include <memory>

#include "include/olmfilter/olmfilter.h"
#include "msg/message_writer.h"

// Makes the writer of one item. archive is the document's archive object (the e-mail writers use
// it to open attachment members); request is the extraction request whose output receives the
// item. Neither is owned; both must outlive the writer.
using OLMWriterFactory = std::unique_ptr<OLMNodeWriter> (*)(const ExtractionRequest* request,
                                                            OlmArchiveObject* archive);

struct OLMWriterRow {
    uint32_t format;  // an OLM_FORMAT_* value
    int32_t kind;     // an OLMItemKind
    OLMWriterFactory create;
};

// The rows of the table, one per format and item kind that has a writer. Constant.
const OLMWriterRow* OLMWriterRows(size_t* count);

// The output format a request asks for (bits 8 to 15 of its flags word).
uint32_t OLMRequestFormat(const ExtractionRequest* request);

// Exception code of a request for a format the module does not know, or for a kind that the
// format does not carry (a contact as .eml): the item fails with a reason rather than be written
// in a form the host did not ask for.
inline constexpr int32_t kErrFormatNotCarried = -1300;

// The writer for a file whose root element has the given tag id, in the request's format: the
// row's writer when the table has one, and the XML dumper (a raw copy of the member) for a root
// that is none of the item kinds, in every format. Never null (std::bad_alloc when memory runs
// out); throws vesk::Exception(kErrFormatNotCarried) as above.
std::unique_ptr<OLMNodeWriter> CreateItemWriter(int32_t kind, const ExtractionRequest* request,
                                                OlmArchiveObject* archive);
