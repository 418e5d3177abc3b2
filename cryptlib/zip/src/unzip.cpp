// Unpacking: every entry name is checked before anything is written, folders
// on the way are made one level at a time and never followed through a link,
// and each file is written beside its target and renamed into place when it
// is whole.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "ambrel/zipname.h"
#include "ls/atomic_file.h"
#include "ls/errors.h"
#include "ls/file.h"
#include "handles/handle.h"
#include "ls/path.h"
#include "ls/texts.h"
#include "ls/tools.h"
#include "ls/trace.h"
#include "zip/zip.h"
#include "ls/zone_mark.h"
#include "zipapi.h"

namespace {

constexpr wchar_t kSource[] = L"ziplayer";

std::wstring FolderKey(std::wstring path) {
  CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
  return path;
}

void SetTimeFromDos(HANDLE file, unsigned long dosDate) {
  FILETIME local{};
  FILETIME utc{};
  if (DosDateTimeToFileTime(HIWORD(dosDate), LOWORD(dosDate), &local) &&
      LocalFileTimeToFileTime(&local, &utc)) {
    SetFileTime(file, nullptr, nullptr, &utc);
  }
}

}  // namespace

bool TLSZip::ExtractAll(const std::wstring& zipPath, const std::wstring& targetFolder, bool withoutPath) {
  TLSTraceScope scope(LSLog(owner_), "TLSZip::ExtractAll", "'%s' to '%s'", LSU8(zipPath).c_str(),
                      LSU8(targetFolder).c_str());
  if (!FailIfMissing("ExtractAll")) return false;
  refused_.clear();
  if (!file_->FileExists(zipPath)) {
    Fail(__LINE__, LSFormatText(XLS_ERR_ZIP_OPEN(owner_.get()), zipPath), ERROR_FILE_NOT_FOUND);
    return false;
  }
  if (!file_->DirExist(targetFolder)) {
    Fail(__LINE__, LSFormatText(XLS_ERR_ZIP_EXTRACT(owner_.get()), zipPath), ERROR_PATH_NOT_FOUND);
    return false;
  }
  void* unzip = OpenUnZipFile(zipPath, targetFolder);
  if (!unzip) return false;
  const bool ok = CheckFreeSpace(unzip, zipPath) && UnZipExtract(unzip, withoutPath);
  CloseUnZipFile(unzip);
  return scope.Result(ok);
}

void* TLSZip::OpenUnZipFile(const std::wstring& zipPath, const std::wstring& targetFolder) {
  TLSTraceScope scope(LSLog(owner_), "TLSZip::OpenUnZipFile", "'%s'", LSU8(zipPath).c_str());
  if (!FailIfMissing("OpenUnZipFile")) return nullptr;
  void* unzip = api_->unzOpen(LSU8(zipPath).c_str());
  if (!unzip) {
    Fail(__LINE__, LSFormatText(XLS_ERR_ZIP_OPEN(owner_.get()), zipPath), GetLastError());
    return nullptr;
  }
  unzipPath_ = zipPath;
  targetFolder_ = LSRemoveTrailingSeparator(targetFolder);
  preparedFolders_.clear();
  stop_ = false;
  outOfSpace_ = false;
  needed_ = 0;
  budget_ = UINT64_MAX;
  unpacked_ = 0;
  zoneMark_ = LSReadZoneMark(zipPath);
  scope.Result(true);
  return unzip;
}

void TLSZip::CloseUnZipFile(void* unzip) {
  TLSTraceScope scope(LSLog(owner_), "TLSZip::CloseUnZipFile");
  if (unzip && api_) api_->unzClose(unzip);
  preparedFolders_.clear();
  scope.Result(true);
}

