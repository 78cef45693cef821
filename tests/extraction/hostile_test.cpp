// Extraction tests: hostile archives and events (huge fields, odd containers) through the command.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "command_support.h"
#include "olmgen/generator.h"
#include "olmgen/xml_text.h"
#include "support/msg_reader.h"

namespace {

using namespace extracttest;
using olmtest::OlmBuilder;

Result List(const std::string& archive) { return Olmfilter({"list", archive}); }

std::string Addresses(size_t n) {
    std::string xml;
    for (size_t i = 0; i < n; ++i) xml += olmtest::addressElem("emailAddress", "u" + std::to_string(i) + "@x");
    return xml;
}

}  // namespace

// A listing holds the start of each text field and the first 1000 addresses of a list, and says
// where it cut; the .msg gets the whole text and every recipient. (Peak memory of the huge
// cases: bench/hostile.)
TEST(Hostile, LongFieldsAreCutInTheListingOnly) {
    struct Case {
        const char* what;
        size_t subject, recipients;
        std::string listed;  // expected in the listing line
    };
    const std::vector<Case> cases = {
        {"short", 10, 3, "subject=aaaaaaaaaa"},
        {"at the cap", 32768, 1000, "u999@x\tsubject="},
        {"long subject", 40000, 1, " [\u2026 cut after 32768 of 40003 characters]"},
        {"many recipients", 5, 1005, "u999@x [\u2026 and 5 more]\tsubject=aaaaa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string subject = std::string(c.subject, 'a') + (c.subject > 32768 ? "END" : "");
        OlmBuilder b;
        b.file("Inbox/m.xml", olmtest::emailFile(olmtest::textElem("OPFMessageCopySubject", subject) +
                                                 olmtest::elem("OPFMessageCopyToAddresses", Addresses(c.recipients))));
        const std::string archive = b.writeTemp("hostile-fields");
        const Result listed = List(archive);
        EXPECT_EQ(listed.code, 0) << listed.err;
        EXPECT_NE(listed.out.find(c.listed), std::string::npos) << listed.out.substr(0, 300);
        EXPECT_EQ(listed.out.find("cut after") != std::string::npos, c.subject > 32768);
        EXPECT_EQ(listed.out.find("more]") != std::string::npos, c.recipients > 1000);

        TempDir out;
        const Result r = Extract({archive, "-o", out.path()});
        EXPECT_EQ(r.code, 0) << r.err;
        const std::string file = out.path() + "/Inbox/" + subject.substr(0, 200) + ".msg";
        ASSERT_TRUE(fs::exists(file));
        const olmtest::msg::Msg msg = olmtest::msg::Msg::parseFile(file);
        EXPECT_EQ(msg.prop(0x0037001F).str(), subject);
        EXPECT_EQ(msg.prop(0x0E1D001F).str(), subject);  // normalized subject
        EXPECT_EQ(msg.recipients.size(), c.recipients);
        fs::remove(archive);
    }
}

// A file the reader had to repair is listed whole, so its items are written: it is counted apart
// from failures, and the run still does not end as all done.
TEST(Hostile, ARepairedFileIsCountedApartFromFailures) {
    struct Case {
        const char* what;
        std::string bad;
        std::string line, summary;
    };
    const std::vector<Case> cases = {
        {"invalid UTF-8", olmtest::emailFile("<OPFMessageCopySubject>x\xFFy</OPFMessageCopySubject>"),
         "olmfilter: Inbox/bad.xml: invalid UTF-8 replaced by U+FFFD (its items are written with this repair)\n",
         "olmfilter: 2 written, 0 failed, 0 skipped; 1 file read with repairs\n"},
        {"broken file", "<emails><email><OPFMessageCopySubject>x</Oops></email></emails>", "olmfilter: Inbox/bad.xml: ",
         "olmfilter: 1 written, 1 failed, 0 skipped\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OlmBuilder b;
        b.file("Inbox/bad.xml", c.bad);
        b.file("Inbox/good.xml", olmtest::emailFile(olmtest::textElem("OPFMessageCopySubject", "good")));
        const std::string archive = b.writeTemp("hostile-repair");
        TempDir out;
        const Result r = Extract({archive, "-o", out.path()});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
        // The summary is the last line on stderr; stdout carries no data for extract.
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), c.summary.size())), c.summary) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(fs::exists(out.path() + "/Inbox/good.msg"));
        fs::remove(archive);
    }
}

