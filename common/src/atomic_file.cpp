/*
 * Writes a file under a temporary sibling name and puts it in the target's place only when it is
 * complete, so the target holds either its old content or the whole new one. TLSAtomicFile opens
 * the temporary file with a random ending, takes writes and then flushes, closes and renames it
 * over the target on Commit. Abandon, which the destructor also calls, deletes the temporary file
 * and first zeroes its content when wipeOnAbandon is set. LSReplaceKeepingOld keeps the old
 * content under a hard-linked second name until the new file has moved in, then removes that name
 * at the wipe level. TLSPlainFile joins the two: it always wipes on abandon, and an optional
 * replace callback wraps the commit's move.
 */
#include "ls/atomic_file.h"

#include <bcrypt.h>

#include <cwchar>
#include <vector>

#include "ls/file.h"

// The ending is ".~", eight hex digits and ".tmp"; a value of 0x1A2B3C4D gives ".~1A2B3C4D.tmp",
// 14 characters plus the terminator, which fits the buffer of 24.
std::wstring LSTempFileEnding() {
  uint32_t value = 0;
  BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  wchar_t text[24];
  swprintf(text, 24, L".~%08X.tmp", value);
  return text;
}

namespace {

// Overwrites the whole content of an open file with zeros and flushes it.
void ZeroContent(HANDLE file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || SetFilePointer(file, 0, nullptr, FILE_BEGIN) != 0) return;
  // The file is zeroed in 64 KiB blocks, so 100000 bytes are written as 65536 and then 34464.
  std::vector<char> zeros(1 << 16);
  for (LONGLONG left = size.QuadPart; left > 0;) {
    const DWORD n = static_cast<DWORD>(left < LONGLONG(zeros.size()) ? left : zeros.size());
    DWORD written = 0;
    if (!WriteFile(file, zeros.data(), n, &written, nullptr) || written != n) return;
    left -= n;
  }
  FlushFileBuffers(file);
}

}  // namespace

TLSAtomicFile::TLSAtomicFile(std::wstring target, bool wipeOnAbandon)
    : target_(std::move(target)), wipeOnAbandon_(wipeOnAbandon) {}

TLSAtomicFile::~TLSAtomicFile() {
  if (!done_) Abandon();
}

bool TLSAtomicFile::Open() {
  // CREATE_NEW fails with ERROR_FILE_EXISTS when the random name is taken, and only then is a new
  // ending tried, up to 8 times; any other error ends the attempts at once.
  for (int attempt = 0; attempt < 8; ++attempt) {
    temp_ = target_ + LSTempFileEnding();
    file_.reset(CreateFileW(LSLongPath(temp_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (file_) return true;
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  // Marking the file done with no temporary name leaves nothing for Abandon or the destructor to
  // delete.
  temp_.clear();
  done_ = true;
  return false;
}

void TLSAtomicFile::Reserve(uint64_t size) {
  FILE_ALLOCATION_INFO info{};
  info.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  SetFileInformationByHandle(file_.get(), FileAllocationInfo, &info, sizeof info);
}

bool LSWriteAll(HANDLE file, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // WriteFile takes a DWORD count, so larger buffers go in pieces of at most 1 GiB; a write that
    // moves 0 bytes without an error is reported as a full disk rather than looping forever.
    const DWORD n = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, p, n, &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    p += written;
    size -= written;
  }
  return true;
}

bool TLSAtomicFile::Write(const void* data, size_t size) { return LSWriteAll(file_.get(), data, size); }

bool TLSAtomicFile::Commit() {
  if (!file_ || done_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // The content is flushed before the rename, so the target's name never points at data still in
  // the cache.
  if (!FlushFileBuffers(file_.get())) {
    const DWORD error = GetLastError();
    Abandon();
    SetLastError(error);
    return false;
  }
  // The handle is closed before the rename because the file was opened without sharing.
  file_.reset();
  if (!MoveFileExW(LSLongPath(temp_).c_str(), LSLongPath(target_).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    Abandon();
    SetLastError(error);
    return false;
  }
  done_ = true;
  return true;
}

void TLSAtomicFile::Abandon() {
  if (done_) return;
  done_ = true;
  const DWORD error = GetLastError();
  // After Commit has closed the handle and the rename failed, the temporary file is reopened so
  // that it can still be zeroed before it is deleted.
  if (!file_ && wipeOnAbandon_ && !temp_.empty()) {
    file_.reset(CreateFileW(LSLongPath(temp_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  if (file_ && wipeOnAbandon_) ZeroContent(file_.get());
  file_.reset();
  if (!temp_.empty()) DeleteFileW(LSLongPath(temp_).c_str());
  SetLastError(error);
}

bool LSReplaceKeepingOld(TLSOwner* owner, const std::wstring& target, int wipeLevel,
                         const std::function<bool()>& moveIn,
                         const std::function<void(const char* moment)>& probe) {
  const std::wstring longTarget = LSLongPath(target);
  const DWORD attributes = GetFileAttributesW(longTarget.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  // A folder is never replaced; the caller sees ERROR_ACCESS_DENIED.
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // A link is never followed to give its destination a second name.
  std::wstring aside;
  if (exists && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    aside = target + LSTempFileEnding();
    // If the second name cannot be made, the replace goes ahead without keeping the old content
    // aside.
    if (!CreateHardLinkW(LSLongPath(aside).c_str(), longTarget.c_str(), nullptr)) aside.clear();
  }
  if (!aside.empty() && probe) probe("aside");
  // Both names share the attribute, so the old content keeps it while it waits.
  const bool readOnly = exists && (attributes & FILE_ATTRIBUTE_READONLY);
  // The read-only attribute is cleared so that moveIn can replace the file; it is set again only
  // if the move fails.
  if (readOnly) SetFileAttributesW(longTarget.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!moveIn()) {
    const DWORD error = GetLastError();
    // A second name only: the content stays. (Removed before the attribute
    // comes back, which would protect this name as well.)
    if (!aside.empty()) DeleteFileW(LSLongPath(aside).c_str());
    if (readOnly) SetFileAttributesW(longTarget.c_str(), attributes);
    SetLastError(error);
    return false;
  }
  if (probe) probe("moved");
  // Now the old content's only name.
  if (!aside.empty()) TLSFile(owner).RmvFile(aside, wipeLevel);
  return true;
}

TLSPlainFile::TLSPlainFile(std::wstring target, TReplace replace)
    : file_(std::move(target), true), replace_(std::move(replace)) {}

bool TLSPlainFile::Open(uint64_t size) {
  if (!file_.Open()) return false;
  if (size > 0) file_.Reserve(size);
  return true;
}

bool TLSPlainFile::Commit() {
  // With a replace callback (for example one built on LSReplaceKeepingOld), the atomic commit runs
  // as its moveIn step.
  const auto moveIn = [this] { return file_.Commit(); };
  if (replace_ ? replace_(moveIn) : moveIn()) return true;
  file_.Abandon();  // when the replace failed before it moved anything in
  return false;
}
