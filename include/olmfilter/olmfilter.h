/* olmfilter: the C ABI between a host engine and the module libolmfilter.so (C11 and C++). */
#ifndef OLMFILTER_OLMFILTER_H
#define OLMFILTER_OLMFILTER_H

#include <stddef.h>
#include <stdint.h>

#include "olmfilter/file_object.h"

#ifdef __cplusplus
extern "C" {
#define OLM_ABI_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define OLM_ABI_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if defined(__GNUC__)
#define OLM_EXPORT __attribute__((visibility("default")))
#else
#define OLM_EXPORT
#endif

/*
 * Layout rules.
 *
 * The records below keep their documented field order. On a 32-bit build every documented offset
 * holds and is pinned by the assertions at the end of this file. On a 64-bit build every field
 * that holds a pointer or a handle (file objects, the archive object, user words, the output
 * handle, progress data) is pointer-sized, so later offsets move; those layouts are pinned too.
 * Fixed-width fields (counts, indices, flags) stay fixed-width on both.
 */

/* The per-document state. Opaque to the host: it comes from VwAllocProc and goes back to
 * VwFreeProc, and every document entry point takes it as its last argument. */
typedef struct DocumentState DocumentState;

/* ---- Open kinds (the kind argument of OlmFileObject.open) -------------------------------- */

#define OLM_OPEN_ARCHIVE 39 /* the archive view of the document, request OlmArchiveOpenRequest */
#define OLM_OPEN_MEMBER 40  /* one archive member as a stream, request OlmMemberOpenRequest */
#define OLM_OPEN_LAST_ARG 9 /* the fourth argument of every open call */

/* Kind 39 request, built by VwStreamOpen. The host may set bits in flags; bits 0 and 1 set on a
 * failed open mean "refused" (VwStreamOpen then answers 14 rather than 9). */
typedef struct OlmArchiveOpenRequest {
    uint16_t open_value; /* 0: the open value VwStreamOpen was given */
    uint16_t zero;       /* 2 */
    uint32_t info_word;  /* 4: word 3 of the host's open-information record */
    uint32_t flags;      /* 8: 0 on the way in */
} OlmArchiveOpenRequest;

#define OLM_OPEN_FLAGS_REFUSED 0x3u

/* The host's open-information record given to VwStreamOpen; the module reads word 3 only. */
typedef struct OlmOpenInfo {
    uint32_t words[4];
} OlmOpenInfo;

/* One archive entry as the module sees it. The host owns the other bytes. */
typedef struct OlmDirRecord {
    uint32_t name_offset;      /* 0: offset of the name in the name block */
    uint16_t name_length;      /* 4: bytes, without the NUL */
    uint8_t host_private[58];  /* 6: the host's own use */
} OlmDirRecord;

/*
 * The archive view (result of open kind 39). It begins with the file object words: the module
 * calls base.close(&base) once, in VwStreamClose, and base.open to open members (kind 40).
 * The module reads base.close, base.open, records, entry_count and name_block, and no other
 * byte: what lies in the other words is the host's.
 *
 * name_block_size is this ABI's addition, read only from a host that opened the diagnostics
 * channel (OLM_DIAGNOSTICS_ID): the module then reads a name only when
 * name_offset + name_length + 1 <= name_block_size (the NUL included), so a bad record cannot
 * make it read outside the block. For any other host the records are the bound, as documented.
 * A host may append its own fields after name_block.
 */
typedef struct OlmArchiveObject {
    OlmFileObject base;            /* words 0-6: close at 0, open at word 6 */
    void *reserved_words[9];       /* 32-bit: 28..63 */
    const OlmDirRecord *records;   /* 32-bit: 64 */
    uint32_t reserved68;           /* 32-bit: 68 */
    uint64_t entry_count;          /* 32-bit: 72 */
    uint32_t name_block_size;      /* 32-bit: 80 */
    const char *name_block;        /* 32-bit: 84: names as 8-bit text, each followed by a NUL */
} OlmArchiveObject;

/* Kind 40 request. By index: path[0] == 0 and entry_index set. By path: the exact entry name,
 * NUL-terminated, and entry_index == OLM_ENTRY_BY_PATH. The path is an entry name, never a file
 * system path. */
#define OLM_ENTRY_BY_PATH UINT64_MAX
#define OLM_MEMBER_PATH_MAX 512
#define OLM_MEMBER_OPEN_FLAGS 0x10000u

typedef struct OlmMemberOpenRequest {
    OlmArchiveObject *archive;      /* 32-bit: 0 */
    char path[OLM_MEMBER_PATH_MAX]; /* 32-bit: 4 */
    uint8_t zero[4];                /* 32-bit: 516 */
    uint64_t entry_index;           /* 32-bit: 520 */
    uint32_t reserved;              /* 32-bit: 528: 0 */
    uint32_t flags;                 /* 32-bit: 532: OLM_MEMBER_OPEN_FLAGS */
} OlmMemberOpenRequest;

/* ---- Save block (VwGetData / VwSetData), exchanged byte for byte --------------------------- */

#define OLM_SAVE_BLOCK_SIZE 56

typedef struct OlmSaveBlock {
    uint64_t next_entry;   /* 0: next archive entry VwStreamRead examines */
    uint8_t reserved[48];  /* 8: zero */
} OlmSaveBlock;

/* ---- Listing: the locator a node reports with callback 9 ---------------------------------- */

typedef struct NodeLocator {
    uint32_t size;        /* 0: 16 */
    uint32_t zero;        /* 4 */
    uint32_t entry_index; /* 8: archive entry of the item's XML file */
    uint32_t item_number; /* 12: 1-based number of the item in that file */
} NodeLocator;

/* ---- Extraction (VwDoSpecial) -------------------------------------------------------------- */

#define OLM_EXTRACT_BY_ENTRY 0x01u /* flags bit 0: find the item by entry index and item number */

/* The output format, this ABI's addition: bits 8 to 15 of the flags word (its byte at offset 13
 * of the 32-bit layout). 0 is the documented .msg, so a host that leaves the upper bytes zero
 * gets exactly the documented output. Bits 16 to 31 stay zero. A format the module does not know,
 * or one that does not carry the item's kind, fails the item (18) with a reason. */
#define OLM_EXTRACT_FORMAT_SHIFT 8
#define OLM_EXTRACT_FORMAT_MASK 0xFF00u
#define OLM_EXTRACT_FORMAT(format) ((uint32_t)(format) << OLM_EXTRACT_FORMAT_SHIFT)
#define OLM_FORMAT_MSG 0  /* every kind: an Outlook message compound file */
#define OLM_FORMAT_EML 1  /* e-mails: one RFC 5322 message, CRLF line ends */
#define OLM_FORMAT_MBOX 2 /* e-mails: one mboxrd entry ("From " line, LF line ends, a blank line
                             after), for a host to append in order to one folder file */
