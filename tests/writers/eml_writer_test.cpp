// Writer tests: the .eml and mbox writers, read back by Python's email package and npm mailparser.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "olmgen/xml_text.h"
#include "support/memory_archive.h"
#include "support/olm_builder.h"
#include "support/output_files.h"
#include "support/shell.h"
#include "support/writer_harness.h"
#include "writers/mbox_writer.h"
#include "writers/mime_text.h"

namespace {

using olmtest::addressElem;
using olmtest::elem;
using olmtest::textElem;

// Ends with a slash, as member names are appended to it directly.
const std::string kFolder = "Local/com.microsoft.__Messages/Inbox/";

// The output is held as a string rather than a byte vector, so that tests can search it with find
// and substr.
struct Written {
    olmtest::WriterRun run;
    std::string bytes;
};

// One e-mail (its <email> children) through the writer of format; others are further members.
Written Write(const std::string& children, uint32_t format = OLM_FORMAT_EML,
              const std::vector<std::pair<std::string, std::string>>& others = {}) {
    olmtest::MemoryArchive archive;
    // The message is added before the further members, and its number selects the entry to
    // convert.
    const uint32_t entry = archive.add(kFolder + "message_00000.xml", olmtest::emailFile(children));
    for (const auto& [name, bytes] : others) archive.add(name, bytes);
    olmtest::MemoryOutput output;
    Written out;
    out.run = olmtest::RunItemWriter(archive.object(), entry, 1, output.object(), {}, 10'000'000, format);
    const std::vector<uint8_t> bytes = output.bytes();
    out.bytes.assign(bytes.begin(), bytes.end());
    return out;
}

// What one reader script (tests/readers/eml_python.py or eml_mailparser.js) saw in a file:
// key -> values, one entry per line ("to" lines give "NAME\tADDRESS").
using Seen = std::multimap<std::string, std::string>;

// Undoes the escapes in a reader's output: \t, \n and \r become control characters, and any other
// character after a backslash stands for itself. A lone backslash at the very end is kept.
std::string Unescape(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            // Both characters of the pair are consumed at once, so an escaped backslash followed
            // by the letter t gives a backslash and a t, not a tab.
            const char c = value[++i];
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        } else {
            out += value[i];
        }
    }
    return out;
}

// Runs the reader on path; nullopt (after a skip or, under CI, a failure) when it cannot run.
std::optional<Seen> Read(const std::string& command, const std::string& path) {
    int status = 0;
    // Error output is merged in, so a failed command's message reaches the test report. On
    // success, stray lines without a tab are dropped by the loop below.
    const std::string output = olmtest::run(command + " " + olmtest::quote(path) + " 2>&1", &status);
    if (status != 0) {
        if (olmtest::inCi()) ADD_FAILURE() << command << " failed: " << output;
        return std::nullopt;
    }
    Seen seen;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        // The last line may lack its line end; it then runs to the end of the output.
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        // The first tab separates the key from the value; later tabs separate the fields inside
        // the value.
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string rest;
        // Fields are unescaped one by one and joined again with a real tab. A line of "to", a name
        // and an address thus gives the key "to" and the value "NAME\tADDRESS", the form the tests
        // compare with.
        for (size_t from = tab + 1;;) {
            const size_t next = line.find('\t', from);
            rest += Unescape(line.substr(from, next == std::string::npos ? std::string::npos : next - from));
            if (next == std::string::npos) break;
            rest += '\t';
            from = next + 1;
        }
        // A multimap keeps entries of equal key in the order of insertion, so several "to" lines
        // stay in the order the reader printed them.
        seen.emplace(line.substr(0, tab), rest);
    }
    return seen;
}

// Must stay above the two commands: globals of one source file are initialised in the order they
// are defined, and both commands read this string.
const std::string kReaders = OLM_READERS_DIR;
const std::string kPython = "/usr/bin/python3 " + kReaders + "/eml_python.py";
const std::string kMailparser = "node " + kReaders + "/eml_mailparser.js";

std::vector<std::string> Values(const Seen& seen, const std::string& key) {
    std::vector<std::string> out;
    // A key that was not seen gives an empty range and so an empty vector, which is how tests
    // check that a header or defect is absent.
    for (auto [it, end] = seen.equal_range(key); it != end; ++it) out.push_back(it->second);
    return out;
}

