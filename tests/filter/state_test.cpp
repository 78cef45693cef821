// Filter tests: what the entry points store in the DocumentState.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "boundary/document_state.h"
#include "olmfilter/olmfilter.h"

namespace {

// Calls the module's entry points directly and checks what they leave in the DocumentState.
// VwAllocProc makes the state, VwSetSoRtn fills a callback slot or the diagnostics pointer,
// VwSetUser stores two words and VwFreeProc releases the state. VwLocalUp stores the host's handle
// but also resets the callbacks and closes the diagnostics channel, so a host has to install its
// routines after that call, not before.
intptr_t MarkerFn(intptr_t, void *, void *) { return 7; }
const OlmOutputFn Marker = reinterpret_cast<OlmOutputFn>(&MarkerFn);
const OlmOutputFn NoOp = reinterpret_cast<OlmOutputFn>(&SODummy);
void Diagnostic(int32_t, int32_t, const char *, void *, void *) {}

// Ties the state's release to VwFreeProc. That function does nothing once the state's own address
// is cleared, so a test that clears it must keep the raw pointer and free the block itself.
struct StateDeleter {
    void operator()(DocumentState *s) const { VwFreeProc(s); }
};
using StatePtr = std::unique_ptr<DocumentState, StateDeleter>;

StatePtr NewState() { return StatePtr(VwAllocProc()); }

TEST(DocumentStateTest, AllocatedZeroFilledAndRecordsItsOwnAddress) {
    StatePtr s = NewState();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->self, s.get());
    EXPECT_EQ(s->archive_handle, nullptr);
    EXPECT_EQ(s->nodes, nullptr);
    EXPECT_EQ(s->diagnostics, nullptr);
    for (OlmOutputFn fn : s->callbacks) EXPECT_EQ(fn, nullptr);
}

TEST(DocumentStateTest, FreeProcWithNullOwnAddressDoesNothing) {
    DocumentState *s = VwAllocProc();
    ASSERT_NE(s, nullptr);
    s->self = nullptr;
    VwFreeProc(s);  // must not free: the block stays ours (ASan would flag a double free below)
    // Writing to the block shows it is still allocated, and the std::free below is then its one
    // release.
    s->save.next_entry = 5;
    std::free(s);
    VwFreeProc(nullptr);
}

TEST(DocumentStateTest, SetSoRtnInstallsOnlyValidIds) {
    struct Row {
        int16_t id;
        bool installs;
    };
    // The rows sit on both sides of each boundary: 1 and 145 are accepted while 0 and 146 are not,
    // and 119 and 120 form a gap between the valid 118 and 121.
    const Row rows[] = {{1, true}, {5, true}, {118, true}, {121, true}, {145, true},
                        {119, false}, {120, false}, {0, false}, {-1, false}, {146, false},
                        {INT16_MIN, false}, {INT16_MAX, false}};
    for (const Row &row : rows) {
        StatePtr s = NewState();
        DocumentState before;
        // Takes a byte copy of the fresh state. An installed slot is set back to null before the
        // comparison, so any remaining difference is a write to some other place.
        std::memcpy(&before, s.get(), sizeof before);
        VwSetSoRtn(row.id, Marker, s.get());
        if (row.installs) {
            EXPECT_EQ(s->callbacks[row.id], Marker) << row.id;
            s->callbacks[row.id] = nullptr;
        }
        EXPECT_EQ(std::memcmp(&before, s.get(), sizeof before), 0) << "id " << row.id << " changed something else";
    }
}

TEST(DocumentStateTest, SetSoRtnWithNullInstallsTheNoOpRoutine) {
    StatePtr s = NewState();
    // Marker goes in first, so the result tells a slot replaced by the no-op from one left alone.
    VwSetSoRtn(5, Marker, s.get());
    VwSetSoRtn(5, nullptr, s.get());
    EXPECT_EQ(s->callbacks[5], NoOp);
}

TEST(DocumentStateTest, OnlyTheDiagnosticsIdOpensTheChannelAndLocalUpClosesIt) {
    StatePtr s = NewState();
    // The diagnostics routine has another signature and is cast to pass through the common install
    // call. The state keeps it under its real type, as the comparison with &Diagnostic shows.
    const auto diagnostic = reinterpret_cast<OlmOutputFn>(&Diagnostic);
    for (int16_t id : {int16_t{0}, int16_t{-1}, int16_t{OLM_DIAGNOSTICS_ID + 1}, int16_t{OLM_DIAGNOSTICS_ID - 1}}) {
        VwSetSoRtn(id, diagnostic, s.get());
        EXPECT_EQ(s->diagnostics, nullptr) << id;
    }
    DocumentState before;
    std::memcpy(&before, s.get(), sizeof before);
    VwSetSoRtn(OLM_DIAGNOSTICS_ID, diagnostic, s.get());
    EXPECT_EQ(s->diagnostics, &Diagnostic);
    s->diagnostics = nullptr;
    EXPECT_EQ(std::memcmp(&before, s.get(), sizeof before), 0) << "the opt-in changed a callback";

    VwSetSoRtn(OLM_DIAGNOSTICS_ID, diagnostic, s.get());
    void *out = nullptr;
    // A null handle is enough here: closing the channel does not depend on having an archive. The
    // host has to opt in again afterwards.
    VwLocalUp(nullptr, &out, s.get());
    EXPECT_EQ(s->diagnostics, nullptr);
    VwSetSoRtn(OLM_DIAGNOSTICS_ID, diagnostic, s.get());
    // Installing null under this id closes the channel, whereas null under a callback id installs
    // the no-op.
    VwSetSoRtn(OLM_DIAGNOSTICS_ID, nullptr, s.get());
    EXPECT_EQ(s->diagnostics, nullptr);
}

TEST(DocumentStateTest, LocalUpDefaultsEveryCallbackAndStoresTheHandle) {
    StatePtr s = NewState();
    VwSetSoRtn(20, Marker, s.get());
    int token = 0;
    void *out = nullptr;
    VwLocalUp(&token, &out, s.get());
    EXPECT_EQ(out, &token);
    for (int id = OLM_CB_MIN; id <= OLM_CB_MAX; ++id) EXPECT_EQ(s->callbacks[id], NoOp) << id;
    // Until the host installs its own again.
    VwSetSoRtn(20, Marker, s.get());
    EXPECT_EQ(s->callbacks[20], Marker);
}

TEST(DocumentStateTest, SetUserStoresPointerSizedWords) {
    StatePtr s = NewState();
    // Nearly all bits are set, so storing the word in a narrower integer would change it.
    void *w1 = reinterpret_cast<void *>(~uintptr_t{0} - 1);  // all pointer bits survive
    void *w2 = reinterpret_cast<void *>(uintptr_t{0x1234});
    VwSetUser(w1, w2, s.get());
    EXPECT_EQ(s->user1, w1);
    EXPECT_EQ(s->user2, w2);
}

}  // namespace
