// writers: the XML dumper, the writer of files whose root is none of the six item kinds: a raw copy of the member.
#include "writers/xml_dumper.h"

#include "halbase/exception.h"
#include "olm/xml_reader.h"

OLMXmlDumper::OLMXmlDumper(const ExtractionRequest* request)
    : request_(request), output_(request != nullptr ? request->output : nullptr) {}

OLMXmlDumper::~OLMXmlDumper() = default;

int32_t OLMXmlDumper::Begin(OLMXmlReader&) { return 0; }

uint16_t OLMXmlDumper::Step(OLMXmlReader& reader) {
    OlmFileObject* input = reader.MemberStream();
    if (input == nullptr || input->read == nullptr || input->seek == nullptr || output_ == nullptr ||
        output_->write == nullptr)
        throw vesk::Exception(kErrDumpFailed);
    // Whatever item the reader stands at, the copy is the whole member.
    if (input->seek(input, 0, 0) != 0) throw vesk::Exception(kErrDumpFailed);
    unsigned char buffer[kChunk];
    uint32_t count = 0;
    int32_t status = 0;
    while ((status = input->read(input, buffer, kChunk, &count)) == 0 && count != 0) {
        uint32_t written = 0;
        // A failed or short write is reported once and ends the copy: starting it over would
        // append the member again behind the part already written.
        if (output_->write(output_, buffer, count, &written) != 0 || written != count)
            throw vesk::Exception(kErrDumpFailed);
    }
    // A negative result is a read error (a CRC mismatch, data cut short), not the end: the copy
    // would be incomplete.
    if (status < 0) throw vesk::Exception(kErrDumpFailed);
    return kStepComplete;
}

uint16_t OLMXmlDumper::End(OLMXmlReader&) { return 0; }
