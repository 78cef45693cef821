// mervio xml: the UTXML tokenizer: block reads, memchr scans, no recursion, byte-offset positions.
#include "mervio/xml/utxml.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr size_t kBlock = 64 * 1024;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndian = true;  // word scans: the first byte of a word is its lowest
#else
constexpr bool kLittleEndian = false;
#endif
constexpr size_t kMaxReference = 64;  // "&#x0000000000010FFFF;" and the like; longer is malformed
constexpr uint32_t kPositionMagic = 0x50584D55;  // "UMXP"
constexpr uint16_t kPositionVersion = 1;
constexpr uint32_t kReplacement = 0xFFFD;

// Position flags.
constexpr uint16_t kPosContentOpen = 0x0001;
constexpr uint16_t kPosInCdata = 0x0002;
constexpr uint16_t kPosPendingEnd = 0x0004;
constexpr uint16_t kPosBomChecked = 0x0008;
constexpr uint16_t kPosModeShift = 8;  // two bits of Mode

enum class Mode : uint8_t { Prolog = 0, Content = 1, Epilog = 2, Done = 3 };

enum class Next { Eof, Text, Cdata, Comment, Pi, Doctype, Start, End, Bad, Short };

struct OpenElement {
    uint32_t nameOffset;
    uint32_t nameLength;
    int32_t id;
};

using Attribute = UTXMLAttributeSpan;

struct RawName {
    size_t offset;  // from the tag's '<'
    size_t length;
    uint64_t key;
};

struct NameSlot {
    const char *name;  // null: free
    uint64_t hash;
    uint32_t length;
    int32_t id;
    int32_t map;  // the index of the first registered map that holds the name
};

inline uint64_t load64(const unsigned char *p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
inline uint32_t load32(const unsigned char *p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// The k bytes (1 to 7) at p as a little-endian word with zero bytes above them, from loads of
// fixed size (a memcpy of k bytes is a call). back says that the 8 bytes before p + k may be
// read, as in a name of 8 bytes or more.
inline uint64_t loadTail(const unsigned char *p, size_t k, bool back) {
    if (back) return load64(p + k - 8) >> ((8 - k) * 8);
    if (k >= 4) return uint64_t(load32(p)) | (uint64_t(load32(p + k - 4)) << ((k - 4) * 8));
    return uint64_t(p[0]) | (uint64_t(p[k / 2]) << (k / 2 * 8)) | (uint64_t(p[k - 1]) << ((k - 1) * 8));
}

// A name's hash: its length and its first and last eight bytes (zero-padded when shorter), which
// tell the names of one vocabulary apart; the full comparison after it decides.
inline uint64_t hashName(const unsigned char *p, size_t n) {
    uint64_t a, b = 0;
    if (n >= 8) {
        a = load64(p);
        b = load64(p + n - 8);
    } else if (n > 0) {
        if constexpr (kLittleEndian) {
            a = loadTail(p, n, false);
        } else {
            a = 0;
            std::memcpy(&a, p, n);
        }
    } else {
        a = 0;
    }
    uint64_t h = (a ^ (0x9E3779B97F4A7C15ull * (n + 1))) * 0xFF51AFD7ED558CCDull;
    h = (h ^ (h >> 29) ^ b) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 32);
}

struct TagMap {
    const UTXMLTagMapEntry *rows = nullptr;
    int32_t count = 0;
};

// Bytes that text copies unchanged: printable ASCII but '<' and '&', plus tab and LF.
struct PlainTable {
    bool plain[256];
    constexpr PlainTable() : plain() {
        for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '<' && c != '&';
        plain[int('\t')] = plain[int('\n')] = true;
    }
};
constexpr PlainTable kText{};

// Bytes that end a plain run inside a tag, and bytes an attribute value copies unchanged.
struct TagTables {
    bool stop[256];
    bool valuePlain[256];
    constexpr TagTables() : stop(), valuePlain() {
        stop[0] = stop[int('<')] = stop[int('>')] = stop[int('"')] = stop[int('\'')] = true;
        for (int c = 0x20; c < 0x80; ++c) valuePlain[c] = c != '<' && c != '&';
    }
};
constexpr TagTables kTag{};

// Name bytes: ASCII letters, '_' and ':' start a name, digits, '-' and '.' may follow; every
// byte from 0x80 up is taken as part of a name (non-ASCII names are not classified further).
struct NameTable {
    bool start[256];
    bool part[256];
    constexpr NameTable() : start(), part() {
        for (int c = 0; c < 256; ++c) {
            start[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
            part[c] = start[c] || (c >= '0' && c <= '9') || c == '-' || c == '.';
        }
    }
};
constexpr NameTable kName{};

// For a word of eight ASCII bytes (none from 0x80 up): the high bit of each byte that is not a
// name character. Each test adds at most 0x7F to a byte below 0x80, so no carry crosses bytes
// and every byte's answer is exact.
inline uint64_t nonNameBytes(uint64_t x) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull, lows = ~highs;
    auto inRange = [](uint64_t v, unsigned lo, unsigned hi) {
        return (v + ones * (0x80 - lo)) & ~(v + ones * (0x7F - hi)) & highs;
    };
    const uint64_t underscore = x ^ (ones * '_');
    const uint64_t isUnderscore = ~(((underscore & lows) + lows) | underscore) & highs;
    const uint64_t name = inRange(x | (ones * 0x20), 'a', 'z') | inRange(x, '0', ':') | inRange(x, '-', '.') | isUnderscore;
    return ~name & highs;
}

inline bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isNameStart(unsigned char c) { return kName.start[c]; }
inline bool isNameChar(unsigned char c) { return kName.part[c]; }
// The end of the name bytes that start at p (p itself when none), eight bytes at a time while
// they are ASCII.
inline const unsigned char *scanName(const unsigned char *p, const unsigned char *e) {
    for (uint64_t w; e - p >= 8; p += 8) {
        std::memcpy(&w, p, 8);
        if (w & 0x8080808080808080ull) break;
        const uint64_t stop = nonNameBytes(w);
        if (stop == 0) continue;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        return p + (__builtin_ctzll(stop) >> 3);
#else
        break;
#endif
    }
    while (p < e && isNameChar(*p)) ++p;
    return p;
}
inline bool hasHighByte(const unsigned char *p, size_t n) {
    uint64_t any = 0;
    size_t i = 0;
    for (uint64_t w; i + 8 <= n; i += 8) {
        std::memcpy(&w, p + i, 8);
        any |= w;
    }
    for (; i < n; ++i) any |= p[i];
    return (any & 0x8080808080808080ull) != 0;
}

inline bool isXmlChar(uint32_t cp) {
    if (cp < 0x20) return cp == 0x9 || cp == 0xA || cp == 0xD;
    if (cp < 0xD800) return true;
    if (cp < 0xE000) return false;
    if (cp < 0xFFFE) return true;
    return cp >= 0x10000 && cp <= 0x10FFFF;
}

// Decodes one UTF-8 character of [p, e). On an ill-formed sequence returns U+FFFD for its maximal
// valid prefix (at least one byte) and sets bad.
inline size_t decodeUtf8(const unsigned char *p, const unsigned char *e, uint32_t &cp, bool &bad) {
    unsigned char b0 = p[0];
    bad = false;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        bad = true;
        cp = kReplacement;
        return 1;
    }
    size_t i = 1;
    for (; i <= need; ++i) {
        if (p + i >= e || p[i] < lo || p[i] > hi) {
            bad = true;
            cp = kReplacement;
            return i;
        }
        cp = (cp << 6) | (p[i] & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    return i;
}

inline bool validUtf8(const unsigned char *p, size_t n) {
    const unsigned char *e = p + n;
    while (p < e) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        uint32_t cp;
        bool bad;
        p += decodeUtf8(p, e, cp, bad);
        if (bad) return false;
    }
    return true;
}

enum class RefKind { Char, Invalid, Malformed };

// Parses a reference at p ('&') within [p, e). Char: cp holds the character; Invalid: a numeric
// reference to a character XML does not allow; Malformed: no reference (unknown name, no ';').
inline RefKind parseReference(const unsigned char *p, const unsigned char *e, uint32_t &cp, size_t &length) {
    const unsigned char *lim = std::min(e, p + kMaxReference);
    size_t span = lim > p + 1 ? static_cast<size_t>(lim - p - 1) : 0;
    const unsigned char *semi = static_cast<const unsigned char *>(std::memchr(p + 1, ';', span));
    if (!semi) return RefKind::Malformed;
    length = static_cast<size_t>(semi - p) + 1;
    const unsigned char *q = p + 1;
    size_t n = static_cast<size_t>(semi - q);
    if (n >= 2 && q[0] == '#') {
        uint32_t v = 0;
        bool big = false;
        if (q[1] == 'x') {
            if (n < 3) return RefKind::Malformed;
            for (const unsigned char *d = q + 2; d < semi; ++d) {
                unsigned c = *d, digit;
                if (c >= '0' && c <= '9') digit = c - '0';
                else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
                else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
                else return RefKind::Malformed;
                if (v > 0x10FFFF) big = true;
                else v = v * 16 + digit;
            }
        } else {
            for (const unsigned char *d = q + 1; d < semi; ++d) {
                unsigned c = *d;
                if (c < '0' || c > '9') return RefKind::Malformed;
                if (v > 0x10FFFF) big = true;
                else v = v * 10 + (c - '0');
            }
        }
        if (big || !isXmlChar(v)) return RefKind::Invalid;
        cp = v;
        return RefKind::Char;
    }
    if (n == 2 && q[1] == 't' && (q[0] == 'l' || q[0] == 'g')) cp = q[0] == 'l' ? '<' : '>';
    else if (n == 3 && std::memcmp(q, "amp", 3) == 0) cp = '&';
    else if (n == 4 && std::memcmp(q, "apos", 4) == 0) cp = '\'';
    else if (n == 4 && std::memcmp(q, "quot", 4) == 0) cp = '"';
    else return RefKind::Malformed;
    return RefKind::Char;
}

// True when all eight bytes of x are text that copies unchanged (0x20..0x7F, not '<' or '&').
inline bool plainWord(uint64_t x) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    if (x & highs) return false;
    auto zeroByte = [](uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    if (((x - ones * 0x20) & ~x & highs) != 0) return false;  // a byte below 0x20
    return !zeroByte(x ^ (ones * '<')) && !zeroByte(x ^ (ones * '&'));
}

// A cheap key for telling attribute names apart: length and the first and last eight bytes.
inline uint64_t nameKey(const unsigned char *p, size_t n) {
    uint64_t a = 0, b = 0;
    std::memcpy(&a, p, std::min<size_t>(n, 8));
    if (n > 8) std::memcpy(&b, p + n - 8, 8);
    return (a * 0x9E3779B97F4A7C15ull) ^ b ^ n;
}

inline bool hasByte(uint64_t x, unsigned char c) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    uint64_t v = x ^ (ones * c);
    return ((v - ones) & ~v & highs) != 0;
}
// True when one of the eight bytes of x ends a plain run inside a tag.
inline bool tagStopWord(uint64_t x) {
    return hasByte(x, 0) || hasByte(x, '<') || hasByte(x, '>') || hasByte(x, '"') || hasByte(x, '\'');
}

