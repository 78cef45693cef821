// Extraction tests: choosing items (dates, folders), file times, several archives, batch runners'
// shards, and the exit codes and streams of the command.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <set>

#include "cli/output_names.h"
#include "command_support.h"

namespace {

using namespace extracttest;

// Reads the tree on disk and keeps its files only: Tree gives folders as paths ending in '/', so
// they are dropped, and the bytes are ignored. Two results are equal when the same file paths
// exist, whatever the files contain.
std::set<std::string> Files(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& [path, bytes] : Tree(root))
        if (path.back() != '/') files.insert(path);
    return files;
}

// An empty date leaves its element out instead of writing an empty one, so "undated" has no date
// at all and "march sent" has only a sent time.
std::string Dated(const std::string& subject, const std::string& received, const std::string& sent = "") {
    std::string children = olmtest::textElem("OPFMessageCopySubject", subject);
    if (!received.empty()) children += olmtest::textElem("OPFMessageCopyReceivedTime", received);
    if (!sent.empty()) children += olmtest::textElem("OPFMessageCopySentTime", sent);
    return olmtest::emailFile(children);
}

// As in Dated, an empty date means no element; the modification date is the one the date options
// and the file time use for a task.
std::string Task(const std::string& name, const std::string& modified) {
    std::string children = olmtest::textElem("OPFTaskCopyName", name);
    if (!modified.empty()) children += olmtest::textElem("OPFTaskCopyModDate", modified);
    return olmtest::elem("task", children);
}

// Nodes 0-6 with known dates and folders.
olmtest::OlmBuilder DatedArchive() {
    // Node numbers follow the order of the calls below: the five messages are 0-4, the tasks file
    // gives 5 (t1) and 6 (t2). The node sets in the tests rest on this order, so an item put in
    // the middle shifts them all.
    const std::string m = "Local/com.microsoft.__Messages/";
    olmtest::OlmBuilder b;
    b.file(m + "Inbox/message_00000.xml", Dated("jan", "2020-01-10T08:00:00"));
    b.file(m + "Inbox/message_00001.xml", Dated("feb first", "2020-02-01T00:00:00"));
    b.file(m + "Inbox/Sub/message_00002.xml", Dated("march sent", "", "2020-03-05T12:00:00"));
    // The two dates lie on either side of 2020-02-01. A filter that looked at the sent time would
    // drop this node from --since 2020-02-01 and give a different set.
    b.file(m + "Sent/message_00003.xml", Dated("feb last", "2020-02-01T23:59:59", "2020-01-01T00:00:00"));
    b.file(m + "Sent/message_00004.xml", Dated("undated", ""));
    // One file, two nodes: the dated t1 passes a date option, the undated t2 does not.
    b.file("Local/Tasks/Tasks.xml", olmtest::itemsFile("tasks", {Task("t1", "2020-02-15T10:00:00"), Task("t2", "")}));
    return b;
}

