# Installation: the program and its manual page, the library with its public
# header and a CMake package (find_package(qk) gives qk::qkcodec), and a
# Debian package of all of it made by cpack.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS qk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/qk.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(TARGETS qkcodec EXPORT qkTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/qk/qk.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qk)
set(QK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qk)
install(EXPORT qkTargets NAMESPACE qk:: DESTINATION ${QK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/qkConfig.cmake ${PROJECT_BINARY_DIR}/qkConfigVersion.cmake
  DESTINATION ${QK_CMAKE_DIR})

set(CPACK_PACKAGE_NAME qk)
set(CPACK_PACKAGE_VENDOR "qk maintainers")
set(CPACK_PACKAGE_CONTACT "qk maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "exact single-file compressor (sliding window, adaptive Huffman)")
set(CPACK_PACKAGE_DESCRIPTION
  "qk compresses one file into a compressed file and expands it back, byte for byte. The package also holds the static library qkcodec, its header qk/qk.h and a CMake package for find_package(qk).")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The package's dependencies are read off the program when the tool for it
# is there.
find_program(QK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
