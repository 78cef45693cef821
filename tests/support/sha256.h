// Test support: SHA-256, to compare large stream contents with what external readers report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace olmtest {

class Sha256 {
public:
    Sha256();
    void update(const void *data, size_t n);
    std::string hex(); // finishes; lower-case hex digest

private:
    void block(const uint8_t *p);
    uint32_t h_[8];
    uint8_t buf_[64];
    size_t used_ = 0;
    uint64_t total_ = 0;
};

std::string sha256Hex(const void *data, size_t n);

} // namespace olmtest
