// Extraction tests: safe names for the output tree, numbered copies, folders and files that never collide.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cli/output_names.h"

namespace {

using olmcli::NameRules;
using olmcli::OutputTree;
using olmcli::SafeComponent;

const NameRules kPosix{true, false};

bool ValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

TEST(OutputNames, SafeComponentByRule) {
    struct Row {
        std::string in, safe, posix;
    };
    const std::string e200(200, 'e');
    const Row rows[] = {
        {"Inbox", "Inbox", "Inbox"},
        {"a/b", "a_b", "a_b"},
        {"a\\b", "a_b", "a_b"},
        {std::string("nul\0inside", 10), "nul_inside", "nul_inside"},
        {"tab\there\nline\x7F", "tab_here_line_", "tab_here_line_"},
        {"..", "_", "__"},
        {".", "_", "_"},
        {"...", "_", "___"},
        {"", "_", "_"},
        {"..hidden", "..hidden", "..hidden"},  // dots with other characters stay a plain name
        {"Caf\xC3\xA9 : r\xC3\xA9union?", "Caf\xC3\xA9 _ r\xC3\xA9union_", "Caf\xC3\xA9 : r\xC3\xA9union?"},
        {"<a>|\"b\"*", "_a___b__", "<a>|\"b\"*"},
        {"Q3: Launch \xF0\x9F\x9A\x80", "Q3_ Launch \xF0\x9F\x9A\x80", "Q3: Launch \xF0\x9F\x9A\x80"},
        {"trailing. . ", "trailing", "trailing. . "},
        {" lead", " lead", " lead"},
        {"CON", "CON_", "CON"},
        {"nul.txt", "nul_.txt", "nul.txt"},
        {"Com1.tar.gz", "Com1_.tar.gz", "Com1.tar.gz"},
        {"AUX ", "AUX_", "AUX "},
        {"lpt\xC2\xB9", "lpt\xC2\xB9_", "lpt\xC2\xB9"},
        {"CONOUT$", "CONOUT$_", "CONOUT$"},
        {"COM10", "COM10", "COM10"},
        {"CONSOLE", "CONSOLE", "CONSOLE"},
        {"nul-x.txt", "nul-x.txt", "nul-x.txt"},
        {e200 + "tail", e200, e200},
        {std::string(199, 'x') + " .", std::string(199, 'x'), std::string(199, 'x') + " "},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(SafeComponent(row.in), row.safe) << row.in;
        EXPECT_EQ(SafeComponent(row.in, kPosix), row.posix) << row.in;
    }
}

TEST(OutputNames, CapNeverSplitsAUtf8Sequence) {
    // 'e' + 150 two-byte letters: the cap at 200 bytes falls inside one of them.
    const std::string title = "e" + [] {
        std::string s;
        for (int i = 0; i < 150; ++i) s += "\xC3\xA9";
        return s;
    }();
    const std::string safe = SafeComponent(title);
    EXPECT_LE(safe.size(), olmcli::kMaxNameBytes);
    EXPECT_GE(safe.size(), olmcli::kMaxNameBytes - 1);
    EXPECT_TRUE(ValidUtf8(safe));
    const std::string emoji = std::string(198, 'x') + "\xF0\x9F\x98\x80";  // a 4-byte character over the cap
    EXPECT_EQ(SafeComponent(emoji), std::string(198, 'x'));
}

struct Assigned {
    std::vector<std::string> folder;
    std::string title, safe, posix;
};

// Each table is one tree: the rows are assigned in order, under both rules.
void ExpectTree(const std::vector<std::string>& entries, const std::vector<Assigned>& rows) {
    OutputTree safe, posix(kPosix);
    for (const std::string& entry : entries) {
        safe.learnEntry(entry);
        posix.learnEntry(entry);
    }
    for (const Assigned& row : rows) {
        EXPECT_EQ(safe.assign(row.folder, row.title), row.safe) << row.title;
        EXPECT_EQ(posix.assign(row.folder, row.title), row.posix) << row.title << " (posix)";
    }
}

TEST(OutputNames, CollisionsAreNumberedInCallOrder) {
    ExpectTree({}, {
        {{"Local", "Tasks"}, "recurring task.msg", "Local/Tasks/recurring task.msg", "Local/Tasks/recurring task.msg"},
        {{"Local", "Tasks"}, "recurring task.msg", "Local/Tasks/recurring task (2).msg", "Local/Tasks/recurring task (2).msg"},
        {{"Local", "Tasks"}, "recurring task (2).msg", "Local/Tasks/recurring task (2) (2).msg",
         "Local/Tasks/recurring task (2) (2).msg"},
        {{"Local", "Tasks"}, "recurring task.msg", "Local/Tasks/recurring task (3).msg", "Local/Tasks/recurring task (3).msg"},
        {{"Local", "Other"}, "recurring task.msg", "Local/Other/recurring task.msg", "Local/Other/recurring task.msg"},
        {{}, "top.msg", "top.msg", "top.msg"},
        {{"Local"}, "Tasks", "Local/Tasks (2)", "Local/Tasks (2)"},  // a file never takes a folder's name
        {{"Local"}, "a/../../b.msg", "Local/a_.._.._b.msg", "Local/a_.._.._b.msg"},
        {{"Local"}, "...msg", "Local/...msg", "Local/__.msg"},  // a plain name unless alone
        {{}, "Categories.xml", "Categories.xml", "Categories.xml"},
        // Names that differ only in case, or only by the safe rule, are one name on the
        // file systems the safe rule is for.
        {{"In"}, "Report.msg", "In/Report.msg", "In/Report.msg"},
        {{"In"}, "report.msg", "In/report (2).msg", "In/report.msg"},
        {{"In"}, "\xC3\x9C" "ber.msg", "In/\xC3\x9C" "ber.msg", "In/\xC3\x9C" "ber.msg"},
        {{"In"}, "\xC3\xBC" "BER.msg", "In/\xC3\xBC" "BER (2).msg", "In/\xC3\xBC" "BER.msg"},
        {{"In"}, "What?.msg", "In/What_.msg", "In/What?.msg"},
        {{"In"}, "What_.msg", "In/What_ (2).msg", "In/What_.msg"},
        {{"In"}, "Meeting at 5 p.m..msg", "In/Meeting at 5 p.m..msg", "In/Meeting at 5 p.m..msg"},
        {{"In"}, "CON.msg", "In/CON_.msg", "In/CON.msg"},
        {{"In"}, "con_.msg", "In/con_ (2).msg", "In/con_.msg"},
        {{"In"}, "ends with dot.", "In/ends with dot", "In/ends with dot_"},
    });
}

// A title of an existing numbered name does not disturb the count of the others.
TEST(OutputNames, NumberingSkipsNamesAlreadyTaken) {
    ExpectTree({}, {
        {{"F"}, "x (2).msg", "F/x (2).msg", "F/x (2).msg"},
        {{"F"}, "x.msg", "F/x.msg", "F/x.msg"},
        {{"F"}, "x.msg", "F/x (3).msg", "F/x (3).msg"},
        {{"F"}, "X.msg", "F/X (4).msg", "F/X.msg"},
        {{"F"}, "x.msg", "F/x (5).msg", "F/x (4).msg"},
    });
}

// The folders of the tree come from the archive's entries, before any file is named: a file
// takes a numbered name whether its folder namesake is listed before or after it.
TEST(OutputNames, FilesNeverTakeAFoldersName) {
    ExpectTree({"Local/com.microsoft.__Messages/Inbox/message_1.xml",
                "Local/com.microsoft.__Messages/Inbox/com.microsoft.__Attachments/x_0000",
                "Local/com.microsoft.__Messages/Inbox/Sub.msg/message_2.xml"},
               {
                   {{"Local", "com.microsoft.__Messages", "Inbox"}, "Sub.msg", "Local/Inbox/Sub (2).msg",
                    "Local/Inbox/Sub (2).msg"},
                   {{"Local", "com.microsoft.__Messages", "Inbox", "Sub.msg"}, "In sub.msg", "Local/Inbox/Sub.msg/In sub.msg",
                    "Local/Inbox/Sub.msg/In sub.msg"},
                   // Attachment folders are not item folders: nothing is reserved for them.
                   {{"Local", "com.microsoft.__Messages", "Inbox"}, "com.microsoft.__Attachments",
                    "Local/Inbox/com.microsoft.__Attachments", "Local/Inbox/com.microsoft.__Attachments"},
               });
    ExpectTree({"Local/Inbox/SUB.MSG/m.xml"}, {{{"Local", "Inbox"}, "Sub.msg", "Local/Inbox/Sub (2).msg", "Local/Inbox/Sub.msg"}});
}

TEST(OutputNames, FoldersOfOneNameAreNumbered) {
    OutputTree tree, posix(kPosix), kept(NameRules{false, true});
    for (const char* entry : {"Local/com.microsoft.__Messages/Inbox/m.xml", "Local/Inbox/x.xml", "Local/A:B/m.xml",
                              "Local/A_B/m.xml", "Local/Mail/m.xml", "Local/MAIL/m.xml", "Accounts/a/com.microsoft.__Messages/Inbox/m.xml"}) {
        tree.learnEntry(entry);
        posix.learnEntry(entry);
        kept.learnEntry(entry);
    }
    struct Row {
        std::vector<std::string> folder;
        std::string safe, posix, kept;
    };
    const Row rows[] = {
        {{"Local", "com.microsoft.__Messages", "Inbox"}, "Local/Inbox", "Local/Inbox", "Local/com.microsoft.__Messages/Inbox"},
        {{"Local", "Inbox"}, "Local/Inbox (2)", "Local/Inbox (2)", "Local/Inbox"},
        {{"Local", "A:B"}, "Local/A_B", "Local/A:B", "Local/A_B"},
        {{"Local", "A_B"}, "Local/A_B (2)", "Local/A_B", "Local/A_B (2)"},
        {{"Local", "Mail"}, "Local/Mail", "Local/Mail", "Local/Mail"},
        {{"Local", "MAIL"}, "Local/MAIL (2)", "Local/MAIL", "Local/MAIL (2)"},
        {{"Accounts", "a", "com.microsoft.__Messages", "Inbox"}, "Accounts/a/Inbox", "Accounts/a/Inbox",
         "Accounts/a/com.microsoft.__Messages/Inbox"},
        {{"..", "etc"}, "_/etc", "__/etc", "_/etc"},  // never outside the output folder
        {{}, "", "", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(tree.folder(row.folder), row.safe);
        EXPECT_EQ(posix.folder(row.folder), row.posix);
        EXPECT_EQ(kept.folder(row.folder), row.kept);
    }
}

TEST(OutputNames, ArchiveFoldersAreNumberedWhenTwoShareAName) {
    OutputTree tops;
    EXPECT_EQ(tops.archiveFolder("/a/Mail.olm"), "Mail");
    EXPECT_EQ(tops.archiveFolder("/b/Mail.olm"), "Mail (2)");
    EXPECT_EQ(tops.archiveFolder("mail.OLM"), "mail (3)");
    EXPECT_EQ(tops.archiveFolder("Q3: export.olm"), "Q3_ export");
    EXPECT_EQ(tops.archiveFolder("noext"), "noext");
}

// A listing that tells the tree each entry is done drops the names of the folders no later entry
// can name into, and names everything as a tree that keeps them all: a folder that comes back
// later, a level below the attachments and a folder the listing decodes differently (a byte that
// is no UTF-8 becomes U+FFFD) name into folders on their entry's path, which stay.
TEST(OutputNames, DroppingDoneFoldersNamesTheSame) {
    const std::vector<std::string> entries = {
        "Local/c.xml",                 "Local/Inbox/m1.xml",          "Local/Inbox/m2.xml",  "Local/Sent/m3.xml",
        "Local/Inbox/m4.xml",          "Local/Inbox/Sub/m5.xml", "Local/Accounts/",
        "Local/Drafts/com.microsoft.__Attachments/x.xml", "Local/\xff/m7.xml", "top.xml",
        "Local/Sent/com.microsoft.__Attachments/a_1", "Local/Done/m10.xml"};
    struct Item {
        uint64_t entry;
        std::vector<std::string> folder;
        std::string title;
    };
    const Item items[] = {
        {0, {"Local"}, "Hello.msg"},
        {1, {"Local", "Inbox"}, "Hello.msg"},
        {1, {"Local", "Inbox"}, "Sub.msg"},
        {2, {"Local", "Inbox"}, "hello.msg"},
        {3, {"Local", "Sent"}, "Hello.msg"},
        {4, {"Local", "Inbox"}, "Hello.msg"},
        {5, {"Local", "Inbox", "Sub"}, "Hello.msg"},
        {7, {"Local", "Drafts", "com.microsoft.__Attachments"}, "Hello.msg"},
        {8, {"Local", "\xEF\xBF\xBD"}, "Hello.msg"},
        {9, {}, "Hello.msg"},
        {11, {"Local", "Done"}, "Hello.msg"},
        {11, {"Local", "Done"}, "Hello.msg"},
    };
    for (const NameRules rules : {NameRules{}, kPosix}) {
        OutputTree dropping(rules), keeping(rules);
        for (uint64_t i = 0; i < entries.size(); ++i) {
            dropping.learnEntry(entries[i], i);
            keeping.learnEntry(entries[i]);
        }
        size_t next = 0;
        for (uint64_t entry = 0; entry < entries.size(); ++entry) {
            for (; next < std::size(items) && items[next].entry == entry; ++next) {
                const Item& item = items[next];
                EXPECT_EQ(dropping.assign(item.folder, item.title), keeping.assign(item.folder, item.title))
                    << entries[entry] << ": " << item.title;
                EXPECT_EQ(dropping.folder(item.folder), keeping.folder(item.folder));
            }
            dropping.entryDone(entry);
        }
        // The names of a folder done with are gone: naming there again is refused, not guessed.
        EXPECT_THROW(dropping.assign({"Local", "Sent"}, "Hello.msg"), std::logic_error);
        EXPECT_EQ(keeping.assign({"Local", "Sent"}, "Hello.msg"), "Local/Sent/Hello (2).msg");
    }
}

}  // namespace
