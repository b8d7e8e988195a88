# IBM Z (s390x), big-endian, 64-bit: Debian's g++-s390x-linux-gnu, run under qemu-s390x
# (package qemu-user). The programs are static; -L still lets qemu find the target's
# files should anything be loaded at run time.
set(triplet s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(emulator qemu-s390x -L /usr/${triplet})
include(${CMAKE_CURRENT_LIST_DIR}/linux-static-common.cmake)
