# Warnings are on everywhere; CI turns them into errors with -DOLM_WERROR=ON.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
  -Wcast-align -Wformat=2 -Wimplicit-fallthrough)
if(OLM_WERROR)
  add_compile_options(-Werror)
endif()
