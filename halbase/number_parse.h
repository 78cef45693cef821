// halbase (internal): the number and truth readers that WString and String share.
#pragma once

#include <cstdint>
#include <string_view>

namespace vesk::detail {

int32_t parseLong(std::u16string_view text, int32_t start, int32_t* endIndex, int32_t radix);
int32_t parseLong(std::string_view text, int32_t start, int32_t* endIndex, int32_t radix);
bool parseBoolean(std::u16string_view text, int32_t start, int32_t* endIndex);
bool parseBoolean(std::string_view text, int32_t start, int32_t* endIndex);

}  // namespace vesk::detail
