// tests/msg: the plain text made from HTML, on small documents and on every HTML text of the real export and of olmgen archives.
#include "msg/html_text.h"

#include <expat.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <string_view>
#include <string>
#include <vector>

#include "tools/olmgen/generator.h"

namespace {

// One HTML snippet and the exact text it must give. The name also becomes part of the gtest name,
// so it has to stay unique after its punctuation is replaced.
struct Case {
    const char* name;
    const char* html;
    const char* text;
};

// Expected line ends are CR LF, and characters beyond ASCII are written as UTF-8 bytes. Some
// numbers sit on limits: 1114112 is 0x110000, one past the last code point, and 0xD800 is a lone
// surrogate, so both give U+FFFD. Reference 150 is 0x96, an en dash in Windows-1252, hence E2 80
// 93; 129 has no character there and stays U+0081.
const Case kCases[] = {
    {"plain text stays", "Hello world", "Hello world"},
    {"white space folds", "  a \t b\r\n\r\n  c  ", "a b c"},
    {"head, title, style and script go",
     "<html><head><title>T</title><meta charset=utf-8><style>p {color:red}</style></head>"
     "<body><script>var a = '<p>x</p>';</script>Body</body></html>",
     "Body"},
    {"comments go, conditional ones whole",
     "a<!-- note -->b<!--[if gte mso 9]><xml><o:shapedefaults/></xml><![endif]-->c", "abc"},
    {"downlevel conditional markers go, their text stays",
     "<p class=MsoListParagraph><![if !supportLists]>1.&nbsp;<![endif]>First</p>", "1. First"},
    {"doctype and processing instruction go", "<!DOCTYPE html><?xml version=\"1.0\"?>text", "text"},
    {"br breaks the line", "one<br>two<br/>three<BR >four", "one\r\ntwo\r\nthree\r\nfour"},
    {"two br leave a blank line", "one<br><br>two", "one\r\n\r\ntwo"},
    {"divs are lines, edges do not stack", "<div>a</div><div><div>b</div></div>c", "a\r\nb\r\nc"},
    {"a br that ends a block adds no line", "<div>a<br></div><div>b</div>", "a\r\nb"},
    {"paragraphs leave a blank line", "<p>one</p><p>two</p>", "one\r\n\r\ntwo"},
    {"Word paragraphs are lines, empty ones blank lines",
     "<p class=MsoNormal>one<o:p></o:p></p><p class=MsoNormal><o:p>&nbsp;</o:p></p><p class=MsoNormal>two</p>",
     "one\r\n\r\ntwo"},
    {"list items on their own lines",
     "<ul><li>apple</li><li>pear<ol><li>one</li><li>two</li></ol></li></ul>after",
     "- apple\r\n- pear\r\n  1. one\r\n  2. two\r\nafter"},
    {"table rows are lines, cells tab-separated",
     "<table><tr><td>a</td><td>b</td></tr><tr><th>c</th><td> d </td></tr></table>", "a\tb\r\nc\td"},
    {"pre keeps white space and line ends", "x<pre>\n  a  b\n c</pre>y", "x\r\n  a  b\r\n c\r\ny"},
    {"named entities", "&lt;tag&gt; &amp; &quot;q&quot; &apos;s&apos; &copy;&eacute;&euro;&hellip;&mdash;",
     "<tag> & \"q\" 's' \xC2\xA9\xC3\xA9\xE2\x82\xAC\xE2\x80\xA6\xE2\x80\x94"},
    {"numeric references, decimal and hex, ';' optional", "&#65;&#x42;&#X43 &#233;&#x1F600;",
     "ABC \xC3\xA9\xF0\x9F\x98\x80"},
    {"bad numeric references give U+FFFD", "&#0;&#xD800;&#1114112;&#99999999999;",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"128-159 read as Windows-1252", "&#150;&#146;&#129;", "\xE2\x80\x93\xE2\x80\x99\xC2\x81"},
    {"unknown or incomplete entities stay", "&bogus; & &#; a&b &ampx", "&bogus; & &#; a&b &ampx"},
    {"bare legacy entity", "fish &amp chips &nbsp", "fish & chips"},
    {"nbsp is not folded", "a&nbsp;&nbsp;b", "a  b"},
    {"a '<' that starts no tag is text", "1 < 2 and 3 <= 4, a <3", "1 < 2 and 3 <= 4, a <3"},
    {"attribute with '>' inside quotes", "<a href=\"x>y\" title='>'>link</a>", "link"},
    {"an unclosed tag drops the rest", "before<a href=\"x", "before"},
    {"an unclosed comment drops the rest", "before<!-- never closed <p>x</p>", "before"},
    {"text ends a head without its end tag", "<head><title>T</title>Text<p>more</p>", "Text\r\n\r\nmore"},
    {"leading and trailing blank lines go", "<br><br><p>x</p><br><br>", "x"},
    {"leading and trailing blank Word paragraphs go",
     "<p class=MsoNormal>&nbsp;</p><p class=MsoNormal>x</p><p class=MsoNormal>&nbsp;</p>", "x"},
    {"upper-case tags", "<P>A</P><DIV>B</DIV><STYLE>p{}</STYLE>", "A\r\n\r\nB"},
    {"empty input", "", ""},
    {"a leading byte-order mark goes", "\xEF\xBB\xBF<p>x\xEF\xBB\xBFy</p>", "x\xEF\xBB\xBFy"},
};

// Holds no state. It ties the table to the two parameterized tests below, so a new row in kCases
// is checked whole and in pieces.
class HtmlToText : public testing::TestWithParam<Case> {};

TEST_P(HtmlToText, GivesTheTextAReaderSees) {
    const Case& c = GetParam();
    EXPECT_EQ(HtmlToPlainTextUtf8(c.html), c.text);
    // The UTF-16 entry gives the same text.
    const vesk::WString wide = vesk::WString::fromUtf8(c.html);
    EXPECT_EQ(HtmlToPlainText(wide.view()).toUtf8(), c.text);
}

// The text of a document given in pieces of `piece` units, taken out after every piece.
std::string InPieces(std::string_view html, size_t piece) {
    const vesk::WString wide = vesk::WString::fromUtf8(html);
    const std::u16string_view all = wide.view();
    // One converter sees all the pieces, so whatever a piece leaves open, such as half a tag, has
    // to be remembered until the next Append.
    OLMHtmlToText converter;
    std::u16string text;
    for (size_t at = 0; at < all.size(); at += piece) {
        // substr shortens the last piece by itself: ten units in pieces of three arrive as 3, 3, 3
        // and 1. The same string is passed to each TakeText, which must add to it and not replace
        // it.
        converter.Append(all.substr(at, piece));
        converter.TakeText(text);
    }
    // Only here does the converter learn that no more input follows, so text it was still holding
    // back comes out now.
    converter.Finish(text);
    return vesk::WString(std::move(text)).toUtf8();
}

// With pieces of three, "one" followed by a br tag splits just before the closing bracket, so the
// tag is finished by the next piece. Pieces of one cut between every two units; the other sizes
// move the cuts to different places.
TEST_P(HtmlToText, GivesTheSameTextInPieces) {
    // Every cut: inside tags, comments, entities, CR LF and surrogate pairs.
    for (size_t piece : {1, 2, 3, 7}) EXPECT_EQ(InPieces(GetParam().html, piece), GetParam().text) << piece;
}

INSTANTIATE_TEST_SUITE_P(Snippets, HtmlToText, testing::ValuesIn(kCases), [](const testing::TestParamInfo<Case>& param) {
    std::string name;
    // gtest takes only letters, digits and underscores in these names, so "br breaks the line"
    // becomes "br_breaks_the_line". The cast matters because isalnum is undefined for negative
    // char values.
    for (const char* p = param.param.name; *p != 0; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

TEST(HtmlToText, EndsARunOfTextAtEveryOffset) {
    // Long runs of text are scanned several units at a time: whatever ends one (or a space that
    // does not) must be seen at any place in such a block, and at the very end of the input.
    struct Breaker {
        const char* html;
        const char* text;
    };
    // Each row pairs what interrupts a run with what it turns into. The last rows, and those with
    // a plain space, check that the scan goes on correctly after something that does not end the
    // run.
    const Breaker kBreakers[] = {
        {" ", " "},       {"  ", " "},        {" \t", " "},     {"\n", " "},  {"\xC2\xA0", " "},
        {"<br>", "\r\n"}, {" <br>", "\r\n"}, {"&amp;", "&"},    {" &lt;", " <"}, {"<b>", ""},
        {" x ", " x "},   {"\xC3\xA9", "\xC3\xA9"},
    };
    for (const Breaker& b : kBreakers) {
        // Starts at one because white space at the very start of a document is dropped, which the
        // expected text built below does not allow for. Twelve breakers, 20 lengths before and 4
        // after give 960 documents.
        for (size_t before = 1; before <= 20; ++before) {
            // A length of 0 puts the breaker at the very end of the input; the longer ones make
            // the scan pick up again after it.
            for (size_t after : {size_t{0}, size_t{1}, size_t{9}, size_t{20}}) {
                const std::string html = std::string(before, 'a') + b.html + std::string(after, 'z');
                // The converter drops white space at the end of the document, so the expected text
                // is trimmed the same way. With nothing after it, a line break following "aaa"
                // leaves just "aaa".
                std::string text = std::string(before, 'a') + b.text + std::string(after, 'z');
                while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
                EXPECT_EQ(HtmlToPlainTextUtf8(html), text) << html;
            }
        }
    }
}

TEST(HtmlToTextInPieces, AnUnclosedCommentCostsLinearTime) {
    // 4 million units after an open comment, one unit a piece: reading the comment again at every
    // piece would take hours.
    OLMHtmlToText converter;
    std::u16string text;
    converter.Append(u"before<!-- ");
    // Rereading the comment from its start at each piece would add up to about 8,000,000,000,000
    // units, half the square of four million. The test sets no time limit; a quadratic converter
    // shows up as a run that does not end in reasonable time.
    for (int i = 0; i < 4'000'000; ++i) converter.Append(u"x");
    converter.Finish(text);
    EXPECT_EQ(text, u"before");
}

TEST(LooksLikeHtml, TellsMarkupFromPlainText) {
    // Only the start of the text decides, after a byte-order mark and white space, so bold markup
    // after a greeting does not count. The tag name must match as a whole: "pre-formatted" begins
    // like pre but is no tag, and neither is a mail address in angle brackets.
    const std::pair<const char*, bool> cases[] = {
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n<html>", true},
        {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html\">", true},
        {"\xEF\xBB\xBF  \r\n<html xmlns:o=\"urn:x\">", true},
        {"<div>hi</div>", true},
        {"<p>hi", true},
        {"<!-- comment -->", true},
        {"<br/>", true},
        {"<ann@example.com> wrote:", false},
        {"<pre-formatted> text", false},
        {"<!DOCTYPE note>", false},
        {"Dear Ann, <b>bold</b>", false},
        {"", false},
        {"<", false},
    };
    // Both overloads, UTF-8 and UTF-16, must give the same answer.
    for (const auto& [text, html] : cases) {
        EXPECT_EQ(LooksLikeHtml(std::string_view(text)), html) << text;
        EXPECT_EQ(LooksLikeHtml(vesk::WString::fromUtf8(text).view()), html) << text;
    }
}

// --- Every HTML text of whole archives. ---------------------------------------------------------

// The elements whose text is HTML in the archive's XML.
const char* const kHtmlElements[] = {
    "OPFMessageCopyHTMLBody", "OPFMessageCopyBody", "OPFContactCopyNotes", "OPFNoteCopyText",
    "OPFTaskCopyNote", "OPFGroupCopyNotes", "OPFCalendarEventCopyDescription",
};

// The state the three expat callbacks share through the user data pointer. Text gathers in current
// while depth is above zero and moves to texts when the element closes.
struct HtmlTexts {
    std::vector<std::string> texts;
    std::string current;
    int depth = 0;  // > 0 inside an element of kHtmlElements
};

void StartElement(void* data, const XML_Char* name, const XML_Char** /*attributes*/) {
    auto* h = static_cast<HtmlTexts*>(data);
    // Inside a wanted element, any child only raises the depth, even one that is itself in the
    // list. Setting depth back to 1 there would end the capture at the child's end tag. One child
    // takes depth through 1, 2, 1 and 0.
    if (h->depth > 0) {
        ++h->depth;
        return;
    }
    for (const char* element : kHtmlElements)
        if (std::string_view(name) == element) h->depth = 1;
}

void EndElement(void* data, const XML_Char* /*name*/) {
    auto* h = static_cast<HtmlTexts*>(data);
    if (h->depth == 0) return;
    // Depth zero means the wanted element itself has closed. Its text is kept only if it looks
    // like HTML, since some of these elements can hold plain text, and current is cleared either
    // way so that the next element starts empty.
    if (--h->depth == 0) {
        if (LooksLikeHtml(std::string_view(h->current))) h->texts.push_back(h->current);
        h->current.clear();
    }
}

void CharacterData(void* data, const XML_Char* s, int len) {
    auto* h = static_cast<HtmlTexts*>(data);
    // Expat may deliver one stretch of text in several calls and does not end it with a zero byte,
    // so the pieces are appended by length.
    if (h->depth > 0) h->current.append(s, static_cast<size_t>(len));
}

// The HTML texts of every XML member of the zip (libzip and expat, not the module's readers).
std::vector<std::string> HtmlTextsOf(zip_t* archive) {
    // Shared by all the members, so the texts come out in archive order.
    HtmlTexts found;
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const std::string name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".xml") != 0) continue;
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (file == nullptr) continue;
        std::string bytes;
        char buffer[65536];
        // zip_fread returns 0 at the end and a negative value on an error, and both end the loop.
        // A member cut short by an error would then fail the parse check below.
        for (zip_int64_t n; (n = zip_fread(file, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
        zip_fclose(file);
        // An expat parser handles one document, so each member gets a new one. The final argument
        // of XML_Parse marks the bytes as the whole document, which makes an unclosed element an
        // error.
        XML_Parser parser = XML_ParserCreate("UTF-8");
        XML_SetUserData(parser, &found);
        XML_SetElementHandler(parser, StartElement, EndElement);
        XML_SetCharacterDataHandler(parser, CharacterData);
        EXPECT_EQ(XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), 1), XML_STATUS_OK) << name;
        XML_ParserFree(parser);
    }
    return found.texts;
}

// A paragraph's text as a reader sees it, worked out apart from the converter: markup dropped,
// the common entities decoded, white space folded.
std::string FoldedParagraph(std::string inner) {
    // Tags go before entities are decoded; otherwise an escaped "&lt;draft&gt;" would turn into a
    // tag and be removed.
    inner = std::regex_replace(inner, std::regex("<[^>]*>"), "");
    // The ampersand comes last so that nothing is decoded twice: "&amp;lt;" must end as "&lt;" and
    // not as a bare "<".
    const std::pair<const char*, const char*> entities[] = {
        {"&nbsp;", " "}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, text] : entities) inner = std::regex_replace(inner, std::regex(entity), text);
    inner = std::regex_replace(inner, std::regex("[ \t\r\n]+"), " ");
    // After the folding only single spaces can be left at either end. A paragraph of nothing but
    // white space has no first character and gives an empty string, which the caller skips.
    const size_t first = inner.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return inner.substr(first, inner.find_last_not_of(' ') - first + 1);
}

// No tag, no entity left, and every paragraph whose text is known is a line of its own. A '<'
// or an entity in the text is allowed only where the source spells it as text (&lt;draft&gt;,
// &amp;amp;).
void ExpectReadableText(const std::string& html, const std::string& where) {
    const std::string text = HtmlToPlainTextUtf8(html);
    // Read as the writers read an element: in chunks of 1024 units.
    EXPECT_EQ(InPieces(html, 1024), text) << where;
    const std::regex tagLike("<[A-Za-z/!?][^ \r\n<>]*");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), tagLike); it != std::sregex_iterator(); ++it)
        EXPECT_NE(html.find("&lt;" + it->str().substr(1)), std::string::npos) << where << ": " << it->str() << " in\n" << text;
    // Works the same way for entities: "&amp;" in the text needs "&amp;amp;" in the source. An
    // unknown entity copied through unchanged fails here, although the converter keeps those by
    // design.
    const std::regex entityLike("&(#[0-9]+|#[xX][0-9A-Fa-f]+|[A-Za-z][A-Za-z0-9]*);");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entityLike); it != std::sregex_iterator(); ++it)
        EXPECT_NE(html.find("&amp;" + it->str().substr(1)), std::string::npos) << where << ": " << it->str() << " in\n" << text;
    std::vector<std::string> lines;
    // The comparison is <= so that empty text still gives one empty line. At the last line, end is
    // text.size(), so start moves two past it and the loop stops.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    // Each <p ...>...</p> of the source, found by hand (std::regex recurses per character).
    const auto lower = [](std::string s) {
        for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    // Lowering works byte by byte and keeps the length, so offsets found in source are valid in
    // html. The paragraph is cut from html to keep its original case.
    const std::string source = lower(html);
    for (size_t at = source.find("<p"); at != std::string::npos; at = source.find("<p", at + 2)) {
        // The character after "<p" must be a space or the closing bracket, which leaves out longer
        // names such as pre and param.
        if (at + 2 >= source.size() || (source[at + 2] != ' ' && source[at + 2] != '>')) continue;
        const size_t open = source.find('>', at);
        const size_t close = source.find("</p>", open);
        // Without a closing tag from here on, no later paragraph can be complete either, so the
        // search ends.
        if (open == std::string::npos || close == std::string::npos) break;
        const std::string inner = html.substr(open + 1, close - open - 1);
        const std::string expected = FoldedParagraph(inner);
        // Skips paragraphs whose text the simple folding cannot tell: empty ones, those with
        // comments or conditional markers, and those where another tag starting with p opens
        // before the end tag found.
        if (expected.empty() || inner.find("<!") != std::string::npos || lower(inner).find("<p") != std::string::npos) continue;
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
            << where << ": paragraph \"" << expected << "\" is not a line of\n" << text;
    }
}

