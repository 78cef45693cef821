// Entry point tests: state, information values, save block, callbacks and the section definition.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <regex>
#include <vector>

#include "entry_points/module_fixture.h"
#include "host/document.h"
#include "host/recording_sink.h"
#include "olmfilter/olmfilter.h"

namespace {

using olmhost::RecordedCall;

class LifecycleTest : public ModuleTest {};

TEST_F(LifecycleTest, InformationValues) {
    struct Row {
        uint16_t id;
        int width;  // bytes written
        uint32_t value;
    };
    const Row rows[] = {{1, 2, 56},   {2, 2, 72}, {3, 2, 1}, {4, 2, 400},  {5, 2, 440},        {6, 2, 1},
                        {7, 2, 1381}, {10, 2, 56}, {11, 2, 0}, {12, 4, 0x12345678}, {13, 4, 0}};
    for (const Row &row : rows) {
        std::array<uint8_t, 16> out;
        out.fill(0xAA);
        ASSERT_EQ(module().getInfo()(out.data(), row.id), 1) << row.id;
        uint32_t got = 0;
        std::memcpy(&got, out.data(), static_cast<size_t>(row.width));
        EXPECT_EQ(got, row.value) << "id " << row.id;
        EXPECT_EQ(out[static_cast<size_t>(row.width)], 0xAA) << "id " << row.id << " wrote too much";
    }
}

TEST_F(LifecycleTest, BuildDateAndTimeInTheirFixedForms) {
    std::array<char, 16> date;
    date.fill('#');
    ASSERT_EQ(module().getInfo()(date.data(), OLM_INFO_BUILD_DATE), 1);
    EXPECT_EQ(date[11], '\0');
    EXPECT_EQ(date[12], '#');
    EXPECT_TRUE(std::regex_match(date.data(), std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] [0-9]{4}")))
        << date.data();
    std::array<char, 16> time;
    time.fill('#');
    ASSERT_EQ(module().getInfo()(time.data(), OLM_INFO_BUILD_TIME), 1);
    EXPECT_EQ(time[8], '\0');
    EXPECT_EQ(time[9], '#');
    EXPECT_TRUE(std::regex_match(time.data(), std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]"))) << time.data();
}

TEST_F(LifecycleTest, UnknownInformationIdsWriteNothing) {
    for (uint16_t id : {0, 14, 0xFFFF}) {
        std::array<uint8_t, 16> out;
        out.fill(0xAA);
        EXPECT_EQ(module().getInfo()(out.data(), id), 0) << id;
        for (uint8_t b : out) EXPECT_EQ(b, 0xAA) << id;
    }
}

TEST_F(LifecycleTest, SaveBlockStartsZeroAndRoundTripsByteForByte) {
    DocumentState *state = module().allocProc()();
    ASSERT_NE(state, nullptr);
    std::array<uint8_t, 64> out;
    out.fill(0xAA);
    module().getData()(out.data(), state);
    for (size_t i = 0; i < OLM_SAVE_BLOCK_SIZE; ++i) ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(out[OLM_SAVE_BLOCK_SIZE], 0xAA);

    std::array<uint8_t, OLM_SAVE_BLOCK_SIZE> in;
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7 + 1);
    module().setData()(in.data(), state);
    out.fill(0);
    module().getData()(out.data(), state);
    EXPECT_EQ(std::memcmp(out.data(), in.data(), in.size()), 0);
    module().freeProc()(state);
}

// The section definition, call by call.
std::vector<RecordedCall> ExpectedSection() {
    std::vector<RecordedCall> calls;
    auto add = [&](int id, intptr_t a = 0, intptr_t b = 0, intptr_t c = 0, intptr_t d = 0) {
        RecordedCall r;
        r.id = id;
        r.a = a;
        r.b = b;
        r.c = c;
        r.d = d;
        calls.push_back(r);
        return &calls.back();
    };
    add(18, 10, 0, 0);
    add(19)->text = "Email Archive Section";
    add(90, 0x14B00000);
    add(13);
    const uint32_t rows[14][6] = {
        {0x19, 0x13689, 5, 0, 0x0C000000, 0x1000B}, {0x19, 0x1367C, 5, 0, 0, 0x1000B},
        {0x19, 0x1366A, 5, 0, 0, 0x1000B},          {0x19, 0x1366B, 5, 0, 0, 0x1000B},
        {0x19, 0x1366D, 5, 0, 0, 0x1000B},          {0x19, 0x1367D, 5, 0, 0, 0x1000B},
        {0x19, 0x1367F, 5, 0, 0, 0x1000B},          {0x19, 0x13681, 5, 0, 0, 0x1000B},
        {0x19, 0x14F21, 5, 0, 0, 0x1000B},          {0x19, 0x14E3F, 5, 0, 0, 0x1000B},
        {0x19, 0x13676, 5, 0, 0, 0x1000B},          {0, 0xFFFFFFFF, 0, 0, 0x18000000, 1},
        {0, 0xFFFFFFFF, 0, 0, 0x1C000000, 1},       {0, 0x13, 0, 0, 0, 0x13},
    };
    for (const auto &row : rows) {
        add(100, intptr_t(row[0]), intptr_t(row[1]), intptr_t(row[2]));
        add(101, intptr_t(row[3]), intptr_t(row[4]), intptr_t(row[5]));
        add(99, 0x4F, 2, 0, 0);
    }
    add(17);
    return calls;
}

TEST_F(LifecycleTest, SectionDefinitionCallSequence) {
    olmhost::RecordingSink sink;
    olmhost::Document doc(module(), sink);
    EXPECT_EQ(doc.section(), 0);
    std::vector<RecordedCall> got = sink.calls();
    for (RecordedCall &call : got)
        if (call.id == OLM_CB_SECTION_NAME) call.a = 0;  // an address; its text is compared
    EXPECT_EQ(got, ExpectedSection());
}

TEST_F(LifecycleTest, DefaultedAndUninstalledCallbacksAreSafe) {
    // VwLocalUp only: every callback is the no-op routine, the section still completes.
    DocumentState *state = module().allocProc()();
    ASSERT_NE(state, nullptr);
    void *handle = reinterpret_cast<void *>(uintptr_t{42});
    void *out = nullptr;
    module().localUp()(handle, &out, state);
    EXPECT_EQ(out, handle);
    EXPECT_EQ(module().streamSection()(nullptr, state), 0);
    module().freeProc()(state);

    // A host that uninstalls one callback (null) no longer hears it; the rest still arrive.
    olmhost::RecordingSink sink;
    olmhost::Document doc(module(), sink);
    module().setSoRtn()(OLM_CB_FIELD_DEF_END, nullptr, doc.state());
    doc.section();
    size_t defs = 0;
    for (const RecordedCall &call : sink.calls()) {
        EXPECT_NE(call.id, OLM_CB_FIELD_DEF_END);
        defs += call.id == OLM_CB_FIELD_DEF;
    }
    EXPECT_EQ(defs, 14u);
}

TEST_F(LifecycleTest, LocalDownStoresTheHandle) {
    auto local_down = module().slot<OlmLocalDownFn>(OLM_SLOT_LOCAL_DOWN);
    void *out = nullptr;
    int token = 0;
    local_down(&token, &out);
    EXPECT_EQ(out, &token);
}

}  // namespace
