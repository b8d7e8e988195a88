# 64-bit Windows: Debian's g++-mingw-w64-x86-64 with the -posix compilers (GoogleTest needs
# their std::thread and std::mutex), run under wine (packages wine and wine64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)

include(${CMAKE_CURRENT_LIST_DIR}/debian-sysroot.cmake)

# Static programs: no libstdc++, libgcc or winpthread DLL has to be found next to them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Wine's own diagnostics go to standard error, which the golden test requires to be empty,
# and -all also silences the Debian launcher's note about a missing 32-bit wine. Without
# mscoree and mshtml no Mono or Gecko installer is offered when a prefix is first set up.
# The prefix lives in the build tree; start `wineserver -p` and run `wineboot --init` in it
# before ctest (.ci/cross does), or every test pays for the server's start and stop.
set(SECUREBLOCKS_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH
    "WINEPREFIX in which the tests run")
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= WINEPREFIX=${SECUREBLOCKS_WINEPREFIX}
    wine)
