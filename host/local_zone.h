// olmhost: the local time zone named once per process, so time conversions stop re-checking it.
#ifndef OLMHOST_LOCAL_ZONE_H
#define OLMHOST_LOCAL_ZONE_H

namespace olmhost {

// With TZ unset, the C library looks at its zone file again (one stat) on every mktime, and
// libzip converts each directory entry's DOS time with mktime while it opens an archive: one
// stat per entry, 55,000 on a large export. Naming that same file in TZ (":/etc/localtime")
// keeps the zone exactly as it was and lets the C library load it once. A TZ that is set, empty
// included, is left alone. For programs: call first thing in main, before any thread starts
// (setenv is not safe beside threads that read the environment).
void PinLocalZone();

}  // namespace olmhost

#endif
