// Test support: shell commands from tests.
#include "support/shell.h"

#include <cstdio>
#include <cstdlib>

namespace olmtest {

// Lets tests use outside tools: quote makes one argument fit for the command string that run hands
// to the shell.
bool inCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

std::string quote(const std::string& s) {
    std::string q = "'";
    // A single quote cannot stand inside single quotes, so it closes, escapes and reopens: a'b
    // becomes 'a'\''b'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string run(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        *status = -1;
        return out;
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = pclose(p);
    return out;
}

}  // namespace olmtest
