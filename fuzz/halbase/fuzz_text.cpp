// Fuzz target: the text readers of halbase (UTF-8, numbers, truth words, ISO dates) on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "halbase/date.h"
#include "halbase/string8.h"
#include "halbase/wstring.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int32_t start = data[0] % 24 - 2;
    const int32_t radix = data[1] % 40;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

    // Decoding never yields a lone surrogate, so encoding and decoding again is the identity.
    const vesk::WString w = vesk::WString::fromUtf8(bytes);
    const std::string back = w.toUtf8();
    check(vesk::WString::fromUtf8(back) == w);

    // Both string types read numbers alike, and the end never lies outside the text.
    int32_t endW = -7, endS = -7;
    const int32_t nW = w.toLong(start, &endW, radix);
    const vesk::String s(bytes);
    const int32_t nS = s.toLong(start, &endS, radix);
    check(endW == start || (endW > start && endW <= w.length()));
    check(endS == start || (endS > start && endS <= s.length()));
    if (w.length() == s.length()) check(nW == nS && endW == endS);  // ASCII input
    (void)w.toBoolean(start, nullptr);
    (void)s.toBoolean(start, nullptr);

    // A readable date has an exact millisecond that survives the Julian day.
    int64_t ms = 0;
    if (vesk::Date::iso8601ToMillis(w, ms)) {
        const double jd = vesk::Date::iso8601ToJulian(w);
        check(vesk::Date::isValidJulianDay(jd));
        check(vesk::Date(jd).getTime() == ms);
        vesk::SystemTime st{};
        if (vesk::Date::julianToSystemTime(jd, st)) check(st.wMonth >= 1 && st.wMonth <= 12);
    } else {
        check(!vesk::Date::isValidJulianDay(vesk::Date::iso8601ToJulian(w)));
    }
    return 0;
}
