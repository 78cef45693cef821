// Writer tests: the XML dumper copies a whole member of any other kind to the output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halbase/exception.h"
#include "writers/xml_dumper.h"
#include "olm/xml_reader.h"
#include "support/memory_archive.h"
#include "support/writer_harness.h"

namespace {

// An output that records the size of every write and can take fewer bytes than offered, or
// report an error, from a given write on.
class RecordingOutput {
public:
    // Short takes half of the offered bytes and still returns 0, so the count is the one sign of
    // trouble; Error takes nothing and returns 1.
    enum class Fault { None, Short, Error };
    RecordingOutput(Fault fault = Fault::None, size_t fromWrite = 0) : fault_(fault), from_(fromWrite) {
        // The callback finds its recorder through this pointer. A copy of the recorder would still
        // point at the original, so pass it by reference or through object().
        object_.owner = this;
        object_.write = &Write;
    }
    OlmFileObject* object() { return &object_; }
    const std::string& bytes() const { return bytes_; }
    const std::vector<uint32_t>& writes() const { return writes_; }

private:
    // Carries the owner behind the plain callback struct. The downcast in Write is valid because
    // object() hands out the address of such an Object.
    struct Object : OlmFileObject {
        RecordingOutput* owner = nullptr;
    };
    static int32_t Write(OlmFileObject* self, const void* buffer, uint32_t size, uint32_t* count) {
        RecordingOutput* out = static_cast<Object*>(self)->owner;
        // Counted before this write is recorded, so writes_.size() is the zero-based number of the
        // current write: with from_ 1 the first write succeeds and the second fails.
        const bool faulty = out->fault_ != Fault::None && out->writes_.size() >= out->from_;
        // The offered size is recorded, not the size taken, so a short write of 1024 bytes still
        // shows as 1024.
        out->writes_.push_back(size);
        uint32_t take = size;
        if (faulty) take = out->fault_ == Fault::Short ? size / 2 : 0;
        out->bytes_.append(static_cast<const char*>(buffer), take);
        *count = take;
        return faulty && out->fault_ == Fault::Error ? 1 : 0;
    }

    Object object_{};
    Fault fault_;
    size_t from_;
    std::string bytes_;
    std::vector<uint32_t> writes_;
};

// A member whose root is none of the six item kinds, padded to exactly size bytes.
std::string OtherMember(size_t size) {
    std::string xml = "<categories><category name=\"a\"/><category name=\"b\"/>";
    const std::string end = "</categories>";
    // The tags alone take 65 bytes (52 + 13). A smaller size would wrap the unsigned subtraction
    // around, so callers ask for 65 or more; 200 gives 135 spaces.
    xml += std::string(size - xml.size() - end.size(), ' ');
    return xml + end;
}

TEST(XmlDumper, CopiesTheWholeMemberInChunks) {
    struct Case {
        size_t size;
        std::vector<uint32_t> writes;
    };
    // Chunks are 1024 bytes and the last one holds the rest: 3000 = 1024 + 1024 + 952. An exact
    // 1024 must not be followed by an empty write.
    const Case cases[] = {{1024, {1024}}, {1025, {1024, 1}}, {3000, {1024, 1024, 952}}, {200, {200}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        olmtest::MemoryArchive archive;
        const std::string member = OtherMember(c.size);
        const uint32_t entry = archive.add("Categories.xml", member);
        RecordingOutput output;
        auto run = olmtest::RunItemWriter(archive.object(), entry, 1, output.object());
        ASSERT_FALSE(run.failed) << run.error;
        EXPECT_EQ(run.rootKind, -1);
        // One step of 100 is expected however many writes the copy took.
        EXPECT_EQ(run.steps, (std::vector<uint16_t>{100}));
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(output.bytes(), member);
        EXPECT_EQ(output.writes(), c.writes);
        EXPECT_EQ(archive.openStreams(), 0);
    }
}

TEST(XmlDumper, CopyStartsAtTheFirstByteWhereverTheReaderStands) {
    olmtest::MemoryArchive archive;
    const std::string member = OtherMember(2000);
    const uint32_t entry = archive.add("Categories.xml", member);
    RecordingOutput output;
    // Item 2: the reader has read the root and skipped one element before the dumper runs.
    auto run = olmtest::RunItemWriter(archive.object(), entry, 2, output.object());
    ASSERT_FALSE(run.failed) << run.error;
    // A copy from the reader's position would lack the root tag and the first category.
    EXPECT_EQ(output.bytes(), member);
}

TEST(XmlDumper, BeginAndEndWriteNothing) {
    olmtest::MemoryArchive archive;
    const uint32_t entry = archive.add("Categories.xml", OtherMember(100));
    RecordingOutput output;
    ExtractionRequest request{};
    request.output = output.object();
    // Reader and dumper are driven by hand here, so that the copying step is not run and a write
    // could come from Begin or End alone.
    OLMXmlReader reader(archive.object(), entry);
    OLMXmlDumper dumper(&request);
    EXPECT_EQ(dumper.Begin(reader), 0);
    EXPECT_EQ(dumper.End(reader), 0);
    EXPECT_TRUE(output.writes().empty());
}

TEST(XmlDumper, FailedWriteIsReportedOnceWithoutStartingOver) {
    struct Case {
        RecordingOutput::Fault fault;
        size_t fromWrite;
        size_t keptBytes;
    };
    // Kept bytes are the full chunks before the fault plus what the faulty write took: a short
    // second write leaves 1024 + 512, a second write with an error leaves 1024.
    const Case cases[] = {
        {RecordingOutput::Fault::Short, 0, 512},
        {RecordingOutput::Fault::Short, 1, 1024 + 512},
        {RecordingOutput::Fault::Error, 1, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fromWrite);
        olmtest::MemoryArchive archive;
        // 5000 bytes need five writes, so plenty is left to copy after a fault in the first or
        // second, and a copy that carried on or started over would show in the write count.
        const std::string member = OtherMember(5000);
        const uint32_t entry = archive.add("Categories.xml", member);
        RecordingOutput output(c.fault, c.fromWrite);
        auto run = olmtest::RunItemWriter(archive.object(), entry, 1, output.object());
        EXPECT_TRUE(run.failed);
        EXPECT_EQ(run.errorCode, OLMXmlDumper::kErrDumpFailed);
        EXPECT_TRUE(run.steps.empty());
        EXPECT_FALSE(run.ended);
        // The copy stopped at the failing write; what was taken before stays.
        EXPECT_EQ(output.writes().size(), c.fromWrite + 1);
        EXPECT_EQ(output.bytes(), member.substr(0, c.keptBytes));
        EXPECT_EQ(archive.openStreams(), 0);
    }
}

}  // namespace