// Every header line of a message: at most 78 bytes unless it holds one word that cannot be
// broken, never over 998, never a bare LF.
void ExpectFoldedHeaders(const std::string& bytes) {
    // The first empty line ends the headers. If there is none, the fatal assertion leaves this
    // helper but not the calling test, which goes on.
    const size_t end = bytes.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    size_t start = 0;
    while (start < end) {
        // Always finds a line end, since the last header line ends where the empty-line sequence
        // begins.
        const size_t eol = bytes.find("\r\n", start);
        const std::string line = bytes.substr(start, eol - start);
        // Drops the parts where a space is no place to fold: the leading space of a continuation
        // line, or the field name with its colon and space. A space in what remains means the line
        // could have been broken, so the 78-byte limit applies. A subject of 600 times "w" has no
        // such space and is held to 998 alone.
        const std::string words = line.substr(line[0] == ' ' ? 1 : line.find(": ") + 2);
        if (words.find(' ') != std::string::npos) {
            EXPECT_LE(line.size(), 78u) << line;
        }
        EXPECT_LE(line.size(), 998u);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        start = eol + 2;
    }
}

TEST(EmlWriter, HeaderEncodingsReadBackByBothReaders) {
    struct Case {
        const char* what;
        std::string subject;
        std::string name;     // of the sender, of a To recipient and of the attachment (+ ".pdf")
    };
    // The phrase is 37 bytes long, so 33 rounds give 1221 and the whole subject 1225 bytes. That
    // is over the 998-byte limit for one line, so it has to be folded.
    const std::string longSubject = [] {
        std::string s;
        while (s.size() < 1200) s += "Quarterly budget review and planning ";
        return s + "done";
    }();
    const Case cases[] = {
        {"ASCII", "Quarterly budget review", "Ann Lee"},
        {"Latin", "Grüße aus Köln – Übergabe", "Jürgen Müller"},
        {"CJK", "パーティーは何時ですか？ 下周会议安排", "田中陽菜"},
        {"emoji", "Launch 🚀 today 👍🏽", "Zoë 😀"},
        {"quote and comma", "\"Quoted\" title, & more", "\"Boss\" Smith, Ph.D."},
        {"very long", longSubject, std::string(40, 'x') + " Østergaard " + std::string(90, 'y')},
        {"one long word", std::string(600, 'w'), std::string(150, 'n')},
        {"looks encoded", "=?utf-8?q?not_encoded?=", "=?utf-8?b?QQ==?="},
        {"spaces", "  two  spaces  ", "Ann Lee-Ünal"},
        {"long CJK name", "회의 일정 안내", "田中陽菜田中陽菜田中陽菜田中陽菜田中陽菜田中陽菜田中陽菜田中陽菜"},
        {"empty subject", "", "O'Brien"},
    };
    const std::string attachmentUrl = kFolder + "com.microsoft.__Attachments/a_0000";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same text serves as sender, recipient and file name, so each case tests both address
        // names and attachment parameters.
        const std::string fileName = c.name + ".pdf";
        const std::string children =
            textElem("OPFMessageCopySubject", c.subject) +
            elem("OPFMessageCopyFromAddresses", addressElem("emailAddress", "boss@example.com", c.name)) +
            elem("OPFMessageCopyToAddresses", addressElem("emailAddress", "ann@example.org", c.name) +
                                                  addressElem("emailAddress", "bob@example.org", "Bob")) +
            elem("OPFMessageCopyAttachmentList",
                 olmgen::xml::element("messageAttachment", {{"OPFAttachmentContentType", "application/pdf"},
                                                            {"OPFAttachmentName", fileName},
                                                            {"OPFAttachmentURL", attachmentUrl}}));
        const Written w = Write(children, OLM_FORMAT_EML, {{attachmentUrl, "%PDF-1.4 twelve"}});
        ASSERT_FALSE(w.run.failed) << w.run.error;
        ExpectFoldedHeaders(w.bytes);
        const std::string path = olmtest::tempPath("eml-headers", ".eml");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a reader opens it.
        std::ofstream(path, std::ios::binary) << w.bytes;
        for (const std::string& reader : {kPython, kMailparser}) {
            SCOPED_TRACE(reader);
            const std::optional<Seen> seen = Read(reader, path);
            // A reader that cannot run is passed over, and the other one still checks the file.
            if (!seen) continue;
            // An empty subject must show as no subject entry at all, not as an entry with an empty
            // value.
            EXPECT_EQ(Values(*seen, "subject"), c.subject.empty() ? std::vector<std::string>{}
                                                                   : std::vector<std::string>{c.subject});
            EXPECT_EQ(Values(*seen, "from"), std::vector<std::string>{c.name + "\tboss@example.com"});
            EXPECT_EQ(Values(*seen, "to"), (std::vector<std::string>{c.name + "\tann@example.org", "Bob\tbob@example.org"}));
            // The value is the file name, a tab and the decoded size: "%PDF-1.4 twelve" is 15
            // bytes.
            EXPECT_EQ(Values(*seen, "attachment"), std::vector<std::string>{fileName + "\t15"});
            EXPECT_EQ(Values(*seen, "defect"), std::vector<std::string>{});
        }
        std::remove(path.c_str());
    }
}

