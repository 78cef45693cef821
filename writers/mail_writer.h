// writers: the e-mail writer, one "email" element to an IPM.Note message with recipients and attachments.
#pragma once

#include <cstdint>

#include "halbase/wstring.h"
#include "include/olmfilter/olmfilter.h"
#include "msg/message_writer.h"
#include "msg/spooled_text.h"
#include "writers/mail_tags.h"

// Writes one e-mail item. Besides the base writer's work it writes the sender, one recipient
// storage per address element of the To, Cc and Bcc lists (with the display texts), one
// attachment storage per attachment element (the data read from the archive member that the
// element's URL names, with its file name in the short and the long form), the subject parts,
// the HTML body (UTF-8; the plain body comes from it where the archive's is markup, see
// msg/body_text.h), the message ids in angle brackets, the dates (the received time also as the
// delivery time), the importance and the message flags. It allocates no named property.
//
// Attachment members are opened through the archive object by their entry name (the URL as
// UTF-8). A URL that does not fit the member request (more than OLM_MEMBER_PATH_MAX - 1 bytes)
// is not opened: that attachment gets no data, exactly as for a member that is missing. A member
// whose read reports an error (a negative read result, as opposed to the positive one at the
// end of the data) fails the item with kErrAttachmentRead.
class OLMMsgMailWriter : public OLMMsgWriter {
public:
    // Tag ids of the special handlers (below 0x100).
    enum : int32_t {
        kTagFrom = OLMMailTagFrom,
        kTagTo = OLMMailTagTo,
        kTagCc = OLMMailTagCc,
        kTagBcc = OLMMailTagBcc,
        kTagAttachments = OLMMailTagAttachments,
        kTagWasSent = OLMMailTagWasSent,
        kTagIsRead = OLMMailTagIsRead,
        kTagCategories = OLMMailTagCategories,
    };
    // Exception code of an attachment member whose data could not be read to its end (a read
    // reported an error, e.g. a CRC mismatch): the item fails rather than carry damaged data.
    static constexpr int32_t kErrAttachmentRead = -1200;
    // Bits of PidTagMessageFlags that this writer sets.
    static constexpr uint32_t kFlagRead = 0x01;
    static constexpr uint32_t kFlagUnsent = 0x08;
    static constexpr uint32_t kFlagHasAttachments = 0x10;

    // archive: the document's archive object, used to open attachment members; not owned.
    OLMMsgMailWriter(const ExtractionRequest* request, OlmArchiveObject* archive);
    ~OLMMsgMailWriter() override;

    // Registers the e-mail tag map (throws vesk::Exception(-2) when that fails), then the base
    // Begin, the class "IPM.Note" and the progress denominator 22.
    int32_t Begin(OLMXmlReader& reader) override;
    // Queues PidTagMessageFlags (with the has-attachments bit when there was an attachment),
    // then the base End.
    uint16_t End(OLMXmlReader& reader) override;
    // The top-level header with the real attachment count.
    int32_t WritePropertyHeader(IOObject* stream) override;
    bool HandleItemTag(OLMXmlTag& tag, OLMXmlReader& reader) override;

    // Sender properties from the first address element of the From list.
    virtual bool HandleSenderAddress(OLMXmlTag& tag);
    // One recipient storage of the given type (1 To, 2 Cc, 3 Bcc) from one address element.
    // Failures inside are caught: the result is then false and the recipient count unchanged.
    virtual bool AddRecipient(int32_t type, OLMXmlTag& tag);

    // Message ids as RFC 5322 wants them: each id of a list (separated by white space) in angle
    // brackets, added where the text lacks them and kept where it has them, joined by a space.
    // "a@b" gives "<a@b>", "<a@b>  c@d" gives "<a@b> <c@d>", blank text gives "".
    static vesk::WString BracketedIds(const vesk::WString& list);

    uint32_t attachmentCount() const { return attachmentCount_; }
    uint32_t messageFlags() const { return messageFlags_; }

private:
    void HandleRecipientList(OLMXmlReader& reader, int32_t listId);
    void HandleAttachmentList(OLMXmlReader& reader);
    void AddAttachment(OLMXmlTag& tag);
    void HandleFlag(OLMXmlReader& reader, int32_t id);
    void HandlePriority(OLMXmlReader& reader);
    void HandleSubject(OLMXmlReader& reader);
    void HandleHtmlBody(OLMXmlReader& reader);
    void HandleModificationDate(OLMXmlReader& reader);
    void HandleMessageIds(OLMXmlReader& reader, uint32_t tag);
    void HandleReceivedTime(OLMXmlReader& reader);
    // Writes text into the tag's value stream and queues it (size bytes + 2); skipped when the
    // stream cannot be created.
    void WriteString(uint32_t tag, const vesk::WString& text);

    OlmArchiveObject* archive_;
    uint32_t attachmentCount_ = 0;
    uint32_t messageFlags_ = 0;
    // The display texts, names joined by "; "; spooled, as a list may hold millions.
    SpooledText toText_;
    SpooledText ccText_;
    SpooledText bccText_;
};
