// The crypt library's process-wide state: its module, its own owner and trace
// log, and the one reference count that tells a caller when it may unload the
// library. Also the barrier that keeps exceptions inside every export.
#pragma once

#include <windows.h>

#include <exception>
#include <utility>

#include "ls/owner.h"
#include "ls/trace.h"

namespace kvrcrypt {

// The module name the library's owner carries in both bitnesses.
inline constexpr wchar_t kModuleName[] = L"KVRPCrypt.dll";
// Where the library keeps its settings when the caller brings no owner.
inline constexpr wchar_t kSettingsRoot[] = L"software\\ostrel\\AMBREL";
// The version the library reports in its trace.
inline constexpr char kVersion[] = "9.50.04.7";

// Process attach and detach (DllMain). Both always succeed. Attach only keeps
// the module: the owner, its configuration and the trace log are made at the
// first call into the library, outside the loader's lock.
void Attach(HINSTANCE module);
void Detach();

// The library's own module (null when the code is linked into a program).
HINSTANCE Module();
// The library's own owner (null before attach or when linked into a program).
TLSOwner* LibraryOwner();
// The entry rule of every export: the given owner, or the library's own,
// whose user configuration is then loaded once.
TLSOwner* EntryOwner(TLSOwner* given);
// Where the library's IN and OUT lines go: its own log, else the owner's.
TLSTrace* Trace(TLSOwner* owner);

// The reference count. Release never goes below zero.
unsigned long AddRef();
unsigned long Release();
unsigned long RefCount();

// One library reference for as long as it lives (an operation, a question,
// an object kept for a caller).
class TLibraryRef {
 public:
  TLibraryRef() { AddRef(); }
  ~TLibraryRef() { Release(); }
  TLibraryRef(const TLibraryRef&) : TLibraryRef() {}
  TLibraryRef& operator=(const TLibraryRef&) = default;
};

// Runs body; an exception that comes out of it is traced and turned into
// fallback. No exception crosses an export.
template <class R, class Body>
R Barrier(TLSOwner* owner, const char* name, R fallback, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& e) {
    LS_TRACE_LOG(Trace(owner), 3, "EXCEPTION: %s: %s", name, e.what());
  } catch (...) {
    LS_TRACE_LOG(Trace(owner), 3, "EXCEPTION: %s: unknown", name);
  }
  return fallback;
}

}  // namespace kvrcrypt
