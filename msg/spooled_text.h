// msg: a text built up piece by piece without a bound (the recipient names a message shows), kept in memory up to a size and in a temporary file past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "mervio/storage/io.h"

// One e-mail may carry millions of recipients, and the text naming them all would otherwise be
// the largest thing a conversion holds. Past keepUnits code units in memory, they go to an
// anonymous temporary file; when that file cannot be made or written, they stay in memory (the
// text is never cut).
class SpooledText {
public:
    explicit SpooledText(size_t keepUnits = 32768) : keep_(keepUnits) {}
    ~SpooledText();
    SpooledText(const SpooledText&) = delete;
    SpooledText& operator=(const SpooledText&) = delete;

    void append(std::u16string_view units);
    bool empty() const { return spooled_ == 0 && tail_.empty(); }
    // Writes the whole text to the stream as UTF-16LE; the bytes the stream took (short when a
    // write fails or the temporary file cannot be read back).
    uint64_t writeTo(IOObject* stream);

private:
    size_t keep_;
    std::u16string tail_;       // the units not in the file
    std::FILE* spool_ = nullptr;
    uint64_t spooled_ = 0;      // units in the file
    bool stuck_ = false;        // the file could not be made or written: memory from now on
};
