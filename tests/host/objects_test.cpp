// Host tests: output file objects, module loading and the document's callback plumbing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "host/document.h"
#include "host/file_objects.h"
#include "host/module.h"
#include "host/recording_sink.h"
#include "support/olm_builder.h"

namespace {

// Passes one string to the object's write and hands back its code, so a caller can expect success
// (0) or a refusal (anything else).
int32_t Write(OlmFileObject *o, const std::string &bytes) {
    uint32_t count = 0;
    const int32_t rc = o->write(o, bytes.data(), static_cast<uint32_t>(bytes.size()), &count);
    // After a success the whole string must have been taken. After a failure the count is compared
    // with itself, so a caller that expects a refusal checks just the returned code.
    EXPECT_EQ(count, rc == 0 ? bytes.size() : count);
    return rc;
}

// The storage writer's pattern: write, go back to the start for a header, go to the end again.
void WriteWithHeaderPatch(OlmFileObject *o) {
    // Eight bytes go in first, "HEAD" then replaces the four dots, and "!" lands at offset 8,
    // which gives the nine bytes "HEADbody!" that both output tests look for.
    EXPECT_EQ(Write(o, "....body"), 0);
    // The last seek argument is the origin, as in fseek: 0 counts from the start and 2 from the
    // end.
    EXPECT_EQ(o->seek(o, 0, 0), 0);
    EXPECT_EQ(Write(o, "HEAD"), 0);
    EXPECT_EQ(o->seek(o, 0, 2), 0);
    EXPECT_EQ(Write(o, "!"), 0);
}

TEST(OutputTest, FileOutputWritesAndSeeks) {
    const std::string path = olmtest::tempPath("out", ".msg");
    std::string error;
    auto out = olmhost::FileOutput::create(path, &error);
    ASSERT_NE(out, nullptr) << error;
    WriteWithHeaderPatch(out->object());
    out->object()->close(out->object());
    EXPECT_TRUE(out->finish()) << out->error();
    // The object is still called after close and finish, which works because `out` is alive until
    // the test ends.
    EXPECT_NE(Write(out->object(), "late"), 0) << "closed outputs take nothing";
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "HEADbody!");
    std::filesystem::remove(path);

    EXPECT_EQ(olmhost::FileOutput::create("/nonexistent-dir/x.msg", &error), nullptr);
    // rfind with position 0 can match at index 0 alone, so this is a prefix test that leaves the
    // system's own wording open.
    EXPECT_EQ(error.rfind("/nonexistent-dir/x.msg: cannot create: ", 0), 0u) << error;
}

