// Tests of the olmfilter command: list and info output, JSON lines, errors and exit codes.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/olm_builder.h"
#include "support/shell.h"

namespace {

using olmtest::OlmBuilder;

// What one run of the command left behind. The output is kept whole, so tests can compare exact
// bytes, and outLines() cuts it up only for tests that look at single lines.
struct Result {
    // An exit status lies between 0 and 255, so -1 cannot be mistaken for one; RunCli gives it to
    // a run that did not end by exiting.
    int code = -1;
    std::string out, err;
    // Splits at line feeds. A final line feed adds no empty line, so "a\nb\n" and "a\nb" both give
    // two lines; a test that cares about the last one must look at out itself.
    std::vector<std::string> outLines() const {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

// Reads in binary mode, so no byte is translated. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the command with these arguments (each quoted for the shell).
Result RunCli(const std::vector<std::string>& args, const std::string& env = "OLMFILTER_MODULE='" OLM_MODULE_PATH "'") {
    // Standard output and standard error go to a file each, because the tests check them apart:
    // items on one, messages on the other.
    const std::string out = olmtest::tempPath("cli", ".out"), err = olmtest::tempPath("cli", ".err");
    // env goes in front unquoted, since it is shell text and not one word: callers pass a variable
    // assignment, an assignment followed by "timeout 20", or "env -u NAME".
    std::string command = env + " " + olmtest::quote(OLM_CLI_PATH);
    for (const std::string& arg : args) command += " " + olmtest::quote(arg);
    command += " >" + olmtest::quote(out) + " 2>" + olmtest::quote(err);
    const int status = std::system(command.c_str());
    Result r;
    // std::system returns a wait status, not the exit code, so the code has to be unpacked, and
    // only when the process exited normally.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

// A strict JSON syntax check, enough to show that every line is one well-formed value.
class JsonCheck {
public:
    // The whole text must be used up, not just a valid beginning. For "{} {}" Value stops at 2,
    // Space moves to 3, and 3 is not the length 5, so two values on one line are refused.
    static bool Valid(const std::string& text) {
        JsonCheck c{text};
        c.Space();
        if (!c.Value()) return false;
        c.Space();
        return c.i_ == text.size();
    }

private:
    // Keeps a reference to the text, not a copy; Valid's argument outlives the checker, which is a
    // local there.
    explicit JsonCheck(const std::string& t) : t_(t) {}
    void Space() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
    }
    // Skips white space before it looks, and that skip stays even when the character is not found.
    // A failed Eat therefore leaves the position on the next character that is not a space.
    bool Eat(char c) {
        Space();
        if (i_ < t_.size() && t_[i_] == c) return ++i_, true;
        return false;
    }
    // Moves the position only on a full match, which lets Value try true, false and null one after
    // the other from the same place. Text shorter than the word compares as different.
    bool Literal(const char* word) {
        const std::string w = word;
        if (t_.compare(i_, w.size(), w) != 0) return false;
        i_ += w.size();
        return true;
    }
    // Checks the quotes, the escapes and that no raw control character occurs. Bytes from 0x80 up
    // pass as they are, so this says nothing about the UTF-8 being well formed.
    bool String() {
        if (!Eat('"')) return false;
        while (i_ < t_.size()) {
            // Without the cast, a byte from 0x80 up would be negative where char is signed, and
            // the test against 0x20 below would refuse all non-ASCII text.
            const auto c = static_cast<unsigned char>(t_[i_++]);
            if (c == '"') return true;
            // JSON wants control characters escaped, so a raw tab from a subject fails here, while
            // the two characters \t pass.
            if (c < 0x20) return false;
            if (c == '\\') {
                if (i_ >= t_.size()) return false;
                const char e = t_[i_++];
                if (e == 'u') {
                    for (int k = 0; k < 4; ++k)
                        if (i_ >= t_.size() || !std::isxdigit(static_cast<unsigned char>(t_[i_++]))) return false;
                } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
                    return false;
                }
            }
        }
        return false;
    }
    // Takes an optional minus and digits, nothing more. "1.5" stops at the dot, which leaves ".5"
    // unread and makes the caller fail; the numbers in the listing are integers.
    bool Number() {
        const size_t start = i_;
        if (i_ < t_.size() && t_[i_] == '-') ++i_;
        while (i_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[i_]))) ++i_;
        return i_ > start;
    }
    // Recursive descent: the first character picks the form, and objects and arrays call back into
    // Value for what they hold.
    bool Value() {
        Space();
        if (i_ >= t_.size()) return false;
        const char c = t_[i_];
        if (c == '"') return String();
        if (c == '{') {
            ++i_;
            if (Eat('}')) return true;
            // A comma leads back to a key, so a trailing one is refused: in {"a":1,} String finds
            // the closing brace where it needs a quote.
            do {
                Space();
                if (!String() || !Eat(':') || !Value()) return false;
            } while (Eat(','));
            return Eat('}');
        }
        if (c == '[') {
            ++i_;
            if (Eat(']')) return true;
            // The same holds for arrays: after the comma in [1,] Value meets the bracket, no
            // literal matches and Number consumes nothing, so it fails.
            do {
                if (!Value()) return false;
            } while (Eat(','));
            return Eat(']');
        }
        // Number comes last, as the catch-all: it returns false when it did not move, which is how
        // an unknown word is turned down.
        return Literal("true") || Literal("false") || Literal("null") || Number();
    }
    const std::string& t_;
    // Position of the next unread character; it never passes the end of the text, and compare in
    // Literal relies on that, as it throws for a start beyond the end.
    size_t i_ = 0;
};

