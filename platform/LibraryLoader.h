// Loading a shared library by name at run time and looking up one of its exports.
// On Windows these are the system's own `LoadLibraryA` and `GetProcAddress`; elsewhere a thin
// layer over the POSIX dynamic loader with the same names and the same contract: a null
// handle or a null address when the library or the export cannot be had.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else

typedef void* HMODULE;
typedef void (*FARPROC)();

// Loads the library named `fileName` (for the dynamic loader's search) and keeps it loaded
// for the life of the process. Null when it cannot be loaded.
HMODULE LoadLibraryA(const char* fileName);

// The address of the export `procName` of `module`, or null when it has none.
FARPROC GetProcAddress(HMODULE module, const char* procName);

#endif
