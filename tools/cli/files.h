// Portable file access for ambrel-cli: large-buffer reads and writes, and
// replacing a file through a sibling temporary file.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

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
class AtomicOutput {
 public:
  AtomicOutput(fs::path target, bool wipeOnAbandon);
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
  bool done_ = false;
};

std::string ReadWholeFile(const fs::path& path, bool* ok);
bool WriteWholeFileAtomically(const fs::path& path, const std::string& content, std::string* error);
std::string SystemErrorText();

}  // namespace cli
