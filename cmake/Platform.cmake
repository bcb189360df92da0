# The platform the library is built against, chosen by ORVANE_PLATFORM:
#   standin    (default) the stand-in in platform/standin/, linked into the library
#              and hidden there;
#   appliance  the appliance's own platform libraries, linked as the shared
#              libraries they are; nothing of the stand-in is compiled in.
# Either way the target orvane_platform (platform/CMakeLists.txt) brings the
# platform in; orvane_link_appliance_platform() links it to the appliance's.
#
# For the appliance the four libraries are found by their exact file names,
# first in ORVANE_PLATFORM_ROOT (in it, lib/, usr/lib/ or the appliance's
# /var/packages/Orvane/target/lib/), then as any library is found: under the
# toolchain's sysroot and CMAKE_FIND_ROOT_PATH when cross compiling (there
# also in /var/packages/Orvane/target/lib), else in the system's folders.
# A library that is not found stops the configure step, naming it. The
# library keeps its RUNPATH, so on the appliance the loader takes the
# platform from there.
#
# ORVANE_PLATFORM_EMULATE=ON first builds the stand-in as those four
# libraries (platform/emulated) and installs them into ORVANE_PLATFORM_ROOT:
# the appliance build, made and tested off the appliance.

set(ORVANE_PLATFORM "standin" CACHE STRING
  "The platform the library is built against: standin or appliance")
set_property(CACHE ORVANE_PLATFORM PROPERTY STRINGS standin appliance)
set(ORVANE_PLATFORM_ROOT "" CACHE PATH
  "ORVANE_PLATFORM=appliance: the tree that holds the appliance's platform libraries")
option(ORVANE_PLATFORM_EMULATE
  "ORVANE_PLATFORM=appliance: build the stand-in as the appliance's platform libraries into ORVANE_PLATFORM_ROOT first"
  OFF)
if(NOT ORVANE_PLATFORM MATCHES "^(standin|appliance)$")
  message(FATAL_ERROR "ORVANE_PLATFORM must be 'standin' or 'appliance', not '${ORVANE_PLATFORM}'")
endif()

# The appliance's platform libraries, by file name.
set(ORVANE_PLATFORM_LIBRARIES
  libquencredentials.so.6 libquensdk.so.6 libquencore.so.6 libquenacl.so)

# Builds platform/emulated with this build's compiler, toolchain and build
# type, and installs it into ORVANE_PLATFORM_ROOT. Run at configure time, so
# that the libraries are there to be found; the target orvane_emulated_platform
# repeats the build and install whenever the library is built, so that a
# changed stand-in reaches it.
function(orvane_emulate_platform)
  if(NOT ORVANE_PLATFORM_ROOT)
    message(FATAL_ERROR "ORVANE_PLATFORM_EMULATE needs ORVANE_PLATFORM_ROOT: where to install the emulated platform")
  endif()
  set(build "${PROJECT_BINARY_DIR}/emulated-platform")
  set(args -S "${PROJECT_SOURCE_DIR}/platform/emulated" -B "${build}" -G "${CMAKE_GENERATOR}"
    "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}" "-DCMAKE_INSTALL_PREFIX=${ORVANE_PLATFORM_ROOT}"
    "-DORVANE_WERROR=${ORVANE_WERROR}")
  if(CMAKE_TOOLCHAIN_FILE)
    list(APPEND args "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}")
    # What the toolchain file reads, as for its try_compile projects.
    foreach(var IN LISTS CMAKE_TRY_COMPILE_PLATFORM_VARIABLES)
      list(APPEND args "-D${var}=${${var}}")
    endforeach()
  else()
    list(APPEND args "-DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}")
  endif()
  message(STATUS "Building the emulated appliance platform into ${ORVANE_PLATFORM_ROOT}")
  foreach(step IN ITEMS configure build install)
    if(step STREQUAL "configure")
      set(command ${CMAKE_COMMAND} ${args})
    elseif(step STREQUAL "build")
      set(command ${CMAKE_COMMAND} --build "${build}")
    else()
      set(command ${CMAKE_COMMAND} --install "${build}")
    endif()
    execute_process(COMMAND ${command} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "Emulated appliance platform: ${step} failed:\n${out}")
    endif()
  endforeach()
  add_custom_target(orvane_emulated_platform
    COMMAND ${CMAKE_COMMAND} --build "${build}"
    COMMAND ${CMAKE_COMMAND} --install "${build}"
    COMMENT "Refreshing the emulated appliance platform in ${ORVANE_PLATFORM_ROOT}"
    VERBATIM)
endfunction()

# Finds the four libraries (or stops) and links them to the interface target
# `platform`.
function(orvane_link_appliance_platform platform)
  if(ORVANE_PLATFORM_EMULATE)
    orvane_emulate_platform()
  endif()
  # A changed root invalidates what was found in the old one.
  if(NOT "${ORVANE_PLATFORM_ROOT}" STREQUAL "${ORVANE_PLATFORM_ROOT_SEARCHED}")
    foreach(name IN LISTS ORVANE_PLATFORM_LIBRARIES)
      string(MAKE_C_IDENTIFIER "ORVANE_PLATFORM_${name}" var)
      unset(${var} CACHE)
    endforeach()
  endif()
  set(ORVANE_PLATFORM_ROOT_SEARCHED "${ORVANE_PLATFORM_ROOT}" CACHE INTERNAL "")

  set(missing "")
  set(targets "")
  foreach(name IN LISTS ORVANE_PLATFORM_LIBRARIES)
    string(MAKE_C_IDENTIFIER "ORVANE_PLATFORM_${name}" var)
    if(ORVANE_PLATFORM_ROOT)
      # The root is a host path even when cross compiling: not re-rooted.
      find_library(${var} NAMES ${name} NAMES_PER_DIR
        PATHS "${ORVANE_PLATFORM_ROOT}" PATH_SUFFIXES lib usr/lib var/packages/Orvane/target/lib
        NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    endif()
    find_library(${var} NAMES ${name} NAMES_PER_DIR PATHS "${ORVANE_RUNPATH}"
      DOC "The appliance's platform library ${name}")
    if(NOT ${var})
      list(APPEND missing ${name})
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "orvane_platform_${name}" target)
    add_library(${target} SHARED IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${${var}}")
    target_link_libraries(${platform} INTERFACE ${target})
    list(APPEND targets ${target})
    message(STATUS "Platform library: ${${var}}")
  endforeach()
  if(missing)
    list(JOIN missing ", " missing_text)
    if(ORVANE_PLATFORM_ROOT)
      set(where "ORVANE_PLATFORM_ROOT (${ORVANE_PLATFORM_ROOT}: lib, usr/lib, var/packages/Orvane/target/lib)")
    else()
      set(where "ORVANE_PLATFORM_ROOT (not set)")
    endif()
    message(FATAL_ERROR "ORVANE_PLATFORM=appliance: cannot find the platform "
      "library file(s) ${missing_text}. Searched ${where}, then the "
      "toolchain's sysroot and find-root path or the system's library folders. "
      "Set ORVANE_PLATFORM_ROOT to the tree that holds them.")
  endif()
  if(TARGET orvane_emulated_platform)
    add_dependencies(${platform} orvane_emulated_platform)
  endif()
  # The library also links the four directly: CMake passes the folders of a
  # shared library's own shared libraries to the linker (-rpath-link) of the
  # programs linked against it, but not those it has through an interface
  # target. Deferred to the end of the top folder, where the library exists.
  # (EVAL: a deferred call's arguments are expanded when it runs.)
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\"
    CALL target_link_libraries orvanecollector PRIVATE ${targets})")
endfunction()
