// Tests: an IO stream double that records what it is given and fails on a chosen write.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "mervio/storage/io.h"

namespace msgtest {

enum class FailMode { kError, kShort };

// A stream handle as the storage layer hands out: close/read/write words first.
struct FakeStream : IOObject {
    std::vector<uint8_t> bytes;
    uint32_t writes = 0;
    uint32_t failAt = 0;  // 1-based write call that fails; 0: none
    FailMode mode = FailMode::kError;
    int closes = 0;

    FakeStream() {
        close = [](IOObject* self) {
            ++static_cast<FakeStream*>(self)->closes;
            return int32_t{IO_OK};
        };
        read = [](IOObject*, void*, uint32_t, uint32_t* count) {
            if (count != nullptr) *count = 0;
            return int32_t{IO_E_NOT_SUPPORTED};
        };
        write = [](IOObject* self, const void* buffer, uint32_t size, uint32_t* count) {
            auto* s = static_cast<FakeStream*>(self);
            ++s->writes;
            uint32_t take = size;
            int32_t result = IO_OK;
            if (s->writes == s->failAt) {
                if (s->mode == FailMode::kError) {
                    take = 0;
                    result = IO_E_OUTPUT;
                } else {
                    take = size / 2;
                }
            }
            const auto* p = static_cast<const uint8_t*>(buffer);
            s->bytes.insert(s->bytes.end(), p, p + take);
            if (count != nullptr) *count = take;
            return result;
        };
    }
};

}  // namespace msgtest
