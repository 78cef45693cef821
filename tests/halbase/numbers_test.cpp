// Tests of the number and truth readers of vesk::WString and vesk::String.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "halbase/string8.h"
#include "halbase/wstring.h"

namespace {

// Runs tables of texts through the integer and truth readers of both string classes and compares
// the value and the index where reading stopped. The same row goes to the wide and the 8-bit
// class, so the two must agree on syntax, rounding and clamping. Separate tests cover what a table
// of 8-bit text cannot hold, such as characters beyond Latin-1, and the default arguments. These
// two constants are the limits that out-of-range numbers clamp to.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

struct LongCase {
    const char* text;
    int32_t start;
    int32_t radix;
    int32_t expected;
    int32_t end;  // endIndex after the call
};

// The end index is one past the last character used, leading blanks included. When no number is
// found it equals the start, even for a start of 99 or -1. Rounding comes after the exponent is
// applied: "0.0000005E7" is 5, not 0. An incomplete suffix is given back: "1E+" ends at 1, and
// "0x" in radix 16 reads just the 0.
const LongCase kLongCases[] = {
    // plain decimal
    {"0", 0, 10, 0, 1},
    {"42", 0, 10, 42, 2},
    {"-5", 0, 10, -5, 2},
    {"+7", 0, 10, 7, 2},
    {"007", 0, 10, 7, 3},
    {"  \t\r\n12", 0, 10, 12, 7},
    {"27 minutes", 0, 10, 27, 2},
    // float notation of real archives
    {"2.7E1", 0, 10, 27, 5},
    {"1E0", 0, 10, 1, 3},
    {"0E0", 0, 10, 0, 3},
    {"-0E0", 0, 10, 0, 4},
    {"1e3", 0, 10, 1000, 3},
    {"1.5E+2", 0, 10, 150, 6},
    {"2.5E-1", 0, 10, 0, 6},
    {"3.6E3", 0, 10, 3600, 5},
    {"1E", 0, 10, 1, 1},          // an exponent needs digits
    {"1Eastern", 0, 10, 1, 1},
    {"1E+", 0, 10, 1, 1},
    // rounding: nearest, halves away from zero
    {"2.5", 0, 10, 3, 3},
    {"-2.5", 0, 10, -3, 4},
    {"2.49999", 0, 10, 2, 7},
    {"0.49", 0, 10, 0, 4},
    {"0.5", 0, 10, 1, 3},
    {".5", 0, 10, 1, 2},
    {"2.", 0, 10, 2, 2},
    {"1.2.3", 0, 10, 1, 3},
    {"0.0000005E7", 0, 10, 5, 11},
    // clamping to signed 32-bit
    {"2147483647", 0, 10, kMax, 10},
    {"2147483648", 0, 10, kMax, 10},
    {"-2147483648", 0, 10, kMin, 11},
    {"-2147483649", 0, 10, kMin, 11},
    {"3000000000", 0, 10, kMax, 10},
    {"99999999999999999999999999", 0, 10, kMax, 26},
    {"1E400", 0, 10, kMax, 5},
    {"-1E400", 0, 10, kMin, 6},
    {"1E-400", 0, 10, 0, 6},
    {"2147483647.4", 0, 10, kMax, 12},
    {"2147483647.5", 0, 10, kMax, 12},
    {"2.1474836475E9", 0, 10, kMax, 14},
    // no number at all
    {"", 0, 10, 0, 0},
    {"abc", 0, 10, 0, 0},
    {"-", 0, 10, 0, 0},
    {".", 0, 10, 0, 0},
    {"E5", 0, 10, 0, 0},
    {"   ", 0, 10, 0, 0},
    {"NaN", 0, 10, 0, 0},
    // start positions, as the time-zone reader uses them
    {"(GMT-05:00) Eastern Time", 5, 10, 5, 7},
    {"(GMT-05:00) Eastern Time", 8, 10, 0, 10},
    {"(GMT+05:30)", 8, 10, 30, 10},
    {"12", 2, 10, 0, 2},
    {"12", 99, 10, 0, 99},
    {"12", -1, 10, 0, -1},
    // other radixes: integers only
    {"ff", 0, 16, 255, 2},
    {"0x1F", 0, 16, 31, 4},
    {"0x", 0, 16, 0, 1},
    {"-101", 0, 2, -5, 4},
    {"1.5", 0, 16, 1, 1},
    {"FFFFFFFF", 0, 16, kMax, 8},
    {"z", 0, 36, 35, 1},
    {"12", 0, 1, 0, 0},
    {"12", 0, 37, 0, 0},
};

TEST(ToLong, TableOnWStringAndString) {
    for (const auto& c : kLongCases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" start " << c.start << " radix " << c.radix);
        // No row expects -99, so a reader that leaves the end index unset fails the check.
        int32_t end = -99;
        EXPECT_EQ(vesk::WString(c.text).toLong(c.start, &end, c.radix), c.expected);
        EXPECT_EQ(end, c.end);
        end = -99;
        EXPECT_EQ(vesk::String(c.text).toLong(c.start, &end, c.radix), c.expected);
        EXPECT_EQ(end, c.end);
    }
}

