// Portable file access for the command-line tools: large-buffer reads and
// writes, and replacing a file through a sibling temporary file.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "ambrel/plain_sink.h"
#include "ambrel/stream.h"

namespace cli {

namespace fs = std::filesystem;

// An open C stream, closed when it goes.
class File {
 public:
  File() = default;
  File(const fs::path& path, const char* mode);
  ~File();
  File(File&& other) noexcept : f_(other.f_) { other.f_ = nullptr; }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Close();
      f_ = other.f_;
      other.f_ = nullptr;
    }
    return *this;
  }
  explicit operator bool() const { return f_ != nullptr; }
  std::FILE* get() const { return f_; }
  // Flushes the C buffer and the operating system's to the disk.
  bool Sync();
  bool Close();

 private:
  std::FILE* f_ = nullptr;
};

class FileSource : public ambrel::ByteSource {
 public:
  explicit FileSource(std::FILE* f) : f_(f) {}
  bool Read(uint8_t* data, size_t want, size_t* got) override;

 private:
  std::FILE* f_;
};

class FileSink : public ambrel::ByteSink {
 public:
  explicit FileSink(std::FILE* f) : f_(f) {}
  bool Write(const uint8_t* data, size_t size) override;

 private:
  std::FILE* f_;
};

// Writes `target` through "{target}.~{random}.tmp": the temporary file is
// renamed over the target only by Commit(); otherwise it is wiped and removed.
// A file that replaces an existing one is flushed to the disk before the rename,
// so a crash leaves the old or the new version. A new file whose source stays
// (adding, extracting) may skip that: SyncFileSystem() at the end of the batch
// makes the whole batch durable at once, which is far cheaper for many files.
class AtomicOutput {
 public:
  enum class Durability { EachFile, Batch };
  AtomicOutput(fs::path target, bool wipeOnAbandon, Durability durability = Durability::EachFile);
  ~AtomicOutput();
  bool Open();
  std::FILE* get() const { return file_.get(); }
  bool Commit(std::string* error);

 private:
  void Abandon();
  fs::path target_;
  fs::path temp_;
  File file_;
  bool wipe_;
  Durability durability_;
  bool done_ = false;
};

// The plaintext of a decryption (ambrel::PlainSink) through an AtomicOutput:
// the decrypting call commits it once the whole input authenticated;
// otherwise the temporary file is wiped and removed.
class PlainOutput : public ambrel::PlainSink {
 public:
  PlainOutput(fs::path target, AtomicOutput::Durability durability)
      : target_(std::move(target)), durability_(durability) {}
  bool Open() { return out_.emplace(target_, true, durability_).Open(); }
  // Why the commit failed, when it did.
  const std::string& commitError() const { return commitError_; }

 private:
  bool Write(const uint8_t* data, size_t size) override;
  bool Commit() override { return out_ && out_->Commit(&commitError_); }
  void Discard() override { out_.reset(); }

  fs::path target_;
  AtomicOutput::Durability durability_;
  std::optional<AtomicOutput> out_;
  std::string commitError_;
};

std::string ReadWholeFile(const fs::path& path, bool* ok);
bool WriteWholeFileAtomically(const fs::path& path, const std::string& content, std::string* error);
std::string SystemErrorText();

// Flushes everything written to the file system that holds path.
bool SyncFileSystem(const fs::path& path);

}  // namespace cli
