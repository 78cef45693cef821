// Extraction tests: the command's output does not depend on the number of workers or on shards.
#include <gtest/gtest.h>

#include "command_support.h"

namespace {

using namespace extracttest;

TEST(ExtractParallel, SameTreeForAnyNumberOfWorkers) {
    TempDir dir;
    const std::string archive = dir.sub("mixed.olm");
    MixedArchive(120).writeTo(archive);
    std::map<std::string, std::string> first;
    for (const char* jobs : {"1", "4", "7"}) {
        SCOPED_TRACE(jobs);
        const std::string out = dir.sub(std::string("out") + jobs);
        const Result r = Extract({archive, "-o", out, "--jobs", jobs});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find("125 written, 0 failed, 0 skipped"), std::string::npos) << r.err;
        const auto tree = Tree(out);
        if (first.empty()) {
            first = tree;
            // Repeated subjects in one folder got numbered copies.
            EXPECT_TRUE(first.count(kInbox + "Same subject (2).msg"));
            EXPECT_TRUE(first.count("Local/Notes/n1 (2).msg"));
        } else {
            EXPECT_TRUE(tree == first) << "the tree differs from the one written by one worker";
        }
    }
}

TEST(ExtractParallel, ShardsTogetherGiveTheWholeTree) {
    TempDir dir;
    const std::string archive = dir.sub("mixed.olm");
    MixedArchive(120).writeTo(archive);
    ASSERT_EQ(Extract({archive, "-o", dir.sub("whole"), "--jobs", "1"}).code, 0);
    for (const char* shard : {"1/3", "2/3", "3/3"}) {
        const Result r = Extract({archive, "-o", dir.sub("shards"), "--shard", shard, "--jobs", "3"});
        ASSERT_EQ(r.code, 0) << shard << ": " << r.err;
    }
    EXPECT_TRUE(Tree(dir.sub("shards")) == Tree(dir.sub("whole")));
}

TEST(ExtractParallel, NodeNumbersCountAcrossShards) {
    TempDir dir;
    const std::string archive = dir.sub("mixed.olm");
    MixedArchive(120).writeTo(archive);
    // Nodes 0 and 4 are e-mails "Same subject"; 120 is the first note.
    const Result one = Extract({archive, "-o", dir.sub("one"), "--jobs", "1", "0", "4", "120"});
    const Result many = Extract({archive, "-o", dir.sub("many"), "--jobs", "6", "0", "4", "120"});
    ASSERT_EQ(one.code, 0) << one.err;
    ASSERT_EQ(many.code, 0) << many.err;
    const auto tree = Tree(dir.sub("one"));
    EXPECT_TRUE(tree == Tree(dir.sub("many")));
    size_t files = 0;
    for (const auto& [path, bytes] : tree) files += path.back() != '/';
    EXPECT_EQ(files, 3u);
    EXPECT_TRUE(tree.count("Local/Notes/n1.msg"));
}

}  // namespace
