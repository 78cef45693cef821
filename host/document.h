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

// Allocates a DocumentState, installs one trampoline per callback id (each knows its id, which
// the callback itself is not told) and points the user words at this object, so every callback
// reaches sink.output(). The destructor closes an open document and frees the state.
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
    static intptr_t Trampoline(intptr_t a, intptr_t b, intptr_t c, intptr_t d, void *user1, void *user2);
    void rethrow();

    const Module &module_;
    Sink &sink_;
    DocumentState *state_ = nullptr;
    bool open_ = false;
    std::exception_ptr pending_;
};

}  // namespace olmhost

#endif
