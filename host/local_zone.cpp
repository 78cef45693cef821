// olmhost: naming the default zone file in TZ when nothing else names a zone.
#include "host/local_zone.h"

#include <stdlib.h>

namespace olmhost {

namespace {
// The C library's zone file when TZ is unset; the leading colon asks for a file, never a rule.
constexpr const char *kDefaultZone = ":/etc/localtime";
}  // namespace

void PinLocalZone() {
    if (::getenv("TZ") == nullptr) ::setenv("TZ", kDefaultZone, 0);
}

}  // namespace olmhost