#define OLM_FORMAT_ICS 3  /* calendar events and tasks: one iCalendar VCALENDAR (RFC 5545) */
#define OLM_FORMAT_VCF 4  /* contacts (vCard 3.0) and contact groups (vCard 4.0, KIND:group) */
#define OLM_FORMAT_TXT 5  /* notes: the title, a blank line and the text, UTF-8 */

typedef struct ExtractionRequest {
    OlmFileObject *output;   /* 32-bit: 0: where the item is written */
    uint32_t reserved4[2];   /* 32-bit: 4 */
    uint32_t flags;          /* 32-bit: 12: bit 0 the entry way, bits 8-15 the output format */
    uint32_t node_number;    /* 32-bit: 16: node number way, counting from 0 */
    uint32_t reserved20[3];  /* 32-bit: 20 */
    uint32_t entry_index;    /* 32-bit: 32: entry way */
    uint32_t item_number;    /* 32-bit: 36: entry way, counting from 1 */
} ExtractionRequest;

/* Progress: (progress data, percentage as a signed value). Nonzero asks the module to stop. */
typedef int32_t (OLM_CALL *OlmProgressFn)(void *progress_data, int32_t progress);

/* Status word of VwDoSpecial: 0 on success, 2 after a failure. */
#define OLM_STATUS_OK 0
#define OLM_STATUS_FAILED 2

