// writers: an e-mail's attachment member, opened from the archive by the path its element names.
#include "writers/attachment_member.h"

#include <cstring>
#include <string>

// Finds an attachment's data by path, words the warning for one that is missing, and lets a reader
// pull the bytes through a proxy that remembers failures. A null result covers an unusable
// archive, a path that does not fit, and an open call that leaves the handle unset; its return
// value is not looked at.
OlmFileObject* OpenArchiveMember(OlmArchiveObject* archive, const vesk::WString& url) {
    if (archive == nullptr || archive->base.open == nullptr) return nullptr;
    // Entry names are UTF-8, so the URL goes back to the bytes of its entry's name.
    const std::string path = url.toUtf8();
    // The path needs room for its terminator, which the memset supplies, and an embedded NUL would
    // cut it to a different name.
    if (path.size() >= OLM_MEMBER_PATH_MAX || path.find('\0') != std::string::npos) return nullptr;
    OlmMemberOpenRequest request;
    std::memset(&request, 0, sizeof request);
    request.archive = archive;
    std::memcpy(request.path, path.data(), path.size());
    request.entry_index = OLM_ENTRY_BY_PATH;
    request.reserved = 0;
    request.flags = OLM_MEMBER_OPEN_FLAGS;
    void* handle = nullptr;
    archive->base.open(&handle, OLM_OPEN_MEMBER, &request, OLM_OPEN_LAST_ARG);
    return static_cast<OlmFileObject*>(handle);
}

std::string MissingAttachmentWarning(uint32_t number, const std::string& name, const std::string& url, bool kept) {
    std::string text = "attachment " + std::to_string(number);
    if (!name.empty()) text.append(" (\"").append(name).append("\")");
    text += url.empty() ? ": its element names no member" : ": its member \"" + url + "\" is not in the archive";
    text += kept ? "; written without its data" : "; left out";
    return text;
}

// Takes over member, which must not be null: the destructor closes it. The proxy stores this
// object's address, so the object must stay in place while the proxy is in use.
MemberSource::MemberSource(OlmFileObject* member) : member_(member) {
    proxy_.owner = this;
    proxy_.read = &Read;
}

MemberSource::~MemberSource() {
    if (member_->close != nullptr) member_->close(member_);
}

int32_t MemberSource::Read(OlmFileObject* self, void* buffer, uint32_t size, uint32_t* count) {
    // Valid only for the proxy_ of a MemberSource, since the cast is unchecked.
    MemberSource* source = static_cast<Proxy*>(self)->owner;
    if (source->member_->read == nullptr) {
        if (count != nullptr) *count = 0;
        source->failed_ = true;
        return -1;
    }
    const int32_t result = source->member_->read(source->member_, buffer, size, count);
    if (result < 0) source->failed_ = true;
    return result;
}
