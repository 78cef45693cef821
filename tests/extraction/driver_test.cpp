// Extraction tests: the writer loop's progress rule, over writers that report what they are told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/extraction.h"
#include "olm/xml_reader.h"
#include "support/memory_archive.h"

namespace {

// Step results come from a script; Begin and End results are given; calls are counted.
class ScriptedWriter : public OLMNodeWriter {
public:
    // Each row of the table supplies all three results, so the driver's decisions can be tested
    // without a real writer or any output.
    ScriptedWriter(int32_t begin, std::vector<uint16_t> steps, uint16_t end)
        : begin_(begin), steps_(std::move(steps)), end_(end) {}
    int32_t Begin(OLMXmlReader&) override { return begin_; }
    // The count goes up before at() checks the index. A loop that steps past its script throws
    // std::out_of_range and fails the test instead of reading beyond the vector.
    uint16_t Step(OLMXmlReader&) override { return steps_.at(stepCalls++); }
    uint16_t End(OLMXmlReader&) override {
        ++endCalls;
        return end_;
    }
    size_t stepCalls = 0;
    int endCalls = 0;

private:
    int32_t begin_;
    std::vector<uint16_t> steps_;
    uint16_t end_;
};

struct Progress {
    int stopAtCall = 0;  // 1-based call that answers "stop"; 0 never
    std::vector<int32_t> seen;
};

int32_t Record(void* data, int32_t percent) {
    auto* p = static_cast<Progress*>(data);
    p->seen.push_back(percent);
    // The percentage is stored first, so the size is the 1-based number of this call. With
    // stopAtCall 2 the second call returns 1; with 0 nothing matches, because the size is at least
    // 1 here.
    return static_cast<int>(p->seen.size()) == p->stopAtCall ? 1 : 0;
}

TEST(ExtractionDriver, ProgressRule) {
    struct Row {
        const char* name;
        int32_t begin;
        std::vector<uint16_t> steps;
        uint16_t end;
        bool withProgress;
        int stopAtCall;
        // The two flags are separate answers: an early stop gives result true together with
        // stopped true, while a failed Begin or End gives result false with stopped false.
        bool result, stopped;
        int endCalls;
        size_t stepCalls;
        std::vector<int32_t> seen;
    };
    // A step of 100 ends the loop before a stop can count. In the third row the second call
    // answers stop at 100, yet End runs and stopped stays false. In the fifth, 0xFFF1 is 65521,
    // and 65521 - 65536 = -15 as a signed 16-bit value, which does not end the loop.
    const Row rows[] = {
        {"runs to 100 then End", 0, {10, 50, 100}, 0, true, 0, true, false, 1, 3, {10, 50, 100}},
        {"without a progress function", 0, {10, 100}, 0, false, 0, true, false, 1, 2, {}},
        {"stop at 100 still ends", 0, {10, 100}, 0, true, 2, true, false, 1, 2, {10, 100}},
        {"stop earlier: no End, not a failure", 0, {10, 50, 100}, 0, true, 1, true, true, 0, 1, {10}},
        {"0xFFF1 arrives as -15", 0, {0xFFF1, 100}, 0, true, 0, true, false, 1, 2, {-15, 100}},
        {"root storage missing: no Step", kBeginNoRootStorage, {100}, 0, true, 0, false, false, 0, 0, {}},
        {"End that cannot complete", 0, {100}, kEndFailed, true, 0, false, false, 1, 1, {100}},
    };
    olmtest::MemoryArchive archive;
    archive.add("n.xml", "<notes></notes>");
    OLMXmlReader reader(archive.object(), uint64_t{0});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedWriter writer(row.begin, row.steps, row.end);
        Progress progress{row.stopAtCall, {}};
        bool stopped = false;
        int32_t code = 0;
        std::string reason;
        // The data pointer is passed even when the function is null, so the row without progress
        // also shows that nothing was recorded.
        const bool result = OLMDriveWriter(writer, reader, row.withProgress ? &Record : nullptr, &progress,
                                           &stopped, &code, &reason);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(stopped, row.stopped);
        EXPECT_EQ(writer.endCalls, row.endCalls);
        EXPECT_EQ(writer.stepCalls, row.stepCalls);
        EXPECT_EQ(progress.seen, row.seen);
        if (!result) {
            EXPECT_FALSE(reason.empty());
        }
    }
}

}  // namespace
