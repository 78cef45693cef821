/* Conformance host: a zip archive read from its central directory (ZIP64 included), members stored or deflated. */
#ifndef CONFORMANCE_ZIPREAD_H
#define CONFORMANCE_ZIPREAD_H

#include <stdint.h>
#include <stdio.h>

typedef struct ZipEntry {
    char *name; /* NUL-terminated, as stored */
    uint32_t name_length;
    uint16_t method; /* 0 stored, 8 deflated */
    uint32_t crc;
    uint64_t compressed_size;
    uint64_t size;
    uint64_t local_header;
} ZipEntry;

typedef struct ZipArchive {
    FILE *file;
    ZipEntry *entries;
    uint64_t count;
} ZipArchive;

/* Reads the directory; 0 on success, else -1 with a reason in err. */
int zip_open(ZipArchive *zip, const char *path, char *err, size_t err_size);
void zip_close(ZipArchive *zip);
/* The index of the entry named exactly name, or -1. */
int64_t zip_find(const ZipArchive *zip, const char *name);

/* One member as a stream with seek. */
typedef struct ZipMember ZipMember;
ZipMember *zip_member_open(ZipArchive *zip, uint64_t index);
/* Up to size bytes: 0 with *count > 0, 1 at the end, -1 on an error (a damaged member, a CRC
 * that does not match once the whole member was read in order). */
int32_t zip_member_read(ZipMember *member, void *buffer, uint32_t size, uint32_t *count);
/* origin 0 from the start, 1 from the position, 2 from the end; 0 on success. */
int32_t zip_member_seek(ZipMember *member, int64_t offset, int32_t origin);
void zip_member_close(ZipMember *member);

#endif
