// The delay-load hook of every shipped program and library: a delay-loaded
// system library (cmake/DelayLoad.cmake) comes from System32 only. Linked as a
// source into each module (ambrel_safe_dll_search), so that this definition,
// and not the runtime's empty one, is what the delay-load helper calls.
#include <windows.h>

#include <delayimp.h>

namespace {

FARPROC WINAPI LoadFromSystem32(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary) return nullptr;
  wchar_t name[MAX_PATH] = {};
  const bool named =
      MultiByteToWideChar(CP_ACP, 0, info->szDll, -1, name, MAX_PATH) > 0 && !wcspbrk(name, L"\\/:");
  HMODULE module = named ? LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) : nullptr;
  if (!module) {
    // Returning nothing would let the helper try the ordinary search order,
    // the program's folder first: fail as the helper fails instead.
    info->dwLastError = named ? GetLastError() : ERROR_MOD_NOT_FOUND;
    ULONG_PTR argument = reinterpret_cast<ULONG_PTR>(info);
    RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND), 0, 1, &argument);
  }
  return reinterpret_cast<FARPROC>(module);
}

}  // namespace

PfnDliHook __pfnDliNotifyHook2 = &LoadFromSystem32;
