/* Conformance host: the zip reader: end records, central directory, local headers, inflate with zlib. */
#include "zipread.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "platform.h"

/* Joining single bytes gives the little-endian value on any host and needs no alignment, so the
   readers can point anywhere in a buffer. */
static uint16_t le16(const unsigned char *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
static uint32_t le32(const unsigned char *p) {
    /* Each byte is widened before its shift: a top byte of 0x80 or more shifted by 24 as a plain
       int would overflow the sign bit. */
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static uint64_t le64(const unsigned char *p) { return (uint64_t)le32(p) | ((uint64_t)le32(p + 4) << 32); }

/* Seeks on every call, so the directory reader and several members can share one FILE. A short
   read counts as failure. After success the file stands just behind the bytes read, which zip_open
   uses for the extra field. */
static int read_at(FILE *file, uint64_t offset, void *buffer, size_t size) {
    if (plat_fseek64(file, (int64_t)offset, SEEK_SET) != 0) return -1;
    return fread(buffer, 1, size, file) == size ? 0 : -1;
}

static int fail(char *err, size_t err_size, const char *why) {
    snprintf(err, err_size, "%s", why);
    return -1;
}

int zip_open(ZipArchive *zip, const char *path, char *err, size_t err_size) {
    /* Clearing first lets zip_close follow any failure below: the error returns leave the file and
       entries in place, and the caller releases them with zip_close. */
    memset(zip, 0, sizeof *zip);
    zip->file = fopen(path, "rb");
    if (zip->file == NULL) return fail(err, err_size, "cannot open the archive");
    if (plat_fseek64(zip->file, 0, SEEK_END) != 0) return fail(err, err_size, "cannot seek");
    const int64_t file_size = plat_ftell64(zip->file);
    /* 22 bytes is an end record with an empty comment, the smallest archive there is. */
    if (file_size < 22) return fail(err, err_size, "too short for a zip archive");

    /* The end record lies in the last 64 KiB + 22 bytes (its comment is at most 65535 bytes). */
    const uint64_t tail_size = file_size < 65557 ? (uint64_t)file_size : 65557;
    unsigned char *tail = malloc((size_t)tail_size);
    if (tail == NULL || read_at(zip->file, (uint64_t)file_size - tail_size, tail, (size_t)tail_size) != 0) {
        free(tail);
        return fail(err, err_size, "cannot read the archive's end");
    }
    int64_t eocd = -1;
    /* Searches backwards, so the signature nearest the end wins. Starting 22 bytes before the end
       keeps the whole fixed record inside the buffer: with a 100-byte file the first i is 78. */
    for (int64_t i = (int64_t)tail_size - 22; i >= 0; --i)
        if (le32(tail + i) == 0x06054b50u) {
            eocd = i;
            break;
        }
    if (eocd < 0) {
        free(tail);
        return fail(err, err_size, "no end of central directory record");
    }
    uint64_t count = le16(tail + eocd + 10);
    uint64_t cd_offset = le32(tail + eocd + 16);
    /* Turns the index in the tail into a file offset. For a 100000-byte file the tail holds 65557
       bytes, and a record found at 65535 lies at 100000 - 65557 + 65535 = 99978. */
    const uint64_t eocd_at = (uint64_t)file_size - tail_size + (uint64_t)eocd;
    free(tail);
    /* All ones in either field means that the real value is in the ZIP64 record. Its locator takes
       the 20 bytes right before the end record and holds the record's offset at byte 8. */
    if (count == 0xFFFF || cd_offset == 0xFFFFFFFFu) {
        unsigned char locator[20], record[56];
        if (eocd_at < 20 || read_at(zip->file, eocd_at - 20, locator, sizeof locator) != 0 ||
            le32(locator) != 0x07064b50u)
            return fail(err, err_size, "no ZIP64 end locator");
        if (read_at(zip->file, le64(locator + 8), record, sizeof record) != 0 || le32(record) != 0x06064b50u)
            return fail(err, err_size, "no ZIP64 end record");
        count = le64(record + 32);
        cd_offset = le64(record + 48);
    }
    /* A directory entry takes at least 46 bytes, so a 1000-byte file can hold 21 at most. This
       bounds the allocation below by the file's size, whatever count was declared. */
    if (count > (uint64_t)file_size / 46) return fail(err, err_size, "entry count beyond the file");
    /* At least one element is requested, so NULL means out of memory even for an empty archive.
       Zeroed entries have a NULL name, which zip_close can free. */
    zip->entries = calloc((size_t)(count ? count : 1), sizeof *zip->entries);
    if (zip->entries == NULL) return fail(err, err_size, "out of memory");

    uint64_t at = cd_offset;
    for (uint64_t i = 0; i < count; ++i) {
        unsigned char header[46];
        if (read_at(zip->file, at, header, sizeof header) != 0 || le32(header) != 0x02014b50u)
            return fail(err, err_size, "bad central directory entry");
        ZipEntry *entry = &zip->entries[i];
        /* Counted before its name is allocated, so zip_close also frees the name of an entry that
           fails halfway. */
        zip->count = i + 1;
        entry->method = le16(header + 10);
        entry->crc = le32(header + 16);
        entry->compressed_size = le32(header + 20);
        entry->size = le32(header + 24);
        const uint16_t name_length = le16(header + 28), extra_length = le16(header + 30);
        const uint16_t comment_length = le16(header + 32);
        entry->local_header = le32(header + 42);
        entry->name = malloc((size_t)name_length + 1);
        unsigned char *extra = malloc((size_t)extra_length + 1);
        /* The extra field follows the name directly in the file, so after read_at has read the
           name a plain fread goes on from there. */
        if (entry->name == NULL || extra == NULL || read_at(zip->file, at + 46, entry->name, name_length) != 0 ||
            (extra_length != 0 && fread(extra, 1, extra_length, zip->file) != extra_length)) {
            free(extra);
            return fail(err, err_size, "cannot read a central directory entry");
        }
        entry->name[name_length] = '\0';
        entry->name_length = name_length;
        /* ZIP64 extra field: the 64-bit values of the fields that hold all ones, in this order. */
        for (uint32_t p = 0; p + 4 <= extra_length;) {
            const uint16_t id = le16(extra + p), size = le16(extra + p + 2);
            /* A block that claims to run past the field ends the walk; values taken from earlier
               blocks stay. */
            if (p + 4u + size > extra_length) break;
            if (id == 0x0001) {
                const unsigned char *v = extra + p + 4, *end = v + size;
                /* v moves on only for a field that held all ones, because the block leaves out the
                   others. If only local_header is all ones, its value is the first eight bytes of
                   the block. */
                if (entry->size == 0xFFFFFFFFu && v + 8 <= end) entry->size = le64(v), v += 8;
                if (entry->compressed_size == 0xFFFFFFFFu && v + 8 <= end) entry->compressed_size = le64(v), v += 8;
                if (entry->local_header == 0xFFFFFFFFu && v + 8 <= end) entry->local_header = le64(v);
            }
            p += 4u + size;
        }
        free(extra);
        at += 46u + name_length + extra_length + comment_length;
    }
    return 0;
}

void zip_close(ZipArchive *zip) {
    for (uint64_t i = 0; i < zip->count; ++i) free(zip->entries[i].name);
    free(zip->entries);
    if (zip->file != NULL) fclose(zip->file);
    /* Leaves a zero count and NULL pointers, so a second close has nothing to free. */
    memset(zip, 0, sizeof *zip);
}

int64_t zip_find(const ZipArchive *zip, const char *name) {
    /* With duplicate names the first in directory order is returned. */
    for (uint64_t i = 0; i < zip->count; ++i)
        if (strcmp(zip->entries[i].name, name) == 0) return (int64_t)i;
    return -1;
}

struct ZipMember {
    ZipArchive *zip;
    const ZipEntry *entry;
    uint64_t data;     /* offset of the member's data in the file */
    uint64_t position; /* in the member's bytes */
    uLong crc;         /* of the bytes delivered in order from the start */
    int in_order;      /* every byte up to position was delivered in order from 0 */
    /* deflated members */
    z_stream z;
    /* Nonzero while z holds zlib state that inflateEnd has to release. */
    int z_ready;
    uint64_t consumed; /* compressed bytes given to zlib */
    unsigned char in[16384];
};

static int inflate_restart(ZipMember *m) {
    if (m->z_ready) inflateEnd(&m->z);
    /* Zeroing selects zlib's default allocator and sets avail_in to 0, so the next raw_read
       fetches input from the start of the data. */
    memset(&m->z, 0, sizeof m->z);
    /* Negative window bits mean raw deflate: zip members carry no zlib header or checksum. */
    m->z_ready = inflateInit2(&m->z, -MAX_WBITS) == Z_OK;
    m->consumed = 0;
    m->position = 0;
    m->crc = crc32(0L, Z_NULL, 0);
    m->in_order = 1;
    return m->z_ready ? 0 : -1;
}

ZipMember *zip_member_open(ZipArchive *zip, uint64_t index) {
    if (index >= zip->count) return NULL;
    const ZipEntry *entry = &zip->entries[index];
    if (entry->method != 0 && entry->method != 8) return NULL;
    unsigned char local[30];
    if (read_at(zip->file, entry->local_header, local, sizeof local) != 0 || le32(local) != 0x04034b50u) return NULL;
    ZipMember *m = calloc(1, sizeof *m);
    if (m == NULL) return NULL;
    m->zip = zip;
    /* Points into the archive's entries and uses its file, so the member must be closed before
       zip_close. */
    m->entry = entry;
    /* The lengths come from the local header, since its extra field can differ from the one in the
       directory. A header at 100 with an 8-byte name and no extra field puts the data at 138. */
    m->data = entry->local_header + 30u + le16(local + 26) + le16(local + 28);
    m->crc = crc32(0L, Z_NULL, 0);
    m->in_order = 1;
    if (entry->method == 8 && inflate_restart(m) != 0) {
        free(m);
        return NULL;
    }
    return m;
}

/* Up to size bytes at the position, without the CRC bookkeeping; -1 on a damaged member. */
static int64_t raw_read(ZipMember *m, unsigned char *out, uint32_t size) {
    /* Cannot wrap, because reads and seeks keep position at or below the entry's size. */
    const uint64_t left = m->entry->size - m->position;
    if (size > left) size = (uint32_t)left;
    if (size == 0) return 0;
    if (m->entry->method == 0) {
        /* A stored member whose size exceeds its compressed_size fails here before bytes behind
           its data are read. */
        if (m->position + size > m->entry->compressed_size) return -1;
        if (read_at(m->zip->file, m->data + m->position, out, size) != 0) return -1;
        m->position += size;
        return size;
    }
    m->z.next_out = out;
    m->z.avail_out = size;
    while (m->z.avail_out > 0) {
        /* Input left over from the last call stays in the buffer and is used first. The refill
           seeks by consumed, so reads of other members in between do no harm. */
        if (m->z.avail_in == 0) {
            uint64_t more = m->entry->compressed_size - m->consumed;
            if (more > sizeof m->in) more = sizeof m->in;
            if (more == 0) return -1; /* cut short */
            if (read_at(m->zip->file, m->data + m->consumed, m->in, (size_t)more) != 0) return -1;
            m->consumed += more;
            m->z.next_in = m->in;
            m->z.avail_in = (uInt)more;
        }
        const int rc = inflate(&m->z, Z_NO_FLUSH);
        /* The stream may end exactly when the output is full; ending sooner means the declared
           size was too large. */
        if (rc == Z_STREAM_END && m->z.avail_out > 0) return -1; /* fewer bytes than declared */
        if (rc != Z_OK && rc != Z_STREAM_END) return -1;
    }
    m->position += size;
    return size;
}

int32_t zip_member_read(ZipMember *m, void *buffer, uint32_t size, uint32_t *count) {
    *count = 0;
    if (m->position >= m->entry->size) return 1;
    const int64_t got = raw_read(m, buffer, size);
    if (got < 0) return -1;
    if (got == 0) return 1;
    if (m->in_order) {
        m->crc = crc32(m->crc, buffer, (uInt)got);
        /* The check runs in the read that reaches the end. On a mismatch the last bytes are
           already in buffer, but *count stays 0 and the result is -1. */
        if (m->position == m->entry->size && m->crc != m->entry->crc) return -1;
    }
    *count = (uint32_t)got;
    return 0;
}

int32_t zip_member_seek(ZipMember *m, int64_t offset, int32_t origin) {
    int64_t target = offset;
    if (origin == 1) target += (int64_t)m->position;
    else if (origin == 2) target += (int64_t)m->entry->size;
    else if (origin != 0) return -1;
    if (target < 0 || (uint64_t)target > m->entry->size) return -1;
    if (m->entry->method == 0) {
        /* A jump leaves gaps or repeats in the running CRC, so the check is dropped until the
           member is back at 0. After reading 100 bytes, a seek to 50 clears in_order and a seek to
           0 sets it again. */
        if ((uint64_t)target != m->position) m->in_order = target == 0;
        if (target == 0) m->crc = crc32(0L, Z_NULL, 0);
        m->position = (uint64_t)target;
        return 0;
    }
    /* Deflated: start over when going back, then inflate up to the target. */
    if ((uint64_t)target < m->position && inflate_restart(m) != 0) return -1;
    /* Deflate data has no entry points, so skipped bytes are inflated into this buffer and
       dropped. From 1000 to 20000 that takes steps of 8192, 8192 and 2616. */
    unsigned char scratch[8192];
    while (m->position < (uint64_t)target) {
        uint64_t step = (uint64_t)target - m->position;
        if (step > sizeof scratch) step = sizeof scratch;
        if (raw_read(m, scratch, (uint32_t)step) != (int64_t)step) return -1;
        /* Skipped bytes enter the CRC too, so a forward seek keeps the member in order. */
        if (m->in_order) m->crc = crc32(m->crc, scratch, (uInt)step);
    }
    return 0;
}

void zip_member_close(ZipMember *m) {
    if (m == NULL) return;
    if (m->z_ready) inflateEnd(&m->z);
    free(m);
}
