# Installation and Debian packages of the library.
#
# Two install components:
#   Runtime      liborvanecollector.so (its SONAME is the file name, so the
#                one file serves the loader and the linker);
#   Development  the headers with the generated <orvane/version.h>, the CMake
#                package (find_package(OrvaneCollector)) and the pkg-config
#                file, all carrying the version of project().
# CPack makes one Debian package of each, stripped, into
# <build>/packages: liborvanecollector and liborvanecollector-dev, the second
# depending on the first at exactly the same version. The release workflow
# preset (cmake/presets/release.json) runs it.

# <orvane/version.h>, from project(); the library's own sources and tests see
# it as consumers do.
set(ORVANE_GENERATED_INCLUDE_DIR "${PROJECT_BINARY_DIR}/include")
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in
  ${ORVANE_GENERATED_INCLUDE_DIR}/orvane/version.h @ONLY)
target_include_directories(orvanecollector PUBLIC
  $<BUILD_INTERFACE:${ORVANE_GENERATED_INCLUDE_DIR}>)

install(TARGETS orvanecollector EXPORT OrvaneCollectorTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime)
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
file(RELATIVE_PATH ORVANE_PC_TO_PREFIX "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig"
  "${CMAKE_INSTALL_PREFIX}")
configure_file(cmake/orvanecollector.pc.in ${PROJECT_BINARY_DIR}/orvanecollector.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvanecollector.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

# The oldest glibc the target library runs on: the newest GLIBC_ version it
# references, as measured from the built library (tests/abi/check-glibc.sh
# fails when the build needs another one). The README states it.
set(ORVANE_GLIBC_MINIMUM 2.34)

# Debian packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME liborvanecollector)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Orvane developers <orvane@localhost>")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME liborvanecollector)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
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
  # dependencies are stated, with the glibc minimum measured above.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS
    "libc6 (>= ${ORVANE_GLIBC_MINIMUM}), libgcc-s1, libstdc++6, libjsoncpp25")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(powerpc|ppc)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE powerpc)
  endif()
endif()

include(CPack)
