# `cpack -G DEB` in a build directory: the Debian development package libsecureblocks-dev
# with the libraries, the public headers, the CMake package and the pkg-config file, under
# /usr, so that find_package and pkg-config find it with no prefix given, the libraries in
# Debian's multiarch folder (/usr/lib/<triplet>, as Debian's own -dev packages), the licence
# as its copyright file and the changes as changelog.gz. Build it from a Release build (the
# default build type) configured with -DCMAKE_INSTALL_PREFIX=/usr, which is what makes
# GNUInstallDirs choose the multiarch folder; cpack stops on a build configured otherwise.
set(CPACK_PACKAGE_NAME libsecureblocks-dev)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "secure building blocks: a wiping string, SHA-256, Twofish, a memory wipe, random bytes")
set(CPACK_PACKAGE_DESCRIPTION "Static C++17 libraries, headers, CMake package \
(find_package(SecureBlocks)) and pkg-config file (secureblocks).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "SecureBlocks developers")
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
# The headers need a C++17 standard library; the libraries need libdl where it is separate.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6-dev, libstdc++-dev | libc++-dev")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
# Run by cpack on the staged files, before it packs them (cmake/DebianDocs.cmake).
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianDocs.cmake)
set(CPACK_SECUREBLOCKS_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(CPACK_SECUREBLOCKS_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_SECUREBLOCKS_MULTIARCH "${CMAKE_LIBRARY_ARCHITECTURE}")
include(CPack)
