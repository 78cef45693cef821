// Extraction tests: the command's output does not depend on the number of workers or on shards.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "command_support.h"

namespace {

using namespace extracttest;

TEST(ExtractParallel, SameTreeForAnyNumberOfWorkers) {
    TempDir dir;
    const std::string archive = dir.sub("mixed.olm");
    MixedArchive(120).writeTo(archive);
    std::map<std::string, std::string> first;
    // One worker comes first, so its tree is the reference for the parallel runs. Each run gets
    // its own folder, since existing files would be skipped.
    for (const char* jobs : {"1", "4", "7"}) {
        SCOPED_TRACE(jobs);
        const std::string out = dir.sub(std::string("out") + jobs);
        const Result r = Extract({archive, "-o", out, "--jobs", jobs});
        ASSERT_EQ(r.code, 0) << r.err;
        // 120 e-mails and the five notes and contacts.
        EXPECT_NE(r.err.find("125 written, 0 failed, 0 skipped"), std::string::npos) << r.err;
        const auto tree = Tree(out);
        if (first.empty()) {
            first = tree;
            // Repeated subjects in one folder got numbered copies.
            EXPECT_TRUE(first.count(kInbox + "Same subject (2).msg"));
            EXPECT_TRUE(first.count("Local/Notes/n1 (2).msg"));
        } else {
            // The trees are compared inside EXPECT_TRUE because EXPECT_EQ would print both maps,
            // with the bytes of the files, when they differ.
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
        // Three separate runs fill one folder without knowing of each other. Each must accept a
        // folder that already exists and number repeated subjects as if it had seen the items of
        // the shards before it; otherwise two of them would claim the same name.
        const Result r = Extract({archive, "-o", dir.sub("shards"), "--shard", shard, "--jobs", "3"});
        ASSERT_EQ(r.code, 0) << shard << ": " << r.err;
    }
    EXPECT_TRUE(Tree(dir.sub("shards")) == Tree(dir.sub("whole")));
}

// More e-mails than a shard holds: the shards are cut finer than the workers ask for, and the
// tree (numbered copies across the cuts included) is still the one written whole.
TEST(ExtractParallel, ShardsCutByEntriesGiveTheSameTree) {
    TempDir dir;
    const std::string archive = dir.sub("mixed.olm");
    MixedArchive(4500).writeTo(archive);
    ASSERT_EQ(Extract({archive, "-o", dir.sub("seven"), "--jobs", "7"}).code, 0);
    const auto whole = Tree(dir.sub("seven"));
    // A high copy number shows that the numbering carries on over many cuts and does not start
    // again in each part.
    EXPECT_TRUE(whole.count(kInbox + "Same subject (399).msg"));
    // Each element is one way of producing the whole tree, given as the argument lists of the
    // commands to run in turn. The last way needs two commands, one per shard, with different
    // numbers of workers.
    const std::vector<std::vector<std::vector<std::string>>> runs = {
        {{"--jobs", "1"}},
        {{"--jobs", "2"}},
        {{"--shard", "1/2", "--jobs", "1"}, {"--shard", "2/2", "--jobs", "3"}},
    };
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        // A folder for each way, shared by the commands of that way.
        const std::string out = dir.sub("run" + std::to_string(i));
        for (const std::vector<std::string>& args : runs[i]) {
            std::vector<std::string> all = {archive, "-o", out};
            all.insert(all.end(), args.begin(), args.end());
            const Result r = Extract(all);
            ASSERT_EQ(r.code, 0) << r.err;
        }
        EXPECT_TRUE(Tree(out) == whole) << "the tree differs from the one written by seven workers";
    }
}

TEST(ExtractParallel, NodeNumbersCountAcrossShards) {
    TempDir dir;
    const std::string archive = dir.sub("mixed.olm");
    MixedArchive(120).writeTo(archive);
    // Nodes 0 and 4 are e-mails "Same subject"; 120 is the first note.
    const Result one = Extract({archive, "-o", dir.sub("one"), "--jobs", "1", "0", "4", "120"});
    // More workers than chosen nodes, so some have nothing to write and must still finish
    // normally.
    const Result many = Extract({archive, "-o", dir.sub("many"), "--jobs", "6", "0", "4", "120"});
    ASSERT_EQ(one.code, 0) << one.err;
    ASSERT_EQ(many.code, 0) << many.err;
    const auto tree = Tree(dir.sub("one"));
    EXPECT_TRUE(tree == Tree(dir.sub("many")));
    size_t files = 0;
    // The comparison adds 1 for a file and 0 for a folder.
    for (const auto& [path, bytes] : tree) files += path.back() != '/';
    EXPECT_EQ(files, 3u);
    EXPECT_TRUE(tree.count("Local/Notes/n1.msg"));
}

// One file of many items, as real exports keep every contact of an account; names repeat every
// few items, so numbered copies run across the parts that workers and shards take of the file.
olmtest::OlmBuilder OneFileArchive(int contacts) {
    std::vector<std::string> items;
    // The remainder gives seven names, "Person 0" to "Person 6", so equal names lie seven items
    // apart and any longer part of the file contains repeats.
    for (int i = 0; i < contacts; ++i)
        items.push_back(olmtest::elem("contact", olmtest::textElem("OPFContactCopyDisplayName", "Person " + std::to_string(i % 7))));
    olmtest::OlmBuilder b;
    b.file("Local/Address Book/Contacts.xml", olmtest::itemsFile("contacts", items));
    return b;
}

// Counts the keys that do not end in '/', which leaves the folders out.
size_t Files(const std::map<std::string, std::string>& tree) {
    size_t files = 0;
    for (const auto& [path, bytes] : tree) files += path.back() != '/';
    return files;
}

TEST(ExtractParallel, OneFileOfManyItemsGivesTheSameTreeForAnyNumberOfWorkers) {
    TempDir dir;
    const std::string archive = dir.sub("contacts.olm");
    OneFileArchive(300).writeTo(archive);
    std::map<std::string, std::string> first;
    for (const char* jobs : {"1", "4", "7"}) {
        SCOPED_TRACE(jobs);
        const std::string out = dir.sub(std::string("out") + jobs);
        const Result r = Extract({archive, "-o", out, "--jobs", jobs});
        ASSERT_EQ(r.code, 0) << r.err;
        const auto tree = Tree(out);
        if (first.empty()) {
            first = tree;
            EXPECT_EQ(Files(first), 300u);
            // "Person 6" occurs at items 6, 13 and so on up to 6 + 7 * 41 = 293, which makes 42
            // copies in 300 contacts. The last copy gets its right number only if all the parts
            // before it are counted.
            EXPECT_TRUE(first.count("Local/Address Book/Person 6 (42).msg"));
        } else {
            EXPECT_TRUE(tree == first) << "the tree differs from the one written by one worker";
        }
    }
    // Node numbers count across the parts too.
    const Result one = Extract({archive, "-o", dir.sub("nodes1"), "--jobs", "1", "0", "150", "299"});
    const Result many = Extract({archive, "-o", dir.sub("nodes7"), "--jobs", "7", "0", "150", "299"});
    ASSERT_EQ(one.code, 0) << one.err;
    ASSERT_EQ(many.code, 0) << many.err;
    EXPECT_EQ(Files(Tree(dir.sub("nodes1"))), 3u);
    EXPECT_TRUE(Tree(dir.sub("nodes1")) == Tree(dir.sub("nodes7")));
}

TEST(ExtractParallel, ShardsOfAOneFileArchiveAddUpToTheWhole) {
    TempDir dir;
    const std::string archive = dir.sub("contacts.olm");
    OneFileArchive(200).writeTo(archive);
    ASSERT_EQ(Extract({archive, "-o", dir.sub("whole"), "--jobs", "1"}).code, 0);
    const auto whole = Tree(dir.sub("whole"));
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        const std::string out = dir.sub(std::string("shards") + jobs);
        // The final comparison alone would also pass if one shard wrote everything. Tracking the
        // file count after each shard shows that all four contributed.
        size_t before = 0;
        for (const char* shard : {"1/4", "2/4", "3/4", "4/4"}) {
            // No --force is given, so a name that an earlier shard had already written would be
            // skipped and would not raise the count.
            const Result r = Extract({archive, "-o", out, "--shard", shard, "--jobs", jobs});
            ASSERT_EQ(r.code, 0) << shard << ": " << r.err;
            const size_t now = Files(Tree(out));
            EXPECT_GT(now, before) << shard << " wrote nothing: the file was not shared between the shards";
            before = now;
        }
        EXPECT_TRUE(Tree(out) == whole);
    }
}

}  // namespace