TEST(OutputTest, MemoryOutputWritesSeeksAndReadsBack) {
    olmhost::MemoryOutput out;
    WriteWithHeaderPatch(out.object());
    EXPECT_EQ(std::string(out.data().begin(), out.data().end()), "HEADbody!");
    // One for each write call; the two seeks in between add nothing.
    EXPECT_EQ(out.writes(), 3u);
    OlmFileObject *o = out.object();
    // From offset 4 of 9 there are 5 bytes left. Asking for 16 succeeds with a count of 5, and the
    // end is reported by the next read, through its return code.
    ASSERT_EQ(o->seek(o, 4, 0), 0);
    char buffer[16];
    uint32_t count = 0;
    ASSERT_EQ(o->read(o, buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(std::string(buffer, count), "body!");
    EXPECT_EQ(o->read(o, buffer, sizeof buffer, &count), olmhost::kReadEnd);
    // A target before the start is refused.
    EXPECT_EQ(o->seek(o, -1, 0), -1);
    // A seek past the end leaves a gap of zeros when written.
    ASSERT_EQ(o->seek(o, 2, 2), 0);
    // The data is 9 bytes long, so the seek went to offset 11. The write puts "x" there, making 12
    // bytes, with zeros at offsets 9 and 10.
    EXPECT_EQ(Write(o, "x"), 0);
    EXPECT_EQ(out.data().size(), 12u);
    EXPECT_EQ(out.data()[10], 0);
    o->close(o);
    EXPECT_TRUE(out.closed());
    EXPECT_NE(Write(o, "late"), 0);
}

TEST(ModuleLoadTest, FailuresNameTheFileAndTheReason) {
    std::string error;
    EXPECT_EQ(olmhost::Module::load("/nonexistent/libolmfilter.so", &error), nullptr);
    EXPECT_EQ(error.rfind("/nonexistent/libolmfilter.so: cannot load module: ", 0), 0u) << error;
    // zlib's library does load, so this gets past the first failure and reaches the lookup of the
    // module's entry point. The test needs that library on the loader's search path.
    EXPECT_EQ(olmhost::Module::load("libz.so.1", &error), nullptr);
    EXPECT_EQ(error, "libz.so.1: not a filter module (no VwGetRtns)");
    auto module = olmhost::Module::load(OLM_MODULE_PATH, &error);
    ASSERT_NE(module, nullptr) << error;
    EXPECT_NE(module->doSpecial(), nullptr);
    // An old host version gets no extraction routine; this host then has none to call.
    auto old = olmhost::Module::load(OLM_MODULE_PATH, &error, 18);
    ASSERT_NE(old, nullptr) << error;
    EXPECT_EQ(old->doSpecial(), nullptr);
}

class ThrowingSink : public olmhost::Sink {
public:
    int calls = 0;
    intptr_t output(const olmhost::Call &) override {
        // Counted before the throw, so the call that fails is included.
        ++calls;
        throw std::runtime_error("sink failed");
    }
};

TEST(DocumentTest, SinkExceptionIsRethrownAfterTheModuleReturns) {
    std::string error;
    auto module = olmhost::Module::load(OLM_MODULE_PATH, &error);
    ASSERT_NE(module, nullptr) << error;
    ThrowingSink sink;
    olmhost::Document doc(*module, sink);
    EXPECT_THROW(doc.section(), std::runtime_error);
    EXPECT_EQ(sink.calls, 1) << "later callbacks of the same call are not passed on";
    // The document is usable again afterwards.
    EXPECT_THROW(doc.section(), std::runtime_error);
    // One more than before: the second section() again passed its first callback to the sink, so
    // nothing left over from the first exception held it back.
    EXPECT_EQ(sink.calls, 2);
}

TEST(DocumentTest, AfterASinkThrowsTheListingIsAskedToStop) {
    std::string error;
    auto module = olmhost::Module::load(OLM_MODULE_PATH, &error);
    ASSERT_NE(module, nullptr) << error;
    const std::string notes = olmtest::itemsFile("notes", {olmtest::elem("note", "")});
    // With three entries that each hold a note, there is more to walk after the first, so a
    // next_entry of 1 can be told from a walk that carried on.
    const std::string path = olmtest::OlmBuilder()
                                 .file("a/Notes.xml", notes)
                                 .file("b/Notes.xml", notes)
                                 .file("c/Notes.xml", notes)
                                 .writeTemp("throwing");
    ThrowingSink sink;  // throws at the first callback of the first node, not at a break
    olmhost::Document doc(*module, sink);
    olmhost::DocumentFile file(path);
    ASSERT_EQ(doc.open(file.object()), OLM_OPEN_OK);
    EXPECT_THROW(doc.read(), std::runtime_error);
    EXPECT_EQ(doc.saveBlock().next_entry, 1u) << "the break after the first entry must stop the walk";
    doc.close();
    std::filesystem::remove(path);
}

TEST(DocumentTest, RecordingSinkAnswersBreaksAsTold) {
    olmhost::RecordingSink sink;
    sink.breakAnswer = [](intptr_t kind) { return kind == OLM_BREAK_ENTRY ? 1 : 0; };
    // Whatever breakAnswer returns for the kind is the result of output(), so ENTRY gives 1 and
    // NODE gives 0.
    EXPECT_EQ(sink.output({OLM_CB_BREAK, OLM_BREAK_ENTRY, 0, 0, 0}), 1);
    EXPECT_EQ(sink.output({OLM_CB_BREAK, OLM_BREAK_NODE, 0, 0, 0}), 0);
    // Node data: kind code, class code, then the 16-byte locator.
    const uint32_t kind = 0x30000, cls = 4;
    const NodeLocator locator{16, 0, 12, 3};
    // The three data calls differ in nothing but the pointer and pass no length, so their order
    // has to tell the sink how many bytes to copy: 4, 4, then 16.
    sink.output({OLM_CB_DATA, reinterpret_cast<intptr_t>(&kind), 0, 0, 0});
    sink.output({OLM_CB_DATA, reinterpret_cast<intptr_t>(&cls), 0, 0, 0});
    sink.output({OLM_CB_DATA, reinterpret_cast<intptr_t>(&locator), 0, 0, 0});
    const auto &calls = sink.calls();
    // Two breaks and three data calls, which puts the data at indexes 2 to 4.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[2].word, 0x30000u);
    EXPECT_EQ(calls[2].block.size(), 4u);
    EXPECT_EQ(calls[3].word, 4u);
    ASSERT_EQ(calls[4].block.size(), 16u);
    NodeLocator got;
    // Copied out instead of cast, so the recorded bytes are not read through a pointer of another
    // type.
    std::memcpy(&got, calls[4].block.data(), sizeof got);
    EXPECT_EQ(got.entry_index, 12u);
    EXPECT_EQ(got.item_number, 3u);
}

}  // namespace
