# Warnings are on everywhere; CI turns them into errors with -DOLM_WERROR=ON.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
  -Wcast-align -Wformat=2 -Wimplicit-fallthrough)
if(OLM_WERROR)
  add_compile_options(-Werror)
  # GCC 12 at -O3 reports overlapping copies inside std::string's own operator+ and insert
  # (-Wrestrict on code that has none; fixed in later releases). Left a warning there, so the
  # release and Windows builds stay buildable with -Werror without rewriting string code around it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options(-Wno-error=restrict)
  endif()
endif()
