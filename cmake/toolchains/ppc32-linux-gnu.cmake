# Cross build for 32-bit big-endian PowerPC Linux with Debian's
# powerpc-linux-gnu toolchain; tests run under user-mode QEMU.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/ppc32-linux-gnu.cmake ...
#
# The target's dependencies (jsoncpp, GoogleTest) come from the prefix that
# scripts/ppc32-deps.sh fills. It is taken, first that is set and not empty,
# from the cache variable ORVANE_PPC32_PREFIX, the environment variable of the
# same name, or ${XDG_CACHE_HOME:-$HOME/.cache}/orvane/ppc32 (the script's
# default too). A preset passes both as
#   "toolchainFile": "${sourceDir}/cmake/toolchains/ppc32-linux-gnu.cmake",
#   "cacheVariables": { "ORVANE_PPC32_PREFIX": "$env{ORVANE_PPC32_PREFIX}" }
# A build tree whose prefix changes needs a fresh configure (--fresh): the
# packages found in the old one stay cached.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(ORVANE_PPC32_TRIPLET powerpc-linux-gnu)
# Debian's cross layout: the target's libc, libstdc++ and headers live here.
# It is not a sysroot (the compiler finds them without --sysroot).
set(ORVANE_PPC32_TARGET_ROOT /usr/${ORVANE_PPC32_TRIPLET})

if(NOT ORVANE_PPC32_PREFIX)
  if(NOT "$ENV{ORVANE_PPC32_PREFIX}" STREQUAL "")
    set(_orvane_prefix "$ENV{ORVANE_PPC32_PREFIX}")
  elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(_orvane_prefix "$ENV{XDG_CACHE_HOME}/orvane/ppc32")
  else()
    set(_orvane_prefix "$ENV{HOME}/.cache/orvane/ppc32")
  endif()
  set(ORVANE_PPC32_PREFIX "${_orvane_prefix}" CACHE PATH
    "Prefix holding jsoncpp and GoogleTest built for the target" FORCE)
  unset(_orvane_prefix)
endif()
if(NOT IS_ABSOLUTE "${ORVANE_PPC32_PREFIX}")
  message(FATAL_ERROR "ORVANE_PPC32_PREFIX must be an absolute path: '${ORVANE_PPC32_PREFIX}'")
endif()
# ',' separates variables in qemu's -E and ';' separates CMake list items.
if(ORVANE_PPC32_PREFIX MATCHES "[,;]")
  message(FATAL_ERROR "ORVANE_PPC32_PREFIX must not contain ',' or ';': '${ORVANE_PPC32_PREFIX}'")
endif()
# try_compile and try_run projects read this file again; give them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANE_PPC32_PREFIX)

# Flags that fix the target ABI ride on the compiler command itself, not on
# CMAKE_<LANG>_FLAGS(_INIT): a caller's -DCMAKE_CXX_FLAGS=... replaces the
# *_INIT value entirely, while these arguments are kept on every compile and
# link line whatever flags a caller passes.
#   _FILE_OFFSET_BITS=64: every translation unit, the dependencies' included,
#   agrees on 64-bit off_t/ino_t and the layout of struct stat and dirent.
set(CMAKE_C_COMPILER ${ORVANE_PPC32_TRIPLET}-gcc -D_FILE_OFFSET_BITS=64)
set(CMAKE_CXX_COMPILER ${ORVANE_PPC32_TRIPLET}-g++ -D_FILE_OFFSET_BITS=64)

set(CMAKE_FIND_ROOT_PATH ${ORVANE_PPC32_TARGET_ROOT} ${ORVANE_PPC32_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Running target programs (ctest, gtest_discover_tests, try_run).
# -L: the guest's dynamic loader and libc come from the cross layout.
# -E LD_LIBRARY_PATH: the prefix's libraries are found for every object that
# needs them, also for a shared library whose RUNPATH names the appliance's
# folders. A test executable's RUNPATH would not do: it serves only the
# executable's own needs, never its libraries' needs, and the linker's default
# --as-needed drops links the executable makes no call through. -E sets the
# guest's environment only, and replaces any LD_LIBRARY_PATH of the host's.
find_program(ORVANE_PPC32_QEMU NAMES qemu-ppc qemu-ppc-static
  DOC "User-mode QEMU for 32-bit PowerPC (Debian package qemu-user)")
if(ORVANE_PPC32_QEMU)
  set(_orvane_qemu "${ORVANE_PPC32_QEMU}")
else()
  # Looked up on PATH when a test runs; the error then names the program.
  set(_orvane_qemu qemu-ppc)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${_orvane_qemu} -L ${ORVANE_PPC32_TARGET_ROOT}
  -E LD_LIBRARY_PATH=${ORVANE_PPC32_PREFIX}/lib)
unset(_orvane_qemu)
