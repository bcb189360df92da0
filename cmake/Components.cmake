# orvane_component(NAME [SOURCES src...] [DEPS target...] [PRIVATE_DEPS target...]
#                  [INCLUDE folder] [INTERNAL] [TESTONLY] [PLATFORM] [INTERFACE])
#
# One folder's part of the build. Every library target of the project is made
# here, so that one place says how a part is compiled, what it publishes and
# whether it goes into liborvanecollector.so:
#
#   (default)  a static archive of position-independent objects, whose objects
#              the shared library is built from (the top folder reads them from
#              the global property ORVANE_LIBRARY_COMPONENTS);
#   INTERNAL   its headers are not part of the library's interface: the header
#              folder is FOLDER/internal (not FOLDER/include) and is not among
#              the include folders the shared library publishes
#              (ORVANE_PUBLIC_INCLUDE_DIRS), so nothing installs it;
#   TESTONLY   only for tests and the programs that run in their support
#              (ORVANE_BUILD_TEST_SUPPORT: tests or benchmarks), never in the
#              shared library; the call does nothing in a build without them,
#              and with benchmarks but no tests the component is built only
#              for a program that links it. Usable from tests/ like anywhere
#              else;
#   PLATFORM   an implementation of the platform's seam: reached through the
#              target orvane_platform (platform/) as an archive, so that only
#              the objects the library calls are linked and a build can choose
#              another implementation; not among the library's own objects;
#   INTERFACE  headers and usage requirements only (no SOURCES): an interface
#              target, as for the platform's seam and its choice.
#
# A component publishes its header folder (FOLDER/include, FOLDER/internal when
# INTERNAL, or the INCLUDE given, relative to FOLDER) when the folder has one,
# and the usage requirements of the components it names in DEPS; PRIVATE_DEPS
# are for its own sources. So a source can include the headers of the
# components below it and of none above: the layering
# identity <- platform <- common <- sdk <- collector is the build's, not a
# convention. Every component builds as C++17 with 64-bit file offsets, kept in
# its own definitions so that no CMAKE_CXX_FLAGS a caller passes can drop them:
# struct stat and dirent are in the interface.
function(orvane_component name)
  cmake_parse_arguments(C "INTERNAL;TESTONLY;PLATFORM;INTERFACE" "INCLUDE"
    "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(C_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvane_component(${name}): unknown arguments ${C_UNPARSED_ARGUMENTS}")
  endif()
  if(C_TESTONLY AND NOT ORVANE_BUILD_TEST_SUPPORT)
    return()
  endif()
  if(C_INTERFACE AND (C_SOURCES OR C_PRIVATE_DEPS))
    message(FATAL_ERROR "orvane_component(${name}): an INTERFACE component has no SOURCES "
      "and no PRIVATE_DEPS")
  endif()

  set(headers "")
  if(C_INCLUDE)
    get_filename_component(headers "${C_INCLUDE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT IS_DIRECTORY "${headers}")
      message(FATAL_ERROR "orvane_component(${name}): no folder ${headers} to publish")
    endif()
  elseif(C_INTERNAL AND IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/internal")
    set(headers "${CMAKE_CURRENT_SOURCE_DIR}/internal")
  elseif(NOT C_INTERNAL AND IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/include")
    set(headers "${CMAKE_CURRENT_SOURCE_DIR}/include")
  endif()

  if(C_INTERFACE)
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  else()
    add_library(${name} STATIC ${C_SOURCES})
    set(scope PUBLIC)
  endif()
  if(headers)
    target_include_directories(${name} ${scope} $<BUILD_INTERFACE:${headers}>)
  endif()
  target_compile_definitions(${name} ${scope} _FILE_OFFSET_BITS=64)
  target_compile_features(${name} ${scope} cxx_std_17)
  target_link_libraries(${name} ${scope} ${C_DEPS})
  if(C_INTERFACE)
    return()
  endif()

  target_link_libraries(${name} PRIVATE ${C_PRIVATE_DEPS} orvane_warnings orvane_hardening)
  # Nothing interposes on the library's own functions, so calls between them
  # may bind directly and inline (the hot paths call exported members).
  target_compile_options(${name} PRIVATE -fno-semantic-interposition)
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(C_TESTONLY AND NOT ORVANE_BUILD_TESTS)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  if(NOT C_TESTONLY AND NOT C_PLATFORM)
    set_property(GLOBAL APPEND PROPERTY ORVANE_LIBRARY_COMPONENTS ${name})
    if(headers AND NOT C_INTERNAL)
      set_property(GLOBAL APPEND PROPERTY ORVANE_PUBLIC_INCLUDE_DIRS "${headers}")
    endif()
  endif()
endfunction()
