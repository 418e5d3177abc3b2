#include "zipapi.h"

#include <mutex>
#include <vector>

#include "handles/module.h"

namespace {

struct Binding {
  std::mutex mutex;
  TLSOwnLibrary module;
  long users = 0;
  TLSZipApi api;
  // Goes while the process ends: the library stays (no FreeLibrary then).
  ~Binding() { module.Keep(); }
};

Binding& Process() {
  static Binding binding;
  return binding;
}

// The names tried in turn: the family's older 32-bit name comes second.
std::vector<std::wstring> CandidateNames() {
  if (sizeof(void*) == 8) return {KVRCPR_LIBRARY_NAME_64};
  return {KVRCPR_LIBRARY_NAME_32, L"KVRCpr32.DLL"};
}

void Resolve(Binding& b) {
  TLSZipApi& api = b.api;
  bool complete = true;
#define LS_ZIP_API_RESOLVE(member, name, type)             \
  if (!api.member) api.member = b.module.Proc<type>(name); \
  complete = complete && api.member != nullptr;
  LS_ZIP_API_TABLE(LS_ZIP_API_RESOLVE)
#undef LS_ZIP_API_RESOLVE
  api.addRef = b.module.Proc<kvrCprDllAddRefFn>("DllAddRef");
  api.release = b.module.Proc<kvrCprDllReleaseFn>("DllRelease");
  api.canUnloadNow = b.module.Proc<kvrCprDllCanUnloadNowFn>("DllCanUnloadNow");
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
    // From this module's folder alone, never along the search path.
    for (const std::wstring& name : CandidateNames()) {
      b.module = TLSOwnLibrary(name);
      if (b.module) break;
    }
    if (!b.module) return nullptr;
    Resolve(b);
  }
  ++b.users;
  if (b.api.addRef) b.api.addRef();
  return &b.api;
}

// The last user releases the library's reference; this layer's load is undone
// only when the library reports nothing in use and the process is not closing
// (no FreeLibrary while the process ends). Its calls are forgotten with
// it: a library loaded again may sit elsewhere.
void LSUnbindZipApi(bool processClosing) {
  Binding& b = Process();
  std::lock_guard<std::mutex> lock(b.mutex);
  if (b.users <= 0 || --b.users > 0) return;
  if (b.api.release) b.api.release();
  const bool unused = !b.api.canUnloadNow || b.api.canUnloadNow() == S_OK;
  if (!unused || processClosing) b.module.Keep();
  b.module.Unload();
  b.api = TLSZipApi{};
}
