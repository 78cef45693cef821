/* Conformance host: drives a filter module as a stranger's host would, from the documented callback table and record offsets alone. */
/*
 * Usage: olm-conformance MODULE ARCHIVE [OUT_DIR]
 *
 * Loads MODULE, takes its routine table from VwGetRtns and checks the table, the information
 * values, the state's lifecycle, the section definition, a listing of ARCHIVE (one entry per
 * VwStreamRead, the host stopping after every entry) and the extraction of every node by node
 * number and by entry and item number. Every output callback is declared with exactly its row's
 * arguments and checks the user words, its argument values and its place in the call order.
 * The archive object is listed twice, zero-filled and filled with other bytes outside the
 * documented fields, and must list the same.
 *
 * With OUT_DIR, writes OUT_DIR/listing.txt (the nodes and failures as text) and the output of
 * every extraction (node-NNNNN.msg, entry-NNNNN.out), so that two runs compare with cmp.
 * Prints "conformance: N passed, N failed" and exits 0 only when nothing failed.
 *
 * Nothing here comes from the module's headers: every record is laid out byte by byte.
 */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform.h"
#include "zipread.h"

/* ---- Record layouts: byte offsets, 32- and 64-bit -------------------------------------------- */

#define W ((size_t)sizeof(void *))

#if UINTPTR_MAX == 0xFFFFFFFFu
/* Offsets for 4-byte pointers. The member path takes 512 bytes from 4 to 516, and the 64-bit entry
   index follows at 520, a multiple of 8. Everything not named here is filled with g_fill, so the
   module must not depend on it. */
enum {
    AO_RECORDS = 64, AO_COUNT = 72, AO_NAMES = 84, AO_SIZE = 88,            /* archive object */
    MR_ARCHIVE = 0, MR_PATH = 4, MR_ENTRY = 520, MR_FLAGS = 532, MR_SIZE = 536, /* member request */
    XR_OUTPUT = 0, XR_FLAGS = 12, XR_NODE = 16, XR_ENTRY = 32, XR_ITEM = 36, XR_SIZE = 40 /* extraction */
};
#else
/* The same fields with 8-byte pointers. They are not simply the doubled numbers, since the 32- and
   64-bit integer fields keep their size, so each set has to be maintained by itself. */
enum {
    AO_RECORDS = 128, AO_COUNT = 144, AO_NAMES = 160, AO_SIZE = 168,
    MR_ARCHIVE = 0, MR_PATH = 8, MR_ENTRY = 528, MR_FLAGS = 540, MR_SIZE = 544,
    XR_OUTPUT = 0, XR_FLAGS = 16, XR_NODE = 20, XR_ENTRY = 36, XR_ITEM = 40, XR_SIZE = 48
};
#endif
/* File objects: function pointers at word n (n * W): close 0, read 1, write 2, seek 3, open 6. */
enum { FO_CLOSE = 0, FO_READ = 1, FO_WRITE = 2, FO_SEEK = 3, FO_OPEN = 6, FO_WORDS = 7 };
/* Directory record: 64 bytes, name offset (32 bits) at 0, name length (16 bits) at 4. */
enum { DR_SIZE = 64 };
/* Kind-39 request: open value (16) at 0, zero (16) at 2, info word (32) at 4, flags (32) at 8. */
enum { SAVE_SIZE = 56, ROUTINE_SLOTS = 36 };

/* Copies the pointer's bytes, so the offset needs no alignment and no struct has to match the
   record. */
static void put_ptr(unsigned char *block, size_t offset, const void *value) { memcpy(block + offset, &value, W); }
static void *get_ptr(const unsigned char *block, size_t offset) {
    void *value;
    memcpy(&value, block + offset, W);
    return value;
}
/* Separate from put_ptr because standard C has no conversion between function pointers and void
   pointers; copying the bytes avoids one. */
