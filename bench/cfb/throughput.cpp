// cfb benchmark: 10,000 message-shaped compound files written in memory, ours against libgsf.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/cfb/msg_shape.h"
#include "mervio/storage/io.h"

#ifdef OLM_BENCH_WITH_GSF
#include <gsf/gsf.h>
#endif

namespace {

// A host output object over a reusable buffer.
struct MemoryFile : OlmFileObject {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
};

// Overwrites in place and grows the buffer only when the write passes its end. After a seek beyond
// the end, resize fills the gap with zeros: with 512 bytes held and pos at 1024, writing 512 gives
// 1536 bytes, of which 512 to 1023 are zero.
int32_t memWrite(OlmFileObject *o, const void *buf, uint32_t n, uint32_t *count) {
    auto *m = static_cast<MemoryFile *>(o);
    if (m->bytes.size() < m->pos + n) m->bytes.resize(m->pos + n);
    std::memcpy(m->bytes.data() + m->pos, buf, n);
    m->pos += n;
    *count = n;
    return 0;
}

// Only moves the position; the buffer grows at the next write, if at all.
int32_t memSeek(OlmFileObject *o, int64_t off, int32_t origin) {
    auto *m = static_cast<MemoryFile *>(o);
    m->pos = size_t(origin == 0 ? off : origin == 1 ? int64_t(m->pos) + off : int64_t(m->bytes.size()) + off);
    return 0;
}

// Both writers set this same class id on their root, so they do equal work there.
const uint8_t kClsid[16] = {0x0B, 0x0D, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};

// Writes one whole file and returns its size in bytes. The items must list a storage before its
// children, as messageShape does, because a parent is looked up among the handles created so far.
size_t writeOurs(MemoryFile &file, const std::vector<cfbbench::Item> &items, const std::vector<uint8_t> &payload) {
    // Clearing keeps the capacity, so later files reuse the memory that earlier ones allocated.
    file.bytes.clear();
    file.pos = 0;
    IORootDesc rd{};
    rd.file = &file;
    rd.target = IO_ROOT_ON_FILE_OBJECT;
    IOObject *root = nullptr;
    if (IOCreate(&root, IO_KIND_ROOT, &rd, IO_FLAGS_STORAGE) != IO_OK) std::abort();
    IOSetInfo(root, IO_KIND_ROOT, IO_INFO_CLASS_ID, kClsid);
    // Indexed like items, but filled for storages only. Stream slots stay null, which is how the
    // closing loop below tells them apart.
    std::vector<IOObject *> handles(items.size(), nullptr);
    for (size_t i = 0; i < items.size(); ++i) {
        const cfbbench::Item &it = items[i];
        IOChildDesc d{};
        d.parent = it.parent < 0 ? root : handles[size_t(it.parent)];
        for (size_t k = 0; k < it.name.size(); ++k) d.name[k] = uint16_t(it.name[k]);
        IOObject *h = nullptr;
        if (IOCreate(&h, it.storage ? IO_KIND_STORAGE : IO_KIND_STREAM, &d, it.storage ? IO_FLAGS_STORAGE : IO_FLAGS_STREAM) != IO_OK)
            std::abort();
        if (it.storage) {
            handles[i] = h;
            continue;
        }
        // Values arrive in chunks of at most 2 KB, as text copies do.
        for (uint32_t off = 0; off < it.size; off += 2048) {
            uint32_t count = 0;
            // A stream of 3001 bytes goes out as 2048 and then 953. The offset also indexes the
            // payload, so no stream may be longer than the payload buffer.
            const uint32_t n = it.size - off < 2048 ? it.size - off : 2048;
            h->write(h, payload.data() + off, n, &count);
        }
        // Streams can close at once, while storages stay open until every item is written, since
        // later items may name them as parent.
        h->close(h);
    }
    for (IOObject *h : handles)
        if (h != nullptr) h->close(h);
    if (root->close(root) != IO_OK) std::abort();
    return file.bytes.size();
}

#ifdef OLM_BENCH_WITH_GSF
// Follows the same steps as writeOurs, with the same chunk size and closing order, so that the
// comparison is between the libraries and not the workloads.
size_t writeGsf(const std::vector<cfbbench::Item> &items, const std::vector<uint8_t> &payload) {
    GsfOutput *mem = gsf_output_memory_new();
    GsfOutfile *root = gsf_outfile_msole_new(mem);
    gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(root), kClsid);
    std::vector<GsfOutput *> handles(items.size(), nullptr);
    for (size_t i = 0; i < items.size(); ++i) {
        const cfbbench::Item &it = items[i];
        GsfOutfile *parent = it.parent < 0 ? root : GSF_OUTFILE(handles[size_t(it.parent)]);
        GsfOutput *h = gsf_outfile_new_child(parent, it.name.c_str(), it.storage);
        if (it.storage) {
            handles[i] = h;
            continue;
        }
        for (uint32_t off = 0; off < it.size; off += 2048) {
            const uint32_t n = it.size - off < 2048 ? it.size - off : 2048;
            gsf_output_write(h, n, payload.data() + off);
        }
        gsf_output_close(h);
        g_object_unref(h);
    }
    for (GsfOutput *h : handles)
        if (h != nullptr) {
            gsf_output_close(h);
            g_object_unref(h);
        }
    gsf_output_close(GSF_OUTPUT(root));
    g_object_unref(root);
    // The sink is still held through the reference from its creation, so its size can be read
    // after the root is released and before that last reference goes.
    const size_t size = size_t(gsf_output_size(mem)); // closing the outfile closed its sink
    g_object_unref(mem);
    return size;
}
#endif

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

} // namespace

