// olmhost: loading a module and taking its routine table.
#include "host/module.h"

#include <dlfcn.h>

namespace olmhost {

// Builds a Module from a shared object or a linked-in entry point and accepts it only with a
// usable routine table. Both ways in end in fill, which has the module write its table and then
// checks the slots. The unfinished Module travels by unique_ptr, so a failure after dlopen
// destroys it and its destructor closes the library.
std::unique_ptr<Module> Module::load(const std::string &path, std::string *error, uint16_t version) {
    auto fail = [&](const std::string &reason) {
        if (error != nullptr) *error = path + ": " + reason;
        return nullptr;
    };
    // RTLD_LOCAL: the module's names stay out of the global scope, so two builds can be loaded.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror may return null, and a std::string must not be built from that.
        const char *why = dlerror();
        return fail(std::string("cannot load module: ") + (why != nullptr ? why : "unknown error"));
    }
    std::unique_ptr<Module> module(new Module());
    module->path_ = path;
    module->handle_ = handle;
    void *symbol = dlsym(handle, "VwGetRtns");
    if (symbol == nullptr) return fail("not a filter module (no VwGetRtns)");
    return fill(std::move(module), reinterpret_cast<OlmGetRtnsFn>(symbol), version, error);
}

std::unique_ptr<Module> Module::linkedIn(OlmGetRtnsFn getRtns, std::string *error, uint16_t version) {
    std::unique_ptr<Module> module(new Module());
    // handle_ stays null here, so the destructor has nothing to close.
    module->path_ = "(linked in)";
    return fill(std::move(module), getRtns, version, error);
}

std::unique_ptr<Module> Module::fill(std::unique_ptr<Module> module, OlmGetRtnsFn getRtns, uint16_t version,
                                     std::string *error) {
    auto fail = [&](const std::string &reason) {
        if (error != nullptr) *error = module->path_ + ": " + reason;
        return nullptr;
    };
    // table_ starts out all null, so a slot the module leaves unwritten fails the check below.
    getRtns(module->table_.data(), version);
    static constexpr int kNeeded[] = {
        OLM_SLOT_STREAM_OPEN, OLM_SLOT_STREAM_SECTION, OLM_SLOT_STREAM_READ, OLM_SLOT_GET_INFO,
        OLM_SLOT_GET_DATA,    OLM_SLOT_SET_DATA,       OLM_SLOT_LOCAL_UP,    OLM_SLOT_ALLOC_PROC,
        OLM_SLOT_FREE_PROC,   OLM_SLOT_SET_USER,       OLM_SLOT_SET_SO_RTN,  OLM_SLOT_STREAM_CLOSE,
    };
    for (int slot : kNeeded)
        if (module->table_[static_cast<size_t>(slot)] == nullptr)
            return fail("routine table slot " + std::to_string(slot) + " is empty");
    // A caller announcing 18 may get a module whose doSpecial() is null; the default of 30
    // requires it.
    if (version >= 19 && module->table_[OLM_SLOT_DO_SPECIAL] == nullptr)
        return fail("routine table has no extraction routine");
    return module;
}

// Routine pointers taken from the table must not be called after this.
Module::~Module() {
    if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace olmhost
