// Host tests: the archive view's member opens (kind 40) and the member stream file object.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/archive.h"
#include "host/file_objects.h"
#include "host/member_reader.h"
#include "support/olm_builder.h"

namespace {

// Checks the C-style objects through which members are listed and opened. The fixture writes a
// small archive, opens it and wraps it in a view; ByIndex and ByPath fill a request and pass it to
// OpenRequest, which calls the view's own open function and returns a stream or null. The tests
// then read and seek on that stream, and look in the shared log for the reason of a refusal.
// Streams are closed by the test that opened them and the view by TearDown, unless the test has
// closed it and set the pointer to null.
class ArchiveViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order of these calls fixes the indexes the tests use: 0 and 1 are the same folder
        // twice, 2 is the notes file and 3 the attachment.
        path_ = olmtest::OlmBuilder()
                    .folder("Accounts/")
                    .folder("Accounts/")
                    .file("Local/Notes/Notes.xml", "<notes/>")
                    .file("Local/x/com.microsoft.__Attachments/a_1", "attachment bytes", olmgen::Method::Deflated)
                    .writeTemp("view");
        std::string error;
        archive_ = olmhost::Archive::open(path_, &error);
        ASSERT_NE(archive_, nullptr) << error;
        // The log is shared with the view, so the tests can read here what the view reports.
        log_ = std::make_shared<olmhost::ErrorLog>();
        view_ = olmhost::NewArchiveView(archive_, log_);
    }
    void TearDown() override {
        // A test that has closed the view sets the pointer to null, and this check then prevents a
        // second close. The file is removed last, after the fixture has let go of its view and
        // archive.
        if (view_ != nullptr) view_->base.close(&view_->base);
        archive_.reset();
        std::filesystem::remove(path_);
    }

    // Opens a member through the view's own open function, as the module does.
    OlmFileObject *OpenRequest(OlmMemberOpenRequest &request) {
        void *handle = nullptr;
        if (view_->base.open(&handle, OLM_OPEN_MEMBER, &request, OLM_OPEN_LAST_ARG) != 0) {
            // A refused open must leave the handle null, so that no caller can mistake it for a
            // stream.
            EXPECT_EQ(handle, nullptr);
            return nullptr;
        }
        return static_cast<OlmFileObject *>(handle);
    }
    OlmFileObject *ByIndex(uint64_t index) {
        OlmMemberOpenRequest request{};
        request.archive = view_;
        // The index counts within the view, not within the archive. The two agree for the
        // fixture's full view but not for a window.
        request.entry_index = index;
        request.flags = OLM_MEMBER_OPEN_FLAGS;
        return OpenRequest(request);
    }
    OlmFileObject *ByPath(const std::string &path) {
        OlmMemberOpenRequest request{};
        request.archive = view_;
        // The request starts zeroed and at most size - 1 bytes are copied, so the path is always
        // terminated. A longer path would be cut short without notice.
        std::memcpy(request.path, path.data(), std::min(path.size(), sizeof request.path - 1));
        // This special index tells the view to look at the path instead of the number.
        request.entry_index = OLM_ENTRY_BY_PATH;
        request.flags = OLM_MEMBER_OPEN_FLAGS;
        return OpenRequest(request);
    }
    static std::string ReadAll(OlmFileObject *stream) {
        std::string out;
        // Five bytes are fewer than the members hold, so their text has to be put together from
        // several reads.
        char buffer[5];
        // The loop ends on an error just as it does at the end of the data, so a failed read shows
        // up as text that is too short.
        uint32_t count = 0;
        while (stream->read(stream, buffer, sizeof buffer, &count) == olmhost::kReadOk) out.append(buffer, count);
        return out;
    }

    std::string path_;
    std::shared_ptr<olmhost::Archive> archive_;
    std::shared_ptr<olmhost::ErrorLog> log_;
    OlmArchiveObject *view_ = nullptr;
};

TEST_F(ArchiveViewTest, ViewListsEveryEntryDuplicatesIncluded) {
    ASSERT_EQ(view_->entry_count, 4u);
    const char *names[] = {"Accounts/", "Accounts/", "Local/Notes/Notes.xml", "Local/x/com.microsoft.__Attachments/a_1"};
    for (uint64_t i = 0; i < 4; ++i) {
        const OlmDirRecord &r = view_->records[i];
        // Names lie in one block, and a record points to its own by offset and length.
        EXPECT_EQ(std::string(view_->name_block + r.name_offset, r.name_length), names[i]);
    }
    EXPECT_EQ(archive_->find("Accounts/"), 0u);  // the first of the two
}

