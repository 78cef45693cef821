// Extraction tests: safe names for the output tree, and numbered copies on collision.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/output_names.h"

namespace {

using olmcli::NameTable;
using olmcli::SafeComponent;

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

TEST(OutputNames, SafeComponent) {
    struct Row {
        std::string in, out;
    };
    const std::string e200(200, 'e');
    const Row rows[] = {
        {"Inbox", "Inbox"},
        {"a/b", "a_b"},
        {"..", "__"},
        {".", "_"},
        {"...", "___"},
        {"", "_"},
        {"a\\b", "a_b"},
        {std::string("nul\0inside", 10), "nul_inside"},
        {"tab\there\nline\x7F", "tab_here_line_"},
        {"..hidden", "..hidden"},  // dots with other characters stay a plain name
        {"Caf\xC3\xA9 : r\xC3\xA9union?", "Caf\xC3\xA9 : r\xC3\xA9union?"},
        {e200 + "tail", e200},
    };
    for (const Row& row : rows) EXPECT_EQ(SafeComponent(row.in), row.out) << row.in;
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

TEST(OutputNames, CollisionsAreNumberedInCallOrder) {
    NameTable names;
    struct Row {
        std::string folder, title, path;
    };
    const Row rows[] = {
        {"Local/Tasks", "recurring task.msg", "Local/Tasks/recurring task.msg"},
        {"Local/Tasks", "recurring task.msg", "Local/Tasks/recurring task (2).msg"},
        {"Local/Tasks", "recurring task (2).msg", "Local/Tasks/recurring task (2) (2).msg"},
        {"Local/Tasks", "recurring task.msg", "Local/Tasks/recurring task (3).msg"},
        {"Local/Other", "recurring task.msg", "Local/Other/recurring task.msg"},
        {"", "top.msg", "top.msg"},
        {"Local", "Tasks", "Local/Tasks (2)"},  // a file never takes a folder's name
        {"Local", "a/../../b.msg", "Local/a_.._.._b.msg"},
        {"Local", "...msg", "Local/__.msg"},
        {"", "Categories.xml", "Categories.xml"},
    };
    for (const Row& row : rows) EXPECT_EQ(names.assign(row.folder, row.title), row.path) << row.title;
}

TEST(OutputNames, SafeFolderKeepsEveryComponentInside) {
    EXPECT_EQ(olmcli::SafeFolder({"..", "..", "etc"}), "__/__/etc");
    EXPECT_EQ(olmcli::SafeFolder({"", "abs", "x"}), "_/abs/x");
    EXPECT_EQ(olmcli::SafeFolder({}), "");
}

}  // namespace
