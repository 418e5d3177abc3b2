// Replacing a file safely: the new content goes into a sibling temporary file
// ("{target}.~{random}.tmp", which watchers and listings skip), is flushed to
// disk and then renamed over the target in one step. A crash at any moment
// leaves either the old or the new file, never a half-written one.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "ambrel/stream.h"
#include "handles/handle.h"

// ".~{8 random hex digits}.tmp": the ending of a temporary file written beside
// its target, which watchers and listings skip.
std::wstring LSTempFileEnding();

// Writes all of data through an open file handle, in pieces of at most 1 GiB.
// False with GetLastError() set (ERROR_DISK_FULL when nothing more goes in).
bool LSWriteAll(HANDLE file, const void* data, size_t size);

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
  // Asks the file system for room for size bytes up front (one piece of disk
  // rather than many); a drive that cannot is no failure.
  void Reserve(uint64_t size);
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

// Plaintext from a decrypting call into a file (ambrel::PlainSink): written to
// a private temporary sibling of the target (TLSAtomicFile: a new name, opened
// for this handle alone), which only the decrypting call can commit, once the
// whole input authenticated: it then takes the target's name through replace
// (LSReplaceKeepingOld, or a caller's wrapper of it) or, without one, by a
// rename over it. Otherwise it is wiped and removed, and an existing target
// stays as it was. A commit that fails leaves nothing either (GetLastError()
// tells why; the decrypting call reports WriteFailed).
class TLSPlainFile : public ambrel::PlainSink {
 public:
  // Puts the finished file onto the target's name by calling moveIn (at the
  // right moment of its own steps); false when that failed.
  using TReplace = std::function<bool(const std::function<bool()>& moveIn)>;

  explicit TLSPlainFile(std::wstring target, TReplace replace = nullptr);

  // Creates the temporary file, with room for size bytes. False with
  // GetLastError() set.
  bool Open(uint64_t size = 0);
  const std::wstring& Target() const { return file_.Target(); }

 private:
  bool Write(const uint8_t* data, size_t size) override { return file_.Write(data, size); }
  bool Commit() override;
  void Discard() override { file_.Abandon(); }

  TLSAtomicFile file_;
  TReplace replace_;
};
