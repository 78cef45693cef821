// tests xml: the UTXML calls one by one: tag maps, 101, text chunks, SkipTag, limits, strict mode, positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "trace.h"

using namespace xmltest;

namespace {

// A reader over an in-memory document with the test vocabulary registered.
struct Fixture {
    // The reader works through a pointer into this member. The destructor closes the reader in its
    // body, which runs before the member is destroyed, and neither may be moved or copied while
    // the reader is open.
    MemoryFile file;
    // The zeroes matter: a zeroed state is what the calls recognise as not initialised.
    UTXMLState state{};
    UTXMLTagInfo tag{};
    int32_t extra = 0;

    explicit Fixture(std::string doc, size_t chunk = SIZE_MAX, bool seekable = true) : file(std::move(doc), chunk, seekable) {
        // A constructor cannot use ASSERT, so a failure is recorded here and the test body still
        // runs.
        EXPECT_EQ(UTXMLInit(&state, file.file()), 0);
        const auto &map = vocabularyMap();
        EXPECT_EQ(UTXMLAddTagMap(&state, "", 0, 0, map.data(), int32_t(map.size())), 0);
    }
    ~Fixture() { UTXMLDeInit(&state); }

    // The raw result: 0 for a tag, 101 for text waiting before the next tag, a negative code for
    // the end or an error. Tests use it where the pending text itself is the point.
    int32_t next() { return UTXMLReadNextTag(&state, &tag, &extra); }
    // The next event as "<name>" / "</name>", skipping pending text like the module does.
    std::string event() {
        int32_t r = next();
        // Reading on without the skip would return 101 again and again, as the reader stays before
        // the text until it is read or skipped.
        if (r == UTXML_CONTENT_PENDING) {
            EXPECT_EQ(UTXMLSkipContent(&state), 0);
            r = next();
        }
        // The end of the document shows up as "code -1" and an error as its own code, so a test
        // can compare those like a tag.
        if (r != 0) return "code " + std::to_string(r);
        return (tag.flags & UTXML_FLAG_END ? "</" : "<") + nameOf(tag.id) + ">";
    }
    // One read of at most capacity units; "" with the code when none.
    std::string text(uint32_t capacity, int32_t *code = nullptr) {
        std::vector<char16_t> buffer(capacity);
        // The odd start value makes sure that the 0 expected after a failed read was really stored
        // by the call.
        uint32_t count = 99;
        int32_t r = UTXMLReadContent(&state, UTXML_CONTENT_UTF16, buffer.data(), capacity, &count);
        if (code) *code = r;
        if (r != 0) {
            EXPECT_EQ(count, 0u);
        }
        return utf8(buffer.data(), count);
    }
};

TEST(TagMaps, IdsComeFromTheFirstMapThatHoldsTheName) {
    // The name a stands in both maps and must get 2, not 20, while c is in neither and gets -1.
    // Entries have to be in byte order, which puts the capital of Body before a.
    static const UTXMLTagMapEntry first[] = {{1, "Body"}, {2, "a"}};
    static const UTXMLTagMapEntry second[] = {{20, "a"}, {21, "b"}, {22, "q"}};
    MemoryFile file("<a><Body/><b/><c/><q/></a>");
    UTXMLState s{};
    ASSERT_EQ(UTXMLInit(&s, file.file()), 0);
    ASSERT_EQ(UTXMLAddTagMap(&s, "", 0, 0, first, 2), 0);
    ASSERT_EQ(UTXMLAddTagMap(&s, "", 0, 0, second, 3), 0);
    std::vector<std::pair<int32_t, uint16_t>> got;
    UTXMLTagInfo t{};
    while (UTXMLReadNextTag(&s, &t, nullptr) == 0) got.emplace_back(t.id, t.flags);
    const uint16_t S = UTXML_FLAG_START, E = UTXML_FLAG_END, M = UTXML_FLAG_EMPTY;
    // An empty element gives two events, start and end, both marked empty, so code that counts
    // depth needs no special case for it. The root's own tags carry no such mark.
    std::vector<std::pair<int32_t, uint16_t>> want = {
        {2, S}, {1, S | M}, {1, E | M}, {21, S | M}, {21, E | M}, {-1, S | M}, {-1, E | M}, {22, S | M}, {22, E | M}, {2, E}};
    EXPECT_EQ(got, want);
    UTXMLDeInit(&s);
}

TEST(TagMaps, IdsSurviveTheTableGrowingAsMapsAreAdded) {
    // A small map, then one big enough to make the name table grow: names of the first map keep
    // their ids, and a name in both keeps the first map's id.
    static const UTXMLTagMapEntry small[] = {{1, "a"}, {2, "b"}, {3, "c"}};
    std::vector<std::string> names;
    std::vector<UTXMLTagMapEntry> big;
    for (int i = 0; i < 40; ++i) names.push_back("n" + std::to_string(100 + i));
    names.push_back("b");
    // Registration refuses a map out of order, and b was added at the end of the list, so the
    // names are sorted before the entries are made.
    std::sort(names.begin(), names.end());
    // The entries point into the strings of names, so names must be complete and sorted by now: a
    // later push_back or sort could move the characters away from under them.
    for (size_t i = 0; i < names.size(); ++i) big.push_back({uint32_t(200 + i), names[i].c_str()});
    // b sorts first and takes 200, n100 takes 201, and so on up to n139 at index 40 with 240.
    const uint32_t lastId = 200 + uint32_t(std::find(names.begin(), names.end(), "n139") - names.begin());
    MemoryFile file("<a><b/><c/><n139/><z/></a>");
    UTXMLState s{};
    ASSERT_EQ(UTXMLInit(&s, file.file()), 0);
    ASSERT_EQ(UTXMLAddTagMap(&s, "", 0, 0, small, 3), 0);
    ASSERT_EQ(UTXMLAddTagMap(&s, "", 0, 0, big.data(), int32_t(big.size())), 0);
    std::vector<int32_t> got;
    UTXMLTagInfo t{};
    while (UTXMLReadNextTag(&s, &t, nullptr) == 0)
        if (t.flags & UTXML_FLAG_START) got.push_back(t.id);
    // b keeps the 2 of the small map although the big one lists it with 200, and z, in neither
    // map, gives -1.
    EXPECT_EQ(got, (std::vector<int32_t>{1, 2, 3, int32_t(lastId), -1}));
    UTXMLDeInit(&s);
}

// Every event of a document with its id, flags, serial and attributes, then the code that ended
// it and the repairs word.
std::string readEvents(UTXMLState &s) {
    std::string out;
    UTXMLTagInfo t{};
    int32_t r;
    while ((r = UTXMLReadNextTag(&s, &t, nullptr)) == 0 || r == UTXML_CONTENT_PENDING) {
        if (r == UTXML_CONTENT_PENDING) {
            // An error while skipping lands in r and leaves the loop, so the string ends with that
            // code just as it does when a tag fails.
            if ((r = UTXMLSkipContent(&s)) != 0) break;
            continue;
        }
        // One event reads id/flags/depth#serial, then its attributes. Two readers that differ in
        // one of these give different strings, which lets the reset test compare whole documents
        // at once.
        out += std::to_string(t.id) + "/" + std::to_string(t.flags) + "/" + std::to_string(t.depth) + "#" +
               std::to_string(t.serial);
        int32_t index;
        const char16_t *n, *v;
        uint32_t nl, vl;
        while (UTXMLGetNextAttribute(&s, &index, &n, &v, &nl, &vl) == 0) out += " " + utf8(n, nl) + "=" + utf8(v, vl);
        out += "; ";
    }
    // Should the call below fail, the 99 would stay and show in the string.
    uint32_t repairs = 99;
    UTXMLGetRepairs(&s, &repairs);
    return out + "| " + std::to_string(r) + " repairs " + std::to_string(repairs);
}

// A reader started over on another document reads it as a new reader does, whatever the first
// document left (an error, open elements, a grown window, repairs, options, other tag maps).
TEST(Reset, ReadsTheNextDocumentAsANewReader) {
    static const UTXMLTagMapEntry m1[] = {{1, "a"}, {2, "b"}};
    static const UTXMLTagMapEntry m2[] = {{10, "b"}, {11, "c"}};
    static const UTXMLTagMapEntry m3[] = {{20, "c"}};
    using Maps = std::vector<std::pair<const UTXMLTagMapEntry *, int32_t>>;
    const Maps m12 = {{m1, 2}, {m2, 2}};
    // The second document is built to expose leftovers: the same attribute bytes twice, an empty
    // element, text, and an invalid byte that sets a repair flag.
    const std::string second = "<a k='v'><b k='v'>text</b><c/><b>\xFF</b></a>";
    // A single tag of 200000 bytes must be held whole, which forces the window to grow. The root
    // is never closed, so this first document also ends in an error.
    const std::string longTag = "<a><b k='" + std::string(200000, 'x') + "'/>";
    struct Row {
        const char *name;
        std::string first;
        // The maps registered for the first document and those registered again after the reset.
        // They differ in some rows to show that ids come from the second list alone.
        Maps before, after;
        int32_t option, value;  // set on the first document; option 0: none
    } rows[] = {
        {"same maps in the same order", "<a><b k='v'/><c/></a>", m12, m12, 0, 0},
        {"fewer maps: a left-behind map names nothing", "<a/>", m12, {{m1, 2}}, 0, 0},
        {"no maps", "<a/>", m12, {}, 0, 0},
        {"other order: the first one registered wins", "<a/>", m12, {{m2, 2}, {m1, 2}}, 0, 0},
        {"another second map", "<a/>", m12, {{m1, 2}, {m3, 1}}, 0, 0},
        {"more maps than before", "<a/>", {{m2, 2}}, m12, 0, 0},
        {"stopped inside text", "<a><b>some text", m12, m12, 0, 0},
        {"after an error", "<a><b></c></a>", m12, m12, 0, 0},
        {"after a tag that grew the window", longTag, m12, m12, 0, 0},
        {"after repairs and the strict mode", "<a>\xFF</a>", m12, m12, UTXML_OPT_REPLACE_INVALID, 1},
        {"after a lowered limit", "<a/>", m12, m12, UTXML_OPT_MAX_DEPTH, 1},
    };
    for (const Row &row : rows) {
        MemoryFile fresh(second), firstFile(row.first), secondFile(second);
        UTXMLState expected{}, reused{};
        ASSERT_EQ(UTXMLInit(&expected, fresh.file()), 0);
        for (const auto &[map, count] : row.after) ASSERT_EQ(UTXMLAddTagMap(&expected, "", 0, 0, map, count), 0);

        ASSERT_EQ(UTXMLInit(&reused, firstFile.file()), 0);
        for (const auto &[map, count] : row.before) ASSERT_EQ(UTXMLAddTagMap(&reused, "", 0, 0, map, count), 0);
        // The new reader never gets this option, so the comparison holds only if the reset puts it
        // back. A depth limit of 1 left in place would stop the second document at its first b.
        if (row.option) {
            ASSERT_EQ(UTXMLSetOption(&reused, row.option, row.value), 0);
        }
        // The string is dropped on purpose. The call serves to bring the reader into the state
        // that the first document leaves behind.
        readEvents(reused);
        ASSERT_EQ(UTXMLReset(&reused, secondFile.file()), 0) << row.name;
        // A reset forgets the registered maps, so they have to be registered anew before the first
        // tag is read. In the row without maps each id must come out as -1, even for names the
        // first document knew.
        for (const auto &[map, count] : row.after) ASSERT_EQ(UTXMLAddTagMap(&reused, "", 0, 0, map, count), 0);
        EXPECT_EQ(readEvents(reused), readEvents(expected)) << row.name;
        UTXMLDeInit(&expected);
        UTXMLDeInit(&reused);
    }
    MemoryFile file("<a/>");
    UTXMLState none{};
    EXPECT_EQ(UTXMLReset(&none, file.file()), UTXML_ERR_NOT_INITIALISED);
    ASSERT_EQ(UTXMLInit(&none, file.file()), 0);
    EXPECT_EQ(UTXMLReset(&none, nullptr), UTXML_ERR_BAD_ARGUMENT);
    // Spelled out, the root in no map has id -1, flags 3 for start and empty, depth 1 and serial
    // 1; its end has 4098 for end and empty, and serial 2. The null file was refused before the
    // reader was touched, so the document given to UTXMLInit is still there to be read.
    EXPECT_EQ(readEvents(none), "-1/3/1#1; -1/4098/1#2; | -1 repairs 0") << "a refused reset changes nothing";
    UTXMLDeInit(&none);
}

TEST(TagMaps, RegistrationRules) {
    // Order is by byte value, so Zed goes before a. The next map has the order a reader of a
    // dictionary would expect and is refused, as is one with a name twice.
    static const UTXMLTagMapEntry sorted[] = {{1, "Zed"}, {2, "a"}, {3, "ab"}};
    static const UTXMLTagMapEntry caseless[] = {{1, "a"}, {2, "Zed"}};
    static const UTXMLTagMapEntry duplicate[] = {{1, "a"}, {2, "a"}};
    static const UTXMLTagMapEntry nameless[] = {{1, nullptr}};
    // Each one-entry map gets its own array and its own id, so each one counts as a new map
    // against the limit, unlike the same map registered over and over.
    static UTXMLTagMapEntry many[UTXML_MAX_TAG_MAPS + 1][1];
    MemoryFile file("<a/>");
    UTXMLState s{};
    EXPECT_EQ(UTXMLAddTagMap(&s, "", 0, 0, sorted, 3), UTXML_ERR_NOT_INITIALISED);
    ASSERT_EQ(UTXMLInit(&s, file.file()), 0);
    EXPECT_EQ(UTXMLAddTagMap(&s, "", 0, 0, caseless, 2), UTXML_ERR_MAP_NOT_SORTED);
    EXPECT_EQ(UTXMLAddTagMap(&s, "", 0, 0, duplicate, 2), UTXML_ERR_MAP_NOT_SORTED);
    EXPECT_EQ(UTXMLAddTagMap(&s, "", 0, 0, nameless, 1), UTXML_ERR_BAD_ARGUMENT);
    // A namespace name is refused, as is a nonzero third argument. A null name, two lines further
    // down, is taken like the empty one.
    EXPECT_EQ(UTXMLAddTagMap(&s, "ns", 0, 0, sorted, 3), UTXML_ERR_BAD_ARGUMENT);
    EXPECT_EQ(UTXMLAddTagMap(&s, "", 1, 0, sorted, 3), UTXML_ERR_BAD_ARGUMENT);
    EXPECT_EQ(UTXMLAddTagMap(&s, nullptr, 0, 0, sorted, 3), 0);
    // A listing registers its map once per item on the same reader: that must keep working.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(UTXMLAddTagMap(&s, "", 0, 0, sorted, 3), 0);
    // The map called sorted already holds one place, and this loop fills the remaining
    // UTXML_MAX_TAG_MAPS - 1. The one map after it is then exactly one too many.
    for (int i = 1; i < UTXML_MAX_TAG_MAPS; ++i) {
        many[i][0] = {uint32_t(i), "m"};
        ASSERT_EQ(UTXMLAddTagMap(&s, "", 0, 0, many[i], 1), 0) << i;
    }
    many[0][0] = {0, "m"};
    EXPECT_EQ(UTXMLAddTagMap(&s, "", 0, 0, many[0], 1), UTXML_ERR_TOO_MANY_MAPS);
    UTXMLDeInit(&s);
}

TEST(TagMaps, EndTagKeepsTheIdOfItsStartTag) {
    static const UTXMLTagMapEntry late[] = {{7, "q"}};
    MemoryFile file("<q><q></q></q>");
    UTXMLState s{};
    ASSERT_EQ(UTXMLInit(&s, file.file()), 0);
    UTXMLTagInfo t{};
    ASSERT_EQ(UTXMLReadNextTag(&s, &t, nullptr), 0);
    EXPECT_EQ(t.id, -1);
    // The map arrives between the two start tags: the outer q was read without it and has -1, the
    // inner one gets 7. Each end tag must repeat the id of its own start tag, because callers
    // match the two by id, so the last event is -1 again even though q is known by then.
    ASSERT_EQ(UTXMLAddTagMap(&s, "", 0, 0, late, 1), 0);
    ASSERT_EQ(UTXMLReadNextTag(&s, &t, nullptr), 0);
    EXPECT_EQ(t.id, 7);
    ASSERT_EQ(UTXMLReadNextTag(&s, &t, nullptr), 0);
    EXPECT_EQ(t.id, 7);
    ASSERT_EQ(UTXMLReadNextTag(&s, &t, nullptr), 0);
    EXPECT_EQ(t.id, -1);
    EXPECT_EQ(t.flags, UTXML_FLAG_END);
    UTXMLDeInit(&s);
}

TEST(Reading, PendingTextGives101UntilReadOrSkipped) {
    // The document puts text before a comment, around an empty element and in a CDATA section, and
    // ends with an element that has separate tags but no content.
    Fixture f("<a>text<!--c--><b/>tail<![CDATA[x]]><b></b></a>");
    ASSERT_EQ(f.next(), 0);
    EXPECT_EQ(f.next(), UTXML_CONTENT_PENDING);
    EXPECT_EQ(f.next(), UTXML_CONTENT_PENDING) << "101 must not move the reader";
    EXPECT_EQ(f.text(1024), "text");
    EXPECT_EQ(f.event(), "<b>");
    EXPECT_EQ(f.tag.flags, UTXML_FLAG_START | UTXML_FLAG_EMPTY);
    int32_t code = 0;
    // Asking for text inside an empty element must not use up its end event, which the next call
    // still has to deliver.
    EXPECT_EQ(f.text(1024, &code), "");
    EXPECT_EQ(code, UTXML_NO_MORE_CONTENT) << "no text inside <b/>";
    EXPECT_EQ(f.next(), 0);
    EXPECT_EQ(f.tag.flags, UTXML_FLAG_END | UTXML_FLAG_EMPTY);
    EXPECT_EQ(f.text(1024, &code), "");
    EXPECT_EQ(code, UTXML_NO_MORE_CONTENT) << "no text at an end tag";
    EXPECT_EQ(f.next(), UTXML_CONTENT_PENDING);
    // The plain text and the CDATA section after it form one run of text, so a single skip passes
    // both.
    EXPECT_EQ(UTXMLSkipContent(&f.state), 0);
    EXPECT_EQ(UTXMLSkipContent(&f.state), 0) << "nothing left to skip";
    EXPECT_EQ(f.event(), "<b>");
    EXPECT_EQ(f.next(), 0) << "an empty element has no text to skip";
    EXPECT_EQ(f.event(), "</a>");
    // The end is reported as often as it is asked for, so a caller that reads once too often gets
    // no other code.
    EXPECT_EQ(f.next(), UTXML_END_OF_DOCUMENT);
    EXPECT_EQ(f.next(), UTXML_END_OF_DOCUMENT);
}

TEST(Reading, AttributesAndExtraWord) {
    Fixture f("<a k='1' id=\"&lt;\xC3\xA9\"><b/></a>");
    ASSERT_EQ(f.next(), 0);
    // The extra word carries the number of attributes: 2 here and 0 for the b that follows.
    EXPECT_EQ(f.extra, 2);
    int32_t index;
    const char16_t *n, *v;
    uint32_t nl, vl;
    ASSERT_EQ(UTXMLGetNextAttribute(&f.state, &index, &n, &v, &nl, &vl), 0);
    EXPECT_EQ(std::u16string(n, nl), u"k");
    EXPECT_EQ(std::u16string(v, vl), u"1");
    ASSERT_EQ(UTXMLGetNextAttribute(&f.state, &index, &n, &v, &nl, &vl), 0);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(std::u16string(n, nl), u"id");
    // Values arrive decoded: the reference gives the less-than sign and the two UTF-8 bytes give
    // the single unit U+00E9, so the length is 2.
    EXPECT_EQ(std::u16string(v, vl), u"<\u00E9");
    EXPECT_EQ(UTXMLGetNextAttribute(&f.state, &index, &n, &v, &nl, &vl), UTXML_NO_MORE_ATTRIBUTES);
    ASSERT_EQ(f.next(), 0);
    EXPECT_EQ(f.extra, 0);
    EXPECT_EQ(UTXMLGetNextAttribute(&f.state, &index, &n, &v, &nl, &vl), UTXML_NO_MORE_ATTRIBUTES)
        << "the previous tag's attributes are gone";
}

// Consecutive tags with the same attribute bytes: what stands between them (an option changed, a
// tag read another way) must show in the second tag's attributes and errors.
TEST(Reading, RepeatedAttributesFollowOptionsAndTheTagsBetween) {
    // Repeated tags invite a reader to reuse the attributes it has just parsed. The rows hold
    // cases where that would go wrong, such as a longer tag that begins with the same bytes or a
    // limit lowered in between.
    struct Row {
        const char *name;
        std::string doc;
        int32_t option, value;  // set after the first start tag; option 0: none
        std::string expected;   // each start tag's attributes as name=value, then the last code
    } rows[] = {
        {"same bytes", "<a><b k='v' j=\"w\"/><b k='v' j=\"w\"/></a>", 0, 0, "<> <k=v j=w> <k=v j=w> |-1"},
        {"a tag read the general way between", "<a><b k='v'/><\xC3\xBC k='x'/><b k='v'/></a>", 0, 0,
         "<> <k=v> <k=x> <k=v> |-1"},
        {"a longer run that starts alike", "<a><b k='v'/><b k='v' j='w'/><b k='v'/></a>", 0, 0,
         "<> <k=v> <k=v j=w> <k=v> |-1"},
        {"attribute limit lowered", "<a k='v'><b k='v'></b></a>", UTXML_OPT_MAX_ATTRIBUTES, 0, "<k=v> |-18"},
        {"name limit lowered", "<a key='v'><b key='v'></b></a>", UTXML_OPT_MAX_NAME, 2, "<key=v> |-17"},
        {"byte limit lowered", "<a k='0123456789abcdef'><b k='0123456789abcdef'></b></a>",
         UTXML_OPT_MAX_ATTRIBUTE_BYTES, 16, "<k=0123456789abcdef> |-19"},
        {"strict after a repaired run", "<a k='&#1;'><b k='&#1;'></b></a>", UTXML_OPT_REPLACE_INVALID, 0,
         "<k=\xEF\xBF\xBD> |-22"},
    };
    for (const Row &row : rows) {
        Fixture f(row.doc);
        std::string got;
        int32_t r;
        // The flag is cleared in the loop's own step, so it goes false after a continue as well.
        // The first event of each document is its root's start tag, which is therefore the one tag
        // handled with first still true.
        for (bool first = true; (r = f.next()) == 0 || r == UTXML_CONTENT_PENDING; first = false) {
            if (r == UTXML_CONTENT_PENDING) {
                ASSERT_EQ(UTXMLSkipContent(&f.state), 0);
                continue;
            }
            if (f.tag.flags & UTXML_FLAG_END) continue;
            int32_t index;
            const char16_t *n, *v;
            uint32_t nl, vl;
            std::string attributes;
            while (UTXMLGetNextAttribute(&f.state, &index, &n, &v, &nl, &vl) == 0)
                attributes += (attributes.empty() ? "" : " ") + utf8(n, nl) + "=" + utf8(v, vl);
            got += "<" + attributes + "> ";
            // Set after the first tag's attributes were taken, the option can affect the second
            // tag alone. With the attribute limit at 0 the first k=v stands and the second, made
            // of the same bytes, must still fail with -18.
            if (first && row.option) {
                ASSERT_EQ(UTXMLSetOption(&f.state, row.option, row.value), 0);
            }
        }
        // The code after the bar tells a normal end, -1, from the error that a row expects.
        EXPECT_EQ(got + "|" + std::to_string(r), row.expected) << row.name;
    }
}

TEST(Reading, TextChunksRespectCapacityAndSurrogatePairs) {
    std::string exact(1024, 'x'), longer(1025, 'y');
    // With capacity 3, "ab" leaves room for one unit, but the emoji needs two. The chunk therefore
    // ends early, and the pair goes with c into the next one, filling it exactly. The CR LF row
    // shows that line ends become one LF before they are counted.
    struct Row {
        std::string text;
        uint32_t capacity;
        std::vector<std::string> chunks;
    } rows[] = {
        {exact, 1024, {exact}},
        {longer, 1024, {std::string(1024, 'y'), "y"}},
        {"ab\xF0\x9F\x98\x80" "c", 3, {"ab", "\xF0\x9F\x98\x80" "c"}},
        {"a\r\nb", 2, {"a\n", "b"}},
        // Comments, PIs and CDATA sections inside the text do not cut a chunk short.
        {std::string(1000, 'x') + "<!--c--><?p?><![CDATA[]]>" + std::string(100, 'y'), 1024,
         {std::string(1000, 'x') + std::string(24, 'y'), std::string(76, 'y')}},
        {"&#x1F600;&amp;", 1, {}},  // capacity 1 cannot take the pair: see below
    };
    for (const Row &row : rows) {
        // The row without chunks cannot make progress at its capacity and is checked separately
        // after the loop.
        if (row.chunks.empty()) continue;
        // One byte per read splits each multi-byte character, reference and markup over several
        // reads, so the chunks must not depend on where a read ends.
        Fixture f("<a>" + row.text + "</a>", 1);
        ASSERT_EQ(f.next(), 0);
        for (const std::string &chunk : row.chunks) EXPECT_EQ(f.text(row.capacity), chunk) << row.text.substr(0, 8);
        int32_t code = 0;
        EXPECT_EQ(f.text(row.capacity, &code), "");
        EXPECT_EQ(code, UTXML_NO_MORE_CONTENT);
        EXPECT_EQ(f.event(), "</a>");
    }
    Fixture f("<a>&#x1F600;&amp;</a>");
    ASSERT_EQ(f.next(), 0);
    int32_t code = 0;
    EXPECT_EQ(f.text(1, &code), "");
    // Too little room is no lasting error: the reader stays before the pair, and a call with room
    // for two units gets it whole.
    EXPECT_EQ(code, UTXML_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(f.text(2), "\xF0\x9F\x98\x80") << "nothing was consumed";
    EXPECT_EQ(f.text(1), "&");
}

TEST(Reading, SkipTagStepsOverTheWholeElement) {
    // The skipped element holds a > in an attribute value and </a> in a CDATA section, a comment
    // and a processing instruction. None of them may end the skip, and the reads of 3 bytes cut
    // through most of them.
    Fixture f("<email><a k='>'><b>t<c/><b/></b>x<![CDATA[</a>]]><!-- </a> --><?p </a>?></a><b/><item>z</item></email>", 3);
    ASSERT_EQ(f.event(), "<email>");
    ASSERT_EQ(f.event(), "<a>");
    EXPECT_EQ(UTXMLSkipTag(&f.state, f.tag), 0);
    EXPECT_EQ(f.event(), "<b>");
    UTXMLTagInfo empty = f.tag;
    EXPECT_EQ(UTXMLSkipTag(&f.state, empty), 0) << "skips the pending end tag of <b/>";
    EXPECT_EQ(f.event(), "<item>");
    EXPECT_EQ(f.text(10), "z");
    EXPECT_EQ(f.event(), "</item>");
    // Skipping goes by the record passed in. One of an end tag has nothing left below it, so the
    // reader stays where it is and </email> comes next.
    EXPECT_EQ(UTXMLSkipTag(&f.state, f.tag), 0) << "an end tag record does nothing";
    EXPECT_EQ(f.event(), "</email>");
    EXPECT_EQ(f.next(), UTXML_END_OF_DOCUMENT);

    Fixture bad("<email><a><b></a></b></email>");
    ASSERT_EQ(bad.event(), "<email>");
    ASSERT_EQ(bad.event(), "<a>");
    // The skip walks over tags without reporting them, yet it must track which are open: </a>
    // arrives while b is still open.
    EXPECT_EQ(UTXMLSkipTag(&bad.state, bad.tag), UTXML_ERR_MISMATCHED_TAG) << "skipping still checks nesting";
    EXPECT_EQ(bad.next(), UTXML_ERR_MISMATCHED_TAG) << "errors are sticky";
}

TEST(Reading, CallsWithoutAReader) {
    UTXMLState s{};
    UTXMLTagInfo t{};
    // Starting at 5 shows that even a refused read sets the count to 0, so a caller that uses the
    // count without looking at the code finds no text.
    uint32_t count = 5;
    char16_t buffer[4];
    unsigned char position[UTXML_POSITION_SIZE] = {};
    EXPECT_EQ(UTXMLReadNextTag(&s, &t, nullptr), UTXML_ERR_NOT_INITIALISED);
    EXPECT_EQ(UTXMLReadContent(&s, 1, buffer, 4, &count), UTXML_ERR_NOT_INITIALISED);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(UTXMLGetStateInfo(&s, position), UTXML_ERR_NOT_INITIALISED);
    EXPECT_EQ(UTXMLRestoreStateInfo(&s, position), UTXML_ERR_NOT_INITIALISED);
    EXPECT_EQ(UTXMLSkipTag(&s, t), UTXML_ERR_NOT_INITIALISED);
    EXPECT_EQ(UTXMLInit(&s, nullptr), UTXML_ERR_BAD_ARGUMENT);
    // Closing a state that was never opened, or none at all, has to be harmless, so that cleanup
    // code need not know how far the setup got.
    UTXMLDeInit(&s);
    UTXMLDeInit(nullptr);

    Fixture f("<a>x</a>");
    ASSERT_EQ(f.next(), 0);
    EXPECT_EQ(UTXMLReadContent(&f.state, 2, buffer, 4, &count), UTXML_ERR_BAD_ARGUMENT);
    EXPECT_EQ(UTXMLReadContent(&f.state, 1, buffer, 0, &count), UTXML_ERR_BAD_ARGUMENT);
    EXPECT_EQ(UTXMLSetOption(&f.state, 99, 1), UTXML_ERR_BAD_OPTION);
    // A depth limit of 0 would not even admit a root element and is refused, and the replacement
    // switch takes 0 or 1.
    EXPECT_EQ(UTXMLSetOption(&f.state, UTXML_OPT_MAX_DEPTH, 0), UTXML_ERR_BAD_OPTION);
    EXPECT_EQ(UTXMLSetOption(&f.state, UTXML_OPT_REPLACE_INVALID, 2), UTXML_ERR_BAD_OPTION);
    // None of the refused calls before this one may move the reader or leave an error behind, so
    // the text is still there.
    EXPECT_EQ(f.text(4), "x");
}

struct LimitCase {
    const char *name;
    std::string doc;
    int32_t code;  // of the first failing UTXMLReadNextTag, 0 when the document reads to its end
};

// For depth 2 this gives <a><a></a></a>. The levels share one name, so nothing but the depth
// changes from row to row.
std::string nested(size_t depth) {
    std::string d;
    for (size_t i = 0; i < depth; ++i) d += "<a>";
    for (size_t i = 0; i < depth; ++i) d += "</a>";
    return d;
}
// For n = 2 this gives <a k0='v' k1='v'/>. The numbering keeps the names distinct, as XML requires
// within one tag.
std::string withAttributes(size_t n) {
    std::string d = "<a";
    for (size_t i = 0; i < n; ++i) d += " k" + std::to_string(i) + "='v'";
    return d + "/>";
}

TEST(Limits, EachHasItsOwnCode) {
    // Pairs of rows stand on the limit and one past it, which fixes each limit as inclusive. For
    // attribute bytes the rows lie on either side of 1 MiB, 1048576. The value without a closing
    // quote must fail by its size rather than by the missing end.
    const LimitCase cases[] = {
        {"depth 4096", nested(4096), 0},
        {"depth 4097", nested(4097), UTXML_ERR_TOO_DEEP},
        {"depth 100000", nested(100000), UTXML_ERR_TOO_DEEP},
        {"name of 1024 bytes", "<" + std::string(1024, 'n') + "/>", 0},
        {"name of 1025 bytes", "<" + std::string(1025, 'n') + "/>", UTXML_ERR_NAME_TOO_LONG},
        {"name of 5 MB", "<" + std::string(5 << 20, 'n') + "/>", UTXML_ERR_NAME_TOO_LONG},
        {"end tag name too long", "<a></" + std::string(1025, 'n') + ">", UTXML_ERR_NAME_TOO_LONG},
        {"attribute name too long", "<a " + std::string(1025, 'n') + "='1'/>", UTXML_ERR_NAME_TOO_LONG},
        {"1024 attributes", withAttributes(1024), 0},
        {"1025 attributes", withAttributes(1025), UTXML_ERR_TOO_MANY_ATTRIBUTES},
        {"value under 1 MiB", "<a k='" + std::string(1000000, 'v') + "'/>", 0},
        {"value over 1 MiB", "<a k='" + std::string(1100000, 'v') + "'/>", UTXML_ERR_ATTRIBUTE_TOO_LARGE},
        {"unclosed value of 5 MB", "<a k='" + std::string(5 << 20, 'v'), UTXML_ERR_ATTRIBUTE_TOO_LARGE},
    };
    for (size_t chunk : {size_t(4096), SIZE_MAX}) {
        for (const LimitCase &c : cases) {
            Fixture f(c.doc, chunk);
            int32_t r;
            // These documents hold no text, so 101 cannot come up, and the loop ends with an error
            // or with the end of the document.
            while ((r = f.next()) == 0) {
            }
            EXPECT_EQ(r, c.code ? c.code : UTXML_END_OF_DOCUMENT) << c.name;
            // Skipping must enforce depth and names just the same, without recursion.
            Fixture g(c.doc, chunk);
            if (g.next() == 0) {
                // The result is not looked at here, because an error met while skipping is sticky
                // and comes back from the next call.
                UTXMLSkipTag(&g.state, g.tag);
                while ((r = g.next()) == 0) {
                }
                // Compared here are the rows about depth and those that read to their end. In the
                // others, except the one with a long end tag name, the first tag already fails and
                // this part is not reached.
                if (c.code == UTXML_ERR_TOO_DEEP || c.code == 0) {
                    EXPECT_EQ(r, c.code ? c.code : UTXML_END_OF_DOCUMENT) << c.name;
                }
            }
        }
    }
}

TEST(Limits, OptionsChangeThem) {
    struct Row {
        int32_t option, value;
        std::string doc;
        int32_t code;
    } rows[] = {
        {UTXML_OPT_MAX_DEPTH, 2, "<a><a/></a>", UTXML_END_OF_DOCUMENT},
        {UTXML_OPT_MAX_DEPTH, 2, "<a><a><a/></a></a>", UTXML_ERR_TOO_DEEP},
        {UTXML_OPT_MAX_NAME, 3, "<abc/>", UTXML_END_OF_DOCUMENT},
        {UTXML_OPT_MAX_NAME, 3, "<a abcd='1'/>", UTXML_ERR_NAME_TOO_LONG},
        {UTXML_OPT_MAX_ATTRIBUTES, 0, "<a k='1'/>", UTXML_ERR_TOO_MANY_ATTRIBUTES},
        {UTXML_OPT_MAX_ATTRIBUTE_BYTES, 16, "<a k='12345678901234567890'/>", UTXML_ERR_ATTRIBUTE_TOO_LARGE},
    };
    for (const Row &row : rows) {
        Fixture f(row.doc);
        // Set before the first read, so the limit holds for the root tag too.
        ASSERT_EQ(UTXMLSetOption(&f.state, row.option, row.value), 0);
        int32_t r;
        while ((r = f.next()) == 0) {
        }
        EXPECT_EQ(r, row.code) << row.doc;
    }
}

TEST(Strictness, WithReplacementOffBadInputIsAnError) {
    // The expected string shows tags, text in brackets and, after the bar, the code that ended the
    // reading. In the rows seen here -23 goes with broken UTF-8, -22 with a bad reference and -24
    // with a character that XML does not allow.
    struct Row {
        std::string doc;
        std::string expected;
    } rows[] = {
        {"<a>\x80</a>", "<a>|-23"},
        {"<a>ok\xC0\xAF</a>", "<a>[ok]|-23"},
        {"<a>&nbsp;</a>", "<a>|-22"},
        {"<a>&#0;</a>", "<a>|-22"},
        {"<a>\x01</a>", "<a>|-24"},
        {"<a>\xEF\xBF\xBF</a>", "<a>|-24"},
        {"<a k='\x80'/>", "|-23"},
        {"<a k='&bogus;'/>", "|-22"},
        {"<a k='&#x1;'/>", "|-22"},
        {"<a>fine &amp; &#x1F600;</a>", "<a>[fine & \xF0\x9F\x98\x80]</a>|-1"},
    };
    for (const Row &row : rows) {
        Options o;
        o.replaceInvalid = false;
        // Text ahead of a fault is still delivered, as "ok" in the second row shows, but a tag
        // with a fault in an attribute is not reported at all.
        EXPECT_EQ(show(joinText(readAll(row.doc, o))), row.expected) << row.doc;
    }
}

// Reads every event, every attribute and all text it may read; returns the repair flags.
uint32_t RepairsAfterReading(const std::string &doc) {
    Fixture f(doc);
    for (int32_t r; (r = f.next()) != UTXML_END_OF_DOCUMENT;) {
        // Errors are sticky, so without the break a failing document would keep this loop running
        // for ever.
        if (r < 0) {
            ADD_FAILURE() << doc << ": code " << r;
            break;
        }
        if (r == UTXML_CONTENT_PENDING) {
            int32_t code = 0;
            // The text is read rather than skipped because skipped text is not examined and would
            // leave its flag unset. The loop ends at the first empty chunk, and the skip after it
            // finds nothing left.
            while (!f.text(64, &code).empty()) {
            }
            EXPECT_EQ(UTXMLSkipContent(&f.state), 0);
        }
    }
    // A start value with many bits set, so a call that stored nothing could not pass for a
    // document without repairs.
    uint32_t flags = 0xDEAD;
    EXPECT_EQ(UTXMLGetRepairs(&f.state, &flags), 0);
    return flags;
}

TEST(Repairs, FlagsSayWhatWasReplacedOrIgnored) {
    const uint32_t U = UTXML_REPAIRED_INVALID_UTF8, C = UTXML_REPAIRED_INVALID_CHAR, R = UTXML_REPAIRED_BAD_REFERENCE,
                   E = UTXML_IGNORED_ENTITY_DECLARATIONS;
    // A reference inside CDATA is plain text and sets nothing. A declared entity is ignored, so
    // using it counts as a bad reference as well and gives two flags. The declaration look-alikes
    // in a comment and in a quoted default value must not count, and the last row collects three
    // flags from three places.
    const struct {
        std::string doc;
        uint32_t flags;
    } rows[] = {
        {"<a k='v'>fine &amp; &#x1F600; \xC3\xA9<![CDATA[&x;]]></a>", 0},
        {"<a>\xFF</a>", U},
        {"<a>ok<!-- c -->\xED\xA0\x80</a>", U},  // an encoded surrogate, after a comment
        {"<a><![CDATA[\xC0\xAF]]></a>", U},
        {"<a k='\xC3'/>", U},
        {"<a \xC3k='v'/>", U},  // in an attribute name
        {"<a\xFF/>", U},        // in an element name
        {"<a>\x01</a>", C},
        {"<a k='\xEF\xBF\xBE'/>", C},
        {"<a>&#1;</a>", R},
        {"<a k='Q&A'/>", R},
        {"<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", E | R},
        {"<!DOCTYPE a [<!ENTITY % p 'x'>]><a/>", E},
        {"<!DOCTYPE a SYSTEM 'a.dtd'><a/>", 0},
        {"<!DOCTYPE a [<!-- <!ENTITY e 'x'> --><!ATTLIST a k CDATA '<!ENTITY'>]><a/>", 0},
        {"<a>\xFF<b k='&#1;'>\x01</b></a>", U | R | C},
    };
    for (const auto &row : rows) EXPECT_EQ(RepairsAfterReading(row.doc), row.flags) << row.doc;
}

TEST(Repairs, SkippedTextIsNotExaminedAndTheWordOutlivesARestore) {
    Fixture f("<a><b>\xFF</b><c>&#1;</c></a>");
    ASSERT_EQ(f.event(), "<a>");
    ASSERT_EQ(f.next(), 0);  // <b>, its text skipped by SkipTag
    ASSERT_EQ(UTXMLSkipTag(&f.state, f.tag), 0);
    // The nonzero start shows that the call really stores the 0 expected below, although the
    // skipped text holds an invalid byte.
    uint32_t flags = 1;
    ASSERT_EQ(UTXMLGetRepairs(&f.state, &flags), 0);
    EXPECT_EQ(flags, 0u);
    UTXMLPosition position;
    ASSERT_EQ(UTXMLGetStateInfo(&f.state, position.bytes), 0);
    ASSERT_EQ(f.next(), 0);  // <c>
    EXPECT_EQ(f.text(16), "\xEF\xBF\xBD");
    ASSERT_EQ(UTXMLRestoreStateInfo(&f.state, position.bytes), 0);
    ASSERT_EQ(UTXMLGetRepairs(&f.state, &flags), 0);
    // The restore went back to before c was read, yet the flag stays: the word tells what was
    // repaired since the reader began, not up to its present position.
    EXPECT_EQ(flags, UTXML_REPAIRED_BAD_REFERENCE);

    UTXMLState none{};
    EXPECT_EQ(UTXMLGetRepairs(&none, &flags), UTXML_ERR_NOT_INITIALISED);
    EXPECT_EQ(UTXMLGetRepairs(&f.state, nullptr), UTXML_ERR_BAD_ARGUMENT);
}

TEST(Positions, RestoreSeeksOnceAndReadsOnlyFromTheOffset) {
    std::string doc = "<emails>";
    for (int i = 0; i < 5000; ++i) doc += "<email><a k='" + std::to_string(i) + "'>body text of item</a></email>\r\n";
    doc += "</emails>";
    Fixture walker(doc);
    ASSERT_EQ(walker.event(), "<?>");  // the root is in no map
    // An item gives four events, the start and end of email and of a, so this walks past the first
    // 4999 items and stops before the last, numbered 4999. The text inside and between them is
    // skipped by event.
    for (int i = 0; i < 4999 * 4; ++i) ASSERT_EQ(walker.event().substr(0, 1), "<");
    unsigned char position[UTXML_POSITION_SIZE];
    ASSERT_EQ(UTXMLGetStateInfo(&walker.state, position), 0);

    Fixture resumed(doc);
    ASSERT_EQ(resumed.event(), "<?>");
    // Taken after the first event, whose reading of the file is not part of what the restore
    // costs.
    size_t before = resumed.file.bytesRead;
    ASSERT_EQ(UTXMLRestoreStateInfo(&resumed.state, position), 0);
    EXPECT_EQ(resumed.file.seeks, 1u);
    EXPECT_EQ(resumed.event(), "<email>");
    EXPECT_EQ(resumed.extra, 0);
    EXPECT_EQ(resumed.event(), "<a>");
    const char16_t *n, *v;
    uint32_t nl, vl;
    int32_t index;
    ASSERT_EQ(UTXMLGetNextAttribute(&resumed.state, &index, &n, &v, &nl, &vl), 0);
    EXPECT_EQ(std::u16string(v, vl), u"4999");
    // From the saved offset to the end remain 61 bytes: the line end, the last item and the
    // closing root tag. Staying under 100 shows that nothing before the offset was read again.
    EXPECT_LT(resumed.file.bytesRead - before, 100u);
}

// A rewound reader is a new reader over its document, through its own file object or a new one
// standing at the start, that still has the bytes of its window: reading from the start takes them
// when they begin there, a restore among them reads nothing until it needs bytes past them, and
// every way gives the same events as a new reader.
TEST(Rewind, StartsOverKeepingTheBytesOfTheWindow) {
    std::string doc = "<emails>";
    for (int i = 0; i < 3000; ++i) doc += "<email><a k='" + std::to_string(i) + "'>body text of item</a></email>\r\n";
    doc += "</emails>";
    // Were the whole document to fit in the window, the rows that expect a new read would find
    // their bytes still there.
    ASSERT_GT(doc.size(), 2u * 65536) << "the window must move on";
    const Options o;
    const Trace full = readAll(doc, o);
    ASSERT_EQ(full.code, UTXML_END_OF_DOCUMENT);
    struct Row {
        const char *name;
        size_t stop;     // tokens read before the rewind
        long restoreAt;  // token whose position is restored after it; -1: none
        bool newFile;    // rewound over a new file object
        bool readsAtOnce;  // the first token after it reads the file
    } rows[] = {
        {"read again from the start, the window there", 10, -1, false, false},
        {"read again from the start, the window moved on", 12000, -1, false, true},
        {"restore into the window", 12000, 11990, false, false},
        {"restore behind the window", 12000, 5, false, true},
        {"restore ahead of the window", 10, 12000, false, true},
        {"a new file object: from the start, the window there", 10, -1, true, false},
        {"a new file object: from the start, the window moved on", 12000, -1, true, true},
        {"a new file object: restore into the window", 12000, 11990, true, false},
        {"a new file object: restore behind the window", 12000, 5, true, true},
    };
    // Entry k is saved before token k is read, so restoring it must give token k next. The extra
    // entry is the position after the last token.
    std::vector<Driver::Saved> positions(full.tokens.size() + 1);
    {
        MemoryFile file(doc);
        Driver walker(file, o);
        std::string token;
        for (size_t k = 0; k <= full.tokens.size(); ++k) {
            positions[k] = walker.save();
            if (k < full.tokens.size()) {
                ASSERT_TRUE(walker.next(token));
            }
        }
    }
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MemoryFile first(doc), second(doc);
        Driver driver(first, o);
        std::string token;
        for (size_t k = 0; k < row.stop; ++k) {
            ASSERT_TRUE(driver.next(token));
        }
        // The document is three levels deep, so a limit of 1 that survived the rewind would fail
        // at the first email.
        ASSERT_EQ(UTXMLSetOption(&driver.state(), UTXML_OPT_MAX_DEPTH, 1), 0);  // a rewind forgets it
        if (row.newFile) {
            ASSERT_EQ(driver.rewind(second), 0);
        } else {
            // The rewind takes the file as standing at its start, so the caller has to bring a
            // used file back there first. The new file object is there already.
            ASSERT_EQ(first.file()->seek(first.file(), 0, 0), 0);  // standing at the start
            ASSERT_EQ(driver.rewind(first), 0);
        }
        MemoryFile &now = row.newFile ? second : first;
        const size_t from = row.restoreAt < 0 ? 0 : size_t(row.restoreAt);
        if (row.restoreAt >= 0) {
            ASSERT_EQ(driver.restore(positions[from]), 0);
        }
        // Counted from after the rewind and the restore, so the difference shows what the next
        // token alone needs. Going back from token 12000 to 11990 stays within the bytes held and
        // reads nothing, while token 5 is long gone from the window.
        const size_t readsBefore = now.reads;
        ASSERT_TRUE(driver.next(token));
        EXPECT_EQ(token, full.tokens[from]);
        EXPECT_EQ(now.reads != readsBefore, row.readsAtOnce);
        std::vector<std::string> rest{token};
        while (driver.next(token)) rest.push_back(token);
        EXPECT_EQ(driver.code(), UTXML_END_OF_DOCUMENT);
        // With both ends given, equal also fails on a different length. The size check after it
        // adds the two counts to the message.
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), full.tokens.begin() + long(from), full.tokens.end()));
        EXPECT_EQ(rest.size(), full.tokens.size() - from);
    }
    MemoryFile file("<a/>");
    UTXMLState none{};
    EXPECT_EQ(UTXMLRewind(&none, file.file()), UTXML_ERR_NOT_INITIALISED);
}