namespace {

using namespace extracttest;

// An e-mail titled "Sub" beside a folder "Sub.msg" of the same tree: the e-mail takes a numbered
// name whichever comes first in the archive, for any number of workers and any split into shards.
TEST(ExtractParallel, FilesAndFoldersOfOneNameNeverCollide) {
    // With the folder first its name is known when the e-mail is named; with the folder last it is
    // not, unless all entries are looked at beforehand.
    for (const bool folderFirst : {false, true}) {
        SCOPED_TRACE(folderFirst ? "folder first" : "e-mail first");
        TempDir dir;
        olmtest::OlmBuilder b;
        // This entry makes "Sub.msg" a folder in the output. An e-mail titled "Sub" would want
        // that same path for its file.
        const std::string sub = kMessages + "Sub.msg/message_09999.xml";
        if (folderFirst) b.file(sub, Email("inside"));
        for (int i = 0; i < 20; ++i) {
            char name[32];
            // %05d pads with zeros, so item 10 becomes message_00010.xml, which fits the 32-byte
            // buffer.
            std::snprintf(name, sizeof name, "message_%05d.xml", i);
            // The clashing e-mail sits in the middle, so neither the first nor the last item of
            // the folder is the special one.
            b.file(kMessages + name, Email(i == 10 ? "Sub" : "other " + std::to_string(i)));
        }
        if (!folderFirst) b.file(sub, Email("inside"));
        const std::string archive = dir.sub("a.olm");
        b.writeTo(archive);
        const Result listed = Olmfilter({"list", archive});
        ASSERT_EQ(listed.code, 0) << listed.err;
        // The tabs on both sides make the match cover the full column. The listing must show the
        // name that extract will use, so a user can rely on it.
        EXPECT_NE(listed.out.find("\t" + kInbox + "Sub (2).msg\t"), std::string::npos) << listed.out;

        ASSERT_EQ(Extract({archive, "-o", dir.sub("whole"), "--jobs", "1"}).code, 0);
        const auto whole = Tree(dir.sub("whole"));
        EXPECT_TRUE(whole.count(kInbox + "Sub (2).msg"));
        EXPECT_TRUE(whole.count(kInbox + "Sub.msg/inside.msg"));
        for (const char* jobs : {"3", "8"}) {
            const Result r = Extract({archive, "-o", dir.sub(std::string("jobs") + jobs), "--jobs", jobs});
            ASSERT_EQ(r.code, 0) << r.err;
            // The 20 e-mails of the loop and the one inside the folder.
            EXPECT_NE(r.err.find("21 written, 0 failed, 0 skipped"), std::string::npos) << r.err;
            EXPECT_TRUE(Tree(dir.sub(std::string("jobs") + jobs)) == whole) << jobs;
        }
        for (const int count : {2, 3, 5}) {
            const std::string out = dir.sub("shards" + std::to_string(count));
            for (int i = 1; i <= count; ++i) {
                // Shards count from 1, so the last is count/count. A shard may hold the e-mail
                // without the folder entry, and must still give it the numbered name.
                const Result r = Extract({archive, "-o", out, "--shard", std::to_string(i) + "/" + std::to_string(count)});
                ASSERT_EQ(r.code, 0) << r.err;
            }
            EXPECT_TRUE(Tree(out) == whole) << count << " shards";
        }
    }
}

}  // namespace

