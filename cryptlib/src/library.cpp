#include "library.h"

#include <atomic>
#include <mutex>

#include "kvr/settings.h"

namespace kvrcrypt {
namespace {

HINSTANCE g_module = nullptr;
std::once_flag g_started;
std::atomic<TLSOwner*> g_owner{nullptr};

// The library's owner with its configuration and trace log. Made on first
// use: these read files and the shell's folders, which must not happen under
// the loader's lock of DllMain.
void Start() {
  bool result = false;
  TLSOwner* owner = GetLSOwnerHandle(kModuleName, nullptr, &result, false, kSettingsRoot);
  TOstrelReg::DoGetUserConfigXML(owner, nullptr, L"UserConfig.XML", false);
  LS_TRACE_INIT(owner, owner->Trace(), 5, nullptr, true);
  g_owner.store(owner);
  LS_TRACE_LOG(owner->Trace(), 3, "DBGINFO: DLL_PROCESS_ATTACH - VER = '%s', MODUL = '%s'", kVersion,
               "KVRPCrypt.dll");
}

TLSOwner* Own() {
  if (!g_module) return nullptr;  // linked into a program: its callers bring their owner
  std::call_once(g_started, Start);
  return g_owner.load();
}
// Several threads of the caller and the library's workers touch it.
std::atomic<unsigned long> g_refs{0};

}  // namespace

void Attach(HINSTANCE module) { g_module = module; }

void Detach() {
  TLSOwner* owner = g_owner.exchange(nullptr);
  if (!owner) return;
  LS_TRACE_LOG(owner->Trace(), 3, "DBGINFO: DLL_PROCESS_DETACH - VER = '%s', MODUL = '%s'", kVersion,
               "KVRPCrypt.dll");
  LS_TRACE_CLOSE(owner);
  owner->Release();
}

HINSTANCE Module() { return g_module; }

TLSOwner* LibraryOwner() { return Own(); }

TLSOwner* EntryOwner(TLSOwner* given) {
  if (given) return given;
  TLSOwner* own = Own();
  if (own && !own->IsUserConfigLoaded())
    TOstrelReg::DoGetUserConfigXML(own, nullptr, L"UserConfig.XML", false);
  return own;
}

TLSTrace* Trace(TLSOwner* owner) {
  TLSOwner* own = Own();
  if (own && own->Trace()) return own->Trace();
  return owner ? owner->Trace() : nullptr;
}

unsigned long AddRef() { return ++g_refs; }

unsigned long Release() {
  unsigned long current = g_refs.load();
  while (current > 0 && !g_refs.compare_exchange_weak(current, current - 1)) {
  }
  return current > 0 ? current - 1 : 0;
}

unsigned long RefCount() { return g_refs.load(); }

}  // namespace kvrcrypt
