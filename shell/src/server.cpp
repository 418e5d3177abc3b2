/*
 * Keeps the live count behind DllCanUnloadNow and serves the one class through TClassFactory,
 * whose CreateInstance builds a TAmbrelMenu. Factories, menu objects, server locks and running
 * commands each add to gAlive while they exist. Registration reads the crypt library's menu table
 * through its LSGetCryptMenu export and passes the entries that need a selection to
 * KVRRegisterShellHandler.
 */
#include "server.h"

#include <olectl.h>

#include <atomic>
#include <new>
#include <vector>

#include "context_menu.h"
#include "kvr/cryptapi.h"
#include "kvr/shell_handler.h"
#include "handles/dll_search.h"
#include "dlgload/dyn.h"
#include "handles/handle.h"

namespace ambrelshell {
namespace {

// Zero whenever the library may go: no state of it outlives DllCanUnloadNow.
std::atomic<long> gAlive{0};

class TClassFactory final : public IClassFactory {
 public:
  TClassFactory() { ServerAddRef(); }
  ~TClassFactory() { ServerRelease(); }
  TClassFactory(const TClassFactory&) = delete;
  TClassFactory& operator=(const TClassFactory&) = delete;

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    return Guarded([&]() -> HRESULT {
      if (!object) return E_POINTER;
      *object = nullptr;
      if (outer) return CLASS_E_NOAGGREGATION;
      auto* menu = new (std::nothrow) TAmbrelMenu();
      if (!menu) return E_OUTOFMEMORY;
      // The object starts with one reference; QueryInterface adds the caller's and Release drops
      // the first, so the caller holds the only one, or a failed query deletes the object.
      const HRESULT result = menu->QueryInterface(iid, object);
      menu->Release();
      return result;
    });
  }
  // Each lock counts as one more live thing until a matching unlock.
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) {
      ServerAddRef();
    } else {
      ServerRelease();
    }
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// The crypt library's menu table, read through its export from the library
// beside this one; empty when the library or the export is missing.
std::vector<TShellMenuCode> CryptMenu() {
  std::vector<TShellMenuCode> menu;
  const TLSLibrary library(LoadLibraryExW((LSProgramFolder() + L"\\" + KVRPCRYPT_LIBRARY_NAME).c_str(),
                                          nullptr, LS_LOAD_OWN_LIBRARY));
  if (!library) return menu;
  const auto read = reinterpret_cast<LSGetCryptMenuFn>(
      reinterpret_cast<void*>(GetProcAddress(library.get(), "LSGetCryptMenu")));
  if (!read) return menu;
  // The first call, with no buffer, gives the entry count; the second fills the entries and
  // returns how many it wrote, which may shrink the vector.
  std::vector<KVRCryptMenuEntry> entries(read(nullptr, 0));
  entries.resize(read(entries.data(), static_cast<DWORD>(entries.size())));
  for (KVRCryptMenuEntry& entry : entries) {
    if (!(entry.dwFlags & KVRCRYPT_MENU_NEEDS_SELECTION)) continue;  // the crypt assistant has no place here
    // The mask is terminated in its last character before it is copied, so an unterminated mask
    // from the library is cut rather than overrun.
    entry.szMask[KVRCRYPT_MENU_MASK_CHARS - 1] = L'\0';
    menu.push_back({entry.dwCode, entry.szMask});
  }
  return menu;
}

}  // namespace

void ServerAddRef() { ++gAlive; }
void ServerRelease() { --gAlive; }
bool ServerIdle() { return gAlive == 0; }

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  return Guarded([&]() -> HRESULT {
    if (!object) return E_POINTER;
    *object = nullptr;
    CLSID ours{};
    // Any class ID other than the handler's, or a failure to parse the handler's ID, is refused.
    if (FAILED(CLSIDFromString(kShellHandlerClassId, &ours)) || clsid != ours)
      return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) TClassFactory();
    if (!factory) return E_OUTOFMEMORY;
    // Same reference hand-over as CreateInstance.
    const HRESULT result = factory->QueryInterface(iid, object);
    factory->Release();
    return result;
  });
}

std::wstring LibraryPath() { return LSProgramFolder() + L"\\" + KVR_SHELL_LIBRARY_NAME; }

HRESULT RegisterServer() {
  return Guarded([]() -> HRESULT {
    const std::vector<TShellMenuCode> menu = CryptMenu();
    if (menu.empty()) return SELFREG_E_CLASS;  // without the crypt library the menu would be empty
    return KVRRegisterShellHandler(nullptr, LibraryPath(), menu) ? S_OK : SELFREG_E_CLASS;
  });
}

HRESULT UnregisterServer() {
  return Guarded([]() -> HRESULT { return KVRRemoveShellHandler(nullptr) ? S_OK : SELFREG_E_CLASS; });
}

}  // namespace ambrelshell
