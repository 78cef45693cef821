// Entry point tests: the exported names and the routine table by host version.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "olmfilter/olmfilter.h"
#include "support/shell.h"

namespace {

const std::set<std::string> kEntryPoints = {
    "VwGetRtns",    "VwStreamOpen", "VwStreamSection", "VwStreamRead",       "VwStreamSeek",
    "VwStreamTell", "VwGetInfo",    "VwGetData",       "VwSetData",          "VwLocalUp",
    "VwLocalDown",  "VwAllocProc",  "VwFreeProc",      "VwSetUser",          "VwSetSoRtn",
    "VwStreamClose", "VwDoSpecial", "SODummy",         "VwStreamReadRecord", "VwGetSectionDataFunc",
    "VwSetSectionDataFunc"};

TEST(ExportsTest, ModuleExportsExactlyTheEntryPoints) {
    const std::string command = "nm -D --defined-only --format=posix " + olmtest::quote(OLM_MODULE_PATH);
    int status = 0;
    std::istringstream lines(olmtest::run(command, &status));
    std::set<std::string> exported;
    for (std::string line; std::getline(lines, line);) {
        char name[256], type[8];
        if (std::sscanf(line.c_str(), "%255s %7s", name, type) == 2) exported.insert(name);
    }
    ASSERT_EQ(status, 0) << command;
    EXPECT_EQ(exported, kEntryPoints);
}

class RoutineTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = dlopen(OLM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void TearDown() override {
        if (handle_ != nullptr) dlclose(handle_);
    }
    OlmRoutine sym(const char *name) const { return reinterpret_cast<OlmRoutine>(dlsym(handle_, name)); }

    void *handle_ = nullptr;
};

// Every slot starts as a marker, so "left as the host had it" can be told from "cleared".
OlmRoutine Marker(int slot) { return reinterpret_cast<OlmRoutine>(uintptr_t{0x1000} + unsigned(slot)); }

TEST_F(RoutineTableTest, SlotsByHostVersion) {
    const char *kBase[15] = {"VwStreamOpen", "VwStreamSection", "VwStreamRead", "VwStreamSeek", "VwStreamSeek",
                             "VwGetInfo",    "VwGetData",       "VwSetData",    "VwLocalUp",    "VwLocalDown",
                             "VwAllocProc",  "VwFreeProc",      "VwSetUser",    "VwSetSoRtn",   "VwStreamClose"};
    enum Expect { Kept, Null, Routine };
    struct Row {
        uint16_t version;
        Expect base, slot18, slots19to22, slots23to33;
    };
    const Row rows[] = {
        {0, Kept, Kept, Kept, Kept},       {1, Routine, Kept, Kept, Kept},   {18, Routine, Kept, Kept, Kept},
        {19, Routine, Routine, Kept, Kept}, {22, Routine, Routine, Kept, Kept}, {23, Routine, Routine, Null, Kept},
        {29, Routine, Routine, Null, Kept}, {30, Routine, Routine, Null, Null}, {0xFFFF, Routine, Routine, Null, Null},
    };
    auto get_rtns = reinterpret_cast<OlmGetRtnsFn>(sym("VwGetRtns"));
    ASSERT_NE(get_rtns, nullptr);
    for (const Row &row : rows) {
        SCOPED_TRACE("version " + std::to_string(row.version));
        std::array<OlmRoutine, OLM_ROUTINE_SLOTS> table;
        for (int i = 0; i < OLM_ROUTINE_SLOTS; ++i) table[i] = Marker(i);
        get_rtns(table.data(), row.version);
        auto check = [&](int slot, Expect e, OlmRoutine routine) {
            OlmRoutine want = e == Kept ? Marker(slot) : e == Null ? nullptr : routine;
            EXPECT_EQ(table[slot], want) << "slot " << slot;
        };
        for (int i = 0; i < 15; ++i) check(i, row.base, sym(kBase[i]));
        check(15, row.base == Kept ? Kept : Null, nullptr);
        check(16, row.base == Kept ? Kept : Null, nullptr);
        check(17, row.base, sym("SODummy"));
        check(18, row.slot18, sym("VwDoSpecial"));
        for (int i = 19; i <= 22; ++i) check(i, row.slots19to22, nullptr);
        for (int i = 23; i <= 33; ++i) check(i, row.slots23to33, nullptr);
        EXPECT_EQ(table[34], nullptr);
        EXPECT_EQ(table[35], nullptr);
    }
}

TEST_F(RoutineTableTest, OneNoOpRoutineUnderFourNamesAndOneSeekTellRoutine) {
    const OlmRoutine noop = sym("SODummy");
    ASSERT_NE(noop, nullptr);
    for (const char *alias : {"VwStreamReadRecord", "VwGetSectionDataFunc", "VwSetSectionDataFunc"})
        EXPECT_EQ(sym(alias), noop) << alias;
    EXPECT_EQ(sym("VwStreamTell"), sym("VwStreamSeek"));
    // It stands in for a callback of any argument count.
    EXPECT_EQ(reinterpret_cast<OlmOutput0Fn>(noop)(nullptr, nullptr), 0);
    EXPECT_EQ(reinterpret_cast<OlmOutput1Fn>(noop)(1, nullptr, nullptr), 0);
    EXPECT_EQ(reinterpret_cast<OlmOutput3Fn>(noop)(1, 2, 3, nullptr, nullptr), 0);
    EXPECT_EQ(reinterpret_cast<OlmOutput4Fn>(noop)(1, 2, 3, 4, nullptr, nullptr), 0);
    auto seek = reinterpret_cast<OlmStreamSeekFn>(sym("VwStreamSeek"));
    EXPECT_EQ(seek(nullptr, nullptr), 0);
}

}  // namespace
