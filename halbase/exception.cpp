// halbase: construction of vesk::Exception and its what() text.
#include "halbase/exception.h"

namespace vesk {

// Copies the texts and clones the cause into shared ownership, so nothing passed in has to outlive
// the exception.
Exception::Exception(int32_t code, const char* message, const Exception* cause, const char* text, int32_t number)
    : code_(code),
      number_(number),
      hasMessage_(message != nullptr),
      message_(message ? message : ""),
      text_(text ? text : ""),
      cause_(cause ? std::make_shared<const Exception>(*cause) : nullptr) {
    // Null, not emptiness, selects the form: "" with code 5 gives " (code 5)", null gives "error
    // code 5".
    what_ = hasMessage_ ? message_ + " (code " + std::to_string(code) + ")" : "error code " + std::to_string(code);
}

}  // namespace vesk
