// writers: the .eml writer, one "email" element to one RFC 5322 / MIME message.
#include "writers/eml_writer.h"

#include <algorithm>

#include "halbase/date.h"
#include "halbase/exception.h"
#include "msg/html_text.h"
#include "olm/xml_reader.h"
#include "writers/attachment_member.h"
#include "writers/content_values.h"
#include "writers/mail_tags.h"
#include "writers/message_ids.h"
#include "writers/mime_text.h"

namespace {

// Turns the values of one mail element into a MIME message. Handle stores each value as its tag
// arrives, in whatever order the archive has them; Write runs afterwards, because headers and
// nesting depend on the complete set. It sorts the attachments, then writes envelope, headers,
// body and trailer in that order. The parts nest as mixed, alternative, related, and a level is
// left out when it has nothing to hold. All bytes pass through OLMMailOutput, which gathers them
// for the host; failed writes and damaged attachments end in an exception.
constexpr size_t kOutputBuffer = 64 * 1024;
// A full chunk makes 49152 / 3 * 4 = 65536 base64 characters, enough to fill the output buffer in
// one go.
constexpr uint32_t kMemberChunk = 48 * 1024;

// Boundaries: "=_" never occurs in base64 or quoted-printable text, and the nesting levels
// differ, so fixed strings cannot collide with content and keep the output reproducible.
constexpr const char* kMixed = "=_olmfilter_mixed";
// No boundary is the beginning of another, which matters because a delimiter line is recognised by
// how it starts.
constexpr const char* kAlternative = "=_olmfilter_alternative";
constexpr const char* kRelated = "=_olmfilter_related";

// Writes the Content-Type of a multipart, the empty line that ends its header block and the first
// delimiter, so the caller goes straight on with the headers of the first part. Later parts start
// with NextPart, and EndMultipart with the same boundary closes the level.
void MultipartHeader(OLMMailOutput& out, const char* subtype, const char* boundary, const char* extra = nullptr) {
    mime::Words words{std::string("multipart/") + subtype + ";", std::string("boundary=\"") + boundary + "\""};
    if (extra != nullptr) {
        // Parameters are separated by semicolons, so the boundary word needs one only when another
        // parameter follows.
        words.back() += ';';
        words.emplace_back(extra);
    }
    out.Put(mime::FoldHeader("Content-Type", words));
    out.Put("\r\n--");
    out.Put(boundary);
    out.Put("\r\n");
}

// The CRLF in front belongs to the delimiter, not to the part before it, so that part's content
// gains no extra line end.
void NextPart(OLMMailOutput& out, const char* boundary) {
    out.Put("\r\n--");
    out.Put(boundary);
    out.Put("\r\n");
}

void EndMultipart(OLMMailOutput& out, const char* boundary) {
    out.Put("\r\n--");
    out.Put(boundary);
    out.Put("--\r\n");
}

// A text part: UTF-8 with CRLF line ends, in whichever transfer encoding is shorter.
void WriteTextPart(OLMMailOutput& out, const char* subtype, std::string_view text) {
    // Line ends are settled before encoding, since both encodings and the length comparison must
    // see the same bytes.
    const std::string lines = mime::CrlfLines(text);
    std::string qp = mime::QuotedPrintable(lines);
    // Quoted-printable wins a tie. It spends three characters on a non-ASCII byte where base64
    // spends about 1.4, so mostly non-Latin text tends to go out as base64 and mostly ASCII text
    // stays readable.
    const bool base64 = mime::Base64Length(lines.size()) < qp.size();
    out.Put(std::string("Content-Type: text/") + subtype + "; charset=\"utf-8\"\r\n");
    out.Put(base64 ? "Content-Transfer-Encoding: base64\r\n\r\n" : "Content-Transfer-Encoding: quoted-printable\r\n\r\n");
    if (base64) {
        out.Put(mime::Base64(lines));
    } else {
        out.Put(qp);
    }
}

}  // namespace

// ---- output ---------------------------------------------------------------------------------

OLMMailOutput::OLMMailOutput(OlmFileObject* output) : output_(output) { buffer_.reserve(kOutputBuffer); }

// The bytes are added before the size is tested, so the buffer can grow past 64 KiB by the length
// of one call.
void OLMMailOutput::PutVerbatim(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= kOutputBuffer) WriteOut();
}

// The destructor does not write, so the end of a message reaches the host only if this is called
// after the last Put.
void OLMMailOutput::Flush() { WriteOut(); }