// The high bit of each byte of x that ends a plain run of a value quoted with q: below 0x20,
// from 0x80 up, '<', '&' or q. Only the lowest flag is sure to be exact: a borrow runs upwards
// from a flagged byte only.
inline uint64_t valueStopBytes(uint64_t x, uint64_t quotes) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto zero = [](uint64_t v) { return (v - ones) & ~v & highs; };
    return (x & highs) | ((x - ones * 0x20) & ~x & highs) | zero(x ^ (ones * '<')) | zero(x ^ (ones * '&')) |
           zero(x ^ quotes);
}

#if defined(__SSE2__)
inline __m128i load128(const unsigned char *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline __m128i splat(unsigned char c) { return _mm_set1_epi8(static_cast<char>(c)); }
// splat() of a byte known only at run time, built from a whole word: a byte the compiler spills
// and reloads as a word stalls store forwarding.
inline __m128i splatRuntime(unsigned char c) {
    return _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(c * 0x01010101u)), 0);
}
// Bytes from lo to hi (both below 0x80); bytes from 0x80 up are negative and never in range.
inline __m128i inRange(__m128i x, unsigned char lo, unsigned char hi) {
    return _mm_and_si128(_mm_cmpgt_epi8(x, splat(static_cast<unsigned char>(lo - 1))),
                         _mm_cmplt_epi8(x, splat(static_cast<unsigned char>(hi + 1))));
}
#endif

// memcmp(a, b, n) == 0 without a call for the short names and attribute runs of tags.
inline bool sameBytes(const unsigned char *a, const unsigned char *b, size_t n) {
#if defined(__SSE2__)
    if (n >= 16 && n <= 64) {
        auto same16 = [&](size_t i) { return _mm_movemask_epi8(_mm_cmpeq_epi8(load128(a + i), load128(b + i))) == 0xFFFF; };
        for (size_t i = 0; i + 16 < n; i += 16)
            if (!same16(i)) return false;
        return same16(n - 16);  // the last block may overlap the one before
    }
#endif
    if (!kLittleEndian || n > 32) return std::memcmp(a, b, n) == 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        if (load64(a + i) != load64(b + i)) return false;
    return i == n || loadTail(a + i, n - i, n >= 8) == loadTail(b + i, n - i, n >= 8);
}

// The first byte at or after p that ends a plain run of a value quoted with q, or e.
inline const unsigned char *scanPlainValue(const unsigned char *p, const unsigned char *e, unsigned char q) {
#if defined(__SSE2__)
    const __m128i quote = splatRuntime(q);
    auto stops = [&](const unsigned char *at) {
        const __m128i x = load128(at);
        // below 0x20 or from 0x80 up (negative), '<', '&' or the quote
        return unsigned(_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(x, splat(0x20)), _mm_cmpeq_epi8(x, splat('<'))),
                         _mm_or_si128(_mm_cmpeq_epi8(x, splat('&')), _mm_cmpeq_epi8(x, quote)))));
    };
    // 32 bytes a step: most values end in the first, so the loop's exit is seldom mispredicted
    for (; e - p >= 32; p += 32)
        if (const unsigned mask = stops(p) | (stops(p + 16) << 16)) return p + __builtin_ctz(mask);
    for (; e - p >= 16; p += 16)
        if (const unsigned mask = stops(p)) return p + __builtin_ctz(mask);
#endif
    if constexpr (kLittleEndian) {
        const uint64_t quotes = 0x0101010101010101ull * q;
        for (uint64_t w; e - p >= 8; p += 8) {
            std::memcpy(&w, p, 8);
            if (const uint64_t stop = valueStopBytes(w, quotes)) return p + (__builtin_ctzll(stop) >> 3);
        }
    }
    while (p < e && kTag.valuePlain[*p] && *p != q) ++p;
    return p;
}

// The first '<' or NUL in [p, e), or e: one pass over skipped text instead of a search for each.
inline const unsigned char *findMarkupOrNul(const unsigned char *p, const unsigned char *e) {
#if defined(__SSE2__)
    const __m128i lt = splat('<'), zero = _mm_setzero_si128();
    auto stops = [&](const unsigned char *at) {
        const __m128i x = load128(at);
        return unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, lt), _mm_cmpeq_epi8(x, zero))));
    };
    for (; e - p >= 32; p += 32)
        if (const unsigned mask = stops(p) | (stops(p + 16) << 16)) return p + __builtin_ctz(mask);
    for (; e - p >= 16; p += 16)
        if (const unsigned mask = stops(p)) return p + __builtin_ctz(mask);
#endif
    while (p < e && *p != '<' && *p != 0) ++p;
    return p;
}

// How many bytes from p on text copies unchanged (as kText.plain), found 16 at a time; the rest,
// fewer than 16 or from the first byte that is not plain, is left to the caller.
inline size_t plainTextPrefix(const unsigned char *p, const unsigned char *e) {
    size_t n = 0;
#if defined(__SSE2__)
    for (; e - p - n >= 16; n += 16) {
        const __m128i x = load128(p + n);
        const __m128i control = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(x, splat('\t')), _mm_cmpeq_epi8(x, splat('\n'))),
                                                 _mm_cmplt_epi8(x, splat(0x20)));  // from 0x80 up as well
        const __m128i stop = _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(x, splat('<')), _mm_cmpeq_epi8(x, splat('&'))));
        if (const int mask = _mm_movemask_epi8(stop)) return n + size_t(__builtin_ctz(unsigned(mask)));
    }
#else
    (void)p;
    (void)e;
#endif
    return n;
}

// The end of the ASCII name bytes that start at p: a byte from 0x80 up stops it like a byte that
// is no name character, so the caller can tell a name that goes on in UTF-8.
inline const unsigned char *scanAsciiName(const unsigned char *p, const unsigned char *e) {
#if defined(__SSE2__)
    auto names = [](const unsigned char *at) {
        const __m128i x = load128(at);
        return unsigned(_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(inRange(_mm_or_si128(x, splat(0x20)), 'a', 'z'), inRange(x, '0', ':')),
                         _mm_or_si128(inRange(x, '-', '.'), _mm_cmpeq_epi8(x, splat('_'))))));
    };
    // 32 bytes a step, as for values: names of 31 bytes and less end in the first
    for (; e - p >= 32; p += 32)
        if (const unsigned stop = ~(names(p) | (names(p + 16) << 16))) return p + __builtin_ctz(stop);
    for (; e - p >= 16; p += 16)
        if (const unsigned stop = ~names(p) & 0xFFFF) return p + __builtin_ctz(stop);
#endif
    if constexpr (kLittleEndian) {
        constexpr uint64_t highs = 0x8080808080808080ull;
        for (uint64_t w; e - p >= 8; p += 8) {
            std::memcpy(&w, p, 8);
            if (const uint64_t stop = nonNameBytes(w & ~highs) | (w & highs)) return p + (__builtin_ctzll(stop) >> 3);
        }
    }
    while (p < e && *p < 0x80 && isNameChar(*p)) ++p;
    return p;
}

// n ASCII bytes as n UTF-16 units.
inline void widen(char16_t *out, const unsigned char *in, size_t n) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    auto put16 = [&](size_t i) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_unpacklo_epi8(b, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 8), _mm_unpackhi_epi8(b, zero));
    };
    auto put8 = [&](size_t i) {
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_unpacklo_epi8(b, zero));
    };
    // The last block overlaps the one before instead of a loop over the remaining bytes.
    if (n >= 16) {
        size_t i = 0;
        for (; i + 16 <= n; i += 16) put16(i);
        if (i < n) put16(n - 16);
        return;
    }
    if (n >= 8) {
        put8(0);
        put8(n - 8);
        return;
    }
#endif
    for (size_t i = 0; i < n; ++i) out[i] = in[i];
}

inline uint32_t hashBytes(const unsigned char *p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}
// hashBytes over n zero bytes multiplies by the prime n times: one multiply by its n-th power.
constexpr uint32_t hashZeroBytesFactor(size_t n) {
    uint32_t f = 1;
    for (size_t i = 0; i < n; ++i) f *= 16777619u;
    return f;
}

// A growable array that leaves new elements uninitialised: the read window is replaced by every
// read and the attribute text is written before it is read, so zeroing them (as std::vector
// does) would only cost time, 64 KiB of it per document.
template <class T>
struct RawBuffer {
    std::unique_ptr<T[]> items;
    size_t count = 0, capacity = 0;

