// Test helpers: a callback of any id declared with exactly its row's arguments, forwarding to one handler.
#pragma once

#include <cstdint>

#include "olmfilter/olmfilter.h"

namespace olmtest {

// One handler for every id, with the row's arguments in a..d (0 where the row has none).
using RowHandler = intptr_t (*)(int id, intptr_t a, intptr_t b, intptr_t c, intptr_t d, void* user1, void* user2);

template <int Id, RowHandler H>
struct RowCallback {
    static_assert(OLM_CB_ARG_COUNT(Id) >= 0, "an id of the callback table");
    static intptr_t F0(void* u1, void* u2) { return H(Id, 0, 0, 0, 0, u1, u2); }
    static intptr_t F1(intptr_t a, void* u1, void* u2) { return H(Id, a, 0, 0, 0, u1, u2); }
    static intptr_t F2(intptr_t a, intptr_t b, void* u1, void* u2) { return H(Id, a, b, 0, 0, u1, u2); }
    static intptr_t F3(intptr_t a, intptr_t b, intptr_t c, void* u1, void* u2) { return H(Id, a, b, c, 0, u1, u2); }
    static intptr_t F4(intptr_t a, intptr_t b, intptr_t c, intptr_t d, void* u1, void* u2) {
        return H(Id, a, b, c, d, u1, u2);
    }
    // The function of the row's type, as a DocumentState slot holds it.
    static OlmOutputFn Slot() {
        constexpr int n = OLM_CB_ARG_COUNT(Id);
        if constexpr (n == 0) return reinterpret_cast<OlmOutputFn>(&F0);
        else if constexpr (n == 1) return reinterpret_cast<OlmOutputFn>(&F1);
        else if constexpr (n == 2) return reinterpret_cast<OlmOutputFn>(&F2);
        else if constexpr (n == 3) return reinterpret_cast<OlmOutputFn>(&F3);
        else return reinterpret_cast<OlmOutputFn>(&F4);
    }
};

}  // namespace olmtest