// The declared sizes of all entries must fit into the free space of the target:
// a zip bomb declaring its true size stops here before anything is written.
// The sum saturates (a Zip64 size near 2^64 must not wrap it to a small
// number), and whatever is free now is the budget the writes are charged
// against while unpacking.
bool TLSZip::CheckFreeSpace(void* unzip, const std::wstring& zipPath) {
  needed_ = 0;
  budget_ = UINT64_MAX;
  unpacked_ = 0;
  int err = api_->unzFirst(unzip);
  for (; err == KVRZ_OK; err = api_->unzNext(unzip)) {
    KVRUnzFileInfo info{};
    if (api_->unzFileInfo(unzip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != KVRZ_OK) break;
    const uint64_t size = info.uncompressedSize;
    needed_ = size > UINT64_MAX - needed_ ? UINT64_MAX : needed_ + size;
  }
  api_->unzFirst(unzip);
  uint64_t available = 0;
  if (!OnUnZipFreeSpace(targetFolder_, &available)) return true;  // unknown: the writes themselves will tell
  budget_ = available;
  if (needed_ <= available) return true;  // no single entry is larger than the sum
  FailNoSpace(zipPath);
  return false;
}

void TLSZip::FailNoSpace(const std::wstring& zipPath) {
  Fail(__LINE__,
       LSFormatText(XLS_ERR_ZIP_NO_SPACE(owner_.get()), {zipPath, TLSTools::ConvertFileSize2String(needed_),
                                                         TLSTools::ConvertFileSize2String(budget_)}),
       ERROR_DISK_FULL);
}

bool TLSZip::OnUnZipFreeSpace(const std::wstring& folder, uint64_t* available) {
  ULARGE_INTEGER free{};
  if (!GetDiskFreeSpaceExW(LSAddTrailingSeparator(LSLongPath(folder)).c_str(), &free, nullptr, nullptr))
    return false;
  *available = free.QuadPart;
  return true;
}

// What the writes may still use: the budget less what is unpacked already,
// and never more than is free now (someone else may be filling the disk).
uint64_t TLSZip::RemainingBudget() {
  uint64_t left = budget_ == UINT64_MAX ? UINT64_MAX : budget_ - std::min(budget_, unpacked_);
  uint64_t available = 0;
  if (OnUnZipFreeSpace(targetFolder_, &available)) left = std::min(left, available);
  return left;
}

bool TLSZip::UnZipExtract(void* unzip, bool withoutPath) {
  TLSTraceScope scope(LSLog(owner_), "TLSZip::UnZipExtract", "withoutPath = %d", withoutPath);
  if (!FailIfMissing("UnZipExtract")) return false;
  KVRUnzGlobalInfo global{};
  int err = api_->unzGlobalInfo(unzip, &global);
  if (err == KVRZ_OK) err = api_->unzFirst(unzip);
  for (uint64_t index = 1; err == KVRZ_OK && !stop_; ++index) {
    if (!ExtractEntry(unzip, index, global.entries, withoutPath)) break;
    err = api_->unzNext(unzip);
  }
  if (outOfSpace_) {
    FailNoSpace(unzipPath_);
    return false;
  }
  if (stop_) return false;  // a cancel: nothing to record
  if (err != KVRZ_END_OF_LIST_OF_FILE && err != KVRZ_OK) {
    Fail(__LINE__, LSFormatText(XLS_ERR_ZIP_EXTRACT(owner_.get()), unzipPath_), ERROR_FILE_CORRUPT);
    return false;
  }
  if (!refused_.empty()) {
    std::wstring list;
    for (const TLSZipRefusal& refusal : refused_) {
      list += (list.empty() ? L"" : L"; ") + (L"'" + refusal.name + L"' (" + refusal.reason + L")");
    }
    SetLSErrorText(LSErr(owner_), 1000, LSFormatText(XLS_ERR_ZIP_EXTRACT(owner_.get()), unzipPath_),
                   LSFormatText(XLS_ERR_ZIP_ENTRIES_REFUSED(owner_.get()), list));
    return false;
  }
  return scope.Result(true);
}

void TLSZip::Refuse(const std::wstring& name, const std::wstring& reason) {
  LS_TRACE_LOG(LSLog(owner_), 4, "TLSZip: not unpacked '%s': %s", LSU8(name).c_str(), LSU8(reason).c_str());
  refused_.push_back({name, reason});
}

// Extracts the current entry. False only when the extraction must end (a stop);
// an entry that cannot be unpacked is refused by name and the others go on.
bool TLSZip::ExtractEntry(void* unzip, uint64_t index, uint64_t count, bool withoutPath) {
  KVRUnzFileInfo info{};
  std::string name;
  int err = api_->unzFileInfo(unzip, &info, nullptr, 0, nullptr, 0, nullptr, 0);
  if (err == KVRZ_OK) {
    name.assign(info.nameSize + 1, '\0');
    err = api_->unzFileInfo(unzip, &info, name.data(), static_cast<unsigned long>(name.size()), nullptr, 0,
                            nullptr, 0);
    name.resize(info.nameSize);
  }
  const std::wstring shownName = LSW(name);
  if (err != KVRZ_OK) {
    Refuse(shownName, XLS_TXT_ZIP_DAMAGED(owner_.get()));
    return true;
  }
  const ambrel::ZipEntryPath path = ambrel::CheckZipEntryName(name);
  switch (path.verdict) {
    case ambrel::ZipNameVerdict::Safe:
      break;
    case ambrel::ZipNameVerdict::Absolute:
    case ambrel::ZipNameVerdict::Unc:
    case ambrel::ZipNameVerdict::DriveLetter:
    case ambrel::ZipNameVerdict::ParentFolder:
      Refuse(shownName, XLS_TXT_ZIP_OUTSIDE(owner_.get()));
      return true;
    default:
      Refuse(shownName, XLS_TXT_ZIP_BAD_NAME(owner_.get()));
      return true;
  }
  std::vector<std::string> folders = path.components;
  std::wstring fileName;
  if (!path.isFolder) {
    fileName = LSW(folders.back());
    folders.pop_back();
  }
  if (withoutPath) {
    if (path.isFolder) return true;
    folders.clear();
  }
  std::wstring folder = targetFolder_;
  for (const std::string& component : folders) folder = LSJoinPath(folder, LSW(component));
  const std::wstring target = path.isFolder ? folder : LSJoinPath(folder, fileName);
  if (!OnCurrentToUnZipFile(target, index, count)) {
    stop_ = true;
    return false;
  }
  if (!PrepareFolders(folders, &folder)) {
    Refuse(shownName, GetLastError() == ERROR_REPARSE_TAG_INVALID ? XLS_TXT_ZIP_OUTSIDE(owner_.get())
                                                                  : XLS_TXT_ZIP_NOT_WRITTEN(owner_.get()));
    return true;
  }
  if (path.isFolder) return true;
  const DWORD attributes = GetFileAttributesW(LSLongPath(target).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      Refuse(shownName, XLS_TXT_ZIP_NOT_WRITTEN(owner_.get()));
      return true;
    }
    bool stop = false;
    if (!OnUnZipAskExistFile(target, &stop)) {
      if (stop) stop_ = true;
      return !stop;
    }
  }
  WriteEntry(unzip, target, shownName, info.uncompressedSize, info.dosDate);
  return !stop_ && !outOfSpace_;
}

