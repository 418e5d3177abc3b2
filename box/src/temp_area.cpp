#include "box/temp_area.h"

#include <windows.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "ls/errors.h"
#include "ls/file.h"
#include "handles/handle.h"
#include "ls/path.h"
#include "ls/process_stamp.h"
#include "ls/strings.h"
#include "ls/trace.h"
#include "ls/walk.h"

namespace {

constexpr wchar_t kSource[] = L"BoxTemp";
constexpr int kMaxCopyFolders = 1000;

DWORD Attributes(const std::wstring& path) { return GetFileAttributesW(LSLongPath(path).c_str()); }

// A folder that may be entered: not a link (a link is removed itself, never followed).
bool IsRealFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}
bool IsRealFolder(const TLSDirEntry& entry) { return entry.IsFolder() && !entry.IsLink(); }

std::vector<TLSDirEntry> Entries(const std::wstring& folder) {
  std::vector<TLSDirEntry> entries;
  LSForEachEntry(folder, [&](const TLSDirEntry& entry) {
    entries.push_back(entry);
    return true;
  });
  return entries;
}

// ---- What an opened copy was: its record beside it ----

// The record of a copy: "~$AMBRLOPEN-{hash of the name}.TXT" in its folder (a
// name of any length fits), holding the copy's name, last write time and size.
std::wstring RecordPathOf(const std::wstring& copy) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a: the same in every build
  for (wchar_t c : LSFileName(copy)) hash = (hash ^ static_cast<uint16_t>(c)) * 1099511628211ull;
  std::wstring name = kBoxOpenedRecordPrefix;
  for (int shift = 60; shift >= 0; shift -= 4) name += L"0123456789ABCDEF"[(hash >> shift) & 0xF];
  return LSJoinPath(LSSplitPath(copy).folder, name + L".TXT");
}

struct TCopyState {
  uint64_t writeTime = 0;
  uint64_t size = 0;
  bool operator==(const TCopyState&) const = default;
};

