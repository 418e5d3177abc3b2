// Replacing a file safely: the new content goes into a sibling temporary file
// ("{target}.~{random}.tmp", which watchers and listings skip), is flushed to
// disk and then renamed over the target in one step. A crash at any moment
// leaves either the old or the new file, never a half-written one.
#pragma once

#include <windows.h>

#include <string>

#include "ambrel/stream.h"
#include "ls/handle.h"

// ".~{8 random hex digits}.tmp": the ending of a temporary file written beside
// its target, which watchers and listings skip.
std::wstring LSTempFileEnding();

class TLSAtomicFile {
 public:
  // wipeOnAbandon: the temporary file may hold plaintext; overwrite it before
  // it is deleted when the write does not complete.
  TLSAtomicFile(std::wstring target, bool wipeOnAbandon);
  ~TLSAtomicFile();
  TLSAtomicFile(const TLSAtomicFile&) = delete;
  TLSAtomicFile& operator=(const TLSAtomicFile&) = delete;

  // Creates the temporary file. False with GetLastError() set.
  bool Open();
  HANDLE Handle() const { return file_.get(); }
  bool Write(const void* data, size_t size);
  // Flushes, closes and renames the temporary file over the target.
  // False with GetLastError() set; the temporary file is then removed.
  bool Commit();
  // Removes the temporary file (wiping it first when asked at construction).
  void Abandon();

  const std::wstring& Target() const { return target_; }
  const std::wstring& TempPath() const { return temp_; }

 private:
  std::wstring target_;
  std::wstring temp_;
  TLSHandle file_;
  bool wipeOnAbandon_;
  bool done_ = false;
};

// The output of a stream into an atomic file.
class TLSAtomicFileSink : public ambrel::ByteSink {
 public:
  explicit TLSAtomicFileSink(TLSAtomicFile* file) : file_(file) {}
  bool Write(const uint8_t* data, size_t size) override { return file_->Write(data, size); }

 private:
  TLSAtomicFile* file_;
};
