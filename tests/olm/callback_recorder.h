// Tests of the item model: a DocumentState whose output callbacks record one readable line per call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boundary/document_state.h"
#include "halbase/wstring.h"
#include "support/row_callbacks.h"

namespace olmtest {

// Lines: "103", "129:text" (U+0000 shown as "|"), "2:13", "1:;", "49:counter:label" (hex label),
// "90", "50:counter", "9:kind=HEX", "9:class=N", "9:locator=size,zero,entry,item", "5:kind",
// "20:461". Callback 5 answers breakAnswer(kind). The diagnostics channel is open: the reasons of
// failures are kept in errors, warnings in warnings.
class CallbackRecorder {
public:
    // Zeroed memory leaves every callback slot that is not installed below null. user1 carries the
    // recorder's address, which is how the static callbacks find their object again.
    CallbackRecorder() {
        state_ = static_cast<DocumentState*>(std::calloc(1, sizeof(DocumentState)));
        state_->self = state_;
        state_->user1 = this;
        state_->diagnostics = &Diagnostic;
        Install<1>();
        Install<2>();
        Install<5>();
        Install<9>();
        Install<20>();
        Install<49>();
        Install<50>();
        Install<90>();
        Install<103>();
        Install<129>();
    }
    ~CallbackRecorder() { std::free(state_); }
    // A copy would free the same state twice, and the state's user1 would still point at the first
    // recorder.
    CallbackRecorder(const CallbackRecorder&) = delete;
    CallbackRecorder& operator=(const CallbackRecorder&) = delete;

    // The recorder keeps ownership, so the pointer is valid only while the recorder lives.
    DocumentState* state() { return state_; }
    std::vector<std::string> lines;
    // The answer to callback 5 for a break kind; 0 (go on) unless a test sets it.
    int (*breakAnswer)(intptr_t kind) = nullptr;

private:
    template <int Id>
    void Install() {
        // The id is a template argument, so each slot gets its own function while all of them end
        // in Record, which receives the id as its first parameter.
        state_->callbacks[Id] = RowCallback<Id, &Record>::Slot();
    }

    static void Diagnostic(int32_t kind, int32_t, const char* text, void* user1, void*) {
        auto* self = static_cast<CallbackRecorder*>(user1);
        (kind == OLM_DIAG_FAILURE ? self->errors : self->warnings).push_back(text);
    }

    static intptr_t Record(int Id, intptr_t a, intptr_t b, intptr_t c, intptr_t, void* user1, void*) {
        auto* self = static_cast<CallbackRecorder*>(user1);
        std::string line = std::to_string(Id);
        char hex[64];
        switch (Id) {
            case 1: line += ":" + std::string(1, static_cast<char>(a)); break;
            case 2: line += ":" + std::to_string(a); break;
            case 5: line += ":" + std::to_string(a); break;
            case 9: {
                const auto* words = reinterpret_cast<const uint32_t*>(a);
                // Callback 9 says nothing about which block it carries, so the position in the
                // sequence decides: kind, class, locator, then kind again. An item that sent fewer
                // than three blocks would shift the labels of every later one.
                const int ordinal = self->dataCalls_++ % 3;
                if (ordinal == 0) {
                    std::snprintf(hex, sizeof hex, "kind=%X", words[0]);
                } else if (ordinal == 1) {
                    std::snprintf(hex, sizeof hex, "class=%u", words[0]);
                } else {
                    std::snprintf(hex, sizeof hex, "locator=%u,%u,%u,%u", words[0], words[1], words[2], words[3]);
                }
                line += std::string(":") + hex;
                break;
            }
            case 20: line += ":" + std::to_string(a); break;
            case 49:
                std::snprintf(hex, sizeof hex, ":%ld:%X", static_cast<long>(b), *reinterpret_cast<const uint32_t*>(c));
                // The mark goes in before the counter and label, as in "49:bad-tag:0:1366D". A
                // correct tag adds nothing, so a plain expected line also proves the tag; the
                // charset marks work the same way.
                if (a != 0x290004) line += ":bad-tag";
                line += hex;
                break;
            case 50:
                line += ":" + std::to_string(b);
                if (a != 0x290004) line += ":bad-tag";
                break;
            case 90:
                if (static_cast<uint32_t>(a) != 0x14B00000u) line += ":bad-charset";
                break;
            case 129: {
                // The length comes from b and not from a terminator, so a text with U+0000 inside
                // is kept whole.
                vesk::WString text(reinterpret_cast<const char16_t*>(a), static_cast<int32_t>(b));
                text.replace(u'\0', u'|');
                line += ":" + text.toUtf8();
                if (static_cast<uint32_t>(c) != 0x14B00000u) line += ":bad-charset";
                break;
            }
            default: break;
        }
        self->lines.push_back(line);
        // The line is stored before the test's answer is asked for, so a break that gets refused
        // is still recorded.
        if (Id == 5 && self->breakAnswer != nullptr) return self->breakAnswer(a);
        return 0;
    }

    DocumentState* state_;
    // Counts calls to callback 9 over the recorder's whole life; it is not reset between items.
    int dataCalls_ = 0;

public:
    // The reason texts that came before callback 20, and the warnings.
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

}  // namespace olmtest
