// tests xml: the reader against expat on generated documents and a table of edge cases, fed in small chunks.
#include <gtest/gtest.h>
#include <zip.h>

#include <random>

#include "trace.h"

using namespace xmltest;

namespace {

// Runs an XML reader on in-memory documents and compares its printed trace, meaning its events
// plus a final code, with the trace expat gives or with a table of expected strings. The chunk
// size is a test parameter, so the same comparisons repeat with input arriving in different
// pieces. Further tests save a position in one walk and resume from it, push tags across the read
// window's end, and read the XML members of a zip archive. Text can arrive in several pieces, so
// traces are joined before comparison wherever the split points should not matter.
class ByChunk : public ::testing::TestWithParam<size_t> {};

// Becomes the suffix of the test name. SIZE_MAX prints as "Whole" instead of a twenty-digit number
// on a 64-bit build; 7 gives "Chunk7".
std::string chunkName(const ::testing::TestParamInfo<size_t> &info) {
    return info.param == SIZE_MAX ? std::string("Whole") : "Chunk" + std::to_string(info.param);
}

TEST_P(ByChunk, GeneratedDocumentsMatchExpat) {
    // The fixed seed gives the same 150 documents for each chunk size, so a failure can be
    // repeated.
    std::mt19937 rng(1234);
    for (int i = 0; i < 150; ++i) {
        std::string doc = generateDocument(rng);
        Trace expected = expatTrace(doc);
        // Stops at once if expat refuses the document, because the comparisons below mean
        // something only for well-formed input.
        ASSERT_EQ(expected.code, UTXML_END_OF_DOCUMENT) << "generator wrote a bad document:\n" << doc;
        // Capacity 3 forces longer text to come out in pieces, while 1024 lets short text through
        // whole. joinText removes that difference, so both must equal the same expected trace.
        for (uint32_t capacity : {1024u, 3u}) {
            Options o;
            o.chunk = GetParam();
            o.capacity = capacity;
            EXPECT_EQ(show(joinText(readAll(doc, o))), show(expected)) << "capacity " << capacity << "\n" << doc;
        }
        Options skipping;
        skipping.chunk = GetParam();
        // With text off there are no pieces to join, so these traces are compared as they come.
        skipping.readText = false;
        EXPECT_EQ(show(readAll(doc, skipping)), show(expatTrace(doc, false))) << doc;
        // Same expected trace as the run above: skipping text in one call must not lose or reorder
        // a tag.
        skipping.skipInOneCall = true;
        EXPECT_EQ(show(readAll(doc, skipping)), show(expatTrace(doc, false))) << "in one call\n" << doc;
    }
}

// Same compares expat's whole trace with the row. Rejects checks just that expat's code is
// kExpatError, and Reads that expat reaches the end of the document; in both, expat's tokens are
// not compared.
enum class Expat { Same, Rejects, Reads };  // Reads: expat reads it, we refuse it on purpose

struct EdgeCase {
    const char *name;
    // A std::string and not a char pointer, so a row can hold NUL bytes. Such rows must pass the
    // length by hand: "<a>x\0y</a>" is 3 + 1 + 1 + 1 + 4 = 10 bytes, and without the 10 the string
    // would end at the x.
    std::string input;
    // Text stands in square brackets and the final code follows the bar. Events met before an
    // error stay in the trace: "<a><b></a>" gives "<a><b>|-13".
    std::string expected;  // show() of the joined trace
    Expat expat;
};

// Some literals are split, as in "\xBC" "ber", because a hex escape takes in all hex digits that
// follow and would swallow the b and e. In the ill-formed UTF-8 row a cut sequence such as E2 82
// yields one U+FFFD, while C0 AF yields two, ED A0 80 three and F4 90 80 80 four, one for each
// byte.
const EdgeCase kEdgeCases[] = {
    // Well-formed: expat must agree.
    {"empty element", "<a/>", "<a></a>|-1", Expat::Same},
    {"byte order mark", "\xEF\xBB\xBF<a>t</a>", "<a>[t]</a>|-1", Expat::Same},
    {"declaration and misc", "<?xml version=\"1.0\"?>\n<!-- c -->\n<a/>\n<!-- after -->\n<?pi?>\n", "<a></a>|-1",
     Expat::Same},
    {"predefined entities", "<a>&lt;&gt;&amp;&quot;&apos;</a>", "<a>[<>&\"']</a>|-1", Expat::Same},
    {"numeric references", "<a>&#65;&#x42;&#x1F600;&#0000067;</a>", "<a>[AB\xF0\x9F\x98\x80" "C]</a>|-1", Expat::Same},
    {"line ends", "<a>1\r\n2\r3\n\r</a>", "<a>[1\n2\n3\n\n]</a>|-1", Expat::Same},
    {"line end references kept", "<a>&#13;&#10;</a>", "<a>[\r\n]</a>|-1", Expat::Same},
    {"attribute normalisation", "<a k=\"1\t2\r\n3\n4\r5&#10;6&#9;&#13;\" id='\"'/>",
     "<a k=\"1 2 3 4 5\n6\t\r\" id=\"\"\"></a>|-1", Expat::Same},
    {"cdata verbatim", "<a>x<![CDATA[<b>&amp;\r\n]]]]>y</a>", "<a>[x<b>&amp;\n]]y]</a>|-1", Expat::Same},
    {"comment and pi inside text", "<a>x<!-- c -->y<?p q?>z</a>", "<a>[xyz]</a>|-1", Expat::Same},
    {"text after a child is skipped", "<a>x<b>y</b>tail<b/>more</a>", "<a>[x]<b>[y]</b><b></b></a>|-1", Expat::Same},
    {"unmapped name", "<zz><a/></zz>", "<?><a></a></?>|-1", Expat::Same},
    {"space in end tag", "<a></a \r\n>", "<a></a>|-1", Expat::Same},
    {"doctype internal subset", "<!DOCTYPE a [ <!ELEMENT a (#PCDATA)> <!-- ] > --> <?p ]>?> ]><a>t</a>",
     "<a>[t]</a>|-1", Expat::Same},
    {"doctype external id is not loaded", "<!DOCTYPE a SYSTEM \"http://example.invalid/x.dtd\"><a/>", "<a></a>|-1",
     Expat::Same},
    {"multi-byte names and values", "<\xC3\xBC" "ber \xC3\xBC=\"\xC3\xA4\xF0\x9F\x98\x80\">\xC3\xA9</\xC3\xBC" "ber>",
     "<\xC3\xBC" "ber \xC3\xBC=\"\xC3\xA4\xF0\x9F\x98\x80\">[\xC3\xA9]</\xC3\xBC" "ber>|-1", Expat::Same},
    {"brackets in text", "<a>]>]</a>", "<a>[]>]]</a>|-1", Expat::Same},
    {"self-closing with space", "<a k='v' />", "<a k=\"v\"></a>|-1", Expat::Same},
    {"prefixed names", "<x:y xml:space=\"preserve\"/>", "<x:y xml:space=\"preserve\"></x:y>|-1", Expat::Same},
    {"no content", "<a></a>", "<a></a>|-1", Expat::Same},
    {"whitespace only text", "<a> \r\n\t</a>", "<a>[ \n\t]</a>|-1", Expat::Same},

    // Bad characters become U+FFFD or stay literal; expat rejects these documents.
    {"ill-formed utf-8", "<a>\x80x\xC0\xAFy\xE2\x82z\xED\xA0\x80\xF4\x90\x80\x80</a>",
     "<a>[\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBDy\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD]</a>|-1",
     Expat::Rejects},
    {"utf-8 cut by the end tag", "<a>\xF0\x9F</a>", "<a>[\xEF\xBF\xBD]</a>|-1", Expat::Rejects},
    {"references out of range", "<a>&#0;&#xD800;&#x110000;&#1114112;&#xFFFE;&#99999999999;&#x1;</a>",
     "<a>[\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD]</a>|-1",
     Expat::Rejects},
    {"unknown and malformed references stay literal", "<a>&nbsp;&;&#x;&#12a;&#65 & x</a>",
     "<a>[&nbsp;&;&#x;&#12a;&#65 & x]</a>|-1", Expat::Rejects},
    {"control characters", "<a>\x01\x1F\x7F\xEF\xBF\xBE</a>", "<a>[\xEF\xBF\xBD\xEF\xBF\xBD\x7F\xEF\xBF\xBD]</a>|-1",
     Expat::Rejects},
    {"bad bytes in an attribute", "<a k=\"\xFF&#0;&bogus;\x02\"/>",
     "<a k=\"\xEF\xBF\xBD\xEF\xBF\xBD&bogus;\xEF\xBF\xBD\"></a>|-1", Expat::Rejects},
    {"cdata end in text", "<a>]]></a>", "<a>[]]>]</a>|-1", Expat::Rejects},

    // Errors.
    {"empty input", "", "|-14", Expat::Rejects},
    {"no element", " <!-- only --> ", "|-14", Expat::Rejects},
    {"unclosed", "<a>", "<a>|-10", Expat::Rejects},
    {"unclosed child", "<a><b>x</b>", "<a><b>[x]</b>|-10", Expat::Rejects},
    {"mismatched", "<a><b></a>", "<a><b>|-13", Expat::Rejects},
    {"nul in text", std::string("<a>x\0y</a>", 10), "<a>[x]|-16", Expat::Rejects},
    {"nul in a skipped tail", std::string("<a><b/>x\0y</a>", 14), "<a><b></b>|-16", Expat::Rejects},
    {"nul in a tag", std::string("<a k='\0'/>", 10), "|-16", Expat::Rejects},
    {"nul in a comment", std::string("<a><!--\0--></a>", 15), "<a>|-16", Expat::Rejects},
    {"truncated start tag", "<a", "|-11", Expat::Rejects},
    {"truncated end tag", "<a>x</a", "<a>[x]|-11", Expat::Rejects},
    {"truncated comment", "<a><!-- x", "<a>|-11", Expat::Rejects},
    {"truncated cdata", "<a><![CDATA[x", "<a>[x]|-11", Expat::Rejects},
    {"truncated lone bracket", "<a><", "<a>|-11", Expat::Rejects},
    {"second root", "<a/><b/>", "<a></a>|-15", Expat::Rejects},
    {"text after root", "<a/>text", "<a></a>|-15", Expat::Rejects},
    {"end tag after root", "<a></a></a>", "<a></a>|-15", Expat::Rejects},
    {"doctype after root", "<a/><!DOCTYPE a>", "<a></a>|-15", Expat::Rejects},
    {"text before root", "text<a/>", "|-12", Expat::Rejects},
    {"end tag first", "</a>", "|-12", Expat::Rejects},
    {"duplicate attribute", "<a k='1' k=\"2\"/>", "|-21", Expat::Rejects},
    {"unquoted value", "<a k=1/>", "|-12", Expat::Rejects},
    {"attribute without value", "<a k/>", "|-12", Expat::Rejects},
    {"attributes not separated", "<a k='1'j='2'/>", "|-12", Expat::Rejects},
    {"less-than in a value", "<a k='<'/>", "|-12", Expat::Rejects},
    {"space after less-than", "< a/>", "|-12", Expat::Rejects},
    {"name starts with a digit", "<1a/>", "|-12", Expat::Rejects},
    {"bad markup in content", "<a><!x></a>", "<a>|-12", Expat::Rejects},
    {"utf-16 byte order mark", std::string("\xFF\xFE<\0a\0/\0>\0", 10), "|-25", Expat::Reads},
};

// Separate from ByChunk so that the table runs once per chunk size without repeating the generated
// documents.
class EdgeCases : public ::testing::TestWithParam<size_t> {};

TEST_P(EdgeCases, MatchTheTable) {
    for (const EdgeCase &c : kEdgeCases) {
        Options o;
        o.chunk = GetParam();
        // EXPECT and not ASSERT, so one failing row does not hide the rows after it; the row name
        // in the message tells them apart.
        EXPECT_EQ(show(joinText(readAll(c.input, o))), c.expected) << c.name;
        // Two bytes is less than one U+FFFD or a four-byte character, so this run stresses text
        // that does not fit. The capacity stays at 2 for the skipping runs below.
        o.capacity = 2;
        EXPECT_EQ(show(joinText(readAll(c.input, o))), c.expected) << c.name << " (capacity 2)";
        // Skipping text: the one call meets the same tags and errors as 101 and UTXMLSkipContent.
        o.readText = false;
        // The table's expected string contains text, so it cannot serve here. The run without the
        // one call becomes the reference for the run with it.
        const std::string skipped = show(readAll(c.input, o));
        o.skipInOneCall = true;
        EXPECT_EQ(show(readAll(c.input, o)), skipped) << c.name << " (skipped in one call)";
        // Independent of chunk and capacity: expat checks the row itself, so a wrong expectation
        // in the table shows up too.
        Trace reference = expatTrace(c.input);
        if (c.expat == Expat::Same) EXPECT_EQ(show(reference), c.expected) << c.name << " (expat)";
        else EXPECT_EQ(reference.code, c.expat == Expat::Reads ? UTXML_END_OF_DOCUMENT : kExpatError) << c.name << " (expat)";
    }
}

// Positions between two tokens, restored on a new reader and on the same reader, must give
// exactly the rest of the uninterrupted trace. Small capacities put positions inside text and
// CDATA; the generator writes <a/> often enough to stand between its two events.
TEST_P(ByChunk, RestoredPositionsContinueExactly) {
    std::mt19937 rng(99);
    // Totals over all documents, checked at the end to prove that the two special kinds of
    // position really occurred.
    int pendingEnds = 0, insideText = 0;
    for (int i = 0; i < 40; ++i) {
        std::string doc = generateDocument(rng);
        Options o;
        o.chunk = GetParam();
        // Cycles through 1 to 7: document 0 gets 1, document 6 gets 7, document 7 gets 1 again.
        o.capacity = 1 + uint32_t(i % 7);
        Trace full = readAll(doc, o);
        ASSERT_EQ(full.code, UTXML_END_OF_DOCUMENT) << doc;
        // Position k lies before token k, so n tokens have n + 1 positions, and k == n is the end
        // of the document.
        const size_t n = full.tokens.size();
        // True between a start tag and the end tag directly after it. For "<a>" then "</a>" it
        // compares "a>" with "a>". The range test on k must come first, since both k - 1 and k are
        // used as indexes.
        auto pendingEnd = [&](size_t k) {
            return k > 0 && k < n && full.tokens[k - 1][0] == '<' && full.tokens[k][1] == '/' &&
                   full.tokens[k].substr(2) == full.tokens[k - 1].substr(1, full.tokens[k].size() - 2);
        };
        // Two text tokens in a row mean that the position lies inside one run of text that was
        // handed out in pieces.
        auto midText = [&](size_t k) { return k > 0 && k < n && full.tokens[k - 1][0] == '[' && full.tokens[k][0] == '['; };
        // Chosen positions: the ends, some at random, and the first few of each special kind.
        std::vector<bool> chosen(n + 1, false);
        // Position 0 tests a restore before the first token, position n one after the last.
        chosen[0] = chosen[n] = true;
        // These draws come from the same generator as the documents, so changing their number also
        // changes the documents that follow.
        for (int r = 0; r < 12; ++r) chosen[size_t(rng()) % (n + 1)] = true;
        int ends = 0, texts = 0;
        for (size_t k = 0; k <= n; ++k) {
            // The counter moves only when pendingEnd(k) holds, because && stops early; so the
            // first four such positions are marked.
            if (pendingEnd(k) && ends++ < 4) chosen[k] = true;
            if (midText(k) && texts++ < 4) chosen[k] = true;
        }

        MemoryFile first(doc, o.chunk);
        Driver walker(first, o);
        std::vector<std::pair<size_t, Driver::Saved>> saved;
        std::string token;
        for (size_t k = 0;; ++k) {
            // Saving comes before next, so the entry for k is taken after exactly k tokens. The
            // round in which next returns false still saves position n first.
            if (chosen[k]) saved.emplace_back(k, walker.save());
            if (!walker.next(token)) break;
        }
        for (const auto &[k, position] : saved) {
            pendingEnds += pendingEnd(k);
            insideText += midText(k);
            // The tail of the full trace from token k, with the same final code. For k == n it has
            // no tokens, just the code.
            Trace expected{std::vector<std::string>(full.tokens.begin() + long(k), full.tokens.end()), full.code};
            // A fresh file and driver, which have read nothing, so the saved position alone must
            // carry what is needed to continue.
            MemoryFile second(doc, o.chunk);
            Driver resumed(second, o);
            ASSERT_EQ(resumed.restore(position), 0);
            Trace rest;
            while (resumed.next(token)) rest.tokens.push_back(token);
            rest.code = resumed.code();
            // Compared without joinText: the capacity is the same as in the full run, so text must
            // also split at the same places after a restore.
            ASSERT_EQ(show(rest), show(expected)) << "position " << k << " of\n" << doc;

            // The walker itself, at the end of the document, sent back.
            ASSERT_EQ(walker.restore(position), 0);
            Trace again;
            while (walker.next(token)) again.tokens.push_back(token);
            again.code = walker.code();
            ASSERT_EQ(show(again), show(expected)) << "same reader, position " << k;
        }
    }
    // Without these floors the test could pass although the generator had stopped producing the
    // special positions.
    EXPECT_GT(pendingEnds, 10);
    EXPECT_GT(insideText, 10);
}

// Start tags cut by the end of the 64 KiB read window at every byte: the reader finishes them
// its general way, and the events and attributes must not show where the window ended.
TEST(WindowEdge, TagsAcrossItMatchExpat) {
    // Mixes both quote styles, a reference and a two-byte character in values, a repeated tag and
    // self-closing tags, so the cut meets different parts of a start tag.
    const std::string tags = "<b xml:space=\"preserve\" k='v&amp;w' j=\"\xC3\xA9\">t</b><b xml:space=\"preserve\">"
                             "u</b><b xml:space=\"preserve\"/><item id='1' k=\"2\"/>";
    // The first copy of tags starts at offset 65536 - tags.size() - 8 + shift. At shift 0 it ends
    // 8 bytes before the window's end, at shift 8 exactly on it, and at the last shift it starts
    // there, so the cut passes over each of its bytes.
    for (size_t shift = 0; shift <= tags.size() + 8; ++shift) {
        std::string doc = "<a>" + std::string(65536 - 3 - tags.size() - 8 + shift, 'x');
        for (int i = 0; i < 3; ++i) doc += tags;
        doc += "</a>";
        const Trace expected = expatTrace(doc);
        // 65536 is 16 times 4096, so the small chunks also end exactly at the window's edge;
        // SIZE_MAX offers the document whole.
        for (size_t chunk : {size_t(4096), SIZE_MAX}) {
            Options o;
            o.chunk = chunk;
            ASSERT_EQ(show(joinText(readAll(doc, o))), show(expected)) << "shift " << shift << " chunk " << chunk;
            o.readText = false;
            o.skipInOneCall = true;
            ASSERT_EQ(show(readAll(doc, o)), show(expatTrace(doc, false))) << "in one call, shift " << shift;
        }
    }
}

// Sizes 1, 2 and 7 cut inside tags, references and multi-byte characters; 4096 and SIZE_MAX leave
// short documents whole.
INSTANTIATE_TEST_SUITE_P(Chunks, ByChunk, ::testing::Values(size_t(1), size_t(2), size_t(7), size_t(4096), SIZE_MAX),
                         chunkName);
INSTANTIATE_TEST_SUITE_P(Chunks, EdgeCases, ::testing::Values(size_t(1), size_t(2), size_t(7), size_t(4096), SIZE_MAX),
                         chunkName);

}  // namespace