// Makes the folders below the target folder one level at a time. A folder on
// the way that is a link (junction, symbolic link) fails with
// ERROR_REPARSE_TAG_INVALID: following it could lead anywhere.
bool TLSZip::PrepareFolders(const std::vector<std::string>& folders, std::wstring* folder) {
  std::wstring current = targetFolder_;
  for (const std::string& component : folders) {
    current = LSJoinPath(current, LSW(component));
    const std::wstring key = FolderKey(current);
    if (preparedFolders_.count(key)) continue;
    const std::wstring longPath = LSLongPath(current);
    DWORD attributes = GetFileAttributesW(longPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (!CreateDirectoryW(longPath.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
      attributes = GetFileAttributesW(longPath.c_str());
    }
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      SetLastError(ERROR_DIRECTORY);
      return false;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      SetLastError(ERROR_REPARSE_TAG_INVALID);
      return false;
    }
    preparedFolders_.insert(key);
  }
  *folder = current;
  return true;
}

// Writes the current entry beside target and renames it into place when it is
// whole: its size as declared, its checksum right. Whatever goes wrong leaves
// no part of it behind.
bool TLSZip::WriteEntry(void* unzip, const std::wstring& target, const std::wstring& name, uint64_t declared,
                        unsigned long dosDate) {
  const int opened = api_->unzOpenFile(unzip);
  if (opened != KVRZ_OK) {
    Refuse(name, opened == KVRZ_BADZIPFILE ? XLS_TXT_ZIP_UNSUPPORTED(owner_.get())
                                           : XLS_TXT_ZIP_DAMAGED(owner_.get()));
    return false;
  }
  const std::wstring temp = LSLongPath(LSJoinPath(LSSplitPath(target).folder, LSTempFileEnding()));
  TLSHandle out(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!out) {
    api_->unzCloseFile(unzip);
    Refuse(name, XLS_TXT_ZIP_NOT_WRITTEN(owner_.get()));
    return false;
  }
  char* piece = Piece();
  const uint64_t allowed = RemainingBudget();
  uint64_t written = 0;
  bool damaged = false;
  bool writeFailed = false;
  for (;;) {
    const int n = api_->unzRead(unzip, piece, static_cast<unsigned>(kPiece));
    if (n < 0) damaged = true;
    if (n <= 0) break;
    written += static_cast<uint64_t>(n);
    if (written > declared) {  // more than it claims: stop before it fills the disk
      damaged = true;
      break;
    }
    if (written > allowed) {  // the budget is spent: the disk would fill
      outOfSpace_ = true;
      break;
    }
    DWORD done = 0;
    if (!WriteFile(out.get(), piece, static_cast<DWORD>(n), &done, nullptr) ||
        done != static_cast<DWORD>(n)) {
      writeFailed = true;
      break;
    }
    if (!TLSTools::ProcessMsg() || (declared >= kLargeEntry && !OnUnZipBytes(target, written, declared))) {
      stop_ = true;
      break;
    }
  }
  const int closed = api_->unzCloseFile(unzip);
  if (!damaged && !writeFailed && !stop_ && !outOfSpace_ && (closed != KVRZ_OK || written != declared))
    damaged = true;
  bool ok = !damaged && !writeFailed && !stop_ && !outOfSpace_;
  if (ok) SetTimeFromDos(out.get(), dosDate);
  out.reset();
  if (ok) {
    const auto moveIn = [&] {
      return MoveFileExW(temp.c_str(), LSLongPath(target).c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
    };
    const bool replaces = GetFileAttributesW(LSLongPath(target).c_str()) != INVALID_FILE_ATTRIBUTES;
    if (!(replaces ? OnUnZipReplaceFile(target, moveIn) : moveIn())) {
      writeFailed = true;
      ok = false;
    }
  }
  if (!ok) {
    DeleteFileW(temp.c_str());
    if (damaged) Refuse(name, XLS_TXT_ZIP_DAMAGED(owner_.get()));
    if (writeFailed) Refuse(name, XLS_TXT_ZIP_NOT_WRITTEN(owner_.get()));
    return false;
  }
  unpacked_ += written;
  // Best effort: a drive without streams (FAT) cannot carry the mark, as for
  // the system's own unpacking.
  if (!LSWriteZoneMark(target, zoneMark_))
    LS_TRACE_LOG(LSLog(owner_), 2, "TLSZip: no zone mark on '%s' (%lu)", LSU8(target).c_str(),
                 GetLastError());
  LS_TRACE_LOG(LSLog(owner_), 4, "TLSZip: unpacked '%s'", LSU8(name).c_str());
  return true;
}
