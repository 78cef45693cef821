// Extraction tests: olmfilter extract: the real export, names, no overwriting, output failures,
// bad input, --entry, --kind and exit codes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

#include "cli/output_names.h"
#include "command_support.h"
#include "host/archive.h"
#include "host/listing.h"
#include "host/module.h"
#include "support/msg_reader.h"
#include "support/msg_readers.h"
#include "writers/registry.h"

namespace {

using namespace extracttest;


// Keys that end in '/' stand for folders and are left out. The result keeps the map's sorted
// order, so it says nothing about the order of writing.
std::vector<std::string> Files(const std::map<std::string, std::string>& tree) {
    std::vector<std::string> files;
    for (const auto& [path, bytes] : tree)
        if (path.back() != '/') files.push_back(path);
    return files;
}

// Searches the registry's row table, whose length comes back through the pointer argument. Callers
// use it to pass over items whose kind has no writer row.
bool HasWriter(int32_t kind) {
    size_t count = 0;
    const OLMWriterRow* rows = OLMWriterRows(&count);
    for (size_t i = 0; i < count; ++i)
        if (rows[i].kind == kind) return true;
    return false;
}

// The marker is looked for anywhere in the path, so a temporary folder counts as well as a
// temporary file.
bool NoTemporaries(const std::map<std::string, std::string>& tree) {
    for (const auto& [path, bytes] : tree)
        if (path.find(".olmfilter-") != std::string::npos) return false;
    return true;
}

// The kinds the shared reader check knows, by the listing's kind names.
int32_t CheckedKind(olmhost::ItemKind kind) {
    // These numbers are also the keys of kindNames further down, which is read with at() and
    // throws for an unknown key, so a kind added here needs a name there. Calendar and Task never
    // get this far, and -1 tells the caller to skip the item.
    switch (kind) {
        case olmhost::ItemKind::Email: return 2;
        case olmhost::ItemKind::Contact: return 1;
        case olmhost::ItemKind::Note: return 3;
        case olmhost::ItemKind::Group: return 5;
        default: return -1;
    }
}

TEST(ExtractCommand, RealExportOpensInEveryReader) {
    const std::string archive = OLM_SHARED_DIR "/fixtures/outlook_example.olm";
    if (!fs::exists(archive)) GTEST_SKIP() << archive << " is absent";
    TempDir dir;
    const std::string out = dir.sub("out");
    const Result r = Extract({archive, "-o", out});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("28 written, 0 failed, 0 skipped"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    const auto tree = Tree(out);
    // The files on disk must agree with the count in the summary line. This is an ASSERT because
    // the rest of the test looks up each item in this tree.
    ASSERT_EQ(Files(tree).size(), 28u);
    EXPECT_TRUE(tree.count("Local/Tasks/recurring task (2).msg"));
    EXPECT_TRUE(NoTemporaries(tree));

    // Which file each item went to follows from the listing and the naming rule; the shared
    // check then compares every message, in msgconvert, msgreader and olefile, with its XML.
    std::string error;
    const std::unique_ptr<olmhost::Module> module = olmhost::Module::load(OLM_MODULE_PATH, &error);
    ASSERT_NE(module, nullptr) << error;
    const std::shared_ptr<olmhost::Archive> opened = olmhost::Archive::open(archive, &error);
    ASSERT_NE(opened, nullptr) << error;
    olmhost::Listing listing;
    ASSERT_TRUE(olmhost::ListArchive(*module, opened, &listing, &error)) << error;
    olmcli::OutputTree names;
    // Every entry name has to be learned before the first assign(), since a name can depend on a
    // folder that appears later in the archive: an e-mail may not take the name of a folder beside
    // it.
    for (uint64_t i = 0; i < opened->entryCount(); ++i) names.learnEntry(opened->name(i));
    std::ofstream manifest(out + "/manifest.tsv");
    std::map<int32_t, int> counts;
    for (const olmhost::ListedNode& node : listing.nodes) {
        // assign() runs for each node, in listing order and before any continue below. Repeated
        // titles are numbered in that order, so skipping the call for an unchecked item would
        // shift the numbers of the later ones.
        const std::string path = names.assign(node.folder, node.title);
        ASSERT_TRUE(tree.count(path)) << path;
        if (node.kind == olmhost::ItemKind::Calendar || node.kind == olmhost::ItemKind::Task) {
            // The shared check knows the other kinds; events and tasks are checked here.
            const bool event = node.kind == olmhost::ItemKind::Calendar;
            // 0 and 4 are the registry's kind numbers for events and tasks, the two that
            // CheckedKind does not return.
            if (!HasWriter(event ? 0 : 4)) continue;
            SCOPED_TRACE(path);
            const olmtest::msg::Msg msg = olmtest::msg::Msg::parse(
                std::vector<uint8_t>(tree.at(path).begin(), tree.at(path).end()));
            EXPECT_TRUE(msg.ok()) << msg.problemText();
            const std::string wanted = event ? "IPM.Appointment" : "IPM.Task";
            // Reading the value on the next line makes sense only if the property exists, so its
            // absence ends the test here.
            ASSERT_TRUE(msg.has(0x001A001F));
            EXPECT_EQ(msg.prop(0x001A001F).str(), wanted);
            const olmtest::readers::Outcome dump = olmtest::readers::msgdump(out + "/" + path);
            if (olmtest::readers::require(dump, "@kenjiuno/msgreader")) {
                EXPECT_EQ(dump.status, 0) << dump.err;
                EXPECT_NE(dump.out.find("\"messageClass\":\"" + wanted + "\""), std::string::npos);
                // The title still carries its four-character extension, and cutting that off
                // leaves the subject: "recurring task.msg" gives "recurring task". The " (2)" of a
                // repeated name is added by assign(), so it is not part of the title.
                const std::string title = node.title.substr(0, node.title.size() - 4);
                EXPECT_NE(dump.out.find("\"subject\":\"" + title + "\""), std::string::npos) << dump.out;
            }
            const olmtest::readers::Outcome ole = olmtest::readers::olefileRootClsid(out + "/" + path);
            if (olmtest::readers::require(ole, "olefile")) {
                EXPECT_EQ(ole.out, "00020D0B-0000-0000-C000-000000000046\n") << ole.err;
            }
            continue;
        }
        const int32_t kind = CheckedKind(node.kind);
        if (kind < 0 || !HasWriter(kind)) continue;  // a writer still to come
        // The totals become the --expect arguments, so the script can also notice a kind that has
        // too few or too many messages.
        ++counts[kind];
        // One tab-separated row for each message: its path, the archive entry it came from, its
        // item number in that entry, its kind and the expected outcome. The manifest lies in the
        // output folder, but the tree was read before it was created, so it does not disturb the
        // file count.
        manifest << path << '\t' << opened->name(node.locator.entry_index) << '\t' << node.locator.item_number << '\t'
                 << kind << "\tok\n";
    }
    // The stream is still in scope when the script starts. Without this close, rows left in its
    // buffer might not be on disk when they are read.
    manifest.close();
    std::string expect;
    const std::map<int32_t, const char*> kindNames = {{1, "contact"}, {2, "email"}, {3, "note"}, {5, "group"}};
    // Builds one option per kind that was seen, in the form " --expect note=1". Kinds without
    // items get no option.
    for (const auto& [kind, count] : counts) expect += std::string(" --expect ") + kindNames.at(kind) + "=" + std::to_string(count);
    const int status = std::system(("/usr/bin/python3 " + quote(OLM_SOURCE_DIR "/tests/writers/check_messages.py") + " " +
                                    quote(archive) + " " + quote(out) + expect + " >" + quote(dir.sub("check.log")) + " 2>&1")
                                       .c_str());
    // system() returns a wait status, not an exit code. A script ended by a signal becomes -1,
    // which matches neither the skip code nor success.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The script's exit code 77 is taken as "cannot run here", so the test is skipped with the
    // script's log as the reason.
    if (code == 77) GTEST_SKIP() << ReadAll(dir.sub("check.log"));
    EXPECT_EQ(code, 0) << ReadAll(dir.sub("check.log"));
}

TEST(ExtractCommand, NamesStayInsideTheOutputFolder) {
    TempDir dir;
    olmtest::OlmBuilder b;
    // Both the entry paths and the subjects are hostile to a file system: parent folders, an
    // absolute path, slashes, control characters, an overlong subject and an empty one.
    b.file("../../escape/message_00000.xml", Email("up and out"));
    b.file("/abs/message_00001.xml", Email("absolute"));
    b.file(kMessages + "message_00002.xml", Email("../../../../tmp/evil"));
    b.file(kMessages + "message_00003.xml", Email(".."));
    b.file(kMessages + "message_00004.xml", Email("tab\tand\nline"));
    b.file(kMessages + "message_00005.xml", Email(std::string(300, 'x')));
    b.file(kMessages + "message_00006.xml", Email(""));
    const std::string archive = dir.sub("names.olm");
    b.writeTo(archive);
    // The output folder sits one level below "box", so a file that climbs a single level still
    // lands in a tree that the test reads.
    const std::string out = dir.sub("box/out");
    const Result r = Extract({archive, "-o", out});
    ASSERT_EQ(r.code, 0) << r.err;
    // Nothing was written beside the output folder.
    const auto parent = Tree(dir.sub("box"));
    // rfind with start position 0 can match only at the beginning, so this tests for a prefix.
    for (const auto& [path, bytes] : parent) EXPECT_EQ(path.rfind("out/", 0), 0u) << path;
    const auto tree = Tree(out);
    // Slashes, tabs and newlines in a subject each become "_". A subject of ".." keeps its dots
    // and gains ".msg", giving "...msg". The 300 letters are cut to 200 before the extension is
    // added.
    const std::set<std::string> expected = {
        "_/_/escape/up and out.msg",
        "_ (2)/abs/absolute.msg",  // "" and ".." are both "_": two folders, numbered
        kInbox + ".._.._.._.._tmp_evil.msg",
        kInbox + "...msg",
        kInbox + "tab_and_line.msg",
        kInbox + std::string(200, 'x') + ".msg",
    };
    for (const std::string& path : expected) EXPECT_TRUE(tree.count(path)) << path;
    // Seven messages went in and six names are listed above. The seventh belongs to the empty
    // subject: it must produce a file, but its name is left open.
    EXPECT_EQ(Files(tree).size(), 7u);
    EXPECT_TRUE(NoTemporaries(tree));
}

TEST(ExtractCommand, ExistingFilesAreKeptUnlessForced) {
    TempDir dir;
    const std::string archive = dir.sub("a.olm");
    MixedArchive(6).writeTo(archive);
    const std::string out = dir.sub("out");
    ASSERT_EQ(Extract({archive, "-o", out}).code, 0);
    const std::string kept = out + "/Local/Notes/n2.msg";
    // The first run's bytes are kept so that the forced run can be compared with them after the
    // file has been replaced.
    const std::string original = ReadAll(kept);
    { std::ofstream(kept, std::ios::binary) << "mine"; }

    // The stream above is a temporary, destroyed at the end of its statement, so its text is in
    // the file before the command starts.
    const Result again = Extract({archive, "-o", out});
    EXPECT_EQ(again.code, 0) << again.err;
    // Six e-mails and five notes and contacts make 11 items. Skipping all of them is not a
    // failure, so the exit code stays 0.
    EXPECT_NE(again.err.find("0 written, 0 failed, 11 skipped"), std::string::npos) << again.err;
    EXPECT_EQ(ReadAll(kept), "mine");

    const Result forced = Extract({archive, "-o", out, "--force"});
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_NE(forced.err.find("11 written, 0 failed, 0 skipped"), std::string::npos) << forced.err;
    // The forced run must restore the very bytes of the first one, so this also requires that the
    // same item is written identically each time.
    EXPECT_EQ(ReadAll(kept), original);
    EXPECT_TRUE(NoTemporaries(Tree(out)));
}

TEST(ExtractCommand, OutputThatCannotBeWrittenStopsTheRun) {
    TempDir dir;
    const std::string archive = dir.sub("a.olm");
    MixedArchive(40).writeTo(archive);
    { std::ofstream(dir.sub("file")) << "x"; }
    struct Row {
        const char* name;
        std::string out;
        // Shell text placed in front of the command, either a statement ending in ";" or a program
        // that runs the rest of the line.
        std::string prefix;
        const char* message;
        int code;  // 2: no output folder at all; 1: the run stopped part way
    };
    // A vector rather than an array, because the read-only row is added below only where it can be
    // set up. The expected messages are the system's own error texts, so they show that the cause
    // reaches the user.
    std::vector<Row> rows = {
        {"output below a file", dir.sub("file/out"), "", "Not a directory", 2},
        // A size limit makes writes fail the way a full disk does.
        {"full disk", dir.sub("full"), "ulimit -f 8;", "File too large", 1},
    };
    if (::geteuid() == 0) {
        // Permissions bind root only after it drops them.
        fs::create_directories(dir.sub("locked"));
        // After dropping its rights the command counts as "others" for this folder: it may enter
        // and list it, but not create anything in it.
        fs::permissions(dir.sub("locked"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                               fs::perms::others_exec);
        // The temporary folder itself must let that user pass through to the archive. The add
        // option keeps the bits already set, where the default would replace them and shut the
        // owner out.
        fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
        const std::string drop = "setpriv --reuid=65534 --regid=65534 --clear-groups";
        // Only where the unprivileged user can reach the command, the module and the archive (a
        // checkout under a private home folder cannot be).
        const std::string reach = drop + " sh -c " +
                                  quote("test -x " + quote(OLM_CLI_PATH) + " && test -r " + quote(OLM_MODULE_PATH) +
                                        " && test -r " + quote(archive)) +
                                  " 2>/dev/null";
        // The second command uses setpriv itself, so its presence is tested first. If either test
        // fails the row is simply absent and the other rows still run.
        if (std::system("command -v setpriv >/dev/null") == 0 && std::system(reach.c_str()) == 0)
            rows.push_back({"read-only folder", dir.sub("locked/out"), drop, "Permission denied", 2});
    } else {
        fs::create_directories(dir.sub("locked"));
        // Here the test's own user owns the folder, so the owner bits decide, and they lack write
        // permission.
        fs::permissions(dir.sub("locked"), fs::perms::owner_read | fs::perms::owner_exec);
        rows.push_back({"read-only folder", dir.sub("locked/out"), "", "Permission denied", 2});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Several workers are active when the output fails, so the run must stop all of them
        // without leaving temporary files behind.
        const Result r = Extract({archive, "-o", row.out, "--jobs", "3"}, row.prefix);
        EXPECT_EQ(r.code, row.code) << r.out << r.err;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
        const auto tree = Tree(row.out);
        EXPECT_TRUE(NoTemporaries(tree));
        // Whatever carries a final name is a complete message.
        for (const std::string& file : Files(tree)) {
            // A file cut short by the size limit would fail to parse or lack its properties, so
            // this shows that a final name appears only once the content is whole.
            const olmtest::msg::Msg msg = olmtest::msg::Msg::parse(
                std::vector<uint8_t>(tree.at(file).begin(), tree.at(file).end()));
            EXPECT_TRUE(msg.ok() && msg.hasProperties) << file << ": " << msg.problemText();
        }
    }
}

TEST(ExtractCommand, BadItemsFailAloneAndAreNamed) {
    TempDir dir;
    olmtest::OlmBuilder b;
    const std::string attachments = kMessages + "com.microsoft.__Attachments/";
    // Builds an e-mail with a single attachment whose URL names an archive member. The caller
    // decides whether that member exists or is damaged.
    auto withAttachment = [](const std::string& subject, const std::string& url) {
        return olmtest::emailFile(
            olmtest::textElem("OPFMessageCopySubject", subject) +
            olmtest::elem("OPFMessageCopyAttachmentList",
                          "<messageAttachment OPFAttachmentName=\"a.bin\" OPFAttachmentURL=\"" + url + "\"/>"));
    };
    // Each entry has its own kind of damage, with intact items before, between and after, so a
    // failure that spread to its neighbours would show up as a missing file.
    b.file(kMessages + "message_00000.xml", Email("good one"));
    b.file(kMessages + "message_00001.xml", withAttachment("missing attachment", attachments + "nowhere_0000"));
    b.file(kMessages + "message_00002.xml", withAttachment("damaged attachment", attachments + "bad_0000"));
    // The e-mail that refers to this member is itself intact. Only reading the attachment's 5000
    // bytes reveals the mismatch, and then the whole message must be withheld.
    b.file(attachments + "bad_0000", std::string(5000, 'b')).badCrc();
    b.file(kMessages + "message_00003.xml", Email("crc of the item")).badCrc();
    b.file(kMessages + "message_00004.xml",
           "<emails><email><OPFMessageCopySubject>cut off</OPFMessageCopySubject><OPFMessageCopyBody>never");
    // The member declares 50 bytes more than it has, so its stated size and its data disagree.
    b.file(kMessages + "message_00005.xml", Email("cut member")).claimMoreBytes(50);
    b.file("Local/Notes/Notes.xml", olmtest::itemsFile("notes", {Note("n1"), Note("n2")}));
    b.file(kMessages + "message_00006.xml", Email("good two"));
    const std::string archive = dir.sub("bad.olm");
    b.writeTo(archive);
    // One worker and four must behave alike: a bad item may not take down its worker or the items
    // that share it.
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        const std::string out = dir.sub(std::string("out") + jobs);
        const Result r = Extract({archive, "-o", out, "--jobs", jobs});
        // Code 1 means that some items failed, although the others were written; a run that could
        // not start gives 2.
        EXPECT_EQ(r.code, 1) << r.err;
        const auto tree = Tree(out);
        for (const char* good : {"good one.msg", "good two.msg"}) EXPECT_TRUE(tree.count(kInbox + good)) << good;
        EXPECT_TRUE(tree.count("Local/Notes/n1.msg"));
        EXPECT_TRUE(tree.count("Local/Notes/n2.msg"));
        for (const char* bad : {"damaged attachment"}) {
            EXPECT_FALSE(tree.count(kInbox + bad + ".msg")) << bad;
            // The item is named by its title, which lets the user find it in the mailbox.
            EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
        }
        // Each failure is one line naming its item (or, for a file that cannot be listed, its entry).
        EXPECT_NE(r.err.find("CRC mismatch"), std::string::npos) << r.err;
        // This XML breaks off inside the body, so there is no item title to report and the entry's
        // name stands in for it.
        EXPECT_NE(r.err.find("message_00004.xml"), std::string::npos) << r.err;
        // The number of failures is left open by starting the search after it; only the absence of
        // skipped items is fixed.
        EXPECT_NE(r.err.find(" failed, 0 skipped"), std::string::npos) << r.err;
        EXPECT_TRUE(NoTemporaries(tree));
    }
}

TEST(ExtractCommand, FormatsTakeTheKindsTheyCarry) {
    TempDir dir;
    const std::string archive = dir.sub("a.olm");
    MixedArchive(9).writeTo(archive);
    const std::string out = dir.sub("out");
    const Result r = Extract({archive, "-o", out, "--format", "eml,mbox"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Two mbox files, 9 .eml files, and .msg files for the 5 notes and contacts no format carries.
    EXPECT_NE(r.err.find("16 written, 0 failed, 0 skipped"), std::string::npos) << r.err;
    const auto tree = Tree(out);
    EXPECT_TRUE(tree.count(kInbox + "Same subject.eml"));
    EXPECT_TRUE(tree.count(kInbox + "Same subject (2).eml"));
    // Notes are not carried by either format and fall back to .msg, with the same numbering of
    // repeated names as in a plain run.
    EXPECT_TRUE(tree.count("Local/Notes/n1 (2).msg"));
    EXPECT_TRUE(tree.count("Local/Address Book/Ann.msg"));
    EXPECT_TRUE(NoTemporaries(tree));
    // The mbox of each folder holds its messages in listing order, each after its envelope line.
    const std::string inbox = tree.at("Local/Inbox.mbox");
    std::vector<std::string> subjects;
    // The searched text is 10 characters long, its leading newline included, so the value starts
    // at at + 10 and runs to the next newline. For "\nSubject: Subject 1\n" found at 0 that
    // newline is at 19, and 19 - 0 - 10 gives the 9 characters of "Subject 1".
    for (size_t at = inbox.find("\nSubject: "); at != std::string::npos; at = inbox.find("\nSubject: ", at + 1))
        subjects.push_back(inbox.substr(at + 10, inbox.find('\n', at + 1) - at - 10));
    // Six of the nine e-mails belong to this folder; the other three go to the second mbox. Both
    // "Same subject" entries keep their plain subject, since numbering affects file names only.
    EXPECT_EQ(subjects, (std::vector<std::string>{"Subject 1", "Subject 2", "Same subject", "Subject 5", "Subject 7", "Same subject"}));
    EXPECT_EQ(inbox.rfind("From MAILER-DAEMON ", 0), 0u);
    // The mbox uses bare newlines throughout, so not one carriage return may remain from the
    // messages.
    EXPECT_EQ(inbox.find('\r'), std::string::npos);
    // Python's own mailbox module counts the messages as an independent reader. sys.exit(False)
    // gives status 0 and sys.exit(True) gives 1, and an exception also ends in a nonzero status.
    const int status = std::system(("/usr/bin/python3 -c " + quote("import mailbox, sys; sys.exit(len(mailbox.mbox(sys.argv[1])) != 6)") +
                                    " " + quote(out + "/Local/Inbox.mbox")).c_str());
    EXPECT_EQ(status, 0) << "mailbox.mbox does not read 6 messages";

    // An existing mbox or .eml is kept unless --force, as any file is.
    { std::ofstream(out + "/Local/Inbox.mbox", std::ios::binary) << "mine"; }
    const Result again = Extract({archive, "-o", out, "--format", "eml,mbox"});
    EXPECT_NE(again.err.find("0 written, 0 failed, 16 skipped"), std::string::npos) << again.err;
    EXPECT_EQ(ReadAll(out + "/Local/Inbox.mbox"), "mine");
    const Result forced = Extract({archive, "-o", out, "--format", "eml,mbox", "--force"});
    EXPECT_NE(forced.err.find("16 written, 0 failed, 0 skipped"), std::string::npos) << forced.err;
    // Equality with the first content shows that --force replaces the mbox and does not append to
    // it, which would double the messages.
    EXPECT_EQ(ReadAll(out + "/Local/Inbox.mbox"), inbox);
    EXPECT_TRUE(NoTemporaries(Tree(out)));

    // One unknown name rejects the whole list, even though "eml" before it is valid.
    const Result bad = Extract({archive, "-o", out, "--format", "eml,pdf"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("not 'pdf'"), std::string::npos) << bad.err;
    // An mbox is one file for a whole folder, while a shard sees only a part of the items, so the
    // pair is refused as a usage error.
    const Result sharded = Extract({archive, "-o", out, "--format", "mbox", "--shard", "1/2"});
    EXPECT_EQ(sharded.code, 2);
    EXPECT_NE(sharded.err.find("--format mbox cannot be combined with --shard"), std::string::npos) << sharded.err;
}

TEST(ExtractCommand, OpenFormatsWriteEveryKindOfTheRealExport) {
    const std::string archive = OLM_SHARED_DIR "/fixtures/outlook_example.olm";
    if (!fs::exists(archive)) GTEST_SKIP() << archive << " is absent";
    TempDir dir;
    const std::string out = dir.sub("out");
    // Between them the four formats carry every kind in this export, so nothing should fall back
    // to .msg.
    const Result r = Extract({archive, "-o", out, "--format", "eml,ics,vcf,txt"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("28 written, 0 failed, 0 skipped"), std::string::npos) << r.err;
    const auto tree = Tree(out);
    std::map<std::string, int> byExtension;
    for (const std::string& path : Files(tree)) byExtension[path.substr(path.rfind('.'))]++;
    // 7 + 13 + 7 + 1 = 28, the number in the summary. Comparing the whole map also rejects any
    // extension that is not listed, .msg included.
    EXPECT_EQ(byExtension, (std::map<std::string, int>{{".eml", 7}, {".ics", 13}, {".vcf", 7}, {".txt", 1}}));
    EXPECT_TRUE(tree.count("Local/Tasks/recurring task (2).ics"));
    EXPECT_TRUE(tree.count("Local/Address Book/Jane Doe.vcf"));
    // The text form is the title, an empty line and the body, with CRLF line ends.
    EXPECT_EQ(tree.at("Local/Notes/note 1.txt"), "note 1\r\n\r\nThis is my note\r\n");
    EXPECT_TRUE(NoTemporaries(tree));
}

TEST(ExtractCommand, MissingAttachmentMemberIsOneWarning) {
    TempDir dir;
    olmtest::OlmBuilder b;
    // The URL names a member that the archive does not contain. The message itself is complete, so
    // this is a warning and not a failure.
    b.file(kMessages + "message_00000.xml",
           olmtest::emailFile(olmtest::textElem("OPFMessageCopySubject", "with a lost file") +
                              olmtest::elem("OPFMessageCopyAttachmentList",
                                            "<messageAttachment OPFAttachmentName=\"lost.pdf\" "
                                            "OPFAttachmentURL=\"Local/nowhere_0000\"/>")));
    const std::string archive = dir.sub("lost.olm");
    b.writeTo(archive);
    for (const char* format : {"msg", "eml,mbox"}) {
        SCOPED_TRACE(format);
        const Result r = Extract({archive, "-o", dir.sub(std::string("out-") + format), "--format", format});
        EXPECT_EQ(r.code, 0) << r.err;
        // The whole of stderr is compared, so a second warning would fail the test. In the
        // "eml,mbox" run the message is written twice, and the summary counts 2, yet the warning
        // appears once and names the .eml path. The first letter of the format tells the two runs
        // apart.
        EXPECT_EQ(r.err, "olmfilter: node 0 (" + kInbox + "with a lost file" + (format[0] == 'm' ? ".msg" : ".eml") +
                             "): warning: attachment 1 (\"lost.pdf\"): its member \"Local/nowhere_0000\" is not in the "
                             "archive; " + (format[0] == 'm' ? "written without its data" : "left out") +
                             "\nolmfilter: " + (format[0] == 'm' ? "1" : "2") + " written, 0 failed, 0 skipped\n");
    }
}

TEST(ExtractCommand, EntryWayCopiesOtherFiles) {
    TempDir dir;
    const std::string archive = dir.sub("a.olm");
    MixedArchive(3).writeTo(archive);
    // Entries: "Local/", three e-mails, Notes.xml, Contacts.xml, Categories.xml.
    const Result r = Extract({archive, "-o", dir.sub("out"), "--entry", "6", "--entry", "4"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto tree = Tree(dir.sub("out"));
    // This file holds no mail items, so it is copied unchanged under its own name.
    EXPECT_EQ(tree.at("Categories.xml"), "<categories><category name=\"Red\"/></categories>");
    // Chosen as an entry, the notes file gives a message named after the file and not after a
    // note's title.
    EXPECT_TRUE(tree.count("Local/Notes/Notes.msg"));
    const Result missing = Extract({archive, "-o", dir.sub("out2"), "--entry", "99"});
    // The option itself is well formed, so an index beyond the archive counts as a failed item (1)
    // and not as wrong usage (2).
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("entry 99"), std::string::npos) << missing.err;
}

TEST(ExtractCommand, KindSelectsItems) {
    TempDir dir;
    const std::string archive = dir.sub("a.olm");
    MixedArchive(5).writeTo(archive);
    const Result r = Extract({archive, "-o", dir.sub("out"), "--kind", "note,contact"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto files = Files(Tree(dir.sub("out")));
    // The archive has five e-mails and five notes and contacts. The two counts are equal, so the
    // folder check below is what shows that the right five were chosen.
    EXPECT_EQ(files.size(), 5u);
    for (const std::string& f : files)
        EXPECT_TRUE(f.rfind("Local/Notes/", 0) == 0 || f.rfind("Local/Address Book/", 0) == 0) << f;
}

TEST(ExtractCommand, ExitCodes) {
    TempDir dir;
    const std::string archive = dir.sub("a.olm");
    MixedArchive(2).writeTo(archive);
    { std::ofstream(dir.sub("not.olm")) << "this is not a zip"; }
    struct Row {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    // Code 2 covers wrong options and archives that cannot be opened; code 1 means that the run
    // started but an item failed. The archive has 2 + 5 = 7 nodes, so node 4000 does not exist.
    // The empty message of the successful row is found in any text, so that row tests only the
    // code.
    const Row rows[] = {
        {{}, 2, "no archive"},
        {{archive, "--bogus"}, 2, "unknown option"},
        {{archive, "--jobs", "0"}, 2, "--jobs"},
        {{archive, "--shard", "3/2"}, 2, "--shard"},
        {{archive, "--kind", "letters"}, 2, "--kind"},
        {{archive, "x1"}, 2, "x1: cannot open"},  // after an archive, a word that is no number is an archive
        {{archive, "--entry", "1", "3"}, 2, "cannot be combined"},
        {{dir.sub("absent.olm"), "-o", dir.sub("o1")}, 2, "absent.olm"},
        {{dir.sub("not.olm"), "-o", dir.sub("o2")}, 2, "not.olm"},
        {{archive, "-o", dir.sub("o3")}, 0, ""},
        {{archive, "-o", dir.sub("o4"), "4000"}, 1, "node 4000: no such node"},
    };
    for (const Row& row : rows) {
        // back() on an empty vector is undefined, and the first row has no arguments, hence the
        // replacement text.
        SCOPED_TRACE(row.args.empty() ? "(none)" : row.args.back());
        const Result r = Extract(row.args);
        EXPECT_EQ(r.code, row.code) << r.err;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    }
}

TEST(ExtractCommand, ProgressOnATerminal) {
    if (std::system("command -v script >/dev/null") != 0) GTEST_SKIP() << "script is not installed";
    TempDir dir;
    const std::string archive = dir.sub("a.olm");
    MixedArchive(20).writeTo(archive);
    // script gives the command a terminal; its output (stderr included) is the terminal's.
    const std::string log = dir.sub("tty.log");
    // The module path is set inside the command string because script hands that string to a shell
    // of its own.
    const std::string command = "OLMFILTER_MODULE=" + quote(OLM_MODULE_PATH) + " " + quote(OLM_CLI_PATH) + " extract " +
                                quote(archive) + " -o " + quote(dir.sub("out"));
    // The command is already quoted for the inner shell and is quoted once more here so that it
    // reaches script as one argument. The -e option passes on the command's exit status, so a
    // failed extraction fails this check too.
    ASSERT_EQ(std::system(("script -qec " + quote(command) + " " + quote(log) + " >/dev/null 2>&1 </dev/null").c_str()), 0);
    const std::string screen = ReadAll(log);
    EXPECT_NE(screen.find("items/s"), std::string::npos) << screen;
    EXPECT_NE(screen.find("ETA"), std::string::npos) << screen;
    // Without a terminal there is no progress line.
    const Result piped = Extract({archive, "-o", dir.sub("out2")});
    // Progress text in a pipe or log file would mix with the messages that callers read from
    // stderr.
    EXPECT_EQ(piped.err.find("items/s"), std::string::npos) << piped.err;
}

}  // namespace
