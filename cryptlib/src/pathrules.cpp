#include "pathrules.h"

#include <windows.h>

#include <vector>

#include "ls/path.h"

namespace kvrcrypt {
namespace {

// The full path with long names (no "PROGRA~1"), without a trailing separator.
std::wstring Canonical(const std::wstring& path) {
  if (path.empty()) return {};
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  size = size ? GetFullPathNameW(path.c_str(), size, full.data(), nullptr) : 0;
  full.resize(size);
  if (full.empty()) return {};
  const DWORD longSize = GetLongPathNameW(full.c_str(), nullptr, 0);
  if (longSize) {
    std::wstring longer(longSize, L'\0');
    const DWORD n = GetLongPathNameW(full.c_str(), longer.data(), longSize);
    if (n && n < longSize) full = longer.substr(0, n);
  }
  return LSRemoveTrailingSeparator(full);
}

std::wstring Folder(UINT (WINAPI* get)(LPWSTR, UINT)) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  const UINT n = get(buffer.data(), static_cast<UINT>(buffer.size()));
  return n && n < buffer.size() ? std::wstring(buffer.data(), n) : std::wstring();
}

std::wstring TempFolder() {
  std::vector<wchar_t> buffer(MAX_PATH + 2);
  const DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  return n && n < buffer.size() ? std::wstring(buffer.data(), n) : std::wstring();
}

}  // namespace

bool IsInsideFolder(const std::wstring& path, const std::wstring& folder) {
  const std::wstring p = Canonical(path), f = Canonical(folder);
  return !p.empty() && !f.empty() && (LSIsSamePath(p, f) || LSIsInside(p, f));
}

bool IsTempPath(const std::wstring& path) {
  const std::wstring temp = TempFolder();
  return !temp.empty() && IsInsideFolder(path, temp);
}

bool IsSystemPath(const std::wstring& path) {
  for (const std::wstring& folder :
       {Folder(GetWindowsDirectoryW), Folder(GetSystemWindowsDirectoryW), Folder(GetSystemDirectoryW)}) {
    if (!folder.empty() && IsInsideFolder(path, folder)) return true;
  }
  return false;
}

bool IsDriveRoot(const std::wstring& path) {
  const std::wstring p = LSRemoveTrailingSeparator(LSWithoutLongPrefix(path));
  return (p.size() == 2 || (p.size() == 3 && LSIsSeparator(p[2]))) && p[1] == L':' && iswalpha(p[0]);
}

}  // namespace kvrcrypt
