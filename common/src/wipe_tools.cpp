#include "ls/wipe_tools.h"

#include <bcrypt.h>

#include <algorithm>
#include <cwctype>
#include <vector>

#include "handles/handle.h"
#include "handles/module.h"
#include "ls/file.h"
#include "ls/errors.h"
#include "ls/path.h"
#include "ls/strings.h"
#include "ls/system.h"
#include "ls/texts.h"
#include "ls/walk.h"

namespace {

constexpr DWORD kBlock = 1u << 20;                // bytes written at once
constexpr uint64_t kFillFileSize = 256ull << 20;  // below every file system's largest file
constexpr wchar_t kFillPrefix[] = L"fill";
// Held open by a running wipe (and gone with it): its folder is no leftover.
constexpr wchar_t kRunningMark[] = L"running.lck";

std::function<UINT(const std::wstring&)> g_driveTypeProbe;

UINT DriveType(const std::wstring& root) {
  return g_driveTypeProbe ? g_driveTypeProbe(root) : GetDriveTypeW(root.c_str());
}

std::wstring Canonical(const std::wstring& path) {
  std::wstring full = LSFullPath(LSWithoutLongPrefix(path));
  if (full.find(L'~') != std::wstring::npos) {
    // A short alias ("PROGRA~1") names the same folder as its long name.
    std::vector<wchar_t> longer(32768);
    const DWORD n = GetLongPathNameW(full.c_str(), longer.data(), static_cast<DWORD>(longer.size()));
    if (n && n < longer.size()) full.assign(longer.data(), n);
  }
  return LSRemoveTrailingSeparator(full);
}

std::wstring KnownFolder(UINT(WINAPI* get)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH + 1];
  const UINT n = get(buffer, MAX_PATH + 1);
  return n && n <= MAX_PATH ? Canonical(std::wstring(buffer, n)) : std::wstring();
}

std::wstring EnvironmentFolder(const wchar_t* name) {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = GetEnvironmentVariableW(name, buffer, MAX_PATH + 1);
  return n && n <= MAX_PATH ? Canonical(std::wstring(buffer, n)) : std::wstring();
}

// The Windows folder, its system folders and the programs' folders.
const std::vector<std::wstring>& SystemFolders() {
  static const std::vector<std::wstring> folders = [] {
    std::vector<std::wstring> found = {
        KnownFolder(&GetWindowsDirectoryW),      KnownFolder(&GetSystemWindowsDirectoryW),
        KnownFolder(&GetSystemDirectoryW),       EnvironmentFolder(L"ProgramFiles"),
        EnvironmentFolder(L"ProgramFiles(x86)"), EnvironmentFolder(L"ProgramW6432"),
        EnvironmentFolder(L"ProgramData")};
    found.erase(std::remove(found.begin(), found.end(), std::wstring()), found.end());
    return found;
  }();
  return folders;
}

std::wstring SystemDriveRoot() {
  const std::wstring windows = KnownFolder(&GetSystemWindowsDirectoryW);
  return windows.size() >= 2 ? windows.substr(0, 2) + L"\\" : L"C:\\";
}

bool IsRoot(const std::wstring& canonical) {
  return canonical.size() == 3 && canonical[1] == L':' && LSIsSeparator(canonical[2]);
}

bool Stop(const TLSWipeSink& sink, const std::wstring& item, uint64_t done, uint64_t total) {
  return sink.step && !sink.step(item, done, total);
}

void Report(const TLSWipeSink& sink, const std::wstring& item, DWORD error) {
  if (sink.failed) sink.failed(item, error);
}

