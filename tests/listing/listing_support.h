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

namespace listingtest {

using olmtest::TheModule;

// An archive written to a temporary file for the life of the object.
class BuiltArchive {
public:
    explicit BuiltArchive(const olmtest::OlmBuilder& builder) : path_(builder.writeTemp("listing")) {
        std::string error;
        archive_ = olmhost::Archive::open(path_, &error);
        if (archive_ == nullptr) ADD_FAILURE() << error;
    }
    ~BuiltArchive() { std::remove(path_.c_str()); }
    BuiltArchive(const BuiltArchive&) = delete;
    BuiltArchive& operator=(const BuiltArchive&) = delete;

    const std::shared_ptr<olmhost::Archive>& archive() const { return archive_; }
    const std::string& path() const { return path_; }

    olmhost::Listing list() const {
        olmhost::Listing listing;
        std::string error;
        EXPECT_TRUE(olmhost::ListArchive(TheModule(), archive_, &listing, &error)) << error;
        return listing;
    }

private:
    std::string path_;
    std::shared_ptr<olmhost::Archive> archive_;
};

// An e-mail file of one item with this subject.
inline std::string Email(const std::string& subject) {
    return olmtest::emailFile(olmtest::textElem("OPFMessageCopySubject", subject));
}

}  // namespace listingtest
