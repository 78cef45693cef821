// writers: an e-mail's attachment member, opened from the archive by the path its element names.
#pragma once

#include <cstdint>
#include <string>

#include "halbase/wstring.h"
#include "include/olmfilter/olmfilter.h"

// The member whose entry name is url (as UTF-8), opened through the archive object; null when it
// is missing, cannot be opened, or its name does not fit the member request (more than
// OLM_MEMBER_PATH_MAX - 1 bytes, or a NUL in it: a shortened path could name another member).
// The caller closes it (MemberSource does).
OlmFileObject* OpenArchiveMember(OlmArchiveObject* archive, const vesk::WString& url);

// The warning of the number-th attachment (from 1) whose member is missing (url empty: its
// element names none), the same in every format: the .msg keeps the attachment without its data
// (kept), the other formats leave it out.
std::string MissingAttachmentWarning(uint32_t number, const std::string& name, const std::string& url, bool kept);

// An attachment member opened for reading: closes it on every way out, and remembers whether a
// read reported an error (a negative result) rather than the end of the data (a positive one).
// object() reads the member through that check.
class MemberSource {
public:
    explicit MemberSource(OlmFileObject* member);
    ~MemberSource();
    MemberSource(const MemberSource&) = delete;
    MemberSource& operator=(const MemberSource&) = delete;

    OlmFileObject* object() { return &proxy_; }
    bool failed() const { return failed_; }

private:
    struct Proxy : OlmFileObject {
        MemberSource* owner = nullptr;
    };
    static int32_t Read(OlmFileObject* self, void* buffer, uint32_t size, uint32_t* count);

    OlmFileObject* member_;
    Proxy proxy_{};
    bool failed_ = false;
};
