/* Conformance host: the only platform-specific calls (module loading, folders, 64-bit file offsets). */
#ifndef CONFORMANCE_PLATFORM_H
#define CONFORMANCE_PLATFORM_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

typedef void (*plat_fn)(void);

/* Loads the module at path; NULL with a reason in err on failure. */
void *plat_load(const char *path, char *err, size_t err_size);
/* The exported function name, or NULL. */
plat_fn plat_symbol(void *module, const char *name);
void plat_unload(void *module);
/* Creates one folder; 0 when it was made or exists already. */
int plat_mkdir(const char *path);
/* fseek and ftell with 64-bit offsets. */
int plat_fseek64(FILE *file, int64_t offset, int origin);
int64_t plat_ftell64(FILE *file);

#endif
