# Cross build for Windows with Debian's mingw-w64: set OLM_MINGW_TRIPLE, then include this file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${OLM_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${OLM_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${OLM_MINGW_TRIPLE}-windres)
# Headers and libraries (zlib included) come from the cross tree only; programs from the build
# machine.
set(CMAKE_FIND_ROOT_PATH /usr/${OLM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
