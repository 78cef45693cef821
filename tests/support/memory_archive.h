// Test support: an archive view held in memory, serving members by index or by path as seekable streams.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "olmfilter/olmfilter.h"

namespace olmtest {

// A host archive view (open kind 39's result) over members given in the test, in order. Members
// open (kind 40) by index or by exact path as read/seek streams; opens and closes are counted
// so a test can check that every stream opened was closed once.
class MemoryArchive {
public:
    MemoryArchive() = default;
    MemoryArchive(const MemoryArchive&) = delete;
    MemoryArchive& operator=(const MemoryArchive&) = delete;
    ~MemoryArchive();

    // Adds a member; returns its entry index.
    uint32_t add(std::string name, std::string bytes);
    // Gives member index other bytes (an archive changed between two documents over it).
    void setBytes(uint32_t index, std::string bytes) { members_.at(index).bytes = std::move(bytes); }
    // The archive object; valid until the next add.
    OlmArchiveObject* object();

    int openStreams() const { return opened_ - closed_; }
    int opened() const { return opened_; }

private:
    struct Member {
        std::string name;
        std::string bytes;
    };
    struct Object : OlmArchiveObject {
        MemoryArchive* owner;
    };
    static int32_t open(void** handle, int32_t kind, void* request, int32_t nine);
    static void closeArchive(OlmFileObject* self);
    void rebuild();

    std::vector<Member> members_;
    std::vector<OlmDirRecord> records_;
    std::string nameBlock_;
    Object object_{};
    bool dirty_ = true;
    int opened_ = 0;
    int closed_ = 0;
};

}  // namespace olmtest
