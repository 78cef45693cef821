// Extraction tests: hostile archives and events (huge fields, odd containers) through the command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_support.h"
#include "support/msg_reader.h"

namespace {

using namespace extracttest;
using olmtest::OlmBuilder;

// Runs "olmfilter list ARCHIVE" with the built module.
Result List(const std::string& archive) {
    const std::string out = olmtest::tempPath("list", ".out"), err = olmtest::tempPath("list", ".err");
    const std::string command = "env OLMFILTER_MODULE=" + quote(OLM_MODULE_PATH) + " " + quote(OLM_CLI_PATH) + " list " +
                                quote(archive) + " >" + quote(out) + " 2>" + quote(err);
    const int status = std::system(("sh -c " + quote(command)).c_str());
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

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