// Base of the tests here. GoogleTest makes a new object for each test, so every test starts with
// an empty paths_ and its files go when the object does.
class Cli : public ::testing::Test {
protected:
    // Writes the archive to a temporary file and registers it for removal, so a test can use the
    // call directly as an argument.
    std::string Write(const OlmBuilder& builder) {
        paths_.push_back(builder.writeTemp("cli"));
        return paths_.back();
    }
    // Cleaning up here, not at the end of a test, also covers tests that an ASSERT leaves early.
    // The result of remove is ignored, so a file already gone does no harm.
    ~Cli() override {
        for (const std::string& p : paths_) std::remove(p.c_str());
    }
    // Files to delete afterwards. Tests that write their bytes themselves add the path here by
    // hand.
    std::vector<std::string> paths_;
};

// Four items from three files, numbered in the order the files are added: the email is node 0, the
// group 1 and the contacts 2 and 3. The expected texts and counts below depend on this order, so a
// change here changes several tests.
OlmBuilder Sample() {
    OlmBuilder b;
    // The subject holds a tab, quotes and a backslash on purpose: the file name, the text listing
    // and the JSON each treat them differently.
    b.file("Inbox/m1.xml", olmtest::emailFile(olmtest::textElem("OPFMessageCopySubject", "Tab\there \"quoted\" \\ done") +
                                              olmtest::elem("OPFMessageCopyToAddresses",
                                                            olmtest::addressElem("emailAddress", "a@x") +
                                                                olmtest::addressElem("emailAddress", "b@x"))));
    b.file("Local/Address Book/Groups.xml",
           olmtest::itemsFile("groups", {olmtest::elem("group", olmtest::textElem("OPFGroupCopyDisplayName", "Team"))}));
    // Two items in one file, the second with nothing in it, to show what an item without a name or
    // fields looks like.
    b.file("Local/Address Book/Contacts.xml",
           olmtest::itemsFile("contacts", {olmtest::elem("contact", olmtest::textElem("OPFContactCopyDisplayName", "Ann")),
                                           olmtest::elem("contact", "")}));
    return b;
}

TEST_F(Cli, ListPrintsOneLinePerNodeWithKindNameAndFields) {
    const Result r = RunCli({"list", Write(Sample())});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // In the file name the tab, both quotes and the backslash each become "_". In the subject
    // field the tab is written as \t and the backslash doubled, but the quotes stay. The empty
    // contact gets the name NONE and its line ends there, with no trailing tab.
    EXPECT_EQ(r.outLines(), (std::vector<std::string>{
                                // The name is the file extract writes; the fields are escaped.
                                "0\temail\tInbox/Tab_here _quoted_ _ done.msg\tto=a@x;b@x\tsubject=Tab\\there \"quoted\" \\\\ done",
                                "1\tgroup\tLocal/Address Book/Team.msg\tsubject=Team",
                                "2\tcontact\tLocal/Address Book/Ann.msg\tname=Ann",
                                "3\tcontact\tLocal/Address Book/NONE.msg",
                            }));
}