    T *data() { return items.get(); }
    const T *data() const { return items.get(); }
    size_t size() const { return count; }
    T &operator[](size_t i) { return items[i]; }
    const T &operator[](size_t i) const { return items[i]; }
    void clear() { count = 0; }
    // Keeps the first min(size, n) elements.
    void reallocate(size_t n) {
        std::unique_ptr<T[]> fresh(new T[n]);
        if (count > 0) std::memcpy(fresh.get(), items.get(), std::min(count, n) * sizeof(T));
        items = std::move(fresh);
        capacity = n;
        count = std::min(count, n);
    }
    void reserve(size_t n) {
        if (n > capacity) reallocate(std::max(n, capacity * 2));
    }
    void resize(size_t n) {
        reserve(n);
        count = n;
    }
};

struct Reader {
    OlmFileObject *file = nullptr;

    // Input window: buf[begin, end) is unread, buf[0] is at byte offset base.
    RawBuffer<unsigned char> buf;
    size_t begin = 0, end = 0;
    uint64_t base = 0;
    bool eof = false;

    uint32_t maxDepth = UTXML_DEFAULT_MAX_DEPTH;
    uint32_t maxName = UTXML_DEFAULT_MAX_NAME;
    uint32_t maxAttributes = UTXML_DEFAULT_MAX_ATTRIBUTES;
    uint32_t maxAttributeBytes = UTXML_DEFAULT_MAX_ATTRIBUTE_BYTES;
    bool replaceInvalid = true;

    TagMap maps[UTXML_MAX_TAG_MAPS] = {};
    int mapCount = 0;
    std::vector<NameSlot> nameTable;  // empty, or a power of two at most half full
    size_t tableMask = 0;
    size_t tableRows = 0;  // rows of every map in the table, duplicates included
    // Maps in the table: the registered ones (mapCount), then those a reset left behind in case
    // the next document registers them again in the same order.
    int tableMaps = 0;

    Mode mode = Mode::Prolog;
    bool bomChecked = false;
    uint32_t depth = 0;      // open elements
    uint32_t baseDepth = 0;  // the outermost baseDepth levels were opened before a restore: names unknown
    std::vector<OpenElement> stack;  // levels baseDepth+1 .. depth
    std::string names;
    bool contentOpen = false;  // the current element's text may be read
    bool inCdata = false;      // the next unread byte is inside a CDATA section
    bool pendingEnd = false;   // the end tag of <a/> (the top of the stack) is the next event
    uint64_t pendingTagOffset = 0;
    int32_t error = 0;
    uint64_t failedAt = UINT64_MAX;  // where the markup that raised error began, when it was consumed
    uint32_t serial = 0;
    uint32_t repairs = 0;  // UTXML_REPAIRED_* and UTXML_IGNORED_* met since UTXMLInit

    RawBuffer<char16_t> attributeText;  // reserved per tag for one unit per byte of the tag
    std::vector<Attribute> attributes;  // records; the current tag has the first attributeCount
    size_t attributeCount = 0;
    std::vector<RawName> rawNames;
    size_t nextAttribute = 0;

    // The attribute bytes of the last start tag read by quickStartTag, from the end of its name
    // to its '>', when they were short and needed no repair: attributes and attributeText still
    // hold their decoding while runCached is set. Nearly every element of an export carries the
    // same ` xml:space="preserve"`, which then costs one comparison.
    static constexpr size_t kRunCache = 64;
    unsigned char cachedRun[kRunCache];
    size_t cachedRunLength = 0;
    size_t cachedCount = 0;
    bool cachedEmpty = false;
    bool runCached = false;
    // Changes whenever the attribute records are decoded anew (not when a cached run is reused),
    // so a caller that copied them can tell that the next start tag hands out the same ones.
    uint64_t attributeRun = 0;

    // Where the file object stands: the reader seeks only when its next read is not there (after
    // a restore among bytes it holds, a rewind, or a read that delivered nothing: unknown).
    static constexpr uint64_t kUnknownPosition = UINT64_MAX;
    uint64_t filePos = 0;
    bool seekFailed = false;  // such a seek failed: the input's end is reported as UTXML_ERR_SEEK
    // After a rewind whose window did not begin at the document's start: the window's bytes
    // [heldBase, heldBase + heldEnd) of the document, for a restore among them, until a read
    // replaces them.
    bool held = false;
    uint64_t heldBase = 0;
    size_t heldEnd = 0;

    explicit Reader(OlmFileObject *f) : file(f) { buf.resize(kBlock); }
    struct NoWindow {};
    Reader(OlmFileObject *f, NoWindow) : file(f) {}

    // Starts over on another document in the state of a new reader, keeping the memory of the
    // window, the records and the name table (with the maps it holds). False when memory runs
    // out; the reader is then left as it was. With keepInput the document is the one read so far
    // (f stands at its start): the window's bytes stay, for reading from the start when they
    // begin there and for a restore among them.
    bool reset(OlmFileObject *f, bool keepInput = false) {
        const uint64_t keptBase = held ? heldBase : base;
        const size_t keptEnd = held ? heldEnd : end;
        if (!keepInput && buf.size() != kBlock) {
            try {
                RawBuffer<unsigned char> window;
                window.resize(kBlock);
                buf = std::move(window);
            } catch (const std::bad_alloc &) {
                return false;
            }
        }
        Reader fresh(f, NoWindow{});  // allocates nothing
        fresh.buf = std::move(buf);
        fresh.attributeText = std::move(attributeText);
        fresh.attributeText.clear();
        fresh.attributes = std::move(attributes);
        fresh.rawNames = std::move(rawNames);
        fresh.rawNames.clear();
        fresh.stack = std::move(stack);
        fresh.stack.clear();
        fresh.names = std::move(names);
        fresh.names.clear();
        std::copy(maps, maps + tableMaps, fresh.maps);
        fresh.tableMaps = tableMaps;
        fresh.nameTable = std::move(nameTable);
        fresh.tableMask = tableMask;
        fresh.tableRows = tableRows;
        fresh.attributeRun = attributeRun;  // numbers stay distinct across documents too
        *this = std::move(fresh);
        if (keepInput && keptBase == 0) {
            end = keptEnd;  // the next read seeks past them
        } else if (keepInput) {
            held = true;
            heldBase = keptBase;
            heldEnd = keptEnd;
        }
        return true;
    }

    // Empties the table of the maps a reset left behind and fills it again with the registered
    // ones; their rows fit in it, so nothing is allocated.
    void dropLeftMaps() {
        std::fill(nameTable.begin(), nameTable.end(), NameSlot{});
        tableRows = 0;
        for (int i = 0; i < mapCount; ++i) addToNameTable(maps[i].rows, maps[i].count, i);
        tableMaps = mapCount;
    }

    uint64_t offsetOf(size_t index) const { return base + index; }

    int32_t fail(int32_t code) {
        error = seekFailed ? UTXML_ERR_SEEK : code;
        return error;
    }

    // Reads more input behind end, making room first; with grow, the window may double up to limit.
    // Returns false when nothing more could be read.
    [[gnu::noinline]] bool fill(size_t limit = kBlock) {
        if (eof) return false;
        if (end == buf.size()) {
            if (begin > 0) {
                std::memmove(buf.data(), buf.data() + begin, end - begin);
                base += begin;
                end -= begin;
                begin = 0;
                if (buf.size() > kBlock && end < kBlock / 2 && limit <= kBlock) {
                    // a long tag made the window grow; once it is read, give the memory back
                    buf.reallocate(kBlock);
                    buf.resize(kBlock);
                }
            } else if (buf.size() < limit) {
                const size_t grown = std::min(limit, buf.size() * 2);
                buf.reallocate(grown);
                buf.resize(grown);
            } else {
                return false;
            }
        }
        held = false;  // the bytes a rewind kept are overwritten now
        const uint64_t at = base + end;
        if (filePos != at) {
            if (!file->seek || file->seek(file, static_cast<int64_t>(at), 0) != 0) {
                seekFailed = true;
                eof = true;
                return false;
            }
            filePos = at;
        }
        uint32_t want = static_cast<uint32_t>(std::min<size_t>(buf.size() - end, 0x7FFFFFFF));
        uint32_t got = 0;
        if (!file->read || file->read(file, buf.data() + end, want, &got) != 0 || got == 0) {
            filePos = kUnknownPosition;  // whatever a failed read did to it
            eof = true;
            return false;
        }
        got = std::min(got, want);
        end += got;
        filePos += got;
        return true;
    }

    // Makes at least n bytes available from begin unless the input ends; returns what is available.
    size_t ensure(size_t n) {
        while (end - begin < n && !eof) {
            if (end == buf.size() && begin == 0 && buf.size() >= n) break;
            fill(std::max(kBlock, n));
        }
        return end - begin;
    }

    bool startsWith(const char *s, size_t n) {
        return ensure(n) >= n && std::memcmp(buf.data() + begin, s, n) == 0;
    }

    // Returns NUL_BYTE when [from, to) of the window holds a NUL.
    int32_t checkNul(size_t from, size_t to) {
        if (to > from && std::memchr(buf.data() + from, 0, to - from)) return fail(UTXML_ERR_NUL_BYTE);
        return 0;
    }

    // One open-addressing table over the names of every registered map, the first map's id for
    // a name in several: a start tag costs one hash and, for a known name, one comparison.
    int32_t lookup(const unsigned char *name, size_t n) const {
        if (nameTable.empty()) return UTXML_ID_UNKNOWN;
        const uint64_t h = hashName(name, n);
        for (size_t i = size_t(h) & tableMask;; i = (i + 1) & tableMask) {
            const NameSlot &slot = nameTable[i];
            if (slot.name == nullptr) return UTXML_ID_UNKNOWN;
            if (slot.hash == h && slot.length == n &&
                sameBytes(reinterpret_cast<const unsigned char *>(slot.name), name, n))
                return slot.map < mapCount ? slot.id : UTXML_ID_UNKNOWN;  // not in a map left behind
        }
    }