bool StateOf(const std::wstring& path, TCopyState* state) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(LSLongPath(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  state->writeTime = uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32 | data.ftLastWriteTime.dwLowDateTime;
  state->size = uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
  return true;
}

// The text of a record: name, write time and size, one a line.
std::string RecordText(const std::wstring& copy, const TCopyState& state) {
  return LSU8(LSFileName(copy)) + "\n" + std::to_string(state.writeTime) + "\n" + std::to_string(state.size) +
         "\n";
}

// The state the record of a copy holds; false without a whole record of that copy.
bool RecordedState(const std::wstring& copy, TCopyState* state) {
  TLSHandle file(CreateFileW(LSLongPath(RecordPathOf(copy)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr));
  char buffer[1024];
  DWORD read = 0;
  if (!file || !ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) return false;
  const std::string text(buffer, read);
  const size_t first = text.find('\n');
  const size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
  if (second == std::string::npos) return false;
  const TCopyState recorded{std::strtoull(text.c_str() + first + 1, nullptr, 10),
                            std::strtoull(text.c_str() + second + 1, nullptr, 10)};
  // Exactly what RecordOpenedCopy writes for this copy, nothing cut or added.
  if (text != RecordText(copy, recorded)) return false;
  *state = recorded;
  return true;
}

// A copy whose program changed it after it was recorded: its changes are in no
// stored file. A copy without a record (its program ended before one was
// written, or a build without records made it) counts as unchanged.
bool ChangedSinceRecorded(const std::wstring& copy) {
  TCopyState recorded, now;
  return RecordedState(copy, &recorded) && StateOf(copy, &now) && !(now == recorded);
}

bool IsRecord(const std::wstring& name) { return LSStartsWithNoCase(name, kBoxOpenedRecordPrefix); }

// ---- Owners of folders ----

// The markers this process holds, by folder.
std::mutex g_markersMutex;
std::map<std::wstring, TLSHandle> g_markers;

std::wstring OwnFolder(const TBoxPaths& paths, const wchar_t* operation) {
  return LSJoinPath(paths.TempFolder(operation), LSProcessStampText(LSCurrentProcessStamp()));
}

// Whether a running process holds the marker of a folder.
bool MarkerHeld(const std::wstring& folder) {
  const std::wstring marker = LSLongPath(LSJoinPath(folder, kBoxOwnerMarker));
  if (GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  TLSHandle probe(CreateFileW(marker.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr));
  return !probe && GetLastError() == ERROR_SHARING_VIOLATION;
}

// A folder of a process that still runs.
bool OwnerRuns(const TLSDirEntry& folder) {
  TLSProcessStamp stamp;
  return (LSParseProcessStamp(folder.name, &stamp) && LSProcessRuns(stamp)) || MarkerHeld(folder.path);
}

// ---- What a clean-up takes ----

// What a clean-up finds: what it removes, and the changed copies it keeps.
struct TCleanUp {
  std::vector<std::wstring> leftovers;
  std::vector<std::wstring> changedCopies;
};

// Adds what may go at or below entry to the clean-up; true when something
// below stays (a folder with kept copies, a changed copy), so that the folders
// above it stay too.
bool CollectUnlessKept(const TLSDirEntry& entry, TCleanUp* out) {
  if (!IsRealFolder(entry)) {
    // An owner's marker goes with its owner.
    if (LSEqualNoCase(entry.name, kBoxOwnerMarker)) return false;
    if (ChangedSinceRecorded(entry.path)) {
      out->changedCopies.push_back(entry.path);
      return true;
    }
    out->leftovers.push_back(entry.path);
    return false;
  }
  if (Attributes(LSJoinPath(entry.path, kBoxKeptMarker)) != INVALID_FILE_ATTRIBUTES) return true;
  TCleanUp inner;
  bool keeps = false;
  for (const TLSDirEntry& child : Entries(entry.path)) keeps = CollectUnlessKept(child, &inner) || keeps;
  out->changedCopies.insert(out->changedCopies.end(), inner.changedCopies.begin(), inner.changedCopies.end());
  if (keeps) {
    out->leftovers.insert(out->leftovers.end(), inner.leftovers.begin(), inner.leftovers.end());
  } else {
    out->leftovers.push_back(entry.path);
  }
  return keeps;
}

TCleanUp FindLeftovers(const TBoxPaths& paths, std::initializer_list<const wchar_t*> own) {
  const std::wstring ownName = LSProcessStampText(LSCurrentProcessStamp());
  TCleanUp found;
  // An area that is a link is never listed through (WipeAreaLeftovers refuses it).
  if (!IsRealFolder(Attributes(paths.tempArea))) return found;
  for (const TLSDirEntry& top : Entries(paths.tempArea)) {
    bool isOperation = false;
    for (const std::wstring& known : paths.tempOperations)
      isOperation = isOperation || LSEqualNoCase(top.name, known);
    if (!isOperation || !IsRealFolder(top)) {
      CollectUnlessKept(top, &found);  // nobody's
      continue;
    }
    bool ownIncluded = false;
    for (const wchar_t* wanted : own) ownIncluded = ownIncluded || LSEqualNoCase(top.name, wanted);
    for (const TLSDirEntry& entry : Entries(top.path)) {
      if (IsRealFolder(entry) && LSEqualNoCase(entry.name, ownName)) {
        if (ownIncluded) CollectUnlessKept(entry, &found);
      } else if (!IsRealFolder(entry) || !OwnerRuns(entry)) {
        CollectUnlessKept(entry, &found);
      }
    }
  }
  return found;
}

bool IsMarker(const std::wstring& name) {
  return LSEqualNoCase(name, kBoxOwnerMarker) || LSEqualNoCase(name, kBoxKeptMarker) || IsRecord(name);
}

bool HoldsFiles(const TLSDirEntry& entry) {
  if (!IsRealFolder(entry)) return !IsMarker(entry.name);
  for (const TLSDirEntry& child : Entries(entry.path)) {
    if (HoldsFiles(child)) return true;
  }
  return false;
}

}  // namespace

bool EnsurePrivateFolder(TLSOwner* owner, const std::wstring& path) {
  return GetTLSFile(owner)->CreatePrivateDir(path);
}

std::wstring OwnTempFolder(TLSOwner* owner, const TBoxPaths& paths, const wchar_t* operation) {
  const std::wstring folder = OwnFolder(paths, operation);
  // Every level is checked: none may be a link or someone else's.
  if (!EnsurePrivateFolder(owner, paths.tempArea) ||
      !EnsurePrivateFolder(owner, paths.TempFolder(operation)) || !EnsurePrivateFolder(owner, folder)) {
    LS_FAIL(LSErr(owner), kSource, L"OwnTempFolder failed!");
    return {};
  }
  std::lock_guard lock(g_markersMutex);
  TLSHandle& marker = g_markers[folder];
  if (!marker) {
    // Open for as long as the process runs; others may see it but not remove it.
    marker.reset(CreateFileW(LSLongPath(LSJoinPath(folder, kBoxOwnerMarker)).c_str(), GENERIC_READ,
                             FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!marker) {
      LS_TRACE_LOG(LSLog(owner), 3, "OwnTempFolder: no marker in %s (%lu)", LSU8(folder).c_str(),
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
  return FindLeftovers(paths, own).leftovers;
}

std::vector<std::wstring> KeepChangedLeftovers(TLSOwner* owner, const TBoxPaths& paths,
                                               std::initializer_list<const wchar_t*> own) {
  std::vector<std::wstring> kept;
  for (const std::wstring& copy : FindLeftovers(paths, own).changedCopies) {
    const std::wstring place = KeepChangedCopy(owner, copy, paths.keptFolder);
    LS_TRACE_LOG(LSLog(owner), 3, "KeepChangedLeftovers: a changed copy left behind is kept at %s",
                 LSU8(place).c_str());
    if (!place.empty()) kept.push_back(place);
  }
  return kept;
}

bool HoldsPlainCopies(const std::vector<std::wstring>& paths) {
  for (const std::wstring& path : paths) {
    TLSDirEntry entry;
    if (LSGetDirEntry(path, &entry) && HoldsFiles(entry)) return true;
  }
  return false;
}

bool WipeTempLeftovers(TLSOwner* owner, const TBoxPaths& paths, int level,
                       std::initializer_list<const wchar_t*> own) {
  TBoxBusyLock lock(owner);
  return WipeAreaLeftovers(owner, paths, level, own);
}

bool WipeAreaLeftovers(TLSOwner* owner, const TBoxPaths& paths, int level,
                       std::initializer_list<const wchar_t*> own) {
  // Nothing is listed or wiped in an area that someone else prepared.
  if (Attributes(paths.tempArea) != INVALID_FILE_ATTRIBUTES && !EnsurePrivateFolder(owner, paths.tempArea)) {
    LS_TRACE_LOG(LSLog(owner), 3, "WipeAreaLeftovers: %s refused, nothing wiped",
                 LSU8(paths.tempArea).c_str());
    return false;
  }
  // Changes that reached no stored file leave the temporary area first.
  KeepChangedLeftovers(owner, paths, own);
  const std::vector<std::wstring> leftovers = TempLeftovers(paths, own);
  for (const wchar_t* operation : own) ReleaseOwnTempFolder(paths, operation);
  bool ok = true;
  for (const std::wstring& path : leftovers) {
    const bool removed = IsRealFolder(Attributes(path)) ? TLSTree(owner).DoRemoveDirs(path, level, true)
                                                        : TLSFile(owner).RmvFile(path, level);
    ok = removed && ok;
  }
  LS_TRACE_LOG(LSLog(owner), 3, "WipeAreaLeftovers: %zu left behind in %s by ended programs, all gone = %d",
               leftovers.size(), LSU8(paths.tempArea).c_str(), ok);
  return ok;
}

bool MarkKeptCopy(const std::wstring& copy) {
  const std::wstring marker = LSJoinPath(LSSplitPath(copy).folder, kBoxKeptMarker);
  TLSHandle file(CreateFileW(LSLongPath(marker).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  static constexpr char kText[] =
      "This folder holds changes that could not be stored in the box. Store them again, then remove the folder.\r\n";
  DWORD written = 0;
  return GetLastError() == ERROR_ALREADY_EXISTS ||
         WriteFile(file.get(), kText, sizeof kText - 1, &written, nullptr);
}

bool RecordOpenedCopy(const std::wstring& copy) {
  TCopyState state;
  if (!StateOf(copy, &state)) return false;
  const std::string text = RecordText(copy, state);
  TLSHandle file(CreateFileW(LSLongPath(RecordPathOf(copy)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_HIDDEN, nullptr));
  DWORD written = 0;
  return file && WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

void ForgetOpenedCopy(const std::wstring& copy) {
  const std::wstring record = LSLongPath(RecordPathOf(copy));
  SetFileAttributesW(record.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(record.c_str());
}

std::wstring KeepChangedCopy(TLSOwner* owner, const std::wstring& copy, const std::wstring& keptFolder) {
  const std::wstring kept = keptFolder.empty() || !EnsurePrivateFolder(owner, keptFolder)
                                ? std::wstring()
                                : ReservePlainCopyPath(keptFolder, LSFileName(copy));
  if (!kept.empty() &&
      MoveFileExW(LSLongPath(copy).c_str(), LSLongPath(kept).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
    ForgetOpenedCopy(copy);
    return kept;
  }
  // A program that still holds the copy lets it be read, not moved: what is
  // kept now is safe, and only a later change counts again.
  if (!kept.empty() && CopyFileW(LSLongPath(copy).c_str(), LSLongPath(kept).c_str(), FALSE)) {
    RecordOpenedCopy(copy);
    return kept;
  }
  if (!kept.empty()) DeleteFileW(LSLongPath(kept).c_str());    // the empty placeholder
  if (Attributes(copy) == INVALID_FILE_ATTRIBUTES) return {};  // gone meanwhile: nothing to keep
  // It stays where it is, and no clean-up takes it.
  MarkKeptCopy(copy);
  ForgetOpenedCopy(copy);
  return copy;
}

std::wstring PlainCopyPath(const std::wstring& folder, const std::wstring& shownName) {
  if (!IsValidEntryName(shownName)) return {};
  const std::wstring path = LSJoinPath(folder, shownName);
  // What the system makes of the path: it must be the folder and the name, unchanged.
  const std::wstring full = LSFullPath(path);
  const std::wstring base = LSFullPath(folder);
  const TLSPathParts parts = LSSplitPath(full);
  if (full.empty() || base.empty() || !LSEqualNoCase(LSRemoveTrailingSeparator(parts.folder), base) ||
      parts.name + parts.extension != shownName) {
    return {};
  }
  return path;
}

std::wstring ReservePlainCopyPath(const std::wstring& folder, const std::wstring& shownName) {
  for (int n = 1; n <= kMaxCopyFolders; ++n) {
    const std::wstring dir = n == 1 ? folder : LSJoinPath(folder, std::to_wstring(n));
    if (n > 1) CreateDirectoryW(LSLongPath(dir).c_str(), nullptr);
    const std::wstring path = PlainCopyPath(dir, shownName);
    if (path.empty()) return {};
    if (TLSHandle(CreateFileW(LSLongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr))) {
      return path;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ACCESS_DENIED) return {};
  }
  return {};
}
