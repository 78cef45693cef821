// Tests of the listing: the module loaded through the host, and archives built for one test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "host/archive.h"
#include "host/listing.h"
#include "host/module.h"
#include "support/loaded_module.h"
#include "support/olm_builder.h"
#include "support/output_files.h"

namespace listingtest {

using olmtest::TheModule;

// An archive written to a temporary file for the life of the object.
class BuiltArchive {
public:
    explicit BuiltArchive(const olmtest::OlmBuilder& builder) : path_(builder.writeTemp("listing")) {
        archive_ = olmhost::Archive::open(path_, &error_);
        if (archive_ == nullptr) ADD_FAILURE() << error_;
    }
    // Raw bytes, a cut or damaged archive among them: the open may fail, error() says why.
    explicit BuiltArchive(const std::string& bytes) : path_(olmtest::tempPath("cut", ".olm")) {
        olmtest::writeFile(path_, bytes);
        archive_ = olmhost::Archive::open(path_, &error_);
    }
    ~BuiltArchive() { std::remove(path_.c_str()); }
    BuiltArchive(const BuiltArchive&) = delete;
    BuiltArchive& operator=(const BuiltArchive&) = delete;

    const std::shared_ptr<olmhost::Archive>& archive() const { return archive_; }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

    olmhost::Listing list() const {
        olmhost::Listing listing;
        std::string error;
        EXPECT_TRUE(olmhost::ListArchive(TheModule(), archive_, &listing, &error)) << error;
        return listing;
    }

private:
    std::string path_;
    std::string error_;
    std::shared_ptr<olmhost::Archive> archive_;
};

// An e-mail file of one item with this subject.
inline std::string Email(const std::string& subject) {
    return olmtest::emailFile(olmtest::textElem("OPFMessageCopySubject", subject));
}

}  // namespace listingtest