// A restore among the bytes a reader holds, consumed or not, reads none of them again and goes
// on as a new reader restored there would: every pair of positions of small documents, the later
// one reached first, in chunks of any size.
TEST(Positions, ARestoreAmongTheBytesHeldReadsThemOnce) {
    // The documents put positions inside a CDATA section with brackets that do not close it,
    // around empty elements, and before and after the root behind a byte order mark.
    const std::string docs[] = {
        "<a>x<![CDATA[ab]]cd\r\nef]]>y</a>",
        "<a><b/><b k='v'/>tail<b/></a>",
        "\xEF\xBB\xBF<?xml version='1.0'?><!-- c --><a>&#x1F600;&amp;</a><!-- after -->\n",
    };
    for (const std::string &doc : docs) {
        for (size_t chunk : {size_t(1), size_t(3), SIZE_MAX}) {
            Options o;
            o.chunk = chunk;
            // Two units per read split the texts into several tokens, which gives more positions
            // within them, and are still enough for a surrogate pair.
            o.capacity = 2;
            const Trace full = readAll(doc, o);
            ASSERT_EQ(full.code, UTXML_END_OF_DOCUMENT) << doc;
            const size_t n = full.tokens.size();
            std::vector<Driver::Saved> positions;
            MemoryFile walkFile(doc, chunk);
            Driver walker(walkFile, o);
            std::string token;
            for (size_t k = 0; k <= n; ++k) {
                positions.push_back(walker.save());
                if (k < n) {
                    ASSERT_TRUE(walker.next(token));
                }
            }
            // The driver first goes forward to later and then back to k. Both loops include the
            // position after the last token, and k equal to later restores the place where the
            // reader already stands.
            for (size_t later = 0; later <= n; ++later) {
                for (size_t k = 0; k <= later; ++k) {
                    MemoryFile file(doc, chunk);
                    Driver driver(file, o);
                    for (size_t i = 0; i < later; ++i) {
                        ASSERT_TRUE(driver.next(token));
                    }
                    ASSERT_EQ(driver.restore(positions[k]), 0);
                    std::string rest, expected;
                    while (driver.next(token)) rest += token;
                    for (size_t j = k; j < n; ++j) expected += full.tokens[j];
                    EXPECT_EQ(rest, expected) << doc << " chunk " << chunk << " at " << later << " to " << k;
                    EXPECT_EQ(driver.code(), UTXML_END_OF_DOCUMENT);
                    // The document is read to its end in each round, so the file has handed out
                    // each byte once by then. One byte fetched again after the restore would push
                    // the sum over the size.
                    EXPECT_LE(file.bytesRead, doc.size()) << "a byte was read twice";
                }
            }
        }
    }
}

