// halbase: vesk::String operations.
#include "halbase/string8.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "halbase/number_parse.h"

namespace vesk {
namespace {

// Wraps a std::string and refuses lengths that an int32_t cannot hold, which lets length() narrow
// without loss. Comparison and hashing work on bytes, while number and truth reading goes to the
// parser shared with WString. Null C strings are treated as empty.
size_t checkedLength(size_t n) {
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error("vesk::String longer than INT32_MAX");
    return n;
}

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

String::String(const char* text) : s_(text ? text : "") { checkedLength(s_.size()); }

// Needs no length check because count is itself an int32_t. NUL bytes within the range are kept.
String::String(const char* chars, int32_t count) {
    if (chars && count > 0) s_.assign(chars, static_cast<size_t>(count));
}

String::String(std::string_view text) : s_(text) { checkedLength(s_.size()); }

String& String::append(const char* text) {
    if (text) append(std::string_view(text));
    return *this;
}

String& String::append(std::string_view text) {
    // Checked before s_ changes, so a length_error leaves the string as it was.
    checkedLength(s_.size() + text.size());
    s_.append(text);
    return *this;
}

String& String::append(char c) {
    checkedLength(s_.size() + 1);
    s_.push_back(c);
    return *this;
}

bool String::equals(const char* text) const noexcept { return s_ == std::string_view(text ? text : ""); }

bool String::equalsIgnoreCase(const char* text) const noexcept {
    std::string_view other(text ? text : "");
    if (other.size() != s_.size()) return false;
    for (size_t i = 0; i < s_.size(); ++i)
        if (foldAscii(s_[i]) != foldAscii(other[i])) return false;
    return true;
}

int32_t String::hashCode() const noexcept {
    uint32_t h = 0;
    // The unsigned cast gives bytes from 0x80 up the same hash whether char is signed or not. "ab"
    // gives 97 * 31 + 98 = 3105.
    for (char c : s_) h = h * 31 + static_cast<unsigned char>(c);
    return static_cast<int32_t>(h);
}

int32_t String::toLong(int32_t start, int32_t* endIndex, int32_t radix) const {
    return detail::parseLong(std::string_view(s_), start, endIndex, radix);
}

bool String::toBoolean(int32_t start, int32_t* endIndex) const {
    return detail::parseBoolean(std::string_view(s_), start, endIndex);
}

// Copying "abcdef" with maxChars 3 writes "abc" and a NUL, four bytes in all. A zero or negative
// maxChars still writes the NUL; a null destination is returned untouched.
char* String::strcpyn(char* destination, const char* source, int32_t maxChars) {
    if (!destination) return destination;
    size_t n = 0;
    if (source && maxChars > 0) {
        const auto limit = static_cast<size_t>(maxChars);
        while (n < limit && source[n]) ++n;
        std::memcpy(destination, source, n);
    }
    destination[n] = '\0';
    return destination;
}

}  // namespace vesk