// Why a file is still there after its wipe: the reason an exclusive open gives.
DWORD WhyItStays(const std::wstring& path) {
  TLSHandle file(CreateFileW(LSLongPath(path).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file ? ERROR_ACCESS_DENIED : GetLastError();
}

// A tree wipe that refuses system paths and keeps the names of its files, so
// that those left afterwards can be named.
class TWipeTree : public TLSTree {
 public:
  TWipeTree(TLSOwner* owner, const TLSWipeSink& sink) : TLSTree(owner), sink_(sink) {}
  std::vector<std::wstring> told;

 protected:
  bool OnAskShouldDelete(const std::wstring& path) override {
    if (LSWipeRefusal(Owner(), path).empty()) return true;
    Report(sink_, path, ERROR_ACCESS_DENIED);
    return false;
  }
  bool OnRemoveDirs(const std::wstring& path, int index) override {
    told.push_back(path);
    return !Stop(sink_, path, static_cast<uint64_t>(index), 0);
  }

 private:
  const TLSWipeSink& sink_;
};

bool Cancelled() {
  SetLastError(ERROR_CANCELLED);
  return false;
}

// The pattern of a pass: zeros, ones, random, and again in that order.
bool FillPattern(int pass, std::vector<uint8_t>& block) {
  switch (pass % 3) {
    case 0:
      std::fill(block.begin(), block.end(), uint8_t{0});
      return true;
    case 1:
      std::fill(block.begin(), block.end(), uint8_t{0xFF});
      return true;
    default:
      return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, block.data(), static_cast<ULONG>(block.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG));
  }
}

bool IsFull(DWORD error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

// One run over the fill files of a drive.
class TFreeSpaceFill {
 public:
  // drive: what the progress names.
  TFreeSpaceFill(std::wstring drive, std::wstring folder, const TLSWipeSink& sink, uint64_t total)
      : drive_(std::move(drive)), folder_(std::move(folder)), sink_(sink), total_(total) {}

  // The first pass makes the files until the drive is full; later passes
  // write over the same files. False on a stop or a failure.
  bool Pass(int pass) {
    if (!FillPattern(pass, block_)) return false;
    if (pass == 0) return FillDrive();
    for (size_t i = 0; i < sizes_.size(); ++i) {
      if (!Overwrite(i)) return false;
    }
    return true;
  }
  uint64_t Filled() const {
    uint64_t sum = 0;
    for (uint64_t size : sizes_) sum += size;
    return sum;
  }

 private:
  std::wstring FileName(size_t index) const {
    wchar_t name[32];
    swprintf(name, 32, L"%ls%05zu.tmp", kFillPrefix, index);
    return LSLongPath(LSJoinPath(folder_, name));
  }

  // Writes size bytes of the pattern; a full drive ends it early, cleanly.
  // False on another failure or a stop; full tells why it ended early.
  bool Write(HANDLE file, uint64_t size, uint64_t* written, bool* full) {
    DWORD chunk = kBlock;
    *written = 0;
    *full = false;
    while (*written < size) {
      const DWORD want = static_cast<DWORD>(std::min<uint64_t>(chunk, size - *written));
      DWORD done = 0;
      const bool wrote = WriteFile(file, block_.data(), want, &done, nullptr) != FALSE;
      if (!wrote || done < want) {
        const DWORD error = wrote ? ERROR_DISK_FULL : GetLastError();
        *written += done;
        done_ += done;
        if (!IsFull(error)) return false;
        // The last free clusters take smaller blocks.
        if (chunk <= 512) {
          *full = true;
          return true;
        }
        chunk /= 2;
        continue;
      }
      *written += done;
      done_ += done;
      if (Stop(sink_, drive_, done_, total_)) return Cancelled();
    }
    return true;
  }

  bool FillDrive() {
    for (bool full = false; !full;) {
      const std::wstring name = FileName(sizes_.size());
      TLSHandle file(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
      if (!file) {
        if (IsFull(GetLastError())) return true;
        return false;
      }
      sizes_.push_back(0);
      if (!Write(file.get(), kFillFileSize, &sizes_.back(), &full)) return false;
      if (!FlushFileBuffers(file.get()) && !IsFull(GetLastError())) return false;
    }
    return true;
  }

  bool Overwrite(size_t index) {
    TLSHandle file(CreateFileW(FileName(index).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return false;
    uint64_t written = 0;
    bool full = false;
    return Write(file.get(), sizes_[index], &written, &full) && FlushFileBuffers(file.get());
  }

  std::wstring drive_, folder_;
  const TLSWipeSink& sink_;
  uint64_t total_;
  uint64_t done_ = 0;
  std::vector<uint64_t> sizes_;
  std::vector<uint8_t> block_ = std::vector<uint8_t>(kBlock);
};

std::wstring DriveRoot(const std::wstring& root) {
  const std::wstring plain = LSWithoutLongPrefix(root);
  return plain.size() >= 2 && plain[1] == L':'
             ? std::wstring{static_cast<wchar_t>(towupper(plain[0])), L':', L'\\'}
             : std::wstring();
}

}  // namespace

void SetLSWipeDriveTypeProbe(std::function<UINT(const std::wstring& root)> probe) {
  g_driveTypeProbe = std::move(probe);
}

namespace {

std::function<bool(const std::wstring&, const std::wstring&)> g_adminStartProbe;

bool StartElevated(const std::wstring& program, const std::wstring& parameters) {
  if (g_adminStartProbe) return g_adminStartProbe(program, parameters);
  return LSShellStart(nullptr, program, parameters, L"runas", false);
}

}  // namespace

void SetLSAdminStartProbe(std::function<bool(const std::wstring&, const std::wstring&)> probe) {
  g_adminStartProbe = std::move(probe);
}

bool LSStartDriveWipeAsAdmin(const std::vector<std::wstring>& roots) {
  // Only drive letters reach the command line.
  std::wstring letters;
  for (const std::wstring& root : roots) {
    const bool driveRoot = (root.size() == 2 || (root.size() == 3 && root[2] == L'\\')) && root[1] == L':' &&
                           std::iswalpha(root[0]) && root[0] < 0x80;
    if (!driveRoot) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    letters += static_cast<wchar_t>(std::towupper(root[0]));
    letters += L':';
  }
  if (letters.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return StartElevated(LSProgramFolder() + L"\\AmbrelSetup.exe", L"/DESTROYSELDRIVES -WIPEDRIVES:" + letters);
}

std::wstring LSWipeRefusal(TLSOwner* owner, const std::wstring& path) {
  const std::wstring canonical = Canonical(path);
  if (canonical.empty()) return {};
  if (IsRoot(canonical) && LSIsSamePath(canonical, SystemDriveRoot()))
    return LSFormatText(XLS_WIPE_REFUSED_SYSTEM_ROOT(owner), path);
  for (const std::wstring& folder : SystemFolders()) {
    if (LSIsSamePath(canonical, folder) || LSIsInside(canonical, folder))
      return LSFormatText(XLS_WIPE_REFUSED_SYSTEM(owner), path);
  }
  return {};
}

bool LSWipeEntry(TLSOwner* owner, const std::wstring& path, int level, const TLSWipeSink& sink) {
  if (!LSWipeRefusal(owner, path).empty()) {
    Report(sink, path, ERROR_ACCESS_DENIED);
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  TLSDirEntry entry;
  if (!LSGetDirEntry(path, &entry)) {
    const DWORD error = GetLastError();
    Report(sink, path, error);
    SetLastError(error);
    return false;
  }
  if (!entry.IsFolder() || entry.IsLink()) {
    if (Stop(sink, path, 1, 1)) return Cancelled();
    if (TLSFile(owner).RmvFile(path, level)) return true;
    const DWORD error = WhyItStays(path);
    Report(sink, path, error);
    SetLastError(error);
    return false;
  }
  TWipeTree tree(owner, sink);
  const bool ok = tree.DoRemoveDirs(path, level, true);
  if (tree.WasStopped()) return Cancelled();
  if (ok) return true;
  DWORD first = ERROR_SUCCESS;
  for (const std::wstring& file : tree.told) {
    if (GetFileAttributesW(LSLongPath(file).c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    const DWORD error = WhyItStays(file);
    if (first == ERROR_SUCCESS) first = error;
    Report(sink, file, error);
  }
  SetLastError(first == ERROR_SUCCESS ? ERROR_DIR_NOT_EMPTY : first);
  return false;
}

bool LSRemoveFreeSpaceLeftovers(const std::wstring& root) {
  const std::wstring folder = LSJoinPath(root, LS_FREE_SPACE_FOLDER);
  const std::wstring longFolder = LSLongPath(folder);
  const DWORD attributes = GetFileAttributesW(longFolder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  // A mark that cannot go is held by a wipe that runs; one that a power loss
  // left behind goes now.
  const std::wstring mark = LSLongPath(LSJoinPath(folder, kRunningMark));
  if (!DeleteFileW(mark.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) return true;
  }
  {
    // Only the real folder is emptied: a link of that name goes by itself.
    TLSHandle real = LSOpenRealFolder(folder);
    if (real) {
      LSForEachEntry(folder, [&](const TLSDirEntry& entry) {
        if (!entry.IsFolder()) {
          SetFileAttributesW(entry.longPath.c_str(), FILE_ATTRIBUTE_NORMAL);
          DeleteFileW(entry.longPath.c_str());
        }
        return true;
      });
    }
  }
  SetFileAttributesW(longFolder.c_str(), FILE_ATTRIBUTE_DIRECTORY);
  return RemoveDirectoryW(longFolder.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

void LSRemoveFreeSpaceLeftoversOnLocalDrives() {
  // An empty card reader must not ask for a disk.
  DWORD oldMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS, &oldMode);
  // Each letter is asked: a drive mapped since the system last listed its
  // drives counts too.
  for (int i = 0; i < 26; ++i) {
    const std::wstring root{static_cast<wchar_t>(L'A' + i), L':', L'\\'};
    const UINT type = GetDriveTypeW(root.c_str());
    if (type == DRIVE_FIXED || type == DRIVE_REMOVABLE || type == DRIVE_RAMDISK)
      LSRemoveFreeSpaceLeftovers(root);
  }
  SetThreadErrorMode(oldMode, nullptr);
}

bool LSWipeFreeSpace(TLSOwner* owner, const std::wstring& root, int level, const TLSWipeSink& sink,
                     uint64_t* written) {
  if (written) *written = 0;
  const std::wstring drive = DriveRoot(root);
  const UINT type = drive.empty() ? DRIVE_UNKNOWN : GetDriveTypeW(drive.c_str());
  // Named to the user and recorded on the owner, unless it was a stop.
  const auto fail = [&](const std::wstring& item, DWORD error) {
    if (error != ERROR_CANCELLED) {
      Report(sink, item, error);
      LS_FAIL_WITH(LSErr(owner), L"wipetools", error, L"LSWipeFreeSpace failed!",
                   item + L": " + LSSystemErrorText(error));
    }
    SetLastError(error);
    return false;
  };
  if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE && type != DRIVE_RAMDISK)
    return fail(root, ERROR_INVALID_DRIVE);
  LSRemoveFreeSpaceLeftoversOnLocalDrives();
  ULARGE_INTEGER available{}, size{}, free{};
  if (!GetDiskFreeSpaceExW(drive.c_str(), &available, &size, &free)) return fail(drive, GetLastError());
  const std::wstring folder = LSJoinPath(drive, LS_FREE_SPACE_FOLDER);
  if (!CreateDirectoryW(LSLongPath(folder).c_str(), nullptr)) return fail(drive, GetLastError());
  SetFileAttributesW(LSLongPath(folder).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  const int passes = std::max(level, 1);
  bool ok;
  DWORD error = ERROR_SUCCESS;
  {
    // Held while the files are written: the folder can be neither renamed nor replaced.
    TLSHandle held = LSOpenRealFolder(folder);
    TLSHandle running(held ? CreateFileW(LSLongPath(LSJoinPath(folder, kRunningMark)).c_str(),
                                         GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr)
                           : INVALID_HANDLE_VALUE);
    ok = held && running;
    TFreeSpaceFill fill(drive, folder, sink, available.QuadPart * static_cast<uint64_t>(passes));
    for (int pass = 0; ok && pass < passes; ++pass) ok = fill.Pass(pass);
    error = ok ? ERROR_SUCCESS : GetLastError();
    if (written) *written = fill.Filled();
  }
  if (!LSRemoveFreeSpaceLeftovers(drive) && ok) {
    ok = false;
    error = GetLastError();
  }
  if (!ok) return fail(drive, error);
  return true;
}

std::wstring LSDriveWipeRefusal(TLSOwner* owner, const std::wstring& root) {
  const std::wstring drive = DriveRoot(root);
  if (drive.empty() || LSIsSamePath(drive, SystemDriveRoot()))
    return LSFormatText(XLS_WIPE_DRIVE_IS_SYSTEM(owner), root);
  if (DriveType(drive) != DRIVE_REMOVABLE) return LSFormatText(XLS_WIPE_DRIVE_NOT_REMOVABLE(owner), drive);
  return {};
}

std::wstring LSDriveWipeConfirmation(const std::wstring& root) {
  const std::wstring drive = DriveRoot(root);
  wchar_t label[MAX_PATH + 1] = L"";
  if (drive.empty() ||
      !GetVolumeInformationW(drive.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0))
    label[0] = L'\0';
  const std::wstring letter = drive.substr(0, 2);
  return label[0] ? letter + L" " + label : letter;
}

bool LSWipeDriveContents(TLSOwner* owner, const std::wstring& root, int level, const TLSWipeSink& sink) {
  const std::wstring refusal = LSDriveWipeRefusal(owner, root);
  if (!refusal.empty()) {
    Report(sink, root, ERROR_ACCESS_DENIED);
    return LS_FAIL_WITH(LSErr(owner), L"wipetools", ERROR_ACCESS_DENIED, L"LSWipeDriveContents failed!",
                        refusal);
  }
  const std::wstring drive = DriveRoot(root);
  std::vector<std::wstring> entries;
  LSForEachEntry(drive, [&](const TLSDirEntry& entry) {
    if (!LSEqualNoCase(entry.name, LS_FREE_SPACE_FOLDER)) entries.push_back(entry.path);
    return true;
  });
  bool ok = true;
  DWORD first = ERROR_SUCCESS;
  for (const std::wstring& entry : entries) {
    if (!LSWipeEntry(owner, entry, level, sink)) {
      if (GetLastError() == ERROR_CANCELLED) return false;
      if (ok) first = GetLastError();
      ok = false;
    }
  }
  if (!LSWipeFreeSpace(owner, drive, level, sink)) return false;
  if (!ok) SetLastError(first);
  return ok;
}
