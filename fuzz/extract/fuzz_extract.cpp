// Fuzz target: any bytes as an archive, converted by the command's extract run into a scratch
// folder. After each input nothing may lie outside that folder, no temporary file may be left
// and no link may have been made; nothing may crash, leak or read out of bounds.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/extract_run.h"
#include "host/archive.h"
#include "host/module.h"
#include "olmfilter/olmfilter.h"

namespace fs = std::filesystem;

// The command's one-line messages; a fuzz run would drown in them.
void olmcli::Error(const std::string &) {}

namespace {

struct Scratch {
    fs::path root;    // holds only out/ and the sentinel
    fs::path out;     // the run's -o DIR
    fs::path sentinel;
};

const Scratch &TheScratch() {
    static const Scratch scratch = [] {
        // Under OLM_FUZZ_SCRATCH when set (the CI check removes it: libFuzzer ends a timed run
        // without running atexit handlers), else under /tmp.
        const char *parent = std::getenv("OLM_FUZZ_SCRATCH");
        std::string pattern = std::string(parent != nullptr ? parent : "/tmp") + "/fuzz-extract-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        Scratch s{pattern, fs::path(pattern) / "out", fs::path(pattern) / "sentinel"};
        std::FILE *f = std::fopen(s.sentinel.c_str(), "w");
        if (f == nullptr) std::abort();
        std::fputs("outside", f);
        std::fclose(f);
        std::atexit([] { fs::remove_all(TheScratch().root); });
        return s;
    }();
    return scratch;
}

const olmhost::Module &TheModule() {
    static const std::unique_ptr<olmhost::Module> module = [] {
        std::string error;
        auto m = olmhost::Module::linkedIn(&VwGetRtns, &error);
        if (!m) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        return m;
    }();
    return *module;
}

void Check(bool ok, const std::string &what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_extract: %s\n", what.c_str());
    std::abort();
}

// The staging name of an output file, ".olmfilter-XXXXXX.tmp" (six letters or digits). An item or
// folder of the archive may well be called ".olmfilter-..." itself: only this exact form of a file
// is a temporary.
bool IsTemporaryName(const std::string &name) {
    static const std::string kStem = ".olmfilter-", kEnd = ".tmp";
    if (name.size() != kStem.size() + 6 + kEnd.size() || name.compare(0, kStem.size(), kStem) != 0 ||
        name.compare(name.size() - kEnd.size(), kEnd.size(), kEnd) != 0)
        return false;
    for (size_t i = kStem.size(); i < kStem.size() + 6; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// What the run left: regular files and folders under out/ only, none of them a temporary
// file or a link, and the scratch root as it was.
void CheckScratch(const Scratch &s) {
    for (const auto &entry : fs::directory_iterator(s.root))
        Check(entry.path() == s.out || entry.path() == s.sentinel, "written outside the folder: " + entry.path().string());
    Check(fs::file_size(s.sentinel) == 7, "the file beside the folder changed");
    if (!fs::exists(s.out)) return;
    for (const auto &entry : fs::recursive_directory_iterator(s.out)) {
        const fs::file_status status = entry.symlink_status();
        Check(!fs::is_symlink(status), "a link was made: " + entry.path().string());
        Check(fs::is_regular_file(status) || fs::is_directory(status), "not a file or folder: " + entry.path().string());
        Check(!(fs::is_regular_file(status) && IsTemporaryName(entry.path().filename().string())),
              "a temporary file was left: " + entry.path().string());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Scratch &scratch = TheScratch();
    const olmhost::Module &module = TheModule();
    static const int fd = memfd_create("fuzz-extract", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    std::string error;
    std::shared_ptr<olmhost::Archive> archive = olmhost::Archive::open("/proc/self/fd/" + std::to_string(fd), &error);
    if (archive != nullptr) {
        olmcli::ExtractOptions options;
        options.out = scratch.out.string();
        options.jobs = 2;
        options.quiet = true;
        olmcli::ExtractArchive(options, module, std::move(archive));
    }
    CheckScratch(scratch);
    fs::remove_all(scratch.out);
    return 0;
}