/* ---- Output callbacks ---------------------------------------------------------------------- */

/*
 * Each output callback receives exactly the arguments of its id's row below, and then the two
 * user words of VwSetUser as its last two arguments. There is one function type per argument
 * count; a host declares each callback with the type of its row and installs it with
 * VwSetSoRtn, cast to OlmOutputFn. The module calls the slot through the row's type again, so
 * the callback gets exactly what it declares (cdecl on 32-bit: the caller removes the
 * arguments). A pointer argument travels as an intptr_t; a 32-bit value (a field id such as
 * 0xFFFFFFFF, a character set code) is zero-extended on a 64-bit build, so a host reads it back
 * as (uint32_t)a. Only the result of OLM_CB_BREAK is used (its low 16 bits); the others should
 * return 0.
 *
 *  id   name                    arguments before the user words            type
 *   1   OLM_CB_CHARACTER        character code                             OlmOutput1Fn
 *   2   OLM_CB_SPECIAL_CHAR     13                                         OlmOutput1Fn
 *   5   OLM_CB_BREAK            break kind (OLM_BREAK_*), 0                OlmOutput2Fn
 *                               -> nonzero after 11 stops the listing
 *   9   OLM_CB_DATA             const void *block                          OlmOutput1Fn
 *  13   OLM_CB_FIELDS_BEGIN     -                                          OlmOutput0Fn
 *  17   OLM_CB_FIELDS_END       -                                          OlmOutput0Fn
 *  18   OLM_CB_SECTION_BEGIN    10, 0, 0                                   OlmOutput3Fn
 *  19   OLM_CB_SECTION_NAME     const char *name (NUL-terminated)          OlmOutput1Fn
 *  20   OLM_CB_ERROR            461                                        OlmOutput1Fn
 *  49   OLM_CB_FIELD_BEGIN      0x290004, field counter, const uint32_t *  OlmOutput3Fn
 *  50   OLM_CB_FIELD_END        0x290004, field counter                    OlmOutput2Fn
 *  90   OLM_CB_CHARSET          0x14B00000                                 OlmOutput1Fn
 *  99   OLM_CB_FIELD_DEF_END    0x4F, 2, 0, 0                              OlmOutput4Fn
 * 100   OLM_CB_FIELD_DEF        three values                               OlmOutput3Fn
 * 101   OLM_CB_FIELD_ATTRS      three values                               OlmOutput3Fn
 * 103   OLM_CB_TEXT_BEGIN       -                                          OlmOutput0Fn
 * 129   OLM_CB_TEXT             const uint16_t *chars, count, 0x14B00000   OlmOutput3Fn
 *
 * No other id is called. The no-op routine (SODummy) takes nothing and returns 0, so it can
 * stand in for any id.
 */
typedef intptr_t (OLM_CALL *OlmOutput0Fn)(void *user1, void *user2);
typedef intptr_t (OLM_CALL *OlmOutput1Fn)(intptr_t a, void *user1, void *user2);
typedef intptr_t (OLM_CALL *OlmOutput2Fn)(intptr_t a, intptr_t b, void *user1, void *user2);
typedef intptr_t (OLM_CALL *OlmOutput3Fn)(intptr_t a, intptr_t b, intptr_t c, void *user1, void *user2);
typedef intptr_t (OLM_CALL *OlmOutput4Fn)(intptr_t a, intptr_t b, intptr_t c, intptr_t d, void *user1, void *user2);

/* A callback of any of the types above, as VwSetSoRtn takes it and the state keeps it. Never
 * called through this type. */
typedef void (OLM_CALL *OlmOutputFn)(void);

/* The argument count (before the user words) of callback id, -1 for an id the module never calls.
 * A constant expression, so C++ code can pick the row's type at compile time. */
