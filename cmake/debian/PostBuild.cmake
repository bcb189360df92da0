# CPack's post-build script for the Debian packages (CPACK_POST_BUILD_SCRIPTS).
#
# 1. Every package is unpacked and rebuilt by dpkg-deb, as Debian's own
#    packages are made: CPack's ldconfig maintainer scripts are dropped (the
#    runtime package's ldconfig trigger, the triggers control file, does that
#    work, as Debian asks; any other maintainer script stops the build, so
#    none is dropped unseen); the -dbgsym package is mended
#    (orvane_mend_dbgsym); the control file gets Source and Multi-Arch: same
#    (orvane_mend_control); permissions and times are made the same whatever
#    the umask and the build's time (orvane_normalise).
# 2. With CPACK_ORVANE_APPLIANCE_TREE set, the appliance's staging tree is
#    made there: lib/ with the packaged (stripped) library and the jsoncpp it
#    was built against, share/doc/<name>/copyright with their copyright texts.
#    Copied to /var/packages/Orvane/target, it gives the library and a
#    program linked against it (whose RUNPATH names that lib/) all they need
#    beside the platform's libraries.
# 3. <name>_<version>_<arch>.buildinfo beside the packages records what their
#    bytes depend on (cmake/debian/buildinfo.sh).

# The ldconfig call that CPack writes: one "if" on the script's argument.
set(ldconfig_only "^#!/bin/sh\n+set -e\n+if \\[ \"\\$1\" = \"[a-z]+\" \\]; then\n\tldconfig\nfi\n*$")

