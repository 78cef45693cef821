// halbase: reads numbers (decimal with fraction and exponent, or integer in another radix) and truth words.
#include "halbase/number_parse.h"

#include <limits>
#include <type_traits>

namespace vesk::detail {
namespace {

// A decimal value kept exactly enough for rounding to 32 bits: value = digits × 10^exponent,
// digits being at most kMaxDigits significant digits without leading zeros.
constexpr int kMaxDigits = 20;
// Bounds the exponent counters, so an endless run of zeros or exponent digits cannot overflow
// them.
constexpr int64_t kExponentCap = 1000000;

// Only digits[0] to digits[count - 1] are ever set. The first stored digit is never 0, so count ==
// 0 means the value is zero, which both roundDecimal and parseBooleanImpl rely on.
struct Decimal {
    char digits[kMaxDigits];
    int count = 0;
    int64_t exponent = 0;
    bool negative = false;
};

template <typename C>
bool isBlank(C c) {
    return c == C(' ') || c == C('\t') || c == C('\r') || c == C('\n');
}

// Letters count as 10 to 35 in either case. The 99 for anything else exceeds every accepted radix,
// so a single "< radix" test also rejects non-digits.
template <typename C>
int digitValue(C c) {
    auto u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<C>>(c));
    if (u >= '0' && u <= '9') return static_cast<int>(u - '0');
    if (u >= 'a' && u <= 'z') return static_cast<int>(u - 'a' + 10);
    if (u >= 'A' && u <= 'Z') return static_cast<int>(u - 'A' + 10);
    return 99;
}

template <typename C>
size_t skipBlanks(std::basic_string_view<C> text, size_t pos) {
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    return pos;
}

// Reads a radix-10 number at pos; returns the position after it, or npos when there is none.
template <typename C>
size_t readDecimal(std::basic_string_view<C> text, size_t pos, Decimal& out) {
    const size_t n = text.size();
    if (pos < n && (text[pos] == C('+') || text[pos] == C('-'))) {
        out.negative = text[pos] == C('-');
        ++pos;
    }
    bool sawDigit = false;
    while (pos < n && digitValue(text[pos]) < 10) {
        int d = digitValue(text[pos++]);
        sawDigit = true;
        // Leading zeros prove that a number is present but are not stored, so they use up none of
        // the kMaxDigits places.
        if (out.count == 0 && d == 0) continue;
        if (out.count < kMaxDigits) {
            out.digits[out.count++] = static_cast<char>(d);
        } else if (out.exponent < kExponentCap) {
            ++out.exponent;  // an integer digit beyond what rounding needs
        }
    }
    if (pos < n && text[pos] == C('.')) {
        size_t p = pos + 1;
        bool fractionDigit = false;
        while (p < n && digitValue(text[p]) < 10) {
            int d = digitValue(text[p++]);
            fractionDigit = true;
            // Zeros right after the point only shift the scale: "0.05" becomes digit 5 with
            // exponent -2.
            if (out.count == 0 && d == 0) {
                if (out.exponent > -kExponentCap) --out.exponent;
                continue;
            }
            // Fraction digits past the twentieth are dropped without touching the exponent, since
            // they carry no weight in the kept digits.
            if (out.count < kMaxDigits) {
                out.digits[out.count++] = static_cast<char>(d);
                if (out.exponent > -kExponentCap) --out.exponent;
            }
        }
        // A digit on either side of the point is enough: "5." and ".5" are numbers, while a lone
        // "." is left unread.
        if (sawDigit || fractionDigit) {
            pos = p;
            sawDigit = true;
        }
    }
    if (!sawDigit) return std::basic_string_view<C>::npos;
    // The exponent is consumed only when a digit follows, so "5e+" reads as 5 and the returned
    // position stays on the 'e'.
    if (pos < n && (text[pos] == C('e') || text[pos] == C('E'))) {
        size_t p = pos + 1;
        bool negExp = false;
        if (p < n && (text[p] == C('+') || text[p] == C('-'))) {
            negExp = text[p] == C('-');
            ++p;
        }
        if (p < n && digitValue(text[p]) < 10) {
            int64_t e = 0;
            while (p < n && digitValue(text[p]) < 10) {
                e = e * 10 + digitValue(text[p++]);
                if (e > kExponentCap) e = kExponentCap;
            }
            out.exponent += negExp ? -e : e;
            pos = p;
        }
    }
    return pos;
}

// The negative side reaches one further than the positive: a magnitude of 2147483648 gives
// INT32_MIN when negative but INT32_MAX when positive. It is returned directly because that
// magnitude does not fit a positive int32_t to be negated.
int32_t clampToInt32(bool negative, uint64_t magnitude) {
    if (negative) {
        if (magnitude >= uint64_t{1} << 31) return std::numeric_limits<int32_t>::min();
        return -static_cast<int32_t>(magnitude);
    }
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(magnitude);
}

int32_t roundDecimal(const Decimal& d) {
    if (d.count == 0) return 0;
    // Number of digits left of the decimal point. "12.5" is held as 125 with exponent -1, giving
    // 2: the loop builds 12, then digits[2] is 5 and lifts it to 13. For "0.05" the result is -1,
    // so nothing is built or rounded.
    const int64_t integerDigits = d.count + d.exponent;
    // With a nonzero first digit, eleven integer digits already exceed the 32-bit range, so the
    // largest magnitude is passed to force the clamp. This also keeps the loop below to ten
    // rounds, whatever the exponent.
    if (integerDigits > 10) return clampToInt32(d.negative, ~uint64_t{0});
    uint64_t magnitude = 0;
    for (int64_t i = 0; i < integerDigits; ++i)
        magnitude = magnitude * 10 + (i < d.count ? static_cast<uint64_t>(d.digits[i]) : 0);
    // Halves away from zero: only the first dropped digit decides.
    if (integerDigits >= 0 && integerDigits < d.count && d.digits[integerDigits] >= 5) ++magnitude;
    return clampToInt32(d.negative, magnitude);
}

// Sets endIndex to start first and moves it only on success, so a caller can tell a real 0 from
// unreadable text, even when blanks were skipped. Radix 10 takes fractions and exponents through
// Decimal; other radixes read plain integer digits.
template <typename C>
int32_t parseLongImpl(std::basic_string_view<C> text, int32_t start, int32_t* endIndex, int32_t radix) {
    if (endIndex) *endIndex = start;
    if (start < 0 || static_cast<size_t>(start) >= text.size()) return 0;
    size_t pos = skipBlanks(text, static_cast<size_t>(start));
    if (radix == 10) {
        Decimal d;
        size_t end = readDecimal(text, pos, d);
        if (end == std::basic_string_view<C>::npos) return 0;
        if (endIndex) *endIndex = static_cast<int32_t>(end);
        return roundDecimal(d);
    }
    if (radix < 2 || radix > 36) return 0;
    const size_t n = text.size();
    bool negative = false;
    if (pos < n && (text[pos] == C('+') || text[pos] == C('-'))) {
        negative = text[pos] == C('-');
        ++pos;
    }
    // The prefix is skipped only if a hex digit follows it. "0x1F" gives 31, whereas "0x" alone
    // reads as 0 and ends at the 'x'.
    if (radix == 16 && pos + 2 < n && text[pos] == C('0') && (text[pos + 1] == C('x') || text[pos + 1] == C('X')) &&
        digitValue(text[pos + 2]) < 16)
        pos += 2;
    uint64_t magnitude = 0;
    bool sawDigit = false;
    while (pos < n && digitValue(text[pos]) < radix) {
        magnitude = magnitude * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digitValue(text[pos++]));
        // Holding the value at 2^33 keeps the next multiplication within 64 bits, so a digit run
        // of any length clamps instead of wrapping round.
        if (magnitude > (uint64_t{1} << 33)) magnitude = uint64_t{1} << 33;  // clamps below anyway
        sawDigit = true;
    }
    if (!sawDigit) return 0;
    if (endIndex) *endIndex = static_cast<int32_t>(pos);
    return clampToInt32(negative, magnitude);
}

