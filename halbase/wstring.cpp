// halbase: vesk::WString operations, UTF-8 conversion and the integer appender.
#include "halbase/wstring.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "halbase/number_parse.h"

namespace vesk {
namespace {

// Implements a UTF-16 string over one std::u16string, with positions and counts passed as signed
// 32-bit integers. Text enters as 16-bit units, as bytes widened one to one, or through a UTF-8
// decoder that replaces ill-formed input instead of failing. The appending overloads for ranges,
// strings and views meet in the string_view one, which tests the combined length before it touches
// the contents. Searches turn npos into -1, and number and truth-value parsing is handed to the
// detail functions with a view of the units.
constexpr size_t kMaxUnits = static_cast<size_t>(std::numeric_limits<int32_t>::max());
constexpr char16_t kReplacement = 0xFFFD;

// Keeps length() truthful, since it casts the size to int32_t. The appenders call it before
// changing s_, so a refused append leaves the old text in place.
void checkLength(size_t n) {
    if (n > kMaxUnits) throw std::length_error("vesk::WString longer than INT32_MAX");
}

size_t cstrLength(const char16_t* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

// Folds A to Z only; other units, accented letters included, come back as they are, so the result
// does not depend on a locale.
char16_t foldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

void appendLatin1(std::u16string& out, const char* chars, size_t count) {
    const size_t base = out.size();
    out.resize(base + count);
    // The cast to unsigned char matters where char is signed: byte 0xE9 must become U+00E9, not a
    // sign-extended 0xFFE9.
    for (size_t i = 0; i < count; ++i) out[base + i] = static_cast<unsigned char>(chars[i]);
}

// Writes the code point's UTF-8 bytes at o; returns the position after them.
char* putUtf8(char* o, uint32_t cp) {
    if (cp < 0x80) {
        *o++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *o++ = static_cast<char>(0xC0 | (cp >> 6));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *o++ = static_cast<char>(0xE0 | (cp >> 12));
        *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *o++ = static_cast<char>(0xF0 | (cp >> 18));
        *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return o;
}

// True only for a high surrogate directly followed by a low one. The bounds test comes before s[i
// + 1] is read, so a high surrogate at the very end counts as unpaired.
bool IsPairAt(std::u16string_view s, size_t i) {
    return s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF;
}

}  // namespace

WString::WString(const char* latin1) {
    if (latin1) {
        const size_t n = std::char_traits<char>::length(latin1);
        checkLength(n);
        appendLatin1(s_, latin1, n);
    }
}

WString::WString(const char16_t* text) {
    if (text) setValue(text);
}

WString::WString(const char16_t* chars, int32_t count) { setValue(chars, 0, count); }

WString::WString(std::u16string_view text) : s_(text) { checkLength(s_.size()); }

WString::WString(const WString& other, int32_t pos) {
    if (pos < 0) pos = 0;
    if (pos < other.length()) s_.assign(other.s_, static_cast<size_t>(pos));
}

WString WString::fromUtf8(std::string_view utf8) {
    // The limit is applied to the bytes, not to the decoded units, so input of more than INT32_MAX
    // bytes is refused even if its text would be shorter.
    checkLength(utf8.size());
    WString result;
    std::u16string& out = result.s_;
    // Every byte gives at most one unit (a four-byte sequence gives two), so the bytes' count
    // bounds the result; write through a pointer and cut to size at the end.
    out.resize(utf8.size());
    char16_t* o = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    size_t i = 0;
    while (i < n) {
        // Runs of ASCII, the bulk of mail text, eight bytes at a time.
        while (i + 8 <= n) {
            // memcpy lets the eight bytes be loaded from any alignment. The mask tests the top bit
            // of each byte, so byte order plays no part; one non-ASCII byte sends the whole block
            // to the single-byte path below.
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ull) break;
            for (int k = 0; k < 8; ++k) o[k] = p[i + k];
            o += 8;
            i += 8;
        }
        // The block loop may have consumed exactly the last byte, and p[i] would then lie past the
        // input.
        if (i >= n) break;
        const unsigned char b = p[i];
        if (b < 0x80) {
            *o++ = b;
            ++i;
            continue;
        }
        // Lead byte: number of continuation bytes and the allowed range of the first one, so
        // that overlong forms, surrogates and values above U+10FFFF fail at the earliest byte.
        int extra = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        uint32_t cp = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            cp = b & 0x0F;
            // These bounds narrow the second byte only. After E0, a byte below A0 would be an
            // overlong form; after ED, one above 9F would encode a surrogate. F0 and F4 below do
            // the same for overlong forms and for values above U+10FFFF.
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            *o++ = kReplacement;
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            if (j >= n || p[j] < lo || p[j] > hi) {
                ok = false;
                break;
            }
            // Each continuation byte adds six bits. E2 82 AC starts with cp = 2, becomes 0x82,
            // then 0x20AC, the euro sign.
            cp = (cp << 6) | (p[j] & 0x3F);
            // From the second continuation byte on, the ordinary range 80 to BF applies again.
            lo = 0x80;
            hi = 0xBF;
        }
        if (!ok) {
            *o++ = kReplacement;  // one replacement for the maximal ill-formed subpart
            // Resumes at the byte that did not fit, without consuming it, as it may start a valid
            // character. F0 9F 41 gives one U+FFFD and then "A"; E0 80 gives two, because the 80
            // is then read as a stray byte.
            i = j;
            continue;
        }
        if (cp >= 0x10000) {
            // Splits the 20 bits left after the subtraction into two halves of ten. U+1F600 leaves
            // 0xF600, which gives D83D and DE00.
            cp -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 | (cp >> 10));
            *o++ = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
        } else {
            *o++ = static_cast<char16_t>(cp);
        }
        i = j;
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return result;
}

// Both passes must classify units alike: the second writes through a bare pointer with no bounds
// check, so a change to one branch needs the matching change in the size count.
std::string WString::toUtf8() const {
    // The size first, then the bytes through a pointer: two passes cost less than a push_back a
    // byte, and the result is allocated once, to its size.
    const std::u16string_view units = s_;
    size_t size = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t c = units[i];
        if (c < 0x80) {
            size += 1;
        } else if (c < 0x800) {
            size += 2;
        } else if (IsPairAt(units, i)) {
            size += 4;
            ++i;
        } else {
            size += 3;  // a lone surrogate is U+FFFD, three bytes too
        }
    }
    std::string out(size, '\0');
    char* o = out.data();
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
            continue;
        }
        if (IsPairAt(units, i)) {
            // The inverse of the split in fromUtf8: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The extra ++i skips the low surrogate already used.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(units[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        o = putUtf8(o, c);
    }
    return out;
}

