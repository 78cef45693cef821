// olmfilter module: the module's side of the host boundary (output callbacks, archive view, members).
#ifndef OLMFILTER_FILTER_HOST_INTERFACE_H
#define OLMFILTER_FILTER_HOST_INTERFACE_H

#include <cstdint>
#include <string_view>

#include "filter/document_state.h"
#include "olmfilter/olmfilter.h"

namespace olm {

// Calls output callback id with (a, b, c, d, user1, user2). A callback slot the host never filled
// (null) is treated as the no-op routine and answers 0, so a host that skipped VwLocalUp cannot
// make the module jump to address 0. Ids outside 1..145 are not called and answer 0.
// Inline: a listing makes about forty of these per item.
inline intptr_t CallOutput(const DocumentState &state, int id, intptr_t a = 0, intptr_t b = 0, intptr_t c = 0,
                           intptr_t d = 0) {
    if (id < OLM_CB_MIN || id > OLM_CB_MAX) return 0;
    OlmOutputFn fn = state.callbacks[id];
    if (fn == nullptr) return 0;
    return fn(a, b, c, d, state.user1, state.user2);
}

// The name of archive entry index, as 8-bit bytes without the NUL. Checks the index against the
// entry count and the name against the name block's size; false (and *name untouched) when the
// view has no such entry or the record points outside the block. Does not check the text itself.
bool EntryName(const OlmArchiveObject &archive, uint64_t index, std::string_view *name);

// Opens archive member index (open kind 40) through the view's open function; null when the host
// refuses. The caller closes the stream with its close function.
OlmFileObject *OpenMemberByIndex(OlmArchiveObject &archive, uint64_t index);

// Opens the member whose entry name is exactly path (kind 40, by path); null when the host finds
// no such entry, or when the path does not fit the request's 512 bytes with its NUL or contains a
// NUL (a shortened path could name a different member).
OlmFileObject *OpenMemberByPath(OlmArchiveObject &archive, std::string_view path);

}  // namespace olm

#endif
