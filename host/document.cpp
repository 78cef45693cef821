// olmhost: the document lifecycle and the per-id callback trampolines.
#include "host/document.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace olmhost {

// One callback id: its function has exactly the arguments of the id's row, then the user words.
template <int Id>
struct Document::Trampoline {
    static constexpr int kCount = OLM_CB_ARG_COUNT(Id);
    static_assert(kCount >= 0, "only the ids of the callback table get a trampoline");

    static Document &Of(void *user1) { return *static_cast<Document *>(user1); }
    static intptr_t Fn0(void *user1, void *) { return Of(user1).deliver(Call{Id, 0, 0, 0, 0}); }
    static intptr_t Fn1(intptr_t a, void *user1, void *) { return Of(user1).deliver(Call{Id, a, 0, 0, 0}); }
    static intptr_t Fn2(intptr_t a, intptr_t b, void *user1, void *) {
        return Of(user1).deliver(Call{Id, a, b, 0, 0});
    }
    static intptr_t Fn3(intptr_t a, intptr_t b, intptr_t c, void *user1, void *) {
        return Of(user1).deliver(Call{Id, a, b, c, 0});
    }
    static intptr_t Fn4(intptr_t a, intptr_t b, intptr_t c, intptr_t d, void *user1, void *) {
        return Of(user1).deliver(Call{Id, a, b, c, d});
    }
    static OlmOutputFn Slot() {
        if constexpr (kCount == 0) return reinterpret_cast<OlmOutputFn>(&Fn0);
        else if constexpr (kCount == 1) return reinterpret_cast<OlmOutputFn>(&Fn1);
        else if constexpr (kCount == 2) return reinterpret_cast<OlmOutputFn>(&Fn2);
        else if constexpr (kCount == 3) return reinterpret_cast<OlmOutputFn>(&Fn3);
        else return reinterpret_cast<OlmOutputFn>(&Fn4);
    }
};

// The callback runs inside the module's frames: nothing may unwind through them, so a throwing
// sink is caught here and rethrown by the entry point wrapper once the module has returned.
intptr_t Document::deliver(const Call &received) {
    Call call = received;
    if (call.id == OLM_CB_ERROR) {
        // The failure named just before belongs to this report, and to no later one.
        if (failure_named_) {
            call.b = failure_code_;
            call.c = reinterpret_cast<intptr_t>(failure_reason_.c_str());
        }
        failure_named_ = false;
    }
    if (pending_) return call.id == OLM_CB_BREAK ? 1 : 0;  // keep asking the module to stop
    try {
        return sink_.output(call);
    } catch (...) {
        pending_ = std::current_exception();
        return call.id == OLM_CB_BREAK ? 1 : 0;  // stop a listing as soon as possible
    }
}

void Document::Diagnostic(int32_t kind, int32_t code, const char *text, void *user1, void *) {
    auto *doc = static_cast<Document *>(user1);
    if (doc->pending_) return;
    try {
        if (kind == OLM_DIAG_FAILURE) {
            doc->failure_reason_.assign(text != nullptr ? text : "");
            doc->failure_code_ = code;
            doc->failure_named_ = true;
        } else if (kind == OLM_DIAG_WARNING) {
            doc->sink_.warning(code, text != nullptr ? text : "");
        }
    } catch (...) {
        doc->pending_ = std::current_exception();
    }
}

Document::Document(const Module &module, Sink &sink) : module_(module), sink_(sink) {
    state_ = module_.allocProc()();
    if (state_ == nullptr) throw std::runtime_error(module_.path() + ": cannot allocate a document state");
    // Every id defaults to the no-op routine, and this also closes the diagnostics channel, so it
    // comes first.
    void *handle = nullptr;
    module_.localUp()(nullptr, &handle, state_);
    const auto install = [&]<int... Ids>(std::integer_sequence<int, Ids...>) {
        (module_.setSoRtn()(static_cast<int16_t>(Ids), Trampoline<Ids>::Slot(), state_), ...);
    };
    install(std::integer_sequence<int, OLM_CB_CHARACTER, OLM_CB_SPECIAL_CHAR, OLM_CB_BREAK, OLM_CB_DATA,
                                  OLM_CB_FIELDS_BEGIN, OLM_CB_FIELDS_END, OLM_CB_SECTION_BEGIN, OLM_CB_SECTION_NAME,
                                  OLM_CB_ERROR, OLM_CB_FIELD_BEGIN, OLM_CB_FIELD_END, OLM_CB_CHARSET,
                                  OLM_CB_FIELD_DEF_END, OLM_CB_FIELD_DEF, OLM_CB_FIELD_ATTRS, OLM_CB_TEXT_BEGIN,
                                  OLM_CB_TEXT>());
    module_.setSoRtn()(OLM_DIAGNOSTICS_ID, reinterpret_cast<OlmOutputFn>(&Diagnostic), state_);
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