TEST(Positions, BadPositionsAndMissingSeek) {
    Fixture f("<a><b/></a>");
    ASSERT_EQ(f.next(), 0);
    unsigned char position[UTXML_POSITION_SIZE];
    ASSERT_EQ(UTXMLGetStateInfo(&f.state, position), 0);
    // One bit is flipped at several places spread over the record, each time in a fresh copy, so a
    // refusal is due to that one change.
    for (size_t i : {size_t(0), size_t(6), size_t(9), size_t(16), size_t(30), size_t(47)}) {
        unsigned char broken[UTXML_POSITION_SIZE];
        std::memcpy(broken, position, sizeof broken);
        broken[i] ^= 0x40;
        EXPECT_EQ(UTXMLRestoreStateInfo(&f.state, broken), UTXML_ERR_BAD_POSITION) << i;
    }
    EXPECT_EQ(f.event(), "<b>") << "a refused position leaves the reader where it was";

    // This reader has not read anything yet and holds no bytes to restore into, so it depends on a
    // seek that the file does not offer.
    Fixture noSeek("<a><b/></a>", SIZE_MAX, false);
    EXPECT_EQ(UTXMLRestoreStateInfo(&noSeek.state, position), UTXML_ERR_SEEK);
}

TEST(Positions, EndTagsAfterARestoreAreCheckedFromTheSavedDepthOn) {
    Fixture f("<a><b>");
    ASSERT_EQ(f.event(), "<a>");
    ASSERT_EQ(f.event(), "<b>");
    unsigned char position[UTXML_POSITION_SIZE];
    ASSERT_EQ(UTXMLGetStateInfo(&f.state, position), 0);

    // Another document with the same prefix: the two outer end tags are taken with any name; the
    // inner one must match.
    Fixture other("<a><b><item></item></zz></a><!-- -->");
    ASSERT_EQ(UTXMLRestoreStateInfo(&other.state, position), 0);
    EXPECT_EQ(other.event(), "<item>");
    EXPECT_EQ(other.event(), "</item>");
    // The position carries the depth of 2 but not the names of the open elements. zz can therefore
    // close what was b, and </?> shows that it is in no map.
    EXPECT_EQ(other.event(), "</?>");
    EXPECT_EQ(other.event(), "</a>");
    EXPECT_EQ(other.event(), "code -1");

    Fixture mismatch("<a><b><item></b>");
    ASSERT_EQ(UTXMLRestoreStateInfo(&mismatch.state, position), 0);
    EXPECT_EQ(mismatch.event(), "<item>");
    // item was opened after the restore, so its name is known and </b> cannot close it.
    EXPECT_EQ(mismatch.event(), "code " + std::to_string(UTXML_ERR_MISMATCHED_TAG));
}

}  // namespace

