// writers: the mbox writer, one "email" element to one mboxrd entry for a folder's .mbox file.
#include "writers/mbox_writer.h"

#include <cstring>

#include "writers/mime_text.h"

namespace {

// White space would split the "From " line into wrong fields and a line break would end it early.
// An address that is empty or holds either is replaced by MAILER-DAEMON in WriteEnvelope.
bool UsableEnvelopeAddress(const std::string& address) {
    return !address.empty() && address.find_first_of(" \t\r\n") == std::string::npos;
}

}  // namespace

void OLMMboxrdOutput::Put(std::string_view bytes) {
    while (!bytes.empty()) {
        const void* found = std::memchr(bytes.data(), '\n', bytes.size());
        if (found == nullptr) {
            line_.append(bytes);
            return;
        }
        const size_t end = static_cast<const char*>(found) - bytes.data();
        line_.append(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
        // The CR is taken from line_, not from bytes, so a CRLF cut between two writes still
        // becomes one LF.
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        line_ += '\n';
        PutLine();
    }
}

// A last line without LF is quoted and written as it stands, before the base class flushes.
void OLMMboxrdOutput::Flush() {
    if (!line_.empty()) PutLine();
    OLMMailOutput::Flush();
}

void OLMMboxrdOutput::PutLine() {
    // For ">>From x" from is 2, and the line goes out as ">>>From x". A line of nothing but ">"
    // gives npos, which compare must not receive.
    const size_t from = line_.find_first_not_of('>');
    if (from != std::string::npos && line_.compare(from, 5, "From ") == 0) PutVerbatim(">");
    PutVerbatim(line_);
    line_.clear();
}

std::unique_ptr<OLMMailOutput> OLMMboxWriter::MakeOutput(OlmFileObject* output) {
    return std::make_unique<OLMMboxrdOutput>(output);
}

void OLMMboxWriter::WriteEnvelope(OLMMailOutput& out) {
    const std::string& address = senderAddress();
    // Without a message date the line carries time 0, "Thu Jan  1 00:00:00 1970".
    out.PutVerbatim("From " + (UsableEnvelopeAddress(address) ? address : std::string("MAILER-DAEMON")) + " " +
                    mime::AscTime(messageDate().value_or(0)) + "\n");
}

void OLMMboxWriter::WriteTrailer(OLMMailOutput& out) {
    out.Flush();  // the message's last line, before the empty line that ends the entry
    out.PutVerbatim("\n");
}