    // Adds the rows of a map to the table. A reader registers its maps one after the other, so
    // the table grows only when the new rows would fill it past half; the names already in it
    // move over with their stored hashes. A name already present keeps the earlier map's id.
    // False when memory runs out (the table is kept as it was).
    bool addToNameTable(const UTXMLTagMapEntry *rows, int32_t count, int mapIndex) {
        const size_t total = tableRows + size_t(count);
        if (nameTable.size() < total * 2 || nameTable.empty()) {
            // 64 slots hold the root map and an item's map together, so a reader allocates once
            size_t size = std::max<size_t>(64, nameTable.size());
            while (size < total * 2) size *= 2;
            std::vector<NameSlot> table;
            try {
                table.assign(size, NameSlot{});
            } catch (const std::bad_alloc &) {
                return false;
            }
            const size_t mask = size - 1;
            for (const NameSlot &slot : nameTable) {
                if (slot.name == nullptr) continue;
                size_t i = size_t(slot.hash) & mask;
                while (table[i].name != nullptr) i = (i + 1) & mask;
                table[i] = slot;
            }
            nameTable = std::move(table);
            tableMask = mask;
        }
        for (int32_t row = 0; row < count; ++row) {
            const char *name = rows[row].name;
            const uint32_t length = uint32_t(std::strlen(name));
            const uint64_t h = hashName(reinterpret_cast<const unsigned char *>(name), length);
            size_t i = size_t(h) & tableMask;
            bool known = false;
            for (; nameTable[i].name != nullptr; i = (i + 1) & tableMask) {
                const NameSlot &slot = nameTable[i];
                if (slot.hash == h && slot.length == length && std::memcmp(slot.name, name, length) == 0) {
                    known = true;
                    break;
                }
            }
            if (!known) nameTable[i] = NameSlot{name, h, length, static_cast<int32_t>(rows[row].id), mapIndex};
        }
        tableRows = total;
        return true;
    }