#define OLM_CB_ARG_COUNT(id)                                                                     \
    ((id) == 13 || (id) == 17 || (id) == 103                                   ? 0               \
     : (id) == 1 || (id) == 2 || (id) == 9 || (id) == 19 || (id) == 20 || (id) == 90 ? 1         \
     : (id) == 5 || (id) == 50                                                 ? 2               \
     : (id) == 18 || (id) == 49 || (id) == 100 || (id) == 101 || (id) == 129   ? 3               \
     : (id) == 99                                                              ? 4               \
                                                                               : -1)

/*
 * Diagnostics: this ABI's own channel, for the reason behind a failure and for warnings. A host
 * written from the callback table never meets it: it is opened only by
 * VwSetSoRtn(OLM_DIAGNOSTICS_ID, (OlmOutputFn)fn, state), an id outside 1..145 that changes
 * nothing else, made after VwLocalUp (which closes it again). Until then the module makes only
 * the calls above, and reads no field of the archive object beyond the documented ones.
 *
 * Once open, the module calls fn(kind, code, text, user1, user2):
 *  - OLM_DIAG_FAILURE right before each callback 20, with the failure's code (a pull-reader
 *    code such as -13, -4 for a member that cannot be opened, 137 for a container index error;
 *    0 when there is none) and a one-line reason;
 *  - OLM_DIAG_WARNING on its own, for something that went wrong while the item or file still
 *    goes on; no callback 20 follows.
 * The text is NUL-terminated 8-bit text (UTF-8), never null, valid only during the call. The
 * module also honours name_block_size in the archive object once the channel is open.
 * A null fn closes the channel.
 */
#define OLM_DIAGNOSTICS_ID (-20300)
#define OLM_DIAG_FAILURE 1
#define OLM_DIAG_WARNING 2
typedef void (OLM_CALL *OlmDiagnosticFn)(int32_t kind, int32_t code, const char *text, void *user1, void *user2);

#define OLM_CB_CHARACTER 1
#define OLM_CB_SPECIAL_CHAR 2
#define OLM_CB_BREAK 5
#define OLM_CB_DATA 9
#define OLM_CB_FIELDS_BEGIN 13
#define OLM_CB_FIELDS_END 17
#define OLM_CB_SECTION_BEGIN 18
#define OLM_CB_SECTION_NAME 19
#define OLM_CB_ERROR 20
#define OLM_CB_FIELD_BEGIN 49
#define OLM_CB_FIELD_END 50
#define OLM_CB_CHARSET 90
#define OLM_CB_FIELD_DEF_END 99
#define OLM_CB_FIELD_DEF 100
#define OLM_CB_FIELD_ATTRS 101
#define OLM_CB_TEXT_BEGIN 103
#define OLM_CB_TEXT 129

#define OLM_CB_MIN 1
#define OLM_CB_MAX 145 /* ids 1..145 are installable except the two below */
#define OLM_CB_RESERVED_A 119
#define OLM_CB_RESERVED_B 120

#define OLM_BREAK_END_OF_ARCHIVE 2
#define OLM_BREAK_NODE 5
#define OLM_BREAK_ENTRY 11

#define OLM_CHARSET_UTF16 0x14B00000u
#define OLM_ERROR_ITEM 461
#define OLM_SECTION_KIND_ARCHIVE 10

/* ---- Result codes ---------------------------------------------------------------------------- */

#define OLM_OPEN_OK 0
#define OLM_OPEN_FAILED 9
#define OLM_OPEN_REFUSED 14

#define OLM_SPECIAL_OK 0
#define OLM_SPECIAL_NOT_FOUND 15
#define OLM_SPECIAL_FAILED 18

/* ---- Routine table (VwGetRtns) ------------------------------------------------------------- */

/* A slot holds the address of an entry point; cast it to the slot's typedef below to call it. */
typedef void (OLM_CALL *OlmRoutine)(void);

#define OLM_ROUTINE_SLOTS 36

