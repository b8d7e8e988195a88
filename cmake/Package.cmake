# `cpack -G DEB` in a build directory: the Debian development package libsecureblocks-dev
# with the libraries, the public headers, the CMake package and the pkg-config file, under
# /usr, so that find_package and pkg-config find it with no prefix given. Build it from a
# Release build (the default build type).
set(CPACK_PACKAGE_NAME libsecureblocks-dev)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "secure building blocks: a wiping string, SHA-256, Twofish, a memory wipe, random bytes")
set(CPACK_PACKAGE_DESCRIPTION
    "Static C++17 libraries, headers, CMake package (find_package(SecureBlocks)) and "
    "pkg-config file (secureblocks).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "SecureBlocks developers")
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
# The headers need a C++17 standard library; the libraries need libdl where it is separate.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6-dev, libstdc++-dev | libc++-dev")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
include(CPack)
