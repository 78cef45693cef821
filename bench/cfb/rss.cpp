// cfb benchmark: peak resident memory while one 1 GB stream is written through to the output.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mervio/storage/io.h"

namespace {

// Discards the bytes but keeps the size: the writer's memory is what is measured.
struct NullFile : OlmFileObject {
    // Kept apart because a seek moves pos alone. The size is the furthest end of any write, so
    // going back to rewrite earlier bytes does not shrink it.
    uint64_t pos = 0, size = 0;
};

// With size 1000 and pos 512, a write of 100 bytes moves pos to 612 and leaves size at 1000.
int32_t nullWrite(OlmFileObject *o, const void *, uint32_t n, uint32_t *count) {
    auto *f = static_cast<NullFile *>(o);
    f->pos += n;
    if (f->pos > f->size) f->size = f->pos;
    *count = n;
    return 0;
}

// Origin 0 counts from the start, 1 from the current position and any other value from the end.
int32_t nullSeek(OlmFileObject *o, int64_t off, int32_t origin) {
    auto *f = static_cast<NullFile *>(o);
    f->pos = uint64_t(origin == 0 ? off : origin == 1 ? int64_t(f->pos) + off : int64_t(f->size) + off);
    return 0;
}

// Linux reports this in kilobytes. It is a peak for the whole process and does not fall when
// memory is freed.
long maxRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

int main(int argc, char **argv) {
    const uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    NullFile file{};
    file.write = nullWrite;
    file.seek = nullSeek;
    // Allocated and filled before the first reading, so this 1 MB is already part of the baseline.
    std::vector<uint8_t> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = uint8_t(i * 31);
    const long before = maxRssKb();

    IORootDesc rd{};
    rd.file = &file;
    rd.target = IO_ROOT_ON_FILE_OBJECT;
    IOObject *root = nullptr;
    if (IOCreate(&root, IO_KIND_ROOT, &rd, IO_FLAGS_STORAGE) != IO_OK) return 1;
    IOChildDesc d{};
    d.parent = root;
    const char *name = "__substg1.0_37010102";
    // The descriptor starts zeroed, so the name stays terminated after the copied characters.
    for (size_t k = 0; name[k]; ++k) d.name[k] = uint16_t(name[k]);
    IOObject *s = nullptr;
    if (IOCreate(&s, IO_KIND_STREAM, &d, IO_FLAGS_STREAM) != IO_OK) return 1;
    // Writes the same chunk again and again, so the stream's length adds nothing to the
    // benchmark's own memory.
    for (uint64_t i = 0; i < megabytes; ++i) {
        uint32_t count = 0;
        if (s->write(s, chunk.data(), uint32_t(chunk.size()), &count) != IO_OK) return 1;
    }
    s->close(s);
    const int32_t rc = root->close(root);
    std::printf("stream: %llu MB, file: %.1f MB, close: %d\n", (unsigned long long)megabytes, file.size / 1e6, rc);
    std::printf("peak RSS: %.1f MB (%.1f MB before the file was opened)\n", maxRssKb() / 1024.0, before / 1024.0);
    // Success needs a clean close and a peak below 65,536 KB, which is 64 MB.
    return rc == IO_OK && maxRssKb() < 64 * 1024 ? 0 : 1;
}
