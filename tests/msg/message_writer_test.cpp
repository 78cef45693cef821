// Tests: the writer base driven over XML: class properties, tag dispatch, progress, categories, End and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "halbase/exception.h"
#include "msg_fixture.h"

namespace {

using msgtest::Drive;
using msgtest::DriveOptions;
using msgtest::WriterRun;
using msgtest::TestWriter;
using olmtest::msg::Bytes;
using olmtest::msg::hex;
using olmtest::msg::Msg;
using olmtest::msg::utf16le;
namespace guid = olmtest::msg::guid;

// What SetMessageClass("IPM.Test") queues, in order, as tag and value (the code page as written
// for a message without an HTML body).
const std::vector<std::pair<uint32_t, uint64_t>> kClassProperties = {
    {0x10090102, 0},       {0x001A001F, 18},   {0x0E1F000B, 0},    {0x0FF70003, 0},
    {0x0FF40003, 2},       {0x340D0003, 0x00040E79}, {0x3FDE0003, 65001},
};

// Compares by position, so the class properties must be the first seven entries and in the table's
// order. A failing ASSERT_GE leaves only this helper, before any index could run past the end; the
// calling test carries on.
void ExpectClassProperties(const Msg& msg) {
    ASSERT_GE(msg.props.size(), kClassProperties.size());
    for (size_t i = 0; i < kClassProperties.size(); ++i) {
        EXPECT_EQ(msg.props[i].tag, kClassProperties[i].first) << i;
        EXPECT_EQ(msg.props[i].value, kClassProperties[i].second) << i;
    }
    // Eight characters give the 18 listed in the table: 8 * 2 bytes plus 2 for a terminator.
    EXPECT_EQ(msg.prop(0x001A001F).str(), "IPM.Test");
    // Both checks are needed: the RTF property must have a stream of its own, and that stream must
    // have no bytes.
    EXPECT_TRUE(msg.prop(0x10090102).hasStream);
    EXPECT_TRUE(msg.prop(0x10090102).stream.empty());
}

// Drops the leading class properties by count, so a test sees just what its item's tags added. A
// message with too few entries gives an empty list instead of an error.
std::vector<MsgPropPair> ItemProps(const Msg& msg) {
    std::vector<MsgPropPair> out;
    for (size_t i = kClassProperties.size(); i < msg.props.size(); ++i)
        out.push_back(MsgPropPair{msg.props[i].tag, msg.props[i].flags, msg.props[i].low(), msg.props[i].high()});
    return out;
}

TEST(MessageWriter, ClassOnlyMessage) {
    for (uint32_t recipients : {0u, 3u}) {
        SCOPED_TRACE(recipients);
        DriveOptions options;
        options.recipients = recipients;
        const WriterRun run = Drive("<item></item>", options);
        ASSERT_FALSE(run.threw) << run.stage << " " << run.code;
        EXPECT_EQ(run.begin, 0);
        EXPECT_EQ(run.end, 0);
        // An item without children completes in a single step, because the first tag that Step
        // meets is the item's end tag.
        EXPECT_EQ(run.progress, (std::vector<uint16_t>{100}));
        const Msg& msg = run.msg;
        EXPECT_TRUE(msg.ok()) << msg.problemText();
        EXPECT_EQ(msg.clsid, guid::CLSID_Message);
        ASSERT_EQ(msg.header.size(), 32u);
        Bytes header(32, 0);
        // The recipient count is expected at offsets 8 and 16, and the other bytes stay zero.
        // Setting one byte is enough for 0 and 3; a count above 255 would need the next byte too.
        header[8] = header[16] = static_cast<uint8_t>(recipients);
        EXPECT_EQ(msg.header, header) << hex(msg.header);
        ExpectClassProperties(msg);
        EXPECT_EQ(msg.props.size(), kClassProperties.size());
        ASSERT_TRUE(msg.hasNameId);
        // The three name-id streams are present even though no named property was asked for; they
        // are just empty.
        EXPECT_EQ(msg.nameIdStreams.size(), 3u);
        EXPECT_TRUE(msg.entryStream.empty());
        // Only the class string's stream and the empty RTF stream carry values.
        EXPECT_EQ(msg.streams.size(), 3u);  // + __properties_version1.0
    }
}

TEST(MessageWriter, UnrecognisedTagsGiveZeroProgressUntilTheEndTag) {
    const WriterRun run = Drive("<item><unknown>x</unknown><rich>1</rich><other/></item>");
    ASSERT_FALSE(run.threw) << run.stage << " " << run.code;
    // Two entries per element, one for its start and one for its end, and the self-closed element
    // counts the same way. Three elements give six zeros before the 100.
    EXPECT_EQ(run.progress, (std::vector<uint16_t>{0, 0, 0, 0, 0, 0, 100}));
    EXPECT_TRUE(ItemProps(run.msg).empty());  // a boolean id no handler takes writes nothing
    EXPECT_TRUE(run.msg.ok()) << run.msg.problemText();
}

// Each element stands alone in its item, so exactly one property may follow the class properties.
// String sizes are two bytes per UTF-16 unit plus 2: the seven characters of the accented text
// give 7 * 2 + 2 = 16.
TEST(MessageWriter, CommonTagValues) {
    // Gives 2500 * 2 + 2 = 5002 in the entry.
    const std::string longText(2500, 'a');
    struct Case {
        std::string xml;
        uint32_t tag;
        uint32_t low;
        uint32_t high;
        std::u16string text;  // the value stream of a string
    } const cases[] = {
        {"<subject>Hi</subject>", 0x0037001F, 6, 0, u"Hi"},
        {"<subject></subject>", 0x0037001F, 2, 0, u""},
        {"<subject/>", 0x0037001F, 2, 0, u""},
        {"<subject>Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC</subject>", 0x0037001F, 16, 0, u"Grüße €"},
        {"<subject>a&amp;b</subject>", 0x0037001F, 8, 0, u"a&b"},
        // Several 1024-character chunks: the size is their sum + 2.
        {"<subject>" + longText + "</subject>", 0x0037001F, 5002, 0, std::u16string(2500, u'a')},
        {"<flags>42</flags>", 0x0E070003, 42, 0, u""},
        // A negative integer keeps a zero high half here (sub-storages sign-extend).
        {"<flags>-5</flags>", 0x0E070003, 0xFFFFFFFB, 0, u""},
        {"<flags>2.7E1</flags>", 0x0E070003, 27, 0, u""},
        {"<sent>2010-03-04T05:00:00</sent>", 0x00390040, 0x8AE08800, 0x01CABB57, u""},
        {"<sent></sent>", 0x00390040, 0, 0, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml.substr(0, 40));
        const WriterRun run = Drive("<item>" + c.xml + "</item>");
        ASSERT_FALSE(run.threw) << run.stage << " " << run.code;
        EXPECT_TRUE(run.msg.ok()) << run.msg.problemText();
        const auto props = ItemProps(run.msg);
        ASSERT_EQ(props.size(), 1u);
        EXPECT_EQ(props[0].tag, c.tag);
        EXPECT_EQ(props[0].flags, 6u);
        EXPECT_EQ(props[0].low, c.low);
        EXPECT_EQ(props[0].high, c.high);
        // The low 16 bits of a tag are the property type, and 0x001F is a Unicode string. Its text
        // lives in a separate stream, while the numbers and dates here sit in the entry itself and
        // were checked above.
        if ((c.tag & 0xFFFF) == 0x001F) {
            // The stream leaves out the terminator that the entry's size counts: "Hi" has size 6
            // but a stream of 4 bytes.
            EXPECT_EQ(run.msg.prop(c.tag).stream, utf16le(c.text));
        }
    }
    // Joins the two halves of the <sent> case into the decimal value that other tests compare
    // with.
    EXPECT_EQ(0x01CABB578AE08800ULL, 129121524000000000ULL);
}

TEST(MessageWriter, IntegerEntryBytes) {
    const WriterRun run = Drive("<item><flags>42</flags></item>");
    // Low byte first: 42 is 0x2A, followed by seven zero bytes that include the unused high half.
    EXPECT_EQ(hex(run.msg.prop(0x0E070003).valueBytes()), "2A 00 00 00 00 00 00 00");
}

TEST(MessageWriter, DateThatIsNoDateWritesNoProperty) {
    // A word, a day the calendar lacks and plain blanks all give no property. An empty
    // <sent></sent> differs: it writes the date with value 0, as the common tag cases show.
    for (const char* text : {"soon", "2010-02-30T00:00:00", "  "}) {
        SCOPED_TRACE(text);
        const WriterRun run = Drive(std::string("<item><sent>") + text + "</sent><flags>1</flags></item>");
        ASSERT_FALSE(run.threw);
        const auto props = ItemProps(run.msg);
        ASSERT_EQ(props.size(), 1u);
        EXPECT_EQ(props[0].tag, 0x0E070003u);  // the next tag is still handled
    }
}

// A property stream with two entries of one property is corrupt: an element met again replaces
// the entry in its place, and a value stream is left once, with the later text.
TEST(MessageWriter, PropertyQueuedAgainReplacesItsEntry) {
    struct Case {
        const char* name;
        std::string xml;
        std::vector<std::pair<uint32_t, uint64_t>> props;  // tag and value, in queue order
        uint32_t streamTag;                                  // a string whose stream is checked, or 0
        std::u16string text;
    } const cases[] = {
        {"fixed-size value", "<flags>1</flags><subject>A</subject><flags>2</flags>",
         {{0x0E070003, 2}, {0x0037001F, 4}}, 0, u""},
        {"string stream", "<subject>A</subject><flags>1</flags><subject>BC</subject>",
         {{0x0037001F, 6}, {0x0E070003, 1}}, 0x0037001F, u"BC"},
        {"named property", "<reminder>2010-03-04T05:00:00</reminder><flags>1</flags><reminder>2011-01-01T00:00:00</reminder>",
         {{0x80000040, 0x01CBA946D534C000}, {0x0E070003, 1}}, 0, u""},
        {"string replaced by an empty one", "<subject>Long text</subject><subject/>", {{0x0037001F, 2}}, 0x0037001F, u""},
        {"number replaced by an empty one", "<flags>5</flags><flags></flags>", {{0x0E070003, 0}}, 0, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WriterRun run = Drive("<item>" + c.xml + "</item>");
        ASSERT_FALSE(run.threw) << run.stage << " " << run.code;
        EXPECT_TRUE(run.msg.ok()) << run.msg.problemText();
        const auto props = ItemProps(run.msg);
        // Counting the entries shows that the repeat added none. In the first case flags, subject,
        // flags leaves two entries, with flags still first and now holding 2.
        ASSERT_EQ(props.size(), c.props.size());
        for (size_t i = 0; i < props.size(); ++i) {
            EXPECT_EQ(props[i].tag, c.props[i].first) << i;
            // The high half is widened to 64 bits before it is shifted by 32, so that none of it
            // is lost.
            EXPECT_EQ(props[i].low | static_cast<uint64_t>(props[i].high) << 32, c.props[i].second) << i;
        }
        // Reading the stream back shows that a shorter or empty later text leaves nothing of the
        // earlier one behind.
        if (c.streamTag != 0) {
            EXPECT_EQ(run.msg.prop(c.streamTag).stream, utf16le(c.text));
        }
        // Each named property is mapped once.
        std::set<uint32_t> lids;
        // insert reports false in second when the id is already in the set, so a name mapped twice
        // fails here.
        for (const auto& entry : run.msg.nameEntries) EXPECT_TRUE(lids.insert(entry.lid).second) << entry.lid;
    }
}

TEST(MessageWriter, ProgressReaches100OnlyAtTheItemsEndTag) {
    // Expected 2 tags, 4 handled: the count passes the expectation long before the end, and
    // every later tag must still be written.
    DriveOptions options;
    // With an expectation of 2 the first handled tag gives 1 / 2 = 50 percent. The second would
    // give 100 but is held at 99, as are the ones after it.
    options.expected = 2;
    const WriterRun run = Drive(
        "<item><subject>A</subject><flags>1</flags><sent>2010-03-04T05:00:00</sent><subject>B</subject></item>",
        options);
    ASSERT_FALSE(run.threw);
    // Drive stops stepping at the first 100, so an early 100 would end the run and lose the tags
    // still to come. Each of the four elements adds two entries, and the item's end tag adds the
    // last.
    EXPECT_EQ(run.progress, (std::vector<uint16_t>{50, 50, 99, 99, 99, 99, 99, 99, 100}));
    EXPECT_EQ(ItemProps(run.msg).size(), 3u);  // the second subject replaced the first
    EXPECT_TRUE(run.msg.has(0x00390040));

    // An element of the item's own name inside it neither ends the item nor is handled.
    const WriterRun nested = Drive("<item><subject>A</subject><item/><flags>1</flags></item>", options);
    ASSERT_FALSE(nested.threw);
    EXPECT_EQ(nested.progress.back(), 100);
    // Subject and flags are both written, so the inner item did not cut off what follows it.
    EXPECT_EQ(ItemProps(nested.msg).size(), 2u);
}

TEST(MessageWriter, Categories) {
    struct Case {
        const char* xml;
        std::vector<std::string> names;
        const char* lengths;
    } const cases[] = {
        {"<cats></cats>", {}, ""},
        {"<cats/>", {}, ""},
        {"<cats><category OPFCategoryCopyName=\"Work\"/><category OPFCategoryCopyName=\"Home\"/></cats>",
         {"Work", "Home"}, "0A 00 00 00 0A 00 00 00"},
        // Children without the attribute are stepped over.
        {"<cats><category name=\"x\"/><category OPFCategoryCopyName=\"\"></category>"
         "<category opfcategorycopyname=\"y\"/></cats>",
         {""}, "02 00 00 00"},
    };
    // The property is written even for an empty list, with size 0. An attribute that is present
    // but empty still counts as a name, while one spelled in another case does not match.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        const WriterRun run = Drive(std::string("<item>") + c.xml + "<flags>3</flags></item>");
        ASSERT_FALSE(run.threw) << run.stage << " " << run.code;
        EXPECT_TRUE(run.msg.ok()) << run.msg.problemText();
        const auto& keywords = run.msg.prop(0x8000101F);
        // The entry's size is that of the length stream, which holds four bytes per name, so two
        // names give 8.
        EXPECT_EQ(keywords.low(), 4 * c.names.size());
        // Each length counts bytes with the terminator: "Work" is (4 + 1) * 2 = 10, or 0A, and an
        // empty name is 2.
        EXPECT_EQ(hex(keywords.stream), c.lengths);
        EXPECT_EQ(keywords.strs(), c.names);
        // Each name's own stream ends in a two-byte zero, unlike the stream of a single string
        // property, which stops at the text.
        for (const Bytes& element : keywords.elements) {
            ASSERT_GE(element.size(), 2u);
            EXPECT_EQ(element[element.size() - 2], 0);
            EXPECT_EQ(element.back(), 0);
        }
        // Named properties get ids from 0x8000 upwards in the order they are first asked for.
        // Keywords is the only one here, so it takes the first.
        EXPECT_EQ(run.msg.namedTag(guid::PS_PUBLIC_STRINGS, u"Keywords"), 0x8000101Fu);
        EXPECT_TRUE(run.msg.has(0x0E070003)) << "the tag after the list is handled";
    }
    const WriterRun two = Drive("<item><cats><category OPFCategoryCopyName=\"Work\"/></cats></item>");
    EXPECT_EQ(hex(two.msg.prop(0x8000101F).elements.at(0)), "57 00 6F 00 72 00 6B 00 00 00");
}

TEST(MessageWriter, NamedPropertiesTakenByTheItemWriter) {
    const WriterRun run = Drive(
        "<item><reminder>2010-03-04T05:00:00</reminder><cats><category OPFCategoryCopyName=\"Work\"/></cats>"
        "<reminder>nonsense</reminder></item>");
    ASSERT_FALSE(run.threw);
    EXPECT_TRUE(run.msg.ok()) << run.msg.problemText();
    // The later unreadable reminder must not replace or clear the value that the first one queued.
    EXPECT_EQ(run.msg.prop(0x80000040).u64(), 129121524000000000ULL);
    EXPECT_EQ(run.msg.named(guid::PSETID_Common, 0x8502).u64(), 129121524000000000ULL);
    // The reminder came first and took 0x8000, so Keywords gets 0x8001.
    EXPECT_EQ(run.msg.named(guid::PS_PUBLIC_STRINGS, u"Keywords").tag, 0x8001101Fu);
    EXPECT_EQ(run.msg.nameEntries.size(), 2u);  // the bad date asked for no id
}

TEST(MessageWriter, BeginWithoutRootStorageTouchesNoStorage) {
    DriveOptions options;
    options.nullOutput = true;
    const WriterRun run = Drive("<item><subject>Hi</subject></item>", options);
    // Begin reports the missing output through its result and does not throw. Drive steps on
    // regardless, which is why the exception belongs to the "step" stage.
    EXPECT_EQ(run.begin, kBeginNoRootStorage);
    ASSERT_TRUE(run.threw);
    EXPECT_EQ(run.stage, "step");
    EXPECT_EQ(run.code, kErrNoRootStorage);
    // The memory output exists but was never put into the request, so a write counted here would
    // have come by some other way.
    EXPECT_EQ(run.output->writeCalls(), 0u);

    // End after a failed Begin reports the failure without writing.
    olmtest::MemoryArchive archive;
    archive.add("a.xml", "<emails><item/></emails>");
    OLMXmlReader reader(archive.object(), 0u, 0u);
    OLMXmlTag root;
    // The root tag has to be consumed first, as Drive does, so that Begin starts at the item.
    reader.ReadNextTag(root);
    ExtractionRequest request{};
    TestWriter writer(&request);
    EXPECT_EQ(writer.Begin(reader), kBeginNoRootStorage);
    EXPECT_EQ(writer.rootStorage(), nullptr);
    EXPECT_EQ(writer.End(reader), kEndFailed);
}

TEST(MessageWriter, NoItemAtThePositionFailsBegin) {
    const WriterRun run = Drive("");  // Begin meets the root's end tag
    ASSERT_TRUE(run.threw);
    EXPECT_EQ(run.stage, "begin");
    // Here Begin throws instead of returning a code, unlike the case of a missing output.
    EXPECT_EQ(run.code, 15);
}

TEST(MessageWriter, TruncatedMemberEndsTheItemAsAFailure) {
    // The input stops after a complete child, inside a text and inside a tag name.
    for (const char* xml : {"<item><subject>Hi</subject>", "<item><subject>Hi", "<item><flags>1</flags><sub"}) {
        SCOPED_TRACE(xml);
        olmtest::MemoryArchive archive;
        // Drive cannot be used here because it would append the closing root tag. This text ends
        // where the case ends.
        archive.add("a.xml", std::string("<emails>") + xml);
        olmtest::MemoryOutput output;
        ExtractionRequest request{};
        request.output = output.object();
        OLMXmlReader reader(archive.object(), 0u, 0u);
        OLMXmlTag root;
        reader.ReadNextTag(root);
        TestWriter writer(&request);
        ASSERT_EQ(writer.Begin(reader), 0);
        bool failed = false;
        // The bound turns a writer that neither throws nor completes into a failed check below
        // instead of an endless loop.
        for (int i = 0; i < 100 && !failed; ++i) {
            try {
                ASSERT_NE(writer.Step(reader), 100) << "a truncated item never completes";
            } catch (const vesk::Exception&) {
                failed = true;
            }
        }
        EXPECT_TRUE(failed);
    }
}

TEST(MessageWriter, FailingOutputIsReportedAtEveryWrite) {
    // The long text gives a 600000-byte stream. With a named property, an integer and a category
    // list beside it, failures are tried across several kinds of content.
    const std::string item = "<item><subject>" + std::string(300000, 'x') +
                             "</subject><reminder>2010-03-04T05:00:00</reminder><flags>7</flags>"
                             "<cats><category OPFCategoryCopyName=\"Work\"/></cats></item>";
    const WriterRun good = Drive(item);
    ASSERT_FALSE(good.threw);
    ASSERT_TRUE(good.msg.ok()) << good.msg.problemText();
    // The undisturbed run gives the number of writes, and the loops below then fail each of them
    // in turn. This relies on the same item causing the same sequence of writes every time.
    const uint64_t writes = good.output->writeCalls();
    ASSERT_GT(writes, 3u);
    // Which code is thrown depends on where the write fails, so any of the three is accepted.
    const std::set<int32_t> codes = {-15, kErrNoRootStorage, kErrOutputFailed};
    for (bool failShort : {false, true}) {
        // Writes are counted from 1, so n = writes makes the very last one fail.
        for (uint64_t n = 1; n <= writes; ++n) {
            SCOPED_TRACE(testing::Message() << "write " << n << (failShort ? " short" : " error"));
            DriveOptions options;
            options.output.failAtWrite = n;
            options.output.failShort = failShort;
            const WriterRun run = Drive(item, options);
            ASSERT_TRUE(run.threw) << "a message the output did not take was reported as written";
            EXPECT_TRUE(codes.count(run.code)) << run.code;
            // Drive has already destroyed the writer, so this also covers what its destructor
            // does: no write may follow the failed one.
            EXPECT_EQ(run.output->writesAfterFailure(), 0u);
            EXPECT_EQ(run.output->closeCalls(), 0) << "the output belongs to its opener";
        }
    }
}

}  // namespace
