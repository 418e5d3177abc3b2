/*
 * Decides where a path lies by comparing canonical forms: LSFullPath, then any short alias
 * expanded on disk, then no trailing separator. IsInsideFolder, IsTempPath and IsSystemPath all
 * compare through Canonical and InsideCanonical, so "C:\PROGRA~1\x" lies inside "C:\Program Files"
 * when the disk knows that alias. The system folders are read once per process and kept.
 * IsDriveRoot looks at the text alone and never at the disk. FailureOnPath builds a message and
 * sets the thread's last error to code.
 */
#include "pathrules.h"

#include <windows.h>

#include <vector>

#include "ls/errors.h"
#include "ls/path.h"

namespace kvrcrypt {
namespace {

// The full path with long names (no "PROGRA~1"), without a trailing separator.
std::wstring Canonical(const std::wstring& path) {
  std::wstring full = LSFullPath(path);
  // A path with no full form gives an empty result, and InsideCanonical never counts an empty path
  // as inside anything.
  if (full.empty()) return {};
  // Only a short alias ("PROGRA~1") needs the disk to learn its long name.
  const DWORD longSize =
      full.find(L'~') == std::wstring::npos ? 0 : GetLongPathNameW(full.c_str(), nullptr, 0);
  // longSize counts the terminator and the second call returns the length without it. If the name
  // grew between the calls (n >= longSize) or the call failed (n 0), the full path stays as it
  // was.
  if (longSize) {
    std::wstring longer(longSize, L'\0');
    const DWORD n = GetLongPathNameW(full.c_str(), longer.data(), longSize);
    if (n && n < longSize) full = longer.substr(0, n);
  }
  return LSRemoveTrailingSeparator(full);
}

bool InsideCanonical(const std::wstring& path, const std::wstring& folder) {
  // A path counts as inside its own folder. An empty folder contains nothing.
  return !path.empty() && !folder.empty() && (LSIsSamePath(path, folder) || LSIsInside(path, folder));
}

std::wstring Folder(UINT(WINAPI* get)(LPWSTR, UINT)) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  // These calls return the length without the terminator, or a larger size when the buffer is
  // short. Both that case and 0 give an empty folder.
  const UINT n = get(buffer.data(), static_cast<UINT>(buffer.size()));
  return n && n < buffer.size() ? std::wstring(buffer.data(), n) : std::wstring();
}

}  // namespace

bool IsInsideFolder(const std::wstring& path, const std::wstring& folder) {
  return InsideCanonical(Canonical(path), Canonical(folder));
}

std::wstring CanonicalPath(const std::wstring& path) { return Canonical(path); }

std::wstring UserTempFolder() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
  // GetTempPathW works the same way: a length of 0, or one that does not fit the buffer, gives an
  // empty folder.
  return LSRemoveTrailingSeparator(std::wstring(buffer, n && n < MAX_PATH + 2 ? n : 0));
}

bool IsTempPath(const std::wstring& path) {
  const std::wstring temp = UserTempFolder();
  // With no temporary folder known, no path counts as temporary.
  return !temp.empty() && IsInsideFolder(path, temp);
}

bool IsSystemPath(const std::wstring& path) {
  // Asked for every file a clean-up removes: the folders are looked up once.
  static const std::vector<std::wstring> systemFolders = [] {
    std::vector<std::wstring> folders;
    for (UINT(WINAPI * get)(LPWSTR, UINT) :
         {&GetWindowsDirectoryW, &GetSystemWindowsDirectoryW, &GetSystemDirectoryW}) {
      // A folder that cannot be read is left out, not stored as an empty entry.
      const std::wstring folder = Canonical(Folder(get));
      if (!folder.empty()) folders.push_back(folder);
    }
    return folders;
  }();
  const std::wstring p = Canonical(path);
  for (const std::wstring& folder : systemFolders) {
    if (InsideCanonical(p, folder)) return true;
  }
  return false;
}

bool IsDriveRoot(const std::wstring& path) {
  const std::wstring p = LSRemoveTrailingSeparator(LSWithoutLongPrefix(path));
  // Both "C:" and "C:\" pass, whatever the separator removal leaves of a root. "C:\x" has 4
  // characters and fails.
  return (p.size() == 2 || (p.size() == 3 && LSIsSeparator(p[2]))) && p[1] == L':' && iswalpha(p[0]);
}

std::wstring FailureOnPath(const std::wstring& path, unsigned long code) {
  const std::wstring text = L"'" + path + L"': " + LSSystemErrorText(code);
  SetLastError(code);
  return text;
}

}  // namespace kvrcrypt