int main(int argc, char **argv) {
    const uint32_t files = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 10000;
    // 256 KB covers the largest stream in the shapes, which is 200 KB.
    std::vector<uint8_t> payload(256 * 1024);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7 + (i >> 9));
    std::vector<std::vector<cfbbench::Item>> shapes;
    // Ten shapes keep the share of heavy files at one in ten: shape 0 has the 200 KB body and
    // attachment, shapes 1 to 9 do not. Building them here keeps that work out of the timings.
    for (uint32_t f = 0; f < 10; ++f) shapes.push_back(cfbbench::messageShape(f));

    MemoryFile file{};
    file.write = memWrite;
    file.seek = memSeek;
#ifdef OLM_BENCH_WITH_GSF
    gsf_init();
#endif
    // Interleaved rounds, so both writers see the same machine load.
    double ours = 0, gsf = 0;
    uint64_t oursBytes = 0, gsfBytes = 0;
    const uint32_t rounds = 10;
    for (uint32_t round = 0; round < rounds; ++round) {
        // Each round begins where the previous one ended, so no file is skipped or written twice
        // even when the count does not divide by ten. With 25 files the first rounds cover 0 to 1,
        // then 2 to 4.
        const uint32_t begin = files * round / rounds, end = files * (round + 1) / rounds;
        auto t0 = std::chrono::steady_clock::now();
        for (uint32_t f = begin; f < end; ++f) oursBytes += writeOurs(file, shapes[f % 10], payload);
        auto t1 = std::chrono::steady_clock::now();
        ours += seconds(t0, t1);
#ifdef OLM_BENCH_WITH_GSF
        t0 = std::chrono::steady_clock::now();
        for (uint32_t f = begin; f < end; ++f) gsfBytes += writeGsf(shapes[f % 10], payload);
        t1 = std::chrono::steady_clock::now();
        gsf += seconds(t0, t1);
#endif
    }
    // Shape 1 has 45 items, and four of them are storages: the name-id storage, two recipients and
    // one attachment. That leaves 41 streams.
    std::printf("files: %u, about %zu streams each\n", files, shapes[1].size() - 4);
    std::printf("mervio: %.3f s, %.0f files/s, %.1f MB written\n", ours, files / ours, oursBytes / 1e6);
#ifdef OLM_BENCH_WITH_GSF
    std::printf("libgsf: %.3f s, %.0f files/s, %.1f MB written\n", gsf, files / gsf, gsfBytes / 1e6);
    // Both sides wrote the same number of files, so the inverse ratio of the times is the ratio of
    // the throughputs. With 2 s for ours and 4 s for libgsf it prints 2.00x.
    std::printf("throughput ratio mervio/libgsf: %.2fx\n", gsf / ours);
    gsf_shutdown();
#else
    std::printf("libgsf: not built (apt-get install libgsf-1-dev, then reconfigure)\n");
#endif
    return 0;
}
