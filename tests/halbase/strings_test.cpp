// Tests of vesk::WString and vesk::String: editing, comparison, hashing and UTF-8 conversion.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "halbase/string8.h"
#include "halbase/wstring.h"

namespace {

using vesk::String;
using vesk::WString;

// Exercises both string classes through small tables: building, editing, searching, comparing,
// hashing and converting to and from UTF-8. Most edits are made on a wide string and checked
// through this helper, so a failure in toUtf8 would show up in many tests at once; the conversion
// has its own tests further down. The strings are local to their tests, and no state passes from
// one test to another. Much of the input is out of range on purpose, because null pointers,
// negative counts and positions past the end have defined results here.
std::string utf8(const WString& s) { return s.toUtf8(); }

TEST(WString, ConstructionForms) {
    EXPECT_EQ(WString().length(), 0);
    EXPECT_EQ(*WString().value(), u'\0');
    EXPECT_EQ(WString(static_cast<const char*>(nullptr)).length(), 0);
    EXPECT_EQ(WString(static_cast<const char16_t*>(nullptr)).length(), 0);
    // One character per byte: 0xE9 is U+00E9, not the start of a UTF-8 sequence.
    const WString latin("caf\xE9");
    ASSERT_EQ(latin.length(), 4);
    EXPECT_EQ(latin.charAt(3), u'\u00E9');
    EXPECT_EQ(WString(u"abc").length(), 3);
    // Embedded U+0000 counts and survives.
    const WString withNul(u"a\0b", 3);
    EXPECT_EQ(withNul.length(), 3);
    EXPECT_EQ(withNul.charAt(2), u'b');
}

TEST(WString, FromPosition) {
    const WString subject("RE: Hello");
    struct Case {
        int32_t pos;
        // A position at or past the end gives an empty string, and a negative one counts as 0.
        // Position 3 of "RE: Hello" keeps the blank after the colon.
        const char* expected;
    } cases[] = {{0, "RE: Hello"}, {3, " Hello"}, {9, ""}, {50, ""}, {-2, "RE: Hello"}};
    for (const auto& c : cases) EXPECT_EQ(utf8(WString(subject, c.pos)), c.expected) << c.pos;
}

TEST(WString, SetValueAndAppend) {
    WString s;
    // The two numbers are a start and a count, not a start and an end: 5 characters from index 2
    // are "hello".
    s.setValue(u"xxhelloxx", 2, 5);
    EXPECT_EQ(utf8(s), "hello");
    s.setValue("__abc", 2, 3);
    EXPECT_EQ(utf8(s), "abc");
    s.setValue(u"wide");
    EXPECT_EQ(utf8(s), "wide");
    // A null source empties the string whatever the count says, so the former text "wide" must be
    // gone.
    s.setValue(static_cast<const char16_t*>(nullptr), 0, 3);
    EXPECT_TRUE(s.isEmpty());
    s.setValue(u"abc", 0, 0);
    EXPECT_TRUE(s.isEmpty());

    // Calls can be chained because append returns the string itself. Three characters from index 2
    // of "0123456" are "234".
    s.append(u"0123456", 2, 3).append(WString("-")).append("x").append(u'!');
    s.append(static_cast<const char*>(nullptr));
    // A null source and a negative count both append nothing and leave the earlier text alone.
    s.append(u"zz", 0, -1);
    EXPECT_EQ(utf8(s), "234-x!");
    // The buffer must stay terminated after a run of appends, since value() is handed out as a
    // plain pointer.
    EXPECT_EQ(s.value()[s.length()], u'\0');
}

struct IntCase {
    int64_t value;
    int32_t minDigits;
    int32_t radix;
    bool lowerCase;
    bool asSigned;
    const char* expected;
};

TEST(WString, AppendInteger) {
    // The minimum width counts digits and not the sign: -42 with 5 digits becomes "-00042".
    // Radixes 2, 10, 16 and 36 are covered, and 1 and 37 lie just outside the accepted range.
    const IntCase cases[] = {
        {0x0037001F, 8, 16, false, false, "0037001F"},  // value stream names
        {0x8001001F, 8, 16, false, false, "8001001F"},
        {0, 8, 16, false, false, "00000000"},
        {0xABCDEF, 8, 16, true, false, "00abcdef"},
        {1234567, 3, 10, false, false, "1234567"},   // width is a minimum
        {5, 0, 10, false, false, "5"},
        {-42, 0, 10, false, true, "-42"},
        {-42, 5, 10, false, true, "-00042"},
        {35, 0, 36, false, false, "Z"},
        {5, 0, 2, false, false, "101"},
        {5, 4, 1, false, false, ""},    // unknown radix appends nothing
        {5, 4, 37, false, false, ""},
    };
    for (const auto& c : cases) {
        // The prefix shows that digits are added after existing text, and that an unknown radix
        // leaves that text as it was.
        WString s("p_");
        s.appendInteger(c.value, c.minDigits, c.radix, c.lowerCase, c.asSigned);
        EXPECT_EQ(utf8(s), std::string("p_") + c.expected) << c.value;
    }
}

TEST(WString, AppendIntegerKeepsTheWidthOfItsType) {
    // A tag held in a signed 32-bit variable must still give 8 digits, not 16.
    const int32_t tag = static_cast<int32_t>(0x8001001Fu);
    EXPECT_EQ(utf8(WString().appendInteger(tag, 8, 16, false, false)), "8001001F");
    EXPECT_EQ(utf8(WString().appendInteger(int32_t{-1}, 8, 16, false, false)), "FFFFFFFF");
    EXPECT_EQ(utf8(WString().appendInteger(uint64_t{0xFFFFFFFFFFFFFFFFu}, 0, 16)), "FFFFFFFFFFFFFFFF");
    // The magnitude of INT64_MIN does not fit in int64_t, so simply negating the value before
    // printing would overflow.
    EXPECT_EQ(utf8(WString().appendInteger(INT64_MIN, 0, 10, false, true)), "-9223372036854775808");
    EXPECT_EQ(utf8(WString().appendInteger(int16_t{-1}, 0, 16)), "FFFF");
}

TEST(WString, Search) {
    // The slashes are at 1 and 3, which the results below rely on.
    const WString s("a/b/c");
    EXPECT_EQ(s.indexOf(u'/'), 1);
    EXPECT_EQ(s.indexOf(u'/', 2), 3);
    EXPECT_EQ(s.indexOf(u'/', 4), -1);
    EXPECT_EQ(s.indexOf(u'/', 99), -1);
    // A negative start of a forward search counts as 0, but a negative start of a backward search
    // finds nothing, as there is no character at or before it.
    EXPECT_EQ(s.indexOf(u'/', -5), 1);
    EXPECT_EQ(s.lastIndexOf(u'/'), 3);
    EXPECT_EQ(s.lastIndexOf(u'/', 2), 1);
    EXPECT_EQ(s.lastIndexOf(u'/', -1), -1);
    EXPECT_EQ(s.indexOf(u'x'), -1);
    EXPECT_EQ(s.lastIndexOf(u'x'), -1);
    EXPECT_EQ(WString().indexOf(u'a'), -1);
    EXPECT_EQ(WString().lastIndexOf(u'a'), -1);
    EXPECT_EQ(s.indexOf(u"b/c"), 2);
    // An empty needle matches at the start position itself, even when that is the length of the
    // string.
    EXPECT_EQ(s.indexOf(u"", 5), 5);
    EXPECT_EQ(s.indexOf(u"zz"), -1);
}

TEST(WString, Editing) {
    WString path("Inbox/Sub/");
    // The result is the number of characters replaced. Putting in U+0000 must not shorten the
    // string: it still has 10 characters, with zeros at 5 and 9.
    EXPECT_EQ(path.replace(u'/', u'\0'), 2);
    EXPECT_EQ(path.length(), 10);
    EXPECT_EQ(path.charAt(5), u'\0');
    EXPECT_EQ(path.indexOf(u'/'), -1);

    struct Cut {
        int32_t n;
        // Growing pads with the given character, so 8 adds two blanks to "abcdef". A negative
        // length empties the string.
        const char* expected;
    } cuts[] = {{3, "abc"}, {0, ""}, {-1, ""}, {6, "abcdef"}, {8, "abcdef  "}};
    for (const auto& c : cuts) {
        WString s("abcdef");
        s.setLength(c.n, u' ');
        EXPECT_EQ(utf8(s), c.expected) << c.n;
    }

    struct Del {
        int32_t start, count;
        // A count that runs past the end is cut to what is there. A negative start becomes 0 while
        // the count stays whole: -1 with 2 removes "ab". A negative count removes nothing.
        const char* expected;
    } dels[] = {{0, 3, "def"}, {4, 10, "abcd"}, {6, 1, "abcdef"}, {0, 0, "abcdef"}, {-1, 2, "cdef"}, {2, -1, "abcdef"}};
    for (const auto& d : dels) {
        WString s("abcdef");
        s.deleteSubstring(d.start, d.count);
        EXPECT_EQ(utf8(s), d.expected) << d.start << "," << d.count;
    }

    EXPECT_EQ(utf8(WString("abcdef").substring(2, 2)), "cd");
    EXPECT_EQ(utf8(WString("abcdef").substring(4)), "ef");
    EXPECT_EQ(utf8(WString("abcdef").substring(9, 2)), "");
}

TEST(WString, Comparison) {
    EXPECT_TRUE(WString("Keywords").equals(WString("Keywords")));
    EXPECT_FALSE(WString("Keywords").equals(WString("keywords")));
    // Equality takes in the length, so a trailing U+0000 makes two strings differ although both
    // look like "a" as C strings.
    EXPECT_FALSE(WString("a").equals(WString(u"a\0", 2)));

    struct Case {
        const char* a;
        // The pairs 0xC9 and 0xE9, and '[' and '{', differ just by 0x20, as the two cases of a
        // letter do. Folding must therefore test for a letter before it changes that bit.
        const char* b;
        bool expected;
    } cases[] = {
        {"emails", "EMAILS", true}, {"Tasks", "tasks", true}, {"", "", true},
        {"abc", "abcd", false},     {"abcd", "abc", false},   {"a", "", false},
        {"\xC9", "\xE9", false},  // only ASCII letters fold
        {"a1", "A1", true},         {"[", "{", false},        // '[' is not 'Z' + 1 folded
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WString(c.a).equalsIgnoreCase(c.b), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(WString(c.a).equalsIgnoreCase(WString(c.b)), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(String(c.a).equalsIgnoreCase(c.b), c.expected) << c.a << " / " << c.b;
    }
    EXPECT_FALSE(WString("x").equalsIgnoreCase(static_cast<const char*>(nullptr)));
    // A null argument is treated as empty text here, so it equals an empty string but not "x".
    EXPECT_TRUE(WString().equalsIgnoreCase(static_cast<const char*>(nullptr)));
}

TEST(WString, HashCodeIsStableAndContentBased) {
    // Fixed values: the named-property table keys on them, so they must not change.
    EXPECT_EQ(WString().hashCode(), 0);
    EXPECT_EQ(WString("a").hashCode(), 97);
    // The hash starts at 0 and takes hash * 31 + character for each one: "ab" gives 97 * 31 + 98 =
    // 3105.
    EXPECT_EQ(WString("ab").hashCode(), 97 * 31 + 98);
    EXPECT_EQ(WString("Keywords").hashCode(), 0x230903CA);
    EXPECT_EQ(WString("Keywords").hashCode(), WString(u"Keywords").hashCode());
    // Both classes must give the same hash for ASCII text, so either can be used to look up a
    // name.
    EXPECT_EQ(String("Keywords").hashCode(), WString("Keywords").hashCode());
    EXPECT_NE(WString("Keywords").hashCode(), WString("keywords").hashCode());
}

struct Utf8Case {
    const char* bytes;
    std::u16string expected;
};

TEST(WString, FromUtf8) {
    // A sequence cut short gives one U+FFFD for the bytes that were valid so far, so E2 82 gives
    // one. Where the second byte can never follow the first, as in E0 80 AF, each byte gives its
    // own, three in all.
    const Utf8Case cases[] = {
        {"plain", u"plain"},
        {"caf\xC3\xA9", u"caf\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},  // surrogate pair
        {"a\x80z", u"a\uFFFDz"},               // stray continuation byte
        {"\xC0\xAF", u"\uFFFD\uFFFD"},         // overlong: C0 can never start a sequence
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xE2\x82", u"\uFFFD"},               // truncated at the end
        {"\xE2\x82z", u"\uFFFDz"},             // truncated before ASCII
        {"\xF0\x9F\x98", u"\uFFFD"},
        {"\xFF\xFE", u"\uFFFD\uFFFD"},
        // long enough for the eight-byte ASCII runs, with sequences across their edges
        {"abcdefgh\x80ijklmnop\xC3\xA9", u"abcdefgh\uFFFDijklmnop\u00E9"},
        {"abcdefg\xE2\x82\xACxyzuvwrst", u"abcdefg\u20ACxyzuvwrst"},
        {"0123456789abcdef\xE2\x82", u"0123456789abcdef\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WString::fromUtf8(c.bytes).str(), c.expected) << testing::PrintToString(std::string(c.bytes));
    }
}

TEST(WString, ToUtf8AndToString) {
    // The name mixes sequences of one, two, three and four bytes, so the round trip goes through
    // each length of UTF-8.
    const char* name = "Local/Inbox \xE2\x80\x94 \xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80.xml";
    const WString w = WString::fromUtf8(name);
    EXPECT_EQ(w.toUtf8(), name);
    EXPECT_STREQ(w.toString().value(), name);
    // Unpaired surrogates become U+FFFD, both alone and at the end.
    EXPECT_EQ(WString(u"a\xD800" u"b").toUtf8(), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(WString(u"\xDC00").toUtf8(), "\xEF\xBF\xBD");
    EXPECT_EQ(WString(u"x\xD83D").toUtf8(), "x\xEF\xBF\xBD");
}

TEST(String, Basics) {
    String s("abc");
    EXPECT_EQ(s.length(), 3);
    s.append("de").append('f');
    EXPECT_STREQ(s.value(), "abcdef");
    EXPECT_TRUE(s.equals("abcdef"));
    EXPECT_FALSE(s.equals(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(String(static_cast<const char*>(nullptr)).isEmpty());
    // The length argument keeps the embedded NUL and the characters behind it: "ab", NUL and "cd"
    // make 5.
    EXPECT_EQ(String("ab\0cd", 5).length(), 5);
}

TEST(String, Strcpyn) {
    char buffer[8];
    struct Case {
        const char* source;
        int32_t max;
        const char* expected;
    } cases[] = {{"abc", 5, "abc"}, {"abcdefgh", 5, "abcde"}, {"abcde", 5, "abcde"}, {"abc", 0, ""}, {nullptr, 5, ""}};
    for (const auto& c : cases) {
        // The filler marks bytes that were not written. With a maximum of 5 the text and its NUL
        // end at index 5, so the last byte must still be 'X'.
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(String::strcpyn(buffer, c.source, c.max), buffer);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(buffer[7], 'X') << "wrote past max + 1";
    }
    // A 512-byte path in its 516-byte field: the NUL is the 513th byte.
    std::string longPath(600, 'p');
    char field[516];
    std::memset(field, 'X', sizeof field);
    String::strcpyn(field, longPath.c_str(), 512);
    EXPECT_EQ(std::strlen(field), 512u);
    // The text fills indexes 0 to 511 and the NUL goes to 512, so 513 is the first byte that must
    // be untouched.
    EXPECT_EQ(field[513], 'X');
}

}  // namespace
