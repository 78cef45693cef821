// Tests of OLMXmlReader: member names, root kinds, attributes, text chunks, skipping and failures.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "halbase/exception.h"
#include "olm/xml_reader.h"
#include "support/memory_archive.h"

namespace {

using olmtest::MemoryArchive;

// Drives OLMXmlReader over small documents held in a MemoryArchive and compares the results as
// UTF-8 text. A test adds members, opens a reader on one by its index and moves with ReadNextTag;
// ReadContent and SkipTag then work from the event that was just read. The first ReadNextTag
// yields the root, so tests that look at children read past it first. An empty element such as
// <b/> gives two events, a start and an end, and the step counts below depend on that. Failure
// tests catch vesk::Exception and check its code.
std::string Utf8(const vesk::WString& s) { return s.toUtf8(); }

TEST(XmlReader, SplitsTheEntryNameIntoFolderAndFileAsUtf8) {
    struct Case {
        std::string name, folder, file;
    };
    // The split comes after the last slash and the folder keeps that slash, so a name without one
    // has an empty folder. In the last row \xC3 would start a two-byte character, but a dot
    // follows, so only the \xC3 is replaced and the dot stays.
    const Case cases[] = {
        {"Accounts/Main/Inbox/item_1.xml", "Accounts/Main/Inbox/", "item_1.xml"},
        {"x.xml", "", "x.xml"},
        {"Local/Entw\xC3\xBC" "rfe/message_00000.xml", "Local/Entw\xC3\xBC" "rfe/", "message_00000.xml"},
        {"\xE9\x80\x81\xE4\xBF\xA1\xE6\xB8\x88/a.xml", "\xE9\x80\x81\xE4\xBF\xA1\xE6\xB8\x88/", "a.xml"},
        // An invalid byte becomes U+FFFD instead of a stray Latin-1 character.
        {"Bad\xFF/n\xC3.xml", "Bad\xEF\xBF\xBD/", "n\xEF\xBF\xBD.xml"},
    };
    for (const Case& c : cases) {
        MemoryArchive archive;
        archive.add(c.name, "<emails/>");
        OLMXmlReader reader(archive.object(), uint64_t{0});
        EXPECT_EQ(Utf8(reader.FolderPath()), c.folder) << c.name;
        EXPECT_EQ(Utf8(reader.FileName()), c.file) << c.name;
        EXPECT_EQ(reader.EntryIndex(), 0u);
    }
}

TEST(XmlReader, RootElementGivesTheItemKind) {
    // Root names are matched by case: <Emails/> falls to OLMItemKindOther, just as the unlisted
    // <categories/> does.
    const std::pair<const char*, int32_t> cases[] = {
        {"<appointments/>", OLMItemKindAppointments}, {"<contacts/>", OLMItemKindContacts},
        {"<emails/>", OLMItemKindEmails},             {"<notes/>", OLMItemKindNotes},
        {"<tasks/>", OLMItemKindTasks},               {"<groups/>", OLMItemKindGroups},
        {"<categories/>", OLMItemKindOther},          {"<Emails/>", OLMItemKindOther},
    };
    for (const auto& [xml, kind] : cases) {
        MemoryArchive archive;
        archive.add("f.xml", xml);
        OLMXmlReader reader(archive.object(), uint64_t{0});
        OLMXmlTag tag;
        ASSERT_TRUE(reader.ReadNextTag(tag)) << xml;
        EXPECT_EQ(tag.TagId(), kind) << xml;
        EXPECT_FALSE(tag.IsEndTag());
    }
}

TEST(XmlReader, AttributesBelongToTheirTagAndLookupIsExact) {
    MemoryArchive archive;
    archive.add("f.xml",
                "<emails><a OPFContactEmailAddressAddress=\"x@y\" Dup=\"1\" Dup2=\"2\" "
                "opfcontactemailaddressaddress=\"lower\"/><b/></emails>");
    OLMXmlReader reader(archive.object(), uint64_t{0});
    OLMXmlTag tag;
    ASSERT_TRUE(reader.ReadNextTag(tag));  // root
    ASSERT_TRUE(reader.ReadNextTag(tag));  // <a .../>
    EXPECT_EQ(tag.attributes.count(), 4);
    // The starting text is a marker. Lookups that succeed must replace it, and after the reset
    // below it shows that lookups that fail leave the output as it was.
    vesk::WString value("untouched");
    EXPECT_TRUE(tag.GetAttribute("OPFContactEmailAddressAddress", value));
    EXPECT_EQ(Utf8(value), "x@y");
    // The element carries two names that differ only in case, so each lookup must find its own
    // value and not the first one that matches when case is ignored.
    EXPECT_TRUE(tag.GetAttribute("opfcontactemailaddressaddress", value));
    EXPECT_EQ(Utf8(value), "lower");
    value = vesk::WString("untouched");
    // This spelling equals neither stored name by case, though it equals both without it. The next
    // lookup, "Du", is a prefix of Dup and Dup2 and catches a comparison that stops at the shorter
    // length.
    EXPECT_FALSE(tag.GetAttribute("OPFContactEmailAddressADDRESS", value));
    EXPECT_FALSE(tag.GetAttribute("Du", value));
    EXPECT_EQ(Utf8(value), "untouched");

    ASSERT_TRUE(reader.ReadNextTag(tag));  // end of <a/>
    EXPECT_TRUE(tag.IsEndTag());
    // The same tag object held four attributes a moment ago, so a read must clear what the
    // previous event left in it.
    EXPECT_EQ(tag.attributes.count(), 0);
    ASSERT_TRUE(reader.ReadNextTag(tag));  // <b/>
    EXPECT_EQ(tag.attributes.count(), 0);
}

// Tags keep their records from one read to the next, and a reader hands out a repeated attribute
// run without copying: a tag filled by another tag's read, by another reader of the same walk
// (whose runs are numbered alike) or with other attributes in between must still show its own.
TEST(XmlReader, RepeatedAttributesReachEveryTagThatReadsThem) {
    MemoryArchive archive;
    archive.add("a.xml", "<emails><b k='v'/><b k='v'/><c k='w' j='x'/><c k='w' j='x'/></emails>");
    archive.add("b.xml", "<emails><b k='u'/><b k='u'/><c k='z'/></emails>");
    // Both readers get this one cache, so whatever it keeps from a.xml is still there when b.xml
    // is read.
    auto cache = std::make_shared<OLMReaderCache>();
    // Joins the attributes in order with a space after each, so a tag without attributes gives an
    // empty string.
    auto attributes = [](const OLMXmlTag& tag) {
        std::string out;
        for (const OLMXMLAttribute* a : tag.attributes) out += Utf8(a->name) + "=" + Utf8(a->value) + " ";
        return out;
    };
    // The tags are declared outside the first reader's scope because they have to outlive it and
    // be filled again by the second one.
    OLMXmlTag t, u;
    struct Step {
        OLMXmlTag* tag;
        const char* expected;
    };
    {
        OLMXmlReader reader(archive.object(), uint64_t{0}, cache);
        ASSERT_TRUE(reader.ReadNextTag(t));  // root
        // The eight steps match the events after the root: start and end of the two b elements,
        // then of the two c elements. The tag u takes the first c, so t meets the repeated run on
        // the second c without having read it before.
        const Step steps[] = {
            {&t, "k=v "}, {&t, ""}, {&t, "k=v "}, {&t, ""},  // the same tag reads the run again
            {&u, "k=w j=x "}, {&u, ""},
            {&t, "k=w j=x "}, {&t, ""},  // a run t never held
        };
        for (const Step& step : steps) {
            ASSERT_TRUE(reader.ReadNextTag(*step.tag));
            // The pointer difference is the index of the step, which tells repeated expectations
            // apart in the output.
            EXPECT_EQ(attributes(*step.tag), step.expected) << "step " << (&step - steps);
        }
    }
    // The first reader is gone by now, while the cache and both tags live on. The first step below
    // reads the root of b.xml, and the last one gives t the c element, which must show z and
    // nothing kept from a.xml.
    OLMXmlReader second(archive.object(), uint64_t{1}, cache);
    // t was last filled by the first reader; this reader numbers its runs from the same start
    const Step steps[] = {{&u, ""}, {&u, "k=u "}, {&u, ""}, {&u, "k=u "}, {&u, ""}, {&t, "k=z "}};
    for (const Step& step : steps) {
        ASSERT_TRUE(second.ReadNextTag(*step.tag));
        EXPECT_EQ(attributes(*step.tag), step.expected) << "second reader, step " << (&step - steps);
    }
}

TEST(XmlReader, ReadContentDeliversTheWholeTextInChunks) {
    // The lengths sit on both sides of 1024, the most that one bounded read returns. 2048 is
    // exactly two full chunks, and 5000 takes four full ones and a rest of 904.
    for (const size_t length : {1u, 1023u, 1024u, 1025u, 2048u, 5000u}) {
        std::string text(length, 'x');
        // Different first and last characters show a loss or a shift at either end. With length 1
        // the second assignment wins and the text is "z".
        text[0] = 'a';
        text[length - 1] = 'z';
        MemoryArchive archive;
        archive.add("f.xml", "<emails><s>" + text + "</s></emails>");
        OLMXmlReader reader(archive.object(), uint64_t{0});
        OLMXmlTag tag;
        ASSERT_TRUE(reader.ReadNextTag(tag));
        ASSERT_TRUE(reader.ReadNextTag(tag));
        vesk::WString content;
        ASSERT_TRUE(reader.ReadContent(content)) << length;
        EXPECT_EQ(Utf8(content), text) << length;
    }
}

TEST(XmlReader, ReadContentIsWholeAcrossCommentsAndCdata) {
    MemoryArchive archive;
    // The comment, the CDATA section and the entity break the text into several pieces. Joined
    // they are "one", " two", " <three> " and "&four", with the comment adding nothing.
    archive.add("f.xml", "<emails><s>one<!-- c --> two<![CDATA[ <three> ]]>&amp;four</s></emails>");
    OLMXmlReader reader(archive.object(), uint64_t{0});
    OLMXmlTag tag;
    ASSERT_TRUE(reader.ReadNextTag(tag));
    ASSERT_TRUE(reader.ReadNextTag(tag));
    vesk::WString content;
    ASSERT_TRUE(reader.ReadContent(content));
    EXPECT_EQ(Utf8(content), "one two <three> &four");
}

TEST(XmlReader, NoTextAfterAnEndTagOrForAnEmptyElement) {
    MemoryArchive archive;
    archive.add("f.xml", "<emails><s>kept</s>tail<e/><f></f></emails>");
    OLMXmlReader reader(archive.object(), uint64_t{0});
    OLMXmlTag tag;
    vesk::WString content;
    ASSERT_TRUE(reader.ReadNextTag(tag));
    ASSERT_TRUE(reader.ReadNextTag(tag));
    ASSERT_TRUE(reader.ReadContent(content));
    ASSERT_TRUE(reader.ReadNextTag(tag));  // </s>
    ASSERT_TRUE(tag.IsEndTag());
    // The word "tail" does come next, but it follows an end tag, so the call returns false and
    // leaves the earlier content in place.
    EXPECT_FALSE(reader.ReadContent(content));
    EXPECT_EQ(Utf8(content), "kept");
    ASSERT_TRUE(reader.ReadNextTag(tag));  // <e/>, after the tail text was stepped over
    EXPECT_FALSE(tag.IsEndTag());
    EXPECT_FALSE(reader.ReadContent(content));
    // This is the end event of <e/>, which has to be read before <f> can be reached.
    ASSERT_TRUE(reader.ReadNextTag(tag));
    ASSERT_TRUE(reader.ReadNextTag(tag));  // <f>
    EXPECT_FALSE(reader.ReadContent(content));
    EXPECT_EQ(Utf8(content), "kept");
}

TEST(XmlReader, ReadContentBoundedTakesAtMostTheLimitAndAtMost1024) {
    const std::string text(3000, 'q');
    // The limit is unsigned while lengths are signed. 0xFFFFFFFF would be -1 as a signed 32-bit
    // number, so the cap of 1024 must be applied before any such conversion.
    const std::pair<uint32_t, int32_t> cases[] = {{10, 10}, {1024, 1024}, {5000, 1024}, {0xFFFFFFFFu, 1024}};
    for (const auto& [limit, expected] : cases) {
        MemoryArchive archive;
        archive.add("f.xml", "<emails><s>" + text + "</s></emails>");
        OLMXmlReader reader(archive.object(), uint64_t{0});
        OLMXmlTag tag;
        ASSERT_TRUE(reader.ReadNextTag(tag));
        ASSERT_TRUE(reader.ReadNextTag(tag));
        vesk::WString chunk;
        ASSERT_TRUE(reader.ReadContentBounded(chunk, limit));
        EXPECT_EQ(chunk.length(), expected) << limit;
        // The rest is left for the next call, and the next tag still comes after it.
        int32_t total = chunk.length();
        while (reader.ReadContentBounded(chunk, limit)) total += chunk.length();
        // With limit 10 this takes 300 calls. With the larger limits the chunks are 1024, 1024 and
        // 952, and the call after them returns false.
        EXPECT_EQ(total, 3000);
        ASSERT_TRUE(reader.ReadNextTag(tag));
        EXPECT_TRUE(tag.IsEndTag());
    }
}

TEST(XmlReader, SkipTagStepsOverAnElementAndDoesNothingOnAnEndTag) {
    MemoryArchive archive;
    archive.add("f.xml", "<emails><a><b>x</b><c/></a><d/></emails>");
    OLMXmlReader reader(archive.object(), uint64_t{0});
    OLMXmlTag tag;
    ASSERT_TRUE(reader.ReadNextTag(tag));
    ASSERT_TRUE(reader.ReadNextTag(tag));  // <a>
    // Skipping consumes the nested b, its text, c and also </a>, so the next read gives <d/>.
    ASSERT_TRUE(reader.SkipTag(tag));
    OLMXmlTag next;
    ASSERT_TRUE(reader.ReadNextTag(next));  // <d/>
    EXPECT_FALSE(next.IsEndTag());
    ASSERT_TRUE(reader.ReadNextTag(next));  // end of <d/>
    ASSERT_TRUE(next.IsEndTag());
    // On an end tag there is nothing left to skip. The call returns true without moving, which the
    // </emails> read next confirms.
    EXPECT_TRUE(reader.SkipTag(next));
    ASSERT_TRUE(reader.ReadNextTag(next));  // </emails>
    EXPECT_TRUE(next.IsEndTag());
    EXPECT_FALSE(reader.ReadNextTag(next));  // the end of the document is no error
}

TEST(XmlReader, SavedPositionRestartsAFreshReaderAtTheSameEvent) {
    MemoryArchive archive;
    archive.add("f.xml", "<emails><a k=\"1\">one</a><b k=\"2\">two</b></emails>");
    // Only these bytes pass from the first reader to the second, as the first is destroyed before
    // the second is made.
    uint8_t position[OLMXmlPositionSize];
    {
        OLMXmlReader reader(archive.object(), uint64_t{0});
        OLMXmlTag tag;
        ASSERT_TRUE(reader.ReadNextTag(tag));
        ASSERT_TRUE(reader.ReadNextTag(tag));
        // After the skip the reader stands behind </a>, so the saved position has <b> as its next
        // event.
        ASSERT_TRUE(reader.SkipTag(tag));
        reader.GetStateInfo(position);
    }
    OLMXmlReader reader(archive.object(), uint64_t{0});
    OLMXmlTag tag;
    ASSERT_TRUE(reader.ReadNextTag(tag));
    // This reader has read only the root. Without the restore the next tag would be <a>, and k
    // would be "1" instead of "2".
    reader.RestoreStateInfo(position);
    ASSERT_TRUE(reader.ReadNextTag(tag));
    vesk::WString value;
    ASSERT_TRUE(tag.GetAttribute("k", value));
    EXPECT_EQ(Utf8(value), "2");
    ASSERT_TRUE(reader.ReadContent(value));
    EXPECT_EQ(Utf8(value), "two");
}

TEST(XmlReader, AMemberThatCannotBeOpenedThrowsMinus4AndLeavesNothingOpen) {
    MemoryArchive archive;
    archive.add("f.xml", "<emails/>");
    try {
        // The archive has one member, at index 0, so index 7 does not exist and the constructor
        // has to throw.
        OLMXmlReader reader(archive.object(), uint64_t{7});
        FAIL() << "no exception";
    } catch (const vesk::Exception& e) {
        EXPECT_EQ(e.code(), -4);
    }
    // When a constructor throws, the object's own destructor does not run, so a stream opened on
    // the way must be released by other means.
    EXPECT_EQ(archive.openStreams(), 0);
}

// Broken XML is an exception with the pull reader's code, never a quiet end of the document.
TEST(XmlReader, MalformedXmlThrowsInsteadOfEndingQuietly) {
    struct Case {
        const char* what;
        std::string xml;
    };
    // The NUL row gives its length of 35 because a plain C string would end at the NUL and lose
    // the rest. The attribute in the last row is 3 << 20, or 3145728, characters long.
    const Case cases[] = {
        {"unclosed", "<emails><email><a>x</a>"},
        {"mismatched", "<emails><email></emale></emails>"},
        {"truncated inside a tag", "<emails><email><OPFMessageCopySub"},
        {"NUL byte", std::string("<emails><email>a\0b</email></emails>", 35)},
        {"too deep", std::string("<emails>") + [] {
             std::string s;
             for (int i = 0; i < 100000; ++i) s += "<d>";
             return s;
         }()},
        {"over-long name", "<emails><" + std::string(70000, 'n') + "/></emails>"},
        {"over-long attribute", "<emails><a v=\"" + std::string(3 << 20, 'v') + "\"/></emails>"},
    };
    for (const Case& c : cases) {
        MemoryArchive archive;
        archive.add("f.xml", c.xml);
        // Zero stands for no exception, so a document that ends quietly fails the check for a
        // negative code.
        int32_t code = 0;
        {
            // The reader is made outside the try block, since opening must succeed for these
            // documents and only reading may throw. The inner scope destroys it before the open
            // streams are counted.
            OLMXmlReader reader(archive.object(), uint64_t{0});
            OLMXmlTag tag;
            vesk::WString text;
            try {
                while (reader.ReadNextTag(tag)) reader.ReadContent(text);
            } catch (const vesk::Exception& e) {
                code = e.code();
                EXPECT_TRUE(e.hasMessage()) << c.what;
            }
        }
        EXPECT_LT(code, 0) << c.what;
        EXPECT_EQ(archive.openStreams(), 0) << c.what;
    }
}

}  // namespace
