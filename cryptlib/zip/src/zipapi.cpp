#include "zipapi.h"

#include <mutex>
#include <vector>

#include "ls/dll_search.h"
#include "ls/path.h"

namespace {

struct Binding {
  std::mutex mutex;
  HMODULE module = nullptr;
  bool loadedHere = false;
  long users = 0;
  TLSZipApi api;
};

Binding& Process() {
  static Binding binding;
  return binding;
}

// The folder of the module (program or DLL) this code is linked into: the
// library is looked for there alone, never along the search path.
std::wstring OwnModuleFolder() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&OwnModuleFolder), &self)) {
    return {};
  }
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) return LSSplitPath(std::wstring(path.data(), n)).folder;
    path.resize(path.size() * 2);
  }
}

// The names tried in turn: the family's older 32-bit name comes second.
std::vector<std::wstring> CandidateNames() {
  if (sizeof(void*) == 8) return {KVRCPR_LIBRARY_NAME_64};
  return {KVRCPR_LIBRARY_NAME_32, L"KVRCpr32.DLL"};
}

template <class Fn>
Fn Proc(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

void Resolve(Binding& b) {
  TLSZipApi& api = b.api;
  bool complete = true;
#define LS_ZIP_API_RESOLVE(member, name, type)              \
  if (!api.member) api.member = Proc<type>(b.module, name); \
  complete = complete && api.member != nullptr;
  LS_ZIP_API_TABLE(LS_ZIP_API_RESOLVE)
#undef LS_ZIP_API_RESOLVE
  api.addRef = Proc<kvrCprDllAddRefFn>(b.module, "DllAddRef");
  api.release = Proc<kvrCprDllReleaseFn>(b.module, "DllRelease");
  api.canUnloadNow = Proc<kvrCprDllCanUnloadNowFn>(b.module, "DllCanUnloadNow");
  api.complete = complete;
}

}  // namespace

const wchar_t* LSZipLibraryName() {
  return sizeof(void*) == 8 ? KVRCPR_LIBRARY_NAME_64 : KVRCPR_LIBRARY_NAME_32;
}

const TLSZipApi* LSBindZipApi() {
  Binding& b = Process();
  std::lock_guard<std::mutex> lock(b.mutex);
  if (!b.module) {
    const std::wstring folder = OwnModuleFolder();
    for (const std::wstring& name : CandidateNames()) {
      if (folder.empty()) break;
      const std::wstring path = LSJoinPath(folder, name);
      b.module = GetModuleHandleW(path.c_str());
      b.loadedHere = false;
      if (!b.module) {
        b.module = LoadLibraryExW(path.c_str(), nullptr, LS_LOAD_OWN_LIBRARY);
        b.loadedHere = b.module != nullptr;
      }
      if (b.module) break;
    }
    if (!b.module) return nullptr;
    Resolve(b);
  }
  ++b.users;
  if (b.api.addRef) b.api.addRef();
  return &b.api;
}

// The last user releases the library's reference; the library is freed only
// when this layer loaded it, it reports nothing in use, and the process is not
// closing (no FreeLibrary while the process ends). Its calls are forgotten with
// it: a library loaded again may sit elsewhere.
void LSUnbindZipApi(bool processClosing) {
  Binding& b = Process();
  std::lock_guard<std::mutex> lock(b.mutex);
  if (b.users <= 0 || --b.users > 0) return;
  if (b.api.release) b.api.release();
  const bool unused = !b.api.canUnloadNow || b.api.canUnloadNow() == S_OK;
  if (b.loadedHere && unused && !processClosing) FreeLibrary(b.module);
  b.module = nullptr;
  b.loadedHere = false;
  b.api = TLSZipApi{};
}
