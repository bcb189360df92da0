# orvane_component(NAME SOURCES ... [DEPS ...]): one folder's part of the
# library, as a static archive of position-independent objects that
# liborvanecollector.so is built from.
#
# A component publishes only its own include folder (FOLDER/include) and the
# usage requirements of the components it names in DEPS, so its sources can
# include the headers of the components below it and of none above: the
# layering ids <- platform <- common <- sdk <- collector is the build's, not a
# convention. Tests link a component to run it against a test double.
#
# INCLUDE names another folder to publish instead of include/ (an internal
# part whose header is not installed). Every component builds as C++17 with
# 64-bit file offsets, kept in its own definitions so that no CMAKE_CXX_FLAGS
# a caller passes can drop them: struct stat and dirent are in the interface.
function(orvane_component name)
  cmake_parse_arguments(C "" "INCLUDE" "SOURCES;DEPS" ${ARGN})
  if(NOT C_INCLUDE)
    set(C_INCLUDE include)
  endif()
  add_library(${name} STATIC ${C_SOURCES})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/${C_INCLUDE}>)
  target_compile_definitions(${name} PUBLIC _FILE_OFFSET_BITS=64)
  target_compile_features(${name} PUBLIC cxx_std_17)
  target_link_libraries(${name} PUBLIC ${C_DEPS} PRIVATE orvane_warnings orvane_hardening)
  # Nothing interposes on the library's own functions, so calls between them
  # may bind directly and inline (the hot paths call exported members).
  target_compile_options(${name} PRIVATE -fno-semantic-interposition)
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()
