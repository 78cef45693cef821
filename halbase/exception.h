// halbase: the one exception type of the library and the module, thrown and caught by value.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace vesk {

// A failure with a 32-bit code and an optional fixed message. The module always builds it as
// Exception(code) or Exception(code, "message"); cause, text and number are carried along for
// callers that chain failures. Copies are cheap and share the cause.
class Exception : public std::exception {
public:
    explicit Exception(int32_t code, const char* message = nullptr, const Exception* cause = nullptr,
                       const char* text = nullptr, int32_t number = 0);

    int32_t code() const noexcept { return code_; }
    // The message given at construction; "" when it was null (never a null pointer).
    const char* message() const noexcept { return message_.c_str(); }
    bool hasMessage() const noexcept { return hasMessage_; }
    // A copy of the exception this one was raised for, or null.
    const Exception* cause() const noexcept { return cause_.get(); }
    // The extra text given at construction; "" when it was null.
    const char* text() const noexcept { return text_.c_str(); }
    int32_t number() const noexcept { return number_; }

    // The message followed by " (code N)", or "error code N" when there is no message.
    const char* what() const noexcept override { return what_.c_str(); }

private:
    int32_t code_;
    int32_t number_;
    bool hasMessage_;
    std::string message_;
    std::string text_;
    std::string what_;
    std::shared_ptr<const Exception> cause_;
};

}  // namespace vesk
