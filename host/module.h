// olmhost: a filter module loaded with dlopen, reached only through its VwGetRtns table.
#ifndef OLMHOST_MODULE_H
#define OLMHOST_MODULE_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "olmfilter/olmfilter.h"

namespace olmhost {

// The host version this engine announces: the full table, VwDoSpecial included.
constexpr uint16_t kHostVersion = 30;

class Module {
public:
    // Loads the shared object at path and fills the routine table. Null, with *error
    // ("PATH: reason"), when it cannot be loaded, has no VwGetRtns, or leaves a slot empty that
    // this host needs.
    static std::unique_ptr<Module> load(const std::string &path, std::string *error,
                                        uint16_t version = kHostVersion);
    // The same over a module linked into the program (a fuzz target): its VwGetRtns.
    static std::unique_ptr<Module> linkedIn(OlmGetRtnsFn getRtns, std::string *error,
                                            uint16_t version = kHostVersion);
    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    const std::string &path() const { return path_; }
    const std::array<OlmRoutine, OLM_ROUTINE_SLOTS> &table() const { return table_; }

    template <class Fn>
    Fn slot(int index) const {
        return reinterpret_cast<Fn>(table_[static_cast<size_t>(index)]);
    }

    OlmStreamOpenFn streamOpen() const { return slot<OlmStreamOpenFn>(OLM_SLOT_STREAM_OPEN); }
    OlmStreamSectionFn streamSection() const { return slot<OlmStreamSectionFn>(OLM_SLOT_STREAM_SECTION); }
    OlmStreamReadFn streamRead() const { return slot<OlmStreamReadFn>(OLM_SLOT_STREAM_READ); }
    OlmGetInfoFn getInfo() const { return slot<OlmGetInfoFn>(OLM_SLOT_GET_INFO); }
    OlmGetDataFn getData() const { return slot<OlmGetDataFn>(OLM_SLOT_GET_DATA); }
    OlmSetDataFn setData() const { return slot<OlmSetDataFn>(OLM_SLOT_SET_DATA); }
    OlmLocalUpFn localUp() const { return slot<OlmLocalUpFn>(OLM_SLOT_LOCAL_UP); }
    OlmAllocProcFn allocProc() const { return slot<OlmAllocProcFn>(OLM_SLOT_ALLOC_PROC); }
    OlmFreeProcFn freeProc() const { return slot<OlmFreeProcFn>(OLM_SLOT_FREE_PROC); }
    OlmSetUserFn setUser() const { return slot<OlmSetUserFn>(OLM_SLOT_SET_USER); }
    OlmSetSoRtnFn setSoRtn() const { return slot<OlmSetSoRtnFn>(OLM_SLOT_SET_SO_RTN); }
    OlmStreamCloseFn streamClose() const { return slot<OlmStreamCloseFn>(OLM_SLOT_STREAM_CLOSE); }
    OlmDoSpecialFn doSpecial() const { return slot<OlmDoSpecialFn>(OLM_SLOT_DO_SPECIAL); }

private:
    Module() = default;
    static std::unique_ptr<Module> fill(std::unique_ptr<Module> module, OlmGetRtnsFn getRtns, uint16_t version,
                                        std::string *error);
    std::string path_;
    void *handle_ = nullptr;
    std::array<OlmRoutine, OLM_ROUTINE_SLOTS> table_{};
};

}  // namespace olmhost

#endif
