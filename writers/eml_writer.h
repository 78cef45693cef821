// writers: the .eml writer, one "email" element to one RFC 5322 / MIME message.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "include/olmfilter/olmfilter.h"
#include "msg/message_writer.h"
#include "writers/text_item_writer.h"

// The bytes of a mail message on their way to the request's output file object, gathered in a
// buffer so that the host sees few large writes. A write that fails or takes fewer bytes than
// offered throws vesk::Exception(-15).
class OLMMailOutput {
public:
    explicit OLMMailOutput(OlmFileObject* output);
    virtual ~OLMMailOutput() = default;
    OLMMailOutput(const OLMMailOutput&) = delete;
    OLMMailOutput& operator=(const OLMMailOutput&) = delete;

    // Message bytes (CRLF line ends). The .eml form writes them as they are.
    virtual void Put(std::string_view bytes) { PutVerbatim(bytes); }
    // Bytes that no transformation of Put may touch (an mbox "From " line).
    void PutVerbatim(std::string_view bytes);
    // Writes out everything held.
    virtual void Flush();

protected:
    void WriteOut();

private:
    OlmFileObject* output_;
    std::string buffer_;
};

// Writes one e-mail item as an Internet message: Date (sent, else received, in UTC), From, To,
// Cc, Bcc, Subject, Message-ID, In-Reply-To, References, Keywords (the categories), Importance
// and X-Priority, MIME-Version; non-ASCII names and subjects as RFC 2047 encoded words. The plain
// text (the archive's, or the text of the HTML where the archive gives only HTML or its "plain"
// text is HTML markup) and the HTML (both UTF-8, each in quoted-printable or base64, whichever
// is shorter) go in multipart/alternative; attachments whose content id the HTML references go with the HTML in
// multipart/related, the others in multipart/mixed, all in base64 (76 columns) with their names
// (RFC 2231 where not ASCII). Line ends are CRLF and no line exceeds 998 bytes.
//
// Step collects the item's values (as the base reads them); End writes the message, streaming
// each attachment member from the archive. An attachment whose member is missing (or whose
// element names none) is left out, and a warning names it. A member whose read reports an error
// fails the item with kErrAttachmentRead, as for .msg.
class OLMEmlWriter : public OLMTextItemWriter {
public:
    static constexpr int32_t kErrAttachmentRead = -1200;

    OLMEmlWriter(const ExtractionRequest* request, OlmArchiveObject* archive);
    ~OLMEmlWriter() override;

protected:
    bool Handle(OLMXmlTag& tag, OLMXmlReader& reader) override;
    void Write(OLMXmlReader& reader, OLMMailOutput& out) override;
    // Written before the message and after it (verbatim); nothing for .eml.
    virtual void WriteEnvelope(OLMMailOutput& out);
    virtual void WriteTrailer(OLMMailOutput& out);

    // The sender's address ("" when the item has none) and the instant of the Date header.
    const std::string& senderAddress() const { return from_.address; }
    std::optional<int64_t> messageDate() const { return sent_ ? sent_ : received_; }

private:
    struct Address {
        std::string name;
        std::string address;
    };
    struct Attachment {
        std::string url;
        std::string name;
        std::string contentType;
        std::string contentId;  // without angle brackets
        bool inlined = false;   // its content id is referenced by the HTML
    };

    void ReadAddresses(OLMXmlReader& reader, int32_t listId, std::vector<Address>& list);
    void ReadAttachments(OLMXmlReader& reader);

    void WriteHeaders(OLMMailOutput& out) const;
    void WriteBody(OLMMailOutput& out, const std::vector<const Attachment*>& inlined) const;
    void WriteHtml(OLMMailOutput& out, const std::vector<const Attachment*>& inlined) const;
    void WriteAttachment(OLMMailOutput& out, const Attachment& attachment) const;
    std::string PlainText() const;

    OlmArchiveObject* archive_;

    std::optional<std::string> subject_;
    Address from_;
    bool hasFrom_ = false;
    std::vector<Address> to_, cc_, bcc_;
    std::string messageId_, inReplyTo_, references_;
    std::optional<int64_t> sent_, received_;
    std::vector<std::string> categories_;
    std::optional<int32_t> priority_;
    std::optional<std::string> plain_, html_;
    std::vector<Attachment> attachments_;
};
