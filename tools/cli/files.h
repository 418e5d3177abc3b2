// Portable file access for the command-line tools: large-buffer reads and
// writes, and replacing a file through a sibling temporary file.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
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
// renamed over the target only by Commit() (or Finish() and later Publish());
// otherwise it is wiped and removed. The content reaches the disk before the
// rename, so a crash leaves the old or the new version, never neither: with
// Durability::EachFile Finish() flushes the file itself; with Batch it only
// closes it, and the caller flushes a whole batch of finished files with
// SyncFileSystem() before it publishes them (one flush for many files).
class AtomicOutput {
 public:
  enum class Durability { EachFile, Batch };
  AtomicOutput(fs::path target, bool wipeOnAbandon, Durability durability = Durability::EachFile);
  ~AtomicOutput();
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;
  bool Open();
  std::FILE* get() const { return file_.get(); }
  bool Commit(std::string* error) { return Finish(error) && Publish(error); }
  // The content written and closed (flushed to the disk with EachFile).
  bool Finish(std::string* error);
  // The finished file renamed over the target.
  bool Publish(std::string* error);
  const fs::path& target() const { return target_; }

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
// the decrypting call commits it once the whole input authenticated, which
// finishes the file; TakeFinished() hands it over for publishing. Otherwise
// the temporary file is wiped and removed.
class PlainOutput : public ambrel::PlainSink {
 public:
  PlainOutput(fs::path target, AtomicOutput::Durability durability)
      : target_(std::move(target)), durability_(durability) {}
  bool Open() {
    out_ = std::make_unique<AtomicOutput>(target_, true, durability_);
    return out_->Open();
  }
  // Why the commit failed, when it did.
  const std::string& commitError() const { return commitError_; }
  std::unique_ptr<AtomicOutput> TakeFinished() { return std::move(out_); }

 private:
  bool Write(const uint8_t* data, size_t size) override;
  bool Commit() override { return out_ && out_->Finish(&commitError_); }
  void Discard() override { out_.reset(); }

  fs::path target_;
  AtomicOutput::Durability durability_;
  std::unique_ptr<AtomicOutput> out_;
  std::string commitError_;
};

std::string ReadWholeFile(const fs::path& path, bool* ok);
bool WriteWholeFileAtomically(const fs::path& path, const std::string& content, std::string* error);
std::string SystemErrorText();

// Flushes everything written to the file system that holds path.
bool SyncFileSystem(const fs::path& path);

}  // namespace cli
