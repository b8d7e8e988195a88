# 32-bit x86, little-endian: Debian's g++-i686-linux-gnu. The static programs run directly
# on an x86-64 Linux host, so there is no emulator.
set(triplet i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/linux-static-common.cmake)