namespace {

// Text delivered just before an error: a position saved between the two must lead to the same
// error, not into the middle of the markup that failed.
TEST(Positions, APositionBeforeAnErrorLeadsToTheSameError) {
    // The document with a NUL needs its length of 9 given, or the string would end at that byte
    // and be the same as "<a>x".
    const std::string docs[] = {"<a>x<?pi", "<a>x<!-- c", "<a>x<![CDATA[y", std::string("<a>x\0</a>", 9), "<a>x",
                                "<a>x<!x>"};
    for (const std::string &doc : docs) {
        for (size_t chunk : {size_t(1), SIZE_MAX}) {
            Options o;
            o.chunk = chunk;
            MemoryFile first(doc, chunk);
            Driver walker(first, o);
            std::string token, rest;
            ASSERT_TRUE(walker.next(token));
            ASSERT_TRUE(walker.next(token));
            // The second token must be the text, so that the position saved next lies between the
            // delivered text and the faulty markup after it.
            ASSERT_EQ(token.substr(0, 2), "[x");
            Driver::Saved saved = walker.save();
            while (walker.next(token)) rest += token;
            MemoryFile second(doc, chunk);
            Driver resumed(second, o);
            ASSERT_EQ(resumed.restore(saved), 0);
            std::string again;
            while (resumed.next(token)) again += token;
            EXPECT_EQ(again, rest) << doc;
            EXPECT_EQ(resumed.code(), walker.code()) << doc;
            // -1 is the normal end, so a lower code proves that a real error was met and the
            // comparison above was not between two clean endings.
            EXPECT_LT(walker.code(), -1) << doc;
        }
    }
}

}  // namespace