TEST_F(Cli, ListJsonGivesOneValidObjectPerLine) {
    const std::string archive = Write(Sample());
    const Result r = RunCli({"list", archive, "--json"});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> lines = r.outLines();
    // An ASSERT, because lines[0] is read below and must exist.
    ASSERT_EQ(lines.size(), 4u);
    for (const std::string& line : lines) EXPECT_TRUE(JsonCheck::Valid(line)) << line;
    // The title keeps the characters that the name replaces. The entry counts from 0 but the item
    // from 1. The archive path goes into the expected text unescaped, so the temporary path must
    // hold nothing that JSON escapes.
    EXPECT_EQ(lines[0],
              "{\"archive\":\"" + archive + "\",\"node\":0,\"kind\":\"email\",\"name\":\"Inbox/Tab_here _quoted_ _ done.msg\","
              "\"folder\":[\"Inbox\"],\"title\":\"Tab\\there \\\"quoted\\\" \\\\ done.msg\",\"entry\":0,\"item\":1,"
              "\"kind_code\":196608,\"class_code\":4,"
              "\"fields\":{\"to\":[\"a@x\",\"b@x\"],\"subject\":\"Tab\\there \\\"quoted\\\" \\\\ done\"}}");
}

TEST_F(Cli, InfoCountsByKindAndFolder) {
    const Result r = RunCli({"info", Write(Sample())});
    EXPECT_EQ(r.code, 0) << r.err;
    // The spaces in these strings are part of the check, as the counts stand in columns. The kinds
    // add up to 1 + 2 + 1 = 4; by folder it is 1 in Inbox and 1 group + 2 contacts = 3 in the
    // address book.
    EXPECT_NE(r.out.find("items: 4\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  email             1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  contact           2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  group             1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("         1  Inbox\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("         3  Local/Address Book\n"), std::string::npos) << r.out;
}

TEST_F(Cli, ABrokenFileIsOneErrorLineAndExitOneWithTheRestListed) {
    OlmBuilder b = Sample();
    // The email and emails elements are never closed, so the XML ends too early even though a
    // whole subject was read.
    b.file("Inbox/broken.xml", "<emails><email><OPFMessageCopySubject>x</OPFMessageCopySubject>");
    // Good XML under a wrong checksum: the content alone would give no reason to complain.
    b.file("Inbox/crc.xml", olmtest::emailFile(olmtest::textElem("OPFMessageCopySubject", "y"))).badCrc();
    b.file("Inbox/last.xml", olmtest::emailFile(olmtest::textElem("OPFMessageCopySubject", "last")));
    const std::string path = Write(b);
    for (const char* command : {"list", "info"}) {
        const Result r = RunCli({command, path});
        // Exit code 1 stands for a run that gave results but not all of them; 2 is for a run that
        // could not start, as the usage test shows.
        EXPECT_EQ(r.code, 1) << command;
        std::istringstream err(r.err);
        std::vector<std::string> lines;
        for (std::string line; std::getline(err, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 2u) << r.err;
        // rfind with start 0 can match only at the beginning, so comparing with 0 is a "starts
        // with" test. The rest of the message is left open.
        EXPECT_EQ(lines[0].rfind("olmfilter: Inbox/broken.xml: ", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1].rfind("olmfilter: Inbox/crc.xml: ", 0), 0u) << lines[1];
        EXPECT_NE(lines[1].find("CRC"), std::string::npos) << lines[1];
    }
    const Result r = RunCli({"list", path});
    // Four sample items and last.xml make 5. Its node number is 4, so the two failed files between
    // use up no numbers, and the subject read from broken.xml is not listed.
    EXPECT_EQ(r.outLines().size(), 5u);
    EXPECT_NE(r.out.find("4\temail\tInbox/last.msg"), std::string::npos) << r.out;
}

// A cut archive lists what survives: one line says the archive is damaged, one names the file
// cut in two, and the exit code is 1, also when the cut fell between two members.
TEST_F(Cli, ACutArchiveListsWhatSurvivesAndExitsOne) {
    OlmBuilder b = Sample();
    b.file("Inbox/last.xml", olmtest::emailFile(olmtest::textElem("OPFMessageCopySubject", "last")));
    // Filled by build with the place of each member, so the cuts below follow the archive's real
    // layout and need no fixed offsets.
    std::vector<olmgen::ZipEntryInfo> index;
    const std::string whole = b.build(&index);
    struct Row {
        const char* what;
        uint64_t cut;
        size_t items;
        bool lastDamaged;
    };
    // Halfway through its data, the last member is known but incomplete: 4 items and a line of its
    // own. At its local header nothing of it is left: 4 items and no such line. Ten bytes after
    // its data all 5 items are whole and only the directory suffers.
    const Row rows[] = {
        {"inside the last member", index.back().dataOffset + index.back().dataSize / 2, 4, true},
        {"before the last member", index.back().localOffset, 4, false},
        {"inside the directory", index.back().dataOffset + index.back().dataSize + 10, 5, false},
    };
    for (const Row& row : rows) {
        const std::string path = olmtest::tempPath("cli-cut", ".olm");
        olmtest::writeFile(path, whole.substr(0, row.cut));
        paths_.push_back(path);
        for (const char* command : {"list", "info"}) {
            const Result r = RunCli({command, path});
            EXPECT_EQ(r.code, 1) << row.what << ", " << command << ": " << r.err;
            std::istringstream err(r.err);
            std::vector<std::string> lines;
            for (std::string line; std::getline(err, line);) lines.push_back(line);
            // Also guards the reads of lines[0] and lines[1] that follow.
            ASSERT_EQ(lines.size(), row.lastDamaged ? 2u : 1u) << row.what << ", " << command << ": " << r.err;
            EXPECT_EQ(lines[0].rfind("olmfilter: " + path + ": damaged archive", 0), 0u) << lines[0];
            if (row.lastDamaged) {
                EXPECT_EQ(lines[1].rfind("olmfilter: Inbox/last.xml: ", 0), 0u) << lines[1];
                EXPECT_NE(lines[1].find("cut off"), std::string::npos) << lines[1];
            }
            if (std::string(command) == "list") {
                EXPECT_EQ(r.outLines().size(), row.items) << row.what << ": " << r.out;
            } else {
                EXPECT_NE(r.out.find("items: " + std::to_string(row.items) + "\n"), std::string::npos)
                    << row.what << ": " << r.out;
            }
        }
        // extract writes the surviving items and does not pass the run off as complete either.
        const std::string out = olmtest::tempPath("cli-cut-out", "");
        const Result r = RunCli({"extract", path, "-o", out});
        // The directory can go at once, because the checks below need only the exit code and the
        // text already in r.
        std::filesystem::remove_all(out);
        EXPECT_EQ(r.code, 1) << row.what << ": " << r.err;
        EXPECT_EQ(r.err.rfind("olmfilter: " + path + ": damaged archive", 0), 0u) << r.err;
        // Both streams are searched together, so the test does not fix which of them carries the
        // summary.
        EXPECT_NE((r.out + r.err).find(std::to_string(row.items) + " written"), std::string::npos) << r.out << r.err;
    }
}

// A file listed with repairs shows its items and one error line that names it and says why.
TEST_F(Cli, ARepairedFileIsListedWithOneErrorLineAndExitOne) {
    OlmBuilder b;
    // The byte 0xFF cannot occur in UTF-8. The letter after it matters to the compiler too: a hex
    // digit there would be read as part of the \x escape.
    b.file("Inbox/bad.xml", olmtest::emailFile("<OPFMessageCopySubject>x\xFFy</OPFMessageCopySubject>"));
    b.file("Inbox/entities.xml", "<!DOCTYPE emails [<!ENTITY e \"x\">]>" +
                                     olmtest::emailFile(olmtest::textElem("OPFMessageCopySubject", "e")));
    b.file("Inbox/last.xml", olmtest::emailFile(olmtest::textElem("OPFMessageCopySubject", "last")));
    const Result r = RunCli({"list", Write(b)});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.outLines(), (std::vector<std::string>{"0\temail\tInbox/x\uFFFDy.msg\tsubject=x\uFFFDy",
                                                      "1\temail\tInbox/e.msg\tsubject=e",
                                                      "2\temail\tInbox/last.msg\tsubject=last"}));
    // Compares the whole of standard error, so it also proves that last.xml gets no line and that
    // no file gets two.
    EXPECT_EQ(r.err,
              "olmfilter: Inbox/bad.xml: invalid UTF-8 replaced by U+FFFD\n"
              "olmfilter: Inbox/entities.xml: entity declarations ignored\n");
}

TEST_F(Cli, UsageErrorsAndUnreadableArchivesExitTwo) {
    // Only a path; no file is made for it, which is the point of the case that uses it.
    const std::string missing = olmtest::tempPath("absent", ".olm");
    const std::string notZip = olmtest::tempPath("notzip", ".olm");
    olmtest::writeFile(notZip, "this is not a zip archive at all");
    paths_.push_back(notZip);
    // In order: no command, an unknown one, no archive, an unknown option, two archives, a bad
    // date, a bad value for --names, an absent file, a file that is no zip, and a module that
    // cannot be loaded.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"frobnicate"}, {"list"}, {"list", "--bogus", Write(Sample())}, {"list", "a.olm", "b.olm"},
        {"list", Write(Sample()), "--since", "soon"}, {"info", Write(Sample()), "--names", "dos"},
        {"list", missing}, {"info", notZip}, {"--module", "/nonexistent/libolmfilter.so", "list", Write(Sample())},
    };
    for (const auto& args : cases) {
        const Result r = RunCli(args);
        std::string shown;
        for (const std::string& a : args) shown += a + " ";
        EXPECT_EQ(r.code, 2) << shown;
        EXPECT_FALSE(r.err.empty()) << shown;
        // Nothing may reach standard output, so a script reading it cannot take a failed start for
        // an empty listing.
        EXPECT_EQ(r.out, "") << shown;
    }
}

