# Installation and Debian packages of the library.
#
# Two install components:
#   Runtime      liborvanecollector.so (its SONAME is the file name, so the
#                one file serves the loader and the linker);
#   Development  the headers with the generated <orvane/version.h>, the CMake
#                package (find_package(OrvaneCollector)) and the pkg-config
#                file, all carrying the version of project().
# CPack makes one Debian package of each into <build>/packages:
# liborvanecollector and liborvanecollector-dev, the second depending on the
# first at exactly the same version, and liborvanecollector-dbgsym with the
# runtime library's debug information, split off the packaged (stripped)
# library. The release workflow preset (cmake/presets/release.json) runs it;
# scripts/release.sh checks the packages with lintian.
#
# The library's file name is its SONAME, with no version in it: only one major
# version can be installed at a time, and a new major version needs a new
# package name (liborvanecollector2, ...).

# Folders made by the installation get the same permissions whatever the
# umask; files do through install()'s own defaults.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# <orvane/version.h>, from project(); the library's own sources and tests see
# it as consumers do.
set(ORVANE_GENERATED_INCLUDE_DIR "${PROJECT_BINARY_DIR}/include")
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in
  ${ORVANE_GENERATED_INCLUDE_DIR}/orvane/version.h @ONLY)
target_include_directories(orvanecollector PUBLIC
  $<BUILD_INTERFACE:${ORVANE_GENERATED_INCLUDE_DIR}>)

install(TARGETS orvanecollector EXPORT OrvaneCollectorTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime)
# The compiler's identification (.comment) has no use at run time; removed
# from the installed library as Debian's own packaging tools do.
install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:orvanecollector>\"
  COMMAND_ERROR_IS_FATAL ANY)" COMPONENT Runtime)
install(DIRECTORY common/include/ sdk/include/ collector/include/
  ${ORVANE_GENERATED_INCLUDE_DIR}/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
install(EXPORT OrvaneCollectorTargets NAMESPACE Orvane::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/OrvaneCollector COMPONENT Development)
configure_package_config_file(cmake/OrvaneCollectorConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OrvaneCollectorConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/OrvaneCollector)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OrvaneCollectorConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OrvaneCollectorConfig.cmake
  ${PROJECT_BINARY_DIR}/OrvaneCollectorConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/OrvaneCollector COMPONENT Development)
# On the appliance a program linked against the library needs a RUNPATH of
# its own to the appliance's library folder: it links jsoncpp itself, and the
# library's RUNPATH serves only the library's own needs. The appliance build's
# CMake package and pkg-config file add it.
if(ORVANE_PLATFORM STREQUAL "appliance")
  target_link_options(orvanecollector INTERFACE
    "$<INSTALL_INTERFACE:LINKER:-rpath,${ORVANE_RUNPATH}>")
  string(APPEND ORVANE_PC_LINK_OPTIONS " -Wl,-rpath,${ORVANE_RUNPATH}")
endif()
# The pkg-config file names its prefix: /usr when installed there (the
# packages), so that pkg-config leaves out the system's own folders; anywhere
# else relative to the file itself, so that the installed tree can be moved.
# The choice is made at install time, when the prefix is known.
file(RELATIVE_PATH ORVANE_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" ORVANE_PC_TO_PREFIX "${ORVANE_PC_TO_PREFIX}")
set(ORVANE_PC_PREFIX "\${pcfiledir}/${ORVANE_PC_TO_PREFIX}")
configure_file(cmake/orvanecollector.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/relocatable.pc @ONLY)
set(ORVANE_PC_PREFIX "/usr")
configure_file(cmake/orvanecollector.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/usr.pc @ONLY)
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(orvane_pc usr.pc)
  else()
    set(orvane_pc relocatable.pc)
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
    TYPE FILE RENAME orvanecollector.pc FILES \"${PROJECT_BINARY_DIR}/pkgconfig/\${orvane_pc}\")"
  COMPONENT Development)

