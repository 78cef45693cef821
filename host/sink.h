// olmhost: the narrow interface through which a document's output callbacks reach the host.
#ifndef OLMHOST_SINK_H
#define OLMHOST_SINK_H

#include <cstdint>

namespace olmhost {

// One output callback as the module made it: the id and its row's argument words in order (the
// words its row does not have are 0). Pointer arguments are valid only during the call.
// For the error callback (20), whose only argument is 461, b and c carry the code and the reason
// (const char *) of the failure that the module named through the diagnostics channel right
// before it: Document pairs them, and they are 0 when the module named none.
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
    // A warning of the module (OLM_DIAG_WARNING): the item or file goes on. text is valid only
    // during the call. By default ignored.
    virtual void warning(int32_t /*code*/, const char * /*text*/) {}
};

}  // namespace olmhost

#endif