    int32_t checkBom() {
        bomChecked = true;
        size_t n = ensure(3);
        const unsigned char *p = buf.data() + begin;
        if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
            begin += 3;
        } else if (n >= 2 && ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE))) {
            return fail(UTXML_ERR_ENCODING);
        }
        return 0;
    }

    // classify() where the next two bytes are in the window and are text or a tag.
    Next classifyQuick() {
        if (end - begin >= 2) {
            const unsigned char c = buf[begin], d = buf[begin + 1];
            if (c != '<') return Next::Text;
            if (d == '/') return Next::End;
            if (d != '?' && d != '!') return isNameStart(d) ? Next::Start : Next::Bad;
        }
        return classify();
    }

    // What stands at begin. Short: the input ends inside what could still be markup.
    [[gnu::noinline]] Next classify() {
        if (ensure(1) == 0) return Next::Eof;
        if (buf[begin] != '<') return Next::Text;
        if (ensure(2) < 2) return Next::Short;
        unsigned char c = buf[begin + 1];
        if (c == '/') return Next::End;
        if (c == '?') return Next::Pi;
        if (c != '!') return isNameStart(c) ? Next::Start : Next::Bad;
        static constexpr struct {
            const char *text;
            size_t length;
            Next kind;
        } kOpeners[] = {{"<!--", 4, Next::Comment}, {"<![CDATA[", 9, Next::Cdata}, {"<!DOCTYPE", 9, Next::Doctype}};
        bool prefix = false;
        for (const auto &o : kOpeners) {
            size_t avail = ensure(o.length);
            size_t n = std::min(avail, o.length);
            if (std::memcmp(buf.data() + begin, o.text, n) != 0) continue;
            if (n == o.length) return o.kind;
            prefix = true;
        }
        return prefix ? Next::Short : Next::Bad;
    }

    int32_t badMarkup(Next k) { return fail(k == Next::Short ? UTXML_ERR_TRUNCATED : UTXML_ERR_SYNTAX); }

    // Error for input that ended while something needed more bytes.
    int32_t endedEarly() { return fail(UTXML_ERR_TRUNCATED); }

    // Consumes the window up to and including the terminator term, starting the search at
    // begin + skip (the opener). NUL bytes on the way are an error.
    [[gnu::noinline]] int32_t skipPast(const char *term, size_t termLength, size_t skip) {
        const uint64_t start = offsetOf(begin);
        int32_t r = skipPastFrom(term, termLength, skip);
        if (r) failedAt = start;  // a position saved now points at the construct that failed
        return r;
    }
    int32_t skipPastFrom(const char *term, size_t termLength, size_t skip) {
        begin += std::min(skip, end - begin);
        for (;;) {
            size_t avail = end - begin;
            if (avail >= termLength) {
                // string_view's find rather than memmem, which is a GNU extension.
                const std::string_view window(reinterpret_cast<const char *>(buf.data()) + begin, avail);
                const size_t at = window.find(std::string_view(term, termLength));
                if (at != std::string_view::npos) {
                    size_t stop = begin + at;
                    if (int32_t r = checkNul(begin, stop)) return r;
                    begin = stop + termLength;
                    return 0;
                }
                // Keep the last termLength - 1 bytes: the terminator may straddle the refill.
                size_t keep = begin + avail - (termLength - 1);
                if (int32_t r = checkNul(begin, keep)) return r;
                begin = keep;
            }
            if (!fill()) return endedEarly();
        }
    }

    // Skips a DOCTYPE (begin at "<!DOCTYPE"): quotes, an internal subset, and the comments and
    // processing instructions inside it. Nothing in it is interpreted.
    int32_t skipDoctype() {
        const uint64_t start = offsetOf(begin);
        int32_t r = skipDoctypeFrom();
        if (r) failedAt = start;
        return r;
    }
    int32_t skipDoctypeFrom() {
        begin += 9;
        unsigned char quote = 0;
        int brackets = 0;
        for (;;) {
            if (begin == end && !fill()) return endedEarly();
            unsigned char c = buf[begin];
            if (c == 0) return fail(UTXML_ERR_NUL_BYTE);
            if (quote) {
                if (c == quote) quote = 0;
                ++begin;
                continue;
            }
            if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++brackets;
            } else if (c == ']') {
                if (brackets > 0) --brackets;
            } else if (c == '>' && brackets == 0) {
                ++begin;
                return 0;
            } else if (c == '<' && brackets > 0) {
                if (startsWith("<!ENTITY", 8)) repairs |= UTXML_IGNORED_ENTITY_DECLARATIONS;
                if (startsWith("<!--", 4)) {
                    if (int32_t r = skipPast("-->", 3, 4)) return r;
                    continue;
                }
                if (startsWith("<?", 2)) {
                    if (int32_t r = skipPast("?>", 2, 2)) return r;
                    continue;
                }
            }
            ++begin;
        }
    }

    // Finds the '>' that ends the tag starting at begin, with the whole tag in the window.
    // Returns the index of '>' or an error (negative, as int64).
    int64_t findTagEnd(bool quotes) {
        size_t limit = size_t(maxName) + maxAttributeBytes + 16;
        size_t scan = begin + 1;
        unsigned char quote = 0;
        for (;;) {
            const unsigned char *p = buf.data();
            // Never look past the limit, so where the reads happened to stop changes no result.
            const size_t stopAt = std::min(end, begin + limit + 1);
            while (scan < stopAt) {
                if (quote) {  // values are short: words, then bytes, beat two memchr calls
                    for (uint64_t w; stopAt - scan >= 8; scan += 8) {
                        std::memcpy(&w, p + scan, 8);
                        if (hasByte(w, quote) || hasByte(w, 0)) break;
                    }
                    while (scan < stopAt && p[scan] != quote && p[scan] != 0) ++scan;
                    if (scan == stopAt) break;
                    if (p[scan] == 0) return fail(UTXML_ERR_NUL_BYTE);
                    quote = 0;
                    ++scan;
                    continue;
                }
                for (uint64_t w; stopAt - scan >= 8; scan += 8) {
                    std::memcpy(&w, p + scan, 8);
                    if (tagStopWord(w)) break;
                }
                while (scan < stopAt && !kTag.stop[p[scan]]) ++scan;
                if (scan == stopAt) break;
                unsigned char c = p[scan];
                if (c == '>') return static_cast<int64_t>(scan);
                if (c == 0) return fail(UTXML_ERR_NUL_BYTE);
                if (c == '<') return fail(UTXML_ERR_SYNTAX);
                if (quotes) quote = c;
                ++scan;
            }
            if (scan - begin > limit) {
                size_t nameEnd = begin + 1;
                while (nameEnd < end && isNameChar(p[nameEnd])) ++nameEnd;
                return fail(nameEnd - begin - 1 > maxName ? UTXML_ERR_NAME_TOO_LONG : UTXML_ERR_ATTRIBUTE_TOO_LARGE);
            }
            size_t offset = scan - begin;
            if (!fill(limit + kBlock)) return endedEarly();
            scan = begin + offset;
        }
    }

    // Decodes the attribute value raw[0, n) into attributeText, with reference replacement and
    // whitespace normalisation.
    int32_t decodeValue(const unsigned char *v, size_t n) {
        // Every byte gives at most one unit (a 4-byte character two, a reference of 4+ bytes at
        // most two), so n units of room are enough.
        size_t at = attributeText.size();
        attributeText.reserve(at + n);
        char16_t *out = attributeText.data() + at;
        uint32_t met = 0;
        int32_t r = decodeValueInto(v, n, out, replaceInvalid, met);
        repairs |= met;
        attributeText.count = size_t(out - attributeText.data());
        return r ? fail(r) : 0;
    }

    // The decoding of one attribute value: references replaced, tab, LF and CR (CR LF as one)
    // made spaces. Writes at out (room for one unit per byte) and moves it; what was repaired is
    // added to met. Returns 0 or the error; the units before the error stay written.
    static int32_t decodeValueInto(const unsigned char *v, size_t n, char16_t *&out, bool replaceInvalid, uint32_t &met) {
        const unsigned char *e = v + n;
        int32_t r = 0;
        while (v < e) {
            for (uint64_t w; e - v >= 8; v += 8, out += 8) {
                std::memcpy(&w, v, 8);
                if (!plainWord(w)) break;
                for (int i = 0; i < 8; ++i) out[i] = v[i];
            }
            while (v < e && kTag.valuePlain[*v]) *out++ = *v++;
            if (v == e) break;
            unsigned char c = *v;
            if (c == '<') {
                r = UTXML_ERR_SYNTAX;
                break;
            }
            if (c == '&') {
                uint32_t cp = 0;
                size_t len = 0;
                RefKind k = parseReference(v, e, cp, len);
                if (k == RefKind::Char) {
                    out += emit(out, cp);
                    v += len;
                } else if (!replaceInvalid) {
                    r = UTXML_ERR_BAD_REFERENCE;
                    break;
                } else if (k == RefKind::Invalid) {
                    *out++ = char16_t(kReplacement);
                    v += len;
                    met |= UTXML_REPAIRED_BAD_REFERENCE;
                } else {
                    *out++ = u'&';
                    ++v;
                    met |= UTXML_REPAIRED_BAD_REFERENCE;
                }
                continue;
            }
            if (c == '\r') {
                *out++ = u' ';
                v += (v + 1 < e && v[1] == '\n') ? 2 : 1;
                continue;
            }
            if (c == '\t' || c == '\n') {
                *out++ = u' ';
                ++v;
                continue;
            }
            uint32_t cp;
            bool bad;
            size_t len = decodeUtf8(v, e, cp, bad);
            if (bad && !replaceInvalid) {
                r = UTXML_ERR_INVALID_UTF8;
                break;
            }
            if (bad) met |= UTXML_REPAIRED_INVALID_UTF8;
            if (!bad && !isXmlChar(cp)) {
                if (!replaceInvalid) {
                    r = UTXML_ERR_INVALID_CHAR;
                    break;
                }
                cp = kReplacement;
                met |= UTXML_REPAIRED_INVALID_CHAR;
            }
            out += emit(out, cp);
            v += len;
        }
        return r;
    }

    static constexpr size_t kQuickAttributes = 16;  // a tag with more goes the general way

    // The usual start tag, whole in the window, read in one pass: names, '=', quotes and values
    // checked, duplicates found and values decoded as they are met. Any other tag (one that runs
    // past the window, a name that is not ASCII, more than kQuickAttributes attributes, a NUL,
    // anything malformed or over a limit) gives false with nothing delivered and no repair
    // recorded, and readStartTag reads it again its general way, so errors, limits and repairs
    // are exactly that way's. True: the tag was read and begin stands after it.
    bool quickStartTag(const unsigned char *&name, size_t &nameLength, bool &empty) {
        const unsigned char *const t = buf.data() + begin;  // '<'
        const unsigned char *const e = buf.data() + end;
        const unsigned char *p = scanAsciiName(t + 1, e);
        if (p == e || *p >= 0x80) return false;
        const size_t n = static_cast<size_t>(p - t - 1);
        if (n > maxName) return false;
        const unsigned char *const run = p;
        if (*p == '>' || (*p == '/' && e - p >= 2 && p[1] == '>')) {
            // No attributes: nothing to decode, and the cached run stays for the next tag that
            // repeats it (in an export, tags with and without ` xml:space="preserve"` alternate).
            empty = *p == '/';
            attributeCount = 0;
            p += empty ? 2 : 1;
        } else if (runCached && size_t(e - p) >= cachedRunLength && sameBytes(p, cachedRun, cachedRunLength)) {
            // Under the same options the same bytes pass the same checks and decode the same way.
            attributeCount = cachedCount;
            empty = cachedEmpty;
            p += cachedRunLength;
        } else {
            runCached = false;
            ++attributeRun;
            attributeText.clear();
            if (attributes.size() < kQuickAttributes) attributes.resize(kQuickAttributes);
            const unsigned char *seen[kQuickAttributes];
            size_t seenLength[kQuickAttributes];
            size_t count = 0;
            uint32_t met = 0;
            for (;;) {
                const unsigned char *const ws = p;
                while (p < e && isSpace(*p)) ++p;
                if (p == e) return false;
                if (*p == '>') {
                    empty = false;
                    break;
                }
                if (*p == '/') {
                    if (e - p < 2 || p[1] != '>') return false;
                    empty = true;
                    ++p;
                    break;
                }
                if (p == ws || count == kQuickAttributes || count >= maxAttributes) return false;
                const unsigned char *const an = p;
                p = scanAsciiName(p, e);
                const size_t anLength = static_cast<size_t>(p - an);
                if (anLength == 0 || anLength > maxName || !isNameStart(*an) || p == e || *p >= 0x80) return false;
                while (p < e && isSpace(*p)) ++p;
                if (p == e || *p != '=') return false;
                ++p;
                while (p < e && isSpace(*p)) ++p;
                if (p == e || (*p != '"' && *p != '\'')) return false;
                const unsigned char q = *p++;
                for (size_t j = 0; j < count; ++j)
                    if (seenLength[j] == anLength && sameBytes(seen[j], an, anLength)) return false;
                seen[count] = an;
                seenLength[count] = anLength;
                const unsigned char *const v = p;
                const unsigned char *ve = scanPlainValue(v, e, q);
                if (ve == e) return false;
                const bool plain = *ve == q;
                if (!plain) {
                    ve = static_cast<const unsigned char *>(std::memchr(ve, q, size_t(e - ve)));
                    if (!ve || std::memchr(v, 0, size_t(ve - v))) return false;
                }
                const size_t vn = static_cast<size_t>(ve - v);
                const size_t at = attributeText.size();
                attributeText.reserve(at + anLength + vn);
                char16_t *out = attributeText.data() + at;
                widen(out, an, anLength);
                out += anLength;
                if (plain) {
                    widen(out, v, vn);
                    out += vn;
                } else if (decodeValueInto(v, vn, out, replaceInvalid, met) != 0) {
                    return false;
                }
                Attribute &a = attributes[count++];
                a.nameOffset = static_cast<uint32_t>(at);
                a.nameLength = static_cast<uint32_t>(anLength);
                a.valueOffset = static_cast<uint32_t>(at + anLength);
                a.valueLength = static_cast<uint32_t>(size_t(out - attributeText.data()) - at - anLength);
                attributeText.count = size_t(out - attributeText.data());
                p = ve + 1;
            }
            if (size_t(p - run) > maxAttributeBytes + 2) return false;  // p at '>'
            repairs |= met;
            attributeCount = count;
            const size_t runLength = static_cast<size_t>(p + 1 - run);
            if (met == 0 && runLength <= kRunCache) {
                std::memcpy(cachedRun, run, runLength);
                cachedRunLength = runLength;
                cachedCount = count;
                cachedEmpty = empty;
                runCached = true;
            }
            ++p;
        }
        name = t + 1;
        nameLength = n;
        begin = static_cast<size_t>(p - buf.data());
        return true;
    }

    // Reads the start tag at begin. With decode, parses and decodes its attributes; without, only
    // finds its name and whether it is empty. Leaves begin after the tag.
    int32_t readStartTag(bool decode, const unsigned char *&name, size_t &nameLength, bool &empty) {
        if (decode && quickStartTag(name, nameLength, empty)) return 0;
        return readStartTagInFull(decode, name, nameLength, empty);
    }
    // Out of line, like the other rare ways below, so the common one keeps its registers.
    [[gnu::noinline]] int32_t readStartTagInFull(bool decode, const unsigned char *&name, size_t &nameLength, bool &empty) {
        if (decode) {
            runCached = false;  // the records below replace the cached decoding
            ++attributeRun;
        }
        int64_t found = findTagEnd(true);
        if (found < 0) return static_cast<int32_t>(found);
        size_t close = static_cast<size_t>(found);
        const unsigned char *t = buf.data() + begin;  // '<'
        const unsigned char *gt = buf.data() + close;
        const unsigned char *p = t + 1;
        p = scanName(p, gt);
        name = t + 1;
        nameLength = static_cast<size_t>(p - name);
        if (nameLength > maxName) return fail(UTXML_ERR_NAME_TOO_LONG);
        if (size_t(gt - p) > maxAttributeBytes + 2) return fail(UTXML_ERR_ATTRIBUTE_TOO_LARGE);  // + "/>" room
        empty = gt[-1] == '/' && gt - 1 >= p;
        if (decode) {
            if (hasHighByte(name, nameLength) && !validUtf8(name, nameLength)) repairs |= UTXML_REPAIRED_INVALID_UTF8;
            attributeText.clear();
            attributes.clear();
            attributeCount = 0;
            rawNames.clear();
            nextAttribute = 0;
            const unsigned char *stop = empty ? gt - 1 : gt;
            for (;;) {
                const unsigned char *ws = p;
                while (p < stop && isSpace(*p)) ++p;
                if (p == stop) break;
                if (p == ws || !isNameStart(*p)) return fail(UTXML_ERR_SYNTAX);
                const unsigned char *an = p;
                p = scanName(p, stop);
                size_t anLength = static_cast<size_t>(p - an);
                if (anLength > maxName) return fail(UTXML_ERR_NAME_TOO_LONG);
                while (p < stop && isSpace(*p)) ++p;
                if (p == stop || *p != '=') return fail(UTXML_ERR_SYNTAX);
                ++p;
                while (p < stop && isSpace(*p)) ++p;
                if (p == stop || (*p != '"' && *p != '\'')) return fail(UTXML_ERR_SYNTAX);
                unsigned char q = *p++;
                const unsigned char *v = p;
                const unsigned char *ve = static_cast<const unsigned char *>(std::memchr(v, q, static_cast<size_t>(stop - v)));
                if (!ve) return fail(UTXML_ERR_SYNTAX);
                p = ve + 1;
                if (attributes.size() >= maxAttributes) return fail(UTXML_ERR_TOO_MANY_ATTRIBUTES);
                uint64_t key = nameKey(an, anLength);
                for (const RawName &r : rawNames)
                    if (r.key == key && r.length == anLength && std::memcmp(t + r.offset, an, anLength) == 0)
                        return fail(UTXML_ERR_DUPLICATE_ATTRIBUTE);
                rawNames.push_back({static_cast<size_t>(an - t), anLength, key});
                Attribute a{};
                a.nameOffset = static_cast<uint32_t>(attributeText.size());
                if (int32_t r = decodeValue(an, anLength)) return r;  // names hold no '&', '<' or space
                a.nameLength = static_cast<uint32_t>(attributeText.size() - a.nameOffset);
                a.valueOffset = static_cast<uint32_t>(attributeText.size());
                if (int32_t r = decodeValue(v, static_cast<size_t>(ve - v))) return r;
                a.valueLength = static_cast<uint32_t>(attributeText.size() - a.valueOffset);
                attributes.push_back(a);
                attributeCount = attributes.size();
            }
        }
        // name stays valid: the caller copies it before the window moves again
        begin = close + 1;
        return 0;
    }

    int32_t push(const unsigned char *name, size_t n, int32_t id) {
        if (depth >= maxDepth) return fail(UTXML_ERR_TOO_DEEP);
        stack.push_back({static_cast<uint32_t>(names.size()), static_cast<uint32_t>(n), id});
        names.append(reinterpret_cast<const char *>(name), n);
        ++depth;
        return 0;
    }

    // Closes the innermost element, whose end tag names name; returns its id in id.
    int32_t pop(const unsigned char *name, size_t n, int32_t &id) {
        if (depth > baseDepth) {
            const OpenElement &top = stack.back();
            if (name && (top.nameLength != n || std::memcmp(names.data() + top.nameOffset, name, n) != 0))
                return fail(UTXML_ERR_MISMATCHED_TAG);
            id = top.id;
            names.resize(top.nameOffset);
            stack.pop_back();
        } else {
            id = name ? lookup(name, n) : UTXML_ID_UNKNOWN;
            --baseDepth;
        }
        --depth;
        if (depth == 0) mode = Mode::Epilog;
        return 0;
    }

    // Reads the end tag at begin ("</"), checks it and closes the element.
    int32_t readEndTag(int32_t &id) {
        // Nearly every end tag is "</" and the open element's name and ">"; such a tag passes
        // every check below, so only its bytes are compared.
        if (depth > baseDepth) {
            const OpenElement &top = stack.back();
            const size_t n = top.nameLength;
            if (n <= maxName && end - begin >= n + 3) {
                const unsigned char *p = buf.data() + begin + 2;
                if (p[n] == '>' && sameBytes(p, reinterpret_cast<const unsigned char *>(names.data()) + top.nameOffset, n)) {
                    if (int32_t r = pop(nullptr, 0, id)) return r;
                    begin += n + 3;
                    return 0;
                }
            }
        }
        return readEndTagInFull(id);
    }
    [[gnu::noinline]] int32_t readEndTagInFull(int32_t &id) {
        int64_t found = findTagEnd(false);
        if (found < 0) return static_cast<int32_t>(found);
        size_t close = static_cast<size_t>(found);
        const unsigned char *p = buf.data() + begin + 2;
        const unsigned char *gt = buf.data() + close;
        const unsigned char *name = p;
        if (p == gt || !isNameStart(*p)) return fail(UTXML_ERR_SYNTAX);
        while (p < gt && isNameChar(*p)) ++p;
        size_t n = static_cast<size_t>(p - name);
        while (p < gt && isSpace(*p)) ++p;
        if (p != gt) return fail(UTXML_ERR_SYNTAX);
        if (n > maxName) return fail(UTXML_ERR_NAME_TOO_LONG);
        if (int32_t r = pop(name, n, id)) return r;
        begin = close + 1;
        return 0;
    }

    // Outside the root element: steps over whitespace, comments, processing instructions and (before
    // the root) the DOCTYPE. Returns the kind of what follows.
    [[gnu::noinline]] int32_t skipMisc(Next &next) {
        if (!bomChecked)
            if (int32_t r = checkBom()) return r;
        for (;;) {
            next = classify();
            switch (next) {
            case Next::Text: {
                while (begin < end || fill()) {
                    unsigned char c = buf[begin];
                    if (!isSpace(c)) {
                        if (c == '<') break;
                        if (c == 0) return fail(UTXML_ERR_NUL_BYTE);
                        return fail(mode == Mode::Prolog ? UTXML_ERR_SYNTAX : UTXML_ERR_AFTER_ROOT);
                    }
                    ++begin;
                }
                continue;
            }
            case Next::Comment:
                if (int32_t r = skipPast("-->", 3, 4)) return r;
                continue;
            case Next::Pi:
                if (int32_t r = skipPast("?>", 2, 2)) return r;
                continue;
            case Next::Doctype:
                if (mode != Mode::Prolog) return fail(UTXML_ERR_AFTER_ROOT);
                if (int32_t r = skipDoctype()) return r;
                continue;
            case Next::Short: return endedEarly();
            case Next::Bad: return fail(mode == Mode::Prolog ? UTXML_ERR_SYNTAX : UTXML_ERR_AFTER_ROOT);
            case Next::Cdata:
                return fail(mode == Mode::Prolog ? UTXML_ERR_SYNTAX : UTXML_ERR_AFTER_ROOT);
            default: return 0;
            }
        }
    }

    // Inside an element: steps over character data, CDATA, comments and processing instructions up
    // to the next start or end tag. Checks only markup and NUL bytes.
    int32_t skipToTag() {
        for (;;) {
            if (inCdata) {
                if (int32_t r = skipPast("]]>", 3, 0)) return r;
                inCdata = false;
            }
            const unsigned char *const p = buf.data();
            const unsigned char *const lt = findMarkupOrNul(p + begin, p + end);
            if (lt == p + end) {
                begin = end;
                if (!fill()) return fail(UTXML_ERR_UNCLOSED);
                continue;
            }
            if (*lt == 0) return fail(UTXML_ERR_NUL_BYTE);
            begin = static_cast<size_t>(lt - p);
            Next k = classifyQuick();
            switch (k) {
            case Next::Comment:
                if (int32_t r = skipPast("-->", 3, 4)) return r;
                break;
            case Next::Pi:
                if (int32_t r = skipPast("?>", 2, 2)) return r;
                break;
            case Next::Cdata:
                begin += 9;
                inCdata = true;
                break;
            case Next::Start:
            case Next::End: return 0;
            case Next::Eof: return fail(UTXML_ERR_UNCLOSED);
            default: return badMarkup(k);
            }
        }
    }

    // Decodes text into out (at most cap units) from the current element's content.
    int32_t readText(char16_t *out, uint32_t cap, uint32_t &count) {
        uint32_t n = 0;
        int32_t stop = 0;
        while (n < cap) {
            if (ensure(1) == 0) {
                stop = fail(inCdata ? UTXML_ERR_TRUNCATED : UTXML_ERR_UNCLOSED);
                break;
            }
            const unsigned char *p = buf.data() + begin;
            unsigned char c = *p;
            if (inCdata) {
                if (c == ']') {
                    if (startsWith("]]>", 3)) {
                        begin += 3;
                        inCdata = false;
                        continue;
                    }
                    out[n++] = u']';
                    ++begin;
                    continue;
                }
            } else if (c == '<') {
                Next k = classify();
                if (k == Next::Comment) {
                    if ((stop = skipPast("-->", 3, 4))) break;
                    continue;
                }
                if (k == Next::Pi) {
                    if ((stop = skipPast("?>", 2, 2))) break;
                    continue;
                }
                if (k == Next::Cdata) {
                    begin += 9;
                    inCdata = true;
                    continue;
                }
                if (k == Next::Bad || k == Next::Short) stop = badMarkup(k);
                break;  // a tag: the text ends here
            } else if (c == '&') {
                ensure(kMaxReference);
                p = buf.data() + begin;
                uint32_t cp = 0;
                size_t len = 1;
                RefKind k = parseReference(p, buf.data() + end, cp, len);
                if (k != RefKind::Char) {
                    if (!replaceInvalid) {
                        stop = fail(UTXML_ERR_BAD_REFERENCE);
                        break;
                    }
                    if (k == RefKind::Invalid) {
                        cp = kReplacement;
                    } else {
                        cp = '&';
                        len = 1;
                    }
                    repairs |= UTXML_REPAIRED_BAD_REFERENCE;
                }
                if (cp >= 0x10000 && n + 2 > cap) {
                    if (n == 0) stop = UTXML_ERR_BUFFER_TOO_SMALL;
                    break;
                }
                n += emit(out + n, cp);
                begin += len;
                continue;
            }
            if (c == '\r') {
                ensure(2);
                begin += (end - begin >= 2 && buf[begin + 1] == '\n') ? 2 : 1;
                out[n++] = u'\n';
                continue;
            }
            if (kText.plain[c] || (inCdata && (c == '<' || c == '&'))) {
                size_t lim = std::min(end, begin + (cap - n));
                const unsigned char *q = buf.data() + begin;
                const unsigned char *qe = buf.data() + lim;
                char16_t *o = out + n;
                if (inCdata) {
                    while (q < qe && *q >= 0x20 && *q < 0x80 && *q != ']') *o++ = *q++;
                    if (q == buf.data() + begin) *o++ = *q++;  // '<' or '&'
                } else {
                    const size_t plain = plainTextPrefix(q, qe);
                    widen(o, q, plain);
                    q += plain;
                    o += plain;
                    for (uint64_t w; qe - q >= 8; q += 8, o += 8) {
                        std::memcpy(&w, q, 8);
                        if (!plainWord(w)) break;
                        for (int i = 0; i < 8; ++i) o[i] = q[i];
                    }
                    while (q < qe && kText.plain[*q]) *o++ = *q++;
                }
                n = static_cast<uint32_t>(o - out);
                begin = static_cast<size_t>(q - buf.data());
                continue;
            }
            if (c == 0) {
                stop = fail(UTXML_ERR_NUL_BYTE);
                break;
            }
            if (c < 0x80) {  // tab and LF in CDATA, or another control character
                uint32_t cp = c;
                if (!isXmlChar(cp)) {
                    if (!replaceInvalid) {
                        stop = fail(UTXML_ERR_INVALID_CHAR);
                        break;
                    }
                    cp = kReplacement;
                    repairs |= UTXML_REPAIRED_INVALID_CHAR;
                }
                out[n++] = static_cast<char16_t>(cp);
                ++begin;
                continue;
            }
            ensure(4);
            p = buf.data() + begin;
            uint32_t cp;
            bool bad;
            size_t len = decodeUtf8(p, buf.data() + end, cp, bad);
            if (bad && !replaceInvalid) {
                stop = fail(UTXML_ERR_INVALID_UTF8);
                break;
            }
            if (bad) repairs |= UTXML_REPAIRED_INVALID_UTF8;
            if (!bad && !isXmlChar(cp)) {
                if (!replaceInvalid) {
                    stop = fail(UTXML_ERR_INVALID_CHAR);
                    break;
                }
                cp = kReplacement;
                repairs |= UTXML_REPAIRED_INVALID_CHAR;
            }
            if (cp >= 0x10000 && n + 2 > cap) {
                if (n == 0) stop = UTXML_ERR_BUFFER_TOO_SMALL;
                break;
            }
            n += emit(out + n, cp);
            begin += len;
        }
        count = n;
        if (n > 0) return 0;  // an error met after some text is reported by the next call
        return stop ? stop : UTXML_NO_MORE_CONTENT;
    }

    static uint32_t emit(char16_t *o, uint32_t cp) {
        if (cp < 0x10000) {
            *o = static_cast<char16_t>(cp);
            return 1;
        }
        cp -= 0x10000;
        o[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
        o[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        return 2;
    }

    void fillTag(UTXMLTagInfo *tag, uint32_t level, int32_t id, uint16_t flags) {
        tag->depth = level;
        tag->id = id;
        tag->flags = flags;
        tag->reserved = 0;
        tag->serial = ++serial;
    }

    void clearAttributes() {
        attributeCount = 0;
        nextAttribute = 0;
    }

    [[gnu::noinline]] int32_t deliverPendingEnd(UTXMLTagInfo *tag, int32_t *extra) {
        uint32_t level = depth;
        int32_t id = UTXML_ID_UNKNOWN;
        pendingEnd = false;
        if (int32_t r = pop(nullptr, 0, id)) return r;
        fillTag(tag, level, id, UTXML_FLAG_END | UTXML_FLAG_EMPTY);
        if (extra) *extra = 0;
        contentOpen = false;
        return 0;
    }

    // With skipText, character data before the next tag is stepped over here (as skipContent
    // would) instead of being reported with UTXML_CONTENT_PENDING.
    template <bool skipText>
    int32_t readNextTag(UTXMLTagInfo *tag, int32_t *extra) {
        if (error) return error;
        clearAttributes();
        if (pendingEnd) return deliverPendingEnd(tag, extra);
        if (mode == Mode::Done) return UTXML_END_OF_DOCUMENT;
        Next next;
        if (mode != Mode::Content) {
            if (int32_t r = skipMisc(next)) return r;
            if (next == Next::Eof) {
                if (mode == Mode::Prolog) return fail(UTXML_ERR_NO_ROOT);
                mode = Mode::Done;
                return UTXML_END_OF_DOCUMENT;
            }
            if (mode == Mode::Epilog) return fail(UTXML_ERR_AFTER_ROOT);
            if (next == Next::End) return fail(UTXML_ERR_SYNTAX);
        } else {
            for (;;) {
                if (!inCdata) {
                    next = classifyQuick();
                    if (next == Next::Comment) {
                        if (int32_t r = skipPast("-->", 3, 4)) return r;
                        continue;
                    }
                    if (next == Next::Pi) {
                        if (int32_t r = skipPast("?>", 2, 2)) return r;
                        continue;
                    }
                    if (next != Next::Text && next != Next::Cdata) break;
                }
                if constexpr (!skipText) {
                    return UTXML_CONTENT_PENDING;
                } else {
                    // skipToTag stops only at a start or end tag, so the next round breaks
                    if (int32_t r = skipToTag()) return r;
                }
            }
            switch (next) {
            case Next::Eof: return fail(UTXML_ERR_UNCLOSED);
            case Next::Start:
            case Next::End: break;
            default: return badMarkup(next);
            }
        }
        if (next == Next::End) {
            uint32_t level = depth;
            int32_t id = UTXML_ID_UNKNOWN;
            if (int32_t r = readEndTag(id)) return r;
            fillTag(tag, level, id, UTXML_FLAG_END);
            if (extra) *extra = 0;
            contentOpen = false;
            return 0;
        }
        uint64_t tagOffset = offsetOf(begin);
        const unsigned char *name = nullptr;
        size_t n = 0;
        bool empty = false;
        if (int32_t r = readStartTag(true, name, n, empty)) return r;
        int32_t id = lookup(name, n);
        if (int32_t r = push(name, n, id)) return r;
        mode = Mode::Content;
        fillTag(tag, depth, id, static_cast<uint16_t>(UTXML_FLAG_START | (empty ? UTXML_FLAG_EMPTY : 0)));
        if (extra) *extra = static_cast<int32_t>(attributeCount);
        contentOpen = !empty;
        if (empty) {
            pendingEnd = true;
            pendingTagOffset = tagOffset;
        }
        return 0;
    }

    int32_t skipTag(const UTXMLTagInfo &tag) {
        if (error) return error;
        if (tag.flags & UTXML_FLAG_END) return 0;
        if (tag.depth == 0 || tag.depth > depth || mode != Mode::Content) return 0;
        clearAttributes();
        contentOpen = false;
        while (depth >= tag.depth) {
            int32_t id;
            if (pendingEnd) {
                pendingEnd = false;
                if (int32_t r = pop(nullptr, 0, id)) return r;
                continue;
            }
            if (int32_t r = skipToTag()) return r;
            if (buf[begin + 1] == '/') {
                if (int32_t r = readEndTag(id)) return r;
                continue;
            }
            const unsigned char *name = nullptr;
            size_t n = 0;
            bool empty = false;
            if (int32_t r = readStartTag(false, name, n, empty)) return r;
            if (!empty)
                if (int32_t r = push(name, n, UTXML_ID_UNKNOWN)) return r;
        }
        return 0;
    }

    int32_t skipContent() {
        if (error) return error;
        if (mode != Mode::Content || pendingEnd) return 0;
        return skipToTag();
    }

    void savePosition(unsigned char *out) const {
        std::memset(out, 0, UTXML_POSITION_SIZE);
        uint16_t flags = static_cast<uint16_t>(static_cast<uint16_t>(mode) << kPosModeShift);
        if (contentOpen) flags |= kPosContentOpen;
        if (inCdata) flags |= kPosInCdata;
        if (bomChecked) flags |= kPosBomChecked;
        uint64_t offset = error && failedAt != UINT64_MAX ? failedAt : offsetOf(begin);
        uint32_t level = depth;
        if (pendingEnd) {
            flags |= kPosPendingEnd;
            offset = pendingTagOffset;
            level = depth - 1;
        }
        std::memcpy(out + 0, &kPositionMagic, 4);
        std::memcpy(out + 4, &kPositionVersion, 2);
        std::memcpy(out + 6, &flags, 2);
        std::memcpy(out + 8, &offset, 8);
        std::memcpy(out + 16, &level, 4);
        // bytes 20 to 43 are zero: the same sum as hashBytes(out, 44)
        uint32_t sum = hashBytes(out, 20) * hashZeroBytesFactor(24);
        std::memcpy(out + 44, &sum, 4);
    }

    int32_t restorePosition(const unsigned char *in) {
        uint32_t magic, level, sum;
        uint16_t version, flags;
        uint64_t offset;
        std::memcpy(&magic, in, 4);
        std::memcpy(&version, in + 4, 2);
        std::memcpy(&flags, in + 6, 2);
        std::memcpy(&offset, in + 8, 8);
        std::memcpy(&level, in + 16, 4);
        std::memcpy(&sum, in + 44, 4);
        Mode m = static_cast<Mode>((flags >> kPosModeShift) & 3);
        bool pending = flags & kPosPendingEnd;
        if (magic != kPositionMagic || version != kPositionVersion || sum != hashBytes(in, 44) ||
            (flags & ~(0x0300 | 0x000F)) != 0 || offset > (uint64_t(1) << 62) ||
            (m == Mode::Content) != (level > 0 || pending) || level >= 65536)
            return UTXML_ERR_BAD_POSITION;
        // Bytes still in the window, consumed or not (or kept by a rewind), are not read again: a
        // restore to an item just looked at, or to the next item of the same member, costs the
        // file nothing until the reader needs bytes past them.
        if (file->seek && offset >= base && offset - base <= end) {
            begin = static_cast<size_t>(offset - base);
        } else if (file->seek && held && offset >= heldBase && offset - heldBase <= heldEnd) {
            base = heldBase;
            end = heldEnd;
            begin = static_cast<size_t>(offset - heldBase);
        } else {
            seekFailed = false;
            if (!file->seek || file->seek(file, static_cast<int64_t>(offset), 0) != 0) {
                filePos = kUnknownPosition;
                return fail(UTXML_ERR_SEEK);
            }
            filePos = offset;
            begin = end = 0;
            base = offset;
        }
        held = false;
        seekFailed = false;
        eof = false;
        error = 0;
        failedAt = UINT64_MAX;
        mode = m;
        depth = baseDepth = level;
        stack.clear();
        names.clear();
        contentOpen = flags & kPosContentOpen;
        inCdata = flags & kPosInCdata;
        bomChecked = flags & kPosBomChecked;
        pendingEnd = false;
        clearAttributes();
        if (pending) {
            if (classify() != Next::Start) return fail(UTXML_ERR_BAD_POSITION);
            const unsigned char *name = nullptr;
            size_t n = 0;
            bool empty = false;
            if (int32_t r = readStartTag(false, name, n, empty)) return r;
            if (!empty) return fail(UTXML_ERR_BAD_POSITION);
            if (int32_t r = push(name, n, lookup(name, n))) return r;
            pendingEnd = true;
            pendingTagOffset = offset;
        }
        return 0;
    }
};

struct Slot {
    uint64_t magic;
    Reader *reader;
};
constexpr uint64_t kSlotMagic = 0x4C4D58544C4D5855ull;

Reader *get(UTXMLState *state) {
    if (!state) return nullptr;
    Slot slot;
    std::memcpy(&slot, state->words, sizeof slot);
    return slot.magic == kSlotMagic ? slot.reader : nullptr;
}

}  // namespace

