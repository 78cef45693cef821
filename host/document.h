// olmhost: one document driven through a loaded module: state, callbacks, lifecycle.
#ifndef OLMHOST_DOCUMENT_H
#define OLMHOST_DOCUMENT_H

#include <cstdint>
#include <exception>
#include <string>

#include "host/module.h"
#include "host/sink.h"
#include "olmfilter/olmfilter.h"

namespace olmhost {

// Allocates a DocumentState, installs one trampoline per callback id of the table (each declared
// with its row's arguments, and knowing its id, which the callback itself is not told), opens
// the diagnostics channel and points the user words at this object, so every callback reaches
// sink.output() and every warning sink.warning(). A failure's code and reason, which come through
// the channel right before their callback 20, are handed over with it (Call.b, Call.c).
// The destructor closes an open document and frees the state.
class Document {
public:
    // Throws std::runtime_error when the module cannot allocate a state.
    Document(const Module &module, Sink &sink);
    ~Document();
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    // VwStreamOpen with file (usually DocumentFile::object()); 0, 9 or 14.
    int32_t open(OlmFileObject *file, uint16_t open_value = 0, const OlmOpenInfo *info = nullptr);
    int32_t section();
    int32_t read();
    int32_t doSpecial(const ExtractionRequest &request, OlmProgressFn progress, void *progress_data,
                      uint16_t *status);
    void close();
    bool isOpen() const { return open_; }

    OlmSaveBlock saveBlock() const;
    void setSaveBlock(const OlmSaveBlock &block);

    DocumentState *state() const { return state_; }
    const Module &module() const { return module_; }

private:
    template <int Id>
    struct Trampoline;
    static void Diagnostic(int32_t kind, int32_t code, const char *text, void *user1, void *user2);
    intptr_t deliver(const Call &call);
    void rethrow();

    const Module &module_;
    Sink &sink_;
    DocumentState *state_ = nullptr;
    bool open_ = false;
    std::exception_ptr pending_;
    // The failure named through the diagnostics channel, until its callback 20 arrives.
    bool failure_named_ = false;
    int32_t failure_code_ = 0;
    std::string failure_reason_;
};

}  // namespace olmhost

#endif