TEST(EmlWriter, RecipientsWithoutUsableAddresses) {
    // A name alone becomes an empty group, which keeps the name; an address that is its own name
    // is written once; an address without "@" stands as a name; nothing at all is left out.
    const std::string children = elem(
        "OPFMessageCopyToAddresses",
        addressElem("emailAddress", "", "Only A Name") + addressElem("emailAddress", "same@example.com", "same@example.com") +
            addressElem("emailAddress", "/O=EXCHANGE/OU=FIRST/CN=RECIPIENTS/CN=ANN") + addressElem("emailAddress", ""));
    const Written w = Write(children);
    ASSERT_FALSE(w.run.failed) << w.run.error;
    // The fold comes before the third recipient because the line so far has 37 bytes, and a space
    // plus the 41-byte name would make 79, one over the limit of 78.
    EXPECT_NE(w.bytes.find("To: Only A Name :;, same@example.com,\r\n /O=EXCHANGE/OU=FIRST/CN=RECIPIENTS/CN=ANN :;\r\n"),
              std::string::npos)
        << w.bytes;
    const std::string path = olmtest::tempPath("eml-groups", ".eml");
    std::ofstream(path, std::ios::binary) << w.bytes;
    if (const std::optional<Seen> seen = Read(kPython, path)) {
        // A group shows as a name with an empty address, while the address that equals its name
        // comes back with an empty name. The fourth recipient gives no entry.
        EXPECT_EQ(Values(*seen, "to"), (std::vector<std::string>{"Only A Name\t", "\tsame@example.com",
                                                                 "/O=EXCHANGE/OU=FIRST/CN=RECIPIENTS/CN=ANN\t"}));
        EXPECT_EQ(Values(*seen, "defect"), std::vector<std::string>{});
    }
    std::remove(path.c_str());
}

TEST(EmlWriter, MissingMembersAreLeftOutWithOneWarningEach) {
    const std::string present = kFolder + "com.microsoft.__Attachments/m_0000";
    // This name is not added to the archive, while the third attachment has no URL at all. The two
    // cases have different warnings.
    const std::string gone = kFolder + "com.microsoft.__Attachments/m_0001";
    const std::string list = elem(
        "OPFMessageCopyAttachmentList",
        olmgen::xml::element("messageAttachment", {{"OPFAttachmentName", "kept.txt"}, {"OPFAttachmentURL", present}}) +
            olmgen::xml::element("messageAttachment", {{"OPFAttachmentName", "gone.pdf"}, {"OPFAttachmentURL", gone}}) +
            olmgen::xml::element("messageAttachment", {{"OPFAttachmentName", "no url.doc"}}));
    for (const uint32_t format : {OLM_FORMAT_EML, OLM_FORMAT_MBOX, OLM_FORMAT_MSG}) {
        SCOPED_TRACE(format);
        // The .msg keeps the attachment's storage, without its data; the other formats leave it out.
        const std::string outcome = format == OLM_FORMAT_MSG ? "; written without its data" : "; left out";
        const Written w = Write(list, format, {{present, "kept"}});
        ASSERT_FALSE(w.run.failed) << w.run.error;
        // Attachments are numbered from 1 by their place in the list, and the one that is kept
        // counts too, so "gone.pdf" is number 2.
        EXPECT_EQ(w.run.warnings, (std::vector<std::string>{
                                      "attachment 2 (\"gone.pdf\"): its member \"" + gone + "\" is not in the archive" + outcome,
                                      "attachment 3 (\"no url.doc\"): its element names no member" + outcome}));
        // The checks below expect the incomplete attachments to be absent, which does not hold for
        // a .msg, where they keep their storage.
        if (format == OLM_FORMAT_MSG) continue;
        EXPECT_NE(w.bytes.find("filename=\"kept.txt\""), std::string::npos);
        EXPECT_EQ(w.bytes.find("gone.pdf"), std::string::npos);
        EXPECT_EQ(w.bytes.find("no url.doc"), std::string::npos);
    }
}