// Only a regular file is opened as an archive: a FIFO would block the open for ever, a device
// could be acted on. Each is refused at once, with its type named.
TEST_F(Cli, NonFilesAreRefusedWithoutOpeningThem) {
    const std::string dir = olmtest::tempPath("nonfiles", "");
    std::filesystem::create_directories(dir);
    const std::string fifo = dir + "/pipe.olm", sock = dir + "/sock.olm";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array and snprintf cuts what does not fit, so the temporary
    // directory's path has to be short for the socket to get the name the test expects.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", sock.c_str());
    // Binding is what creates the socket file; nobody needs to listen on it.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    struct Case {
        std::string path, reason;
    };
    const std::vector<Case> cases = {{fifo, "is a FIFO (named pipe), not an archive file"},
                                     {sock, "is a socket, not an archive file"},
                                     {"/dev/null", "is a device, not an archive file"},
                                     {dir, "is a directory"}};
    for (const Case& c : cases)
        for (const char* command : {"list", "info", "extract"}) {
            SCOPED_TRACE(c.path + " " + command);
            std::vector<std::string> args = {command, c.path};
            // extract gets an output directory inside dir, so whatever it might create is removed
            // with the rest.
            if (std::string(command) == "extract") args.insert(args.end(), {"-o", dir + "/out"});
            // Opening a FIFO for reading waits for a writer. With the timeout such a run ends with
            // another exit code and fails the check, where the test would otherwise hang.
            const Result r = RunCli(args, "OLMFILTER_MODULE='" OLM_MODULE_PATH "' timeout 20");
            EXPECT_EQ(r.code, 2);
            EXPECT_EQ(r.err, "olmfilter: " + c.path + ": " + c.reason + "\n");
            EXPECT_EQ(r.out, "");
        }
    ::close(s);
    std::filesystem::remove_all(dir);
}

