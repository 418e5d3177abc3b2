#include "box/temp_area.h"

#include <windows.h>

#include <map>
#include <mutex>

#include "ls/errors.h"
#include "ls/file.h"
#include "ls/handle.h"
#include "ls/process_stamp.h"
#include "ls/trace.h"

namespace {

constexpr wchar_t kSource[] = L"BoxTemp";
constexpr const wchar_t* kOperations[] = {kBoxOpenFolder, kBoxCopyFolder, kBoxDragFolder};

TLSTrace* Log(TLSOwner* owner) { return owner ? owner->Trace() : nullptr; }

bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

DWORD Attributes(const std::wstring& path) { return GetFileAttributesW(LSLongPath(path).c_str()); }

// A folder that may be entered: not a link (a link is removed itself, never followed).
bool IsRealFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

struct TEntry {
  std::wstring path;
  std::wstring name;
  DWORD attributes;
};

std::vector<TEntry> Entries(const std::wstring& folder) {
  std::vector<TEntry> entries;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((LSLongPath(folder) + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") entries.push_back({folder + L"\\" + name, name, data.dwFileAttributes});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return entries;
}

// The markers this process holds, by folder.
std::mutex g_markersMutex;
std::map<std::wstring, TLSHandle> g_markers;

std::wstring OwnFolder(const TBoxPaths& paths, const wchar_t* operation) {
  return paths.TempFolder(operation) + L"\\" + LSProcessStampText(LSCurrentProcessStamp());
}

// Whether a running process holds the marker of a folder.
bool MarkerHeld(const std::wstring& folder) {
  const std::wstring marker = LSLongPath(folder + L"\\" + kBoxOwnerMarker);
  if (GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  TLSHandle probe(CreateFileW(marker.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr));
  return !probe && GetLastError() == ERROR_SHARING_VIOLATION;
}

// A folder of a process that still runs.
bool OwnerRuns(const TEntry& folder) {
  TLSProcessStamp stamp;
  return (LSParseProcessStamp(folder.name, &stamp) && LSProcessRuns(stamp)) || MarkerHeld(folder.path);
}

// Adds what may go at or below path to out; true when something below stays
// (a folder with kept copies), so that the folders above it stay too.
bool CollectUnlessKept(const TEntry& entry, std::vector<std::wstring>* out) {
  if (!IsRealFolder(entry.attributes)) {
    // An owner's marker goes with its owner.
    if (!SameName(entry.name, kBoxOwnerMarker)) out->push_back(entry.path);
    return false;
  }
  if (Attributes(entry.path + L"\\" + kBoxKeptMarker) != INVALID_FILE_ATTRIBUTES) return true;
  std::vector<std::wstring> inner;
  bool keeps = false;
  for (const TEntry& child : Entries(entry.path)) keeps = CollectUnlessKept(child, &inner) || keeps;
  if (keeps) {
    out->insert(out->end(), inner.begin(), inner.end());
  } else {
    out->push_back(entry.path);
  }
  return keeps;
}

bool IsMarker(const std::wstring& name) {
  return SameName(name, kBoxOwnerMarker) || SameName(name, kBoxKeptMarker);
}

bool HoldsFiles(const std::wstring& path, const std::wstring& name, DWORD attributes) {
  if (!IsRealFolder(attributes)) return attributes != INVALID_FILE_ATTRIBUTES && !IsMarker(name);
  for (const TEntry& child : Entries(path)) {
    if (HoldsFiles(child.path, child.name, child.attributes)) return true;
  }
  return false;
}

std::wstring FullPath(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  size = size ? GetFullPathNameW(path.c_str(), size, full.data(), nullptr) : 0;
  if (size == 0 || size >= full.size()) return {};
  full.resize(size);
  return full;
}

}  // namespace

bool EnsurePrivateFolder(TLSOwner* owner, const std::wstring& path) {
  return GetTLSFile(owner)->CreatePrivateDir(path);
}

std::wstring OwnTempFolder(TLSOwner* owner, const TBoxPaths& paths, const wchar_t* operation) {
  const std::wstring folder = OwnFolder(paths, operation);
  if (!EnsurePrivateFolder(owner, paths.tempArea) || !EnsureFolder(owner, folder)) {
    LS_FAIL(owner ? owner->ErrHandler() : nullptr, kSource, L"OwnTempFolder failed!");
    return {};
  }
  std::lock_guard lock(g_markersMutex);
  TLSHandle& marker = g_markers[folder];
  if (!marker) {
    // Open for as long as the process runs; others may see it but not remove it.
    marker.reset(CreateFileW(LSLongPath(folder + L"\\" + kBoxOwnerMarker).c_str(), GENERIC_READ,
                             FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!marker) {
      LS_TRACE_LOG(Log(owner), 3, "OwnTempFolder: no marker in %s (%lu)", LSU8(folder).c_str(),
                   GetLastError());
    }
  }
  return folder;
}

void ReleaseOwnTempFolder(const TBoxPaths& paths, const wchar_t* operation) {
  std::lock_guard lock(g_markersMutex);
  g_markers.erase(OwnFolder(paths, operation));
}

std::vector<std::wstring> TempLeftovers(const TBoxPaths& paths, std::initializer_list<const wchar_t*> own) {
  const std::wstring ownName = LSProcessStampText(LSCurrentProcessStamp());
  std::vector<std::wstring> leftovers;
  for (const TEntry& top : Entries(paths.tempArea)) {
    const wchar_t* operation = nullptr;
    for (const wchar_t* known : kOperations) {
      if (SameName(top.name, known)) operation = known;
    }
    if (!operation || !IsRealFolder(top.attributes)) {
      CollectUnlessKept(top, &leftovers);  // nobody's
      continue;
    }
    bool ownIncluded = false;
    for (const wchar_t* wanted : own) ownIncluded = ownIncluded || operation == wanted;
    for (const TEntry& entry : Entries(top.path)) {
      if (IsRealFolder(entry.attributes) && SameName(entry.name, ownName)) {
        if (ownIncluded) CollectUnlessKept(entry, &leftovers);
      } else if (!IsRealFolder(entry.attributes) || !OwnerRuns(entry)) {
        CollectUnlessKept(entry, &leftovers);
      }
    }
  }
  return leftovers;
}

bool HoldsPlainCopies(const std::vector<std::wstring>& paths) {
  for (const std::wstring& path : paths) {
    if (HoldsFiles(path, path.substr(path.find_last_of(L'\\') + 1), Attributes(path))) return true;
  }
  return false;
}

bool WipeTempLeftovers(TLSOwner* owner, const TBoxPaths& paths, int level,
                       std::initializer_list<const wchar_t*> own) {
  TBoxBusyLock lock(owner);
  const std::vector<std::wstring> leftovers = TempLeftovers(paths, own);
  for (const wchar_t* operation : own) ReleaseOwnTempFolder(paths, operation);
  bool ok = true;
  for (const std::wstring& path : leftovers) {
    const bool removed = IsRealFolder(Attributes(path)) ? TLSTree(owner).DoRemoveDirs(path, level, true)
                                                        : TLSFile(owner).RmvFile(path, level);
    ok = removed && ok;
  }
  LS_TRACE_LOG(Log(owner), 3, "WipeTempLeftovers: %zu left behind by ended programs, all gone = %d",
               leftovers.size(), ok);
  return ok;
}

bool MarkKeptCopy(const std::wstring& copy) {
  const std::wstring marker = copy.substr(0, copy.find_last_of(L'\\') + 1) + kBoxKeptMarker;
  TLSHandle file(CreateFileW(LSLongPath(marker).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  static constexpr char kText[] =
      "This folder holds changes that could not be stored in the box. Store them again, then remove the folder.\r\n";
  DWORD written = 0;
  return GetLastError() == ERROR_ALREADY_EXISTS ||
         WriteFile(file.get(), kText, sizeof kText - 1, &written, nullptr);
}

std::wstring PlainCopyPath(const std::wstring& folder, const std::wstring& shownName) {
  if (!IsValidEntryName(shownName)) return {};
  const std::wstring path = folder + L"\\" + shownName;
  // What the system makes of the path: it must be the folder and the name, unchanged.
  const std::wstring full = FullPath(path);
  const std::wstring base = FullPath(folder);
  const size_t slash = full.find_last_of(L'\\');
  if (full.empty() || base.empty() || slash == std::wstring::npos || !SameName(full.substr(0, slash), base) ||
      full.substr(slash + 1) != shownName) {
    return {};
  }
  return path;
}
