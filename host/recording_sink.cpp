// olmhost: recording output callbacks.
#include "host/recording_sink.h"

#include <cstring>

#include "olmfilter/olmfilter.h"

namespace olmhost {

// Turns each callback into a RecordedCall, keeping the raw argument words and copying the data
// behind the pointers, which are valid only during the call. The id selects what is copied, and a
// counter of data blocks since the last break decides how large a block is.
intptr_t RecordingSink::output(const Call &call) {
    RecordedCall rec;
    rec.id = call.id;
    rec.a = call.a;
    rec.b = call.b;
    rec.c = call.c;
    rec.d = call.d;
    switch (call.id) {
        case OLM_CB_SECTION_NAME:
            if (call.a != 0) rec.text = reinterpret_cast<const char *>(call.a);
            break;
        case OLM_CB_TEXT:
            if (call.a != 0 && call.b > 0) {
                // call.b counts characters, not bytes: 5 characters copy 10 bytes.
                rec.wide.resize(static_cast<size_t>(call.b));
                std::memcpy(rec.wide.data(), reinterpret_cast<const void *>(call.a),
                            static_cast<size_t>(call.b) * sizeof(char16_t));
            }
            break;
        case OLM_CB_FIELD_BEGIN:
            // With a null pointer word stays empty, which differs from a recorded 0.
            if (call.c != 0) {
                uint32_t v;
                std::memcpy(&v, reinterpret_cast<const void *>(call.c), sizeof v);
                rec.word = v;
            }
            break;
        case OLM_CB_DATA:
            if (call.a != 0) {
                uint32_t v;
                std::memcpy(&v, reinterpret_cast<const void *>(call.a), sizeof v);
                rec.word = v;
                // A node sends three blocks: kind code, class code, then its 16-byte locator.
                const size_t n = ++data_in_node_ == 3 ? sizeof(NodeLocator) : sizeof v;
                rec.block.resize(n);
                std::memcpy(rec.block.data(), reinterpret_cast<const void *>(call.a), n);
            }
            break;
        default: break;
    }
    // Any break kind restarts the count, so the next data block is again a first one.
    if (call.id == OLM_CB_BREAK) data_in_node_ = 0;
    calls_.push_back(std::move(rec));
    // The call is already in calls() when breakAnswer runs. Calling an empty std::function would
    // throw, hence the test.
    if (call.id == OLM_CB_BREAK && breakAnswer) return breakAnswer(call.a);
    return 0;
}

}  // namespace olmhost