enum {
    OLM_SLOT_STREAM_OPEN = 0,
    OLM_SLOT_STREAM_SECTION = 1,
    OLM_SLOT_STREAM_READ = 2,
    OLM_SLOT_STREAM_SEEK = 3,
    OLM_SLOT_STREAM_TELL = 4,
    OLM_SLOT_GET_INFO = 5,
    OLM_SLOT_GET_DATA = 6,
    OLM_SLOT_SET_DATA = 7,
    OLM_SLOT_LOCAL_UP = 8,
    OLM_SLOT_LOCAL_DOWN = 9,
    OLM_SLOT_ALLOC_PROC = 10,
    OLM_SLOT_FREE_PROC = 11,
    OLM_SLOT_SET_USER = 12,
    OLM_SLOT_SET_SO_RTN = 13,
    OLM_SLOT_STREAM_CLOSE = 14,
    OLM_SLOT_NOOP = 17,
    OLM_SLOT_DO_SPECIAL = 18 /* host version 19 or more */
};

/* Information ids of VwGetInfo. */
#define OLM_INFO_SAVE_SIZE 1
#define OLM_INFO_FORMAT 7
#define OLM_INFO_BUILD_DATE 8 /* 12 bytes: "Mmm dd yyyy" and a NUL */
#define OLM_INFO_BUILD_TIME 9 /* 9 bytes: "hh:mm:ss" and a NUL */
#define OLM_INFO_LAST 13
#define OLM_FORMAT_NUMBER 1381

/* ---- Entry points ---------------------------------------------------------------------------- */

typedef void (OLM_CALL *OlmGetRtnsFn)(OlmRoutine *table, uint16_t version);
typedef int32_t (OLM_CALL *OlmStreamOpenFn)(OlmFileObject *file, uint16_t open_value, uint32_t ignored,
                                   const OlmOpenInfo *info, DocumentState *state);
typedef int32_t (OLM_CALL *OlmStreamSectionFn)(void *file_handle, DocumentState *state);
typedef int32_t (OLM_CALL *OlmStreamReadFn)(void *file_handle, DocumentState *state);
typedef int32_t (OLM_CALL *OlmStreamSeekFn)(void *file_handle, DocumentState *state);
typedef int32_t (OLM_CALL *OlmGetInfoFn)(void *out, uint16_t id);
typedef void (OLM_CALL *OlmGetDataFn)(void *save, DocumentState *state);
typedef void (OLM_CALL *OlmSetDataFn)(const void *save, DocumentState *state);
typedef void (OLM_CALL *OlmLocalUpFn)(void *handle, void **out, DocumentState *state);
typedef void (OLM_CALL *OlmLocalDownFn)(void *handle, void **out);
typedef DocumentState *(OLM_CALL *OlmAllocProcFn)(void);
typedef void (OLM_CALL *OlmFreeProcFn)(DocumentState *state);
typedef void (OLM_CALL *OlmSetUserFn)(void *user1, void *user2, DocumentState *state);
typedef void (OLM_CALL *OlmSetSoRtnFn)(int16_t id, OlmOutputFn fn, DocumentState *state);
typedef void (OLM_CALL *OlmStreamCloseFn)(void *file_handle, DocumentState *state);
typedef int32_t (OLM_CALL *OlmDoSpecialFn)(void *file_handle, const ExtractionRequest *request,
                                  OlmProgressFn progress, void *progress_data, uint16_t *status,
                                  uint32_t ignored, DocumentState *state);

/* Fills the routine table for the host's version (slots 34 and 35 are always cleared). */
OLM_EXPORT void OLM_CALL VwGetRtns(OlmRoutine *table, uint16_t version);
/* A zero-filled state, or NULL when memory runs out. */
OLM_EXPORT DocumentState *OLM_CALL VwAllocProc(void);
OLM_EXPORT void OLM_CALL VwFreeProc(DocumentState *state);
/* Writes information value id at out and returns 1; 0 (and nothing written) for unknown ids. */
OLM_EXPORT int32_t OLM_CALL VwGetInfo(void *out, uint16_t id);
/* Copy OLM_SAVE_BLOCK_SIZE bytes out of / into the state. */
OLM_EXPORT void OLM_CALL VwGetData(void *save, DocumentState *state);
OLM_EXPORT void OLM_CALL VwSetData(const void *save, DocumentState *state);
/* Store handle at *out; VwLocalUp also sets every output callback to the no-op routine and
 * closes the diagnostics channel. */