namespace {

// Small documents where positions fall inside CDATA, between a CR and its LF, right after <a/>,
// on pending text and in the prolog and epilog: every one restores to the same rest.
TEST(Positions, EveryPositionOfSmallDocumentsRestores) {
    const std::string docs[] = {
        "<a>x<![CDATA[ab]]cd\r\nef]]>y</a>",
        "<a>1\r\n2\r\n\r\n3</a>",
        "<a><b/><b k='v'/>tail<b/></a>",
        "\xEF\xBB\xBF<?xml version='1.0'?><!-- c --><a>&#x1F600;&amp;\xF0\x9D\x84\x9E</a><!-- after -->\n",
        "<a/>",
    };
    for (const std::string &doc : docs) {
        // The small capacities cut texts at different places, and the chunk sizes move the read
        // boundaries. Together they put saved positions at points that a single setting would
        // miss.
        for (uint32_t capacity : {1u, 2u, 3u}) {
            for (size_t chunk : {size_t(1), size_t(3), SIZE_MAX}) {
                Options o;
                o.chunk = chunk;
                o.capacity = capacity;
                Trace full = readAll(doc, o);
                ASSERT_EQ(full.code, UTXML_END_OF_DOCUMENT) << doc;
                MemoryFile first(doc, chunk);
                Driver walker(first, o);
                std::string token;
                // The bound is inclusive, so the position after the last token is tried too; from
                // there the rest is empty and the code is that of the end.
                for (size_t k = 0; k <= full.tokens.size(); ++k) {
                    // The same walker goes on after each save, so saving must not disturb the
                    // reader.
                    Driver::Saved saved = walker.save();
                    MemoryFile second(doc, chunk);
                    Driver resumed(second, o);
                    // The second reader is new each time and has read nothing, so the saved record
                    // alone must tell it where and in what state to go on, for instance inside a
                    // CDATA section or between a CR and its LF.
                    ASSERT_EQ(resumed.restore(saved), 0);
                    std::string rest, expected;
                    while (resumed.next(token)) rest += token;
                    for (size_t j = k; j < full.tokens.size(); ++j) expected += full.tokens[j];
                    // The comparison is on the joined tokens, so a character lost or given twice
                    // at the restored place shows up in the rest.
                    EXPECT_EQ(rest, expected) << doc << " capacity " << capacity << " position " << k;
                    EXPECT_EQ(resumed.code(), UTXML_END_OF_DOCUMENT);
                    if (k < full.tokens.size()) {
                        ASSERT_TRUE(walker.next(token));
                    }
                }
            }
        }
    }
}

}  // namespace
