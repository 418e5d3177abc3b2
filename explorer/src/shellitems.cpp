/*
 * Shell and file-system helpers for the explorer views: whether a folder has a subfolder, a path's
 * short form, shell icons and type names for file names, and whether a path lies on a fixed or
 * network drive. Type names are looked up once per lowercased extension and cached in
 * TLSTypeNames. When the shell gives no name, one is built from the extension. The drive-type
 * reader can be swapped through LSSetDriveTypeReader; with none set, GetDriveTypeW answers.
 */
#include "explorer/shellitems.h"

#include <shellapi.h>

#include <utility>

#include "ls/file.h"
#include "ls/walk.h"
#include "ls/texts.h"

// The walk stops at the first folder, because the callback then returns false; with no folder,
// found stays false.
bool LSHasSubDir(const std::wstring& folder) {
  bool found = false;
  LSForEachEntry(folder, [&found](const TLSDirEntry& entry) {
    found = entry.IsFolder();
    return !found;
  });
  return found;
}

std::wstring LSGetShortFileName(const std::wstring& path) {
  wchar_t buffer[MAX_PATH * 2];
  const DWORD n = GetShortPathNameW(path.c_str(), buffer, MAX_PATH * 2);
  // Keeps the given path when the call fails (0) or the name does not fit (a result at or above
  // the buffer size is the size needed).
  return n > 0 && n < MAX_PATH * 2 ? std::wstring(buffer, n) : path;
}

// An empty name asks for the generic folder icon. SHGFI_USEFILEATTRIBUTES lets the file be absent,
// since the icon is picked by name and attributes. Sizes above the small-icon metric get the large
// icon. The returned icon is the caller's to destroy.
HICON LSGetFileIcon(const std::wstring& name, int size) {
  SHFILEINFOW info{};
  const bool folder = name.empty();
  const UINT kind = size > GetSystemMetrics(SM_CXSMICON) ? SHGFI_LARGEICON : SHGFI_SMALLICON;
  if (!SHGetFileInfoW(folder ? L"folder" : name.c_str(),
                      folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                      SHGFI_ICON | kind | SHGFI_USEFILEATTRIBUTES)) {
    return nullptr;
  }
  return info.hIcon;
}

namespace {

TLSDriveTypeFn& DriveTypeReader() {
  static TLSDriveTypeFn reader;
  return reader;
}

}  // namespace

// Installs the new reader and returns the one it replaces; an empty function brings back
// GetDriveTypeW.
TLSDriveTypeFn LSSetDriveTypeReader(TLSDriveTypeFn reader) {
  std::swap(DriveTypeReader(), reader);
  return reader;
}

// Only drive-letter paths count: "C:\x" checks the root "C:\", while a UNC path such as
// "\\server\share" gives false.
bool LSIsFixedOrNetworkPath(const std::wstring& path) {
  if (path.size() < 2 || path[1] != L':') return false;
  const std::wstring root = {path[0], L':', L'\\'};
  const TLSDriveTypeFn& reader = DriveTypeReader();
  const UINT type = reader ? reader(root) : GetDriveTypeW(root.c_str());
  return type == DRIVE_FIXED || type == DRIVE_REMOTE;
}

// The lowercased extension with its dot: "Dir\Report.PDF" gives ".pdf". No dot, or a dot only in a
// folder name ("a.b\file"), gives an empty key.
std::wstring LSExtensionKey(const std::wstring& name) {
  const size_t slash = name.find_last_of(L"\\/");
  const size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return {};
  std::wstring ext = name.substr(dot);
  CharLowerBuffW(ext.data(), static_cast<DWORD>(ext.size()));
  return ext;
}

// ".pdf" gives "PDF - " followed by the file text; an empty key or a lone "." gives the file text
// alone.
std::wstring TLSTypeNames::Fallback(TLSOwner* owner, const std::wstring& extension) {
  std::wstring upper = extension.size() > 1 ? extension.substr(1) : std::wstring();
  if (upper.empty()) return XLS_TXT_DATEI(owner);
  CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  return upper + L" - " + XLS_TXT_DATEI(owner);
}

// Every name with the same extension gets the type found for the first one. The shell's answer is
// used when it is not empty, otherwise Fallback's.
const std::wstring& TLSTypeNames::Get(const std::wstring& name) {
  std::wstring key = LSExtensionKey(name);
  auto it = names_.find(key);
  if (it != names_.end()) return it->second;
  SHFILEINFOW info{};
  std::wstring type;
  if (SHGetFileInfoW(name.c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                     SHGFI_USEFILEATTRIBUTES | SHGFI_TYPENAME)) {
    type = info.szTypeName;
  }
  if (type.empty()) type = Fallback(owner_, key);
  return names_.emplace(std::move(key), std::move(type)).first->second;
}