// A self-extracting stub before the zip data, its offsets not adjusted: the directory is found
// where it ends, as unzip finds it. A ZIP64 locator that points nowhere is named as such.
TEST_F(Cli, ASelfExtractingStubIsSkippedAndABogusZip64RecordIsNamed) {
    // 2 + 998 = 1000 bytes, the number that stubNote expects in the message.
    const std::string stub = "MZ" + std::string(998, '\x90');
    auto archive = [](bool zip64) {
        OlmBuilder b;
        if (!zip64) b.classicZip();
        b.file("Local/Inbox/m.xml", olmtest::emailFile(olmtest::textElem("OPFMessageCopySubject", "hi")));
        return b.build();
    };
    // The ZIP64 locator's record offset (8 bytes at locator + 8), pointed past the end.
    auto bogusLocator = [](std::string zip) {
        // The last match of the signature is taken, since the locator stands near the end of the
        // archive.
        const size_t locator = zip.rfind(std::string("PK\x06\x07", 4));
        // The offset is stored low byte first, so 0x7F in byte 5 means 127 * 2^40 =
        // 139637976727552, the number in pastEnd.
        for (int i = 0; i < 8; ++i) zip[locator + 8 + i] = i == 5 ? '\x7F' : '\0';
        return zip;
    };
    const std::string listed = "0\temail\tLocal/Inbox/hi.msg\tsubject=hi\n";
    struct Case {
        const char* what;
        std::string bytes;
        int code;
        std::string err, out;
    };
    const std::string stubNote = ": the zip data starts after 1000 bytes of something else (a self-extracting stub); "
                                 "its offsets are counted from there\n";
    const std::string pastEnd = "its ZIP64 locator points at byte 139637976727552, past the end of the file (";
    // A bogus locator alone still lets the item be listed, with exit code 1. Together with a stub
    // it ends the run: exit code 2 and nothing listed.
    const std::vector<Case> cases = {
        {"stub, zip64", stub + archive(true), 0, stubNote, listed},
        {"stub, classic", stub + archive(false), 0, stubNote, listed},
        {"bogus locator", bogusLocator(archive(true)), 1, ": damaged archive (" + pastEnd, listed},
        {"stub and bogus locator", stub + bogusLocator(archive(true)), 2, ": damaged zip archive: " + pastEnd, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = olmtest::tempPath("stub", ".olm");
        paths_.push_back(path);
        olmtest::writeFile(path, c.bytes);
        const Result r = RunCli({"list", path});
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err.rfind("olmfilter: " + path + c.err, 0), 0u) << r.err;
        // With exit code 0 the first line feed must be the last character, so the note is one
        // line. For the other codes both sides are the same value and nothing more is asked.
        EXPECT_EQ(r.err.find('\n') + 1, c.code == 0 ? r.err.size() : r.err.find('\n') + 1) << "one line: " << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    // The stub's archive converts like any other.
    const std::string path = paths_[0], out = olmtest::tempPath("stub-out", "");
    const Result r = RunCli({"extract", path, "-o", out});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(out + "/Local/Inbox/hi.msg"));
    std::filesystem::remove_all(out);
}

