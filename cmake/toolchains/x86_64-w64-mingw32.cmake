# Toolchain file: 64-bit Windows, cross-compiled with mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(OLM_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
