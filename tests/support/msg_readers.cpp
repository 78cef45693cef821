// Test support: runs the independent .msg readers (msgconvert, @kenjiuno/msgreader, olefile) on a written file.
#include "support/msg_readers.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#ifndef OLM_TEST_READERS_DIR
// Each reader is run through the shell in two steps: a quiet probe decides whether it is
// installed, then the real command runs with its output caught in temporary files. capture does
// both and fills one Outcome; the three reader functions differ only in the probe and command they
// hand it. A test passes that Outcome to require before it relies on the rest. The default
// directory is relative, so it depends on where the test run starts.
#define OLM_TEST_READERS_DIR "tests/readers"
#endif

namespace olmtest::readers {

namespace {

int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return status;
}

// Runs command with stdout and stderr captured through temporary files.
Outcome capture(const std::string& probe, const std::string& command) {
    Outcome o;
    // The parentheses make one redirection cover a probe of several commands joined by &&.
    o.available = shell("( " + probe + " ) >/dev/null 2>&1") == 0;
    if (!o.available) return o;
    static std::atomic<unsigned> counter{0};
    const auto dir = std::filesystem::temp_directory_path();
    const std::string stem =
        (dir / ("olm-reader-" + std::to_string(::getpid()) + "-" + std::to_string(counter++))).string();
    const std::string outPath = stem + ".out", errPath = stem + ".err";
    // The empty standard input keeps a reader that asks for input from hanging the test.
    const int status = shell(command + " >" + quote(outPath) + " 2>" + quote(errPath) + " </dev/null");
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    o.out = slurp(outPath);
    o.err = slurp(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return o;
}

}  // namespace

Outcome msgconvert(const std::string& msgPath) {
    return capture("command -v msgconvert", "msgconvert --outfile - " + quote(msgPath));
}

Outcome msgdump(const std::string& msgPath) {
    const std::string dir = OLM_TEST_READERS_DIR;
    return capture("command -v node && test -d " + quote(dir + "/node_modules/@kenjiuno/msgreader"),
                   "node " + quote(dir + "/msgdump.js") + " " + quote(msgPath));
}

// The output keeps the newline that print adds, so a comparison must allow for it.
Outcome olefileRootClsid(const std::string& msgPath) {
    return capture("/usr/bin/python3 -c 'import olefile'",
                   "/usr/bin/python3 -c 'import sys, olefile; f = olefile.OleFileIO(sys.argv[1]); print(f.root.clsid)' " +
                       quote(msgPath));
}

bool require(const Outcome& outcome, const char* reader) {
    if (outcome.available) return true;
    // ADD_FAILURE records a failure without leaving the test, so the caller must return on false.
    if (inCi()) {
        ADD_FAILURE() << reader << " is not installed (scripts/install-deps.sh installs it)";
    } else {
        std::fprintf(stderr, "[  SKIPPED ] %s is not installed\n", reader);
    }
    return false;
}

}  // namespace olmtest::readers
