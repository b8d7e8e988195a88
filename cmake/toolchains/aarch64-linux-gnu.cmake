# 64-bit Arm (aarch64) Linux: Debian's g++-aarch64-linux-gnu, run under qemu-aarch64 (package
# qemu-user) with `-cpu max`, which has the Armv8 SHA-2 instructions. The programs are
# static; -L still lets qemu find the target's files should anything be loaded at run time.
set(triplet aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(emulator qemu-aarch64 -cpu max -L /usr/${triplet})
include(${CMAKE_CURRENT_LIST_DIR}/linux-static-common.cmake)