void WString::setValue(const char16_t* chars, int32_t start, int32_t count) {
    if (!chars || count < 1) {
        s_.clear();
        return;
    }
    // The caller must guarantee that count units are readable from chars + start; no terminator is
    // looked for.
    s_.assign(chars + start, static_cast<size_t>(count));
}

void WString::setValue(const char* chars, int32_t start, int32_t count) {
    s_.clear();
    if (chars && count > 0) appendLatin1(s_, chars + start, static_cast<size_t>(count));
}

void WString::setValue(const char16_t* text) {
    if (!text) {
        s_.clear();
        return;
    }
    const size_t n = cstrLength(text);
    checkLength(n);
    s_.assign(text, n);
}

WString& WString::append(const char16_t* chars, int32_t start, int32_t count) {
    if (chars && count > 0) append(std::u16string_view(chars + start, static_cast<size_t>(count)));
    return *this;
}

WString& WString::append(const WString& other) { return append(other.view()); }

WString& WString::append(std::u16string_view text) {
    checkLength(s_.size() + text.size());
    s_.append(text);
    return *this;
}

WString& WString::append(const char* latin1) {
    if (latin1) {
        const size_t n = std::char_traits<char>::length(latin1);
        checkLength(s_.size() + n);
        appendLatin1(s_, latin1, n);
    }
    return *this;
}

WString& WString::append(char16_t c) {
    checkLength(s_.size() + 1);
    s_.push_back(c);
    return *this;
}

// Digits come out lowest first into buffer and are pushed back in reverse. For 0x37001F in radix
// 16 with minDigits 8, n is 6 and pad is 2, giving "0037001F". The sign does not count towards
// minDigits: -5 with minDigits 3 gives "-005".
WString& WString::appendDigits(uint64_t magnitude, bool negative, int32_t minDigits, int32_t radix, bool lowerCase) {
    if (radix < 2 || radix > 36) return *this;
    const char* digitChars = lowerCase ? "0123456789abcdefghijklmnopqrstuvwxyz" : "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // Radix 2 is the longest case: a 64-bit magnitude has at most 64 digits.
    char16_t buffer[64];
    int n = 0;
    // The body runs once even for zero, so 0 appends "0" and not an empty string.
    do {
        buffer[n++] = static_cast<char16_t>(digitChars[magnitude % static_cast<uint64_t>(radix)]);
        magnitude /= static_cast<uint64_t>(radix);
    } while (magnitude != 0);
    const size_t pad = minDigits > n ? static_cast<size_t>(minDigits - n) : 0;
    checkLength(s_.size() + pad + static_cast<size_t>(n) + (negative ? 1 : 0));
    if (negative) s_.push_back(u'-');
    s_.append(pad, u'0');
    while (n > 0) s_.push_back(buffer[--n]);
    return *this;
}

