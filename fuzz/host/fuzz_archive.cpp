// Fuzz target: any bytes as an archive file; every member is read through, with seeks, and the
// module opens, lists and closes the document. Nothing may crash, leak or read out of bounds.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/archive.h"
#include "host/file_objects.h"
#include "host/member_reader.h"
#include "olmfilter/olmfilter.h"

namespace {

// The break callback's own row: the break kind and 0, then the user words. Answering 0 goes on.
intptr_t Answer(intptr_t, intptr_t, void *, void *) { return 0; }

void ReadMembers(olmhost::Archive &archive, const uint8_t *data, size_t size) {
    std::vector<char> buffer(4096);
    const uint64_t count = archive.entryCount() < 64 ? archive.entryCount() : 64;
    for (uint64_t i = 0; i < count; ++i) {
        std::string error;
        auto reader = archive.openMember(i, &error);
        if (reader == nullptr) continue;
        // Seek targets come from the input so the fuzzer can steer them.
        const uint64_t target = size >= 8 ? (uint64_t{data[i % size]} << 8 | data[(i + 1) % size]) : 0;
        for (int pass = 0; pass < 2; ++pass) {
            while (reader->read(buffer.data(), buffer.size()) > 0) {
            }
            if (!reader->seek(std::min(target, reader->size()))) break;
        }
    }
}

void DriveModule(const std::string &path) {
    DocumentState *state = VwAllocProc();
    if (state == nullptr) return;
    void *handle = nullptr;
    VwLocalUp(nullptr, &handle, state);
    VwSetSoRtn(OLM_CB_BREAK, reinterpret_cast<OlmOutputFn>(static_cast<OlmOutput2Fn>(&Answer)), state);
    olmhost::DocumentFile file(path);
    if (VwStreamOpen(file.object(), 0, 0, nullptr, state) == OLM_OPEN_OK) {
        VwStreamSection(nullptr, state);
        VwStreamRead(nullptr, state);
        VwStreamClose(nullptr, state);
    }
    VwFreeProc(state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int fd = memfd_create("fuzz-archive", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::string error;
    if (auto archive = olmhost::Archive::open(path, &error)) ReadMembers(*archive, data, size);
    DriveModule(path);
    return 0;
}
