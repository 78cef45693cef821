// olmhost: the document lifecycle and the per-id callback trampolines.
#include "host/document.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace olmhost {

// The callback runs inside the module's frames: nothing may unwind through them, so a throwing
// sink is caught here and rethrown by the entry point wrapper once the module has returned.
template <int Id>
intptr_t Document::Trampoline(intptr_t a, intptr_t b, intptr_t c, intptr_t d, void *user1, void *) {
    auto *doc = static_cast<Document *>(user1);
    if (doc->pending_) return Id == OLM_CB_BREAK ? 1 : 0;  // keep asking the module to stop
    try {
        return doc->sink_.output(Call{Id, a, b, c, d});
    } catch (...) {
        doc->pending_ = std::current_exception();
        return Id == OLM_CB_BREAK ? 1 : 0;  // stop a listing as soon as possible
    }
}

Document::Document(const Module &module, Sink &sink) : module_(module), sink_(sink) {
    state_ = module_.allocProc()();
    if (state_ == nullptr) throw std::runtime_error(module_.path() + ": cannot allocate a document state");
    static constexpr auto trampolines = []<size_t... I>(std::index_sequence<I...>) {
        return std::array<OlmOutputFn, sizeof...(I)>{&Trampoline<static_cast<int>(I)>...};
    }(std::make_index_sequence<OLM_CB_MAX + 1>());
    OlmLocalUpFn local_up = module_.localUp();
    void *handle = nullptr;
    local_up(nullptr, &handle, state_);
    for (int id = OLM_CB_MIN; id <= OLM_CB_MAX; ++id)
        module_.setSoRtn()(static_cast<int16_t>(id), trampolines[static_cast<size_t>(id)], state_);
    module_.setUser()(this, nullptr, state_);
}

Document::~Document() {
    if (open_) module_.streamClose()(nullptr, state_);
    module_.freeProc()(state_);
}

void Document::rethrow() {
    if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
}

int32_t Document::open(OlmFileObject *file, uint16_t open_value, const OlmOpenInfo *info) {
    if (open_) close();
    const int32_t rc = module_.streamOpen()(file, open_value, 0, info, state_);
    open_ = rc == OLM_OPEN_OK;
    rethrow();
    return rc;
}

int32_t Document::section() {
    const int32_t rc = module_.streamSection()(nullptr, state_);
    rethrow();
    return rc;
}

int32_t Document::read() {
    const int32_t rc = module_.streamRead()(nullptr, state_);
    rethrow();
    return rc;
}

int32_t Document::doSpecial(const ExtractionRequest &request, OlmProgressFn progress, void *progress_data,
                            uint16_t *status) {
    OlmDoSpecialFn fn = module_.doSpecial();
    if (fn == nullptr) throw std::runtime_error(module_.path() + ": the module has no extraction routine");
    const int32_t rc = fn(nullptr, &request, progress, progress_data, status, 0, state_);
    rethrow();
    return rc;
}

void Document::close() {
    if (!open_) return;
    module_.streamClose()(nullptr, state_);
    open_ = false;
    rethrow();
}

OlmSaveBlock Document::saveBlock() const {
    OlmSaveBlock block{};
    module_.getData()(&block, state_);
    return block;
}

void Document::setSaveBlock(const OlmSaveBlock &block) { module_.setData()(&block, state_); }

}  // namespace olmhost
