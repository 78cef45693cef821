// Test helper: asserts that a call throws the container index error with the given message.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "halbase/exception.h"

inline testing::AssertionResult ThrowsIndexError(const std::function<void()>& call, const std::string& message) {
    try {
        call();
    } catch (const vesk::Exception& e) {
        if (e.code() != 137) return testing::AssertionFailure() << "code " << e.code();
        if (message != e.message()) return testing::AssertionFailure() << "message \"" << e.message() << '"';
        return testing::AssertionSuccess();
    } catch (...) {
        return testing::AssertionFailure() << "another exception";
    }
    return testing::AssertionFailure() << "nothing thrown";
}
