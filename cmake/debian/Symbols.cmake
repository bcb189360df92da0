# Writes the Debian symbols control file of the runtime package from the
# dynamic symbols the built library defines, in dpkg-gensymbols' format:
#   cmake -DNM=... -DLIBRARY=... -DPACKAGE=... -DDEV_PACKAGE=... -DVERSION=...
#         -DOUTPUT=... -P Symbols.cmake
# The first line is keyed on the library's SONAME as it is, without a
# version: dpkg-shlibdeps cannot split "liborvanecollector.so" into name and
# version, so without this file a program linked against the library gets no
# dependency on its package. Every symbol carries VERSION, the package's
# version: a program built against this release depends on at least it.
# scripts/release.sh has dpkg-gensymbols check the result.
foreach(var IN ITEMS NM LIBRARY PACKAGE DEV_PACKAGE VERSION OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "Symbols.cmake needs -D${var}=...")
  endif()
endforeach()
execute_process(COMMAND "${NM}" --dynamic --defined-only --format=posix "${LIBRARY}"
  OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
  # posix format: NAME TYPE VALUE [SIZE]
  if(line MATCHES "^([^ ]+) ")
    list(APPEND names "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT names)
  message(FATAL_ERROR "${LIBRARY} defines no dynamic symbols")
endif()
list(SORT names)
# The library has no SOVERSION: its SONAME is its file name.
get_filename_component(soname "${LIBRARY}" NAME)
set(text "${soname} ${PACKAGE} #MINVER#\n* Build-Depends-Package: ${DEV_PACKAGE}\n")
foreach(name IN LISTS names)
  string(APPEND text " ${name}@Base ${VERSION}\n")
endforeach()
# Rewritten only when it changes, so that packaging is not redone needlessly.
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
