// Filter tests: the module reads names only where the host's records, and a declared name block size, put them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "boundary/archive_view.h"
#include "boundary/document_state.h"

namespace {

// Builds archive views by hand and checks how the module looks up entry names and asks the host
// for members. A lookup goes from the entry index to its record, and from the record's offset and
// length into the name block. The declared block size counts only when the state has a diagnostics
// callback, so the same view can be judged differently with and without one. Member requests go to
// an open function that records them and refuses, which lets the tests inspect what was sent.
void Diagnostic(int32_t, int32_t, const char *, void *, void *) {}

// A host that opened the diagnostics channel declares name_block_size, and the module holds it
// to it.
TEST(ArchiveBoundsTest, EntryNameChecksIndexRecordAndBlock) {
    // The explicit length keeps the embedded NULs. The first name takes bytes 0 to 4 and the
    // second 6 to 14, with their NULs at 5 and 15.
    const std::string block("a.xml\0dir/b.xml\0", 16);
    struct Row {
        const char *what;
        uint32_t offset;
        uint16_t length;
        uint64_t index;
        uint64_t count;
        bool ok;
        std::string_view name;
    };
    // A name fits when offset + length stays below the block size of 16, which leaves a byte for
    // its NUL: 6 + 9 = 15 passes, 6 + 10 = 16 does not. The index of 2^32 would become 0, a valid
    // entry, if it were cut to 32 bits.
    const Row rows[] = {
        {"first name", 0, 5, 0, 1, true, "a.xml"},
        {"second name", 6, 9, 0, 1, true, "dir/b.xml"},
        {"empty name at the last byte", 15, 0, 0, 1, true, ""},
        {"name runs onto the last byte, no room for its NUL", 6, 10, 0, 1, false, {}},
        {"offset at the block's end", 16, 0, 0, 1, false, {}},
        {"offset far outside", 0xFFFFFFFFu, 0xFFFF, 0, 1, false, {}},
        {"length far outside", 6, 0xFFFF, 0, 1, false, {}},
        {"index at the entry count", 0, 5, 1, 1, false, {}},
        {"index beyond 32 bits", 0, 5, uint64_t{1} << 32, 1, false, {}},
    };
    for (const Row &row : rows) {
        std::vector<OlmDirRecord> records(1);
        records[0].name_offset = row.offset;
        records[0].name_length = row.length;
        OlmArchiveObject view{};
        view.records = records.data();
        view.entry_count = row.count;
        view.name_block = block.data();
        view.name_block_size = static_cast<uint32_t>(block.size());
        DocumentState state{};
        state.archive_handle = &view;
        state.diagnostics = &Diagnostic;
        // A refused lookup must leave the output as it was, so it starts with a value that no row
        // expects as a name.
        std::string_view name = "untouched";
        EXPECT_EQ(olm::EntryName(state, row.index, &name), row.ok) << row.what;
        EXPECT_EQ(name, row.ok ? row.name : std::string_view("untouched")) << row.what;
    }
}

// Any other host knows nothing of name_block_size: whatever lies there, its records are the bound.
TEST(ArchiveBoundsTest, WithoutTheChannelTheNameBlockSizeIsNotRead) {
    const std::string block("a.xml\0dir/b.xml\0", 16);
    std::vector<OlmDirRecord> records(2);
    records[1].name_offset = 6;
    records[1].name_length = 9;
    // Sizes 0 and 1 would rule out a name at offset 6 if they were consulted. The state's
    // diagnostics pointer stays null here, so the lookup must succeed for each of them.
    for (uint32_t size : {0u, 1u, 0xFFFFFFFFu}) {
        OlmArchiveObject view{};
        view.records = records.data();
        view.entry_count = 2;
        view.name_block = block.data();
        view.name_block_size = size;
        DocumentState state{};
        state.archive_handle = &view;
        std::string_view name;
        ASSERT_TRUE(olm::EntryName(state, 1, &name)) << size;
        EXPECT_EQ(name, "dir/b.xml");
        EXPECT_TRUE(olm::NameWithinBlock(state, 1));
        EXPECT_FALSE(olm::EntryName(state, 2, &name));  // the entry count still holds
    }
}

// Each view has an entry count of 1 and lacks one pointer, so index 0 passes the count and the
// missing pointer has to be noticed by itself.
TEST(ArchiveBoundsTest, EntryNameRefusesAViewWithoutRecordsOrBlock) {
    OlmDirRecord record{};
    const char block[] = "x";
    std::string_view name;
    OlmArchiveObject no_records{};
    no_records.entry_count = 1;
    no_records.name_block = block;
    no_records.name_block_size = sizeof block;
    EXPECT_FALSE(olm::EntryName(no_records, 0, &name));
    OlmArchiveObject no_block{};
    no_block.entry_count = 1;
    no_block.records = &record;
    EXPECT_FALSE(olm::EntryName(no_block, 0, &name));
}

// The view holds a plain function pointer with no room for a context, so the call count and last
// request are static. They outlive a test, which is why the count is reset before use.
struct OpenCapture {
    static inline int calls = 0;
    static inline OlmMemberOpenRequest last{};
    static int32_t Open(void **handle, int32_t kind, void *request, int32_t nine) {
        ++calls;
        // Copied by value because the tests read it after the open has returned, when the caller's
        // request may be gone.
        last = *static_cast<OlmMemberOpenRequest *>(request);
        EXPECT_EQ(kind, OLM_OPEN_MEMBER);
        EXPECT_EQ(nine, OLM_OPEN_LAST_ARG);
        EXPECT_EQ(*handle, nullptr);
        return 1;
    }
};

TEST(ArchiveBoundsTest, MemberRequestsByIndexAndByPath) {
    OlmArchiveObject view{};
    view.base.open = &OpenCapture::Open;

    OpenCapture::calls = 0;
    // The view's entry count is 0, yet the request goes out: this call leaves judging the index to
    // the host.
    EXPECT_EQ(olm::OpenMemberByIndex(view, 7), nullptr);  // the host refuses
    ASSERT_EQ(OpenCapture::calls, 1);
    EXPECT_EQ(OpenCapture::last.archive, &view);
    EXPECT_EQ(OpenCapture::last.path[0], '\0');
    EXPECT_EQ(OpenCapture::last.entry_index, 7u);
    EXPECT_EQ(OpenCapture::last.flags, OLM_MEMBER_OPEN_FLAGS);

    EXPECT_EQ(olm::OpenMemberByPath(view, "Local/x/att_1"), nullptr);
    ASSERT_EQ(OpenCapture::calls, 2);
    EXPECT_STREQ(OpenCapture::last.path, "Local/x/att_1");
    EXPECT_EQ(OpenCapture::last.entry_index, OLM_ENTRY_BY_PATH);

    // Paths that cannot be sent whole are not sent at all: a cut path could name another member.
    EXPECT_EQ(olm::OpenMemberByPath(view, std::string(511, 'p')), nullptr);
    EXPECT_EQ(OpenCapture::calls, 3);
    // 511 characters is the longest path that goes out. One more is refused before the host is
    // called, as is a path with a NUL inside, which the host would read as just "a". The count
    // therefore stays at 3.
    EXPECT_EQ(olm::OpenMemberByPath(view, std::string(512, 'p')), nullptr);
    EXPECT_EQ(olm::OpenMemberByPath(view, std::string_view("a\0b", 3)), nullptr);
    EXPECT_EQ(OpenCapture::calls, 3);
}

}  // namespace
