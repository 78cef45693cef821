// Entry point tests: a hand-made archive view with bad directory records cannot make the module
// read outside the view or open members that the records do not name soundly.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "entry_points/module_fixture.h"
#include "host/document.h"
#include "host/recording_sink.h"
#include "olmfilter/olmfilter.h"

namespace {

// A document whose kind-39 open hands out `view`; member opens are counted and refused.
struct BadViewHost {
    OlmFileObject document{};
    struct View {
        OlmArchiveObject abi{};
        BadViewHost *owner = nullptr;
    } view;
    std::vector<uint64_t> member_opens;
    int closes = 0;

    BadViewHost() {
        document.open = &OpenDocument;
        view.owner = this;
        view.abi.base.close = &Close;
        view.abi.base.open = &OpenMember;
    }
    static int32_t OpenDocument(void **handle, int32_t kind, void *, int32_t) {
        if (kind != OLM_OPEN_ARCHIVE) return -1;
        auto *self = reinterpret_cast<BadViewHost *>(*handle);
        *handle = &self->view.abi;
        return 0;
    }
    static int32_t OpenMember(void **, int32_t, void *request, int32_t) {
        const auto *req = static_cast<const OlmMemberOpenRequest *>(request);
        reinterpret_cast<View *>(req->archive)->owner->member_opens.push_back(req->entry_index);
        return -1;
    }
    static void Close(OlmFileObject *self) { ++reinterpret_cast<View *>(self)->owner->closes; }
};

class BadViewTest : public ModuleTest {};

TEST_F(BadViewTest, BadRecordsAreSkippedWithoutReadingOutsideTheView) {
    // The block is a heap copy of exactly its size, so any read past it is an ASan error.
    const std::string text("a.xml\0b.xml\0", 12);
    auto block = std::make_unique<char[]>(text.size());
    std::memcpy(block.get(), text.data(), text.size());
    struct Row {
        uint32_t offset;
        uint16_t length;
    };
    const Row rows[] = {
        {0xFFFFFFF0u, 5},  // offset far outside the block
        {12, 0},           // offset at the block's end
        {6, 0xFFFF},       // length far past the block
        {6, 6},            // name runs onto the last byte: its NUL would lie outside
        {7, 5},            // ".xml" plus one byte past the block
    };
    std::vector<OlmDirRecord> records;
    for (const Row &row : rows) {
        OlmDirRecord r{};
        r.name_offset = row.offset;
        r.name_length = row.length;
        records.push_back(r);
    }
    BadViewHost host;
    host.view.abi.records = records.data();
    host.view.abi.entry_count = records.size();
    host.view.abi.name_block = block.get();
    host.view.abi.name_block_size = static_cast<uint32_t>(text.size());

    olmhost::RecordingSink sink;
    olmhost::Document doc(module(), sink);
    ASSERT_EQ(doc.open(&host.document), OLM_OPEN_OK);
    EXPECT_EQ(doc.section(), 0);
    sink.clear();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(doc.read(), 0);
    // Only breaks and error reports may come of it, and no member is asked for.
    for (const olmhost::RecordedCall &call : sink.calls())
        EXPECT_TRUE(call.id == OLM_CB_BREAK || call.id == OLM_CB_ERROR) << "callback " << call.id;
    EXPECT_TRUE(host.member_opens.empty());
    doc.close();
    EXPECT_EQ(host.closes, 1);
}

}  // namespace
