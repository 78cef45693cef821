/* olmfilter Windows test: what a host engine meets when it loads olmfilter.dll by name. */
/*
 * Written from the documented boundary, not from our headers: the 21 export names and the
 * routine table, cdecl (the caller removes the arguments, so no entry point may pop them), the
 * state from the process heap, and the build date and time. Usage: dll_boundary DLL.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

static int passed, failed;

static void check(int ok, const char *what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        printf("FAIL %s\n", what);
    }
}

typedef void (*AnyFn)(void);

#if defined(__i386__)
/* Calls fn with the n words of args pushed right to left, as a cdecl caller does; stores in
 * *popped how many bytes the callee removed from the stack itself (0 for cdecl) and returns
 * the callee's %eax. */
uint32_t call_counting_pops(AnyFn fn, uint32_t n, const uint32_t *args, uint32_t *popped);
__asm__(".text\n"
        ".globl _call_counting_pops\n"
        "_call_counting_pops:\n"
        "  push %ebx\n"
        "  push %esi\n"
        "  mov %esp, %ebx\n" /* fn at 12(%ebx), n at 16, args at 20, popped at 24 */
        "  mov 16(%ebx), %ecx\n"
        "  mov 20(%ebx), %esi\n"
        "1:\n"
        "  test %ecx, %ecx\n"
        "  jz 2f\n"
        "  push -4(%esi,%ecx,4)\n"
        "  dec %ecx\n"
        "  jmp 1b\n"
        "2:\n"
        "  call *12(%ebx)\n" /* %ebx and %esi are callee-saved in every convention */
        "  mov 16(%ebx), %ecx\n"
        "  lea (%esp,%ecx,4), %ecx\n"
        "  sub %ebx, %ecx\n"
        "  mov 24(%ebx), %edx\n"
        "  mov %ecx, (%edx)\n"
        "  mov %ebx, %esp\n"
        "  pop %esi\n"
        "  pop %ebx\n"
        "  ret\n");
#endif

/* The exports with their documented argument counts and routine table slots (-1: none). */
static const struct {
    const char *name;
    uint32_t args;
    int slot;
} kExports[21] = {
    {"VwGetRtns", 2, -1},           {"VwStreamOpen", 5, 0},         {"VwStreamSection", 2, 1},
    {"VwStreamRead", 2, 2},         {"VwStreamSeek", 2, 3},         {"VwStreamTell", 2, 4},
    {"VwGetInfo", 2, 5},            {"VwGetData", 2, 6},            {"VwSetData", 2, 7},
    {"VwLocalUp", 3, 8},            {"VwLocalDown", 2, 9},          {"VwAllocProc", 0, 10},
    {"VwFreeProc", 1, 11},          {"VwSetUser", 3, 12},           {"VwSetSoRtn", 3, 13},
    {"VwStreamClose", 2, 14},       {"VwDoSpecial", 7, 18},         {"SODummy", 6, 17},
    {"VwStreamReadRecord", 6, 17},  {"VwGetSectionDataFunc", 6, 17}, {"VwSetSectionDataFunc", 6, 17},
};

typedef int32_t (*GetInfoFn)(void *out, uint16_t id);
typedef void *(*AllocProcFn)(void);
typedef void (*StateFn)(void *state);
typedef void (*GetDataFn)(void *save, void *state);
typedef void (*GetRtnsFn)(AnyFn *table, uint16_t version);

static int find(const char *name) {
    for (int i = 0; i < 21; ++i)
        if (strcmp(kExports[i].name, name) == 0) return i;
    return -1;
}

static int is_digit(char c) { return c >= '0' && c <= '9'; }

/* "Mmm dd yyyy": month abbreviation, day right-aligned in two places, four-digit year. */
static int is_build_date(const char *d) {
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    int month = 0;
    for (int i = 0; i < 12; ++i)
        if (memcmp(d, kMonths + 3 * i, 3) == 0) month = 1;
    return month && d[3] == ' ' && (d[4] == ' ' || (d[4] >= '1' && d[4] <= '3')) && is_digit(d[5]) &&
           d[6] == ' ' && is_digit(d[7]) && is_digit(d[8]) && is_digit(d[9]) && is_digit(d[10]) && d[11] == 0;
}