void ExpectReadableTexts(zip_t* archive, const std::string& where, size_t atLeast) {
    const std::vector<std::string> texts = HtmlTextsOf(archive);
    // Without a minimum, an archive in which no HTML was found would pass without checking
    // anything.
    EXPECT_GE(texts.size(), atLeast) << where;
    for (size_t i = 0; i < texts.size(); ++i) ExpectReadableText(texts[i], where + " #" + std::to_string(i));
}

TEST(HtmlToTextOnArchives, RealExport) {
    const std::string path = std::string(OLM_SHARED_DIR) + "/fixtures/outlook_example.olm";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
    int error = 0;
    // Opened read-only, so closing the archive cannot change the shared fixture.
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    // 7 e-mails (plain and HTML body each), the note, contact and event descriptions.
    ExpectReadableTexts(archive, "real export", 15);
    zip_close(archive);
}

TEST(HtmlToTextOnArchives, GeneratedArchives) {
    // Fixed seeds, so each run converts the same three archives.
    for (uint64_t seed : {1, 2, 3}) {
        olmgen::Options options;
        options.seed = seed;
        options.emails = 30;
        std::string bytes = olmgen::generateInMemory(options);
        zip_error_t error;
        // The 0 tells libzip not to free the buffer. It still belongs to bytes, which therefore
        // has to stay alive and unchanged until zip_close.
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        ASSERT_NE(source, nullptr);
        // Once this succeeds the archive owns the source, and zip_close releases both.
        zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
        ASSERT_NE(archive, nullptr);
        ExpectReadableTexts(archive, "olmgen seed " + std::to_string(seed), 20);
        zip_close(archive);
    }
}

}  // namespace
