// Where this system's programs and libraries load other libraries from: never
// from the program's folder or the current directory, where someone else may
// have planted a library of a system name. System libraries outside the
// KnownDLLs are delay-loaded (cmake/DelayLoad.cmake) and come from System32
// through the delay-load hook that every shipped program and library links
// (src/dll_search.cpp); our own libraries are loaded by full path.
#pragma once

#include <windows.h>

// Programs call this first thing in their entry: LoadLibrary without a path,
// and the imports of what they load, then search System32 only. Libraries
// never call it: the search order of the process is their host's to set.
inline bool LSSearchDllsInSystem32Only() {
  return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}

// The flags for loading one of our own libraries by its full path: its
// folder for its companions, System32 for the rest.
inline constexpr DWORD LS_LOAD_OWN_LIBRARY = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
