// cfb tests: small helpers to drive IOCreate with readable names, and to model what was written.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mervio/storage/io.h"
#include "support/cfb_reader.h"
#include "support/sha256.h"

namespace cfbtest {

// Target is set explicitly because a root descriptor with a zero target is refused. A caller that
// passes no rc learns of a failure only through the returned handle.
inline IOObject *openRoot(OlmFileObject *file, int32_t *rc = nullptr) {
    IORootDesc d{};
    d.file = file;
    d.target = IO_ROOT_ON_FILE_OBJECT;
    IOObject *h = nullptr;
    const int32_t r = IOCreate(&h, IO_KIND_ROOT, &d, IO_FLAGS_STORAGE);
    if (rc != nullptr) *rc = r;
    return h;
}

// Value initialisation zeroes the name array, so a short name ends in a zero unit. A name longer
// than IO_DESC_NAME_UNITS is cut there without an error.
inline IOChildDesc childDesc(IOObject *parent, const std::u16string &name) {
    IOChildDesc d{};
    d.parent = parent;
    for (size_t i = 0; i < name.size() && i < IO_DESC_NAME_UNITS; ++i) d.name[i] = name[i];
    return d;
}

// The access flags follow from the kind: a stream gets the stream flags and any other kind gets
// the storage flags. Tests of wrong flag pairs must therefore call IOCreate directly.
inline IOObject *create(IOObject *parent, const std::string &name, int32_t kind, int32_t *rc = nullptr) {
    const IOChildDesc d = childDesc(parent, olmtest::cfb::fromAscii(name));
    IOObject *h = nullptr;
    const int32_t r = IOCreate(&h, kind, &d, kind == IO_KIND_STREAM ? IO_FLAGS_STREAM : IO_FLAGS_STORAGE);
    if (rc != nullptr) *rc = r;
    return h;
}
inline IOObject *storage(IOObject *parent, const std::string &name) { return create(parent, name, IO_KIND_STORAGE); }
inline IOObject *stream(IOObject *parent, const std::string &name) { return create(parent, name, IO_KIND_STREAM); }

// A null handle from a failed create comes back as an error here instead of crashing. A write that
// reports IO_OK but a count other than n becomes -1, so callers need only one comparison.
inline int32_t put(IOObject *s, const void *data, size_t n) {
    if (s == nullptr) return IO_E_ARGUMENT;
    uint32_t count = 0;
    const int32_t rc = s->write(s, data, uint32_t(n), &count);
    return rc == IO_OK && count != n ? -1 : rc;
}
inline int32_t put(IOObject *s, const std::vector<uint8_t> &data) { return put(s, data.data(), data.size()); }

// Deterministic bytes that differ per stream and per offset.
inline std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    // The multiplication spreads neighbouring seeds apart. Adding 1 makes seed 0 start from state
    // 1, because the xorshift steps below would keep a zero state at zero for good.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v[i] = uint8_t(x);
    }
    return v;
}

// Bytes are printed in stored order, high nibble first, without swapping any GUID fields: 0x0B,
// 0x0D gives "0b0d".
inline std::string clsidHex(const uint8_t *c) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i) {
        s += digits[c[i] >> 4];
        s += digits[c[i] & 15];
    }
    return s;
}

// What a test wrote, as "kind size sha256 clsid path" lines in path order: the form the reader
// checkers print, so every reader is compared with the writer's intent, not with another reader.
struct Model {
    struct Item {
        char kind; // 'R' root, 'D' storage, 'S' stream
        // These defaults are what linesOf prints for a root or storage without a class id: size 0,
        // "-" as hash and 32 zeros.
        uint64_t size = 0;
        std::string sha = "-";
        std::string clsid = std::string(32, '0');
    };
    // The root is present from the start under the empty path, since a written file has a root
    // entry even when a test adds nothing.
    std::map<std::string, Item> items{{"", {'R'}}};

    // An existing item is updated in place, so a call without a class id keeps an earlier one.
    // Size and hash are not reset: erase a path first if it held a stream.
    void storage(const std::string &path, const uint8_t *clsid = nullptr) {
        Item &i = items[path];
        i.kind = path.empty() ? 'R' : 'D';
        if (clsid != nullptr) i.clsid = clsidHex(clsid);
    }
    // The whole item is replaced, not merged. Taking a ready hash lets a test model data it does
    // not keep in memory.
    void stream(const std::string &path, uint64_t size, const std::string &sha) {
        Item i{'S'};
        i.size = size;
        i.sha = sha;
        items[path] = i;
    }
    void stream(const std::string &path, const std::vector<uint8_t> &data) {
        stream(path, data.size(), olmtest::sha256Hex(data.data(), data.size()));
    }
    // Removes the path and everything below it. The added "/" limits the prefix match to real
    // descendants: erasing "a" drops "a/b" but keeps "ab".
    void erase(const std::string &path) {
        for (auto it = items.begin(); it != items.end();)
            if (it->first == path || it->first.rfind(path + "/", 0) == 0)
                it = items.erase(it);
            else
                ++it;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto &[path, i] : items)
            out.push_back(std::string(1, i.kind) + " " + std::to_string(i.size) + " " + i.sha + " " + i.clsid + " " + path);
        return out;
    }
};

// The same lines from our own reader.
inline std::vector<std::string> linesOf(const olmtest::cfb::Document &doc) {
    // Keying by path gives the same order as Model::items, so the comparison does not depend on
    // the order of directory entries.
    std::map<std::string, std::string> sorted;
    for (const auto &e : doc.entries) {
        const char kind = e.type == olmtest::cfb::kRoot ? 'R' : e.type == olmtest::cfb::kStorage ? 'D' : 'S';
        const std::string sha = kind == 'S' ? e.sha256 : "-";
        // Only streams show their size. The root entry's size field holds the mini stream length,
        // which a Model does not know.
        sorted[e.path] = std::string(1, kind) + " " + std::to_string(kind == 'S' ? e.size : 0) + " " + sha + " " +
                         clsidHex(e.clsid.data()) + " " + e.path;
    }
    std::vector<std::string> out;
    for (auto &[p, l] : sorted) out.push_back(l);
    return out;
}

} // namespace cfbtest