TEST(ToLong, DefaultsAreStartZeroRadixTen) {
    EXPECT_EQ(vesk::WString("2.7E1").toLong(), 27);
    EXPECT_EQ(vesk::String("-5").toLong(0, nullptr, 10), -5);
}

// The low bytes of U+0131 and U+0132 are 0x31 and 0x32, the codes of '1' and '2'. A reader that
// narrowed units to a byte would turn the last text into 42 instead of 4.
TEST(ToLong, DigitsBeyondAsciiAreNoDigits) {
    // U+0661 (ARABIC-INDIC DIGIT ONE) and a full-width "1" must not read as digits, nor must
    // units whose low byte looks like an ASCII digit.
    EXPECT_EQ(vesk::WString(u"\u0661").toLong(), 0);
    EXPECT_EQ(vesk::WString(u"\uFF11").toLong(), 0);
    EXPECT_EQ(vesk::WString(u"\u0131").toLong(), 0);
    EXPECT_EQ(vesk::WString(u"4\u0132").toLong(), 4);
}

struct BoolCase {
    const char* text;
    bool expected;
};

// A number is true when it is not zero before any rounding: "0.0001" and "1E-400" are true
// although toLong rounds them to 0. Words must match whole, in any ASCII case, so "true x" counts
// but "truex" does not.
const BoolCase kBoolCases[] = {
    {"1", true},       {"1E0", true},    {"2.7E1", true},  {"-1", true},     {"0.5", true},
    {"0.0001", true},  {"1E-400", true}, {"true", true},   {"TRUE", true},   {"True", true},
    {"yes", true},     {"YeS", true},    {"  true  ", true}, {"true x", true},
    {"0", false},      {"0E0", false},   {"0.0", false},   {"-0", false},    {"false", false},
    {"no", false},     {"", false},      {"   ", false},   {"on", false},    {"truex", false},
    {"t", false},      {"y", false},     {"abc", false},   {"E1", false},
};

TEST(ToBoolean, TableOnWStringAndString) {
    for (const auto& c : kBoolCases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
        EXPECT_EQ(vesk::WString(c.text).toBoolean(0, nullptr), c.expected);
        EXPECT_EQ(vesk::String(c.text).toBoolean(0, nullptr), c.expected);
    }
}

TEST(ToBoolean, StartPositionAndEnd) {
    int32_t end = -1;
    EXPECT_TRUE(vesk::WString("x=yes").toBoolean(2, &end));
    // The end index counts from the start of the string, not from the start position: "yes" covers
    // 2 to 4, so it is 5.
    EXPECT_EQ(end, 5);
    // Starting at the length of the text leaves nothing to read: the result is false and the end
    // stays at the start.
    EXPECT_FALSE(vesk::WString("1").toBoolean(1, &end));
    EXPECT_EQ(end, 1);
}

}  // namespace
