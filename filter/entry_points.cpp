// olmfilter module: the exported entry points other than listing and extraction.
#include <cstring>
#include <new>

#include "containers/array_list.h"
#include "boundary/document_state.h"
#include "boundary/output.h"
#include "boundary/process_heap.h"
#include "filter/extraction.h"
#include "olmfilter/olmfilter.h"

namespace {

// The module's constant format record; its number is information value 7.
struct FormatRecord {
    uint16_t number;
    uint8_t version;
    char name[21];
};
constexpr FormatRecord kFormat{OLM_FORMAT_NUMBER, 5, "Outlook 2011 for Mac"};

// __DATE__ is "Mmm dd yyyy" with the day padded by a space, __TIME__ "hh:mm:ss": exactly the
// forms the host expects, NULs included. GCC takes both from SOURCE_DATE_EPOCH when the build's
// environment sets it, so a reproducible build says when its sources were last changed.
constexpr char kBuildDate[] = __DATE__;
constexpr char kBuildTime[] = __TIME__;
static_assert(sizeof kBuildDate == 12 && sizeof kBuildTime == 9);

void Put16(void *out, uint16_t value) { std::memcpy(out, &value, sizeof value); }
void Put32(void *out, uint32_t value) { std::memcpy(out, &value, sizeof value); }

OlmRoutine Routine(auto *fn) { return reinterpret_cast<OlmRoutine>(fn); }

}  // namespace

