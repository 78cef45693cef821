# Release builds give the same bytes from any folder: the absolute source and build folders are
# renamed in debug information, __FILE__ and macro expansions. The build date and time of
# VwGetInfo come from __DATE__ and __TIME__, which GCC takes from SOURCE_DATE_EPOCH when the
# environment sets it; the linker's build id is a hash of the output, so it follows.
if(OLM_RELEASE)
  # GCC applies the last map that matches, so the build folder's comes second: it wins when the
  # build folder lies inside the source folder.
  add_compile_options(
    "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=."
    "-ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
endif()
