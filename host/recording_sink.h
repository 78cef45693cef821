// olmhost: a sink that records every output callback with copies of the data it points to.
#ifndef OLMHOST_RECORDING_SINK_H
#define OLMHOST_RECORDING_SINK_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/sink.h"

namespace olmhost {

struct RecordedCall {
    int id = 0;
    intptr_t a = 0, b = 0, c = 0, d = 0;
    // Copies of what the pointer arguments pointed to, for the ids that carry them:
    std::string text;                  // 19: the section name
    std::u16string wide;               // 129: the text (b characters at a)
    std::optional<uint32_t> word;      // 49: the field id at c; 9: the first word of the block
    std::vector<uint8_t> block;        // 9: the block: 4 bytes, or for the third block of a
                                       //    node (its NodeLocator) 16 bytes

    bool operator==(const RecordedCall &) const = default;
};

// Records every call in order. Answers 0, except the break callback, which answers what
// breakAnswer returns (by default 0: go on).
class RecordingSink : public Sink {
public:
    intptr_t output(const Call &call) override;

    const std::vector<RecordedCall> &calls() const { return calls_; }
    void clear() {
        calls_.clear();
        data_in_node_ = 0;
    }
    // Answer for callback 5, given its break kind.
    std::function<intptr_t(intptr_t kind)> breakAnswer;

private:
    std::vector<RecordedCall> calls_;
    int data_in_node_ = 0;  // data blocks since the last break
};

}  // namespace olmhost

#endif
