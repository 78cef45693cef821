// writers: the XML dumper, the writer of files whose root is none of the six item kinds: a raw copy of the member.
#pragma once

#include <cstdint>

#include "include/olmfilter/olmfilter.h"
#include "msg/message_writer.h"

// Copies the whole XML member that holds the item, from its first byte to its end, to the
// request's output file object, whatever item the reader stands at. The one Step call does the
// whole copy and returns 100; Begin and End write nothing.
//
// Failures: when the output takes fewer bytes than offered or reports a write error, the member
// cannot be moved back to its start, or a read of it reports an error (a negative result), Step throws vesk::Exception(kErrDumpFailed) once;
// the copy is never started over (the bytes written so far stay in the output). A member that
// delivers no byte gives an empty output.
class OLMXmlDumper : public OLMNodeWriter {
public:
    // Exception code of a copy that could not be completed.
    static constexpr int32_t kErrDumpFailed = -15;
    // Bytes per read and write.
    static constexpr uint32_t kChunk = 1024;

    // The request's output file object receives the copy; it must outlive the dumper.
    explicit OLMXmlDumper(const ExtractionRequest* request);
    ~OLMXmlDumper() override;

    int32_t Begin(OLMXmlReader& reader) override;
    uint16_t Step(OLMXmlReader& reader) override;
    uint16_t End(OLMXmlReader& reader) override;

private:
    const ExtractionRequest* request_;
    OlmFileObject* output_;
};
