# Toolchain file: 32-bit Windows (the module's main form), cross-compiled with mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(OLM_MINGW_TRIPLE i686-w64-mingw32)
# Every x86 Windows since 8 requires SSE2. With it the DLL runs the same vector scans and the
# same double arithmetic (no x87 excess precision) as the tested 64-bit builds.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
