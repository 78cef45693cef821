// olmfilter module: the archive view's records and members, read through the host's records only.
#ifndef OLMFILTER_BOUNDARY_ARCHIVE_VIEW_H
#define OLMFILTER_BOUNDARY_ARCHIVE_VIEW_H

#include <cstdint>
#include <string_view>

#include "boundary/document_state.h"
#include "olmfilter/olmfilter.h"

namespace olm {

// The name of archive entry index, as 8-bit bytes without the NUL: the record's name_length
// bytes at its name_offset in the name block, as the documented layout gives them. Checks the
// index against the entry count and that the view has records and a block; false (and *name
// untouched) otherwise. Reads no field of the view beyond the documented ones, so the record is
// the bound; does not check the text itself.
bool EntryName(const OlmArchiveObject &archive, uint64_t index, std::string_view *name);

// A host that opened the diagnostics channel also declares name_block_size: false when the record
// of entry index points outside the block (its NUL included). True for any other host (its
// records are the bound, as documented) and for an index the view does not hold.
bool NameWithinBlock(const DocumentState &state, uint64_t index);

// EntryName for the view of an open document, within the name block that NameWithinBlock checks.
bool EntryName(const DocumentState &state, uint64_t index, std::string_view *name);

// Opens archive member index (open kind 40) through the view's open function; null when the host
// refuses. The caller closes the stream with its close function.
OlmFileObject *OpenMemberByIndex(OlmArchiveObject &archive, uint64_t index);

// Opens the member whose entry name is exactly path (kind 40, by path); null when the host finds
// no such entry, or when the path does not fit the request's 512 bytes with its NUL or contains a
// NUL (a shortened path could name a different member).
OlmFileObject *OpenMemberByPath(OlmArchiveObject &archive, std::string_view path);

}  // namespace olm

#endif