static void put_fn(unsigned char *block, size_t offset, plat_fn fn) { memcpy(block + offset, &fn, sizeof fn); }
/* Low byte first, whatever the host's own order: 0x1234 is stored as 34 12 00 00. */
static void put32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}
static void put16(unsigned char *p, uint16_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
static void put64(unsigned char *p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = (unsigned char)(v >> (8 * i));
}
/* Each byte is widened before the shift; a plain int shifted by 24 would overflow for a top byte
   of 0x80 or more. */
static uint32_t get32(const unsigned char *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static uint16_t get16(const unsigned char *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
static uint64_t get64(const unsigned char *p) { return (uint64_t)get32(p) | ((uint64_t)get32(p + 4) << 32); }

/* ---- The entry points, each with its own argument list ------------------------------------- */

typedef void (*RoutineSlot)(void);
typedef void (*GetRtnsFn)(RoutineSlot *table, uint16_t version);
typedef int32_t (*StreamOpenFn)(void *file, uint16_t open_value, uint32_t ignored, const void *info, void *state);
typedef int32_t (*StreamFn)(void *file_handle, void *state); /* section, read, seek/tell */
typedef int32_t (*GetInfoFn)(void *out, uint16_t id);
typedef void (*GetDataFn)(void *save, void *state);
typedef void (*SetDataFn)(const void *save, void *state);
typedef void (*LocalUpFn)(void *handle, void **out, void *state);
typedef void (*LocalDownFn)(void *handle, void **out);
typedef void *(*AllocProcFn)(void);
typedef void (*FreeProcFn)(void *state);
typedef void (*SetUserFn)(void *user1, void *user2, void *state);
typedef void (*SetSoRtnFn)(int16_t id, RoutineSlot fn, void *state);
typedef void (*StreamCloseFn)(void *file_handle, void *state);
typedef int32_t (*ProgressFn)(void *data, int32_t progress);
typedef int32_t (*DoSpecialFn)(void *file_handle, const void *request, ProgressFn progress, void *progress_data,
                               uint16_t *status, uint32_t ignored, void *state);
/* Two views of one routine: check_information calls it once as a callback without arguments and
   once as one with four, each followed by the two user words. */
typedef intptr_t (*NoOpAs0)(void *, void *);
typedef intptr_t (*NoOpAs4)(intptr_t, intptr_t, intptr_t, intptr_t, void *, void *);

/* File object functions. */
typedef void (*FileCloseFn)(void *self);
typedef int32_t (*FileReadFn)(void *self, void *buffer, uint32_t size, uint32_t *count);
typedef int32_t (*FileWriteFn)(void *self, const void *buffer, uint32_t size, uint32_t *count);
typedef int32_t (*FileSeekFn)(void *self, int64_t offset, int32_t origin);
typedef int32_t (*FileOpenFn)(void **handle, int32_t kind, void *request, int32_t nine);

/* The module's routines, filled once by load_entry_points from the table and used for every later
   call. Nothing else here may run before that, as the pointers start out null. */
static struct {
    GetRtnsFn get_rtns;
    StreamOpenFn open;
    StreamFn section, read, seek;
    GetInfoFn info;
    GetDataFn get_data;
    SetDataFn set_data;
    LocalUpFn local_up;
    LocalDownFn local_down;
    AllocProcFn alloc;
    FreeProcFn free_state;
    SetUserFn set_user;
    SetSoRtnFn set_so_rtn;
    StreamCloseFn close;
    DoSpecialFn do_special;
    RoutineSlot noop;
} M;

/* ---- Checks ----------------------------------------------------------------------------------- */

static long g_passed, g_failed;

/* Counts every result but prints only the first 40 failures, so that one early mistake does not
   flood the output. Returns ok as 0 or 1 for callers that want to stop. The format arguments are
   evaluated even when the check passes. */
static int check(int ok, const char *fmt, ...) {
    if (ok) {
        ++g_passed;
        return 1;
    }
    if (++g_failed <= 40) {
        va_list args;
        va_start(args, fmt);
        fputs("conformance: FAILED: ", stderr);
        vfprintf(stderr, fmt, args);
        fputc('\n', stderr);
        va_end(args);
    }
    return 0;
}

/* ---- Text out ------------------------------------------------------------------------------------ */

typedef struct Text {
    char *data;
    size_t length, capacity;
} Text;

static void text_add(Text *t, const char *s, size_t n) {
    /* The extra 1 is room for the NUL. Capacity starts at 4096 and doubles: at length 4090, adding
       10 bytes needs 4101 and gives 8192. */
    if (t->length + n + 1 > t->capacity) {
        size_t capacity = t->capacity ? t->capacity : 4096;
        while (capacity < t->length + n + 1) capacity *= 2;
        char *grown = realloc(t->data, capacity);
        if (grown == NULL) {
            fputs("conformance: out of memory\n", stderr);
            exit(2);
        }
        t->data = grown;
        t->capacity = capacity;
    }
    memcpy(t->data + t->length, s, n);
    t->length += n;
    t->data[t->length] = '\0';
}
static void text_printf(Text *t, const char *fmt, ...) {
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    const int n = vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    /* vsnprintf returns the full length even when it had to cut. A text of 600 bytes therefore
       adds the 511 that are in the buffer, not 600. */
    if (n > 0) text_add(t, buffer, (size_t)n < sizeof buffer ? (size_t)n : sizeof buffer - 1);
}
/* UTF-16 as UTF-8; U+0000 (a folder separator in node names) as '/', tab, line ends and '\' escaped. */
static void text_utf16(Text *t, const uint16_t *chars, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t c = chars[i];
        /* A high surrogate counts only with a low one after it, and i + 1 is tested before it is
           read. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. */
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && chars[i + 1] >= 0xDC00 && chars[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            /* A surrogate without its partner has no UTF-8 form, so it is written as U+FFFD. */
            c = 0xFFFD;
        }
        char out[4];
        size_t n = 0;
        /* The separator and the escapes keep a node on one line with tabs only between its
           columns. A real "/" in a name comes out the same as a separator. */
        if (c == 0) out[n++] = '/';
        else if (c == '\t') out[n++] = '\\', out[n++] = 't';
        else if (c == '\n') out[n++] = '\\', out[n++] = 'n';
        else if (c == '\r') out[n++] = '\\', out[n++] = 'r';
        else if (c == '\\') out[n++] = '\\', out[n++] = '\\';
        else if (c < 0x80) out[n++] = (char)c;
        else if (c < 0x800) out[n++] = (char)(0xC0 | (c >> 6)), out[n++] = (char)(0x80 | (c & 0x3F));
        else if (c < 0x10000)
            out[n++] = (char)(0xE0 | (c >> 12)), out[n++] = (char)(0x80 | ((c >> 6) & 0x3F)),
            out[n++] = (char)(0x80 | (c & 0x3F));
        else
            out[n++] = (char)(0xF0 | (c >> 18)), out[n++] = (char)(0x80 | ((c >> 12) & 0x3F)),
            out[n++] = (char)(0x80 | ((c >> 6) & 0x3F)), out[n++] = (char)(0x80 | (c & 0x3F));
        text_add(t, out, n);
    }
}

/* ---- The host's archive: document, archive object, members, outputs --------------------------- */

static ZipArchive g_zip;
/* Set by open_and_list before it makes the first record; new_object, document_open and extract all
   fill with it. */
static unsigned char g_fill; /* the bytes outside the documented fields of every record we make */
/* g_members_open must be back at 0 after the listing and after each extraction, which shows that
   the module closes what it opens. g_archive_closes is set to 0 just before the close that it
   counts. */
static int g_archive_closes, g_members_open, g_member_opens;
/* This array and the name block are made by document_open and must stay valid until the module has
   closed the archive. */
static unsigned char *g_records; /* directory records, DR_SIZE each */
static char *g_name_block;

/* Host data lives after the documented words of an object: at FO_WORDS * W for file objects. */
static unsigned char *new_object(size_t documented, const void *host) {
    unsigned char *block = malloc(documented + W);
    if (block == NULL) exit(2);
    memset(block, g_fill, documented);
    put_ptr(block, documented, host);
    return block;
}

/* Frees the object it was called on, so the module must not use the handle after closing it. */
static void member_close(void *self) {
    unsigned char *block = self;
    zip_member_close(get_ptr(block, FO_WORDS * W));
    free(block);
    --g_members_open;
}
static int32_t member_read(void *self, void *buffer, uint32_t size, uint32_t *count) {
    return zip_member_read(get_ptr(self, FO_WORDS * W), buffer, size, count);
}
/* Members are read-only. The count is set to 0 as well, so that the caller is not left with an old
   value beside the error. */
static int32_t no_write(void *self, const void *buffer, uint32_t size, uint32_t *count) {
    (void)self, (void)buffer, (void)size;
    *count = 0;
    return -1;
}
static int32_t member_seek(void *self, int64_t offset, int32_t origin) {
    return zip_member_seek(get_ptr(self, FO_WORDS * W), offset, origin);
}
/* Members and outputs contain nothing that could be opened, so any such request fails. */
static int32_t refuse_open(void **handle, int32_t kind, void *request, int32_t nine) {
    (void)handle, (void)kind, (void)request, (void)nine;
    return -1;
}

/* Kept globally so that the callbacks can compare it with the pointer the module hands back. Null
   while no document is open. */
static unsigned char *g_archive_object;

/* Kind 40 from the archive object: by entry index, or by exact entry name. */
static int32_t archive_open(void **handle, int32_t kind, void *request, int32_t nine) {
    check(kind == 40, "archive object open: kind %d, not 40", (int)kind);
    check(nine == 9, "archive object open: last argument %d, not 9", (int)nine);
    /* Goes no further with another kind: the offsets used below belong to the kind-40 request. */
    if (kind != 40 || request == NULL) return -1;
    const unsigned char *r = request;
    check(get_ptr(r, MR_ARCHIVE) == g_archive_object, "member request: archive is not the archive object");
    check(get32(r + MR_FLAGS) == 0x10000u, "member request: flags 0x%X", (unsigned)get32(r + MR_FLAGS));
    uint64_t index = get64(r + MR_ENTRY);
    /* An empty path means that the index chooses the member. Otherwise the path does, and the
       index must be all ones so that the two cannot contradict each other. */
    if (r[MR_PATH] != '\0') {
        /* zip_find takes a C string, so a NUL has to be found inside the 512-byte path field
           before the name may be passed on. */
        const void *end = memchr(r + MR_PATH, '\0', 512);
        check(end != NULL, "member request: path without its NUL");
        check(index == UINT64_MAX, "member request by path: entry index is not all ones");
        if (end == NULL) return -1;
        const int64_t found = zip_find(&g_zip, (const char *)r + MR_PATH);
        if (found < 0) return -1;
        index = (uint64_t)found;
    }
    ZipMember *member = zip_member_open(&g_zip, index);
    /* No member could be opened, so nothing has been allocated or counted yet and a plain error is
       enough. */
    if (member == NULL) return -1;
    /* From here the module owns the object and gives it up through member_close. The five
       documented functions are all set, even the two that always refuse. */
    unsigned char *object = new_object(FO_WORDS * W, member);
    put_fn(object, FO_CLOSE * W, (plat_fn)member_close);
    put_fn(object, FO_READ * W, (plat_fn)member_read);
    put_fn(object, FO_WRITE * W, (plat_fn)no_write);
    put_fn(object, FO_SEEK * W, (plat_fn)member_seek);
    put_fn(object, FO_OPEN * W, (plat_fn)refuse_open);
    *handle = object;
    /* Counted after everything has succeeded, so each increment has a matching member_close. */
    ++g_members_open;
    ++g_member_opens;
    return 0;
}

/* Only counts. The memory stays until free_archive_object, so a second close shows up as a wrong
   count in close_document and does not touch freed memory. */
static void archive_close(void *self) {
    check(self == g_archive_object, "archive close: not the archive object");
    ++g_archive_closes;
}

static unsigned char *g_document; /* the document's file object */
#define OPEN_VALUE 0x1234u
#define INFO_WORD 0xC0FFEE01u

/* Kind 39: the module passes the document object in *handle and gets the archive object back. */
static int32_t document_open(void **handle, int32_t kind, void *request, int32_t nine) {
    check(kind == 39, "document open: kind %d, not 39", (int)kind);
    check(nine == 9, "document open: last argument %d, not 9", (int)nine);
    check(handle != NULL && *handle == g_document, "document open: *handle is not the document");
    /* The checks above merely report; this return is what keeps a null request or one of another
       kind from being read. */
    if (kind != 39 || request == NULL || handle == NULL) return -1;
    const unsigned char *r = request;
    /* The open value and the info word were given to VwStreamOpen by open_and_list; finding them
       here shows that the module passes both on unchanged. */
    check(get16(r) == OPEN_VALUE, "kind-39 request: open value 0x%X", (unsigned)get16(r));
    check(get16(r + 2) == 0, "kind-39 request: word at 2 is not 0");
    check(get32(r + 4) == INFO_WORD, "kind-39 request: info word 0x%X", (unsigned)get32(r + 4));
    check(get32(r + 8) == 0, "kind-39 request: flags not 0 on the way in");

    /* One byte more per name for its NUL; this sum is the exact size used by the loop below. */
    size_t names = 0;
    for (uint64_t i = 0; i < g_zip.count; ++i) names += g_zip.entries[i].name_length + 1u;
    /* The extra byte, like the minimum of one record below, keeps an empty archive from asking for
       0 bytes, for which malloc may return null. */
    g_name_block = malloc(names + 1);
    g_records = malloc((size_t)(g_zip.count ? g_zip.count : 1) * DR_SIZE);
    if (g_name_block == NULL || g_records == NULL) exit(2);
    memset(g_records, g_fill, (size_t)(g_zip.count ? g_zip.count : 1) * DR_SIZE);
    size_t at = 0;
    for (uint64_t i = 0; i < g_zip.count; ++i) {
        const ZipEntry *e = &g_zip.entries[i];
        /* The record has 16 bits for the length, so a longer name is cut to 65535 bytes. */
        const uint16_t length = e->name_length > 0xFFFF ? 0xFFFF : (uint16_t)e->name_length;
        put32(g_records + i * DR_SIZE, (uint32_t)at);
        put16(g_records + i * DR_SIZE + 4, length);
        memcpy(g_name_block + at, e->name, length);
        g_name_block[at + length] = '\0';
        /* The offset moves on by the length and the NUL. The names "a.xml" and "b" get the offsets
           0 and 6. */
        at += length + 1u;
    }
    /* Needs no host data, because its functions work on the globals. Only close and open are set;
       its read, write and seek words keep the fill bytes. */
    g_archive_object = new_object(AO_SIZE, NULL);
    put_fn(g_archive_object, FO_CLOSE * W, (plat_fn)archive_close);
    put_fn(g_archive_object, FO_OPEN * W, (plat_fn)archive_open);
    put_ptr(g_archive_object, AO_RECORDS, g_records);
    put64(g_archive_object + AO_COUNT, g_zip.count);
    put_ptr(g_archive_object, AO_NAMES, g_name_block);
    *handle = g_archive_object;
    return 0;
}

/* To be called after the module has closed the archive and its state is freed. Setting the
   pointers to null leaves a clean start for the second listing. */
static void free_archive_object(void) {
    free(g_archive_object);
    free(g_records);
    free(g_name_block);
    g_archive_object = NULL;
    g_records = NULL;
    g_name_block = NULL;
}

/* An output file object over a stdio file (or, with no file, bytes kept in memory). */
typedef struct Output {
    FILE *file;
    unsigned char *bytes;
    size_t size, capacity, position;
    int closes;
} Output;

static Output *output_of(void *self) { return get_ptr(self, FO_WORDS * W); }
/* Counts without closing anything: the output belongs to the host, and extract requires this count
   to stay 0. */
static void output_close(void *self) { ++output_of(self)->closes; }
static int32_t output_write(void *self, const void *buffer, uint32_t size, uint32_t *count) {
    Output *out = output_of(self);
    *count = 0;
    if (out->file != NULL) {
        *count = (uint32_t)fwrite(buffer, 1, size, out->file);
        return *count == size ? 0 : -1;
    }
    /* Grows from 65536 by doubling. If realloc fails, the old block is still valid and out->bytes
       still points at it, so the caller's free works. */
    if (out->position + size > out->capacity) {
        size_t capacity = out->capacity ? out->capacity : 65536;
        while (capacity < out->position + size) capacity *= 2;
        unsigned char *grown = realloc(out->bytes, capacity);
        if (grown == NULL) return -1;
        out->bytes = grown;
        out->capacity = capacity;
    }
    /* After a seek past the end the gap is filled with zeros, as a file would have it. With size
       10 and position 20, a write of 4 bytes clears bytes 10 to 19 and the size becomes 24. */
    if (out->position > out->size) memset(out->bytes + out->size, 0, out->position - out->size);
    memcpy(out->bytes + out->position, buffer, size);
    out->position += size;
    /* Writing over earlier bytes does not change the size; it grows only when the write went
       beyond the end. */
    if (out->position > out->size) out->size = out->position;
    *count = size;
    return 0;
}
static int32_t output_seek(void *self, int64_t offset, int32_t origin) {
    Output *out = output_of(self);
    if (out->file != NULL) return plat_fseek64(out->file, offset, origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET);
    /* Origin 1 counts from the position, 2 from the end and anything else from the start. A
       negative target is refused and the position stays; one past the end is allowed, since
       output_write fills the gap. */
    int64_t target = offset + (origin == 1 ? (int64_t)out->position : origin == 2 ? (int64_t)out->size : 0);
    if (target < 0) return -1;
    out->position = (size_t)target;
    return 0;
}
static int32_t output_read(void *self, void *buffer, uint32_t size, uint32_t *count) {
    (void)self, (void)buffer, (void)size;
    *count = 0;
    return -1;
}

/* The object points at out, so out must live at least as long. The caller frees the object, and
   the collected bytes separately. */
static unsigned char *new_output(Output *out) {
    unsigned char *object = new_object(FO_WORDS * W, out);
    put_fn(object, FO_CLOSE * W, (plat_fn)output_close);
    put_fn(object, FO_READ * W, (plat_fn)output_read);
    put_fn(object, FO_WRITE * W, (plat_fn)output_write);
    put_fn(object, FO_SEEK * W, (plat_fn)output_seek);
    put_fn(object, FO_OPEN * W, (plat_fn)refuse_open);
    return object;
}

/* ---- Output callbacks: one function per id, each with its row's arguments ------------------- */

/* The user words this host gives VwSetUser: every callback must get both back, last. */
static int g_user_word_target;
/* Two different values, so that a module that swaps the words is noticed too. The second is a
   plain number and not an address: the module may only hand it back. */
static void *const USER1 = &g_user_word_target;
#define USER2 ((void *)(uintptr_t)0x5EC0D0u)

/* Tells on_call which rules apply. It has to be set before the module is entered; a callback that
   arrives in PHASE_NONE, for example during VwStreamOpen, is a failure. */
enum Phase { PHASE_NONE, PHASE_SECTION, PHASE_LISTING, PHASE_EXTRACTION };
static enum Phase g_phase;

/* One call as it arrived, with copies of what it points to. */
typedef struct CallRec {
    int id;
    intptr_t a, b, c, d;
    uint16_t *chars; /* 129: the text */
    uint32_t words[4]; /* 9: the block (4 words for the locator, 1 otherwise); 49: the field id */
} CallRec;

/* The section definition, call by call: 18, 19, 90, 13, (100, 101, 99) x 14, 17. */
static const uint32_t FIELD_DEFS[14][6] = {
    {0x19, 0x13689, 5, 0, 0x0C000000, 0x1000B}, {0x19, 0x1367C, 5, 0, 0, 0x1000B},
    {0x19, 0x1366A, 5, 0, 0, 0x1000B},          {0x19, 0x1366B, 5, 0, 0, 0x1000B},
    {0x19, 0x1366D, 5, 0, 0, 0x1000B},          {0x19, 0x1367D, 5, 0, 0, 0x1000B},
    {0x19, 0x1367F, 5, 0, 0, 0x1000B},          {0x19, 0x13681, 5, 0, 0, 0x1000B},
    {0x19, 0x14F21, 5, 0, 0, 0x1000B},          {0x19, 0x14E3F, 5, 0, 0, 0x1000B},
    {0x19, 0x13676, 5, 0, 0, 0x1000B},          {0, 0xFFFFFFFF, 0, 0, 0x18000000, 1},
    {0, 0xFFFFFFFF, 0, 0, 0x1C000000, 1},       {0, 0x13, 0, 0, 0, 0x13},
};
static int g_section_step; /* calls of the section definition so far */

static void section_call(int id, intptr_t a, intptr_t b, intptr_t c, intptr_t d, const char *name) {
    /* Counts also past the expected end, so that open_and_list can compare the total. */
    const int step = g_section_step++;
    if (step == 0) check(id == 18 && a == 10 && b == 0 && c == 0, "section call 0: %d (%ld, %ld, %ld)", id, (long)a, (long)b, (long)c);
    else if (step == 1) check(id == 19 && name != NULL && strcmp(name, "Email Archive Section") == 0, "section call 1: %d", id);
    else if (step == 2) check(id == 90 && (uint32_t)a == 0x14B00000u, "section call 2: %d", id);
    else if (step == 3) check(id == 13, "section call 3: %d", id);
    else if (step < 4 + 14 * 3) {
        /* Steps 4 to 45 are the 14 fields with three calls each. Step 9 gives row (9 - 4) / 3 = 1
           and part 5 % 3 = 2, the closing call of the second field. The messages number the fields
           from 1. */
        const int row = (step - 4) / 3, part = (step - 4) % 3;
        /* The arguments are compared as 32-bit values, because 0xFFFFFFFF may arrive in a wider
           intptr_t either as that number or sign-extended as -1. */
        const uint32_t *f = FIELD_DEFS[row];
        if (part == 0)
            check(id == 100 && (uint32_t)a == f[0] && (uint32_t)b == f[1] && (uint32_t)c == f[2],
                  "field definition %d: callback %d (0x%lX, 0x%lX, 0x%lX)", row + 1, id, (long)a, (long)b, (long)c);
        else if (part == 1)
            check(id == 101 && (uint32_t)a == f[3] && (uint32_t)b == f[4] && (uint32_t)c == f[5],
                  "field attributes %d: callback %d (0x%lX, 0x%lX, 0x%lX)", row + 1, id, (long)a, (long)b, (long)c);
        else
            check(id == 99 && a == 0x4F && b == 2 && c == 0 && d == 0, "field definition end %d: callback %d", row + 1, id);
    } else if (step == 4 + 14 * 3) {
        check(id == 17, "section call %d: %d, not 17", step, id);
    } else {
        check(0, "section: call %d (callback %d) after the end", step, id);
    }
}

/* The listing: calls of the current node, validated at its break. */
static CallRec *g_node_calls;
static size_t g_node_count_calls, g_node_capacity;
/* Counts from 0 and moves on at each entry break. It equals the number of entries once the listing
   is through. */
static uint64_t g_entry;        /* the entry the listing is at */
/* Set to 0 at each entry break. The item number that the module uses is one higher, since items
   count from 1. */
static uint32_t g_entry_items;  /* nodes of it so far */
static uint32_t g_nodes;        /* nodes so far */
/* When set, on_call answers an entry break with 1, which asks the module to return from
   VwStreamRead. */
static int g_entry_breaks, g_end_breaks, g_stop_after_entry;
static Text *g_listing;          /* where the nodes are written as text */
static uint32_t *g_entry_failures; /* callback 20 per entry */
static uint32_t *g_entry_nodes;
typedef struct NodeRef {
    uint32_t entry, item;
} NodeRef;
/* Indexed by node number, and says where each node came from. extract_all uses it to ask for the
   same item a second time by entry and item. */
static NodeRef *g_node_refs;

/* Counted during one extraction and reset by extract; the second should stay 0, as callback 20 is
   the only one allowed there. */
static int g_errors_in_extraction, g_other_in_extraction;

static void listing_push(const CallRec *call) {
    if (g_node_count_calls == g_node_capacity) {
        g_node_capacity = g_node_capacity ? g_node_capacity * 2 : 256;
        g_node_calls = realloc(g_node_calls, g_node_capacity * sizeof *g_node_calls);
        if (g_node_calls == NULL) exit(2);
    }
    /* A shallow copy, so the record in the buffer takes over the text that chars points to. */
    g_node_calls[g_node_count_calls++] = *call;
}

static void node_calls_clear(void) {
    /* chars is null for calls without text, which free accepts. */
    for (size_t i = 0; i < g_node_count_calls; ++i) free(g_node_calls[i].chars);
    g_node_count_calls = 0;
}

/* In the order in which a node reports its fields. validate_node uses the same index for both
   arrays, so they have to be changed together. */
static const uint32_t LABELS[10] = {0x1367C, 0x1366A, 0x1366B, 0x1366D, 0x13683,
                                    0x1367F, 0x13681, 0x13727, 0x13675, 0x136D1};
static const char *const LABEL_NAMES[10] = {"from", "to", "cc", "subject", "sent",
                                           "received", "modified", "organizer", "display", "title"};

/* One node's calls, in the order of the node report; writes the node's line. */
static void validate_node(void) {
    const CallRec *c = g_node_calls;
    const size_t n = g_node_count_calls;
    size_t i = 0;
    int ok = 1;
/* Tests i < n before the condition, so a node with too few calls fails the check and the condition
   is not read past the end. */
#define EXPECT_CALL(cond, ...) \
    do {                       \
        if (!check(i < n && (cond), __VA_ARGS__)) { ok = 0; goto done; } \
    } while (0)
    Text line = {0};
    text_printf(&line, "node %u\tentry %u\titem %u\t", (unsigned)g_nodes, (unsigned)g_entry, (unsigned)(g_entry_items + 1));
    EXPECT_CALL(c[i].id == 103, "node %u: starts with callback %d, not 103", (unsigned)g_nodes, i < n ? c[i].id : -1);
    ++i;
    /* The name must not be empty, unlike the text of a field, which may have length 0. */
    EXPECT_CALL(c[i].id == 129 && (uint32_t)c[i].c == 0x14B00000u && c[i].b > 0, "node %u: name text", (unsigned)g_nodes);
    text_utf16(&line, c[i].chars, (size_t)c[i].b);
    ++i;
    EXPECT_CALL(c[i].id == 2 && c[i].a == 13, "node %u: name not followed by 2 (13)", (unsigned)g_nodes);
    ++i;
    /* Counts the fields that are present, not their places. If the subject at index 3 is the first
       one present, its start and end carry 0 and the next present field carries 1. */
    uint32_t counter = 0;
    for (int field = 0; field < 10; ++field) {
        /* A start call marks a present field. An absent field still sends its text start and the
           closing 2 (13), so all ten are walked either way. */
        const int has = i < n && c[i].id == 49;
        if (has) {
            /* Any call 49 counted as a start above; the label checked here is what catches a field
               that comes out of its order. */
            EXPECT_CALL(c[i].a == 0x290004 && (uint32_t)c[i].b == counter && c[i].words[0] == LABELS[field],
                        "node %u field %d: field start (0x%lX, %ld, 0x%X)", (unsigned)g_nodes, field, (long)c[i].a,
                        (long)c[i].b, (unsigned)c[i].words[0]);
            ++i;
            EXPECT_CALL(c[i].id == 90 && (uint32_t)c[i].a == 0x14B00000u, "node %u field %d: no character set", (unsigned)g_nodes, field);
            ++i;
        }
        EXPECT_CALL(c[i].id == 103, "node %u field %d: no text start", (unsigned)g_nodes, field);
        ++i;
        if (has) text_printf(&line, "\t%s=", LABEL_NAMES[field]);
        /* The sender's text may be left out. If there is one, it needs a field start before it and
           at least one character. */
        if (field == 0) {
            if (i < n && c[i].id == 129) {
                EXPECT_CALL(has && c[i].b > 0 && (uint32_t)c[i].c == 0x14B00000u, "node %u: sender text", (unsigned)g_nodes);
                text_utf16(&line, c[i].chars, (size_t)c[i].b);
                ++i;
            }
        } else if (field <= 2) {
            /* Any number of addresses, with callback 1 and the value 59, the code of ";", between
               them. */
            int texts = 0;
            while (i < n && (c[i].id == 129 || c[i].id == 1)) {
                if (c[i].id == 1) {
                    EXPECT_CALL(c[i].a == 59, "node %u: separator %ld, not 59", (unsigned)g_nodes, (long)c[i].a);
                    text_add(&line, ";", 1);
                } else {
                    EXPECT_CALL(c[i].b > 0 && (uint32_t)c[i].c == 0x14B00000u, "node %u: address text", (unsigned)g_nodes);
                    text_utf16(&line, c[i].chars, (size_t)c[i].b);
                    ++texts;
                }
                ++i;
            }
            if (!has) EXPECT_CALL(texts == 0, "node %u: addresses without a field start", (unsigned)g_nodes);
        } else {
            EXPECT_CALL(c[i].id == 129 && (uint32_t)c[i].c == 0x14B00000u && c[i].b >= 0,
                        "node %u field %d: no text", (unsigned)g_nodes, field);
            /* These fields send a text even when they are absent, with length 0. So a start and a
               nonempty text must go together: neither may occur alone. */
            EXPECT_CALL((c[i].b > 0) == has, "node %u field %d: text length %ld and field start disagree", (unsigned)g_nodes, field, (long)c[i].b);
            text_utf16(&line, c[i].chars, (size_t)c[i].b);
            ++i;
        }
        if (has) {
            /* The end repeats the number of its start; only then does the counter move on to the
               next present field. */
            EXPECT_CALL(c[i].id == 50 && c[i].a == 0x290004 && (uint32_t)c[i].b == counter,
                        "node %u field %d: field end", (unsigned)g_nodes, field);
            ++i;
            ++counter;
        }
        EXPECT_CALL(c[i].id == 2 && c[i].a == 13, "node %u field %d: no 2 (13) after it", (unsigned)g_nodes, field);
        ++i;
    }
    /* Three data blocks end the node: the kind, the class and the locator. The first two are each
       followed by 2 (13), the locator by nothing. */
    EXPECT_CALL(c[i].id == 9, "node %u: no kind block", (unsigned)g_nodes);
    text_printf(&line, "\tkind=0x%X", (unsigned)c[i].words[0]);
    ++i;
    EXPECT_CALL(c[i].id == 2 && c[i].a == 13, "node %u: no 2 (13) after the kind", (unsigned)g_nodes);
    ++i;
    EXPECT_CALL(c[i].id == 9, "node %u: no class block", (unsigned)g_nodes);
    text_printf(&line, "\tclass=%u", (unsigned)c[i].words[0]);
    ++i;
    EXPECT_CALL(c[i].id == 2 && c[i].a == 13, "node %u: no 2 (13) after the class", (unsigned)g_nodes);
    ++i;
    EXPECT_CALL(c[i].id == 9, "node %u: no locator", (unsigned)g_nodes);
    /* A plain check without the jump: a wrong locator does not shift the calls, so the test for
       surplus calls below still makes sense. */
    check(c[i].words[0] == 16 && c[i].words[1] == 0 && c[i].words[2] == (uint32_t)g_entry &&
              c[i].words[3] == g_entry_items + 1,
          "node %u: locator (%u, %u, %u, %u), entry %u item %u expected", (unsigned)g_nodes, (unsigned)c[i].words[0],
          (unsigned)c[i].words[1], (unsigned)c[i].words[2], (unsigned)c[i].words[3], (unsigned)g_entry,
          (unsigned)(g_entry_items + 1));
    ++i;
    check(i == n, "node %u: %u calls after the locator", (unsigned)g_nodes, (unsigned)(n - i));
done:
#undef EXPECT_CALL
    (void)ok;
    /* Reached by good and bad nodes alike. A line cut short by a failure still ends properly, and
       the counts below stay in step with the module's node numbers. */
    text_add(&line, "\n", 1);
    if (g_listing != NULL) text_add(g_listing, line.data, line.length);
    free(line.data);
    g_node_refs = realloc(g_node_refs, (g_nodes + 1) * sizeof *g_node_refs);
    if (g_node_refs == NULL) exit(2);
    g_node_refs[g_nodes].entry = (uint32_t)g_entry;
    g_node_refs[g_nodes].item = g_entry_items + 1;
    ++g_nodes;
    ++g_entry_items;
    /* The array has one element more than there are entries, so a node wrongly sent after the last
       entry still has a place. */
    ++g_entry_nodes[g_entry];
    /* Must come last, since the text of the stored calls is used above. */
    node_calls_clear();
}

static int g_calls_by_id[146];

/* Every callback arrives here with its row's arguments (0 for the ones it has not). */
static intptr_t on_call(int id, intptr_t a, intptr_t b, intptr_t c, intptr_t d, void *u1, void *u2) {
    ++g_calls_by_id[id];
    /* Checked in every phase. As the user words come last, a module that passes one argument too
       many or too few moves them, and it shows here. */
    check(u1 == USER1 && u2 == USER2, "callback %d: user words %p, %p", id, u1, u2);
    if (g_phase == PHASE_SECTION) {
        section_call(id, a, b, c, d, id == 19 ? (const char *)a : NULL);
        return 0;
    }
    if (g_phase == PHASE_EXTRACTION) {
        if (id == 20) {
            check(a == 461, "extraction error callback: %ld, not 461", (long)a);
            ++g_errors_in_extraction;
        } else {
            ++g_other_in_extraction;
        }
        return 0;
    }
    if (g_phase != PHASE_LISTING) {
        check(0, "callback %d outside a section, listing or extraction", id);
        return 0;
    }
    /* Callback 5 ends something: 5 a node, 11 an entry and 2 the archive. It is not stored among
       the calls of the node. */
    if (id == 5) {
        check(b == 0, "break: second argument %ld, not 0", (long)b);
        if (a == 5) {
            validate_node();
            return 0;
        }
        /* A node must have had its own break before the entry or the archive ends. Calls left over
           are reported and dropped, so that they do not spoil the next node. */
        check(g_node_count_calls == 0, "break %ld inside a node", (long)a);
        node_calls_clear();
        if (a == 11) {
            check(g_entry < g_zip.count, "entry break past the last entry");
            ++g_entry_breaks;
            ++g_entry;
            g_entry_items = 0;
            /* 1 makes the module stop after this entry. open_and_list depends on it when it
               expects one entry for each VwStreamRead. */
            return g_stop_after_entry ? 1 : 0;
        }
        check(a == 2, "break kind %ld", (long)a);
        /* The archive may end only after a break for each entry, including those without any node. */
        check(g_entry == g_zip.count, "end of the archive at entry %u of %u", (unsigned)g_entry, (unsigned)g_zip.count);
        ++g_end_breaks;
        return 0;
    }
    if (id == 20) {
        check(a == 461, "error callback: %ld, not 461", (long)a);
        check(g_node_count_calls == 0, "error callback inside a node");
        /* Charged to the entry being listed; after the last one there is none to charge. */
        if (g_entry < g_zip.count) ++g_entry_failures[g_entry];
        return 0;
    }
    CallRec rec = {id, a, b, c, d, NULL, {0, 0, 0, 0}};
    if (id == 129) {
        /* The length counts 16-bit units, not bytes, so the copy below takes twice as many bytes.
           A null pointer is accepted only with length 0. */
        check(b >= 0 && (b == 0 || a != 0), "text: %ld characters at %p", (long)b, (void *)a);
        if (b > 0) {
            rec.chars = malloc((size_t)b * 2);
            if (rec.chars == NULL) exit(2);
            memcpy(rec.chars, (const void *)a, (size_t)b * 2);
        }
    } else if (id == 9) {
        check(a != 0, "data block: null");
        /* The third block of a node is its 16-byte locator; the others are one word. */
        int blocks = 0;
        /* Counts the data blocks already stored for this node. Two before it make this the locator
           with 16 bytes; copying 16 from either of the others would read beyond its single word. */
        for (size_t i = 0; i < g_node_count_calls; ++i) blocks += g_node_calls[i].id == 9;
        if (a != 0) memcpy(rec.words, (const void *)a, blocks == 2 ? 16 : 4);
    } else if (id == 49) {
        check(c != 0, "field start: null field id");
        /* The third argument is a pointer to the label, so the value itself is copied for
           validate_node. */
        if (c != 0) memcpy(rec.words, (const void *)c, 4);
    } else if (id != 1 && id != 2 && id != 50 && id != 90 && id != 103) {
        /* These ids are in the table but belong elsewhere, like the section calls 13 and 17 to 19.
           They are reported and not stored, so the node's order can still be checked. */
        check(0, "callback %d during a listing", id);
        return 0;
    }
    listing_push(&rec);
    return 0;
}

/* Each function has exactly the arguments of its id, then the two user words, and hands on_call
   zeros for the rest: cb50 passes a and b, then 0 and 0. One shared function with a fixed list
   could not show a wrong argument count. */
static intptr_t cb1(intptr_t a, void *u1, void *u2) { return on_call(1, a, 0, 0, 0, u1, u2); }
static intptr_t cb2(intptr_t a, void *u1, void *u2) { return on_call(2, a, 0, 0, 0, u1, u2); }
static intptr_t cb5(intptr_t a, intptr_t b, void *u1, void *u2) { return on_call(5, a, b, 0, 0, u1, u2); }
static intptr_t cb9(intptr_t a, void *u1, void *u2) { return on_call(9, a, 0, 0, 0, u1, u2); }
static intptr_t cb13(void *u1, void *u2) { return on_call(13, 0, 0, 0, 0, u1, u2); }
static intptr_t cb17(void *u1, void *u2) { return on_call(17, 0, 0, 0, 0, u1, u2); }
static intptr_t cb18(intptr_t a, intptr_t b, intptr_t c, void *u1, void *u2) { return on_call(18, a, b, c, 0, u1, u2); }
static intptr_t cb19(intptr_t a, void *u1, void *u2) { return on_call(19, a, 0, 0, 0, u1, u2); }
static intptr_t cb20(intptr_t a, void *u1, void *u2) { return on_call(20, a, 0, 0, 0, u1, u2); }
static intptr_t cb49(intptr_t a, intptr_t b, intptr_t c, void *u1, void *u2) { return on_call(49, a, b, c, 0, u1, u2); }
static intptr_t cb50(intptr_t a, intptr_t b, void *u1, void *u2) { return on_call(50, a, b, 0, 0, u1, u2); }
static intptr_t cb90(intptr_t a, void *u1, void *u2) { return on_call(90, a, 0, 0, 0, u1, u2); }
static intptr_t cb99(intptr_t a, intptr_t b, intptr_t c, intptr_t d, void *u1, void *u2) { return on_call(99, a, b, c, d, u1, u2); }
static intptr_t cb100(intptr_t a, intptr_t b, intptr_t c, void *u1, void *u2) { return on_call(100, a, b, c, 0, u1, u2); }
static intptr_t cb101(intptr_t a, intptr_t b, intptr_t c, void *u1, void *u2) { return on_call(101, a, b, c, 0, u1, u2); }
static intptr_t cb103(void *u1, void *u2) { return on_call(103, 0, 0, 0, 0, u1, u2); }
static intptr_t cb129(intptr_t a, intptr_t b, intptr_t c, void *u1, void *u2) { return on_call(129, a, b, c, 0, u1, u2); }

/* Any other id: installed so that a call of it is seen. */
static intptr_t cb_other(void *u1, void *u2) {
    (void)u1, (void)u2;
    /* The same function is installed for all these ids and is not told which one was meant, so the
       message cannot name it. */
    check(0, "a callback id outside the table was called");
    return 0;
}

/* Read twice: new_state installs these functions, and main takes the ids as the list of callbacks
   that may occur. */
static const struct {
    int id;
    RoutineSlot fn;
} CALLBACKS[] = {
    {1, (RoutineSlot)cb1},     {2, (RoutineSlot)cb2},     {5, (RoutineSlot)cb5},     {9, (RoutineSlot)cb9},
    {13, (RoutineSlot)cb13},   {17, (RoutineSlot)cb17},   {18, (RoutineSlot)cb18},   {19, (RoutineSlot)cb19},
    {20, (RoutineSlot)cb20},   {49, (RoutineSlot)cb49},   {50, (RoutineSlot)cb50},   {90, (RoutineSlot)cb90},
    {99, (RoutineSlot)cb99},   {100, (RoutineSlot)cb100}, {101, (RoutineSlot)cb101}, {103, (RoutineSlot)cb103},
    {129, (RoutineSlot)cb129},
};

/* ---- Progress ---------------------------------------------------------------------------------------- */

static int g_progress_calls;
/* extract sets this to -1 first and expects 100 after a success, so a run without any progress
   call does not pass. */
static int32_t g_progress_last;
/* Only its address matters: it is the data pointer that must come back, and it also serves as a
   handle in the local up and down checks. */
static int g_progress_token;

static int32_t on_progress(void *data, int32_t progress) {
    check(data == &g_progress_token, "progress: data %p", data);
    ++g_progress_calls;
    g_progress_last = progress;
    return 0;
}

/* ---- The runs ------------------------------------------------------------------------------------------ */

static void load_entry_points(void *module) {
    static const char *const EXPORTS[21] = {
        "VwGetRtns",     "VwStreamOpen",   "VwStreamSection", "VwStreamRead",   "VwStreamSeek",
        "VwStreamTell",  "VwGetInfo",      "VwGetData",       "VwSetData",      "VwLocalUp",
        "VwLocalDown",   "VwAllocProc",    "VwFreeProc",      "VwSetUser",      "VwSetSoRtn",
        "VwStreamClose", "VwDoSpecial",    "SODummy",         "VwStreamReadRecord", "VwGetSectionDataFunc",
        "VwSetSectionDataFunc"};
    for (int i = 0; i < 21; ++i) check(plat_symbol(module, EXPORTS[i]) != NULL, "export %s missing", EXPORTS[i]);
    M.get_rtns = (GetRtnsFn)plat_symbol(module, "VwGetRtns");
    /* Without the table nothing can be tested, so this ends the program and is not just counted as
       a failure. */
    if (M.get_rtns == NULL) {
        fprintf(stderr, "conformance: no VwGetRtns\n");
        exit(2);
    }

    /* The table by version: untouched slots keep the host's sentinel. */
    RoutineSlot sentinel = (RoutineSlot)cb_other;
    RoutineSlot table[ROUTINE_SLOTS];
    for (int i = 0; i < ROUTINE_SLOTS; ++i) table[i] = sentinel;
    /* At version 0 the module must leave slots 0 to 33 alone and still clear 34 and 35. */
    M.get_rtns(table, 0);
    for (int i = 0; i < 34; ++i) check(table[i] == sentinel, "version 0: slot %d written", i);
    check(table[34] == NULL && table[35] == NULL, "version 0: slots 34, 35 not cleared");
    /* The table is refilled before each request; otherwise slots written by the last one would
       look as if this one had written them. */
    for (int i = 0; i < ROUTINE_SLOTS; ++i) table[i] = sentinel;
    /* At version 18 the slots from 18 to 33 must stay untouched; the next request shows slot 18
       written at version 30. */
    M.get_rtns(table, 18);
    check(table[18] == sentinel, "version 18: slot 18 written");
    for (int i = 19; i < 34; ++i) check(table[i] == sentinel, "version 18: slot %d written", i);
    for (int i = 0; i < ROUTINE_SLOTS; ++i) table[i] = sentinel;
    M.get_rtns(table, 30);
    check(table[3] == table[4], "slots 3 and 4 differ");
    check(table[15] == NULL && table[16] == NULL, "slots 15, 16 not null");
    /* At version 30 the rest of the table is set to null, not left alone as above. */
    for (int i = 19; i < ROUTINE_SLOTS; ++i) check(table[i] == NULL, "version 30: slot %d not null", i);
    /* The slots must hold the same addresses as the exported names, so both ways lead to one
       routine. */
    check(table[17] == plat_symbol(module, "SODummy"), "slot 17 is not the no-op routine");
    check(table[18] == plat_symbol(module, "VwDoSpecial"), "slot 18 is not VwDoSpecial");
    check(table[0] == plat_symbol(module, "VwStreamOpen"), "slot 0 is not VwStreamOpen");
    for (int i = 0; i <= 14; ++i) check(table[i] != NULL && table[i] != sentinel, "slot %d empty", i);

    /* Taken from the version 30 table, the last one filled. Slot 4 is not kept, because it was
       just checked to equal slot 3. */
    M.open = (StreamOpenFn)table[0];
    M.section = (StreamFn)table[1];
    M.read = (StreamFn)table[2];
    M.seek = (StreamFn)table[3];
    M.info = (GetInfoFn)table[5];
    M.get_data = (GetDataFn)table[6];
    M.set_data = (SetDataFn)table[7];
    M.local_up = (LocalUpFn)table[8];
    M.local_down = (LocalDownFn)table[9];
    M.alloc = (AllocProcFn)table[10];
    M.free_state = (FreeProcFn)table[11];
    M.set_user = (SetUserFn)table[12];
    M.set_so_rtn = (SetSoRtnFn)table[13];
    M.close = (StreamCloseFn)table[14];
    M.noop = table[17];
    M.do_special = (DoSpecialFn)table[18];
}

static void check_information(void) {
    /* The id, the number of bytes it writes and the value. Ids 8 and 9 are text and are checked
       further down. */
    static const struct {
        uint16_t id;
        int width;
        uint32_t value;
    } ROWS[] = {{1, 2, 56}, {2, 2, 72}, {3, 2, 1}, {4, 2, 400}, {5, 2, 440}, {6, 2, 1},
                {7, 2, 1381}, {10, 2, 56}, {11, 2, 0}, {12, 4, 0x12345678}, {13, 4, 0}};
    for (size_t r = 0; r < sizeof ROWS / sizeof ROWS[0]; ++r) {
        unsigned char out[16];
        /* The fill shows how far the module writes. For id 7 the value 1381 is 0x0565, so the
           bytes must be 65 05 and then still AA. */
        memset(out, 0xAA, sizeof out);
        check(M.info(out, ROWS[r].id) == 1, "information %u: result", ROWS[r].id);
        const uint32_t got = ROWS[r].width == 2 ? get16(out) : get32(out);
        check(got == ROWS[r].value, "information %u: %u, not %u", ROWS[r].id, (unsigned)got, (unsigned)ROWS[r].value);
        check(out[ROWS[r].width] == 0xAA, "information %u: wrote too much", ROWS[r].id);
    }
    unsigned char date[16], time[16];
    memset(date, '#', sizeof date);
    memset(time, '#', sizeof time);
    /* The date is 11 characters with a space at index 3, the time 8 with colons at 2 and 5. The
       "#" after each NUL must survive. */
    check(M.info(date, 8) == 1 && date[11] == '\0' && date[12] == '#' && date[3] == ' ', "information 8: build date form");
    check(M.info(time, 9) == 1 && time[8] == '\0' && time[9] == '#' && time[2] == ':' && time[5] == ':', "information 9: build time form");
    for (int id = 0; id < 3; ++id) {
        /* One id below the known range, one just above it and the largest possible. Each must
           return 0 and leave the buffer as it was. */
        const uint16_t unknown = id == 0 ? 0 : id == 1 ? 14 : 0xFFFF;
        unsigned char out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        check(M.info(out, unknown) == 0 && out[0] == 0xAA, "information %u: not refused", unknown);
    }
    /* The no-op routine stands in for a callback of any argument count. */
    check(((NoOpAs0)M.noop)(NULL, NULL) == 0, "no-op routine with no arguments");
    check(((NoOpAs4)M.noop)(1, 2, 3, 4, NULL, NULL) == 0, "no-op routine with four arguments");
    /* Called without a file or a state, so the routine must return 0 without using either. */
    check(M.seek(NULL, NULL) == 0, "VwStreamSeek");
    void *out = NULL;
    M.local_down(&g_progress_token, &out);
    check(out == &g_progress_token, "VwLocalDown stores the handle");
}

/* A new state with this host's callbacks and user words. */
static void *new_state(void) {
    void *state = M.alloc();
    if (state == NULL) {
        fprintf(stderr, "conformance: VwAllocProc gave no state\n");
        exit(2);
    }
    /* Eight bytes more than the block, so that a write past its 56 bytes lands in the buffer; the
       first of them is checked. */
    unsigned char save[SAVE_SIZE + 8];
    memset(save, 0xAA, sizeof save);
    M.get_data(save, state);
    int zero = 1;
    for (int i = 0; i < SAVE_SIZE; ++i) zero &= save[i] == 0;
    check(zero && save[SAVE_SIZE] == 0xAA, "a new state's save block is not 56 zero bytes");
    void *handle = NULL;
    M.local_up(&g_progress_token, &handle, state);
    check(handle == &g_progress_token, "VwLocalUp stores the handle");
    /* Every id gets the reporting function first and the known ones are replaced afterwards. In
       the other order the known callbacks would be overwritten. */
    for (int id = 1; id <= 145; ++id) M.set_so_rtn((int16_t)id, (RoutineSlot)cb_other, state);
    for (size_t i = 0; i < sizeof CALLBACKS / sizeof CALLBACKS[0]; ++i)
        M.set_so_rtn((int16_t)CALLBACKS[i].id, CALLBACKS[i].fn, state);
    M.set_user(USER1, USER2, state);
    return state;
}

/* Opens the document, lists it one entry per VwStreamRead; the nodes go to listing. */
static void *open_and_list(unsigned char fill, Text *listing) {
    /* Has to come first: each record made below and during the calls takes its fill from here. */
    g_fill = fill;
    void *state = new_state();
    /* Only the open function is set. The module is expected to ask the document for its archive,
       not to read it as a file. */
    g_document = new_object(FO_WORDS * W, NULL);
    put_fn(g_document, FO_OPEN * W, (plat_fn)document_open);
    unsigned char info[16];
    memset(info, 0, sizeof info);
    /* The info word lies at offset 12 of this block; document_open expects to see it again. The
       third argument of the call below is documented as ignored, so it gets an odd value. */
    put32(info + 12, INFO_WORD);
    check(M.open(g_document, OPEN_VALUE, 0xDEADu, info, state) == 0, "VwStreamOpen did not open");

    /* The phase changes only after the open, which must not make any output callbacks. */
    g_phase = PHASE_SECTION;
    g_section_step = 0;
    check(M.section(NULL, state) == 0, "VwStreamSection result");
    /* 4 opening calls, 14 fields with 3 calls each and 1 closing call make 47. */
    check(g_section_step == 4 + 14 * 3 + 1, "section: %d calls, not 47", g_section_step);

    g_phase = PHASE_LISTING;
    g_listing = listing;
    g_entry = 0;
    g_entry_items = 0;
    g_nodes = 0;
    g_entry_breaks = g_end_breaks = 0;
    g_stop_after_entry = 1;
    /* Left from an earlier listing, as extract_all still needed them after open_and_list had
       returned. The first time they are null. */
    free(g_entry_failures);
    free(g_entry_nodes);
    free(g_node_refs);
    /* Must be null again, because validate_node grows this array with realloc. */
    g_node_refs = NULL;
    /* One element more than the entries: calloc is not asked for 0, and the index equal to the
       count is still inside. */
    g_entry_failures = calloc((size_t)g_zip.count + 1, sizeof *g_entry_failures);
    g_entry_nodes = calloc((size_t)g_zip.count + 1, sizeof *g_entry_nodes);
    if (g_entry_failures == NULL || g_entry_nodes == NULL) exit(2);
    /* The host stops after every entry: each call examines exactly one, and the save block says where. */
    for (uint64_t call = 0; call <= g_zip.count + 1 && g_end_breaks == 0; ++call) {
        const int before = g_entry_breaks;
        check(M.read(NULL, state) == 0, "VwStreamRead result");
        if (call < g_zip.count) check(g_entry_breaks == before + 1, "VwStreamRead %u: %d entries", (unsigned)call, g_entry_breaks - before);
        unsigned char save[SAVE_SIZE];
        M.get_data(save, state);
        /* The first 8 bytes of the save block hold the entry to be read next. After the break for
           entry 0 both numbers are 1. */
        check(get64(save) == g_entry, "save block: next entry %u, listing at %u", (unsigned)get64(save), (unsigned)g_entry);
    }
    check(g_end_breaks == 1, "end-of-archive breaks: %d", g_end_breaks);
    check(g_entry_breaks == (int)g_zip.count, "entry breaks %d for %u entries", g_entry_breaks, (unsigned)g_zip.count);
    check(g_members_open == 0, "%d member streams left open after the listing", g_members_open);
    /* A read after the end sends the end break alone. */
    g_end_breaks = 0;
    const int breaks = g_entry_breaks;
    M.read(NULL, state);
    check(g_end_breaks == 1 && g_entry_breaks == breaks, "a read after the end");
    /* The failures come after all the nodes. They are part of the text that the two listings must
       have in common. */
    if (listing != NULL)
        for (uint64_t e = 0; e < g_zip.count; ++e)
            if (g_entry_failures[e] != 0)
                text_printf(listing, "failure\tentry %u\t%s\t%u\n", (unsigned)e, g_zip.entries[e].name, (unsigned)g_entry_failures[e]);
    return state;
}

/* The order matters: the module closes the archive, its state is freed, and only then do the
   records and names it was pointed to go away. */
static void close_document(void *state) {
    g_archive_closes = 0;
    M.close(NULL, state);
    check(g_archive_closes == 1, "VwStreamClose closed the archive object %d times", g_archive_closes);
    M.free_state(state);
    free_archive_object();
    free(g_document);
    g_document = NULL;
}

static int write_file(const char *path, const unsigned char *bytes, size_t size) {
    FILE *file = fopen(path, "wb");
    if (file == NULL) return -1;
    const int ok = fwrite(bytes, 1, size, file) == size;
    /* fclose runs whether or not the write succeeded, and its result counts too, because buffered
       data may fail to reach the disk only then. */
    return fclose(file) == 0 && ok ? 0 : -1;
}

/* One VwDoSpecial into memory: its result, status word and bytes. */
static int32_t extract(void *state, int by_entry, uint32_t node, uint32_t entry, uint32_t item, Output *out,
                       uint16_t *status) {
    /* With no file set, the output collects its bytes in memory. The caller frees them whatever
       the result is. */
    memset(out, 0, sizeof *out);
    unsigned char *object = new_output(out);
    unsigned char request[XR_SIZE];
    memset(request, g_fill, sizeof request);
    put_ptr(request, XR_OUTPUT, object);
    /* The flag chooses what the module goes by: 1 the entry and item numbers, 0 the node number. */
    request[XR_FLAGS] = by_entry ? 1 : 0;
    put32(request + XR_NODE, node);
    put32(request + XR_ENTRY, entry);
    put32(request + XR_ITEM, item);
    g_phase = PHASE_EXTRACTION;
    g_errors_in_extraction = g_other_in_extraction = 0;
    g_progress_calls = 0;
    g_progress_last = -1;
    *status = 0xBEEF;
    const int32_t rc = M.do_special(NULL, request, on_progress, &g_progress_token, status, 0, state);
    g_phase = PHASE_NONE;
    /* Only the object goes; out keeps its bytes and its close count for the checks and the caller. */
    free(object);
    check(out->closes == 0, "the module closed the host's output object");
    check(g_other_in_extraction == 0, "extraction: %d callbacks other than 20", g_other_in_extraction);
    check(g_members_open == 0, "extraction left %d member streams open", g_members_open);
    /* Success means status 0, no error callback and progress that ended at 100. Both refusals, 18
       and 15, must set status 2; any other result is a failure. */
    if (rc == 0) {
        check(*status == 0 && g_errors_in_extraction == 0, "extraction: status %u, %d errors on success", *status, g_errors_in_extraction);
        check(g_progress_calls > 0 && g_progress_last == 100, "extraction: progress ends at %d", (int)g_progress_last);
    } else if (rc == 18) {
        check(*status == 2, "extraction failed with status %u", *status);
    } else {
        check(rc == 15 && *status == 2, "extraction: result %d, status %u", (int)rc, *status);
    }
    return rc;
}

static void join(char *out, size_t size, const char *dir, const char *name) { snprintf(out, size, "%s/%s", dir, name); }

static void extract_all(void *state, const char *out_dir, Text *listing) {
    for (uint32_t node = 0; node < g_nodes; ++node) {
        Output by_node, by_entry;
        uint16_t status = 0;
        /* Each node is extracted twice, by its number and by where it came from, and the bytes
           must be equal. This ties the listing's locators to what the extraction finds. */
        const int32_t rc = extract(state, 0, node, 0, 0, &by_node, &status);
        const NodeRef ref = g_node_refs[node];
        const int32_t rc2 = extract(state, 1, 0, ref.entry, ref.item, &by_entry, &status);
        check(rc == 0, "node %u: extraction result %d", (unsigned)node, (int)rc);
        check(rc2 == rc && by_node.size == by_entry.size &&
                  (by_node.size == 0 || memcmp(by_node.bytes, by_entry.bytes, by_node.size) == 0),
              "node %u: by node and by entry %u item %u differ", (unsigned)node, (unsigned)ref.entry, (unsigned)ref.item);
        /* A compound file begins with the bytes D0 CF 11 E0, which get32 reads low byte first as
           0xE011CFD0. Its header alone takes 512 bytes. */
        if (rc == 0) check(by_node.size >= 512 && get32(by_node.bytes) == 0xE011CFD0u, "node %u: not a compound file", (unsigned)node);
        if (listing != NULL) text_printf(listing, "extract\tnode %u\tresult %d\t%u bytes\n", (unsigned)node, (int)rc, (unsigned)by_node.size);
        if (out_dir != NULL) {
            char name[64], path[4096];
            /* Padded with zeros, so the files sort by node number: node-00007.msg. */
            snprintf(name, sizeof name, "node-%05u.msg", (unsigned)node);
            join(path, sizeof path, out_dir, name);
            check(write_file(path, by_node.bytes, by_node.size) == 0, "cannot write %s", path);
        }
        free(by_node.bytes);
        free(by_entry.bytes);
    }
    /* XML files that gave no node: another root (copied as they are) or a failure. */
    for (uint64_t e = 0; e < g_zip.count; ++e) {
        const ZipEntry *entry = &g_zip.entries[e];
        /* At least one character must stand before ".xml", so the shortest name is "a.xml" with 5.
           The comparison is case-sensitive. */
        if (g_entry_nodes[e] != 0 || entry->name_length < 5 ||
            strcmp(entry->name + entry->name_length - 4, ".xml") != 0)
            continue;
        Output out;
        uint16_t status = 0;
        /* Asks for item 1, the first there is, although the listing gave no node for this entry. */
        const int32_t rc = extract(state, 1, 0, (uint32_t)e, 1, &out, &status);
        /* A failed extraction must be reported once, neither silently nor repeatedly. */
        if (rc == 18) check(g_errors_in_extraction == 1, "entry %u: %d error callbacks for one failure", (unsigned)e, g_errors_in_extraction);
        if (listing != NULL)
            text_printf(listing, "extract\tentry %u\titem 1\tresult %d\tstatus %u\t%u bytes\n", (unsigned)e, (int)rc,
                        (unsigned)status, (unsigned)out.size);
        if (out_dir != NULL && rc == 0) {
            char name[64], path[4096];
            snprintf(name, sizeof name, "entry-%05u.out", (unsigned)e);
            join(path, sizeof path, out_dir, name);
            check(write_file(path, out.bytes, out.size) == 0, "cannot write %s", path);
        }
        free(out.bytes);
    }
    /* The documented refusals. */
    Output out;
    uint16_t status = 0;
    /* Nodes count from 0, so g_nodes is one past the last. This refusal must come without an error
       callback, unlike a failure in the data. */
    check(extract(state, 0, g_nodes, 0, 0, &out, &status) == 18 && g_errors_in_extraction == 0,
          "node number at the count: not 18 without a report");
    free(out.bytes);
    /* Items count from 1, so 0 is an invalid request and gives 15, not 18. */
    check(extract(state, 1, 0, 0, 0, &out, &status) == 15, "item number 0: not 15");
    free(out.bytes);
    /* Set by hand because the next call goes to the module directly; extract cannot send a null
       request. */
    g_phase = PHASE_EXTRACTION;
    g_errors_in_extraction = 0;
    status = 0;
    check(M.do_special(NULL, NULL, NULL, NULL, &status, 0, state) != 0 && g_errors_in_extraction == 1,
          "no request: not refused with one error callback");
    g_phase = PHASE_NONE;
}

/* Returns 2 when the run could not be done, 1 when a check failed and 0 otherwise, so a script can
   tell a bad module from a bad command line. */
int main(int argc, char **argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: olm-conformance MODULE ARCHIVE [OUT_DIR]\n");
        return 2;
    }
    const char *out_dir = argc == 4 ? argv[3] : NULL;
    char err[512];
    void *module = plat_load(argv[1], err, sizeof err);
    if (module == NULL) {
        fprintf(stderr, "conformance: %s: %s\n", argv[1], err);
        return 2;
    }
    if (zip_open(&g_zip, argv[2], err, sizeof err) != 0) {
        fprintf(stderr, "conformance: %s: %s\n", argv[2], err);
        return 2;
    }
    if (out_dir != NULL && plat_mkdir(out_dir) != 0) {
        fprintf(stderr, "conformance: cannot make %s\n", out_dir);
        return 2;
    }
    load_entry_points(module);
    check_information();

    /* Zero-filled records (as calloc gives them), then other bytes outside the documented fields. */
    Text listing = {0}, again = {0};
    void *state = open_and_list(0x00, &listing);
    /* extract_all appends to the same text, so this length marks the part that the second listing
       can be compared with. */
    const size_t listed = listing.length; /* the nodes and failures; the extractions follow */
    /* Has to use the arrays left by the listing just made, and the state while its document is
       still open. */
    extract_all(state, out_dir, &listing);
    close_document(state);
    /* Saved for the summary, because the second listing counts g_nodes again from 0. */
    const uint32_t nodes = g_nodes;
    for (int id = 0; id <= 145; ++id) {
        int in_table = 0;
        for (size_t i = 0; i < sizeof CALLBACKS / sizeof CALLBACKS[0]; ++i) in_table |= CALLBACKS[i].id == id;
        if (!in_table) check(g_calls_by_id[id] == 0, "callback %d was called", id);
    }

    /* No field outside the documented ones is 0 now. A module that reads one of them sees a
       different value than in the first pass, and its listing may change. */
    state = open_and_list(0xA5, &again);
    check(again.length == listed && (listed == 0 || memcmp(listing.data, again.data, listed) == 0),
          "an archive object with other bytes outside its documented fields lists otherwise");
    close_document(state);

    if (out_dir != NULL) {
        char path[4096];
        join(path, sizeof path, out_dir, "listing.txt");
        /* A listing that cannot be written ends the run with 2, since two runs could not be
           compared without it. */
        if (write_file(path, (const unsigned char *)listing.data, listing.length) != 0) {
            fprintf(stderr, "conformance: cannot write %s\n", path);
            return 2;
        }
    }
    printf("conformance: %u nodes, %u entries; %ld passed, %ld failed\n", (unsigned)nodes, (unsigned)g_zip.count,
           g_passed, g_failed);
    printf("%ld passed, %ld failed\n", g_passed, g_failed);
    free(listing.data);
    free(again.data);
    free(g_node_calls);
    free(g_entry_failures);
    free(g_entry_nodes);
    free(g_node_refs);
    zip_close(&g_zip);
    /* Comes after both states have been closed and freed, because those calls still run the
       module's code. */
    plat_unload(module);
    return g_failed == 0 ? 0 : 1;
}
