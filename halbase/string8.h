// halbase: vesk::String, an 8-bit string (bytes; UTF-8 where the text came from a WString).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// An 8-bit string with a length; value() is always NUL-terminated. Lengths and positions are
// signed 32-bit, as everywhere in the library; a string never grows beyond INT32_MAX bytes
// (std::length_error).
class String {
public:
    String() = default;
    // A null pointer gives an empty string.
    String(const char* text);  // NOLINT: implicit on purpose, like a literal
    String(const char* chars, int32_t count);
    explicit String(std::string_view text);

    const char* value() const noexcept { return s_.c_str(); }
    const char* data() const noexcept { return s_.data(); }
    int32_t length() const noexcept { return static_cast<int32_t>(s_.size()); }
    bool isEmpty() const noexcept { return s_.empty(); }
    std::string_view view() const noexcept { return s_; }
    const std::string& str() const noexcept { return s_; }
    char charAt(int32_t index) const { return s_.at(static_cast<size_t>(index)); }

    void clear() noexcept { s_.clear(); }
    String& append(const char* text);
    String& append(std::string_view text);
    String& append(char c);

    bool equals(const String& other) const noexcept { return s_ == other.s_; }
    bool equals(const char* text) const noexcept;
    // Folds ASCII letters only; every other byte must match exactly.
    bool equalsIgnoreCase(const char* text) const noexcept;
    // s[0]*31^(n-1) + ... + s[n-1] over the unsigned bytes, wrapping in 32 bits. Stable across
    // runs and processes.
    int32_t hashCode() const noexcept;

    // The number at position start, by the rules of WString::toLong (see wstring.h); endIndex,
    // when given, receives the position after the last character read (start when none was).
    int32_t toLong(int32_t start = 0, int32_t* endIndex = nullptr, int32_t radix = 10) const;
    // The truth value at position start, by the rules of WString::toBoolean.
    bool toBoolean(int32_t start = 0, int32_t* endIndex = nullptr) const;

    // Copies at most maxChars bytes of source (up to its NUL) to destination and ends the copy
    // with a NUL: destination must hold maxChars + 1 bytes. A null source gives "". Returns
    // destination.
    static char* strcpyn(char* destination, const char* source, int32_t maxChars);

    friend bool operator==(const String& a, const String& b) noexcept { return a.s_ == b.s_; }

private:
    std::string s_;
};

}  // namespace vesk
