// olmfilter module: archive access through the host's records.
#include "boundary/archive_view.h"

#include <cstring>

namespace olm {

bool EntryName(const OlmArchiveObject &archive, uint64_t index, std::string_view *name) {
    if (index >= archive.entry_count || archive.records == nullptr || archive.name_block == nullptr) return false;
    const OlmDirRecord &record = archive.records[index];
    *name = std::string_view(archive.name_block + record.name_offset, record.name_length);
    return true;
}

bool NameWithinBlock(const DocumentState &state, uint64_t index) {
    const OlmArchiveObject *archive = state.archive();
    // name_block_size is read only from a host that declared it by opening the channel.
    if (archive == nullptr || state.diagnostics == nullptr) return true;
    if (index >= archive->entry_count || archive->records == nullptr) return true;
    const OlmDirRecord &record = archive->records[index];
    // 64-bit sum: offset and length are 32 and 16 bits, so this cannot wrap.
    const uint64_t end = uint64_t{record.name_offset} + record.name_length;
    return end < archive->name_block_size;  // the NUL must lie inside the block too
}

bool EntryName(const DocumentState &state, uint64_t index, std::string_view *name) {
    const OlmArchiveObject *archive = state.archive();
    return archive != nullptr && NameWithinBlock(state, index) && EntryName(*archive, index, name);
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
