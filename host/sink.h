// olmhost: the narrow interface through which a document's output callbacks reach the host.
#ifndef OLMHOST_SINK_H
#define OLMHOST_SINK_H

#include <cstdint>

namespace olmhost {

// One output callback as the module made it: the id and the four argument words (unused words
// are 0). Pointer arguments are valid only during the call.
struct Call {
    int id;
    intptr_t a, b, c, d;
};

// Receives every output callback of one document, in order. The answer matters only for the
// break callback (5): nonzero after an entry break (11) stops the listing. A sink should not
// throw; if it does, the document keeps the exception and rethrows it once the module returns.
class Sink {
public:
    virtual ~Sink() = default;
    virtual intptr_t output(const Call &call) = 0;
};

}  // namespace olmhost

#endif