TEST(EmlWriter, BodyStructure) {
    const std::string url = kFolder + "com.microsoft.__Attachments/i_0000";
    // A null content id leaves the attribute out altogether, which differs from giving it an empty
    // value.
    const auto attachment = [&](const char* contentId) {
        olmgen::xml::Attrs attrs{{"OPFAttachmentContentType", "image/png"}, {"OPFAttachmentName", "logo.png"},
                                 {"OPFAttachmentURL", url}};
        if (contentId != nullptr) attrs.emplace_back("OPFAttachmentContentID", contentId);
        return elem("OPFMessageCopyAttachmentList", olmgen::xml::element("messageAttachment", attrs));
    };
    // The image reference has no angle brackets, while the inline case gives its id as "<logo@x>";
    // the two must still be matched.
    const std::string html = textElem("OPFMessageCopyHTMLBody", "<p><img src=\"cid:logo@x\"></p>");
    struct Case {
        const char* what;
        std::string children;
        std::vector<std::string> types;  // Content-Type values in order of appearance
    };
    // Whether the HTML uses the content id decides where the image goes: a used one sits beside
    // the HTML in multipart/related, inside the alternative; an unused one becomes an ordinary
    // attachment under multipart/mixed. HTML also gets a text/plain part in front of it, even when
    // the message has no plain body.
    const Case cases[] = {
        {"plain only", textElem("OPFMessageCopyBody", "Hi"), {"text/plain"}},
        {"nothing", "", {"text/plain"}},
        {"HTML only", html, {"multipart/alternative", "text/plain", "text/html"}},
        {"a plain text that is HTML", textElem("OPFMessageCopyBody", "<html><body><p>Hi</p></body></html>"),
         {"multipart/alternative", "text/plain", "text/html"}},
        {"both", textElem("OPFMessageCopyBody", "Hi") + html, {"multipart/alternative", "text/plain", "text/html"}},
        {"inline image", html + attachment("<logo@x>"),
         {"multipart/alternative", "text/plain", "multipart/related", "text/html", "image/png"}},
        {"content id the HTML does not use", html + attachment("other@x"),
         {"multipart/mixed", "multipart/alternative", "text/plain", "text/html", "image/png"}},
        {"attachment to a plain text", textElem("OPFMessageCopyBody", "Hi") + attachment(nullptr),
         {"multipart/mixed", "text/plain", "image/png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The image member is in the archive for every case, including those whose message does
        // not refer to it. The hex escape ends at "P", which is no hex digit, so the data is four
        // bytes.
        const Written w = Write(c.children, OLM_FORMAT_EML, {{url, "\x89PNG"}});
        ASSERT_FALSE(w.run.failed) << w.run.error;
        std::vector<std::string> types;
        // Scanning from the top lists a container before its parts, so the order of the types also
        // shows the nesting. 14 is the length of "Content-Type: ", and a value ends at its first
        // semicolon or at the line end.
        for (size_t at = w.bytes.find("Content-Type: "); at != std::string::npos; at = w.bytes.find("Content-Type: ", at + 1))
            types.push_back(w.bytes.substr(at + 14, w.bytes.find_first_of(";\r", at) - at - 14));
        EXPECT_EQ(types, c.types);
        // The size is tested first so that index 2 exists. Two other cases differ here: the unused
        // content id also has five types, but its third is text/plain.
        if (c.types.size() > 4 && c.types[2] == "multipart/related") {
            EXPECT_NE(w.bytes.find("Content-ID: <logo@x>\r\n"), std::string::npos);
        }
    }
}

TEST(EmlWriter, MboxEntry) {
    // The envelope line takes the sender and the date; a body line that would read as an
    // envelope is encoded so no mbox reader changes it; the entry ends with an empty line.
    const std::string children =
        textElem("OPFMessageCopySentTime", "2018-06-05T07:08:09") +
        elem("OPFMessageCopyFromAddresses", addressElem("emailAddress", "ann@example.org", "Ann")) +
        textElem("OPFMessageCopyBody", "From here\r\n>From there\r\n.\r\n");
    const Written w = Write(children, OLM_FORMAT_MBOX);
    ASSERT_FALSE(w.run.failed) << w.run.error;
    // rfind from position 0 can match only at the start, so this is a prefix test. The envelope
    // pads the day to two places ("Jun  5"), whereas the Date header does not ("5 Jun").
    EXPECT_EQ(w.bytes.rfind("From ann@example.org Tue Jun  5 07:08:09 2018\nDate: Tue, 5 Jun 2018 07:08:09 +0000\n", 0), 0u)
        << w.bytes;
    // Lines in an mbox end with a bare LF, unlike the CRLF of the .eml output.
    EXPECT_EQ(w.bytes.find('\r'), std::string::npos);
    // The first character of each such line is written as its hex code: "F" is 46, ">" is 3E and
    // "." is 2E. A line of a single dot would otherwise end the message when sent over SMTP.
    EXPECT_NE(w.bytes.find("\n=46rom here\n=3EFrom there\n=2E\n"), std::string::npos) << w.bytes;
    EXPECT_EQ(w.bytes.substr(w.bytes.size() - 2), "\n\n");
    // With neither sender nor date the envelope line still needs both fields, so it falls back to
    // MAILER-DAEMON and the start of 1970.
    const Written anonymous = Write(textElem("OPFMessageCopyBody", "x"), OLM_FORMAT_MBOX);
    EXPECT_EQ(anonymous.bytes.rfind("From MAILER-DAEMON Thu Jan  1 00:00:00 1970\n", 0), 0u);
}

TEST(EmlWriter, MboxrdQuotingHoldsAcrossWrites) {
    olmtest::MemoryOutput memory;
    {
        OLMMboxrdOutput out(memory.object());
        // The pieces split "From ", ">From " and a CRLF in the middle, so the output has to carry
        // its state from one Put to the next.
        for (const char* piece : {"Fr", "om a\r\n>Fro", "m b\r", "\nFromage\r\n>>From c"}) out.Put(piece);
        // Must come before the bytes are read, as the last line has no line end and some of it may
        // still be held back.
        out.Flush();
    }
    const std::vector<uint8_t> bytes = memory.bytes();
    // One ">" is added before "From " and before lines that already have ">" in front of it, so a
    // reader can undo the quoting by removing one. "Fromage" has no space after "From" and stays
    // as it is.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), ">From a\n>>From b\nFromage\n>>>From c");
}

TEST(EmlWriter, FailedOrShortWriteFailsTheItem) {
    olmtest::MemoryArchive archive;
    const uint32_t entry = archive.add(kFolder + "message_00000.xml", olmtest::emailFile(textElem("OPFMessageCopyBody", "x")));
    for (const bool failShort : {false, true}) {
        // A new output for each round keeps the count of writes after the failure separate, while
        // the archive is shared by both.
        olmtest::MemoryOutput output({true, 1, failShort});
        const olmtest::WriterRun run =
            olmtest::RunItemWriter(archive.object(), entry, 1, output.object(), {}, 100, OLM_FORMAT_EML);
        EXPECT_TRUE(run.failed) << failShort;
        // A short write must give the same error code as a write that reports failure.
        EXPECT_EQ(run.errorCode, -15);
        EXPECT_EQ(output.writesAfterFailure(), 0u);
    }
}

// ---- the text forms ---------------------------------------------------------------------------

// Decodes quoted-printable (the test's own reading of RFC 2045, 6.7).
std::string DecodeQp(const std::string& qp) {
    // Characters other than "=" are copied as they are, hard line ends included, so the result can
    // be compared with the source text byte by byte.
    std::string out;
    for (size_t i = 0; i < qp.size(); ++i) {
        if (qp[i] != '=') {
            out += qp[i];
        } else if (qp.compare(i + 1, 2, "\r\n") == 0) {
            // Skips the CR and LF, and the loop's own step moves past the "=", so a soft break
            // adds nothing to the text.
            i += 2;
        } else {
            // Two hex digits make one byte: "=C3=A9" gives C3 and A9, the UTF-8 form of "é". stoi
            // throws when no digit follows, which fails the test.
            out += static_cast<char>(std::stoi(qp.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
    }
    return out;
}

TEST(MimeText, QuotedPrintableLinesAndRoundTrip) {
    // In the third case "é" becomes the six characters "=C3=A9", and 74 + 6 = 80 is over a line of
    // 76, so the writer has to break the line without cutting an escape in two.
    const std::string cases[] = {
        std::string(76, 'a'),                         // exactly a line: no soft break needed
        std::string(77, 'a'),                         // one over
        std::string(74, 'a') + "é",                   // an encoded character that does not fit
        "trailing space \r\ntab\t\r\n",               // white space before a line end is encoded
        "a=b\r\n\r\nFrom me\r\n>>From you\r\n.dot",  // "=", empty lines, mbox-looking lines
        "€ 1.234,56 — Grüße\r\n",
        "",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        const std::string qp = mime::QuotedPrintable(text);
        EXPECT_EQ(DecodeQp(qp), text);
        size_t start = 0;
        while (start < qp.size()) {
            size_t end = qp.find("\r\n", start);
            // The last line may have no CRLF. Setting start to end + 2 then passes the size of the
            // text and ends the loop.
            if (end == std::string::npos) end = qp.size();
            const std::string line = qp.substr(start, end - start);
            EXPECT_LE(line.size(), mime::kBodyLineLength) << line;
            // Mail transport may strip white space at the end of a line, so a line must not end in
            // a bare space or tab, not even before a soft break.
            EXPECT_TRUE(line.empty() || (line.back() != ' ' && line.back() != '\t')) << line;
            // Holds for lines made by soft breaks as well, since a break could put "From " at the
            // start of a line.
            EXPECT_NE(line.rfind("From ", 0), 0u) << line;
            start = end + 2;
        }
    }
}

TEST(MimeText, Base64InPiecesEqualsWhole) {
    std::string bytes;
    // 37 is odd, so the first 256 values, cut to a byte, cover each byte value once.
    for (int i = 0; i < 400; ++i) bytes += static_cast<char>(i * 37);
    const std::string whole = mime::Base64(bytes);
    // 400 bytes make 134 groups, or 536 characters. At 76 a line that is 8 lines, and their line
    // ends bring the length to 552.
    EXPECT_EQ(whole.size(), mime::Base64Length(bytes.size()));
    // 1, 2, 4 and 58 are not multiples of three, so groups are left open between calls. 57 bytes
    // fill one line of 76 characters exactly, 58 run over it, and 399 leave a single byte for the
    // last call.
    for (size_t piece : {1u, 2u, 4u, 57u, 58u, 399u}) {
        std::string out;
        mime::Base64Lines lines;
        for (size_t at = 0; at < bytes.size(); at += piece) lines.Add(std::string_view(bytes).substr(at, piece), out);
        // Writes what is still held back: 400 bytes leave one over from the groups of three, which
        // needs padding.
        lines.Finish(out);
        EXPECT_EQ(out, whole) << piece;
    }
    EXPECT_EQ(mime::Base64(""), "");
    EXPECT_EQ(mime::Base64("ab"), "YWI=\r\n");
    // Characters 76 and 77 are the first line end, so the first line is exactly 76 characters
    // long.
    EXPECT_EQ(whole.substr(0, 78).substr(76), "\r\n");
}

TEST(MimeText, Dates) {
    struct Case {
        int64_t millis;
        const char* rfc5322;
        const char* asctime;
    };
    // The 999 milliseconds of the leap-day case are dropped, as rounding up would give 1 March.
    // Before 1970 the time goes down to the earlier second: -1 is 23:59:59 on 31 December 1969,
    // while cutting toward zero would give 1 January 1970. The last case is the start of 1601, the
    // zero point of Windows file times.
    const Case cases[] = {
        {0, "Thu, 1 Jan 1970 00:00:00 +0000", "Thu Jan  1 00:00:00 1970"},
        {1529555181000, "Thu, 21 Jun 2018 04:26:21 +0000", "Thu Jun 21 04:26:21 2018"},
        {1456790399999, "Mon, 29 Feb 2016 23:59:59 +0000", "Mon Feb 29 23:59:59 2016"},
        {-1, "Wed, 31 Dec 1969 23:59:59 +0000", "Wed Dec 31 23:59:59 1969"},
        {-11644473600000, "Mon, 1 Jan 1601 00:00:00 +0000", "Mon Jan  1 00:00:00 1601"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mime::Rfc5322Date(c.millis), c.rfc5322);
        EXPECT_EQ(mime::AscTime(c.millis), c.asctime);
    }
}

}  // namespace
