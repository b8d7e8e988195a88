# Shared part of the Linux cross toolchains. The including file sets `triplet` (the GNU
# triplet of Debian's cross compiler) and CMAKE_SYSTEM_PROCESSOR, and may set `emulator`.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)

include(${CMAKE_CURRENT_LIST_DIR}/debian-sysroot.cmake)

# Static programs: the emulator then needs no target libraries at run time, and the tests
# run the code exactly as it was linked. The project links them -static and binds the
# linked getrandom instead of loading the C library by name (see the option in the top-level
# CMakeLists.txt); a variable, so that no CMAKE_CXX_FLAGS on the command line can drop it.
set(SECUREBLOCKS_STATIC_LIBC ON)

if(DEFINED emulator)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${emulator})
endif()