extern "C" {

void VwGetRtns(OlmRoutine *table, uint16_t version) {
    if (table == nullptr) return;
    table[34] = nullptr;
    table[35] = nullptr;
    if (version == 0) return;
    table[OLM_SLOT_STREAM_OPEN] = Routine(&VwStreamOpen);
    table[OLM_SLOT_STREAM_SECTION] = Routine(&VwStreamSection);
    table[OLM_SLOT_STREAM_READ] = Routine(&VwStreamRead);
    table[OLM_SLOT_STREAM_SEEK] = Routine(&VwStreamSeek);
    table[OLM_SLOT_STREAM_TELL] = Routine(&VwStreamSeek);
    table[OLM_SLOT_GET_INFO] = Routine(&VwGetInfo);
    table[OLM_SLOT_GET_DATA] = Routine(&VwGetData);
    table[OLM_SLOT_SET_DATA] = Routine(&VwSetData);
    table[OLM_SLOT_LOCAL_UP] = Routine(&VwLocalUp);
    table[OLM_SLOT_LOCAL_DOWN] = Routine(&VwLocalDown);
    table[OLM_SLOT_ALLOC_PROC] = Routine(&VwAllocProc);
    table[OLM_SLOT_FREE_PROC] = Routine(&VwFreeProc);
    table[OLM_SLOT_SET_USER] = Routine(&VwSetUser);
    table[OLM_SLOT_SET_SO_RTN] = Routine(&VwSetSoRtn);
    table[OLM_SLOT_STREAM_CLOSE] = Routine(&VwStreamClose);
    table[15] = nullptr;
    table[16] = nullptr;
    table[OLM_SLOT_NOOP] = Routine(&SODummy);
    if (version >= 19) table[OLM_SLOT_DO_SPECIAL] = Routine(&VwDoSpecial);
    if (version >= 23)
        for (int slot = 19; slot <= 22; ++slot) table[slot] = nullptr;
    if (version >= 30)
        for (int slot = 23; slot <= 33; ++slot) table[slot] = nullptr;
}

DocumentState *VwAllocProc(void) {
    auto *state = static_cast<DocumentState *>(olm::ProcessHeapAllocZeroed(sizeof(DocumentState)));
    if (state != nullptr) state->self = state;
    return state;
}

void VwFreeProc(DocumentState *state) {
    if (state != nullptr) olm::ProcessHeapFree(state->self);
}

int32_t VwGetInfo(void *out, uint16_t id) {
    if (out == nullptr) return 0;
    switch (id) {
        case 1: Put16(out, OLM_SAVE_BLOCK_SIZE); return 1;
        case 2: Put16(out, 72); return 1;
        case 3: Put16(out, 1); return 1;
        case 4: Put16(out, 400); return 1;
        case 5: Put16(out, 440); return 1;
        case 6: Put16(out, 1); return 1;
        case OLM_INFO_FORMAT: Put16(out, kFormat.number); return 1;
        case OLM_INFO_BUILD_DATE: std::memcpy(out, kBuildDate, sizeof kBuildDate); return 1;
        case OLM_INFO_BUILD_TIME: std::memcpy(out, kBuildTime, sizeof kBuildTime); return 1;
        case 10: Put16(out, OLM_SAVE_BLOCK_SIZE); return 1;
        case 11: Put16(out, 0); return 1;
        case 12: Put32(out, 0x12345678u); return 1;
        case 13: Put32(out, 0); return 1;
        default: return 0;
    }
}

void VwGetData(void *save, DocumentState *state) {
    if (save != nullptr && state != nullptr) std::memcpy(save, &state->save, OLM_SAVE_BLOCK_SIZE);
}

void VwSetData(const void *save, DocumentState *state) {
    if (save != nullptr && state != nullptr) std::memcpy(&state->save, save, OLM_SAVE_BLOCK_SIZE);
}

void VwLocalUp(void *handle, void **out, DocumentState *state) {
    if (out != nullptr) *out = handle;
    if (state == nullptr) return;
    for (OlmOutputFn &fn : state->callbacks) fn = reinterpret_cast<OlmOutputFn>(&SODummy);
    state->diagnostics = nullptr;
}

void VwLocalDown(void *handle, void **out) {
    if (out != nullptr) *out = handle;
}

void VwSetUser(void *user1, void *user2, DocumentState *state) {
    if (state == nullptr) return;
    state->user1 = user1;
    state->user2 = user2;
}

void VwSetSoRtn(int16_t id, OlmOutputFn fn, DocumentState *state) {
    if (state == nullptr) return;
    if (id == OLM_DIAGNOSTICS_ID) {
        // The host passed an OlmDiagnosticFn cast to the slot type: cast back before any call.
        state->diagnostics = reinterpret_cast<OlmDiagnosticFn>(fn);
        return;
    }
    if (id < OLM_CB_MIN || id > OLM_CB_MAX) return;
    if (id == OLM_CB_RESERVED_A || id == OLM_CB_RESERVED_B) return;
    state->callbacks[id] = fn != nullptr ? fn : reinterpret_cast<OlmOutputFn>(&SODummy);
}

int32_t VwStreamOpen(OlmFileObject *file, uint16_t open_value, uint32_t /*ignored*/, const OlmOpenInfo *info,
                     DocumentState *state) {
    if (state == nullptr) return OLM_OPEN_FAILED;
    // A state still holding a document would lose its view (never closed) and its node list.
    if (state->archive_handle != nullptr || state->nodes != nullptr || state->input != nullptr)
        VwStreamClose(nullptr, state);
    state->archive_handle = file;
    OlmArchiveOpenRequest request{};
    request.open_value = open_value;
    request.info_word = info != nullptr ? info->words[3] : 0;
    const int32_t rc = file != nullptr && file->open != nullptr
                           ? file->open(&state->archive_handle, OLM_OPEN_ARCHIVE, &request, OLM_OPEN_LAST_ARG)
                           : -1;
    // A host that answers success but leaves the field null would have the module read through
    // null later; that counts as a failed open.
    if (rc != 0 || state->archive_handle == nullptr) {
        state->archive_handle = nullptr;
        return (request.flags & OLM_OPEN_FLAGS_REFUSED) != 0 ? OLM_OPEN_REFUSED : OLM_OPEN_FAILED;
    }
    state->nodes = new (std::nothrow) vesk::ArrayList<OLMNodeId *>();
    return OLM_OPEN_OK;
}

int32_t VwStreamSection(void * /*file_handle*/, DocumentState *state) {
    if (state == nullptr) return 0;
    // 32-bit words, handed over zero-extended (a host reads them back as uint32_t).
    struct FieldDefinition {
        uint32_t a, b, c, d, e, f;
    };
    static constexpr FieldDefinition kFields[] = {
        {0x19, 0x13689, 5, 0, 0x0C000000, 0x1000B},
        {0x19, 0x1367C, 5, 0, 0, 0x1000B},
        {0x19, 0x1366A, 5, 0, 0, 0x1000B},
        {0x19, 0x1366B, 5, 0, 0, 0x1000B},
        {0x19, 0x1366D, 5, 0, 0, 0x1000B},
        {0x19, 0x1367D, 5, 0, 0, 0x1000B},
        {0x19, 0x1367F, 5, 0, 0, 0x1000B},
        {0x19, 0x13681, 5, 0, 0, 0x1000B},
        {0x19, 0x14F21, 5, 0, 0, 0x1000B},
        {0x19, 0x14E3F, 5, 0, 0, 0x1000B},
        {0x19, 0x13676, 5, 0, 0, 0x1000B},
        {0, 0xFFFFFFFF, 0, 0, 0x18000000, 1},
        {0, 0xFFFFFFFF, 0, 0, 0x1C000000, 1},
        {0, 0x13, 0, 0, 0, 0x13},
    };
    static constexpr char kSectionName[] = "Email Archive Section";
    const DocumentState &s = *state;
    olm::output::SectionBegin(s);
    olm::output::SectionName(s, kSectionName);
    olm::output::Charset(s);
    olm::output::FieldsBegin(s);
    for (const FieldDefinition &field : kFields) {
        olm::output::FieldDef(s, field.a, field.b, field.c);
        olm::output::FieldAttrs(s, field.d, field.e, field.f);
        olm::output::FieldDefEnd(s);
    }
    olm::output::FieldsEnd(s);
    return 0;
}

int32_t VwStreamSeek(void * /*file_handle*/, DocumentState * /*state*/) { return 0; }

// GCC (mingw-w64 too) infers nothrow for the targets and wants it on their aliases; clang
// refuses an alias whose nothrow/noexcept marking differs from the header's declaration.
#if defined(__clang__)
#define OLM_ALIAS_OF(target) __attribute__((alias(target)))
#else
#define OLM_ALIAS_OF(target) __attribute__((alias(target), nothrow))
#endif

int32_t VwStreamTell(void *, DocumentState *) OLM_ALIAS_OF("VwStreamSeek");

void VwStreamClose(void * /*file_handle*/, DocumentState *state) {
    if (state == nullptr) return;
    OLMReleaseExtractionInput(*state);
    if (OlmArchiveObject *archive = state->archive(); archive != nullptr) {
        // Cleared first: a second VwStreamClose must not close the view again.
        state->archive_handle = nullptr;
        if (archive->base.close != nullptr) archive->base.close(&archive->base);
    }
    if (vesk::ArrayList<OLMNodeId *> *nodes = state->nodes; nodes != nullptr) {
        state->nodes = nullptr;
        try {
            for (int32_t i = 0; i < nodes->count(); ++i) delete nodes->get(i);
        } catch (...) {
            // get() only fails for an index outside the list, which the loop never asks for.
        }
        delete nodes;
    }
}

intptr_t SODummy(void) { return 0; }

intptr_t VwStreamReadRecord(void) OLM_ALIAS_OF("SODummy");
intptr_t VwGetSectionDataFunc(void) OLM_ALIAS_OF("SODummy");
intptr_t VwSetSectionDataFunc(void) OLM_ALIAS_OF("SODummy");

}  // extern "C"