TEST_F(ArchiveViewTest, OpensByIndexAndByExactPath) {
    // The list is built before the loop starts, so both streams on the same member are open at
    // once and must keep separate positions.
    for (OlmFileObject *stream : {ByIndex(2), ByPath("Local/Notes/Notes.xml")}) {
        ASSERT_NE(stream, nullptr) << log_->last();
        EXPECT_EQ(ReadAll(stream), "<notes/>");
        stream->close(stream);
    }
    OlmFileObject *attachment = ByPath("Local/x/com.microsoft.__Attachments/a_1");
    ASSERT_NE(attachment, nullptr);
    EXPECT_EQ(ReadAll(attachment), "attachment bytes");
    attachment->close(attachment);
}

TEST_F(ArchiveViewTest, RefusedOpensAreLoggedAndHandOutNothing) {
    // With four entries the last index is 3, so 4 is the first one out of range.
    EXPECT_EQ(ByIndex(4), nullptr);
    // ByIndex leaves the path empty, so the special index finds no name to look up.
    EXPECT_EQ(ByIndex(OLM_ENTRY_BY_PATH), nullptr);
    // A path must match an entry byte for byte: a change of case, a leading slash, a step up, a
    // folder without an entry of its own and an added trailing slash are all refused.
    for (const std::string &path : {std::string("Local/Notes/notes.xml"), std::string("/etc/passwd"),
                                    std::string("../Local/Notes/Notes.xml"), std::string("Local/Notes/"),
                                    std::string("Local/Notes/Notes.xml/")}) {
        EXPECT_EQ(ByPath(path), nullptr) << path;
        // The log repeats the path as it was asked for, so a refusal can be traced to its request.
        EXPECT_NE(log_->last().find(path), std::string::npos) << log_->last();
    }
    // A path that fills all 512 bytes has no end: refused rather than read past.
    OlmMemberOpenRequest unterminated{};
    unterminated.archive = view_;
    // This bypasses ByPath, which would leave a terminator in the last byte.
    std::memset(unterminated.path, 'a', sizeof unterminated.path);
    unterminated.entry_index = OLM_ENTRY_BY_PATH;
    EXPECT_EQ(OpenRequest(unterminated), nullptr);
    // A request whose archive is not a view of ours.
    OlmArchiveObject stranger{};
    OlmMemberOpenRequest foreign{};
    foreign.archive = &stranger;
    EXPECT_EQ(OpenRequest(foreign), nullptr);
    // Other kinds.
    void *handle = nullptr;
    OlmMemberOpenRequest request{};
    request.archive = view_;
    // The request is otherwise filled in for this view; the kind alone makes the open fail.
    EXPECT_NE(view_->base.open(&handle, OLM_OPEN_ARCHIVE, &request, OLM_OPEN_LAST_ARG), 0);
    EXPECT_EQ(handle, nullptr);
}

// A view of a window holds only its entries, counted from 0, and opens them by that number;
// a member named by path may lie anywhere in the archive (an attachment in another folder).
TEST_F(ArchiveViewTest, AWindowHoldsItsEntriesAndFindsAnyMemberByPath) {
    // The range is half open: from 2 up to but not including 3, which is one entry.
    OlmArchiveObject *window = olmhost::NewArchiveView(archive_, log_, 2, 3);
    ASSERT_EQ(window->entry_count, 1u);
    const OlmDirRecord &r = window->records[0];
    EXPECT_EQ(std::string(window->name_block + r.name_offset, r.name_length), "Local/Notes/Notes.xml");
    // The added 1 is the NUL behind the name. The block holds this window's names and not those of
    // the whole archive.
    EXPECT_EQ(window->name_block_size, r.name_length + 1u);
    // ByIndex and ByPath use the fixture's pointer. While it is swapped, the local variable keeps
    // the full view, and both must be swapped back before the window is closed, or TearDown would
    // close the wrong one.
    std::swap(view_, window);  // the fixture's requests go to the window now
    OlmFileObject *first = ByIndex(0);
    ASSERT_NE(first, nullptr) << log_->last();
    EXPECT_EQ(ReadAll(first), "<notes/>");
    first->close(first);
    // The archive does have an entry 1, but this window numbers just its own single entry, as 0.
    EXPECT_EQ(ByIndex(1), nullptr);
    EXPECT_NE(log_->last().find("no entry 1"), std::string::npos) << log_->last();
    // The attachment is entry 3 of the archive and so lies outside the window.
    OlmFileObject *attachment = ByPath("Local/x/com.microsoft.__Attachments/a_1");
    ASSERT_NE(attachment, nullptr) << log_->last();
    EXPECT_EQ(ReadAll(attachment), "attachment bytes");
    attachment->close(attachment);
    std::swap(view_, window);
    window->base.close(&window->base);
    // Past the end, a window is empty.
    OlmArchiveObject *none = olmhost::NewArchiveView(archive_, log_, 9, 12);
    EXPECT_EQ(none->entry_count, 0u);
    none->base.close(&none->base);
}