OLM_EXPORT void OLM_CALL VwLocalUp(void *handle, void **out, DocumentState *state);
OLM_EXPORT void OLM_CALL VwLocalDown(void *handle, void **out);
OLM_EXPORT void OLM_CALL VwSetUser(void *user1, void *user2, DocumentState *state);
/* Installs callback id (1..145 except 119, 120), a function of its row's type cast to
 * OlmOutputFn; NULL installs the no-op routine. OLM_DIAGNOSTICS_ID opens the diagnostics channel
 * (fn is then an OlmDiagnosticFn); every other id changes nothing. */
OLM_EXPORT void OLM_CALL VwSetSoRtn(int16_t id, OlmOutputFn fn, DocumentState *state);
/* Opens the archive view (kind 39). OLM_OPEN_OK, OLM_OPEN_FAILED or OLM_OPEN_REFUSED. */
OLM_EXPORT int32_t OLM_CALL VwStreamOpen(OlmFileObject *file, uint16_t open_value, uint32_t ignored,
                                const OlmOpenInfo *info, DocumentState *state);
/* Defines the archive section and its fields through the output callbacks; returns 0. */
OLM_EXPORT int32_t OLM_CALL VwStreamSection(void *file_handle, DocumentState *state);
/* Lists archive entries from the save block's next entry on; returns 0. */
OLM_EXPORT int32_t OLM_CALL VwStreamRead(void *file_handle, DocumentState *state);
/* VwStreamSeek and VwStreamTell are one routine that returns 0. */
OLM_EXPORT int32_t OLM_CALL VwStreamSeek(void *file_handle, DocumentState *state);
OLM_EXPORT int32_t OLM_CALL VwStreamTell(void *file_handle, DocumentState *state);
/* Closes the archive view and frees the node list. */
OLM_EXPORT void OLM_CALL VwStreamClose(void *file_handle, DocumentState *state);
/* Extracts one item; OLM_SPECIAL_OK, OLM_SPECIAL_NOT_FOUND or OLM_SPECIAL_FAILED. */
OLM_EXPORT int32_t OLM_CALL VwDoSpecial(void *file_handle, const ExtractionRequest *request,
                               OlmProgressFn progress, void *progress_data, uint16_t *status,
                               uint32_t ignored, DocumentState *state);
/* The no-op routine under its four names: it reads no argument and returns 0, so it may be called
 * through any callback type (the caller removes what it passed). */
OLM_EXPORT intptr_t OLM_CALL SODummy(void);
OLM_EXPORT intptr_t OLM_CALL VwStreamReadRecord(void);
OLM_EXPORT intptr_t OLM_CALL VwGetSectionDataFunc(void);
OLM_EXPORT intptr_t OLM_CALL VwSetSectionDataFunc(void);

/* ---- Layout assertions ----------------------------------------------------------------------- */

#define OLM_W ((size_t)sizeof(void *))

OLM_ABI_ASSERT(sizeof(OlmArchiveOpenRequest) == 12, "kind 39 request is 12 bytes");
OLM_ABI_ASSERT(sizeof(OlmOpenInfo) == 16, "open-information record");
OLM_ABI_ASSERT(sizeof(OlmDirRecord) == 64, "directory record is 64 bytes");
OLM_ABI_ASSERT(offsetof(OlmDirRecord, name_length) == 4, "directory record name length");
OLM_ABI_ASSERT(sizeof(OlmSaveBlock) == OLM_SAVE_BLOCK_SIZE, "save block is 56 bytes");
OLM_ABI_ASSERT(sizeof(NodeLocator) == 16, "node locator is 16 bytes");
OLM_ABI_ASSERT(offsetof(OlmFileObject, open) == 6 * OLM_W, "file object open is word 6");
OLM_ABI_ASSERT(offsetof(OlmArchiveObject, base) == 0, "archive object starts with the file object");

