# CPack's project configuration (CPACK_PROJECT_CONFIG_FILE), read when
# packaging, after the build.
#
# 1. SOURCE_DATE_EPOCH, unless set when packaging, is the time stamp taken at
#    configure time (CPACK_ORVANE_SOURCE_DATE_EPOCH): CPack, dpkg-deb and the
#    post-build step (cmake/debian/PostBuild.cmake) stamp every file and
#    archive member with it, whichever command packages.
# 2. With CPACK_ORVANE_DERIVE_DEPENDS (a cross build, which dpkg-shlibdeps
#    cannot serve: it knows only the host's packages), the runtime package's
#    dependencies are derived from the built library as dpkg-shlibdeps does
#    from symbols files: for each NEEDED library, the package that the host's
#    shlibs files name for it, at the newest version that the host's symbols
#    file gives for the symbol versions the library references from it (the
#    shlibs file's own version where there is no symbols file). The host's
#    files stand for the target's: Debian builds both from the same sources;
#    a symbol version the host's file lacks is a base version of the target.
#    A library that no package provides (the appliance's platform) is left
#    out.

if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  if(CPACK_ORVANE_SOURCE_DATE_EPOCH STREQUAL "")
    message(FATAL_ERROR "no time stamp for the packages' files: "
      "${CPACK_ORVANE_SOURCE_DATE_EPOCH_ERROR} (set SOURCE_DATE_EPOCH, or configure again)")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_ORVANE_SOURCE_DATE_EPOCH}")
endif()

# Sets VAR to the greater of VAR and VERSION, as dpkg compares versions.
function(orvane_newer var version)
  if(NOT "${${var}}" STREQUAL "")
    execute_process(COMMAND dpkg --compare-versions "${version}" gt "${${var}}"
      RESULT_VARIABLE newer)
    if(NOT newer EQUAL 0)
      return()
    endif()
  endif()
  set(${var} "${version}" PARENT_SCOPE)
endfunction()

# Sets OUT to the Debian dependencies of the shared library LIBRARY.
function(orvane_derive_depends library out)
  execute_process(COMMAND "${CPACK_ORVANE_OBJDUMP}" -p "${library}" OUTPUT_VARIABLE dump
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${CPACK_ORVANE_OBJDUMP} -p ${library} failed")
  endif()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE host
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB shlibs_files "/var/lib/dpkg/info/*:${host}.shlibs")
  string(REPLACE "\n" ";" lines "${dump}")
  set(needed "")
  set(from "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^  NEEDED +([^ ]+)$")
      list(APPEND needed "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  required from ([^:]+):$")
      set(from "${CMAKE_MATCH_1}")
    elseif(from AND line MATCHES "^    0x[0-9a-f]+ 0x[0-9a-f]+ [0-9]+ ([^ ]+)$")
      string(MAKE_C_IDENTIFIER "${from}" key)
      list(APPEND versions_${key} "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(depends "")
  foreach(soname IN LISTS needed)
    if(NOT soname MATCHES "^(.+)\\.so\\.([^.]+)$")
      continue()
    endif()
    set(key_line "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ")
    set(package "")
    foreach(shlibs IN LISTS shlibs_files)
      file(STRINGS "${shlibs}" entries)
      foreach(entry IN LISTS entries)
        string(FIND "${entry}" "${key_line}" at)
        if(at EQUAL 0)
          string(LENGTH "${key_line}" skip)
          string(SUBSTRING "${entry}" ${skip} -1 dependency)
          string(REGEX MATCH "^[^ ]+" package "${dependency}")
          string(REGEX MATCH "\\(>= ([^)]+)\\)" minimum "${dependency}")
          set(minimum "${CMAKE_MATCH_1}")
          string(REGEX REPLACE "\\.shlibs$" ".symbols" symbols "${shlibs}")
          break()
        endif()
      endforeach()
      if(package)
        break()
      endif()
    endforeach()
    if(NOT package)
      message(STATUS "${soname}: no Debian package provides it; not a dependency")
      continue()
    endif()
    if(EXISTS "${symbols}")
      set(minimum "")
      file(STRINGS "${symbols}" entries)
      string(MAKE_C_IDENTIFIER "${soname}" key)
      foreach(version IN LISTS versions_${key})
        set(found "")
        foreach(entry IN LISTS entries)
          if(entry MATCHES "^ ([^ ]+)@([^ ]+) ([^ ]+)")
            if(CMAKE_MATCH_1 STREQUAL version AND CMAKE_MATCH_2 STREQUAL version)
              set(found "${CMAKE_MATCH_3}")
              break()
            endif()
          endif()
        endforeach()
        if(found)
          orvane_newer(minimum "${found}")
        else()
          # The target's own base versions (GLIBC_2.0 on powerpc) predate
          # every version the host's file lists.
          message(STATUS "${soname}: ${version} is not in ${symbols}: a base version")
        endif()
      endforeach()
    endif()
    if(minimum)
      list(APPEND depends "${package} (>= ${minimum})")
    else()
      list(APPEND depends "${package}")
    endif()
  endforeach()
  list(SORT depends)
  list(JOIN depends ", " depends)
  set(${out} "${depends}" PARENT_SCOPE)
endfunction()

if(CPACK_ORVANE_DERIVE_DEPENDS)
  include("${CPACK_ORVANE_TARGETS}")  # orvane_library_file
  orvane_derive_depends("${orvane_library_file}" CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS)
  message(STATUS "liborvanecollector: Depends: ${CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS}")
endif()