TEST_F(Cli, HelpAndVersion) {
    const Result help = RunCli({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("list"), std::string::npos);
    EXPECT_NE(help.out.find("info"), std::string::npos);
    // Each command's own --help shows its usage, even after other arguments.
    for (const char* command : {"list", "info", "extract"}) {
        // The help wins over the archive argument, so x.olm need not exist.
        const Result own = RunCli({command, "x.olm", "--help"});
        EXPECT_EQ(own.code, 0) << command << own.err;
        EXPECT_EQ(own.out.rfind(std::string("usage: olmfilter ") + command + " ARCHIVE", 0), 0u) << own.out;
    }
    // "help COMMAND" and "COMMAND --help" print the same full help: every option is there.
    for (const char* command : {"list", "info", "extract"}) {
        const Result viaHelp = RunCli({"help", command});
        const Result own = RunCli({command, "--help"});
        EXPECT_EQ(viaHelp.code, 0);
        EXPECT_EQ(viaHelp.out, own.out) << command;
        // extract is excused from --json; every other option must appear in the help of all three
        // commands.
        for (const char* option : {"--since", "--until", "--folder", "--kind", "--names", "--archive-paths", "--quiet", "--json"})
            if (std::string(option) != "--json" || std::string(command) != "extract") {
                EXPECT_NE(own.out.find(option), std::string::npos) << command << " " << option;
            }
    }
    EXPECT_NE(RunCli({"help", "extract"}).out.find("--shard auto"), std::string::npos);
    EXPECT_EQ(RunCli({"help"}).code, 0);
    EXPECT_EQ(RunCli({"help", "frobnicate"}).code, 2);
    const Result version = RunCli({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("olmfilter ", 0), 0u);
}

TEST_F(Cli, FindsTheModuleWithoutBeingTold) {
    // No option and no environment: a development build's command falls back to its build tree's
    // module; a release build's knows no such path, and its build tree has no ../lib/olmfilter/.
    const Result r = RunCli({"list", Write(Sample())}, "env -u OLMFILTER_MODULE");
    // The help names the build tree only where that fallback exists.
    const bool helpNamesBuildTree = RunCli({"--help"}).out.find("build tree") != std::string::npos;
#ifdef OLM_RELEASE_BUILD
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("cannot find libolmfilter.so"), std::string::npos) << r.err;
    EXPECT_FALSE(helpNamesBuildTree);
#else
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.outLines().size(), 4u);
    EXPECT_TRUE(helpNamesBuildTree);
#endif
}

TEST_F(Cli, ListsTheRealExport) {
    const std::string path = OLM_SHARED_DIR "/fixtures/outlook_example.olm";
    // The word struct is needed, because stat is also the name of the function called next.
    struct stat info {};
    // The fixture may be absent from a checkout; the test is then skipped, not failed.
    if (stat(path.c_str(), &info) != 0) GTEST_SKIP() << path << " is absent";
    const Result r = RunCli({"list", path, "--json"});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> lines = r.outLines();
    EXPECT_EQ(lines.size(), 28u);
    for (const std::string& line : lines) EXPECT_TRUE(JsonCheck::Valid(line)) << line;
}

}  // namespace
