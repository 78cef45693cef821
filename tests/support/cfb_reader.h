// Test support: a small compound-file reader that lists the tree and checks every structural rule.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace olmtest::cfb {

enum EntryType : uint8_t { kStorage = 1, kStream = 2, kRoot = 5 };

struct Entry {
    std::string path;    // names joined by "/", UTF-8; "" for the root
    std::u16string name; // "Root Entry" for the root
    uint8_t type = 0;
    std::array<uint8_t, 16> clsid{};
    uint64_t size = 0;
    std::vector<uint8_t> data; // stream bytes (empty unless loaded)
    std::string sha256;        // of the stream bytes, always computed for streams
    uint32_t id = 0;           // directory entry number
};

struct Document {
    // Root first, then depth-first with each storage's children in name order.
    std::vector<Entry> entries;
    // Every rule found broken; empty for a sound file.
    std::vector<std::string> problems;
    uint32_t fatSectors = 0, difatSectors = 0, miniFatSectors = 0, directorySectors = 0;

    bool ok() const { return problems.empty(); }
    const Entry *find(const std::string &path) const;
    // Direct children of a storage, in name order.
    std::vector<const Entry *> children(const std::string &path) const;
    std::string problemText() const;

private:
    // Indexes of entries by path and by parent path, built on the first lookup (and again when
    // entries changed size), so decoding a message with thousands of storages stays linear.
    void buildIndex() const;
    mutable size_t indexedCount_ = SIZE_MAX;
    mutable std::unordered_map<std::string, size_t> byPath_;
    mutable std::unordered_map<std::string, std::vector<size_t>> byParent_;
};

struct ReadOptions {
    bool loadData = true; // false keeps only sizes and hashes (for very large streams)
};

// Parses a version-3 or version-4 compound file. Checks: header fields; DIFAT and FAT (sector
// marks, values in range); every chain (no cycles, length matching its size, no sector or mini
// sector in two chains, no allocated sector that no chain owns); directory entries (names,
// types, every entry reachable once); each storage's sibling tree (strict name order, red-black
// colouring with a black root and equal black height). Never throws on malformed input.
Document read(std::span<const uint8_t> bytes, ReadOptions options = {});

// The format's name order (shorter first, then upper-cased code units), written independently
// of the writer's.
int compareNames(const std::u16string &a, const std::u16string &b);

std::string toUtf8(const std::u16string &s);
std::u16string fromAscii(const std::string &s);

} // namespace olmtest::cfb
