// Entry point tests: the module under test, loaded once per test through the host.
#ifndef OLM_TESTS_ENTRY_POINTS_MODULE_FIXTURE_H
#define OLM_TESTS_ENTRY_POINTS_MODULE_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/module.h"

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        module_ = olmhost::Module::load(OLM_MODULE_PATH, &error);
        ASSERT_NE(module_, nullptr) << error;
    }
    const olmhost::Module &module() const { return *module_; }

private:
    std::unique_ptr<olmhost::Module> module_;
};

#endif