function(orvane_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed:\n${out}")
  endif()
endfunction()

# CPack's -dbgsym package, in the unpacked tree ROOT, made as Debian's are:
# its md5sums name the files by their paths in the package (CPack writes the
# paths of its staging folder), the debug files are not executable, and its
# documentation folder is a link to that of the package it depends on at the
# same version (MAIN_PACKAGE), whose copyright file and changelog cover it.
function(orvane_mend_dbgsym root main_package)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/usr/*")
  list(SORT files)
  set(md5sums "")
  foreach(file IN LISTS files)
    if(file MATCHES "\\.debug$")
      file(CHMOD "${root}/${file}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
    file(MD5 "${root}/${file}" sum)
    string(APPEND md5sums "${sum}  ${file}\n")
  endforeach()
  file(WRITE "${root}/DEBIAN/md5sums" "${md5sums}")
  file(MAKE_DIRECTORY "${root}/usr/share/doc")
  file(CREATE_LINK "${main_package}" "${root}/usr/share/doc/${main_package}-dbgsym" SYMBOLIC)
endfunction()

# The tree ROOT as dh_fixperms leaves it, whatever the umask: nothing
# writable but by its owner, everything readable, folders and programs
# searchable, shared libraries not executable; and every entry stamped with
# SOURCE_DATE_EPOCH.
function(orvane_normalise root)
  orvane_run(chmod -R u+rw,go=rX,a-s "${root}")
  orvane_run(find "${root}" -type f "(" -name "*.so" -o -name "*.so.*" ")" -exec chmod a-x "{}" +)
  orvane_run(find "${root}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" "{}" +)
endfunction()

# The control file of the unpacked package ROOT names the source package and
# declares Multi-Arch: same, unless it already has these fields.
function(orvane_mend_control root)
  file(READ "${root}/DEBIAN/control" control)
  if(NOT control MATCHES "(^|\n)Source:")
    string(REGEX REPLACE "(^|\n)(Package: [^\n]*\n)"
      "\\1\\2Source: ${CPACK_DEBIAN_PACKAGE_SOURCE}\n" control "${control}")
  endif()
  if(NOT control MATCHES "(^|\n)Multi-Arch:")
    string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)" "\\1\\2Multi-Arch: same\n"
      control "${control}")
  endif()
  file(WRITE "${root}/DEBIAN/control" "${control}")
endfunction()

if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not set (cmake/debian/CPackProject.cmake sets it)")
endif()

set(runtime_deb "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  if(name MATCHES "^${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}_.*\\.deb$")
    set(runtime_deb "${package}")
  endif()
  set(unpacked "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/resealed/${name}")
  file(REMOVE_RECURSE "${unpacked}")
  file(MAKE_DIRECTORY "${unpacked}")
  orvane_run(dpkg-deb --raw-extract "${package}" "${unpacked}")
  foreach(script IN ITEMS preinst postinst prerm postrm)
    if(NOT EXISTS "${unpacked}/DEBIAN/${script}")
      continue()
    endif()
    file(READ "${unpacked}/DEBIAN/${script}" text)
    if(NOT text MATCHES "${ldconfig_only}")
      message(FATAL_ERROR "${name}: unexpected maintainer script ${script}:\n${text}")
    endif()
    file(REMOVE "${unpacked}/DEBIAN/${script}")
  endforeach()
  if(name MATCHES "^(.*)-dbgsym_.*\\.ddeb$")
    orvane_mend_dbgsym("${unpacked}" "${CMAKE_MATCH_1}")
  endif()
  orvane_mend_control("${unpacked}")
  orvane_normalise("${unpacked}")
  orvane_run(dpkg-deb --root-owner-group -Zgzip -z9 --build "${unpacked}" "${package}")
  message(STATUS "${name}: rebuilt by dpkg-deb")
  file(REMOVE_RECURSE "${unpacked}")
endforeach()

if(CPACK_ORVANE_APPLIANCE_TREE)
  if(NOT runtime_deb)
    message(FATAL_ERROR "no ${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}_*.deb among ${CPACK_PACKAGE_FILES}")
  endif()
  include("${CPACK_ORVANE_APPLIANCE_JSONCPP}")  # orvane_jsoncpp_file, orvane_jsoncpp_soname
  set(tree "${CPACK_ORVANE_APPLIANCE_TREE}")
  set(unpacked "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/appliance-runtime")
  file(REMOVE_RECURSE "${tree}" "${unpacked}")
  orvane_run(dpkg-deb --extract "${runtime_deb}" "${unpacked}")
  file(GLOB_RECURSE library "${unpacked}/*/liborvanecollector.so")
  file(MAKE_DIRECTORY "${tree}/lib")
  file(COPY_FILE "${library}" "${tree}/lib/liborvanecollector.so")
  # jsoncpp under its SONAME, stripped as the packaged library is.
  orvane_run("${CPACK_ORVANE_STRIP}" --strip-unneeded --remove-section=.comment
    -o "${tree}/lib/${orvane_jsoncpp_soname}" "${orvane_jsoncpp_file}")
  file(MAKE_DIRECTORY "${tree}/share/doc/liborvanecollector" "${tree}/share/doc/jsoncpp")
  file(COPY_FILE "${CPACK_ORVANE_COPYRIGHT}" "${tree}/share/doc/liborvanecollector/copyright")
  file(COPY_FILE "${CPACK_ORVANE_JSONCPP_COPYRIGHT}" "${tree}/share/doc/jsoncpp/copyright")
  file(REMOVE_RECURSE "${unpacked}")
  orvane_normalise("${tree}")
  message(STATUS "Appliance staging tree: ${tree}")
endif()

list(GET CPACK_PACKAGE_FILES 0 first)
get_filename_component(first "${first}" NAME)
string(REGEX REPLACE "^[^_]+_([^_]+)_([^_.]+)\\..*$" "\\1;\\2" version_arch "${first}")
list(GET version_arch 0 version)
list(GET version_arch 1 arch)
set(buildinfo
  "${CPACK_PACKAGE_DIRECTORY}/${CPACK_DEBIAN_PACKAGE_SOURCE}_${version}_${arch}.buildinfo")
orvane_run(env -C "${CPACK_ORVANE_SOURCE_DIR}" bash "${CPACK_ORVANE_BUILDINFO}" "${buildinfo}"
  "${CPACK_DEBIAN_PACKAGE_SOURCE}" "${version}" "${arch}" ${CPACK_PACKAGE_FILES}
  -- ${CPACK_ORVANE_BUILDINFO_PATHS} -- ${CPACK_ORVANE_BUILDINFO_PACKAGES}
  -- ${CPACK_ORVANE_BUILDINFO_PREFIX})
message(STATUS "Build record: ${buildinfo}")
