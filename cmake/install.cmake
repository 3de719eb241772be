# Installation: the program and its manual page, the library with its public
# header and a CMake package (find_package(qk) gives qk::qkcodec), and two
# Debian packages made by cpack: qk (the program) and libqkcodec-dev (the
# library, for building other programs).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QK_PACKAGE_MAINTAINER "The qk authors <qk-authors@users.noreply.example>"
    CACHE STRING "Maintainer of the Debian packages: name <address>")
set(QK_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc)

# Debian wants the manual page and the changelog compressed, without a time
# stamp in the gzip header so that the packages are reproducible.
find_program(QK_GZIP gzip REQUIRED)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
               ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/packaging/qk.1.gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${QK_GZIP} -9nc ${PROJECT_SOURCE_DIR}/man/qk.1 > ${PROJECT_BINARY_DIR}/packaging/qk.1.gz
  COMMAND ${QK_GZIP} -9nc ${PROJECT_BINARY_DIR}/packaging/changelog
          > ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/man/qk.1 ${PROJECT_BINARY_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(qk_packaging_files ALL
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/qk.1.gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)

install(TARGETS qk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${PROJECT_BINARY_DIR}/packaging/qk.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT program)

install(TARGETS qkcodec EXPORT qkTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/qk/qk.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qk
        COMPONENT development)
set(QK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qk)
install(EXPORT qkTargets NAMESPACE qk:: DESTINATION ${QK_CMAKE_DIR} COMPONENT development)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/qkConfig.cmake ${PROJECT_BINARY_DIR}/qkConfigVersion.cmake
  DESTINATION ${QK_CMAKE_DIR} COMPONENT development)

# Each package carries its copyright and changelog in its own doc folder.
foreach(pair "program;qk" "development;libqkcodec-dev")
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
                ${PROJECT_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${QK_DOC_DIR}/${package} COMPONENT ${component})
endforeach()

set(CPACK_PACKAGE_NAME qk)
set(CPACK_PACKAGE_VENDOR "The qk authors")
set(CPACK_PACKAGE_CONTACT "${QK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QK_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The program goes stripped; the static library keeps its symbols, which
# programs that link it need.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME qk)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION
  "exact single-file compressor (sliding window, adaptive Huffman)
qk compresses one file into a compressed file and expands it back, byte for
byte. It codes with a 4096-byte sliding window and adaptive Huffman codes,
and searches for matches on several cores.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libqkcodec-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "library of the qk compressor (development files)
The static library qkcodec compresses and expands between named files, open
streams and memory buffers, with exactly the bytes of the qk program. This
package holds the library, its header qk/qk.h and a CMake package for
find_package(qk).")

# The package's architecture is the one the program was built for, which a
# cross build does not share with the machine that makes the package.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "s390x")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE s390x)
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

# The program's dependencies are read off it: by dpkg-shlibdeps for a native
# build, and in a cross build, whose libraries the machine's package database
# does not know, from the newest C library symbol version it uses (the
# program links the C++ runtime in).
find_program(QK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(CMAKE_CROSSCOMPILING)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/packaging/cpack_project.cmake CONTENT "\
execute_process(COMMAND \"${CMAKE_OBJDUMP}\" -T \"$<TARGET_FILE:qk>\"
                OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL \"GLIBC_[0-9]+\\\\.[0-9]+\" versions \"\${symbols}\")
list(TRANSFORM versions REPLACE \"GLIBC_\" \"\")
list(SORT versions COMPARE NATURAL ORDER DESCENDING)
list(GET versions 0 newest)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS \"libc6 (>= \${newest})\")
")
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/cpack_project.cmake)
elseif(QK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
