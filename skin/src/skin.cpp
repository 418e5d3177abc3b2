// KVRPSkin.dll: resources only, plus the usual reference count of a loadable library
// and a version number. The export names come from KVRPSkin.def so that both the
// 32-bit and the 64-bit build export them undecorated.
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "kvrskin/skin.h"

namespace {

HMODULE g_module = nullptr;
std::atomic<std::uint32_t> g_references{0};

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

// 0 and 1 are S_OK and S_FALSE, the answers COM expects from a function of this name.
HRESULT __stdcall DllCanUnloadNow() { return g_references.load() == 0 ? S_OK : S_FALSE; }

std::uint32_t __stdcall DllAddRef() { return g_references.fetch_add(1) + 1; }

std::uint32_t __stdcall DllRelease() {
  std::uint32_t current = g_references.load();
  while (current > 0 && !g_references.compare_exchange_weak(current, current - 1)) {
  }
  return current > 0 ? current - 1 : 0;
}

std::int32_t __stdcall FLS_KVR_VERSION() { return ambrel::skin::kVersion; }

}  // extern "C"