namespace {

using namespace extracttest;

// mbox files are filled in listing order by the main thread, so any number of workers writes the
// same bytes; the .eml files beside them are numbered as the .msg files are.
TEST(ExtractParallel, SameMboxAndEmlForAnyNumberOfWorkers) {
    TempDir dir;
    const std::string archive = dir.sub("mixed.olm");
    MixedArchive(120).writeTo(archive);
    std::map<std::string, std::string> first;
    for (const char* jobs : {"1", "5"}) {
        SCOPED_TRACE(jobs);
        const std::string out = dir.sub(std::string("out") + jobs);
        // The formats are given in the other order than in the command tests, with the same
        // division of files.
        const Result r = Extract({archive, "-o", out, "--jobs", jobs, "--format", "mbox,eml"});
        ASSERT_EQ(r.code, 0) << r.err;
        // 120 .eml files, two mbox files and five .msg files for the notes and contacts make 127.
        EXPECT_NE(r.err.find("127 written, 0 failed, 0 skipped"), std::string::npos) << r.err;
        const auto tree = Tree(out);
        if (first.empty()) {
            first = tree;
            EXPECT_TRUE(first.count(kInbox + "Same subject (2).eml"));
            EXPECT_TRUE(first.count("Local/Inbox.mbox"));
            EXPECT_TRUE(first.count("Local/Sent.mbox"));
        } else {
            // For the mbox files equality covers the order of the messages as well, since each is
            // one run of bytes: a worker that finished early may not put its message first.
            EXPECT_TRUE(tree == first) << "the tree differs from the one written by one worker";
        }
    }
}

}  // namespace
