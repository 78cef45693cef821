// olmfilter command: finding and loading libolmfilter.so.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "cli/commands.h"

namespace olmcli {

namespace {

// Chooses which libolmfilter.so to use and loads it. The path from --module sits in one static
// string, so SetModuleOption must run before LoadModule. ModuleCandidates returns that path alone,
// else the one from the environment, else places near the running executable, and LoadModule goes
// through them in order.
std::string &ModuleOption() {
    static std::string option;
    return option;
}

std::string ExecutableFolder() {
    std::string path(4096, '\0');
    // readlink adds no closing null and returns the length, which is why the string is cut to n
    // below.
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return "";
    path.resize(static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// stat follows symbolic links, so a link to a library file counts as a file.
bool IsFile(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

void SetModuleOption(std::string path) { ModuleOption() = std::move(path); }

std::vector<std::string> ModuleCandidates() {
    if (!ModuleOption().empty()) return {ModuleOption()};
    // A variable that is set but empty counts as not set.
    if (const char *env = std::getenv("OLMFILTER_MODULE"); env != nullptr && *env != '\0') return {env};
    std::vector<std::string> candidates;
    const std::string here = ExecutableFolder();
    if (!here.empty()) {
        candidates.push_back(here + "/libolmfilter.so");
        candidates.push_back(here + "/../lib/olmfilter/libolmfilter.so");
        candidates.push_back(here + "/../lib/libolmfilter.so");
    }
#ifdef OLM_BUILD_MODULE_PATH
    candidates.push_back(OLM_BUILD_MODULE_PATH);  // development builds only
#endif
    return candidates;
}

std::unique_ptr<olmhost::Module> LoadModule() {
    const std::vector<std::string> candidates = ModuleCandidates();
    // An explicit choice is used as given; otherwise the first candidate that exists.
    const bool explicitChoice = candidates.size() == 1;
    for (const std::string &path : candidates) {
        if (!explicitChoice && !IsFile(path)) continue;
        std::string error;
        std::unique_ptr<olmhost::Module> module = olmhost::Module::load(path, &error);
        if (module == nullptr) Error(error);
        // Returns after the first attempt, even a failed one: a library that exists but does not
        // load is reported, not passed over for a later candidate.
        return module;
    }
    Error("cannot find libolmfilter.so (give it with --module PATH or OLMFILTER_MODULE)");
    return nullptr;
}

}  // namespace olmcli
