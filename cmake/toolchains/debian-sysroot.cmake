# The search rules of every cross toolchain here. The including file sets `triplet`, the GNU
# triplet of Debian's cross compiler. Debian installs the target's C library and libstdc++
# under /usr/<triplet>. Libraries, headers and packages are searched there only, so that no
# library of the build machine (OpenSSL, nettle, GoogleTest) is taken for the target's;
# programs are the build machine's.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${triplet})  # after any given with -D
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config is the build machine's program: point it at the target's own .pc files, of
# which Debian's cross packages ship none, so that it finds nothing of the build machine.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/${triplet}/lib/pkgconfig:/usr/${triplet}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# GoogleTest lists a test program's cases by running it; do that when CTest runs rather
# than after each link, so a build needs no emulator.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
