// msg: a long text spooled to a temporary file past a size in memory.
#include "msg/spooled_text.h"

#include <vector>

#include "msg/property_streams.h"

SpooledText::~SpooledText() {
    if (spool_ != nullptr) std::fclose(spool_);
}

void SpooledText::append(std::u16string_view units) {
    tail_.append(units);
    if (tail_.size() < keep_ || stuck_) return;
    if (spool_ == nullptr && (spool_ = std::tmpfile()) == nullptr) {
        stuck_ = true;
        return;
    }
    if (std::fwrite(tail_.data(), sizeof(char16_t), tail_.size(), spool_) != tail_.size()) {
        // The file keeps its first spooled_ units (what follows them is never read); the rest
        // of the text stays in memory.
        stuck_ = true;
        return;
    }
    spooled_ += tail_.size();
    tail_.clear();
}

uint64_t SpooledText::writeTo(IOObject* stream) {
    uint64_t bytes = 0;
    bool whole = true;
    if (spooled_ > 0) {
        whole = std::fflush(spool_) == 0 && fseeko(spool_, 0, SEEK_SET) == 0;
        std::vector<char16_t> chunk(keep_ > 0 ? keep_ : 1);
        for (uint64_t left = spooled_; whole && left > 0;) {
            const size_t want = left < chunk.size() ? size_t(left) : chunk.size();
            whole = std::fread(chunk.data(), sizeof(char16_t), want, spool_) == want;
            const uint32_t wrote = whole ? WriteUnits(stream, {chunk.data(), want}) : 0;
            bytes += wrote;
            whole = whole && wrote == want * 2;
            left -= want;
        }
        // Back to the end of the text, for more units.
        if (fseeko(spool_, off_t(spooled_ * sizeof(char16_t)), SEEK_SET) != 0) stuck_ = true;
    }
    return whole ? bytes + WriteUnits(stream, tail_) : bytes;
}
