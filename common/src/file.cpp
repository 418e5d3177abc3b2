#include "ls/file.h"

#include <bcrypt.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "file_remove.h"
#include "ls/errors.h"
#include "handles/handle.h"
#include "ls/path.h"
#include "ls/tools.h"
#include "ls/trace.h"
#include "ls/walk.h"

namespace {

constexpr const wchar_t* kSource = L"LSFile";
constexpr DWORD kWipeChunk = 64 * 1024;

std::function<void(HANDLE)> g_wipeProbe;
std::function<bool(HANDLE, const std::wstring&)> g_folderHandleProbe;

bool IsLink(DWORD attr) { return (attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

bool FillRandom(uint8_t* data, size_t size) {
  if (BCRYPT_SUCCESS(
          BCryptGenRandom(nullptr, data, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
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
// number. The caller flushes it (once per pass).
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
  return true;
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
  return longPath.substr(0, longPath.find_last_of(L'\\') + 1) + TLSTools::Bin2Text(bytes, sizeof bytes);
}

enum class TWipeStep { Failed, Done, Pending };

// The first half of a removal: everything up to the unflushed last overwrite
// pass (earlier passes are flushed each, so that every pass reaches the disk).
// Links, second names of shared content and level 0 are deleted right away
// (Done). Each failing step records itself with the caller's summary.
TWipeStep BeginWipe(TLSErrHandler* err, const std::wstring& path, int level, const wchar_t* summary,
                    TLSPendingWipe* wipe) {
  auto fail = [&](int line) {
    SetDefError(err, false, kSource, line, GetLastError(), summary);
    return TWipeStep::Failed;
  };
  wipe->longPath = LSLongPath(path);
  const std::wstring& longPath = wipe->longPath;
  const DWORD attr = GetFileAttributesW(longPath.c_str());
  wipe->attr = attr;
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
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
      fail(__LINE__);
      SetFileAttributesW(longPath.c_str(), attr);
      return TWipeStep::Failed;
    }
    if (!OwnsItsContent(file.get())) {
      // A link put in its place, or a second name of another file's content:
      // only this name goes, the content stays untouched.
      file.reset();
      if (DeleteFileW(longPath.c_str())) return TWipeStep::Done;
      return fail(__LINE__);
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size)) return fail(__LINE__);
    std::vector<uint8_t> buffer(
        static_cast<size_t>(std::min<uint64_t>(kWipeChunk, static_cast<uint64_t>(size.QuadPart))));
    for (int pass = 0; pass < level; ++pass) {
      const bool last = pass + 1 == level;
      if (!OverwritePass(file.get(), static_cast<uint64_t>(size.QuadPart), pass, &buffer) ||
          (!last && !FlushFileBuffers(file.get()))) {
        return fail(__LINE__);
      }
    }
    wipe->file = std::move(file);
    return TWipeStep::Pending;
  }
  if (!DeleteFileW(longPath.c_str())) {
    fail(__LINE__);
    if (level == 0) SetFileAttributesW(longPath.c_str(), attr);
    return TWipeStep::Failed;
  }
  return TWipeStep::Done;
}

// The second half of a removal: the last pass reaches the disk, then the file
// is cut to nothing, and only then does its name go, under a random one.
bool FinishWipe(TLSErrHandler* err, TLSPendingWipe* wipe, const wchar_t* summary) {
  auto fail = [&](int line) {
    SetDefError(err, false, kSource, line, GetLastError(), summary);
    return false;
  };
  if (!FlushFileBuffers(wipe->file.get())) return fail(__LINE__);
  if (g_wipeProbe) {
    static std::mutex probeMutex;  // batches finish files side by side
    std::lock_guard lock(probeMutex);
    g_wipeProbe(wipe->file.get());
  }
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(wipe->file.get(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(wipe->file.get())) {
    return fail(__LINE__);
  }
  wipe->file.reset();

  // The name goes too: the file is deleted under a random one.
  std::wstring randomPath;
  BOOL moved = FALSE;
  for (int attempt = 0; !moved && attempt < 4; ++attempt) {
    randomPath = RandomSibling(wipe->longPath);
    moved = !randomPath.empty() &&
            MoveFileExW(wipe->longPath.c_str(), randomPath.c_str(), MOVEFILE_WRITE_THROUGH);
    if (!moved && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  if (!moved) return fail(__LINE__);
  if (!DeleteFileW(randomPath.c_str())) return fail(__LINE__);
  return true;
}

// Removes one file at a wipe level. Each failing step records itself with the
// caller's summary.
bool RemoveFile(TLSErrHandler* err, const std::wstring& path, int level, const wchar_t* summary) {
  TLSPendingWipe wipe;
  switch (BeginWipe(err, path, level, summary, &wipe)) {
    case TWipeStep::Failed:
      return false;
    case TWipeStep::Done:
      return true;
    case TWipeStep::Pending:
      break;
  }
  return FinishWipe(err, &wipe, summary);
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
  if (sep != longPath.npos && sep > driveLength && !CreateTree(longPath.substr(0, sep), driveLength)) {
    return false;
  }
  return CreateDirectoryW(longPath.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

std::wstring LSLongPath(const std::wstring& path) {
  const std::wstring full = LSFullPath(path);
  return LSLongPathForm(full.empty() ? path : full);
}

void SetLSWipeProbe(std::function<void(HANDLE file)> probe) { g_wipeProbe = std::move(probe); }

void SetLSFolderHandleProbe(std::function<bool(HANDLE folder, const std::wstring& path)> probe) {
  g_folderHandleProbe = std::move(probe);
}

bool LSIsLink(HANDLE opened, const std::wstring& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_ATTRIBUTE_TAG_INFO tag{};
  const bool onHandle = (GetFileInformationByHandle(opened, &info) && IsLink(info.dwFileAttributes)) ||
                        (GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &tag, sizeof tag) &&
                         (IsLink(tag.FileAttributes) || tag.ReparseTag != 0)) ||
                        (g_folderHandleProbe && g_folderHandleProbe(opened, path));
  const DWORD byName = GetFileAttributesW(LSLongPath(path).c_str());
  return onHandle || (byName != INVALID_FILE_ATTRIBUTES && IsLink(byName));
}

TLSHandle LSOpenRealFolder(const std::wstring& path) {
  const std::wstring longPath = LSLongPath(path);
  auto refuse = [](DWORD code) {
    SetLastError(code);
    return TLSHandle();
  };
  const DWORD attr = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(longPath.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return refuse(path.empty() ? ERROR_INVALID_NAME : GetLastError());
  if (IsLink(attr)) return refuse(ERROR_REPARSE_TAG_INVALID);
  if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) return refuse(ERROR_DIRECTORY);
  // No delete sharing: nobody renames or removes the folder while it is held.
  TLSHandle folder(CreateFileW(longPath.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder) return folder;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(folder.get(), &info)) return refuse(GetLastError());
  if (LSIsLink(folder.get(), path)) return refuse(ERROR_REPARSE_TAG_INVALID);
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return refuse(ERROR_DIRECTORY);
  return folder;
}

TLSHandle LSMakeRealFolders(const std::wstring& base, const std::wstring& folder, std::wstring* refused) {
  const std::wstring top = LSRemoveTrailingSeparator(base);
  const std::wstring bottom = LSRemoveTrailingSeparator(folder);
  auto refuse = [refused](const std::wstring& level, DWORD code) {
    if (refused) *refused = level;
    SetLastError(code);
    return TLSHandle();
  };
  if (!LSIsSamePath(bottom, top) && !LSIsInside(bottom, top)) return refuse(bottom, ERROR_BAD_PATHNAME);
  TLSHandle held = LSOpenRealFolder(top);
  if (!held) return refuse(top, GetLastError());
  std::wstring current = top;
  // The names below base as they stand in folder.
  std::wstring rest =
      LSIsSamePath(bottom, top) ? std::wstring() : bottom.substr(LSAddTrailingSeparator(top).size());
  while (!rest.empty()) {
    const size_t sep = rest.find(L'\\');
    current = LSJoinPath(current, rest.substr(0, sep));
    rest = sep == rest.npos ? std::wstring() : rest.substr(sep + 1);
    const std::wstring longPath = LSLongPath(current);
    // The level above is held meanwhile: its name still leads to the folder checked.
    if (GetFileAttributesW(longPath.c_str()) == INVALID_FILE_ATTRIBUTES &&
        !CreateDirectoryW(longPath.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return refuse(current, GetLastError());
    }
    TLSHandle level = LSOpenRealFolder(current);
    if (!level) return refuse(current, GetLastError());
    held = std::move(level);
  }
  return held;
}

std::wstring LSLongPathOf(const std::wstring& folder, const std::wstring& name) {
  return LSJoinPath(LSLongPath(folder), name);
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
  TLSTraceScope trace(LSLog(owner_), "TLSFile::CreateDir", "pPath = %s", LSU8(path).c_str());
  std::wstring longPath = LSLongPath(path);
  std::wstring drive;
  TLSTools::SplitPath(longPath, &drive, nullptr, nullptr, nullptr);
  while (longPath.size() > drive.size() + 1 && longPath.ends_with(L'\\')) longPath.pop_back();
  const bool ok = !path.empty() && CreateTree(longPath, drive.size());
  if (!ok) {
    if (path.empty()) SetLastError(ERROR_INVALID_NAME);
    LS_FAIL(LSErr(owner_), kSource, L"TLSFile::CreateDir failed!");
  }
  return trace.Result(ok);
}

bool TLSFile::RmvFile(const std::wstring& path, int level) {
  TLSTraceScope trace(LSLog(owner_), "TLSFile::RmvFile", "pFileName = %s, nLevel = %d", LSU8(path).c_str(),
                      level);
  return trace.Result(RemoveFile(LSErr(owner_), path, level, L"TLSFile::RmvFile failed!"));
}

bool TLSFile::GetFilAttr(const std::wstring& path, TLSFilAttr* attr) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!attr) SetLastError(ERROR_INVALID_PARAMETER);
  if (!attr || !GetFileAttributesExW(LSLongPath(path).c_str(), GetFileExInfoStandard, &data)) {
    LS_FAIL(LSErr(owner_), kSource, L"TLSFile::GetFilAttr failed!");
    return false;
  }
  attr->dwAttributes = data.dwFileAttributes;
  attr->nFileSize = static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  attr->ftCreationTime = data.ftCreationTime;
  attr->ftLastWriteTime = data.ftLastWriteTime;
  return true;
}

bool TLSFile::RenameFile(const std::wstring& from, const std::wstring& to) {
  TLSTraceScope trace(LSLog(owner_), "TLSFile::RenameFile", "pFrom = %s, pTo = %s", LSU8(from).c_str(),
                      LSU8(to).c_str());
  const bool ok = MoveFileExW(LSLongPath(from).c_str(), LSLongPath(to).c_str(), 0);
  if (!ok) LS_FAIL(LSErr(owner_), kSource, L"TLSFile::RenameFile failed!");
  return trace.Result(ok);
}

bool TLSFile::FileSize(const std::wstring& path, uint64_t* size) {
  TLSFilAttr attr;
  if (!GetFilAttr(path, &attr) || !size) return false;
  *size = attr.nFileSize;
  return true;
}

bool TLSFile::GetFolderItems(const std::wstring& folder, std::vector<wchar_t>* slots, int* count,
                             bool withFolders) {
  TLSTraceScope trace(LSLog(owner_), "TLSFile::GetFolderItems", "pFolder = %s, bFolders = %d",
                      LSU8(folder).c_str(), withFolders);
  const std::wstring base = LSFullPath(folder);
  std::vector<wchar_t> list(LS_SLOT_CHARS, L'\0');
  int n = 0;
  bool fits = true;
  bool ok = !base.empty() && LSForEachEntry(base, [&](const TLSDirEntry& entry) {
    if (!withFolders && entry.IsFolder()) return true;
    const std::wstring item = LSJoinPath(base, entry.name);
    // A path that does not fit its slot is refused, never cut short.
    fits = LSSlotFits(item) && (!slots || LSAppendSlot(&list, item));
    n += fits;
    return fits;
  });
  if (!fits) SetLastError(ERROR_FILENAME_EXCED_RANGE);
  if (base.empty()) SetLastError(ERROR_INVALID_NAME);
  ok = ok && fits;
  if (ok) {
    if (slots) *slots = std::move(list);
    if (count) *count = n;
  } else {
    LS_FAIL(LSErr(owner_), kSource, L"TLSFile::GetFolderItems failed!");
  }
  return trace.Result(ok);
}

bool LSRemoveFileAtLevel(TLSErrHandler* err, const std::wstring& path, int level, const wchar_t* summary) {
  return RemoveFile(err, path, level, summary);
}

namespace {

// A batch holds at most this many open files, and about this much unflushed
// overwritten content (a large file is flushed nearly on its own). Its files
// are finished by a few threads side by side: a flush mostly waits for the
// disk, and the waits of several files overlap.
constexpr size_t kBatchFiles = 64;
constexpr uint64_t kBatchBytes = 16u << 20;
constexpr size_t kFinishThreads = 4;

// Runs work(i) for every i below count, on the calling thread and up to
// threads - 1 helpers. The helpers act as the user whom the calling thread
// impersonates (never as the process's own account: a helper that cannot take
// that user's token does nothing, and the others do its share).
void RunSideBySide(size_t count, size_t threads, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  auto take = [&] {
    for (size_t i = next++; i < count; i = next++) work(i);
  };
  HANDLE token = nullptr;
  const bool impersonating = OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, &token) != FALSE;
  const TLSHandle user(token);
  if (!impersonating && GetLastError() != ERROR_NO_TOKEN) threads = 1;  // whose we are is unclear
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < std::min(threads, count); ++t) {
    try {
      helpers.emplace_back([&] {
        if (impersonating && !SetThreadToken(nullptr, user.get())) return;
        take();
        if (impersonating) RevertToSelf();
      });
    } catch (const std::system_error&) {
      break;  // no more threads: those there (and this one) do the work
    }
  }
  take();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace

TLSWipeBatch::TLSWipeBatch(TLSErrHandler* err, int level, const wchar_t* summary, TDone done)
    : err_(err), level_(level), summary_(summary), done_(std::move(done)) {}

TLSWipeBatch::~TLSWipeBatch() { Finish(); }

void TLSWipeBatch::Add(const std::wstring& path, size_t tag) {
  auto wipe = std::make_unique<TLSPendingWipe>();
  switch (BeginWipe(err_, path, level_, summary_, wipe.get())) {
    case TWipeStep::Failed:
      done_(path, tag, false);
      return;
    case TWipeStep::Done:
      done_(path, tag, true);
      return;
    case TWipeStep::Pending:
      break;
  }
  LARGE_INTEGER size{};
  GetFileSizeEx(wipe->file.get(), &size);
  pendingBytes_ += static_cast<uint64_t>(size.QuadPart);
  pending_.push_back(TItem{path, tag, std::move(wipe)});
  if (pending_.size() >= kBatchFiles || pendingBytes_ >= kBatchBytes) Finish();
}

void TLSWipeBatch::Finish() {
  if (pending_.empty()) return;
  std::vector<char> removed(pending_.size());
  RunSideBySide(pending_.size(), kFinishThreads,
                [&](size_t i) { removed[i] = FinishWipe(err_, pending_[i].wipe.get(), summary_); });
  for (size_t i = 0; i < pending_.size(); ++i) done_(pending_[i].path, pending_[i].tag, removed[i] != 0);
  pending_.clear();
  pendingBytes_ = 0;
}
