# Shared part of the Linux cross toolchains. The including file sets `triplet` (the GNU
# triplet of Debian's cross compiler) and CMAKE_SYSTEM_PROCESSOR, and may set `emulator`.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)

include(${CMAKE_CURRENT_LIST_DIR}/debian-sysroot.cmake)

# Static programs: the emulator then needs no target libraries at run time, and the tests
# run the code exactly as it was linked. A static program cannot rely on loading the C
# library by name at run time, so the random source binds the linked getrandom instead
# (see components/SecureMemory.cpp).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CXX_FLAGS_INIT "-DSECUREBLOCKS_STATIC_LIBC=1")

if(DEFINED emulator)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${emulator})
endif()
