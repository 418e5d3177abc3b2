// The context-menu handler of the shell (AmbrelShell.dll in 32-bit processes,
// AmbrelShellX64.dll in 64-bit ones): its class id and its registration.
//
// Registered below HKEY_CLASSES_ROOT, in the registry view of the calling
// process (a 64-bit process registers the 64-bit handler, a 32-bit one the
// 32-bit handler):
//   CLSID\{class id}                        "Ambrel"
//   CLSID\{class id}\InprocServer32         the library's full path, ThreadingModel "Apartment"
//   CLSID\{class id}\CryptMenu              the crypt library's menu table: one text value
//                                           per command, named by its code, holding the
//                                           file mask it fits ("" when it counts no files)
//   *\shellex\ContextMenuHandlers\Ambrel, Directory\..., Directory\Background\...,
//   Drive\...                               the class id
// and the class id as a value of the shell's approved extensions below
// HKEY_LOCAL_MACHINE. The handler reads the menu table here, so that the crypt
// library is loaded inside the shell only when a command runs.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class TLSOwner;

#ifdef _WIN64
#define KVR_SHELL_LIBRARY_NAME L"AmbrelShellX64.dll"
#else
#define KVR_SHELL_LIBRARY_NAME L"AmbrelShell.dll"
#endif

inline constexpr wchar_t kShellHandlerClassId[] = L"{29078DBB-DEC5-40AA-A8BB-D37D991B22F6}";
inline constexpr wchar_t kShellHandlerName[] = L"Ambrel";

// One command of the crypt library's menu table, as the handler keeps it.
struct TShellMenuCode {
  DWORD code;
  std::wstring mask;  // the files it fits ("*.cr2"); empty: it counts no files of its own
};

// Every key below HKEY_CLASSES_ROOT that the registration makes, the class
// key last.
std::vector<std::wstring> KVRShellHandlerKeys();

// Writes the registration for library (a full path) with the menu table;
// false (the error on the owner) when a key could not be written.
bool KVRRegisterShellHandler(TLSOwner* owner, const std::wstring& library,
                             const std::vector<TShellMenuCode>& menu);
// Removes every key and value the registration wrote; true when none is left.
bool KVRRemoveShellHandler(TLSOwner* owner);
// The menu table of the registration, in code order; empty when there is none.
std::vector<TShellMenuCode> KVRReadShellMenu(TLSOwner* owner);
