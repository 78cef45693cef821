// Test support: the built module, loaded once per test program (OLM_MODULE_PATH of the including target).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/module.h"

#ifndef OLM_MODULE_PATH
#error "a test that loads the module defines OLM_MODULE_PATH"
#endif

namespace olmtest {

inline const olmhost::Module& TheModule() {
    static std::unique_ptr<olmhost::Module> module = [] {
        std::string error;
        auto loaded = olmhost::Module::load(OLM_MODULE_PATH, &error);
        if (loaded == nullptr) ADD_FAILURE() << error;
        return loaded;
    }();
    return *module;
}

}  // namespace olmtest
