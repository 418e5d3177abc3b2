#include "kvr/skin.h"

#include <mutex>

#include "kvr/paths.h"
#include "ls/trace.h"

namespace {

// The skin library is mapped once per process as a resource file: nothing of
// it runs, so a planted DLL of that name cannot execute code in our process.
HMODULE SkinModule() {
  static HMODULE module = [] {
    const std::wstring path = KVRProgramFolder() + L"\\KVRPSkin.dll";
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  }();
  return module;
}

}  // namespace

SIZE TLSImage::Size() const {
  BITMAP info{};
  if (!bitmap_ || !GetObjectW(bitmap_, sizeof info, &info)) return SIZE{0, 0};
  return SIZE{info.bmWidth, info.bmHeight};
}

bool FLS_KVRLoadBitmap(TLSOwner* owner, int id, TLSImage* image, const wchar_t* moduleName,
                       const wchar_t* buildVersion) {
  TLSTrace* log = LSLog(owner);
  HMODULE skin = SkinModule();
  HBITMAP bitmap = nullptr;
  if (skin && image) {
    bitmap =
        static_cast<HBITMAP>(LoadImageW(skin, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  }
  LS_TRACE_LOG(log, 4, "FLS_KVRLoadBitmap: %d for %s %s: %s", id, LSU8(moduleName ? moduleName : L"").c_str(),
               LSU8(buildVersion ? buildVersion : L"").c_str(), bitmap ? "loaded" : "not found");
  if (!bitmap) return false;
  image->reset(bitmap);
  return true;
}