// Folders are made and files put in place relative to DIR's descriptor, never through a link:
// a link inside DIR fails the items under it with a clear line, a link where a file goes is kept
// (or with --force replaced), and nothing outside DIR is touched.
TEST(Hostile, NothingIsWrittenThroughALinkInsideTheOutputFolder) {
    OlmBuilder b;
    b.file("Local/Inbox/m.xml", olmtest::emailFile(olmtest::textElem("OPFMessageCopySubject", "hi")));
    b.file("Local/Other/n.xml", olmtest::emailFile(olmtest::textElem("OPFMessageCopySubject", "there")));
    const std::string archive = b.writeTemp("hostile-links");
    struct Case {
        const char* what;
        std::string link, target;  // link (under DIR) -> target (under ELSEWHERE, "" for a dangling one)
        bool force;
        int code;
        std::string err, summary;
        bool linkKept;
    };
    const std::vector<Case> cases = {
        {"folder link", "Local", "dir", false, 1,
         "node 0 (Local/Inbox/hi.msg): OUT/Local: a symbolic link inside the output folder; not followed\n"
         "olmfilter: node 1 (Local/Other/there.msg): OUT/Local: a symbolic link inside the output folder; not followed\n",
         "0 written, 2 failed, 0 skipped", true},
        {"dangling folder link", "Local/Inbox", "", false, 1,
         "node 0 (Local/Inbox/hi.msg): OUT/Local/Inbox: a symbolic link inside the output folder; not followed\n",
         "1 written, 1 failed, 0 skipped", true},
        {"file link kept", "Local/Inbox/hi.msg", "file", false, 0, "", "1 written, 0 failed, 1 skipped", true},
        {"file link replaced", "Local/Inbox/hi.msg", "file", true, 0, "", "2 written, 0 failed, 0 skipped", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir out, elsewhere;
        fs::create_directories(elsewhere.path() + "/dir");
        olmtest::writeFile(elsewhere.path() + "/file", "precious");
        const fs::path link = out.path() + "/" + c.link;
        fs::create_directories(link.parent_path());
        fs::create_symlink(c.target.empty() ? elsewhere.path() + "/missing/x" : elsewhere.path() + "/" + c.target, link);
        std::vector<std::string> args = {archive, "-o", out.path(), "--jobs", "1"};
        if (c.force) args.push_back("--force");
        const Result r = Extract(args);
        EXPECT_EQ(r.code, c.code);
        std::string err = c.err;
        for (size_t at; (at = err.find("OUT")) != std::string::npos;) err.replace(at, 3, out.path());
        EXPECT_EQ(r.err.rfind(err.empty() ? "" : "olmfilter: " + err, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("olmfilter: " + c.summary), std::string::npos) << r.err;
        // Outside DIR: as it was.
        EXPECT_EQ(Tree(elsewhere.path()), (std::map<std::string, std::string>{{"dir/", ""}, {"file", "precious"}}));
        EXPECT_EQ(fs::is_symlink(link), c.linkKept);
        if (!c.linkKept) {
            EXPECT_TRUE(fs::is_regular_file(link));
        }
    }
    fs::remove(archive);
}

// A folder path longer than a path may be fails its items alone; the others are written.
TEST(Hostile, APathTooLongFailsOnlyItsItem) {
    std::string deep = "Local";
    for (int i = 0; i < 21; ++i) deep += "/" + std::string(200, char('a' + i));
    OlmBuilder b;
    b.file("Local/Inbox/a.xml", olmtest::emailFile(olmtest::textElem("OPFMessageCopySubject", "first")));
    b.file(deep + "/m.xml", olmtest::emailFile(olmtest::textElem("OPFMessageCopySubject", "deep")));
    b.file("Local/Inbox/z.xml", olmtest::emailFile(olmtest::textElem("OPFMessageCopySubject", "last")));
    const std::string archive = b.writeTemp("hostile-deep");
    TempDir out;
    const Result r = Extract({archive, "-o", out.path()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.errLines(), 2u) << r.err;  // the item's line and the summary
    EXPECT_NE(r.err.find("too long for its files' paths (at most 4095)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2 written, 1 failed, 0 skipped"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(out.path() + "/Local/Inbox/first.msg"));
    EXPECT_TRUE(fs::exists(out.path() + "/Local/Inbox/last.msg"));
    fs::remove(archive);
}

// SIGINT, SIGTERM and SIGHUP (a closed terminal) stop a run at once: no item is started or named
// after it, no temporary file is left, and the summary counts exactly the files written. (How
// fast, against the old behaviour: bench/hostile.)
TEST(Hostile, ASignalStopsTheRunCleanly) {
    olmgen::Options options;
    options.emails = 6000;
    options.contacts = options.events = options.tasks = options.notes = options.groups = 0;
    const std::string archive = olmtest::tempPath("hostile-signals", ".olm");
    olmgen::generateFile(options, archive);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempDir out;
        const std::string log = olmtest::tempPath("signals", ".out");
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::setenv("OLMFILTER_MODULE", OLM_MODULE_PATH, 1);
            ::execl(OLM_CLI_PATH, OLM_CLI_PATH, "extract", archive.c_str(), "-o", out.path().c_str(), "--jobs", "2",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Once the first files are in place, the run is under way.
        const auto begun = std::chrono::steady_clock::now();
        auto count = [&](const char* prefix, const char* suffix) {
            size_t n = 0;
            std::error_code ec;
            for (const auto& e : fs::recursive_directory_iterator(out.path(), ec)) {
                const std::string name = e.path().filename().string();
                n += name.rfind(prefix, 0) == 0 && name.size() >= std::strlen(suffix) &&
                     name.compare(name.size() - std::strlen(suffix), std::string::npos, suffix) == 0;
            }
            return n;
        };
        while (count("", ".msg") < 20 && std::chrono::steady_clock::now() - begun < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(::kill(pid, signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal";
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string text = ReadAll(log);
        fs::remove(log);
        EXPECT_NE(text.find("olmfilter: interrupted; the run stopped"), std::string::npos) << text;
        const size_t written = count("", ".msg");
        EXPECT_LT(written, 6000u) << "the run went on to the end";
        EXPECT_NE(text.find("olmfilter: " + std::to_string(written) + " written, 0 failed"), std::string::npos) << text;
        EXPECT_EQ(count(".olmfilter-", ".tmp"), 0u);
    }
    fs::remove(archive);
}

// What a written item leaves out gets a warning line naming the item; the run still ends as
// all done, and the .msg holds the rest.
TEST(Hostile, WhatAnItemLeavesOutIsAWarning) {
    struct Case {
        const char* what;
        std::string children;
        std::string warning;  // "" for none
        bool listsSent;       // list shows a sent date, as the .msg holds one
    };
    const std::string attachment = olmtest::elem(
        "OPFMessageCopyAttachmentList",
        olmgen::xml::element("messageAttachment", {{"OPFAttachmentName", "a.bin"}, {"OPFAttachmentURL", "Local/none"}}));
    const std::vector<Case> cases = {
        {"sound", olmtest::textElem("OPFMessageCopySentTime", "2018-06-18T16:30:00"), "", true},
        {"unreadable date", olmtest::textElem("OPFMessageCopySentTime", "9999-99-99T99:99:99"),
         "warning: a date that is none (\"9999-99-99T99:99:99\") was left out", false},
        {"missing attachment member", attachment,
         "warning: attachment 1 (\"a.bin\"): its member \"Local/none\" is not in the archive; written without its data",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OlmBuilder b;
        b.file("Inbox/m.xml", olmtest::emailFile(olmtest::textElem("OPFMessageCopySubject", "s") + c.children));
        const std::string archive = b.writeTemp("hostile-warn");
        TempDir out;
        const Result r = Extract({archive, "-o", out.path()});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.find("warning") != std::string::npos, !c.warning.empty()) << r.err;
        if (!c.warning.empty()) {
            EXPECT_EQ(r.err.rfind("olmfilter: node 0 (Inbox/s.msg): " + c.warning + "\n", 0), 0u) << r.err;
        }
        const olmtest::msg::Msg msg = olmtest::msg::Msg::parseFile(out.path() + "/Inbox/s.msg");
        EXPECT_EQ(msg.problems.empty(), true);
        EXPECT_EQ(msg.has(0x00390040), c.listsSent);
        EXPECT_EQ(List(archive).out.find("sent=") != std::string::npos, c.listsSent);
        fs::remove(archive);
    }
}

// A file whose root holds no item list (another format under an item file's name), or whose root
// is followed by a second one, is named by a warning in list and extract, where it was passed
// over in silence; Categories.xml, and white space after the root, are not.
TEST(Hostile, AFileOfAnotherRootIsAWarning) {
    const std::string email = olmtest::emailFile(olmtest::textElem("OPFMessageCopySubject", "s"));
    OlmBuilder b;
    b.file("Inbox/page.xml", "<html><body><email/></body></html>");
    b.file("Categories.xml", "<categories><category OPFCategoryCopyName=\"Work\"/></categories>");
    b.file("Inbox/m.xml", email + "\r\n  \r\n");
    b.file("Inbox/two.xml", olmtest::emailFile("") + email);
    const std::string archive = b.writeTemp("hostile-root");
    const std::string line = "olmfilter: Inbox/page.xml: warning: its root element is none of emails, contacts, "
                             "appointments, tasks, notes and groups; nothing in it is listed\n"
                             "olmfilter: Inbox/two.xml: warning: a second root element or text follows the root "
                             "element; it is not listed\n";
    const Result listed = List(archive);
    EXPECT_EQ(listed.code, 0);
    EXPECT_EQ(listed.err, line);
    EXPECT_EQ(listed.out, "0\temail\tInbox/s.msg\tsubject=s\n1\temail\tInbox/NONE.msg\n");
    TempDir out;
    const Result r = Extract({archive, "-o", out.path()});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, line + "olmfilter: 2 written, 0 failed, 0 skipped\n");
    fs::remove(archive);
}
