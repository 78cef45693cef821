// The exporter's value forms as the generator writes them.
#include <gtest/gtest.h>

#include "olmgen/xml_text.h"

namespace {

using namespace olmgen::xml;

// The exponent is the number of digits minus one and trailing zeros are dropped: 50614 becomes
// 5.0614E4 and 100000 becomes 1E5. The largest 64-bit value has 20 digits, more than a double can
// hold, so the digits must come from the integer itself.
TEST(XmlText, FloatNotationMatchesTheExporter) {
    const struct {
        std::uint64_t value;
        const char* text;
    } rows[] = {{0, "0E0"},     {1, "1E0"},       {6, "6E0"},         {10, "1E1"},
                {27, "2.7E1"},  {184, "1.84E2"},  {50614, "5.0614E4"}, {128655, "1.28655E5"},
                {100000, "1E5"}, {18446744073709551615ull, "1.8446744073709551615E19"}};
    for (const auto& r : rows) EXPECT_EQ(floatNotation(r.value), r.text) << r.value;
}

// The rows sit on calendar edges: 2000 is a leap year but 2100 is not, and -1 must step back into
// 1969 instead of rounding towards zero.
TEST(XmlText, DatesAreZonelessUtc) {
    const struct {
        std::int64_t seconds;
        const char* text;
    } rows[] = {{0, "1970-01-01T00:00:00"},
                {1529339400, "2018-06-18T16:30:00"},
                {951782400, "2000-02-29T00:00:00"},
                {4107542399, "2100-02-28T23:59:59"},
                {-1, "1969-12-31T23:59:59"}};
    for (const auto& r : rows) EXPECT_EQ(isoDate(r.seconds), r.text) << r.seconds;
}

TEST(XmlText, EscapingKeepsQuotesInTextButNotInAttributes) {
    EXPECT_EQ(escapeText("a&b <c> \"d\" 'e'"), "a&amp;b &lt;c&gt; \"d\" 'e'");
    EXPECT_EQ(escapeAttr("a&b <c> \"d\""), "a&amp;b &lt;c&gt; &quot;d&quot;");
    // A line break that is already CRLF stays as it is and does not gain a second carriage return.
    EXPECT_EQ(crlf("a\nb\r\nc\n"), "a\r\nb\r\nc\r\n");
}

TEST(XmlText, ChildrenComeOutInByteOrderOfTheirNames) {
    Children c;
    // Upper-case letters sort before lower-case ones in byte order, so email is added first yet
    // comes out last.
    c.text("email", "x").text("OPFMessageCopySubject", "s").text("OPFMessageCopyBody", "b").raw("OPFMessageCopyCCAddresses", "");
    EXPECT_EQ(c.render("email"),
              "<email xml:space=\"preserve\">"
              "<OPFMessageCopyBody xml:space=\"preserve\">b</OPFMessageCopyBody>"
              "<OPFMessageCopyCCAddresses xml:space=\"preserve\"></OPFMessageCopyCCAddresses>"
              "<OPFMessageCopySubject xml:space=\"preserve\">s</OPFMessageCopySubject>"
              "<email xml:space=\"preserve\">x</email>"
              "</email>");
    // Attributes are sorted too: Address precedes Type although it is passed second.
    EXPECT_EQ(element("emailAddress", {{"OPFContactEmailAddressType", "0"}, {"OPFContactEmailAddressAddress", "a@b"}}),
              "<emailAddress xml:space=\"preserve\" OPFContactEmailAddressAddress=\"a@b\" "
              "OPFContactEmailAddressType=\"0\"></emailAddress>");
}

}  // namespace
