/* mervio storage: IOCreate / IOSetInfo, a write-only compound-file (version 3 or 4) writer over a host file object. */
#ifndef MERVIO_STORAGE_IO_H
#define MERVIO_STORAGE_IO_H

#include <stddef.h>
#include <stdint.h>

#include "../../include/olmfilter/file_object.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Model
 * -----
 * IOCreate makes three kinds of IO objects:
 *   IO_KIND_ROOT    (35) a compound file on an output host file object; it is also the root storage;
 *   IO_KIND_STORAGE (34) a child storage of a storage;
 *   IO_KIND_STREAM  (33) a stream of a storage.
 * A handle is a pointer to an IOObject; its first three words are close, read, write, each taking
 * the handle first. The objects are write-only: read always fails.
 *
 * Output
 * ------
 * The file is version 3 with 512-byte sectors, or version 4 with 4096-byte sectors when the root
 * is given IO_INFO_VERSION 4 before its first sector is written. A version-3 file stays within
 * 2 GB, the most its readers take: a file that would grow past it fails with
 * IO_E_NEEDS_VERSION_4, and its writer starts again in version 4 (whose streams have 64-bit
 * sizes). Streams under 4096 bytes live in the mini stream (64-byte mini sectors) and move to
 * regular sectors as soon as they reach 4096 bytes. Stream data goes to the host file as it
 * arrives (sector by sector, appended in order), so memory is bounded by the directory, the FAT,
 * one sector's tail per open large stream and up to 4095 bytes per open small stream, never by
 * stream sizes. Closing the root writes the mini FAT, the directory (one
 * balanced red-black tree per storage, in compound-file name order), the FAT, the DIFAT and
 * finally the header at offset 0.
 *
 * The directory is held in memory while it is small (up to 4096 entries, IO_INFO_DIRECTORY_MEMORY).
 * Past that, each storage closed with all of its subtree closed has its children's entries laid
 * out at once and written to an anonymous temporary file, and memory keeps only what its parent's
 * tree needs of it (the number of its children's tree: 4 bytes for a numbered name such as
 * __recip_version1.0_#0000002A, whose name and order follow from its number; its name and class id
 * too, some 16 bytes and the name, for any other); closing the root copies them into the
 * directory. A message with a million recipient storages thus costs some ten bytes of memory a
 * recipient. Ordinary files never reach it, and their bytes do not depend on it.
 *
 * The output's seek is used exactly once, to go back to offset 0 for the header; IOCreate probes it
 * with seek(file, 0, 0). When the host has no seek (null, or the probe fails), everything after the
 * header is spooled to an anonymous temporary file and copied to the output when the root closes;
 * the output then only ever sees sequential writes. The root never closes the host file object:
 * its opener does, after closing the root.
 *
 * Names
 * -----
 * A name is 1 to 31 UTF-16 code units (the descriptor's 128 units end at the first zero) and
 * contains none of '/', '\\', ':', '!'. Names compare as the format does: shorter first, then code
 * unit by code unit after upper-casing. Creating a stream or storage under a name that already
 * exists in the same storage (in that comparison) replaces the old entry, a storage with its whole
 * subtree; handles still open on what was replaced stay valid but their writes fail with
 * IO_E_REPLACED. A storage never holds two entries of one name.
 *
 * Lifetime
 * --------
 * Every handle is closed exactly once, by its opener. Children may be closed before or after their
 * parents. Closing the root finalises the file: streams still open keep what they had been given,
 * and later writes to them fail with IO_E_CLOSED. The memory of a compound file (all its handles)
 * is released when its last handle is closed; until then a second close of a handle is ignored
 * and a write to a closed handle fails with IO_E_CLOSED. After that, a handle must not be used.
 * Once a file spills its directory (see Output), a stream or storage handle is released when it
 * is closed, as holding every handle ever opened would cost more than the directory saved; it must
 * not be used after its close.
 *
 * Failures
 * --------
 * When the host write reports an error or takes fewer bytes than given, the file turns failed: the
 * host file is not written again, every later write fails with IO_E_OUTPUT, and closing the root
 * returns IO_E_OUTPUT (the output is then not a valid compound file). A write that cannot be taken
 * whole for want of room (IO_E_TOO_LARGE, IO_E_NEEDS_VERSION_4) or memory (IO_E_NO_MEMORY) fails
 * the file the same way, with its own code, so a file missing part of a stream never closes as
 * complete. IOGetFailure tells the code at any time. Nothing leaks either way.
 *
 * Threads: no global state; one compound file and its handles must be used by one thread at a time,
 * different files may be written on different threads.
 */

/* IOCreate kinds. */
#define IO_KIND_STREAM 33
#define IO_KIND_STORAGE 34
#define IO_KIND_ROOT 35

/* IOCreate flags. Every creation needs IO_FLAG_WRITE | IO_FLAG_CREATE (0x12); storages and the
 * root may add IO_FLAG_STORAGE (0x1012 as the message core passes them). Other bits are refused. */
#define IO_FLAG_WRITE 0x0002u
#define IO_FLAG_CREATE 0x0010u
#define IO_FLAG_STORAGE 0x1000u
#define IO_FLAGS_STREAM (IO_FLAG_WRITE | IO_FLAG_CREATE)                     /* 0x12 */
#define IO_FLAGS_STORAGE (IO_FLAG_WRITE | IO_FLAG_CREATE | IO_FLAG_STORAGE)  /* 0x1012 */

/* IOSetInfo info ids. */
#define IO_INFO_CLASS_ID 1 /* 16 bytes, stored as given (the on-disk GUID layout) */
#define IO_INFO_VERSION 2  /* root only: a uint32_t, 3 or 4, before the first sector is written */
/* Root only: a uint64_t, the size a version-3 file may reach (4 sectors up to 2 GB, the default),
 * before the first sector is written. Lets a caller (a test) reach the version-4 switch with a
 * small file. */
#define IO_INFO_VERSION_3_LIMIT 3
/* Root only: a uint32_t, how many directory entries the file keeps in memory (4096 by default)
 * before closed storages are spilled (see Output), at any time before the root is closed. Lets a
 * test reach the spill with a small file. */
#define IO_INFO_DIRECTORY_MEMORY 4

/* Results. 0 is success; the codes stay clear of the module's own exception codes. */
#define IO_OK 0
#define IO_E_ARGUMENT 1001     /* null handle, descriptor or out pointer; bad descriptor field */
#define IO_E_KIND 1002         /* unknown kind, or a handle of the wrong kind for the call */
#define IO_E_FLAGS 1003        /* flags lack 0x12, or carry bits outside 0x1012, or 0x1000 on a stream */
#define IO_E_NAME 1004         /* empty, longer than 31 units, or holding / \ : ! */
#define IO_E_CLOSED 1005       /* the handle, its parent or the root was closed */
#define IO_E_OUTPUT 1006       /* the host write failed or was short (the file is failed) */
#define IO_E_NO_MEMORY 1007    /* allocation failed */
#define IO_E_TOO_LARGE 1008    /* a stream would reach 4 GiB, or the file would run out of sectors */
#define IO_E_NOT_SUPPORTED 1009 /* read on a write-only object; unknown info id */
#define IO_E_REPLACED 1010     /* the object was replaced by a newer one of the same name */
#define IO_E_SPOOL 1011        /* no seek on the output and no temporary spool file could be made */
#define IO_E_NEEDS_VERSION_4 1012 /* a version-3 file would pass 2 GB (or its IO_INFO_VERSION_3_LIMIT) */

typedef struct IOObject IOObject;

/* Closes the handle. Returns IO_OK, or for the root the first failure of the file
 * (IO_E_OUTPUT, IO_E_TOO_LARGE, IO_E_NEEDS_VERSION_4, IO_E_NO_MEMORY, IO_E_SPOOL): the file is
 * complete only when closing the root returns IO_OK. */
typedef int32_t (*IOCloseFn)(IOObject *self);

/* Always fails with IO_E_NOT_SUPPORTED and *count 0: the objects are write-only. */
typedef int32_t (*IOReadFn)(IOObject *self, void *buffer, uint32_t size, uint32_t *count);

/* Streams: appends size bytes; returns IO_OK with *count == size, or an IO_E_ code with *count 0
 * (nothing of the call was taken). Storages: IO_E_KIND. count may be null. */
typedef int32_t (*IOWriteFn)(IOObject *self, const void *buffer, uint32_t size, uint32_t *count);

struct IOObject {
    IOCloseFn close; /* word 0 */
    IOReadFn read;   /* word 1 */
    IOWriteFn write; /* word 2 */
};

/* Descriptor of IO_KIND_STREAM and IO_KIND_STORAGE: the parent storage (the root or a child
 * storage), then the name, zero-terminated unless all 128 units are used (only 31 are allowed).
 * 260 bytes on a 32-bit build. */
typedef struct IOChildDesc {
    IOObject *parent;
    uint16_t name[128];
} IOChildDesc;

/* IOChildDesc.name capacity, in UTF-16 units. */
#define IO_DESC_NAME_UNITS 128

/* IORootDesc.target: the root is built on the host file object in IORootDesc.file. */
#define IO_ROOT_ON_FILE_OBJECT 1u

/* Descriptor of IO_KIND_ROOT: the output host file object first, target at byte 516 on a 32-bit
 * build. reserved must be zero. The file object must stay open until the root is closed. */
typedef struct IORootDesc {
    OlmFileObject *file;
    uint16_t reserved[256];
    uint32_t target; /* IO_ROOT_ON_FILE_OBJECT */
} IORootDesc;

/* Creates an object of the given kind from its descriptor (IORootDesc for IO_KIND_ROOT,
 * IOChildDesc otherwise) and stores its handle in *handle. Returns IO_OK, or an IO_E_ code with
 * *handle set to null. Checks the descriptor, the flags, the name and that the parent is an open
 * storage of a file that is neither closed nor failed. */
int32_t IOCreate(IOObject **handle, int32_t kind, const void *descriptor, uint32_t flags);

/* Sets information on an object. Supported: a storage or the root (kind IO_KIND_ROOT or
 * IO_KIND_STORAGE, either is accepted for any storage), info id IO_INFO_CLASS_ID, info pointing
 * at 16 bytes: the storage's class id; and on the root IO_INFO_VERSION and IO_INFO_VERSION_3_LIMIT
 * (IO_E_CLOSED once a sector is written, IO_E_ARGUMENT for a value out of range, IO_E_KIND on
 * another handle). Returns IO_OK or an IO_E_ code. */
int32_t IOSetInfo(IOObject *handle, int32_t kind, int32_t infoId, const void *info);

/* The first failure of the compound file the handle belongs to (see Failures), or IO_OK;
 * IO_E_ARGUMENT for a null or foreign handle. Valid on any handle until the file's last handle is
 * closed, so a writer can tell why its file failed before it closes the root. */
int32_t IOGetFailure(IOObject *handle);

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(IOChildDesc) == 260, "child descriptor is 260 bytes on 32-bit");
static_assert(offsetof(IORootDesc, target) == 516, "root target field at byte 516 on 32-bit");
#else
_Static_assert(sizeof(IOChildDesc) == 260, "child descriptor is 260 bytes on 32-bit");
_Static_assert(offsetof(IORootDesc, target) == 516, "root target field at byte 516 on 32-bit");
#endif
#endif

#ifdef __cplusplus
}
#endif

#endif
