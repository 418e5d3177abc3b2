// The module this code is linked into (the running program, or a library such
// as the crypt library, whose companions sit beside it and not beside its
// host), and our own libraries loaded from its folder alone.
//
// Header-only: each module that includes it gets its own copy of these
// functions, so "this module" is always the one the caller is built into.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "handles/dll_search.h"
#include "handles/handle.h"

// The folder of the module this code is linked into, without a trailing
// backslash ("C:" for a module in a drive's root); empty when the system
// cannot tell.
inline std::wstring LSProgramFolder() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&LSProgramFolder), &self)) {
    return {};
  }
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(self, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      const std::wstring path(buffer.data(), n);
      const auto slash = path.find_last_of(L'\\');
      return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
    }
    buffer.resize(buffer.size() * 2);
  }
}

// One of our own libraries, loaded by its full path from LSProgramFolder()
// (its companions from its folder, the rest from System32: never the current
// directory or the search path), and freed when the owner goes. Moves, never
// copies.
class TLSOwnLibrary {
 public:
  TLSOwnLibrary() = default;
  // name is a file name alone: one with a folder or a drive in it is refused
  // with ERROR_INVALID_NAME, so nothing comes from another folder.
  explicit TLSOwnLibrary(const std::wstring& name) {
    if (name.empty() || name.find_first_of(L"\\/:") != std::wstring::npos) {
      error_ = ERROR_INVALID_NAME;
      return;
    }
    path_ = LSProgramFolder() + L"\\" + name;
    library_.reset(LoadLibraryExW(path_.c_str(), nullptr, LS_LOAD_OWN_LIBRARY));
    if (!library_) error_ = GetLastError();
  }

  explicit operator bool() const { return static_cast<bool>(library_); }
  HMODULE get() const { return library_.get(); }
  // The full path it was loaded from (or looked for at); empty for a refused name.
  const std::wstring& path() const { return path_; }
  // Why it did not load (ERROR_SUCCESS when it did).
  DWORD LoadError() const { return error_; }

  // An export as the function type it has; null when not loaded or missing.
  template <class Fn>
  Fn Proc(const char* name) const {
    return library_ ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library_.get(), name)))
                    : nullptr;
  }

  // Frees the library now.
  void Unload() { library_.reset(); }
  // Lets go of the library without freeing it: for one that still has work
  // in flight, or while the process ends (no FreeLibrary then).
  void Keep() { library_.release(); }

 private:
  std::wstring path_;
  TLSLibrary library_;
  DWORD error_ = ERROR_SUCCESS;
};
