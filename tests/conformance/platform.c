/* Conformance host: the platform shim, dlopen and mkdir on POSIX, LoadLibraryA and _mkdir on Windows. */
#if !defined(_WIN32)
#define _FILE_OFFSET_BITS 64
/* Both this macro and the one above must be defined before any include, because the C library
   fixes the width of off_t and the set of declared functions when its first header is read. */
#define _POSIX_C_SOURCE 200809L
#endif

#include "platform.h"

#include <errno.h>
#include <string.h>

#if defined(_WIN32)
#include <direct.h>
#include <windows.h>

void *plat_load(const char *path, char *err, size_t err_size) {
    HMODULE module = LoadLibraryA(path);
    if (module == NULL) snprintf(err, err_size, "LoadLibrary failed (error %lu)", (unsigned long)GetLastError());
    return (void *)module;
}

plat_fn plat_symbol(void *module, const char *name) {
    FARPROC fn = GetProcAddress((HMODULE)module, name);
    plat_fn out;
    /* Copying the bytes turns the FARPROC into a plat_fn without a cast between function types. */
    memcpy(&out, &fn, sizeof out);
    return out;
}

void plat_unload(void *module) { FreeLibrary((HMODULE)module); }

/* errno is looked at only when _mkdir has failed, so an older EEXIST cannot turn into a result. */
int plat_mkdir(const char *path) { return _mkdir(path) == 0 || errno == EEXIST ? 0 : -1; }

int plat_fseek64(FILE *file, int64_t offset, int origin) { return _fseeki64(file, offset, origin); }

int64_t plat_ftell64(FILE *file) { return _ftelli64(file); }

#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>

void *plat_load(const char *path, char *err, size_t err_size) {
    /* RTLD_NOW resolves undefined functions during the load, so a missing one fails here with a
       reason and not at the first call. RTLD_LOCAL keeps the module's symbols from serving modules
       loaded later. */
    void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        /* dlerror clears its message when read, so it is called once and the result kept. */
        const char *why = dlerror();
        snprintf(err, err_size, "%s", why != NULL ? why : "dlopen failed");
    }
    return module;
}

plat_fn plat_symbol(void *module, const char *name) {
    void *symbol = dlsym(module, name);
    plat_fn out;
    memcpy(&out, &symbol, sizeof out); /* POSIX: a data pointer that holds a function */
    return out;
}

void plat_unload(void *module) { dlclose(module); }

int plat_mkdir(const char *path) { return mkdir(path, 0777) == 0 || errno == EEXIST ? 0 : -1; }

int plat_fseek64(FILE *file, int64_t offset, int origin) { return fseeko(file, (off_t)offset, origin); }

int64_t plat_ftell64(FILE *file) { return (int64_t)ftello(file); }
#endif
