// Test support: drives one item writer over one item of an archive member, as extraction does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "include/olmfilter/olmfilter.h"
#include "msg/message_writer.h"

namespace olmtest {

// Makes the writer for the file's root tag id; the default is the writers' registry.
using WriterMaker = std::function<std::unique_ptr<OLMNodeWriter>(int32_t rootKind, const ExtractionRequest* request,
                                                                 OlmArchiveObject* archive)>;

struct WriterRun {
    int32_t rootKind = -1;             // tag id of the file's root element
    int32_t beginResult = 0;
    std::vector<uint16_t> steps;       // every Step result, in order
    bool ended = false;                // End ran
    uint16_t endResult = 0;
    bool failed = false;               // an exception left the writer (or the reader)
    int32_t errorCode = 0;             // its vesk::Exception code
    std::string error;                 // its text
    std::vector<std::string> warnings; // the writer's warnings, once it ended
};

// Opens the member (entry index) with a fresh OLMXmlReader, reads the root element, skips
// item - 1 items, makes the writer and runs Begin, Step until it returns 100 (at most maxSteps
// calls, else the run fails with errorCode 0 and "no end"), and End. The writer is destroyed
// before the function returns, so the output is complete then. format goes into the request's
// flags word (OLM_FORMAT_*).
WriterRun RunItemWriter(OlmArchiveObject* archive, uint64_t entry, uint32_t item, OlmFileObject* output,
                        const WriterMaker& maker = {}, size_t maxSteps = 10'000'000, uint32_t format = OLM_FORMAT_MSG);

}  // namespace olmtest
