// olmfilter module: output callbacks and archive access through the host's records.
#include "filter/host_interface.h"

#include <cstring>

namespace olm {

bool EntryName(const OlmArchiveObject &archive, uint64_t index, std::string_view *name) {
    if (index >= archive.entry_count || archive.records == nullptr || archive.name_block == nullptr) return false;
    const OlmDirRecord &record = archive.records[index];
    // 64-bit sum: offset and length are 32 and 16 bits, so this cannot wrap.
    const uint64_t end = uint64_t{record.name_offset} + record.name_length;
    if (end >= archive.name_block_size) return false;  // the NUL must lie inside the block too
    *name = std::string_view(archive.name_block + record.name_offset, record.name_length);
    return true;
}

namespace {

OlmFileObject *OpenMember(OlmArchiveObject &archive, OlmMemberOpenRequest &request) {
    if (archive.base.open == nullptr) return nullptr;
    request.archive = &archive;
    request.flags = OLM_MEMBER_OPEN_FLAGS;
    void *handle = nullptr;
    if (archive.base.open(&handle, OLM_OPEN_MEMBER, &request, OLM_OPEN_LAST_ARG) != 0) return nullptr;
    return static_cast<OlmFileObject *>(handle);
}

}  // namespace

OlmFileObject *OpenMemberByIndex(OlmArchiveObject &archive, uint64_t index) {
    OlmMemberOpenRequest request{};
    request.entry_index = index;
    return OpenMember(archive, request);
}

OlmFileObject *OpenMemberByPath(OlmArchiveObject &archive, std::string_view path) {
    OlmMemberOpenRequest request{};
    if (path.size() >= sizeof request.path || path.find('\0') != std::string_view::npos) return nullptr;
    std::memcpy(request.path, path.data(), path.size());
    request.entry_index = OLM_ENTRY_BY_PATH;
    return OpenMember(archive, request);
}

}  // namespace olm