// Names are kept as a folder shared by its entries and the rest of each: every name, the
// module's table and find must see them whole, in plain byte order across that cut.
TEST(ArchiveNames, NamesCutAtTheirLastSlashReadAndSortWhole) {
    // The names share folders, prefixes and ends. '.' (0x2E) sorts before '/' (0x2F), so "a/b.xml"
    // comes before "a/b/"; comparing the folder parts first would get this wrong. "a/b" is listed
    // twice to test duplicates.
    const std::vector<std::string> names = {"a/b/c.xml", "a/b", "a/", "a/b/", "a", "a/bc", "ab/c", "a/b.xml",
                                            "a/b",       "\xc3\xa9/x", "a/b/c.xm", "z"};
    olmtest::OlmBuilder builder;
    for (const std::string &name : names) {
        if (name.back() == '/') builder.folder(name);
        else builder.file(name, name);
    }
    const std::string path = builder.writeTemp("names");
    std::string error;
    auto archive = olmhost::Archive::open(path, &error);
    ASSERT_NE(archive, nullptr) << error;
    ASSERT_EQ(archive->entryCount(), names.size());
    const std::shared_ptr<const olmhost::DirectoryTable> table = archive->table();
    EXPECT_EQ(archive->table(), table);  // made once
    for (uint64_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(archive->name(i), names[i]);
        const OlmDirRecord &r = table->records[i];
        EXPECT_EQ(std::string(table->names.data() + r.name_offset, r.name_length), names[i]);
        // The terminator is not part of the recorded length, but it must be there for code that
        // reads the name as a C string.
        EXPECT_EQ(table->names[r.name_offset + r.name_length], '\0');
        // For a name that occurs twice, find must give the lower index: "a/b" is at 1 and 8, and 1
        // is expected.
        const uint64_t first = static_cast<uint64_t>(std::find(names.begin(), names.end(), names[i]) - names.begin());
        EXPECT_EQ(archive->find(names[i]), first) << names[i];
    }
    // Near misses of names that do exist: a shorter or longer end, a doubled slash, and folder
    // parts such as "ab" that are no entries by themselves.
    for (const char *absent : {"", "a/b/c", "a/b/c.xmll", "a//b", "b", "a/b/c.xml/", "\xc3\xa9", "ab"})
        EXPECT_EQ(archive->find(absent), std::nullopt) << absent;
    std::filesystem::remove(path);
}

TEST_F(ArchiveViewTest, StreamReadAndSeekFollowTheFileObjectContract) {
    OlmFileObject *s = ByIndex(3);
    ASSERT_NE(s, nullptr);
    char buffer[64];
    uint32_t count = 99;
    ASSERT_EQ(s->read(s, buffer, 10, &count), olmhost::kReadOk);
    EXPECT_EQ(std::string(buffer, count), "attachment");
    struct Row {
        int64_t offset;
        int32_t origin;
        int32_t rc;
        const char *then;  // what a read gives afterwards (null: not read)
    };
    // The rows depend on their order, since each starts where the last one stopped. After "bytes"
    // the position is 16, and 6 back gives " bytes". The row with 3 is not read, so 2 forward from
    // there lands on 5, "hment bytes".
    const Row rows[] = {
        {0, 0, 0, "attachment bytes"}, {-5, 2, 0, "bytes"}, {-6, 1, 0, " bytes"},  // from the end, back from current
        {3, 0, 0, nullptr},            {2, 1, 0, "hment bytes"},                // forward from current
        {0, 2, 0, ""},                 {-1, 0, -1, nullptr}, {1, 2, -1, nullptr},  // before start, past end
        {0, 3, -1, nullptr},                                                      // unknown origin
    };
    for (const Row &row : rows) {
        EXPECT_EQ(s->seek(s, row.offset, row.origin), row.rc) << row.offset << "/" << row.origin;
        if (row.then != nullptr) {
            EXPECT_EQ(ReadAll(s), row.then) << row.offset << "/" << row.origin;
        }
    }
    count = 7;
    // The refused seeks must not have moved the position: it is still at the end, so this read
    // reports the end and sets the count to 0.
    EXPECT_EQ(s->read(s, buffer, sizeof buffer, &count), olmhost::kReadEnd);
    EXPECT_EQ(count, 0u);
    // Member streams are for reading, so a write must report failure.
    EXPECT_NE(s->write(s, buffer, 1, &count), 0);
    s->close(s);
}

