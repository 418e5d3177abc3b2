/*
 * Holds decrypted output until Commit hands it over or Discard destroys it. PlainBuffer collects
 * it in memory and appends it to the caller's vector. PlainFile, outside Windows, writes a new
 * owner-only sibling file and renames it over the target. Both wipe what they drop, and their
 * destructors discard anything not committed.
 */
#include "ambrel/plain_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "ambrel/crypto.h"

namespace ambrel {

PlainBuffer::PlainBuffer(std::vector<uint8_t>* out, size_t expected) : out_(out) {
  pending_.reserve(expected);
}

PlainBuffer::~PlainBuffer() { Discard(); }

bool PlainBuffer::Write(const uint8_t* data, size_t size) {
  // With capacity 100, size 90 and 20 more bytes, the new buffer reserves max(110, 200) = 200.
  if (pending_.capacity() - pending_.size() < size) {
    // Grown by hand: the old buffer is wiped, not left behind with plaintext.
    std::vector<uint8_t> larger;
    larger.reserve(std::max(pending_.size() + size, 2 * pending_.capacity()));
    larger.assign(pending_.begin(), pending_.end());
    WipeMemory(pending_.data(), pending_.size());
    pending_.swap(larger);
  }
  pending_.insert(pending_.end(), data, data + size);
  return true;
}

bool PlainBuffer::Commit() {
  if (out_->empty()) {
    // An empty output takes the buffer itself, with no copy.
    out_->swap(pending_);
  } else {
    out_->insert(out_->end(), pending_.begin(), pending_.end());
  }
  Discard();
  return true;
}

void PlainBuffer::Discard() {
  WipeMemory(pending_.data(), pending_.size());
  pending_.clear();
}

#ifndef _WIN32

namespace {

// Writes all of data; false (errno set) on an error.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero-byte write would loop forever, so it becomes ENOSPC.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Makes a rename in the folder of path durable.
bool SyncFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // dir/file gives dir, /file gives /, and a bare name gives the current folder.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

}  // namespace

PlainFile::PlainFile(std::string target) : target_(std::move(target)) {}

PlainFile::~PlainFile() { Discard(); }

bool PlainFile::Open() {
  if (fd_ >= 0 || !temp_.empty()) {
    errno = EBUSY;
    return false;
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string temp = target_ + TempSiblingSuffix();
    // Never an existing name or a link: no other file is ever written.
    fd_ = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd_ >= 0) {
      temp_ = temp;
      return true;
    }
    // Only a name clash is retried, at most eight times.
    if (errno != EEXIST) break;
  }
  return false;
}

bool PlainFile::Write(const uint8_t* data, size_t size) { return fd_ >= 0 && WriteAll(fd_, data, size); }

bool PlainFile::Commit() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  bool ok = fsync(fd_) == 0;
  // Both fsync and close must succeed. fd_ is cleared before the rename, so Discard reopens the
  // file by name if Commit fails.
  ok = close(fd_) == 0 && ok;
  fd_ = -1;
  ok = ok && rename(temp_.c_str(), target_.c_str()) == 0;
  if (!ok) {
    const int error = errno;
    Discard();
    errno = error;
    return false;
  }
  temp_.clear();
  SyncFolderOf(target_);  // the new name is in place either way; this only hurries it to the disk
  return true;
}

void PlainFile::Discard() {
  if (temp_.empty()) return;
  const int error = errno;
  if (fd_ < 0) fd_ = open(temp_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  // Zeros the current length in 64 KiB pieces: 150000 bytes go as 65536, 65536 and 18928. A failed
  // write stops the zeroing, but the name is still removed.
  if (fd_ >= 0 && fstat(fd_, &info) == 0 && lseek(fd_, 0, SEEK_SET) == 0) {
    const std::vector<uint8_t> zeros(1 << 16);
    for (off_t left = info.st_size; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<off_t>(left, static_cast<off_t>(zeros.size())));
      if (!WriteAll(fd_, zeros.data(), n)) break;
      left -= static_cast<off_t>(n);
    }
    fsync(fd_);
  }
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  unlink(temp_.c_str());
  temp_.clear();
  // Restores errno, so the caller still reads the error that led to the discard.
  errno = error;
}

#endif

}  // namespace ambrel