#if UINTPTR_MAX == 0xFFFFFFFFu
OLM_ABI_ASSERT(offsetof(OlmArchiveObject, base.open) == 24, "archive open at 24");
OLM_ABI_ASSERT(offsetof(OlmArchiveObject, records) == 64, "archive records at 64");
OLM_ABI_ASSERT(offsetof(OlmArchiveObject, entry_count) == 72, "archive entry count at 72");
OLM_ABI_ASSERT(offsetof(OlmArchiveObject, name_block_size) == 80, "archive name block size at 80");
OLM_ABI_ASSERT(offsetof(OlmArchiveObject, name_block) == 84, "archive name block at 84");
OLM_ABI_ASSERT(sizeof(OlmArchiveObject) == 88, "archive object is 88 bytes");
OLM_ABI_ASSERT(offsetof(OlmMemberOpenRequest, path) == 4, "member path at 4");
OLM_ABI_ASSERT(offsetof(OlmMemberOpenRequest, zero) == 516, "member zero word at 516");
OLM_ABI_ASSERT(offsetof(OlmMemberOpenRequest, entry_index) == 520, "member entry index at 520");
OLM_ABI_ASSERT(offsetof(OlmMemberOpenRequest, reserved) == 528, "member reserved at 528");
OLM_ABI_ASSERT(offsetof(OlmMemberOpenRequest, flags) == 532, "member flags at 532");
OLM_ABI_ASSERT(sizeof(OlmMemberOpenRequest) == 536, "member-open request is 536 bytes");
OLM_ABI_ASSERT(offsetof(ExtractionRequest, flags) == 12, "extraction flags at 12");
OLM_ABI_ASSERT(offsetof(ExtractionRequest, node_number) == 16, "extraction node number at 16");
OLM_ABI_ASSERT(offsetof(ExtractionRequest, entry_index) == 32, "extraction entry index at 32");
OLM_ABI_ASSERT(offsetof(ExtractionRequest, item_number) == 36, "extraction item number at 36");
OLM_ABI_ASSERT(sizeof(ExtractionRequest) == 40, "extraction request is 40 bytes");
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
OLM_ABI_ASSERT(offsetof(OlmArchiveObject, base.open) == 48, "archive open at 48");
OLM_ABI_ASSERT(offsetof(OlmArchiveObject, records) == 128, "archive records at 128");
OLM_ABI_ASSERT(offsetof(OlmArchiveObject, entry_count) == 144, "archive entry count at 144");
OLM_ABI_ASSERT(offsetof(OlmArchiveObject, name_block_size) == 152, "archive name block size at 152");
OLM_ABI_ASSERT(offsetof(OlmArchiveObject, name_block) == 160, "archive name block at 160");
OLM_ABI_ASSERT(sizeof(OlmArchiveObject) == 168, "archive object is 168 bytes");
OLM_ABI_ASSERT(offsetof(OlmMemberOpenRequest, path) == 8, "member path at 8");
OLM_ABI_ASSERT(offsetof(OlmMemberOpenRequest, zero) == 520, "member zero word at 520");
OLM_ABI_ASSERT(offsetof(OlmMemberOpenRequest, entry_index) == 528, "member entry index at 528");
OLM_ABI_ASSERT(offsetof(OlmMemberOpenRequest, reserved) == 536, "member reserved at 536");
OLM_ABI_ASSERT(offsetof(OlmMemberOpenRequest, flags) == 540, "member flags at 540");
OLM_ABI_ASSERT(sizeof(OlmMemberOpenRequest) == 544, "member-open request is 544 bytes");
OLM_ABI_ASSERT(offsetof(ExtractionRequest, flags) == 16, "extraction flags at 16");
OLM_ABI_ASSERT(offsetof(ExtractionRequest, node_number) == 20, "extraction node number at 20");
OLM_ABI_ASSERT(offsetof(ExtractionRequest, entry_index) == 36, "extraction entry index at 36");
OLM_ABI_ASSERT(offsetof(ExtractionRequest, item_number) == 40, "extraction item number at 40");
OLM_ABI_ASSERT(sizeof(ExtractionRequest) == 48, "extraction request is 48 bytes");
#endif

#undef OLM_W

#ifdef __cplusplus
}
#endif

#endif
