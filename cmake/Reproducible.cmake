# The same bytes from any source or build folder: the folders' paths are
# mapped away in everything the compiler writes (__FILE__, debug information),
# so that source files are named relative to the source folder. The failure
# lines name the file by its base name, which stays. The build folder's map
# comes last and so takes precedence where it lies inside the source folder.
add_compile_options(
  "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/="
  "-ffile-prefix-map=${PROJECT_BINARY_DIR}/=")
# A cross build's dependency prefix (its jsoncpp headers) is named by a fixed
# path, wherever the prefix lies.
if(ORVANE_PPC32_PREFIX)
  add_compile_options("-ffile-prefix-map=${ORVANE_PPC32_PREFIX}/=/usr/src/orvane-ppc32-prefix/")
endif()
