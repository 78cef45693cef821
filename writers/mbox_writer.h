// writers: the mbox writer, one "email" element to one mboxrd entry for a folder's .mbox file.
#pragma once

#include "writers/eml_writer.h"

// Message bytes to mboxrd: CRLF becomes LF, and a line that matches ^>*From  gets one more ">".
// A line is held until its end is seen, so the quoting never depends on how the message was cut
// into writes. (The .eml writer's encodings never start a line so; this keeps any that would.)
class OLMMboxrdOutput : public OLMMailOutput {
public:
    using OLMMailOutput::OLMMailOutput;
    void Put(std::string_view bytes) override;
    void Flush() override;

private:
    void PutLine();
    std::string line_;
};

// The message of the .eml writer in mboxrd form, for a host that appends the entries of one
// folder in listing order: a "From " line with the sender's address (MAILER-DAEMON when there is
// none) and the message date in asctime form, the message with LF line ends and every line that
// matches ^>*From  quoted with one more ">", and an empty line after it.
class OLMMboxWriter : public OLMEmlWriter {
public:
    using OLMEmlWriter::OLMEmlWriter;

protected:
    std::unique_ptr<OLMMailOutput> MakeOutput(OlmFileObject* output) override;
    void WriteEnvelope(OLMMailOutput& out) override;
    void WriteTrailer(OLMMailOutput& out) override;
};
