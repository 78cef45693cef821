// writers: the text forms of Internet mail: header words and folding, encoded words, parameters, dates, body encodings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mime {

// The longest header line we aim for (without CRLF), and the longest base64 and QP body line.
inline constexpr size_t kFoldColumn = 78;
inline constexpr size_t kBodyLineLength = 76;

// A header value as words: unfolded, they are joined by single spaces; folding puts CRLF
// before the space of a join where a line would grow past kFoldColumn. Every word here is short
// (encoded words are at most 75 bytes, parameter segments shorter), so no line reaches 998.
using Words = std::vector<std::string>;

// "Name: w1 w2..." folded, with its CRLF. No value at all gives "Name:" and CRLF.
std::string FoldHeader(std::string_view name, const Words& words);

// RFC 2047 encoded words ("=?utf-8?q?...?=" or "?b?", whichever is shorter) for UTF-8 text,
// each at most 75 bytes and holding whole characters, appended to words. Joined by spaces they
// decode to exactly text (the space between two encoded words is not part of the text). The Q
// form uses only the characters allowed in a phrase, so the words serve in display names too.
void AppendEncodedWords(std::string_view utf8, Words& words);

// An unstructured value (Subject): as it is when it is printable ASCII that folds cleanly at its
// single spaces and holds nothing that reads as an encoded word; else encoded words.
void AppendUnstructured(std::string_view utf8, Words& words);

// A phrase (a display name, a keyword), without its leading and trailing spaces: a run of atoms
// as it is, ASCII with specials as one quoted string, else its atoms as they are and each run of
// the other words as one encoded word (long runs are split).
void AppendPhrase(std::string_view utf8, Words& words);

// A bare address (RFC 5322 section 3.4.1): the local part as it is when it is a dot-atom, else
// quoted; the domain as is.
std::string AddrSpec(std::string_view address);

// One mailbox of an address list: "phrase <address>", the bare address without a name (or
// with a name that is the address itself),
// or, for a name without an address, an empty group "phrase :;", which keeps the name and is
// valid where a mailbox list is expected. Nothing for neither. An address without "@" cannot be
// a bare address: it is shown as the name of an empty group when there is no other name.
// comma: a "," is appended to the last word (for every mailbox of a list but the last).
bool AppendMailbox(std::string_view name, std::string_view address, bool comma, Words& words);

// A parameter "; name=value" of a Content-Type or Content-Disposition field, as words appended
// to words (the ";" goes onto the word before): a quoted string for short printable ASCII, else
// the RFC 2231 form, name*0*=utf-8''%XX... split in segments, each its own word (also for ASCII
// that holds "=?", which readers would take for an encoded word).
void AppendParameter(std::string_view name, std::string_view utf8, Words& words);

// A media type "type/subtype" when text is one (tokens only), in lower case; else empty.
std::string MediaType(std::string_view text);

// "Thu, 21 Jun 2018 04:26:21 +0000" for milliseconds since 1970 (UTC); the date of the
// proleptic Gregorian calendar, years 1 to 9999 (others are clamped into that range).
std::string Rfc5322Date(int64_t millisSince1970);
// "Thu Jun 21 04:26:21 2018", the asctime form of an mbox "From " line.
std::string AscTime(int64_t millisSince1970);

// Text with every line end (CRLF, a lone LF or a lone CR) made CRLF.
std::string CrlfLines(std::string_view text);

// Quoted-printable of text whose line ends are CRLF: CRLF stays a hard line break, lines are
// broken with "=" before column 76, trailing white space of a line is encoded, and a line that
// starts with "." or matches ^>*From  gets its first character encoded, so that no transport and
// no mbox form (quoting or not) changes it. The result ends with CRLF when text does.
std::string QuotedPrintable(std::string_view text);

// Length of the base64 form of n bytes in lines of kBodyLineLength, each with CRLF.
size_t Base64Length(size_t n);

// Base64 in lines of 76 characters with CRLF, fed in pieces of any size.
class Base64Lines {
public:
    // Encodes bytes, appending complete lines to out.
    void Add(std::string_view bytes, std::string& out);
    // Encodes what is held back (with padding) and ends the last line.
    void Finish(std::string& out);

private:
    void PutQuad(const unsigned char* three, size_t n, std::string& out);
    unsigned char held_[3]{};
    size_t heldCount_ = 0;
    size_t column_ = 0;
};

// The whole base64 form of bytes (lines of 76 characters, CRLF after each).
std::string Base64(std::string_view bytes);

// True when bytes are all ASCII.
bool IsAscii(std::string_view bytes);

}  // namespace mime
