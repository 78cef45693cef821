// writers: the table that maps an XML file's item kind to the writer of its items.
#pragma once

#include <cstdint>
#include <memory>

#include "include/olmfilter/olmfilter.h"
#include "msg/message_writer.h"

// Makes the writer of one item. archive is the document's archive object (only the e-mail
// writer uses it, to open attachment members); request is the extraction request whose output
// receives the item. Neither is owned; both must outlive the writer.
using OLMWriterFactory = std::unique_ptr<OLMNodeWriter> (*)(const ExtractionRequest* request,
                                                            OlmArchiveObject* archive);

struct OLMWriterRow {
    int32_t kind;  // an OLMItemKind
    OLMWriterFactory create;
};

// The rows of the table, one per item kind that has a writer. Constant.
const OLMWriterRow* OLMWriterRows(size_t* count);

// The writer for a file whose root element has the given tag id: the row's writer for a kind in
// the table, and the XML dumper (a raw copy of the member) for every other id. Never null
// (std::bad_alloc when memory runs out).
std::unique_ptr<OLMNodeWriter> CreateItemWriter(int32_t kind, const ExtractionRequest* request,
                                                OlmArchiveObject* archive);