namespace {

// Every XML member of the shared real export reads exactly as expat reads it, names and all.
TEST(RealExport, EveryMemberMatchesExpat) {
    const std::string path = OLM_SHARED_DIR "/fixtures/outlook_example.olm";
    int error = 0;
    zip_t *archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    // An archive that cannot be opened skips the test instead of failing it, so the suite can run
    // where the export is absent.
    if (!archive) GTEST_SKIP() << "no shared export at " << path;
    int members = 0;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        std::string name = zip_get_name(archive, zip_uint64_t(i), 0);
        // The length test must come first: for a shorter name size() - 4 would wrap round and
        // compare would throw. For "a.xml" the comparison starts at 1.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".xml") != 0) continue;
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(archive, zip_uint64_t(i), 0, &st), 0);
        // Sized from the archive's uncompressed length, so one read can fill it; the assertion on
        // zip_fread catches a short or failed read.
        std::string doc(size_t(st.size), '\0');
        zip_file_t *f = zip_fopen_index(archive, zip_uint64_t(i), 0);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(zip_fread(f, doc.data(), st.size), zip_int64_t(st.size));
        zip_fclose(f);
        // The names come from the document itself and go to both expat and the reader, so the two
        // traces map names by the same list.
        std::vector<std::string> names = elementNames(doc);
        Trace expected = expatTrace(doc, true, &names);
        ASSERT_EQ(expected.code, UTXML_END_OF_DOCUMENT) << name;
        for (size_t chunk : {size_t(7), SIZE_MAX}) {
            Options o;
            o.chunk = chunk;
            // Points at the local vector, which must outlive the reads below.
            o.names = &names;
            EXPECT_EQ(show(joinText(readAll(doc, o))), show(expected)) << name;
            o.readText = false;
            o.skipInOneCall = true;
            EXPECT_EQ(show(readAll(doc, o)), show(expatTrace(doc, false, &names))) << name << " (skipped in one call)";
        }
        ++members;
    }
    zip_close(archive);
    // Guards against a loop that matches no names and so passes without comparing anything.
    EXPECT_GE(members, 13);  // the export holds 13
}

}  // namespace
