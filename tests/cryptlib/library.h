// The crypt library loaded by name, as the shell plug-in loads it.
#pragma once

#include <windows.h>

#include "kvr/cryptapi.h"
#include "dlgload/dyn.h"

// Loads the crypt library from the program's folder on construction and frees it on destruction;
// copying is deleted so that one module handle is never freed twice.
class TCryptLibrary {
 public:
  TCryptLibrary() : module_(LoadLibraryW((LSProgramFolder() + L"\\" + KVRPCRYPT_LIBRARY_NAME).c_str())) {}
  ~TCryptLibrary() {
    if (module_) FreeLibrary(module_);
  }
  TCryptLibrary(const TCryptLibrary&) = delete;
  TCryptLibrary& operator=(const TCryptLibrary&) = delete;

  HMODULE Module() const { return module_; }
  template <class Fn>
  Fn Get(const char* name) const {
    // A name the module does not export gives a null pointer of type Fn.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

 private:
  HMODULE module_;
};