/* "hh:mm:ss". */
static int is_build_time(const char *t) {
    return is_digit(t[0]) && is_digit(t[1]) && t[2] == ':' && is_digit(t[3]) && is_digit(t[4]) && t[5] == ':' &&
           is_digit(t[6]) && is_digit(t[7]) && t[8] == 0;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: dll_boundary DLL\n");
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    if (dll == NULL) {
        printf("FAIL LoadLibraryA(%s): error %lu\n", argv[1], (unsigned long)GetLastError());
        return 1;
    }
    char what[128];
    AnyFn fns[21];
    for (int i = 0; i < 21; ++i) {
        fns[i] = (AnyFn)GetProcAddress(dll, kExports[i].name);
        snprintf(what, sizeof what, "GetProcAddress(%s)", kExports[i].name);
        check(fns[i] != NULL, what);
    }
    if (failed) return 1;

    /* The routine table holds the exported addresses (version 19: VwDoSpecial included). */
    AnyFn table[36];
    memset(table, 0xAB, sizeof table);
    ((GetRtnsFn)fns[find("VwGetRtns")])(table, 19);
    for (int i = 0; i < 21; ++i) {
        if (kExports[i].slot < 0) continue;
        /* The no-op routine has four names; slot 17 holds one routine, the one under SODummy. */
        if (kExports[i].slot == 17 && strcmp(kExports[i].name, "SODummy") != 0) continue;
        snprintf(what, sizeof what, "routine table slot %d is the export %s", kExports[i].slot, kExports[i].name);
        check(table[kExports[i].slot] == fns[i], what);
    }
    check(table[3] == table[4], "VwStreamSeek and VwStreamTell are one routine");

    /* Information values: the format number, and the build date and time in their forms. */
    GetInfoFn get_info = (GetInfoFn)fns[find("VwGetInfo")];
    uint16_t number = 0;
    check(get_info(&number, 7) == 1 && number == 1381, "VwGetInfo 7 is 1381");
    char date[16], time[16];
    memset(date, 0x55, sizeof date);
    memset(time, 0x55, sizeof time);
    check(get_info(date, 8) == 1 && is_build_date(date) && date[12] == 0x55, "VwGetInfo 8 is the build date");
    check(get_info(time, 9) == 1 && is_build_time(time) && time[9] == 0x55, "VwGetInfo 9 is the build time");
    memset(date, 0x55, sizeof date);
    check(get_info(date, 14) == 0 && (unsigned char)date[0] == 0x55, "VwGetInfo 14 writes nothing");

    /* The state comes zero-filled from the process heap (not the C runtime's heap) and goes back
     * there. */
    void *state = ((AllocProcFn)fns[find("VwAllocProc")])();
    check(state != NULL, "VwAllocProc gives a state");
    if (state != NULL) {
        HANDLE heap = GetProcessHeap();
        check(HeapValidate(heap, 0, state), "the state is a block of the process heap");
        /* Zero-filled but for one word, the state's own address. */
        SIZE_T size = HeapSize(heap, 0, state);
        int self_words = 0, other_words = 0;
        for (SIZE_T at = 0; size != (SIZE_T)-1 && at + sizeof(void *) <= size; at += sizeof(void *)) {
            void *word;
            memcpy(&word, (const char *)state + at, sizeof word);
            if (word == state) ++self_words;
            else if (word != NULL) ++other_words;
        }
        check(size != (SIZE_T)-1 && size >= 56 && self_words == 1 && other_words == 0,
              "a new state is zero but for its own address");
        unsigned char save[56];
        memset(save, 0xFF, sizeof save);
        ((GetDataFn)fns[find("VwGetData")])(save, state);
        unsigned char zeros[56] = {0};
        check(memcmp(save, zeros, sizeof save) == 0, "a new state's save block is zero");
        ((StateFn)fns[find("VwFreeProc")])(state);
    }

#if defined(__i386__)
    /* Every entry point returns with the stack as its caller left it. The arguments are nulls and
     * small values, which each entry point answers without a document. */
    char buf[64] = {0};
    void *handle_out = NULL;
    for (int i = 0; i < 21; ++i) {
        uint32_t args[7] = {0};
        const char *name = kExports[i].name;
        if (strcmp(name, "VwGetRtns") == 0) args[0] = (uint32_t)(uintptr_t)table, args[1] = 19;
        if (strcmp(name, "VwGetInfo") == 0) args[0] = (uint32_t)(uintptr_t)buf, args[1] = 8;
        if (strcmp(name, "VwGetData") == 0 || strcmp(name, "VwSetData") == 0) args[0] = (uint32_t)(uintptr_t)buf;
        if (strcmp(name, "VwLocalUp") == 0 || strcmp(name, "VwLocalDown") == 0)
            args[1] = (uint32_t)(uintptr_t)&handle_out;
        uint32_t popped = 0xFFFFFFFFu;
        uint32_t result = call_counting_pops(fns[i], kExports[i].args, args, &popped);
        if (strcmp(name, "VwAllocProc") == 0) ((StateFn)fns[find("VwFreeProc")])((void *)(uintptr_t)result);
        snprintf(what, sizeof what, "%s leaves its %u argument words to the caller (it popped %u bytes)", name,
                 (unsigned)kExports[i].args, (unsigned)popped);
        check(popped == 0, what);
    }
#endif

    FreeLibrary(dll);
    printf("dll_boundary: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
