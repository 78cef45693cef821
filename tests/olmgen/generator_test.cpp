// Generated archives: deterministic, readable by independent readers, with the layout, counts,
// vocabulary and value forms of real exports.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "archive_scan.h"
#include "olmgen/generator.h"
#include "support/olm_builder.h"

namespace {

using olmgen::Options;
using olmgen_test::Member;
using olmgen_test::readAll;
using olmgen_test::scanXml;

// The size test comes first because s.size() - tail.size() is unsigned and would wrap for a tail
// longer than s; such a tail simply gives false.
bool endsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs the command through the shell, so redirections and quoting in the string work. A command
// that did not exit normally, for instance one killed by a signal, gives -1, which no real exit
// status (0 to 255) can equal.
int run(const std::string& command) {
    const int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// One archive seen from two sides: summary is what the generator reports about its own output,
// members is what the reading side found in the file. The tests compare the two.
struct Generated {
    std::string path;
    olmgen::Summary summary;
    std::vector<Member> members;
};

// Writes the archive to a temporary file and reads it back. A read error is recorded with EXPECT,
// so the caller still gets whatever members were read. The file stays on disk because callers need
// g.path afterwards; removing it is up to them.
Generated generateAndRead(const Options& o) {
    Generated g;
    g.path = olmtest::tempPath("olmgen", ".olm");
    g.summary = olmgen::generateFile(o, g.path);
    std::string error;
    g.members = readAll(g.path, error);
    EXPECT_EQ(error, "") << g.path;
    return g;
}

// A larger archive whose items reach every branch of the generator, shared by several tests.
const Generated& broad() {
    // Built on the first call and then kept for the life of the process, so the tests that use it
    // pay for one generation. They share this one object and must treat it as read-only.
    static const Generated g = [] {
        Options o;
        o.emails = 80;
        o.contacts = 24;
        o.events = 80;
        o.tasks = 80;
        o.notes = 20;
        o.groups = 30;
        o.bodySize = 400;
        o.attachmentSize = 3000;
        o.attachmentPercent = 40;
        return generateAndRead(o);
    }();
    return g;
}

TEST(Generator, SameSeedAndOptionsGiveTheSameBytes) {
    Options deflated;
    deflated.deflate = true;
    Options seeded;
    seeded.seed = 7;
    Options sized = olmgen::optionsForSize(1 << 20);
    // Members larger than the file sink's buffer: their headers are patched in the file itself.
    Options large;
    large.emails = 1;
    large.attachmentPercent = 100;
    large.attachmentSize = 5 << 20;
    const struct {
        const char* name;
        Options options;
    } rows[] = {{"defaults", Options{}}, {"deflate", deflated}, {"seed 7", seeded}, {"size 1M", sized},
                {"large attachments", large}};
    // Each row is produced three times from equal options: twice in memory and once through the
    // file sink. Any state carried from one run to the next would show up as a difference.
    for (const auto& r : rows) {
        const std::string a = olmgen::generateInMemory(r.options);
        EXPECT_EQ(olmgen::generateInMemory(r.options), a) << r.name;
        // The file sink patches headers in place; it must give the very same bytes.
        const std::string path = olmtest::tempPath("olmgen-det", ".olm");
        olmgen::generateFile(r.options, path);
        // The comparison is reduced to a bool, so a failure prints the row name and not two whole
        // archives.
        EXPECT_TRUE(olmgen_test::slurp(path) == a) << r.name << ": file and memory output differ";
        std::remove(path.c_str());
    }
    // Guards the loop above against passing trivially: a generator that ignored the seed would
    // also be repeatable.
    EXPECT_NE(olmgen::generateInMemory(Options{}), olmgen::generateInMemory(seeded));
}

TEST(Generator, IndependentReadersAcceptTheArchive) {
    Options stored;
    Options deflated;
    deflated.deflate = true;
    // The shell's command -v exits with 0 only when unzip can be found. Without it the remaining
    // checks still run, and the test reports itself as skipped at the end.
    const bool haveUnzip = run("command -v unzip >/dev/null 2>&1") == 0;
    for (const Options& o : {stored, deflated}) {
        Generated g = generateAndRead(o);
        // The summary has to agree with the finished file, both in the number of entries and in
        // the size on disk.
        EXPECT_EQ(g.members.size(), g.summary.entries);
        EXPECT_EQ(std::filesystem::file_size(g.path), g.summary.bytes);
        if (haveUnzip) {
            // The -t option makes unzip read each member and compare its checksum, so exit code 0
            // covers the data as well as the headers. The quotes keep a path with spaces in one
            // argument.
            EXPECT_EQ(run("unzip -tqq '" + g.path + "' >/dev/null"), 0) << g.path;
        }
        for (const auto& m : g.members) {
            if (!endsWith(m.name, ".xml")) continue;
            const auto scan = scanXml(m.data);
            EXPECT_TRUE(scan.ok) << m.name << ": " << scan.error;
        }
        std::remove(g.path.c_str());
    }
    // Skipping comes last on purpose: failures already recorded in the loop still make the test
    // fail, since a skip does not hide them.
    if (!haveUnzip) GTEST_SKIP() << "unzip not installed; libzip and expat checks ran";
}

TEST(Generator, ContainerHasTheQuirksOfRealExports) {
    for (bool deflate : {false, true}) {
        Options o;
        o.deflate = deflate;
        const std::string bytes = olmgen::generateInMemory(o);
        const auto raw = olmgen_test::walk(bytes);
        ASSERT_TRUE(raw.ok) << raw.error;
        // All-ones fields in the classic end record tell a reader to take the value from the ZIP64
        // end record instead. They are expected here even though this archive is far too small to
        // need ZIP64.
        EXPECT_EQ(raw.endDisk, 0xFFFF);
        EXPECT_EQ(raw.endCdDisk, 0xFFFF);
        EXPECT_EQ(raw.endEntriesDisk, 0xFFFF);
        EXPECT_EQ(raw.endEntries, 0xFFFF);
        EXPECT_EQ(raw.endCdSize, 0xFFFFFFFFu);
        EXPECT_EQ(raw.endCdOffset, 0xFFFFFFFFu);
        EXPECT_TRUE(raw.hasZip64End);
        // With the classic count saturated, the ZIP64 record is the place that holds the true
        // number of entries.
        EXPECT_EQ(raw.zip64Entries, raw.entries.size());
        int accounts = 0, colon = 0, nonAscii = 0;
        for (const auto& e : raw.entries) {
            SCOPED_TRACE(e.name);
            EXPECT_TRUE(e.flags & 0x0800) << "UTF-8 name flag";
            // The local header follows the same pattern: its 32-bit sizes are saturated and the
            // real sizes sit in the ZIP64 extra field. Those must equal the central directory's
            // sizes, or readers that use one or the other would disagree.
            EXPECT_EQ(e.localCompressed32, 0xFFFFFFFFu);
            EXPECT_EQ(e.localUncompressed32, 0xFFFFFFFFu);
            EXPECT_TRUE(e.localZip64Extra);
            EXPECT_EQ(e.localCompressed64, e.centralCompressed);
            EXPECT_EQ(e.localUncompressed64, e.centralUncompressed);
            const bool xml = endsWith(e.name, ".xml");
            // Method 8 is deflate and 0 is stored. The condition groups as (deflate && xml), so
            // attachments and folder entries stay stored even when deflate is on.
            EXPECT_EQ(e.method, deflate && xml ? 8 : 0);
            if (e.name == "Accounts/") ++accounts;
            if (endsWith(e.name, "/") && e.name.find(':') != std::string::npos) ++colon;
            // Every byte of a multi-byte UTF-8 sequence has its top bit set, so one such byte is
            // enough to show a folder name outside ASCII.
            if (endsWith(e.name, "/") && std::any_of(e.name.begin(), e.name.end(), [](char c) { return c & 0x80; })) ++nonAscii;
        }
        // The same folder entry has to occur at least twice, so code that collects entries by name
        // must cope with duplicates.
        EXPECT_GE(accounts, 2) << "repeated folder entry";
        EXPECT_GT(colon, 0);
        EXPECT_GT(nonAscii, 0);
        for (const char* folder : {"Entwürfe", "送信済みアイテム"}) {
            EXPECT_TRUE(std::any_of(raw.entries.begin(), raw.entries.end(),
                                    [&](const auto& e) { return e.name.find(folder) != std::string::npos; }))
                << folder;
        }
    }
}

// Kind of an aggregate member by its root, and the member each kind lives in.
const std::map<std::string, std::string> kAggregates = {
    {"Local/Address Book/Contacts.xml", "contacts"}, {"Local/Address Book/Groups.xml", "groups"},
    {"Local/Calendar/Calendar.xml", "appointments"}, {"Local/Tasks/Tasks.xml", "tasks"},
    {"Local/Notes/Notes.xml", "notes"},              {"Categories.xml", "categories"}};

TEST(Generator, CountsPerKindMatchTheOptions) {
    // The all-zero row covers an archive without items, and the third row mixes absent and present
    // kinds, so a count that leaks from one kind into another is noticed.
    const struct {
        std::uint64_t emails, contacts, events, tasks, notes, groups;
    } rows[] = {{0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}, {3, 0, 2, 0, 1, 0}, {40, 25, 30, 10, 7, 4}};
    for (const auto& r : rows) {
        Options o;
        o.emails = r.emails, o.contacts = r.contacts, o.events = r.events;
        o.tasks = r.tasks, o.notes = r.notes, o.groups = r.groups;
        o.bodySize = 200;
        o.attachmentSize = 500;
        Generated g = generateAndRead(o);
        std::map<std::string, std::uint64_t> items;
        std::uint64_t emails = 0, attachments = 0;
        for (const auto& m : g.members) {
            // Folder entries end in a slash and may lie under the attachment path too; only real
            // files count as attachments.
            if (m.name.find("/com.microsoft.__Attachments/") != std::string::npos && !endsWith(m.name, "/")) ++attachments;
            if (!endsWith(m.name, ".xml")) continue;
            const auto scan = scanXml(m.data);
            ASSERT_TRUE(scan.ok) << m.name << ": " << scan.error;
            // The count a member declares is text, so the number of items actually found is turned
            // into text for the comparison.
            EXPECT_EQ(scan.elementCount, std::to_string(scan.items)) << m.name;
            if (m.name.find("/com.microsoft.__Messages/") != std::string::npos) {
                // The number has exactly five digits: message_00012.xml passes, message_12.xml
                // does not.
                EXPECT_TRUE(std::regex_search(m.name, std::regex("/message_[0-9]{5}\\.xml$"))) << m.name;
                EXPECT_EQ(scan.root, "emails");
                EXPECT_EQ(scan.items, 1u);
                ++emails;
                continue;
            }
            // This has to be an ASSERT, because kAggregates.at() below would throw for a name that
            // is not in the table.
            ASSERT_TRUE(kAggregates.count(m.name)) << "unexpected member " << m.name;
            EXPECT_EQ(scan.root, kAggregates.at(m.name));
            items[scan.root] = scan.items;
        }
        const std::string label = "row with " + std::to_string(r.emails) + " e-mails";
        EXPECT_EQ(emails, r.emails) << label;
        // operator[] yields 0 for a kind that was never stored, so with a count of zero both a
        // missing aggregate member and an empty one pass.
        EXPECT_EQ(items["contacts"], r.contacts) << label;
        EXPECT_EQ(items["appointments"], r.events) << label;
        EXPECT_EQ(items["tasks"], r.tasks) << label;
        EXPECT_EQ(items["notes"], r.notes) << label;
        EXPECT_EQ(items["groups"], r.groups) << label;
        EXPECT_EQ(attachments, g.summary.attachments) << label;
        EXPECT_EQ(g.summary.emails, r.emails);
        EXPECT_EQ(g.summary.contacts, r.contacts);
        std::remove(g.path.c_str());
    }
}

TEST(Generator, AttachmentsAreMembersBesideTheirMessage) {
    const Generated& g = broad();
    // The pointers refer into g.members, which stays valid because broad() returns a static object
    // that is not changed. For a repeated name the last member wins.
    std::map<std::string, const Member*> byName;
    for (const auto& m : g.members) byName[m.name] = &m;
    std::size_t seen = 0, nonAsciiNames = 0;
    for (const auto& m : g.members) {
        if (m.name.find("/com.microsoft.__Messages/") == std::string::npos || !endsWith(m.name, ".xml")) continue;
        // Everything before the last slash is the message's own folder, and its attachments must
        // lie below that folder.
        const std::string folder = m.name.substr(0, m.name.rfind('/'));
        for (const auto& a : scanXml(m.data).attachments) {
            ++seen;
            const std::string url = a.at("OPFAttachmentURL");
            ASSERT_TRUE(byName.count(url)) << "attachment " << url << " of " << m.name << " is not in the archive";
            // rfind with position 0 can match only at the very start, which makes this a prefix
            // test.
            EXPECT_EQ(url.rfind(folder + "/com.microsoft.__Attachments/", 0), 0u) << url;
            // The size is parsed as a number and not compared as text, so exponent notation such
            // as 3E3 equals 3000 bytes.
            EXPECT_EQ(std::stod(a.at("OPFAttachmentContentFileSize")), static_cast<double>(byName[url]->data.size())) << url;
            const std::string& name = a.at("OPFAttachmentName");
            // For report.pdf the part after the last dot is pdf. A name without a dot would be
            // compared whole, since npos + 1 is 0.
            EXPECT_EQ(name.substr(name.rfind('.') + 1), a.at("OPFAttachmentContentExtension"));
            if (std::any_of(name.begin(), name.end(), [](char c) { return c & 0x80; })) ++nonAsciiNames;
        }
    }
    // Equality here means that no attachment counted by the generator is left without a message
    // that refers to it.
    EXPECT_EQ(seen, g.summary.attachments);
    EXPECT_GT(nonAsciiNames, 0u);
}

TEST(Generator, SizeTargetIsReachedAndMostlyEmail) {
    for (std::uint64_t target : {4ull << 20, 24ull << 20}) {
        Generated g = generateAndRead(olmgen::optionsForSize(target));
        EXPECT_GE(g.summary.bytes, target);
        // The target is a lower bound with 5% of slack above it: for 4 MiB, 4194304 / 20 = 209715,
        // so at most 4404019 bytes are accepted.
        EXPECT_LE(g.summary.bytes, target + target / 20) << "more than 5% over " << target;
        std::uint64_t mail = 0;
        for (const auto& m : g.members)
            if (m.name.find("/com.microsoft.__Messages/") != std::string::npos) mail += m.data.size();
        // The sum takes in attachments too, since they lie below the message folder, and so covers
        // all data that belongs to mail. It must exceed three quarters of the archive size.
        EXPECT_GT(mail, g.summary.bytes * 3 / 4) << "e-mails should fill the archive";
        std::remove(g.path.c_str());
    }
}

// Element names the converter reads that the one real export we have happens not to contain.
const std::map<std::string, std::set<std::string>> kBeyondTheExport = {
    {"emails", {"OPFMessageCopyBCCAddresses", "OPFMessageCopyInReplyTo", "OPFMessageCopyReferences"}},
    {"appointments",
     {"OPFCalendarEventCopyAttendeeList", "appointmentAttendee", "OPFCalendarEventCopyOrganizer",
      "OPFCalendarEventCopyTimeZone", "OPFCalendarEventCopyDescription", "OPFCalendarEventCopyDescriptionPlain",
      "OPFRecurrencePatternWeek"}},
    {"tasks", {"OPFRecurrencePatternDayOfMonth", "OPFRecurrencePatternMonth", "OPFRecurrencePatternWeek"}},
    {"notes", {"OPFNoteCopyNonHTMLText", "OPFNoteCopyCategoryList", "category"}},
    {"groups", {"OPFGroupCopyNotes", "OPFGroupCopyNotesPlain"}},
};

// Collects the element names used under each root. All message members share the root emails and
// so merge into one set, which lets one archive's kinds be compared with another's regardless of
// how many members each has.
std::map<std::string, std::set<std::string>> namesByKind(const std::vector<Member>& members) {
    std::map<std::string, std::set<std::string>> out;
    for (const auto& m : members) {
        if (!endsWith(m.name, ".xml")) continue;
        const auto scan = scanXml(m.data);
        out[scan.root].insert(scan.names.begin(), scan.names.end());
    }
    return out;
}

TEST(Generator, ElementNamesAreThoseOfTheRealExport) {
    const std::string fixture = olmgen_test::fixturePath();
    if (fixture.empty()) GTEST_SKIP() << "shared example export not present";
    std::string error;
    const auto real = namesByKind(readAll(fixture, error));
    ASSERT_EQ(error, "");
    const auto ours = namesByKind(broad().members);
    // The sets are checked in three directions: each real name must be generated, each generated
    // name must be real or listed as an extra, and each listed extra must really occur. The last
    // check exposes entries of the list that have gone stale.
    for (const auto& [kind, realNames] : real) {
        SCOPED_TRACE(kind);
        // Stops here if the kind is absent, since ours.at(kind) would throw.
        ASSERT_TRUE(ours.count(kind));
        const auto& mine = ours.at(kind);
        for (const auto& n : realNames) EXPECT_TRUE(mine.count(n)) << "never generated: " << n;
        // A kind without a row, such as contacts, gets an empty set, so it may use only names
        // found in the real export.
        const auto extra = kBeyondTheExport.count(kind) ? kBeyondTheExport.at(kind) : std::set<std::string>{};
        for (const auto& n : mine) EXPECT_TRUE(realNames.count(n) || extra.count(n)) << "not an element of the export: " << n;
        for (const auto& n : extra) EXPECT_TRUE(mine.count(n)) << "never generated: " << n;
    }
}

TEST(Generator, ValuesTakeTheFormsOfRealExports) {
    const Generated& g = broad();
    // The form has no Z and no offset at the end, and regex_match demands that the whole text
    // fits.
    const std::regex date("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}");
    // One digit stands before the point, so 1E0 and 2.7E1 fit while 27 and 10E0 do not.
    const std::regex floatForm("[0-9](\\.[0-9]+)?E[0-9]+");
    const std::set<std::string> floatElements = {"OPFMessageGetIsRead", "OPFMessageGetWasSent", "OPFMessageIsOutgoing",
                                                 "OPFMessageGetHasHTML", "OPFRecurrenceGetOccurenceCount"};
    bool crlf = false, astral = false, escaped = false;
    std::size_t dates = 0;
    for (const auto& m : g.members) {
        if (!endsWith(m.name, ".xml")) continue;
        SCOPED_TRACE(m.name);
        EXPECT_EQ(m.data.rfind("<?xml", 0), std::string::npos) << "no XML declaration";
        // Visits each line feed and requires a carriage return right before it. The i > 0 test
        // keeps the look-back inside the string when the first byte is a line feed.
        for (std::size_t i = m.data.find('\n'); i != std::string::npos; i = m.data.find('\n', i + 1)) {
            ASSERT_TRUE(i > 0 && m.data[i - 1] == '\r') << "bare LF at " << i;
            crlf = true;
        }
        // A lead byte of the form 11110xxx starts a four-byte UTF-8 sequence, which encodes a
        // character above U+FFFF.
        astral = astral || std::any_of(m.data.begin(), m.data.end(), [](char c) { return (c & 0xF8) == 0xF0; });
        escaped = escaped || m.data.find("&amp;") != std::string::npos;
        const auto scan = scanXml(m.data);
        EXPECT_EQ(scan.elementsWithoutPreserve, 0u);
        for (const auto& [name, text] : scan.texts) {
            // Date elements are recognised by how their names end, plus two contact fields that
            // lack such an ending. Travel time and the has-end-date element are excluded because
            // their names end the same way and would otherwise be held to the date form.
            const bool dateLike = (endsWith(name, "Date") || endsWith(name, "Time") || endsWith(name, "DateTime") ||
                                   name == "OPFContactCopyBirthday" || name == "OPFContactCopyAnniversary") &&
                                  name != "OPFCalendarEventCopyTravelTime" && name != "OPFRecurrenceHasEndDate";
            if (dateLike) {
                ++dates;
                EXPECT_TRUE(std::regex_match(text, date)) << name << " = " << text;
            }
            if (floatElements.count(name)) {
                EXPECT_TRUE(std::regex_match(text, floatForm)) << name << " = " << text;
            }
        }
    }
    // The flags and the date count prove that the loop met the cases it checks. Without them an
    // archive with no line breaks, escapes or dates would pass.
    EXPECT_TRUE(crlf);
    EXPECT_TRUE(astral) << "no character outside the BMP";
    EXPECT_TRUE(escaped);
    EXPECT_GT(dates, 100u);
}

TEST(OlmgenCommand, ExitCodesAndOutput) {
    const std::string exe = OLMGEN_EXE;
    // The parent directory is never created here, so the command cannot open its output file.
    const std::string missingDir = olmtest::tempPath("no-such-dir", "") + "/out.olm";
    const struct {
        std::string args;
        int exit;
        bool creates;
    } rows[] = {
        {"--seed 3 --emails 2 --contacts 1 --events 1 --tasks 1 --notes 1 --groups 1 -q", 0, true},
        {"--size 300K --deflate -q", 0, true},
        {"--emails", 2, false},
        {"--emails x", 2, false},
        {"--size 0", 2, false},
        {"--attachment-percent 101", 2, false},
        {"--frobnicate", 2, false},
    };
    // The quoted output path follows the row's arguments. In the bare --emails row it therefore
    // lands where the number is expected. Rows that end with exit code 2 must also leave no file
    // behind.
    for (const auto& r : rows) {
        const std::string out = olmtest::tempPath("olmgen-cli", ".olm");
        EXPECT_EQ(run(exe + " " + r.args + " '" + out + "' 2>/dev/null"), r.exit) << r.args;
        EXPECT_EQ(std::filesystem::exists(out), r.creates) << r.args;
        std::remove(out.c_str());
    }
    EXPECT_EQ(run(exe + " -q 2>/dev/null"), 2) << "no output file";
    // Exit code 1 for an output that cannot be written is kept apart from 2, which stands for a
    // wrong command line.
    EXPECT_EQ(run(exe + " -q '" + missingDir + "' 2>/dev/null"), 1) << "unwritable output";
}

}  // namespace
