/* olmfilter: the host file object, the one I/O contract between host, module and layers. */
#ifndef OLMFILTER_FILE_OBJECT_H
#define OLMFILTER_FILE_OBJECT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every function of the ABI, entry points and callbacks alike, is cdecl: the caller removes the
 * arguments. Spelled out for 32-bit Windows, where a host's compiler may default to another
 * convention (stdcall, fastcall); elsewhere there is only one. */
#if defined(_WIN32) && !defined(_WIN64)
#define OLM_CALL __cdecl
#else
#define OLM_CALL
#endif

typedef struct OlmFileObject OlmFileObject;

/* Releases the object. Called exactly once by whoever opened it. */
typedef void (OLM_CALL *OlmFileCloseFn)(OlmFileObject *self);

/* Reads up to size bytes. Returns 0 while it delivers at least one byte, with *count set to the
 * number delivered. At the end of the stream, or on an error, returns nonzero with *count 0:
 * a positive value at the end, a negative one on an error (a damaged member, a failed check),
 * so a caller can tell lost data from the end of the data. */
typedef int32_t (OLM_CALL *OlmFileReadFn)(OlmFileObject *self, void *buffer, uint32_t size, uint32_t *count);

/* Writes size bytes. Returns 0 on success, with *count set to the bytes taken (which may be
 * fewer than size: callers check it). */
typedef int32_t (OLM_CALL *OlmFileWriteFn)(OlmFileObject *self, const void *buffer, uint32_t size, uint32_t *count);

/* Moves the position. origin 0 counts from the start, 1 from the current position, 2 from the
 * end. Returns 0 on success. (self, 0, 0) is "back to the start". */
typedef int32_t (OLM_CALL *OlmFileSeekFn)(OlmFileObject *self, int64_t offset, int32_t origin);

/* Opens a further object of the given kind (39: the archive view, 40: one archive member).
 * On success returns 0 and stores the new object in *handle. The last argument is always 9. */
typedef int32_t (OLM_CALL *OlmFileOpenFn)(void **handle, int32_t kind, void *request, int32_t nine);

/* The object begins with these words; a host may append its own fields after them. Every word
 * is pointer-sized, so word n sits at offset n * sizeof(void *). */
struct OlmFileObject {
    OlmFileCloseFn close; /* word 0 */
    OlmFileReadFn read;   /* word 1 */
    OlmFileWriteFn write; /* word 2 */
    OlmFileSeekFn seek;   /* word 3 */
    void *reserved4;      /* word 4: not used by the module */
    void *reserved5;      /* word 5: not used by the module */
    OlmFileOpenFn open;   /* word 6 */
};

#ifdef __cplusplus
}
#endif

#endif