// Runs list and extract with the same options for each row: the nodes list prints are compared
// with the row, then the files extract writes are compared with the names list printed.
TEST(ExtractSelect, DatesAndFoldersPickExactlyTheExpectedNodes) {
    TempDir dir;
    const std::string archive = dir.sub("dated.olm");
    DatedArchive().writeTo(archive);
    const Result all = Olmfilter({"list", archive});
    ASSERT_EQ(all.code, 0) << all.err;
    const std::map<uint64_t, std::string> names = ListedNames(all.out);
    // Checked before the table, because a wrong node count would make each row's numbers
    // meaningless.
    ASSERT_EQ(names.size(), 7u);
    struct Row {
        std::vector<std::string> args;
        std::set<uint64_t> nodes;
    };
    const Row rows[] = {
        {{}, {0, 1, 2, 3, 4, 5, 6}},
        {{"--since", "2020-02-01"}, {1, 2, 3, 5}},  // received wins over sent (node 3)
        {{"--until", "2020-02-01"}, {0, 1, 3}},     // a date alone: to its end
        {{"--until", "2020-02-01T00:00:00"}, {0, 1}},
        {{"--since=2020-02-01T01:00:00+02:00"}, {1, 2, 3, 5}},  // 2020-01-31T23:00Z
        {{"--since", "2020-02-01T00:00:01Z"}, {2, 3, 5}},
        {{"--since", "2020-02-01", "--until", "2020-02-28"}, {1, 3, 5}},
        {{"--folder", "Local/Inbox"}, {0, 1}},
        {{"--folder", "Local/Inbox/**"}, {0, 1, 2}},
        {{"--folder", "**/Sub"}, {2}},
        {{"--folder", "Local/Sent", "--folder", "Local/Tasks"}, {3, 4, 5, 6}},
        {{"--folder", "Local/*"}, {0, 1, 3, 4, 5, 6}},
        {{"--folder", "Local/S[eu]*"}, {3, 4}},
        {{"--kind", "task", "--until", "2020-12-31"}, {5}},
        {{"--folder", "Local/com.microsoft.__Messages/**"}, {}},  // that level is not in the tree
        {{"--folder", "Local/com.microsoft.__Messages/**", "--archive-paths"}, {0, 1, 2, 3, 4}},
    };
    // Gives each row an output folder of its own (out0, out1...), so files of an earlier row
    // cannot hide a missing one.
    int run = 0;
    for (const Row& row : rows) {
        std::string shown;
        for (const std::string& a : row.args) shown += a + " ";
        SCOPED_TRACE(shown);
        std::vector<std::string> list = {"list", archive};
        list.insert(list.end(), row.args.begin(), row.args.end());
        const Result listed = Olmfilter(list);
        // Choosing nothing is no error: the row with an empty node set also has to end with 0, in
        // list and in extract.
        ASSERT_EQ(listed.code, 0) << listed.err;
        std::set<uint64_t> nodes;
        for (const auto& [node, name] : ListedNames(listed.out)) nodes.insert(node);
        EXPECT_EQ(nodes, row.nodes);

        // extract writes exactly those items, under the names list shows.
        const std::string out = dir.sub("out" + std::to_string(run++));
        std::vector<std::string> extract = {archive, "-o", out};
        extract.insert(extract.end(), row.args.begin(), row.args.end());
        const Result r = Extract(extract);
        ASSERT_EQ(r.code, 0) << r.err;
        std::set<std::string> expected;
        // The names come from the filtered list, not from the full one above. at() throws if an
        // expected node is absent from it, which ends the test after the EXPECT above has reported
        // the difference.
        for (const uint64_t node : row.nodes) expected.insert(ListedNames(listed.out).at(node));
        EXPECT_EQ(Files(out), expected);
    }
    // In turn: a month 13, a day February lacks even in a leap year, a word, an hour 25, and a UTC
    // offset on a date without a time. Each must be refused as a usage error (2) that names the
    // option.
    for (const char* bad : {"2020-13-01", "2020-02-30", "yesterday", "2020-02-01T25:00", "2020-02-01+02:00"}) {
        const Result r = Olmfilter({"list", archive, "--since", bad});
        EXPECT_EQ(r.code, 2) << bad;
        EXPECT_NE(r.err.find("--since takes an ISO date"), std::string::npos) << r.err;
    }
}

time_t Utc(const std::string& iso) {  // "YYYY-MM-DDTHH:MM:SSZ"
    std::tm tm{};
    // tm is zeroed first because strptime fills in just the fields its format names. The final Z
    // is matched as a plain letter and sets no time zone.
    strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
    // timegm reads the fields as UTC; mktime would apply the machine's time zone and shift the
    // result.
    return timegm(&tm);
}

// The field of a list line ("received=...Z"), or "".
std::string Field(const std::string& line, const std::string& key) {
    // The tab before the key and the '=' after it make it match a whole field name, not the end of
    // a longer one.
    const size_t at = line.find("\t" + key + "=");
    if (at == std::string::npos) return "";
    // Skips the tab, the key and the '='. With "received" (8 letters) the value starts 10
    // characters after the tab.
    const size_t start = at + key.size() + 2;
    // For the last field of a line there is no further tab: find gives npos, the length becomes
    // larger than what is left, and substr stops at the end of the line.
    return line.substr(start, line.find('\t', start) - start);
}

