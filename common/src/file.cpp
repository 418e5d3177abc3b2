#include "ls/file.h"

#include <bcrypt.h>

#include <algorithm>
#include <cwchar>
#include <functional>

#include "file_remove.h"
#include "ls/errors.h"
#include "ls/handle.h"
#include "ls/tools.h"
#include "ls/trace.h"

namespace {

constexpr const wchar_t* kSource = L"LSFile";
constexpr const wchar_t* kLongPrefix = L"\\\\?\\";
constexpr DWORD kWipeChunk = 64 * 1024;

std::function<void(HANDLE)> g_wipeProbe;

// Absolute form of a path as the system resolves it; "\\?\" paths are kept as given.
std::wstring FullPath(const std::wstring& path) {
  if (path.empty() || path.starts_with(kLongPrefix)) return path;
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  size = size ? GetFullPathNameW(path.c_str(), size, full.data(), nullptr) : 0;
  if (size == 0 || size >= full.size()) return path;
  full.resize(size);
  return full;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  return folder.ends_with(L'\\') || folder.ends_with(L'/') ? folder + name
                                                           : folder + L'\\' + name;
}

bool IsDots(const wchar_t* name) { return !wcscmp(name, L".") || !wcscmp(name, L".."); }

bool IsLink(DWORD attr) { return (attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

bool FillRandom(uint8_t* data, size_t size) {
  if (BCRYPT_SUCCESS(BCryptGenRandom(nullptr, data, static_cast<ULONG>(size),
                                     BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return true;
  }
  SetLastError(ERROR_GEN_FAILURE);
  return false;
}

// Takes a read-only attribute away before a change; false when that fails.
bool ClearReadOnly(const std::wstring& longPath, DWORD attr) {
  return !(attr & FILE_ATTRIBUTE_READONLY) ||
         SetFileAttributesW(longPath.c_str(), attr & ~FILE_ATTRIBUTE_READONLY);
}

// One overwrite pass over the first `size` bytes: zeros, ones or random by pass
// number, flushed to the disk.
bool OverwritePass(HANDLE file, uint64_t size, int pass, std::vector<uint8_t>* buffer) {
  const int kind = pass % 3;
  if (kind < 2) std::fill(buffer->begin(), buffer->end(), kind == 0 ? 0x00 : 0xFF);
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
  for (uint64_t done = 0; done < size;) {
    const DWORD n = static_cast<DWORD>(std::min<uint64_t>(buffer->size(), size - done));
    if (kind == 2 && !FillRandom(buffer->data(), n)) return false;
    DWORD written = 0;
    if (!WriteFile(file, buffer->data(), n, &written, nullptr)) return false;
    if (written != n) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    done += n;
  }
  return FlushFileBuffers(file);
}

// Whether an open file is the only name of its content and no link: only then
// may a wipe overwrite it. Asked of the handle, so that a name swapped after it
// was looked at cannot lead the overwrite to another file.
bool OwnsItsContent(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return GetFileInformationByHandle(file, &info) && !IsLink(info.dwFileAttributes) &&
         info.nNumberOfLinks == 1 &&
         GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
         !IsLink(tag.FileAttributes) && tag.ReparseTag == 0;
}

// A free random name in the file's folder.
std::wstring RandomSibling(const std::wstring& longPath) {
  uint8_t bytes[8];
  if (!FillRandom(bytes, sizeof bytes)) return {};
  return longPath.substr(0, longPath.find_last_of(L'\\') + 1) +
         TLSTools::Bin2Text(bytes, sizeof bytes);
}

// Removes one file at a wipe level. Each failing step records itself with the
// caller's summary.
bool RemoveFile(TLSErrHandler* err, const std::wstring& path, int level,
                const wchar_t* summary) {
  auto fail = [&](int line) {
    SetDefError(err, false, kSource, line, GetLastError(), summary);
    return false;
  };
  std::wstring longPath = LSLongPath(path);
  const DWORD attr = GetFileAttributesW(longPath.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return fail(__LINE__);
  if (attr & FILE_ATTRIBUTE_DIRECTORY) {
    SetLastError(ERROR_ACCESS_DENIED);
    return fail(__LINE__);
  }
  if (!ClearReadOnly(longPath, attr)) return fail(__LINE__);

  // A link is only deleted: its content is the target's.
  if (level > 0 && !IsLink(attr)) {
    // No sharing: a file that someone else has open stays as it is. The name is
    // opened itself, never what it may point to by now.
    TLSHandle file(CreateFileW(longPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
      fail(__LINE__);
      SetFileAttributesW(longPath.c_str(), attr);
      return false;
    }
    if (!OwnsItsContent(file.get())) {
      // A link put in its place, or a second name of another file's content:
      // only this name goes, the content stays untouched.
      file.reset();
      if (DeleteFileW(longPath.c_str())) return true;
      return fail(__LINE__);
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size)) return fail(__LINE__);
    std::vector<uint8_t> buffer(static_cast<size_t>(
        std::min<uint64_t>(kWipeChunk, static_cast<uint64_t>(size.QuadPart))));
    for (int pass = 0; pass < level; ++pass) {
      if (!OverwritePass(file.get(), static_cast<uint64_t>(size.QuadPart), pass, &buffer)) {
        return fail(__LINE__);
      }
    }
    if (g_wipeProbe) g_wipeProbe(file.get());
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get()) ||
        !FlushFileBuffers(file.get())) {
      return fail(__LINE__);
    }
    file.reset();

    // The name goes too: the file is deleted under a random one.
    std::wstring randomPath;
    BOOL moved = FALSE;
    for (int attempt = 0; !moved && attempt < 4; ++attempt) {
      randomPath = RandomSibling(longPath);
      moved = !randomPath.empty() &&
              MoveFileExW(longPath.c_str(), randomPath.c_str(), MOVEFILE_WRITE_THROUGH);
      if (!moved && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    if (!moved) return fail(__LINE__);
    longPath = randomPath;
  }
  if (!DeleteFileW(longPath.c_str())) {
    fail(__LINE__);
    if (level == 0) SetFileAttributesW(longPath.c_str(), attr);
    return false;
  }
  return true;
}

// Creates a folder and its missing parents; drive is the path's drive part.
bool CreateTree(const std::wstring& longPath, size_t driveLength) {
  const DWORD attr = GetFileAttributesW(longPath.c_str());
  if (attr != INVALID_FILE_ATTRIBUTES) {
    if (attr & FILE_ATTRIBUTE_DIRECTORY) return true;
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  const size_t sep = longPath.find_last_of(L'\\');
  if (sep != longPath.npos && sep > driveLength &&
      !CreateTree(longPath.substr(0, sep), driveLength)) {
    return false;
  }
  return CreateDirectoryW(longPath.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

std::wstring LSLongPath(const std::wstring& path) {
  std::wstring full = FullPath(path);
  if (full.empty() || full.starts_with(kLongPrefix) || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return kLongPrefix + full;
}

void SetLSWipeProbe(std::function<void(HANDLE file)> probe) { g_wipeProbe = std::move(probe); }

std::wstring LSLongPathOf(const std::wstring& folder, const std::wstring& name) {
  return JoinPath(LSLongPath(folder), name);
}

TLSFile::TLSFile(TLSOwner* owner) : owner_(owner) {}

std::unique_ptr<TLSFile> GetTLSFile(TLSOwner* owner) { return std::make_unique<TLSFile>(owner); }

bool TLSFile::DirExist(const std::wstring& path) {
  const DWORD attr = GetFileAttributesW(LSLongPath(path).c_str());
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool TLSFile::FileExists(const std::wstring& path) {
  const DWORD attr = GetFileAttributesW(LSLongPath(path).c_str());
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool TLSFile::CreateDir(const std::wstring& path) {
  LS_TRACE_LOG(Log(), 3, "IN: TLSFile::CreateDir: pPath = %s", LSU8(path).c_str());
  std::wstring longPath = LSLongPath(path);
  std::wstring drive;
  TLSTools::SplitPath(longPath, &drive, nullptr, nullptr, nullptr);
  while (longPath.size() > drive.size() + 1 && longPath.ends_with(L'\\')) longPath.pop_back();
  const bool ok = !path.empty() && CreateTree(longPath, drive.size());
  if (!ok) {
    if (path.empty()) SetLastError(ERROR_INVALID_NAME);
    LS_FAIL(Err(), kSource, L"TLSFile::CreateDir failed!");
  }
  LS_TRACE_LOG(Log(), 3, "OUT: TLSFile::CreateDir: RetVal = %d", ok);
  return ok;
}

bool TLSFile::RmvFile(const std::wstring& path, int level) {
  LS_TRACE_LOG(Log(), 3, "IN: TLSFile::RmvFile: pFileName = %s, nLevel = %d",
               LSU8(path).c_str(), level);
  const bool ok = RemoveFile(Err(), path, level, L"TLSFile::RmvFile failed!");
  LS_TRACE_LOG(Log(), 3, "OUT: TLSFile::RmvFile: RetVal = %d", ok);
  return ok;
}

bool TLSFile::GetFilAttr(const std::wstring& path, TLSFilAttr* attr) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!attr) SetLastError(ERROR_INVALID_PARAMETER);
  if (!attr ||
      !GetFileAttributesExW(LSLongPath(path).c_str(), GetFileExInfoStandard, &data)) {
    LS_FAIL(Err(), kSource, L"TLSFile::GetFilAttr failed!");
    return false;
  }
  attr->dwAttributes = data.dwFileAttributes;
  attr->nFileSize = static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  attr->ftCreationTime = data.ftCreationTime;
  attr->ftLastWriteTime = data.ftLastWriteTime;
  return true;
}

bool TLSFile::RenameFile(const std::wstring& from, const std::wstring& to) {
  LS_TRACE_LOG(Log(), 3, "IN: TLSFile::RenameFile: pFrom = %s, pTo = %s", LSU8(from).c_str(),
               LSU8(to).c_str());
  const bool ok = MoveFileExW(LSLongPath(from).c_str(), LSLongPath(to).c_str(), 0);
  if (!ok) LS_FAIL(Err(), kSource, L"TLSFile::RenameFile failed!");
  LS_TRACE_LOG(Log(), 3, "OUT: TLSFile::RenameFile: RetVal = %d", ok);
  return ok;
}

bool TLSFile::FileSize(const std::wstring& path, uint64_t* size) {
  TLSFilAttr attr;
  if (!GetFilAttr(path, &attr) || !size) return false;
  *size = attr.nFileSize;
  return true;
}

bool TLSFile::GetFolderItems(const std::wstring& folder, std::vector<wchar_t>* slots, int* count,
                             bool withFolders) {
  LS_TRACE_LOG(Log(), 3, "IN: TLSFile::GetFolderItems: pFolder = %s, bFolders = %d",
               LSU8(folder).c_str(), withFolders);
  const std::wstring base = FullPath(folder);
  std::vector<wchar_t> list(LS_SLOT_CHARS, L'\0');
  int n = 0;
  WIN32_FIND_DATAW data;
  HANDLE find = base.empty() ? INVALID_HANDLE_VALUE
                             : FindFirstFileExW(JoinPath(LSLongPath(base), L"*").c_str(),
                                                FindExInfoBasic, &data, FindExSearchNameMatch,
                                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
  DWORD code = base.empty() ? ERROR_INVALID_NAME : GetLastError();
  // A drive root without entries has not even the dot entries.
  bool ok = find != INVALID_HANDLE_VALUE || (code == ERROR_FILE_NOT_FOUND && DirExist(base));
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (IsDots(data.cFileName) ||
          (!withFolders && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))) {
        continue;
      }
      const std::wstring item = JoinPath(base, data.cFileName);
      // A path that does not fit its slot is refused, never cut short.
      if (!LSSlotFits(item) || (slots && !LSAppendSlot(&list, item))) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        break;
      }
      ++n;
    } while (FindNextFileW(find, &data));
    code = GetLastError();
    ok = code == ERROR_NO_MORE_FILES;
    FindClose(find);
  }
  if (ok) {
    if (slots) *slots = std::move(list);
    if (count) *count = n;
  } else {
    SetDefError(Err(), false, kSource, __LINE__, code, L"TLSFile::GetFolderItems failed!");
  }
  LS_TRACE_LOG(Log(), 3, "OUT: TLSFile::GetFolderItems: RetVal = %d", ok);
  return ok;
}

bool LSRemoveFileAtLevel(TLSErrHandler* err, const std::wstring& path, int level,
                         const wchar_t* summary) {
  return RemoveFile(err, path, level, summary);
}
