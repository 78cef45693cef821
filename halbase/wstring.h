// halbase: vesk::WString, the library's text type: 16-bit (UTF-16) code units with a length.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "halbase/string8.h"

namespace vesk {

// A string of char16_t code units; value() is always NUL-terminated (a string may hold U+0000
// inside as well: length() counts every unit). Lengths and positions are signed 32-bit; a
// string never grows beyond INT32_MAX units (std::length_error). Positions out of range are
// clamped, never undefined: a start beyond the end selects nothing.
class WString {
public:
    WString() = default;
    // 8-bit text, each byte one character (U+0000 to U+00FF). A null pointer gives "".
    // For UTF-8 text use fromUtf8.
    WString(const char* latin1);  // NOLINT: implicit on purpose, like a literal
    // NUL-terminated 16-bit text; a null pointer gives "".
    WString(const char16_t* text);  // NOLINT
    WString(const char16_t* chars, int32_t count);
    explicit WString(std::u16string_view text);
    // Takes the units of text without copying them.
    explicit WString(std::u16string&& text) noexcept : s_(std::move(text)) {}
    // The characters of other from position pos to its end ("" when pos >= other.length()).
    WString(const WString& other, int32_t pos);
    WString(const WString&) = default;
    WString(WString&&) noexcept = default;
    WString& operator=(const WString&) = default;
    WString& operator=(WString&&) noexcept = default;
    ~WString() = default;

    // UTF-8 to UTF-16. Every ill-formed sequence (stray continuation byte, overlong form,
    // encoded surrogate, value above U+10FFFF, truncated sequence) becomes one U+FFFD per
    // maximal ill-formed subpart, and decoding goes on.
    static WString fromUtf8(std::string_view utf8);
    // UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD (EF BF BD).
    std::string toUtf8() const;

    const char16_t* value() const noexcept { return s_.c_str(); }
    const char16_t* data() const noexcept { return s_.data(); }
    int32_t length() const noexcept { return static_cast<int32_t>(s_.size()); }
    bool isEmpty() const noexcept { return s_.empty(); }
    std::u16string_view view() const noexcept { return s_; }
    const std::u16string& str() const noexcept { return s_; }
    // The unit at index; 0 <= index < length(), else std::out_of_range.
    char16_t charAt(int32_t index) const { return s_.at(static_cast<size_t>(index)); }

    void clear() noexcept { s_.clear(); }

    // Replace the contents with count units of chars from position start. A null pointer or a
    // count below 1 gives "".
    void setValue(const char16_t* chars, int32_t start, int32_t count);
    // Likewise with 8-bit characters, each byte one character.
    void setValue(const char* chars, int32_t start, int32_t count);
    // NUL-terminated 16-bit text; null gives "".
    void setValue(const char16_t* text);

    // Append count units of chars from position start (nothing for null or count < 1).
    WString& append(const char16_t* chars, int32_t start, int32_t count);
    WString& append(const WString& other);
    WString& append(std::u16string_view text);
    // 8-bit text, each byte one character; null appends nothing.
    WString& append(const char* latin1);
    WString& append(char16_t c);

    // Appends value in the given radix (2 to 36; anything else appends nothing), padded with
    // leading zeros to at least minDigits digits. Digits above 9 are upper-case unless
    // lowerCase is set. When asSigned is false the value is taken as the unsigned integer of its
    // own width (an int32_t -1 gives FFFFFFFF in radix 16); when true a negative value gets a
    // leading '-' before its zero-padded magnitude.
    // appendInteger(0x0037001F, 8, 16, false, false) appends "0037001F".
    template <std::integral I>
    WString& appendInteger(I value, int32_t minDigits = 0, int32_t radix = 10, bool lowerCase = false,
                           bool asSigned = false) {
        using U = std::make_unsigned_t<I>;
        bool negative = false;
        uint64_t magnitude = static_cast<U>(value);
        if constexpr (std::is_signed_v<I>) {
            if (asSigned && value < 0) {
                negative = true;
                magnitude = static_cast<uint64_t>(0) - static_cast<uint64_t>(static_cast<int64_t>(value));
            }
        }
        return appendDigits(magnitude, negative, minDigits, radix, lowerCase);
    }

