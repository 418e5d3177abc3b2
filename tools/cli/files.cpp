/*
 * Wraps C stdio streams in an owner that closes them, adapts them to the byte source and sink
 * interfaces, and writes files through a sibling temporary file. AtomicOutput runs Open (an
 * exclusive create), writes through get(), Finish (flush, close) and Publish (rename over the
 * target). Failure or destruction before Publish runs Abandon, which zero-fills the temporary file
 * when asked and removes it. PlainOutput feeds a decryptor's plaintext into such an output, and
 * the decryptor commits it. On POSIX, SyncFileSystem gives Batch mode a single flush.
 */
#include "files.h"

#include <cerrno>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "ambrel/crypto.h"

namespace cli {
namespace {

std::FILE* OpenPath(const fs::path& path, const char* mode) {
#ifdef _WIN32
  // The mode is widened byte by byte, which keeps ASCII mode letters unchanged.
  std::wstring wideMode(mode, mode + std::strlen(mode));
  return _wfopen(path.c_str(), wideMode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

}  // namespace

File::File(const fs::path& path, const char* mode) : f_(OpenPath(path, mode)) {
  // Large reads and writes go straight between the stream's buffers and the
  // system; the buffer joins a small file's header and content into one write.
  if (f_) std::setvbuf(f_, nullptr, _IOFBF, 64 << 10);
}

File::~File() { Close(); }

// The C buffer is flushed first; the descriptor is then committed to disk, via _commit on Windows
// or fsync elsewhere.
bool File::Sync() {
  if (!f_ || std::fflush(f_) != 0) return false;
#ifdef _WIN32
  return _commit(_fileno(f_)) == 0;
#else
  return fsync(fileno(f_)) == 0;
#endif
}

// Safe to call twice. f_ is cleared even when fclose fails, so the stream is never closed again.
bool File::Close() {
  if (!f_) return true;
  const bool ok = std::fclose(f_) == 0;
  f_ = nullptr;
  return ok;
}

bool FileSource::Read(uint8_t* data, size_t want, size_t* got) {
  *got = std::fread(data, 1, want, f_);
  // A short read with no stream error is the end of the file: wanting 100 bytes and getting 40
  // returns true with *got = 40.
  return *got == want || !std::ferror(f_);
}

bool FileSink::Write(const uint8_t* data, size_t size) { return std::fwrite(data, 1, size, f_) == size; }

AtomicOutput::AtomicOutput(fs::path target, bool wipeOnAbandon, Durability durability)
    : target_(std::move(target)), wipe_(wipeOnAbandon), durability_(durability) {}

AtomicOutput::~AtomicOutput() {
  if (!done_) Abandon();
}

bool AtomicOutput::Open() {
  // Up to 8 random names are tried, and only a name clash (EEXIST) leads to another try. On
  // failure done_ is set, so the destructor does not try to abandon a file that was never made.
  for (int attempt = 0; attempt < 8; ++attempt) {
    temp_ = target_;
    temp_ += ambrel::TempSiblingSuffix();
    // "x": fails when the name exists, so no other file is ever overwritten.
    file_ = File(temp_, "wbx");
    if (file_) return true;
    if (errno != EEXIST) break;
  }
  done_ = true;
  return false;
}

bool AtomicOutput::Finish(std::string* error) {
  // EachFile forces the data to disk; Batch only empties the C buffer and leaves the disk flush to
  // SyncFileSystem.
  const bool flushed = durability_ == Durability::EachFile ? file_.Sync() : std::fflush(file_.get()) == 0;
  if (!flushed || !file_.Close()) {
    *error = SystemErrorText();
    Abandon();
    return false;
  }
  return true;
}

bool AtomicOutput::Publish(std::string* error) {
  std::error_code ec;
  fs::rename(temp_, target_, ec);
  if (ec) {
    *error = ec.message();
    Abandon();
    return false;
  }
  done_ = true;
  return true;
}

// done_ is set first, so the destructor does not abandon twice. With wiping, the size is taken
// before reopening and zeros are written in 64 KiB chunks: 150,000 bytes take 65,536 + 65,536 +
// 18,928. The zeros are synced before the file is removed.
void AtomicOutput::Abandon() {
  done_ = true;
  file_.Close();
  std::error_code ec;
  if (wipe_) {
    const auto size = fs::file_size(temp_, ec);
    File f(temp_, "r+b");
    if (!ec && f) {
      std::vector<char> zeros(1 << 16);
      for (uintmax_t left = size; left > 0;) {
        const size_t n = left < zeros.size() ? size_t(left) : zeros.size();
        if (std::fwrite(zeros.data(), 1, n, f.get()) != n) break;
        left -= n;
      }
      f.Sync();
    }
  }
  fs::remove(temp_, ec);
}

bool PlainOutput::Write(const uint8_t* data, size_t size) {
  // Fails once out_ is null, that is before Open, after Discard or after TakeFinished.
  return out_ && std::fwrite(data, 1, size, out_->get()) == size;
}

std::string ReadWholeFile(const fs::path& path, bool* ok) {
  File f(path, "rb");
  std::string text;
  *ok = static_cast<bool>(f);
  if (!f) return text;
  // Reads in 16 KiB chunks. ok is false when the file cannot be opened or a read error stops the
  // loop; a partial text is still returned.
  char buffer[1 << 14];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) text.append(buffer, n);
  *ok = !std::ferror(f.get());
  return text;
}

bool WriteWholeFileAtomically(const fs::path& path, const std::string& content, std::string* error) {
  // No wipe and EachFile durability. On an early return, the destructor abandons the temporary
  // file.
  AtomicOutput out(path, false);
  if (!out.Open()) {
    *error = SystemErrorText();
    return false;
  }
  if (std::fwrite(content.data(), 1, content.size(), out.get()) != content.size()) {
    *error = SystemErrorText();
    return false;
  }
  return out.Commit(error);
}

std::string SystemErrorText() { return std::strerror(errno); }

bool SyncFileSystem(const fs::path& path) {
#ifdef _WIN32
  (void)path;
  return true;  // Windows writes use Durability::EachFile
#else
  // The path must name a directory; the whole file system holding it is flushed with one syncfs.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  const bool ok = syncfs(fd) == 0;
  close(fd);
  return ok;
#endif
}

}  // namespace cli