TEST_F(ArchiveViewTest, MembersOutliveTheirView) {
    OlmFileObject *s = ByIndex(2);
    ASSERT_NE(s, nullptr);
    view_->base.close(&view_->base);
    // Keeps TearDown from closing the view again. With the archive pointer released too, the
    // stream has to keep alive whatever it needs for reading.
    view_ = nullptr;
    archive_.reset();
    EXPECT_EQ(ReadAll(s), "<notes/>");
    s->close(s);
}

TEST(ArchiveRealExportTest, EveryMemberReadsThroughWithItsChecks) {
    const std::string path = std::string(OLM_SHARED_DIR) + "/fixtures/outlook_example.olm";
    // The sample export may be absent; the test is then skipped and not failed.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
    std::string error;
    auto archive = olmhost::Archive::open(path, &error);
    ASSERT_NE(archive, nullptr) << error;
    // Sizes come from the ZIP64 records (the local headers say 0xFFFFFFFF); every CRC must hold.
    for (uint64_t i = 0; i < archive->entryCount(); ++i) {
        auto reader = archive->openMember(i, &error);
        ASSERT_NE(reader, nullptr) << error;
        // The extra byte gives the last read a place to write, so that its 0 means the end of the
        // member.
        std::string data(reader->size() + 1, '\0');
        size_t done = 0;
        int64_t got = 0;
        while ((got = reader->read(data.data() + done, data.size() - done)) > 0) done += static_cast<size_t>(got);
        // The loop also stops on a negative result, so this check tells a read error, such as a
        // wrong CRC, from a normal end.
        EXPECT_EQ(got, 0) << archive->name(i) << ": " << reader->error();
        EXPECT_EQ(done, archive->info(i).size) << archive->name(i);
    }
}

TEST(ArchiveReadErrorTest, CorruptMemberIsOneLoggedReadError) {
    const std::string path = olmtest::OlmBuilder().file("bad.xml", "<emails></emails>").badCrc().writeTemp("crc");
    std::string error;
    auto archive = olmhost::Archive::open(path, &error);
    ASSERT_NE(archive, nullptr) << error;
    auto log = std::make_shared<olmhost::ErrorLog>();
    OlmArchiveObject *view = olmhost::NewArchiveView(archive, log);
    OlmMemberOpenRequest request{};
    request.archive = view;
    void *handle = nullptr;
    // Opening succeeds although the CRC is wrong, because the damage is found when the data is
    // read.
    ASSERT_EQ(view->base.open(&handle, OLM_OPEN_MEMBER, &request, OLM_OPEN_LAST_ARG), 0);
    auto *s = static_cast<OlmFileObject *>(handle);
    char buffer[64];
    uint32_t count = 5;
    EXPECT_EQ(s->read(s, buffer, sizeof buffer, &count), olmhost::kReadError);
    EXPECT_EQ(count, 0u);
    // The error is lasting: a second read fails as well, but the check below shows that it adds no
    // second line to the log.
    EXPECT_EQ(s->read(s, buffer, sizeof buffer, &count), olmhost::kReadError);
    ASSERT_EQ(log->lines().size(), 1u);
    // rfind with position 0 tests for a prefix: the line must start with the archive path, then
    // the member name, then the cause.
    EXPECT_EQ(log->last().rfind(path + ": bad.xml: CRC mismatch", 0), 0u) << log->last();
    s->close(s);
    view->base.close(&view->base);
    std::filesystem::remove(path);
}

}  // namespace