    // Position of the first (last) occurrence of c at or after (at or before) from, or -1.
    int32_t indexOf(char16_t c, int32_t from = 0) const noexcept;
    int32_t lastIndexOf(char16_t c) const noexcept;
    int32_t lastIndexOf(char16_t c, int32_t from) const noexcept;
    // Position of the first occurrence of text at or after from, or -1 ("" is found at from).
    int32_t indexOf(std::u16string_view text, int32_t from = 0) const noexcept;
    // Replaces every occurrence of from by to; returns how many were replaced.
    int32_t replace(char16_t from, char16_t to) noexcept;
    // Cuts the string to its first n units, or pads it with pad up to n units. n < 0 acts as 0.
    void setLength(int32_t n, char16_t pad = u' ');
    // Removes count units from position start (clamped to the string).
    void deleteSubstring(int32_t start, int32_t count);
    // count units from start, clamped; count < 0 means "to the end".
    WString substring(int32_t start, int32_t count = -1) const;

    bool equals(const WString& other) const noexcept { return s_ == other.s_; }
    // Compares with 8-bit text (each byte one character), folding ASCII letters only.
    bool equalsIgnoreCase(const char* latin1) const noexcept;
    bool equalsIgnoreCase(const WString& other) const noexcept;
    // s[0]*31^(n-1) + ... + s[n-1] over the code units, wrapping in 32 bits. Stable across runs
    // and processes (the named-property table keys on it).
    int32_t hashCode() const noexcept;
    // The text as UTF-8 bytes (see toUtf8): archive member names are UTF-8, so a path read
    // from an item converts back to the bytes of its entry name. ASCII is unchanged.
    String toString() const;

    // The number that starts at position start (after leading blanks: space, tab, CR, LF), as
    // signed 32-bit. endIndex, when given, receives the position after the last character read
    // as part of the number (start when there was none).
    //
    // Radix 10 reads an optional sign, digits with an optional fraction (".5", "2.", "2.75"),
    // and an optional exponent ("E" or "e", optional sign, digits): "2.7E1" is 27, "1E0" is 1,
    // "0E0" is 0, "-5" is -5. Reading stops at the first character that cannot continue the
    // number ("05:30" gives 5; an "E" without digits is not part of it). The value is exact
    // decimal (no floating point): a non-integral value rounds to the nearest integer, halves
    // away from zero ("2.5" is 3, "-2.5" is -3, "0.49" is 0), and a value outside the signed
    // 32-bit range is clamped to INT32_MIN or INT32_MAX.
    //
    // Other radixes (2 to 36) read an optional sign and integer digits only; radix 16 also takes
    // a "0x" prefix. The same clamping applies. An unknown radix gives 0.
    //
    // Text that is no number gives 0 ("", "abc", "-", "E5", ".").
    int32_t toLong(int32_t start = 0, int32_t* endIndex = nullptr, int32_t radix = 10) const;

    // The truth value at position start (after leading blanks): true for "true" and "yes" in
    // any letter case, each followed by the end of the text or a blank, and for any number in
    // radix-10 notation (as toLong reads it) whose exact value is not 0: "1", "1E0", "-2",
    // "0.5". False for everything else ("0", "0E0", "false", "no", "", "on", "truex").
    // endIndex receives the position after the word or number, or start.
    bool toBoolean(int32_t start = 0, int32_t* endIndex = nullptr) const;

    friend bool operator==(const WString& a, const WString& b) noexcept { return a.s_ == b.s_; }

private:
    WString& appendDigits(uint64_t magnitude, bool negative, int32_t minDigits, int32_t radix, bool lowerCase);

    std::u16string s_;
};

}  // namespace vesk
