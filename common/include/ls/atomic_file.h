// Replacing a file safely: the new content goes into a sibling temporary file
// ("{target}.~{random}.tmp", which watchers and listings skip), is flushed to
// disk and then renamed over the target in one step. A crash at any moment
// leaves either the old or the new file, never a half-written one.
#pragma once

#include <windows.h>

#include <functional>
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

class TLSOwner;

// Puts a whole new file in the place of an old one so that the name holds the
// old file or the new one at every moment, and the old content can still be
// wiped: the old file first gets a second name beside it (a hard link),
// moveIn() then puts the new file onto the name in one step, and only then is
// the old content removed under its second name at the wipe level. Where the
// drive has no hard links (FAT) the replace alone must do and the old content
// is not wiped. A write-protected old file is replaced as well (the caller
// asked). False with GetLastError() set when target is a folder or moveIn
// failed: the old file then keeps its name and attributes. probe (tests) hears
// "aside" (the second name exists) and "moved" (the new file is in place).
bool LSReplaceKeepingOld(TLSOwner* owner, const std::wstring& target, int wipeLevel,
                         const std::function<bool()>& moveIn,
                         const std::function<void(const char* moment)>& probe = nullptr);

// The output of a stream into an atomic file.
class TLSAtomicFileSink : public ambrel::ByteSink {
 public:
  explicit TLSAtomicFileSink(TLSAtomicFile* file) : file_(file) {}
  bool Write(const uint8_t* data, size_t size) override { return file_->Write(data, size); }

 private:
  TLSAtomicFile* file_;
};