void OLMMailOutput::WriteOut() {
    size_t done = 0;
    while (done < buffer_.size()) {
        // Checked inside the loop, so an empty buffer needs no output object.
        if (output_ == nullptr || output_->write == nullptr) throw vesk::Exception(kErrShortWrite);
        // The host takes a 32-bit size, so a larger buffer goes out in several writes.
        const auto size = static_cast<uint32_t>(std::min<size_t>(buffer_.size() - done, UINT32_MAX));
        uint32_t written = 0;
        if (output_->write(output_, buffer_.data() + done, size, &written) != 0 || written != size)
            throw vesk::Exception(kErrShortWrite);
        done += size;
    }
    buffer_.clear();
}

// ---- collecting -----------------------------------------------------------------------------

OLMEmlWriter::OLMEmlWriter(const ExtractionRequest* request, OlmArchiveObject* archive)
    : OLMTextItemWriter(request, kMailTagMap, kMailTagCount), archive_(archive) {}

OLMEmlWriter::~OLMEmlWriter() = default;

// Stores the value of one tag and writes nothing. Lists grow with each occurrence, while for
// single values a later element replaces an earlier one. The result tells the base whether the tag
// was handled.
bool OLMEmlWriter::Handle(OLMXmlTag& tag, OLMXmlReader& reader) {
    switch (static_cast<uint32_t>(tag.TagId())) {
        case OLMMailTagFrom: {
            // The first address of the list is the sender; the others are no one's.
            OLMXmlTag first;
            if (!reader.ReadNextTag(first)) return false;
            // An end tag straight away means an empty list: hasFrom_ stays false and no From
            // header is written.
            if (first.IsEndTag()) return true;
            from_ = {AttributeUtf8(first, "OPFContactEmailAddressName"), AttributeUtf8(first, "OPFContactEmailAddressAddress")};
            hasFrom_ = true;
            return true;
        }
        case OLMMailTagTo: ReadAddresses(reader, OLMMailTagTo, to_); return true;
        case OLMMailTagCc: ReadAddresses(reader, OLMMailTagCc, cc_); return true;
        case OLMMailTagBcc: ReadAddresses(reader, OLMMailTagBcc, bcc_); return true;
        case OLMMailTagAttachments: ReadAttachments(reader); return true;
        case OLMMailTagCategories: {
            std::vector<std::string> names = ReadCategories(reader, OLMMailTagCategories);
            categories_.insert(categories_.end(), std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
            return true;
        }
        case kMailTagSubject: subject_ = ReadText(reader); return true;
        case kMailTagBody: plain_ = ReadText(reader); return true;
        case kMailTagHtml: html_ = ReadText(reader); return true;
        case kMailTagMessageId: messageId_ = ReadText(reader); return true;
        case kMailTagInReplyTo: inReplyTo_ = ReadText(reader); return true;
        case kMailTagReferences: references_ = ReadText(reader); return true;
        case kMailTagSent: sent_ = ReadDate(reader); return true;
        case kMailTagReceived: received_ = ReadDate(reader); return true;
        case kMailTagPriority: {
            vesk::WString text;
            // Without content the priority stays unset and its headers are left out, whereas text
            // that is no number gives 0 and counts as normal.
            if (reader.ReadContent(text)) priority_ = text.toLong(0, nullptr, 10);
            return true;
        }
        case OLMMailTagItem: return false;
        default:
            // The flags, the thread topic and the dates a message has no header for count toward
            // progress like the others (the base hands over no tag without a row of the map).
            return true;
    }
}

void OLMEmlWriter::ReadAddresses(OLMXmlReader& reader, int32_t listId, std::vector<Address>& list) {
    OLMXmlTag tag;
    // Reads up to and including the list's own end tag, which is known by its id, or to the end of
    // the input. Each start tag before it is one address, whatever its element name.
    while (reader.ReadNextTag(tag) && tag.TagId() != listId) {
        if (tag.IsEndTag()) continue;
        list.push_back({AttributeUtf8(tag, "OPFContactEmailAddressName"), AttributeUtf8(tag, "OPFContactEmailAddressAddress")});
    }
}

void OLMEmlWriter::ReadAttachments(OLMXmlReader& reader) {
    OLMXmlTag tag;
    while (reader.ReadNextTag(tag) && tag.TagId() != OLMMailTagAttachments) {
        if (tag.IsEndTag()) continue;
        Attachment a;
        a.url = AttributeUtf8(tag, "OPFAttachmentURL");
        a.name = AttributeUtf8(tag, "OPFAttachmentName");
        a.contentType = AttributeUtf8(tag, "OPFAttachmentContentType");
        // Kept without brackets because the HTML refers to it as "cid:" and the bare id;
        // WriteAttachment puts the brackets back.
        a.contentId = UnbracketedId(AttributeUtf8(tag, "OPFAttachmentContentID"));
        attachments_.push_back(std::move(a));
    }
}

// ---- writing --------------------------------------------------------------------------------

void OLMEmlWriter::WriteEnvelope(OLMMailOutput&) {}
void OLMEmlWriter::WriteTrailer(OLMMailOutput&) {}

// Settles what the message holds before the first byte goes out, as the outermost Content-Type
// depends on whether any attachment stands outside the HTML.
void OLMEmlWriter::Write(OLMXmlReader&, OLMMailOutput& out) {
    // A "plain" text that is HTML markup, with no HTML beside it, is the HTML.
    if (!html_ && plain_ && LooksLikeHtml(*plain_)) {
        html_ = std::move(plain_);
        // Moving the string out leaves the optional set, so it is reset here; PlainText then sees
        // no plain text and derives it from the HTML.
        plain_.reset();
    }
    // Attachments whose member is not there are left out, each named once; the others are placed
    // by whether the HTML refers to them.
    std::vector<const Attachment*> inlined;
    // These point into attachments_, which must not grow or shrink until the message is written.
    std::vector<const Attachment*> attached;
    uint32_t number = 0;
    for (Attachment& a : attachments_) {
        // Counts missing attachments too, so the number in a warning is the position in the item's
        // list, starting at 1.
        ++number;
        OlmFileObject* member = a.url.empty() ? nullptr : OpenArchiveMember(archive_, vesk::WString::fromUtf8(a.url));
        if (member == nullptr) {
            Warn(MissingAttachmentWarning(number, a.name, a.url, false));
            continue;
        }
        { MemberSource probe(member); }  // only looked for here; it is opened again to be copied
        // Without HTML nothing is inlined. With the id "img1", HTML that holds "cid:img1" places
        // the attachment in the related part; one that is not mentioned goes to the mixed level.
        a.inlined = html_ && !a.contentId.empty() && html_->find("cid:" + a.contentId) != std::string::npos;
        (a.inlined ? inlined : attached).push_back(&a);
    }

    WriteEnvelope(out);
    WriteHeaders(out);
    // With nothing to attach, the body's own Content-Type serves as that of the message and the
    // mixed level is left out.
    if (attached.empty()) {
        WriteBody(out, inlined);
    } else {
        MultipartHeader(out, "mixed", kMixed);
        WriteBody(out, inlined);
        for (const Attachment* a : attached) {
            NextPart(out, kMixed);
            WriteAttachment(out, *a);
        }
        EndMultipart(out, kMixed);
    }
    WriteTrailer(out);
}

// Writes the message headers but not the empty line that ends them: the Content-Type of the body,
// or of the mixed level, still belongs to the same block.
void OLMEmlWriter::WriteHeaders(OLMMailOutput& out) const {
    if (const std::optional<int64_t> date = messageDate()) out.Put("Date: " + mime::Rfc5322Date(*date) + "\r\n");
    if (hasFrom_) {
        mime::Words words;
        if (mime::AppendMailbox(from_.name, from_.address, false, words)) out.Put(mime::FoldHeader("From", words));
    }
    const std::pair<const char*, const std::vector<Address>*> lists[] = {{"To", &to_}, {"Cc", &cc_}, {"Bcc", &bcc_}};
    for (const auto& [name, list] : lists) {
        mime::Words words;
        for (const Address& a : *list) mime::AppendMailbox(a.name, a.address, true, words);
        // Must come before the comma is removed, as there is no last word to take it from in an
        // empty list.
        if (words.empty()) continue;
        words.back().pop_back();  // the comma after the last mailbox
        out.Put(mime::FoldHeader(name, words));
    }
    if (subject_) {
        mime::Words words;
        mime::AppendUnstructured(*subject_, words);
        out.Put(mime::FoldHeader("Subject", words));
    }
    const std::pair<const char*, const std::string*> ids[] = {
        {"Message-ID", &messageId_}, {"In-Reply-To", &inReplyTo_}, {"References", &references_}};
    for (const auto& [name, value] : ids) {
        mime::Words words = BracketedIds(*value);
        if (words.empty()) continue;
        // Recognised by address, since the three ids share this loop. The list is not empty here,
        // so resize only shortens it.
        if (value == &messageId_) words.resize(1);  // a message has one id
        out.Put(mime::FoldHeader(name, words));
    }
    if (!categories_.empty()) {
        mime::Words words;
        for (const std::string& category : categories_) {
            const size_t before = words.size();
            mime::AppendPhrase(category, words);
            // A category that adds no words gets no comma either; otherwise the word before it
            // would end up with two.
            if (words.size() != before) words.back() += ',';
        }
        if (!words.empty()) {
            words.back().pop_back();
            out.Put(mime::FoldHeader("Keywords", words));
        }
    }
    if (priority_) {
        // 1 and 2 are high, 4 and 5 low, anything else normal.
        const int32_t p = *priority_;
        const bool high = p == 1 || p == 2;
        const bool low = p == 4 || p == 5;
        out.Put(high ? "Importance: high\r\n" : low ? "Importance: low\r\n" : "Importance: normal\r\n");
        const char* xPriority[] = {"X-Priority: 3\r\n", "X-Priority: 1\r\n", "X-Priority: 2\r\n",
                                   "X-Priority: 3\r\n", "X-Priority: 4\r\n", "X-Priority: 5\r\n"};
        // Slot 0 stands in for values outside 1 to 5. Priority 2 gives "Importance: high" with
        // "X-Priority: 2", while 9 gives normal with 3.
        out.Put(xPriority[p >= 1 && p <= 5 ? p : 0]);
    }
    out.Put("MIME-Version: 1.0\r\n");
}

// Prefers the archive's plain text unless it is markup, then the text of the HTML. With neither it
// is empty, and the message still gets a text part.
std::string OLMEmlWriter::PlainText() const {
    if (plain_ && !LooksLikeHtml(*plain_)) return *plain_;
    return html_ ? HtmlToPlainTextUtf8(*html_) : std::string();
}

void OLMEmlWriter::WriteBody(OLMMailOutput& out, const std::vector<const Attachment*>& inlined) const {
    if (!html_) {
        WriteTextPart(out, "plain", PlainText());
        return;
    }
    MultipartHeader(out, "alternative", kAlternative);
    // Plain text comes first because the alternatives stand in rising order of preference, and a
    // reader shows the last one it can handle.
    WriteTextPart(out, "plain", PlainText());
    NextPart(out, kAlternative);
    WriteHtml(out, inlined);
    EndMultipart(out, kAlternative);
}

void OLMEmlWriter::WriteHtml(OLMMailOutput& out, const std::vector<const Attachment*>& inlined) const {
    if (inlined.empty()) {
        WriteTextPart(out, "html", *html_);
        return;
    }
    MultipartHeader(out, "related", kRelated, "type=\"text/html\"");
    // The HTML has to be the first part: it is the root that the inlined parts belong to, and the
    // type parameter above names its media type.
    WriteTextPart(out, "html", *html_);
    for (const Attachment* a : inlined) {
        NextPart(out, kRelated);
        WriteAttachment(out, *a);
    }
    EndMultipart(out, kRelated);
}

// Writes one part, headers and then data, streaming the member in chunks so that a large
// attachment is not held in memory. The caller has already written the delimiter.
void OLMEmlWriter::WriteAttachment(OLMMailOutput& out, const Attachment& a) const {
    std::string type = mime::MediaType(a.contentType);
    // An attachment without a usable media type is sent as plain bytes.
    if (type.empty()) type = "application/octet-stream";
    mime::Words content{type};
    mime::Words disposition{a.inlined ? "inline" : "attachment"};
    if (!a.name.empty()) {
        mime::AppendParameter("name", a.name, content);
        mime::AppendParameter("filename", a.name, disposition);
    }
    out.Put(mime::FoldHeader("Content-Type", content));
    out.Put("Content-Transfer-Encoding: base64\r\n");
    out.Put(mime::FoldHeader("Content-Disposition", disposition));
    if (a.inlined) out.Put(mime::FoldHeader("Content-ID", {"<" + a.contentId + ">"}));
    out.Put("\r\n");

    OlmFileObject* member = OpenArchiveMember(archive_, vesk::WString::fromUtf8(a.url));
    // Write found this member earlier. Its part headers are already out, so the item fails here
    // instead of carrying an empty attachment.
    if (member == nullptr) throw vesk::Exception(kErrAttachmentRead, "an attachment member could not be opened again");
    MemberSource source(member);
    OlmFileObject* in = source.object();
    std::string chunk(kMemberChunk, '\0');
    std::string encoded;
    // Lives across all chunks, because a chunk need not end where a base64 line does.
    mime::Base64Lines base64;
    uint32_t count = 0;
    // A read error and the end of the data both end this loop, which is why the source is asked
    // afterwards whether it failed.
    while (in->read(in, chunk.data(), kMemberChunk, &count) == 0 && count != 0) {
        base64.Add(std::string_view(chunk.data(), count), encoded);
        out.Put(encoded);
        // Emptied after each Put so that no encoded text goes out twice.
        encoded.clear();
    }
    // Data that failed its check (a CRC mismatch, a member cut short) must not pass for the
    // attachment: the item fails rather than carry damaged bytes.
    if (source.failed()) {
        const std::string reason = "attachment \"" + a.name + "\" could not be read: its member is damaged";
        throw vesk::Exception(kErrAttachmentRead, reason.c_str());
    }
    // Adds what the encoder still holds from the last chunk; without it the end of the attachment
    // could be lost.
    base64.Finish(encoded);
    out.Put(encoded);
}