int32_t UTXMLInit(UTXMLState *state, OlmFileObject *file) {
    if (!state) return UTXML_ERR_BAD_ARGUMENT;
    std::memset(state, 0, sizeof *state);
    if (!file || !file->read) return UTXML_ERR_BAD_ARGUMENT;
    Reader *r = new (std::nothrow) Reader(file);
    if (!r) return UTXML_ERR_NO_MEMORY;
    Slot slot{kSlotMagic, r};
    std::memcpy(state->words, &slot, sizeof slot);
    return UTXML_OK;
}

int32_t UTXMLReset(UTXMLState *state, OlmFileObject *file) {
    Reader *r = get(state);
    if (!r) return UTXML_ERR_NOT_INITIALISED;
    if (!file || !file->read) return UTXML_ERR_BAD_ARGUMENT;
    return r->reset(file) ? UTXML_OK : UTXML_ERR_NO_MEMORY;
}

int32_t UTXMLRewind(UTXMLState *state, OlmFileObject *file) {
    Reader *r = get(state);
    if (!r) return UTXML_ERR_NOT_INITIALISED;
    if (!file || !file->read) return UTXML_ERR_BAD_ARGUMENT;
    r->reset(file, true);  // keeping the window allocates nothing
    return UTXML_OK;
}

void UTXMLDeInit(UTXMLState *state) {
    if (Reader *r = get(state)) delete r;
    if (state) std::memset(state, 0, sizeof *state);
}