# The Debian documents of both packages: the copyright file and the changelog,
# compressed without a name or time stamp so that the bytes depend on the text
# alone.
set(ORVANE_DEBIAN_DIR "${CMAKE_CURRENT_LIST_DIR}/debian")
set(ORVANE_DEBIAN_BINARY_DIR "${PROJECT_BINARY_DIR}/debian")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ORVANE_DEBIAN_DIR}/changelog")
file(MAKE_DIRECTORY "${ORVANE_DEBIAN_BINARY_DIR}")
execute_process(COMMAND gzip -9 -n -c "${ORVANE_DEBIAN_DIR}/changelog"
  OUTPUT_FILE "${ORVANE_DEBIAN_BINARY_DIR}/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
foreach(component_package IN ITEMS "Runtime;liborvanecollector" "Development;liborvanecollector-dev")
  list(GET component_package 0 component)
  list(GET component_package 1 package)
  install(FILES "${ORVANE_DEBIAN_DIR}/copyright" "${ORVANE_DEBIAN_BINARY_DIR}/changelog.gz"
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()
# What lintian reports that the library's fixed file name and RUNPATH impose.
install(FILES "${ORVANE_DEBIAN_DIR}/liborvanecollector.lintian-overrides"
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME liborvanecollector
  COMPONENT Runtime)

# The runtime package's symbols file, from the built library's dynamic
# symbols (cmake/debian/Symbols.cmake): programs linked against the library
# then depend on liborvanecollector (>= the version they were built against).
set(ORVANE_SYMBOLS_FILE "${ORVANE_DEBIAN_BINARY_DIR}/symbols")
add_custom_command(TARGET orvanecollector POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:orvanecollector>
    -DPACKAGE=liborvanecollector -DDEV_PACKAGE=liborvanecollector-dev
    -DVERSION=${PROJECT_VERSION} -DOUTPUT=${ORVANE_SYMBOLS_FILE}
    -P ${ORVANE_DEBIAN_DIR}/Symbols.cmake
  VERBATIM)

# The oldest glibc the target library runs on: the newest GLIBC_ version it
# references, as measured from the built library (tests/binary/check-glibc.sh
# fails when the build needs another one). The README states it.
set(ORVANE_GLIBC_MINIMUM 2.34)

# Debian packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME liborvanecollector)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Orvane search team <search-team@orvane-dev.net>")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
# Not stripped at install: CPack splits the debug information off the runtime
# library into the -dbgsym package and strips it (objcopy --strip-unneeded),
# with this build's binutils, also when cross compiling.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_RUNTIME_DEBUGINFO_PACKAGE ON)
set(CPACK_OBJCOPY_EXECUTABLE "${CMAKE_OBJCOPY}")
set(CPACK_READELF_EXECUTABLE "${CMAKE_READELF}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
# Every binary package, the -dbgsym one included, names its source package;
# the post-build step also marks each Multi-Arch: same (the library's folder
# is per architecture, the shared files are the same for all).
set(CPACK_DEBIAN_PACKAGE_SOURCE liborvanecollector)

# The time stamp of every file and archive member (scripts/source-date-epoch.sh:
# SOURCE_DATE_EPOCH, the last commit's time or the changelog's date), taken at
# configure time and given to CPack (cmake/debian/CPackProject.cmake) unless
# SOURCE_DATE_EPOCH is set when packaging. Only packaging needs it: when it
# cannot be had (no git, no dpkg-dev), packaging stops with the reason.
execute_process(COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/source-date-epoch.sh"
  OUTPUT_VARIABLE CPACK_ORVANE_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_VARIABLE CPACK_ORVANE_SOURCE_DATE_EPOCH_ERROR ERROR_STRIP_TRAILING_WHITESPACE)
set(CPACK_PROJECT_CONFIG_FILE "${ORVANE_DEBIAN_DIR}/CPackProject.cmake")
set(CPACK_ORVANE_OBJDUMP "${CMAKE_OBJDUMP}")
set(CPACK_ORVANE_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_ORVANE_TARGETS "${ORVANE_DEBIAN_BINARY_DIR}/targets.cmake")
file(GENERATE OUTPUT "${CPACK_ORVANE_TARGETS}" CONTENT
  "set(orvane_library_file \"$<TARGET_FILE:orvanecollector>\")\n")
# What the build record beside the packages lists (cmake/debian/buildinfo.sh):
# the packages owning the tools that made the bytes and jsoncpp, and what
# they depend on; for a cross build, the dependency prefix.
set(CPACK_ORVANE_BUILDINFO "${ORVANE_DEBIAN_DIR}/buildinfo.sh")
set(CPACK_ORVANE_BUILDINFO_PATHS "${CMAKE_CXX_COMPILER}" "${CMAKE_OBJCOPY}" "${CMAKE_STRIP}"
  "${CMAKE_COMMAND}" dpkg-deb dpkg-shlibdeps gzip)
if(CMAKE_CROSSCOMPILING)
  set(CPACK_ORVANE_BUILDINFO_PACKAGES "")
  set(CPACK_ORVANE_BUILDINFO_PREFIX "${ORVANE_PPC32_PREFIX}")
else()
  set(CPACK_ORVANE_BUILDINFO_PACKAGES libjsoncpp-dev)
  set(CPACK_ORVANE_BUILDINFO_PREFIX "")
endif()

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME liborvanecollector)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# No maintainer scripts: the ldconfig trigger refreshes the loader's cache.
# CPack's own ldconfig scripts are taken out again after packaging
# (cmake/debian/PostBuild.cmake).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${ORVANE_SYMBOLS_FILE}"
  "${ORVANE_DEBIAN_DIR}/triggers")
set(CPACK_POST_BUILD_SCRIPTS "${ORVANE_DEBIAN_DIR}/PostBuild.cmake")
# Descriptions: the first line is the package's summary.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "search usage collector and common layer of the file-search service
liborvanecollector.so: per-user search usage records persisted as one JSON
file, and the error type, JSON helpers, identity switch, mutex and path
utilities that the search service's components share.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME liborvanecollector-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "search usage collector and common layer: development files
Headers (C++11 and later), CMake package and pkg-config file of
liborvanecollector.")
# The headers include jsoncpp's and the CMake package finds it.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} (= ${CPACK_DEBIAN_PACKAGE_VERSION}), libjsoncpp-dev")

if(NOT CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps derives the runtime dependencies (libjsoncpp25, libc6,
  # libstdc++6, libgcc-s1) from the library's NEEDED entries. Libraries of the
  # appliance's platform belong to no Debian package; it finds them under
  # ORVANE_PLATFORM_ROOT and leaves them out.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
  if(ORVANE_PLATFORM_ROOT)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${ORVANE_PLATFORM_ROOT}/lib"
      "${ORVANE_PLATFORM_ROOT}/usr/lib" "${ORVANE_PLATFORM_ROOT}${ORVANE_RUNPATH}")
  endif()
else()
  # dpkg-shlibdeps knows only the host's packages: for the target the
  # dependencies are derived when packaging from the library's version
  # references and the host's symbols files (cmake/debian/CPackProject.cmake).
  set(CPACK_ORVANE_DERIVE_DEPENDS ON)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(powerpc|ppc)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE powerpc)
  endif()
endif()

# ORVANE_APPLIANCE_TREE (the release-ppc32 preset): after packaging, a
# staging tree <build>/target (lib/ and share/doc/) for /var/packages/Orvane/
# on the appliance: the packaged library and the jsoncpp it was built
# against, with their copyright texts.
option(ORVANE_APPLIANCE_TREE "Make the appliance's staging tree <build>/target after packaging" OFF)
if(ORVANE_APPLIANCE_TREE)
  set(ORVANE_JSONCPP_COPYRIGHT "${ORVANE_PPC32_PREFIX}/share/doc/jsoncpp/copyright" CACHE FILEPATH
    "The copyright text of the jsoncpp that the library is built against")
  if(NOT EXISTS "${ORVANE_JSONCPP_COPYRIGHT}")
    message(FATAL_ERROR "ORVANE_APPLIANCE_TREE: no jsoncpp copyright text at "
      "'${ORVANE_JSONCPP_COPYRIGHT}' (scripts/ppc32-deps.sh installs it; or set ORVANE_JSONCPP_COPYRIGHT)")
  endif()
  set(CPACK_ORVANE_APPLIANCE_TREE "${PROJECT_BINARY_DIR}/target")
  set(CPACK_ORVANE_APPLIANCE_JSONCPP "${ORVANE_DEBIAN_BINARY_DIR}/jsoncpp.cmake")
  file(GENERATE OUTPUT "${CPACK_ORVANE_APPLIANCE_JSONCPP}" CONTENT
    "set(orvane_jsoncpp_file \"$<TARGET_FILE:jsoncpp_lib>\")\nset(orvane_jsoncpp_soname \"$<TARGET_SONAME_FILE_NAME:jsoncpp_lib>\")\n")
  set(CPACK_ORVANE_STRIP "${CMAKE_STRIP}")
  set(CPACK_ORVANE_COPYRIGHT "${ORVANE_DEBIAN_DIR}/copyright")
  set(CPACK_ORVANE_JSONCPP_COPYRIGHT "${ORVANE_JSONCPP_COPYRIGHT}")
endif()

include(CPack)
