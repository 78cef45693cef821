// writers: the text forms of Internet mail: header words and folding, encoded words, parameters, dates, body encodings.
#include "writers/mime_text.h"

#include <algorithm>
#include <cstdio>

namespace mime {

namespace {

// Upper case, because quoted-printable asks for upper-case hex digits.
constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// "=?utf-8?q?" and "?=" around at most this many encoded characters keep a word at 66 bytes,
// so that "Subject: " or "Keywords: " and one word stay within kFoldColumn.
constexpr size_t kEncodedWordText = 66 - 12;
// A display name's run of encoded atoms stays one encoded word up to this length: readers differ
// on the space between two adjacent encoded words in a phrase (some keep it, as RFC 2047 does
// not), so it is split only where a line would otherwise approach 998 bytes.
constexpr size_t kPhraseRunText = 600;
// Longest quoted string we write on one line (a name, a quoted local part is not folded).
constexpr size_t kLongestQuoted = 200;
// Longest quoted string or plain word we leave on one line as it is.
constexpr size_t kLongestPlainWord = 70;

// The dot and the space are not atext. AddrSpec accepts dots itself and AtomWords splits at
// spaces, while bytes from 0x80 up fail and lead to quoting or encoding.
bool IsAtext(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Characters a Q-encoded word in a phrase may carry as they are (RFC 2047, 5 (3)).
bool IsQSafe(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c == '!' || c == '*' || c == '+' || c == '-' || c == '/';
}

// RFC 2231 attribute-char: what a parameter value may carry without percent-encoding.
bool IsAttributeChar(unsigned char c) {
    // "%", "*" and "'" are left out because they have a meaning of their own in the extended
    // parameter form.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsTokenChar(unsigned char c) {
    return c > 0x20 && c < 0x7F && std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) == std::string_view::npos;
}

// Bytes from 0x80 up fail whether char is signed or not, and so do tabs and line breaks. Empty
// text passes.
bool IsPrintableAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Bytes of the UTF-8 character that starts at text[i] (a stray byte counts alone).
size_t CharLength(std::string_view text, size_t i) {
    // Starts at 1 so that callers stepping by the result move forward even on malformed UTF-8.
    // Bytes of the form 10xxxxxx are added to the character, so C3 A9 gives 2.
    size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    return n;
}

// Must count exactly what AppendQ writes: one byte for a safe character or a space, three for an
// escape. AppendEncoded relies on it to keep words within their limit.
size_t QLength(std::string_view bytes) {
    size_t n = 0;
    for (unsigned char c : bytes) n += IsQSafe(c) || c == ' ' ? 1 : 3;
    return n;
}

void AppendQ(std::string_view bytes, std::string& out) {
    for (unsigned char c : bytes) {
        // Q encoding writes a space as "_". A real underscore is not in IsQSafe and becomes "=5F",
        // so the two stay distinct.
        if (c == ' ') {
            out += '_';
        } else if (IsQSafe(c)) {
            out += static_cast<char>(c);
        } else {
            out += '=';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

// Base64 without line breaks, for use inside an encoded word. Base64Lines is the counterpart for
// bodies.
std::string Base64Plain(std::string_view bytes) {
    std::string out;
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    // One or two bytes are left over. One byte gives two characters and "==", two give three
    // characters and "=": "M" (77) has 77 >> 2 = 19 for "T" and (77 & 3) << 4 = 16 for "Q", so
    // "TQ==".
    if (i < bytes.size()) {
        const unsigned a = static_cast<unsigned char>(bytes[i]);
        const unsigned b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        out += kBase64[a >> 2];
        out += kBase64[((a & 3) << 4) | (b >> 4)];
        out += i + 1 < bytes.size() ? kBase64[(b & 15) << 2] : '=';
        out += '=';
    }
    return out;
}

// Splits text into atoms at single spaces; false when it is not such a run (leading, trailing
// or double spaces, or a word that is not all atext or is too long).
bool AtomWords(std::string_view text, Words* words) {
    if (text.empty()) return false;
    Words out;
    size_t start = 0;
    while (true) {
        const size_t space = text.find(' ', start);
        const std::string_view word = text.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start);
        // A leading, trailing or double space shows up here as an empty word.
        if (word.empty() || word.size() > kLongestPlainWord) return false;
        if (!std::all_of(word.begin(), word.end(), [](char c) { return IsAtext(static_cast<unsigned char>(c)); }))
            return false;
        out.emplace_back(word);
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    // The caller's list is touched only after the whole text has passed, so a caller that falls
    // back to another form finds no partial words in it. A null list makes this a pure test.
    if (words != nullptr) words->insert(words->end(), out.begin(), out.end());
    return true;
}

// Only the quote and the backslash are escaped, and other bytes are copied unchanged.
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// A UTC date and time. month runs from 1 to 12 and weekday from 0 for Sunday, as the indexes into
// kMonths and kDays expect.
struct Civil {
    int64_t year;
    unsigned month, day, weekday, hour, minute, second;
};

Civil ToCivil(int64_t millis) {
    // Clamp to years 1..9999 so that every field prints in its width.
    constexpr int64_t kFirst = -62135596800000LL;  // 0001-01-01T00:00:00Z
    constexpr int64_t kLast = 253402300799000LL;   // 9999-12-31T23:59:59Z
    // Clamping first also keeps the negation of a negative value on the next line from
    // overflowing.
    millis = std::clamp(millis, kFirst, kLast);
    // Rounds down, not toward zero, so times before 1970 fall in the right second and day. -1 ms
    // gives second -1, then day -1 and rest 86399, which is 23:59:59 on 1969-12-31.
    int64_t seconds = millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000);
    int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    const int64_t rest = seconds - days * 86400;
    Civil c{};
    c.hour = static_cast<unsigned>(rest / 3600);
    c.minute = static_cast<unsigned>(rest / 60 % 60);
    c.second = static_cast<unsigned>(rest % 60);
    // days % 7 lies between -6 and 6, so adding 11 makes it positive before the second remainder.
    // Day 0 gives 4 and day -1 gives 3, a Wednesday.
    c.weekday = static_cast<unsigned>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday (4)
    // Days to civil date in the proleptic Gregorian calendar (eras of 400 years).
    days += 719468;
    // Years are counted from 1 March here, which puts the leap day at the end of a year. The
    // subtraction for negative days makes the division round down, so doe stays within 0 to
    // 146096.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    // Removes the leap days before dividing by 365. For 1970-01-01 days is 719468, era 4 and doe
    // 135080, so yoe is (135080 - 92 + 3 - 0) / 365 = 369.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month number counted from March as 0. In the 1970-01-01 example doy is 306 and mp is 1532 /
    // 153 = 10, which gives day 1 and month 1.
    const int64_t mp = (5 * doy + 2) / 153;
    c.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    c.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year that began before them, hence the added
    // 1: 369 + 1600 + 1 = 1970.
    c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
    return c;
}

// Fixed English names, since mail dates must not follow the locale. The order matches Civil's
// weekday.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// Joins words with single spaces and breaks lines only between them, so a caller must pass as one
// word whatever must not be split. With no words the result is the name, a colon and CRLF.
std::string FoldHeader(std::string_view name, const Words& words) {
    std::string out(name);
    out += ':';
    size_t column = out.size();
    bool wordOnLine = false;
    for (const std::string& word : words) {
        // The first word stays on the line of the header name even if it is too long, because a
        // fold before it would leave a line without content. Later lines receive a word right
        // after the break, so wordOnLine needs no reset.
        if (column + 1 + word.size() > kFoldColumn && wordOnLine) {
            out += "\r\n";
            column = 0;
        }
        // After a fold this same space is the white space that marks a continuation line.
        out += ' ';
        out += word;
        column += 1 + word.size();
        wordOnLine = true;
    }
    out += "\r\n";
    return out;
}

namespace {

void AppendEncoded(std::string_view utf8, size_t limit, Words& words) {
    if (utf8.empty()) return;
    // Takes Q unless base64 is shorter for the whole text. "Müller" is 7 bytes, 11 in Q and 12 in
    // base64, so Q; "café" is 9 against 8, so base64.
    const bool q = QLength(utf8) <= (utf8.size() + 2) / 3 * 4;
    size_t i = 0;
    while (i < utf8.size()) {
        // Whole characters, as many as fit one word.
        size_t end = i;
        size_t encoded = 0;
        while (end < utf8.size()) {
            const size_t n = CharLength(utf8, end);
            // Q lengths simply add up, but base64 grows in groups of three bytes, so its length is
            // worked out anew for the whole piece.
            const size_t grown = q ? encoded + QLength(utf8.substr(end, n)) : (end + n - i + 2) / 3 * 4;
            // The test for end > i lets a single character through even if it exceeds the limit;
            // otherwise the outer loop would not advance.
            if (grown > limit && end > i) break;
            encoded = grown;
            end += n;
        }
        const std::string_view piece = utf8.substr(i, end - i);
        std::string word = q ? "=?utf-8?q?" : "=?utf-8?b?";
        if (q) AppendQ(piece, word);
        else word += Base64Plain(piece);
        // A word is complete in itself, with its own base64 padding, and holds whole characters.
        // Decoders drop the space between adjacent encoded words, so the text's own spaces are
        // kept inside the words.
        word += "?=";
        words.push_back(std::move(word));
        i = end;
    }
}

}  // namespace

void AppendEncodedWords(std::string_view utf8, Words& words) { AppendEncoded(utf8, kEncodedWordText, words); }

void AppendUnstructured(std::string_view utf8, Words& words) {
    if (utf8.empty()) return;
    // Plain words are joined again by single spaces and may be folded there, so text with outer or
    // double spaces would not survive. Text with "=?" could be mistaken for an encoded word.
    bool plain = IsPrintableAscii(utf8) && utf8.find("=?") == std::string_view::npos && utf8.front() != ' ' &&
                 utf8.back() != ' ' && utf8.find("  ") == std::string_view::npos;
    Words split;
    for (size_t start = 0; plain;) {
        const size_t space = utf8.find(' ', start);
        const std::string_view word = utf8.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start);
        // One word over the limit sends the whole text to the encoded form, which can be broken
        // across lines. The pieces gathered in split are then dropped.
        if (word.size() > kLongestPlainWord) plain = false;
        split.emplace_back(word);
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    if (plain) words.insert(words.end(), split.begin(), split.end());
    else AppendEncodedWords(utf8, words);
}

// Tries the most readable form first: bare atoms, then one quoted string, then encoded words mixed
// with atoms. Blank text appends nothing.
void AppendPhrase(std::string_view utf8, Words& words) {
    while (!utf8.empty() && (utf8.front() == ' ' || utf8.front() == '\t')) utf8.remove_prefix(1);
    while (!utf8.empty() && (utf8.back() == ' ' || utf8.back() == '\t')) utf8.remove_suffix(1);
    if (utf8.empty()) return;
    // A word that reads as an encoded word must not be left for a decoder to decode.
    const bool looksEncoded = utf8.find("=?") != std::string_view::npos;
    // AtomWords has already appended the atoms when it returns true.
    if (!looksEncoded && AtomWords(utf8, &words)) return;
    // Catches names such as "Smith, John", where the comma is not allowed in an atom. The quoted
    // string is a single word, so FoldHeader does not break inside it.
    if (!looksEncoded && IsPrintableAscii(utf8) && utf8.size() <= kLongestQuoted) {
        words.push_back(Quoted(utf8));
        return;
    }
    // Atoms stay as they are between the encoded runs, each run of other words (with the single
    // spaces inside it) one encoded word; with double spaces or control characters, one run.
    const bool singleSpaced = utf8.find("  ") == std::string_view::npos &&
                              std::none_of(utf8.begin(), utf8.end(), [](char c) { return c >= 0 && c < 0x20; });
    // Splitting at spaces would lose double ones, so the whole text is encoded and a decoder gets
    // it back unchanged.
    if (!singleSpaced) {
        AppendEncoded(utf8, kPhraseRunText, words);
        return;
    }
    // Start of the pending run of words that need encoding, or npos when there is none. "Anna
    // Müller Lee" becomes "Anna", "=?utf-8?q?M=C3=BCller?=" and "Lee".
    size_t runStart = std::string_view::npos;
    size_t start = 0;
    while (true) {
        const size_t space = utf8.find(' ', start);
        const size_t end = space == std::string_view::npos ? utf8.size() : space;
        const std::string_view atom = utf8.substr(start, end - start);
        // With "=?" in the text no atom counts as plain, so the whole name becomes one run.
        const bool plain = !looksEncoded && AtomWords(atom, nullptr);
        if (plain && runStart != std::string_view::npos) {
            // The run ends before the space in front of this atom, as FoldHeader writes that space
            // again. In the example the run starts at 5 and "Lee" at 13, so 13 - 1 - 5 = 7 bytes
            // are encoded.
            AppendEncoded(utf8.substr(runStart, start - 1 - runStart), kPhraseRunText, words);
            runStart = std::string_view::npos;
        }
        if (plain) words.emplace_back(atom);
        else if (runStart == std::string_view::npos) runStart = start;
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    // A run that reaches the end of the name has no plain atom after it to close it.
    if (runStart != std::string_view::npos) AppendEncoded(utf8.substr(runStart), kPhraseRunText, words);
}

std::string AddrSpec(std::string_view address) {
    // The last "@" separates the domain, so an earlier one stays in the local part and causes it
    // to be quoted. Without "@" the whole text is treated as the local part.
    const size_t at = address.rfind('@');
    const std::string_view local = at == std::string_view::npos ? address : address.substr(0, at);
    const std::string_view domain = at == std::string_view::npos ? std::string_view() : address.substr(at);
    bool dotAtom = !local.empty() && local.front() != '.' && local.back() != '.' &&
                   local.find("..") == std::string_view::npos;
    for (char c : local) dotAtom = dotAtom && (c == '.' || IsAtext(static_cast<unsigned char>(c)));
    std::string out = dotAtom ? std::string(local) : Quoted(local);
    out += domain;
    return out;
}

// Returns false, with nothing appended and no comma, when both name and address are empty.
bool AppendMailbox(std::string_view name, std::string_view address, bool comma, Words& words) {
    const size_t at = address.rfind('@');
    // Needs at least one character on both sides of the last "@".
    const bool usable = at != std::string_view::npos && at > 0 && at + 1 < address.size();
    // An address that cannot be used, such as "root", is still shown to the reader as a name.
    if (!usable && name.empty()) name = address;
    if (!usable && name.empty()) return false;
    if (usable) {
        // A name that only repeats the address is left out.
        if (name.empty() || name == address) {
            words.push_back(AddrSpec(address));
        } else {
            AppendPhrase(name, words);
            std::string angle = "<";
            angle.append(AddrSpec(address)).append(">");
            words.push_back(std::move(angle));
        }
    } else {
        AppendPhrase(name, words);
        // A name without a usable address is written as an empty group, "root :;", which is valid
        // address syntax and keeps the name visible.
        words.emplace_back(":;");
    }
    if (comma) words.back() += ',';
    return true;
}

void AppendParameter(std::string_view name, std::string_view utf8, Words& words) {
    // The separator goes onto the preceding word so that a fold falls after it. The header's main
    // value must therefore already be in words.
    if (!words.empty()) words.back() += ';';
    // Short printable text takes the simple form, name="value". Empty text comes this way too.
    if (IsPrintableAscii(utf8) && utf8.size() <= 60 && utf8.find("=?") == std::string_view::npos) {
        words.push_back(std::string(name) + "=" + Quoted(utf8));
        return;
    }
    // RFC 2231: percent-encoded UTF-8, in segments of whole characters.
    constexpr size_t kSegment = 60;
    std::vector<std::string> segments;
    std::string current;
    for (size_t i = 0; i < utf8.size();) {
        const size_t n = CharLength(utf8, i);
        std::string piece;
        for (size_t k = 0; k < n; ++k) {
            const unsigned char c = static_cast<unsigned char>(utf8[i + k]);
            if (IsAttributeChar(c)) {
                piece += static_cast<char>(c);
            } else {
                piece += '%';
                piece += kHex[c >> 4];
                piece += kHex[c & 15];
            }
        }
        // A segment is closed before a character that would overflow it, so neither a percent
        // escape nor a multi-byte character is divided between segments.
        if (!current.empty() && current.size() + piece.size() > kSegment) {
            segments.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is emptied before reuse.
            current.clear();
        }
        current += piece;
        i += n;
    }
    segments.push_back(std::move(current));
    for (size_t s = 0; s < segments.size(); ++s) {
        std::string word(name);
        // Segments are numbered only if there are several: "filename*=utf-8''..." for one,
        // "filename*0*=utf-8''..." and "filename*1*=..." for two.
        if (segments.size() > 1) word.append("*").append(std::to_string(s));
        word += "*=";
        // The charset and the empty language, between the two quotes, belong to the first segment
        // alone.
        if (s == 0) word += "utf-8''";
        word += segments[s];
        if (s + 1 < segments.size()) word += ';';
        words.push_back(std::move(word));
    }
}

// Gives the type in lower case, or an empty string if it is not exactly two tokens around a slash:
// "Image/PNG" gives "image/png", while "text/html; charset=x" gives "" because of the semicolon.
std::string MediaType(std::string_view text) {
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size() || text.size() > 127) return {};
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A second slash is not a token character, so it is refused here.
        if (i != slash && !IsTokenChar(c)) return {};
        out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return out;
}

std::string Rfc5322Date(int64_t millisSince1970) {
    const Civil c = ToCivil(millisSince1970);
    char text[48];
    // The zone is fixed because ToCivil works in UTC. Time 0 gives "Thu, 1 Jan 1970 00:00:00
    // +0000".
    std::snprintf(text, sizeof text, "%s, %u %s %04lld %02u:%02u:%02u +0000", kDays[c.weekday], c.day,
                  kMonths[c.month - 1], static_cast<long long>(c.year), c.hour, c.minute, c.second);
    return text;
}

std::string AscTime(int64_t millisSince1970) {
    const Civil c = ToCivil(millisSince1970);
    char text[48];
    // The day is padded with a space to two places, as asctime does, but no line feed is added:
    // the caller supplies it.
    std::snprintf(text, sizeof text, "%s %s %2u %02u:%02u:%02u %04lld", kDays[c.weekday], kMonths[c.month - 1], c.day,
                  c.hour, c.minute, c.second, static_cast<long long>(c.year));
    return text;
}

// Turns CRLF, a lone CR and a lone LF into one CRLF apiece. QuotedPrintable recognises only CRLF
// as a line end and would encode a lone CR or LF as data.
std::string CrlfLines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string QuotedPrintable(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        const bool hardBreak = end != std::string_view::npos;
        if (!hardBreak) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        const size_t quotes = line.find_first_not_of('>');
        // Also true for quoted forms such as ">From ", which mbox files treat specially as well.
        const bool fromLine = quotes != std::string_view::npos && line.substr(quotes, 5) == "From ";
        size_t column = 0;
        for (size_t i = 0; i < line.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            const bool last = i + 1 == line.size();
            // White space at the end of a line is encoded because mail transport may strip it. "="
            // is encoded because it introduces escapes.
            bool encode = !((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last));
            // Hides a leading dot, which SMTP treats specially, and a "From " line: "From x"
            // becomes "=46rom x" and ">From x" becomes "=3EFrom x".
            if (i == 0 && (c == '.' || fromLine)) encode = true;
            const size_t width = encode ? 3 : 1;
            // Room for the soft break's "=" (and, on the line's last character, none needed).
            const size_t limit = last ? kBodyLineLength : kBodyLineLength - 1;
            // The width of a whole escape is tested at once, so a soft break does not fall inside
            // "=XX".
            if (column + width > limit) {
                out += "=\r\n";
                column = 0;
            }
            if (encode) {
                out += '=';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
            column += width;
        }
        if (hardBreak) out += "\r\n";
        start = hardBreak ? end + 2 : end;
    }
    return out;
}

// Size of the output of Base64 for n bytes, known without encoding them. Each line, the last
// included, ends in CRLF: 0 bytes give 0, and 1 byte gives 4 + 2 = 6.
size_t Base64Length(size_t n) {
    const size_t chars = (n + 2) / 3 * 4;
    const size_t lines = (chars + kBodyLineLength - 1) / kBodyLineLength;
    return chars + 2 * lines;
}

void Base64Lines::PutQuad(const unsigned char* three, size_t n, std::string& out) {
    // Bytes past n are not read, so a partly filled held_ may be passed with n of 1 or 2.
    const unsigned v = (three[0] << 16) | ((n > 1 ? three[1] : 0) << 8) | (n > 2 ? three[2] : 0);
    const char quad[4] = {kBase64[v >> 18], kBase64[(v >> 12) & 63], n > 1 ? kBase64[(v >> 6) & 63] : '=',
                          n > 2 ? kBase64[v & 63] : '='};
    out.append(quad, 4);
    column_ += 4;
    // The test is for equality, so kBodyLineLength has to be a multiple of 4 for lines to break at
    // all.
    if (column_ == kBodyLineLength) {
        out += "\r\n";
        column_ = 0;
    }
}

// Input may come in pieces of any size. Add("ab") holds two bytes, Add("cd") completes "YWJj" and
// holds "d", and Finish then writes "ZA==" and the line end.
void Base64Lines::Add(std::string_view bytes, std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    // Tops up a group left by an earlier call. If it is still short afterwards, n is 0 and the
    // loops below do nothing.
    while (heldCount_ != 0 && heldCount_ < 3 && n != 0) {
        held_[heldCount_++] = *p++;
        --n;
    }
    if (heldCount_ == 3) {
        PutQuad(held_, 3, out);
        heldCount_ = 0;
    }
    out.reserve(out.size() + n / 3 * 4 + n / 3 * 4 / kBodyLineLength * 2 + 8);
    for (; n >= 3; p += 3, n -= 3) PutQuad(p, 3, out);
    // Keeps the last one or two bytes back, since padding in the middle of the data would corrupt
    // it.
    for (; n != 0; --n) held_[heldCount_++] = *p++;
}

// Must follow the last Add, or held bytes are lost. The state is reset, so the object can encode
// again.
void Base64Lines::Finish(std::string& out) {
    if (heldCount_ != 0) PutQuad(held_, heldCount_, out);
    heldCount_ = 0;
    // A full line already has its CRLF from PutQuad, and a second one would add an empty line.
    if (column_ != 0) out += "\r\n";
    column_ = 0;
}

std::string Base64(std::string_view bytes) {
    std::string out;
    Base64Lines lines;
    lines.Add(bytes, out);
    lines.Finish(out);
    return out;
}

// Control characters count as ASCII here, unlike in IsPrintableAscii. The cast is needed because
// char may be signed, which would make high bytes negative and let them pass.
bool IsAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace mime