int32_t UTXMLSetOption(UTXMLState *state, int32_t option, int32_t value) {
    Reader *r = get(state);
    if (!r) return UTXML_ERR_NOT_INITIALISED;
    r->runCached = false;  // a limit or the repair mode may now judge the same bytes otherwise
    auto inRange = [&](int64_t lo, int64_t hi) { return value >= lo && value <= hi; };
    switch (option) {
    case UTXML_OPT_MAX_DEPTH:
        if (!inRange(1, 65536)) return UTXML_ERR_BAD_OPTION;
        r->maxDepth = static_cast<uint32_t>(value);
        return 0;
    case UTXML_OPT_MAX_NAME:
        if (!inRange(1, 65536)) return UTXML_ERR_BAD_OPTION;
        r->maxName = static_cast<uint32_t>(value);
        return 0;
    case UTXML_OPT_MAX_ATTRIBUTES:
        if (!inRange(0, 65536)) return UTXML_ERR_BAD_OPTION;
        r->maxAttributes = static_cast<uint32_t>(value);
        return 0;
    case UTXML_OPT_REPLACE_INVALID:
        if (!inRange(0, 1)) return UTXML_ERR_BAD_OPTION;
        r->replaceInvalid = value == 1;
        return 0;
    case UTXML_OPT_MAX_ATTRIBUTE_BYTES:
        if (!inRange(16, 64 << 20)) return UTXML_ERR_BAD_OPTION;
        r->maxAttributeBytes = static_cast<uint32_t>(value);
        return 0;
    default: return UTXML_ERR_BAD_OPTION;
    }
}