// Compares the modification time of each extracted file with the date list prints for the same
// item. It needs the sample export and is skipped where that is absent.
TEST(ExtractSelect, RealExportFilesCarryTheirItemsDates) {
    const std::string archive = OLM_SHARED_DIR "/fixtures/outlook_example.olm";
    if (!fs::exists(archive)) GTEST_SKIP() << archive << " is absent";
    TempDir dir;
    const std::string out = dir.sub("out");
    const Result r = Extract({archive, "-o", out, "-q"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");  // -q: no summary
    const Result listed = Olmfilter({"list", archive});
    std::istringstream in(listed.out);
    size_t checked = 0;
    for (std::string line; std::getline(in, line);) {
        // The kind is the text between the first and the second tab. In "7\temail\t..." the tabs
        // are at 1 and 7, so the part starts at 2 and is 7 - 1 - 1 = 5 long: "email".
        const std::string kind = line.substr(line.find('\t') + 1, line.find('\t', line.find('\t') + 1) - line.find('\t') - 1);
        std::string date = kind == "email" ? Field(line, "received") : Field(line, "modified");
        // The same precedence as in the date filter: the sent time counts only when there is no
        // received time.
        if (date.empty() && kind == "email") date = Field(line, "sent");
        // Stops here for an item without a date, since there would be no time to compare its file
        // with.
        ASSERT_FALSE(date.empty()) << line;
        // ListedNames parses whole list output, so the line gets back the newline getline removed;
        // the result then has a single entry.
        const std::string name = ListedNames(line + "\n").begin()->second;
        struct stat info {};
        // The word struct is needed in the declaration above because the function stat hides the
        // type of the same name.
        ASSERT_EQ(::stat((out + "/" + name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mtime, Utc(date)) << name << " " << date;
        ++checked;
    }
    // Without this count the test would pass on an empty or shortened listing, as the loop would
    // simply check less.
    EXPECT_EQ(checked, 28u);
}

// Every part of every name list shows (and extract writes) is already safe, and no two names of
// one folder differ only in case: the real export and a generated archive of many items.
TEST(ExtractSelect, RealAndGeneratedArchivesWriteOnlySafeNames) {
    TempDir dir;
    std::vector<std::string> archives = {dir.sub("generated.olm")};
    // Quoted twice: the inner quotes keep each path one word inside the command, the outer ones
    // make the whole command the single argument of sh -c. The fixed seed asks for the same
    // archive on each run.
    const int made = std::system(("sh -c " + quote(quote(OLM_OLMGEN_PATH) + " --quiet --seed 5 --emails 20000 --contacts 400 --events 300 --tasks 200 --notes 200 --body-size 100 --attachment-percent 0 " + quote(archives[0]))).c_str());
    ASSERT_EQ(made, 0);
    const std::string real = OLM_SHARED_DIR "/fixtures/outlook_example.olm";
    // The real export is optional; the size of this list is what tells the end of the test whether
    // it is there.
    if (fs::exists(real)) archives.push_back(real);
    for (const std::string& archive : archives) {
        SCOPED_TRACE(archive);
        const Result listed = Olmfilter({"list", archive});
        ASSERT_EQ(listed.code, 0) << listed.err;
        const std::map<uint64_t, std::string> names = ListedNames(listed.out);
        // The generator is asked for 20000 + 400 + 300 + 200 + 200 = 21100 items, so the limit
        // catches a listing that lost many of them. The real export has 28, just over its limit of
        // 27.
        ASSERT_GT(names.size(), archive == real ? 27u : 21000u);
        std::set<std::string> folded;
        for (const auto& [node, name] : names) {
            size_t start = 0;
            // Walks the parts between slashes; the second half of the condition lets the last part
            // through, which has no slash after it. "Local/Inbox/a.msg" gives [0,5), [6,11) and,
            // with slash set to the length, [12,17).
            for (size_t slash; (slash = name.find('/', start)) != std::string::npos || start < name.size(); start = slash + 1) {
                if (slash == std::string::npos) slash = name.size();
                const std::string part = name.substr(start, slash - start);
                // A name that needs no change comes back unchanged, so equality shows that the
                // rule had already been applied to this part.
                EXPECT_EQ(olmcli::SafeComponent(part), part) << name;
                if (slash == name.size()) break;
            }
            std::string lower = name;
            // The cast to unsigned char matters for bytes above 127: where char is signed they are
            // negative, and tolower is undefined for those.
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The whole path is compared, so equal names in different folders do not clash; insert
            // reports false when the lower-cased path is already there.
            EXPECT_TRUE(folded.insert(lower).second) << "two names differ only in case: " << name;
        }
    }
    // And extract writes those names: the real export's files are exactly its listed names.
    if (archives.size() == 2) {
        const Result r = Extract({real, "-o", dir.sub("real")});
        ASSERT_EQ(r.code, 0) << r.err;
        std::set<std::string> listed;
        for (const auto& [node, name] : ListedNames(Olmfilter({"list", real}).out)) listed.insert(name);
        EXPECT_EQ(Files(dir.sub("real")), listed);
    }
}

// Thousands of e-mails of one subject in one folder (with a title that is already a numbered
// name, and one in other case): every copy gets the lowest free number, as the plain rule that
// tries " (2)", " (3)"... for every copy gives; list and extract agree on every name.
TEST(ExtractSelect, ManyItemsOfOneNameAreNumberedLikeThePlainRule) {
    TempDir dir;
    olmtest::OlmBuilder b;
    std::vector<std::string> subjects;
    // The odd titles meet the numbering. Items 0-4 take "Weekly" to "Weekly (5)", item 5 takes
    // "Weekly (9)" by its title, so item 9 finds 9 in use and becomes "Weekly (10)". Item 40
    // becomes "WEEKLY (41)", and item 41 "Weekly (9) (2)".
    for (int i = 0; i < 3000; ++i)
        subjects.push_back(i == 5 ? "Weekly (9)" : i == 40 ? "WEEKLY" : i == 41 ? "Weekly (9)" : "Weekly");
    for (size_t i = 0; i < subjects.size(); ++i) {
        // Starting at 10000 keeps all the numbers five digits wide, so sorting the file names as
        // text gives the same order as the subjects.
        b.file(kMessages + "message_" + std::to_string(10000 + i) + ".xml", Email(subjects[i]));
    }
    const std::string archive = dir.sub("same.olm");
    b.writeTo(archive);
    // taken needs no folder because all the items share one; expected keeps the original case and
    // the full path, for comparison with the output.
    std::set<std::string> taken, expected;  // taken: lower-cased, as the safe rule compares
    auto lower = [](std::string t) {
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    for (const std::string& subject : subjects) {
        std::string name = subject + ".msg";
        // Starts again at 2 for each item, however many copies came before. That is slow but is
        // the definition of the lowest free number, which the command has to match by whatever
        // method it uses.
        for (int n = 2; taken.count(lower(name)) != 0; ++n) name = subject + " (" + std::to_string(n) + ").msg";
        taken.insert(lower(name));
        expected.insert(kInbox + name);
    }
    const Result listed = Olmfilter({"list", archive});
    ASSERT_EQ(listed.code, 0) << listed.err;
    std::set<std::string> names;
    for (const auto& [node, name] : ListedNames(listed.out)) names.insert(name);
    EXPECT_EQ(names, expected);
    // Four jobs, because a number must depend on the item's place in the archive and not on which
    // worker finishes first.
    const Result r = Extract({archive, "-o", dir.sub("out"), "--jobs", "4"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Files(dir.sub("out")), expected);
}

TEST(ExtractSelect, SeveralArchivesGiveTheTreesOfOneRunEach) {
    TempDir dir;
    fs::create_directories(dir.sub("a"));
    fs::create_directories(dir.sub("b"));
    // The first and the third archive have names that differ only in case. They lie in different
    // folders, so both can exist even on a file system that ignores case.
    const std::string mixed = dir.sub("a/Mixed.olm"), dated = dir.sub("b/Dated.olm"), again = dir.sub("b/mixed.olm");
    MixedArchive(20).writeTo(mixed);
    DatedArchive().writeTo(dated);
    MixedArchive(5).writeTo(again);
    ASSERT_EQ(Extract({mixed, "-o", dir.sub("one/Mixed")}).code, 0);
    ASSERT_EQ(Extract({dated, "-o", dir.sub("one/Dated")}).code, 0);
    // Builds by single runs what the joint run should give: one folder per archive, named after
    // its file, with " (2)" for the third because "Mixed" is already in use.
    ASSERT_EQ(Extract({again, "-o", dir.sub("one/mixed (2)")}).code, 0);
    const Result r = Extract({mixed, dated, again, "-o", dir.sub("all"), "--jobs", "3"});
    ASSERT_EQ(r.code, 0) << r.err;
    // 25 + 7 + 10: MixedArchive(20) holds 25 items, DatedArchive 7 and MixedArchive(5) 10.
    EXPECT_NE(r.err.find("42 written, 0 failed"), std::string::npos) << r.err;
    EXPECT_TRUE(Tree(dir.sub("all")) == Tree(dir.sub("one")));  // "mixed" and "Mixed" are one name

    // list and info say which archive each line is from.
    const Result listed = Olmfilter({"list", mixed, dated});
    ASSERT_EQ(listed.code, 0) << listed.err;
    size_t fromMixed = 0, fromDated = 0;
    std::istringstream in(listed.out);
    for (std::string line; std::getline(in, line);) {
        // Adds 0 or 1 per line. The tab before the name and the slash after it tie the match to
        // the start of a path, so a title containing "Mixed" does not count.
        fromMixed += line.find("\tMixed/") != std::string::npos;
        fromDated += line.find("\tDated/") != std::string::npos;
    }
    EXPECT_EQ(fromMixed, 25u);
    EXPECT_EQ(fromDated, 7u);
    const Result info = Olmfilter({"info", "--json", mixed, dated});
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find("{\"archive\":\"" + mixed + "\",\"items\":25,"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("{\"archive\":\"" + dated + "\",\"items\":7,"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"Local/Inbox\":2"), std::string::npos) << info.out;

    // One archive that cannot be read: the others are still done, and the status says so.
    const Result missing = Extract({dir.sub("absent.olm"), dated, "-o", dir.sub("some")});
    // An archive that cannot be opened gives 2, unlike a single failing item, which gives 1 in the
    // table of the last test. The readable archive still gets its own folder "Dated", as two
    // archives were named.
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(Files(dir.sub("some/Dated")).size(), 7u);
    EXPECT_NE(missing.err.find("absent.olm"), std::string::npos) << missing.err;
}

TEST(ExtractSelect, BatchRunnersShardsAddUpToTheWholeTree) {
    TempDir dir;
    const std::string archive = dir.sub("mixed.olm");
    MixedArchive(90).writeTo(archive);
    // The reference is one run with one job and no shard; the shards below use two jobs and must
    // still give the same tree.
    ASSERT_EQ(Extract({archive, "-o", dir.sub("whole"), "--jobs", "1"}).code, 0);
    const auto whole = Tree(dir.sub("whole"));
    struct Runner {
        const char* name;
        // Each string is a list of variable settings put after "env", so it holds for that one
        // process and does not leak into the next task.
        std::vector<std::string> environments;  // one per task, in no particular order
        const char* shard;
    };
    // The array of the second runner has the ids 1, 3 and 5: id 5 is shard (5 - 1) / 2 = 2,
    // counted from 0. It also states its count, so "auto" is enough, while the other two give only
    // an index and need the 3 in "auto/3".
    const Runner runners[] = {
        {"indexed job", {"JOB_COMPLETION_INDEX=2", "JOB_COMPLETION_INDEX=0", "JOB_COMPLETION_INDEX=1"}, "auto/3"},
        {"slurm array", {"SLURM_ARRAY_TASK_ID=5 SLURM_ARRAY_TASK_MIN=1 SLURM_ARRAY_TASK_STEP=2 SLURM_ARRAY_TASK_COUNT=3",
                         "SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_TASK_MIN=1 SLURM_ARRAY_TASK_STEP=2 SLURM_ARRAY_TASK_COUNT=3",
                         "SLURM_ARRAY_TASK_ID=3 SLURM_ARRAY_TASK_MIN=1 SLURM_ARRAY_TASK_STEP=2 SLURM_ARRAY_TASK_COUNT=3"},
         "auto"},
        {"batch array job", {"AWS_BATCH_JOB_ARRAY_INDEX=1", "AWS_BATCH_JOB_ARRAY_INDEX=2", "AWS_BATCH_JOB_ARRAY_INDEX=0"}, "auto/3"},
    };
    for (const Runner& runner : runners) {
        SCOPED_TRACE(runner.name);
        // The tasks of one runner write into the same folder one after the other, so a later shard
        // must leave the files of the earlier ones in place.
        const std::string out = dir.sub(runner.name);
        for (const std::string& env : runner.environments) {
            const Result r = Extract({archive, "-o", out, "--shard", runner.shard, "--jobs", "2"}, "env " + env);
            ASSERT_EQ(r.code, 0) << env << ": " << r.err;
        }
        // Names and bytes must match the whole run, so a numbered name such as "x (2)" may not
        // depend on which items share a shard.
        EXPECT_TRUE(Tree(out) == whole);
    }
    struct Bad {
        std::string env, shard, message;
    };
    // Index 3 is refused with 3 shards because a runner's index starts at 0. A stated count of 4
    // contradicts "auto/3", and an id without its count leaves "auto" with nothing to divide by.
    // Written by hand, "0/3" is refused although a runner's own index 0 is accepted.
    const Bad bad[] = {
        {"", "auto", "no batch runner's index"},
        {"JOB_COMPLETION_INDEX=0", "auto", "--shard auto/N"},
        {"AWS_BATCH_JOB_ARRAY_INDEX=3", "auto/3", "not below the 3 shards"},
        {"JOB_COMPLETION_INDEX=x", "auto/3", "not a number"},
        {"SLURM_ARRAY_TASK_ID=2 SLURM_ARRAY_TASK_COUNT=4", "auto/3", "the array has 4 tasks"},
        {"SLURM_ARRAY_TASK_ID=2", "auto", "needs SLURM_ARRAY_TASK_COUNT"},
        {"", "0/3", "--shard needs I/N"},
    };
    for (const Bad& row : bad) {
        // Removes the index variables the test process may itself have inherited from a batch
        // runner, then applies the row's own. Otherwise the row that expects no index could find
        // one.
        const Result r = Extract({archive, "-o", dir.sub("bad"), "--shard", row.shard},
                                 "env -u JOB_COMPLETION_INDEX -u SLURM_ARRAY_TASK_ID -u AWS_BATCH_JOB_ARRAY_INDEX " + row.env);
        EXPECT_EQ(r.code, 2) << row.env;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << row.env << ": " << r.err;
    }
    // A refused shard has to stop the run before the output folder is made.
    EXPECT_FALSE(fs::exists(dir.sub("bad")));
}

// Exit codes and streams: data on stdout only, every message on stderr.
TEST(ExtractSelect, ExitCodesAndStreams) {
    TempDir dir;
    const std::string archive = dir.sub("a.olm");
    olmtest::OlmBuilder b;
    b.folder("Local/");
    b.file(kMessages + "message_00000.xml", Email("first"));
    b.file(kMessages + "message_00001.xml", Email("second"));
    // One damaged message beside two good ones shows that a failure does not keep the other items
    // from being written.
    b.file(kMessages + "message_00002.xml", Email("broken")).badCrc();
    b.writeTo(archive);
    const std::string good = dir.sub("good.olm");
    MixedArchive(2).writeTo(good);
    { std::ofstream(dir.sub("file")) << "x"; }
    // A file name that starts like an option, for the rows about "--".
    MixedArchive(2).writeTo(dir.sub("-x.olm"));
    struct Row {
        const char* what;
        std::vector<std::string> args;
        int code;
        bool stdoutData;     // stdout carries data (list, info); else it stays empty
        const char* stderrHas;  // "" : stderr stays empty
        std::vector<std::string> files;  // under dir/o, for extract
    };
    // The codes: 0 when everything asked for was done, 1 when some of it failed and the rest was
    // still done, 2 when the run was refused. Node 99 fails, for instance, yet node 0 beside it is
    // written. A list with a failing file gives 1 and still prints its data.
    const Row rows[] = {
        {"usage", {"extract", good, "--bogus"}, 2, false, "unknown option '--bogus'", {}},
        {"unknown node", {"extract", good, "-o", dir.sub("o"), "0", "99"}, 1, false, "node 99: no such node",
         {"Local/Sent/Same subject.msg"}},
        {"folder entry", {"extract", good, "-o", dir.sub("o"), "--entry", "0"}, 1, false, "entry 0 (Local/): a folder, not a file", {}},
        {"output folder that cannot be made", {"extract", good, "-o", dir.sub("file/o")}, 2, false, "cannot create the folder", {}},
        {"one failing item", {"extract", archive, "-o", dir.sub("o")}, 1, false, "message_00002.xml: CRC mismatch",
         {"Local/Inbox/first.msg", "Local/Inbox/second.msg"}},
        {"summary on stderr", {"extract", good, "-o", dir.sub("o"), "--kind", "note"}, 0, false, "3 written, 0 failed, 0 skipped",
         {"Local/Notes/n1.msg", "Local/Notes/n1 (2).msg", "Local/Notes/n2.msg"}},
        {"quiet", {"extract", "-q", good, "-o", dir.sub("o"), "--kind", "contact"}, 0, false, "",
         {"Local/Address Book/Ann.msg", "Local/Address Book/Bob.msg"}},
        {"list", {"list", good}, 0, true, "", {}},
        {"list -q", {"list", "-q", good}, 0, true, "", {}},
        {"info --json", {"info", "--json", good}, 0, true, "", {}},
        {"failing file in list", {"list", archive}, 1, true, "message_00002.xml", {}},
        // From the archive's folder: "-x.olm" there looks like an option.
        {"-- ends the options", {"list", "--", "-x.olm"}, 0, true, "", {}},
        {"-x.olm without --", {"list", "-x.olm"}, 2, false, "unknown option '-x.olm'", {}},
        {"-- in extract", {"extract", "-o", dir.sub("o"), "--kind", "contact", "--", "-x.olm"}, 0, false, "2 written",
         {"Local/Address Book/Ann.msg", "Local/Address Book/Bob.msg"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Rows share the folder "o"; without this, files of the row before would appear in the
        // comparison.
        fs::remove_all(dir.sub("o"));
        // Runs inside the folder so that the bare name "-x.olm" can be given; a full path would
        // not begin with a dash.
        const Result r = Olmfilter(row.args, "cd " + quote(dir.path()) + " &&");
        EXPECT_EQ(r.code, row.code) << r.err;
        EXPECT_EQ(!r.out.empty(), row.stdoutData) << r.out;
        // An empty text asks for silence and needs its own branch, since searching for "" succeeds
        // in any output.
        if (*row.stderrHas == '\0') {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(row.stderrHas), std::string::npos) << r.err;
        }
        // Only extract writes files, and the rows with code 2 end before there is an output to
        // compare.
        if (row.args[0] == std::string("extract") && row.code != 2) {
            const std::set<std::string> files(row.files.begin(), row.files.end());
            EXPECT_EQ(Files(dir.sub("o")), files);
        }
    }
}

}  // namespace