int32_t WString::indexOf(char16_t c, int32_t from) const noexcept {
    if (from < 0) from = 0;
    if (from >= length()) return -1;
    const size_t pos = s_.find(c, static_cast<size_t>(from));
    return pos == std::u16string::npos ? -1 : static_cast<int32_t>(pos);
}

int32_t WString::lastIndexOf(char16_t c) const noexcept {
    const size_t pos = s_.rfind(c);
    return pos == std::u16string::npos ? -1 : static_cast<int32_t>(pos);
}

int32_t WString::lastIndexOf(char16_t c, int32_t from) const noexcept {
    if (from < 0) return -1;
    // rfind accepts a position past the end and then searches the whole string, so only a negative
    // from needs its own test.
    const size_t pos = s_.rfind(c, static_cast<size_t>(from));
    return pos == std::u16string::npos ? -1 : static_cast<int32_t>(pos);
}

int32_t WString::indexOf(std::u16string_view text, int32_t from) const noexcept {
    if (from < 0) from = 0;
    // Unlike the single-unit search, from == length() is let through, so that empty text is found
    // at the end.
    if (from > length()) return -1;
    const size_t pos = s_.find(text, static_cast<size_t>(from));
    return pos == std::u16string::npos ? -1 : static_cast<int32_t>(pos);
}

int32_t WString::replace(char16_t from, char16_t to) noexcept {
    int32_t replaced = 0;
    for (char16_t& c : s_) {
        if (c == from) {
            c = to;
            ++replaced;
        }
    }
    return replaced;
}

// No length check is needed, as an int32_t n cannot exceed the limit.
void WString::setLength(int32_t n, char16_t pad) { s_.resize(static_cast<size_t>(std::max(n, 0)), pad); }

void WString::deleteSubstring(int32_t start, int32_t count) {
    // A negative start moves to 0 without shortening count: start -2 with count 3 removes the
    // first three units.
    if (start < 0) start = 0;
    if (count < 1 || start >= length()) return;
    s_.erase(static_cast<size_t>(start), static_cast<size_t>(count));
}

WString WString::substring(int32_t start, int32_t count) const {
    if (start < 0) start = 0;
    if (start >= length()) return WString();
    // substr cuts an overlong count itself: start 4 and count 10 on "abcdef" give "ef".
    const size_t n = count < 0 ? std::u16string::npos : static_cast<size_t>(count);
    return WString(std::u16string_view(s_).substr(static_cast<size_t>(start), n));
}

bool WString::equalsIgnoreCase(const char* latin1) const noexcept {
    const char* text = latin1 ? latin1 : "";
    size_t i = 0;
    for (; i < s_.size(); ++i) {
        // Stops at the terminator of text, so nothing beyond it is read. A U+0000 inside this
        // string therefore never matches.
        if (!text[i]) return false;
        if (foldAscii(s_[i]) != foldAscii(static_cast<unsigned char>(text[i]))) return false;
    }
    return text[i] == '\0';
}

bool WString::equalsIgnoreCase(const WString& other) const noexcept {
    if (other.s_.size() != s_.size()) return false;
    for (size_t i = 0; i < s_.size(); ++i)
        if (foldAscii(s_[i]) != foldAscii(other.s_[i])) return false;
    return true;
}

int32_t WString::hashCode() const noexcept {
    uint32_t h = 0;
    // Unsigned arithmetic makes the wrap-around well defined. "ab" gives 97 * 31 + 98 = 3105.
    for (char16_t c : s_) h = h * 31 + c;
    return static_cast<int32_t>(h);
}

// Goes through toUtf8, so an unpaired surrogate arrives as U+FFFD and the original unit cannot be
// recovered from the result.
String WString::toString() const { return String(std::string_view(toUtf8())); }

int32_t WString::toLong(int32_t start, int32_t* endIndex, int32_t radix) const {
    return detail::parseLong(view(), start, endIndex, radix);
}

bool WString::toBoolean(int32_t start, int32_t* endIndex) const {
    return detail::parseBoolean(view(), start, endIndex);
}

}  // namespace vesk