int32_t UTXMLAddTagMap(UTXMLState *state, const char *namespaceName, int32_t reserved1, int32_t reserved2,
                       const UTXMLTagMapEntry *map, int32_t count) {
    Reader *r = get(state);
    if (!r) return UTXML_ERR_NOT_INITIALISED;
    if ((namespaceName && *namespaceName) || reserved1 || reserved2 || count < 0 || (count > 0 && !map))
        return UTXML_ERR_BAD_ARGUMENT;
    for (int i = 0; i < r->mapCount; ++i)
        if (r->maps[i].rows == map && r->maps[i].count == count) return 0;
    if (r->mapCount < r->tableMaps) {
        // After a reset: the same map as the last document's at this place is in the table already
        // (it was checked when it came first); another one means the rest of them must go.
        if (r->maps[r->mapCount].rows == map && r->maps[r->mapCount].count == count) {
            ++r->mapCount;
            return 0;
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!map[i].name) return UTXML_ERR_BAD_ARGUMENT;
        if (i > 0) {
            const unsigned char *a = reinterpret_cast<const unsigned char *>(map[i - 1].name);
            const unsigned char *b = reinterpret_cast<const unsigned char *>(map[i].name);
            if (std::strcmp(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b)) >= 0)
                return UTXML_ERR_MAP_NOT_SORTED;
        }
    }
    if (r->mapCount == UTXML_MAX_TAG_MAPS) return UTXML_ERR_TOO_MANY_MAPS;
    if (r->mapCount < r->tableMaps) r->dropLeftMaps();
    if (!r->addToNameTable(map, count, r->mapCount)) return UTXML_ERR_NO_MEMORY;
    r->maps[r->mapCount++] = TagMap{map, count};
    r->tableMaps = r->mapCount;
    return 0;
}

int32_t UTXMLReadNextTag(UTXMLState *state, UTXMLTagInfo *tag, int32_t *extra) {
    Reader *r = get(state);
    if (!r) return UTXML_ERR_NOT_INITIALISED;
    if (!tag) return UTXML_ERR_BAD_ARGUMENT;
    return r->readNextTag<false>(tag, extra);
}

int32_t UTXMLReadNextTagSkippingText(UTXMLState *state, UTXMLTagInfo *tag, int32_t *extra, uint64_t *attributeRun) {
    if (attributeRun) *attributeRun = 0;
    Reader *r = get(state);
    if (!r) return UTXML_ERR_NOT_INITIALISED;
    if (!tag) return UTXML_ERR_BAD_ARGUMENT;
    const int32_t result = r->readNextTag<true>(tag, extra);
    if (attributeRun && result == 0 && r->attributeCount != 0) *attributeRun = r->attributeRun;
    return result;
}

int32_t UTXMLSkipContent(UTXMLState *state) {
    Reader *r = get(state);
    if (!r) return UTXML_ERR_NOT_INITIALISED;
    return r->skipContent();
}

int32_t UTXMLGetNextAttribute(UTXMLState *state, int32_t *index, const char16_t **name, const char16_t **value,
                              uint32_t *nameLength, uint32_t *valueLength) {
    Reader *r = get(state);
    if (!r) return UTXML_ERR_NOT_INITIALISED;
    if (r->nextAttribute >= r->attributeCount) return UTXML_NO_MORE_ATTRIBUTES;
    size_t i = r->nextAttribute++;
    const Attribute &a = r->attributes[i];
    const char16_t *text = r->attributeText.data();
    if (index) *index = static_cast<int32_t>(i);
    if (name) *name = text + a.nameOffset;
    if (value) *value = text + a.valueOffset;
    if (nameLength) *nameLength = a.nameLength;
    if (valueLength) *valueLength = a.valueLength;
    return 0;
}

int32_t UTXMLGetAttributes(UTXMLState *state, const char16_t **text, const UTXMLAttributeSpan **spans,
                           uint32_t *count) {
    Reader *r = get(state);
    if (!r) return UTXML_ERR_NOT_INITIALISED;
    if (!text || !spans || !count) return UTXML_ERR_BAD_ARGUMENT;
    *text = r->attributeText.data();
    *spans = r->attributes.data();
    *count = static_cast<uint32_t>(r->attributeCount);
    return 0;
}

int32_t UTXMLReadContent(UTXMLState *state, int32_t mode, char16_t *buffer, uint32_t capacity, uint32_t *count) {
    if (count) *count = 0;
    Reader *r = get(state);
    if (!r) return UTXML_ERR_NOT_INITIALISED;
    if (mode != UTXML_CONTENT_UTF16 || !buffer || !count || capacity == 0) return UTXML_ERR_BAD_ARGUMENT;
    if (r->error) return r->error;
    if (r->mode != Mode::Content || !r->contentOpen || r->pendingEnd) return UTXML_NO_MORE_CONTENT;
    return r->readText(buffer, capacity, *count);
}

int32_t UTXMLSkipTag(UTXMLState *state, UTXMLTagInfo tag) {
    Reader *r = get(state);
    if (!r) return UTXML_ERR_NOT_INITIALISED;
    return r->skipTag(tag);
}

int32_t UTXMLGetStateInfo(UTXMLState *state, void *position) {
    Reader *r = get(state);
    if (!r) return UTXML_ERR_NOT_INITIALISED;
    if (!position) return UTXML_ERR_BAD_ARGUMENT;
    r->savePosition(static_cast<unsigned char *>(position));
    return r->error;
}

int32_t UTXMLRestoreStateInfo(UTXMLState *state, const void *position) {
    Reader *r = get(state);
    if (!r) return UTXML_ERR_NOT_INITIALISED;
    if (!position) return UTXML_ERR_BAD_ARGUMENT;
    return r->restorePosition(static_cast<const unsigned char *>(position));
}

int32_t UTXMLGetRepairs(UTXMLState *state, uint32_t *flags) {
    Reader *r = get(state);
    if (!r) return UTXML_ERR_NOT_INITIALISED;
    if (!flags) return UTXML_ERR_BAD_ARGUMENT;
    *flags = r->repairs;
    return 0;
}
