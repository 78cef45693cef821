// olmfilter command: item dates: reading ISO 8601 texts, the one date an item is known by, UTC output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/listing.h"

namespace olmcli {

// Seconds since 1970-01-01T00:00:00Z of "YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS[.fff]]" (a space
// may stand for the T), then "Z" or an offset "+HH:MM", "+HHMM", "+HH" (UTC when there is none).
// *dateOnly (may be null) tells whether no time was given. Empty for anything else, or an
// impossible date such as 2018-02-30.
std::optional<int64_t> ParseIsoDate(std::string_view text, bool *dateOnly = nullptr);

// "YYYY-MM-DDTHH:MM:SSZ".
std::string FormatUtc(int64_t seconds);

// True for a listed field that holds a date (sent, received, modified).
bool IsDateField(uint32_t label);

// True for a listed field that holds a list of addresses separated by ";" (to, cc).
bool IsAddressListField(uint32_t label);

// The date an item is known by: for an e-mail the time it was received, else sent; for any other
// kind the time it was last modified. Empty when the item has none (or it cannot be read).
std::optional<int64_t> ItemDate(const olmhost::ListedNode &node);

}  // namespace olmcli
