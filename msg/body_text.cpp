// msg: the plain-text body (PidTagBody) of a message, from the archive's plain text or from its HTML.
#include "msg/body_text.h"

#include <string>

#include "msg/html_text.h"
#include "msg/message_writer.h"
#include "msg/property_streams.h"
#include "olm/xml_reader.h"

namespace {

constexpr uint32_t kPidTagBody = 0x1000001F;
constexpr uint32_t kChunk = 1024;
// Text made from HTML goes to the stream in writes of about this many units.
constexpr size_t kFlushUnits = 16 * 1024;
// Characters after the first non-blank one that decide whether a text is HTML: enough for
// "<!DOCTYPE html" or "<blockquote ".
constexpr int32_t kSniffLength = 32;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\xFEFF'; }

// Whether the text holds kSniffLength characters after its leading blanks.
bool LongEnoughToTell(const vesk::WString& head) {
    int32_t i = 0;
    while (i < head.length() && IsBlank(head.charAt(i))) ++i;
    return head.length() - i >= kSniffLength;
}

}  // namespace

void OLMBodyText::PlainElement(OLMXmlReader& reader) {
    plainSeen_ = true;
    html_.clear();
    // Read in chunks either way (a body can be tens of megabytes): the first ones tell whether
    // the text is markup.
    vesk::WString head;
    vesk::WString chunk;
    while (!LongEnoughToTell(head) && reader.ReadContentBounded(chunk, kChunk)) head.append(chunk);
    if (LooksLikeHtml(head.view())) {
        // Converted as it is read, so only a chunk of the markup and of the text is held.
        ScopedIO stream = CreatePropertyStream(writer_.rootStorage(), kPidTagBody);
        if (!stream) return;
        OLMHtmlToText converter;
        std::u16string text;
        uint32_t bytes = 0;
        converter.Append(head.view());
        while (reader.ReadContentBounded(chunk, kChunk)) {
            converter.Append(chunk.view());
            converter.TakeText(text);
            if (text.size() >= kFlushUnits) {
                bytes += WriteUnits(stream.get(), text);
                text.clear();
            }
        }
        converter.Finish(text);
        bytes += WriteUnits(stream.get(), text);
        writer_.AddProperty(kPidTagBody, bytes + 2, 0);
        return;
    }
    ScopedIO stream = CreatePropertyStream(writer_.rootStorage(), kPidTagBody);
    if (!stream) return;
    const uint32_t bytes = WriteWString(stream.get(), head) + CopyContentToStream(stream.get(), reader);
    writer_.AddProperty(kPidTagBody, bytes + 2, 0);
}

void OLMBodyText::HtmlElement(OLMXmlReader& reader, uint32_t htmlTag) {
    vesk::WString* keep = plainSeen_ ? nullptr : &html_;
    if (keep != nullptr) keep->clear();
    if (htmlTag == 0) {
        if (keep != nullptr) reader.ReadContent(*keep);
        return;
    }
    ScopedIO stream = CreatePropertyStream(writer_.rootStorage(), htmlTag);
    if (!stream) {
        if (keep != nullptr) reader.ReadContent(*keep);
        return;
    }
    const uint32_t bytes = CopyContentToStreamUtf8(stream.get(), reader, keep);
    writer_.AddProperty(htmlTag, bytes, 0);
}

void OLMBodyText::Finish() {
    if (plainSeen_ || html_.isEmpty()) return;
    WriteBody(HtmlToPlainText(html_.view()));
    html_.clear();
}

void OLMBodyText::WriteBody(const vesk::WString& text) {
    ScopedIO stream = CreatePropertyStream(writer_.rootStorage(), kPidTagBody);
    if (!stream) return;
    writer_.AddProperty(kPidTagBody, WriteWString(stream.get(), text) + 2, 0);
}
