#include "kvr/paths.h"

#include <vector>

std::wstring KVRProgramFolder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      std::wstring path(buffer.data(), n);
      const auto slash = path.find_last_of(L'\\');
      return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::wstring KVRKnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path))) folder = path;
  CoTaskMemFree(path);
  return folder;
}

std::wstring KVRUserDataFolder(TLSOwner* owner) {
  if (owner && owner->HasFlag(LS_OWNER_PORTABLE)) return KVRProgramFolder();
  std::wstring folder = KVRKnownFolder(FOLDERID_RoamingAppData);
  if (folder.empty()) return KVRProgramFolder();
  folder += L"\\Ambrel";
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}