// Expects word in lower case and folds only ASCII capitals in the text. The end position is
// written only on a match.
template <typename C>
bool matchWord(std::basic_string_view<C> text, size_t pos, const char* word, size_t& end) {
    size_t i = 0;
    for (; word[i]; ++i) {
        if (pos + i >= text.size()) return false;
        auto c = static_cast<uint32_t>(static_cast<std::make_unsigned_t<C>>(text[pos + i]));
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        if (c != static_cast<uint32_t>(word[i])) return false;
    }
    // The word must be followed by a blank or the end of the text, so "yes" matches but
    // "yesterday" and "yes," do not.
    if (pos + i < text.size() && !isBlank(text[pos + i])) return false;
    end = pos + i;
    return true;
}

// A number is tried first, then the two words; text that is neither gives false with endIndex
// still at start.
template <typename C>
bool parseBooleanImpl(std::basic_string_view<C> text, int32_t start, int32_t* endIndex) {
    if (endIndex) *endIndex = start;
    if (start < 0 || static_cast<size_t>(start) >= text.size()) return false;
    size_t pos = skipBlanks(text, static_cast<size_t>(start));
    Decimal d;
    size_t end = readDecimal(text, pos, d);
    if (end != std::basic_string_view<C>::npos) {
        if (endIndex) *endIndex = static_cast<int32_t>(end);
        // Tests the unrounded value: "0.2" is true here although parseLongImpl would round it to
        // 0.
        return d.count != 0;
    }
    if (matchWord(text, pos, "true", end) || matchWord(text, pos, "yes", end)) {
        if (endIndex) *endIndex = static_cast<int32_t>(end);
        return true;
    }
    return false;
}

}  // namespace

int32_t parseLong(std::u16string_view text, int32_t start, int32_t* endIndex, int32_t radix) {
    return parseLongImpl(text, start, endIndex, radix);
}
int32_t parseLong(std::string_view text, int32_t start, int32_t* endIndex, int32_t radix) {
    return parseLongImpl(text, start, endIndex, radix);
}
bool parseBoolean(std::u16string_view text, int32_t start, int32_t* endIndex) {
    return parseBooleanImpl(text, start, endIndex);
}
bool parseBoolean(std::string_view text, int32_t start, int32_t* endIndex) {
    return parseBooleanImpl(text, start, endIndex);
}

}  // namespace vesk::detail
