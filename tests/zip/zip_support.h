// What the zip tests share (beside tests/support/files.h): a scratch folder, a tree listing, a
// maker of hand-crafted archives (for names and sizes no zip program writes),
// and a TLSZip whose notifications a test can answer.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "files.h"
#include "handles/handle.h"
#include "ls/owner.h"
#include "zip/zip.h"

namespace ziptest {

using testfiles::Exists;
using testfiles::ReadText;
using testfiles::TestFolder;
using testfiles::WriteText;

// A folder of its own below the temporary folder, removed with everything in it.
class TScratch {
 public:
  explicit TScratch(const std::wstring& name);
  ~TScratch();
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;
  const std::wstring& Path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

// Every file and folder below folder: relative path ("a\b.txt", folders with a
// trailing backslash) to content (empty for folders).
std::map<std::wstring, std::string> Tree(const std::wstring& folder);
// The names whose presence or content differs between two trees ("" when none),
// for messages that stay short whatever the contents.
std::string TreeDifferences(const std::map<std::wstring, std::string>& expected,
                            const std::map<std::wstring, std::string>& actual);
// Writes a tree of files and folders (as Tree gives it) below folder.
bool MakeTree(const std::wstring& folder, const std::map<std::wstring, std::string>& tree);

// One entry of a crafted archive.
struct TCraftEntry {
  std::string name;
  std::string data;
  bool deflate = false;
  // The uncompressed size the headers declare; UINT64_MAX: the real one.
  uint64_t declaredSize = UINT64_MAX;
};
// The bytes of a zip archive holding exactly these entries (Zip64 fields
// where a declared size needs them).
std::string CraftZip(const std::vector<TCraftEntry>& entries);

// The compression library beside the test program, loaded for as long as
// this lives, and one of its exports by name.
class TCprLibrary {
 public:
  TCprLibrary();
  explicit operator bool() const { return static_cast<bool>(module_); }
  template <class Fn>
  Fn Get(const char* name) const {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_.get(), name)));
  }

 private:
  TLSLibrary module_;
};

// The names and contents of an archive, read with the compression library.
std::map<std::string, std::string> ReadArchive(const std::wstring& zipPath);

// A TLSZip whose notifications tests answer; unset hooks keep the defaults.
class TTestZip : public TLSZip {
 public:
  explicit TTestZip(TLSOwner* owner) : TLSZip(owner) {}
  std::function<bool(const std::wstring&, uint64_t)> onZipFile;
  std::function<bool(const std::wstring&)> onExistInZip;
  std::function<bool(const std::wstring&, bool*)> onExistOnDisk;
  // The free space the layer is told, asked once per call (the first call
  // is the check before unpacking); unset: the disk's own.
  std::function<uint64_t(int call)> onFreeSpace;

 protected:
  bool OnCurrentToZipFile(const std::wstring& file, uint64_t index, uint64_t maximum) override {
    return onZipFile ? onZipFile(file, index) : TLSZip::OnCurrentToZipFile(file, index, maximum);
  }
  bool OnZipAskExistFileInZip(const std::wstring& name) override {
    return onExistInZip ? onExistInZip(name) : TLSZip::OnZipAskExistFileInZip(name);
  }
  bool OnUnZipAskExistFile(const std::wstring& target, bool* stop) override {
    return onExistOnDisk ? onExistOnDisk(target, stop) : TLSZip::OnUnZipAskExistFile(target, stop);
  }
  bool OnUnZipFreeSpace(const std::wstring& folder, uint64_t* available) override {
    if (!onFreeSpace) return TLSZip::OnUnZipFreeSpace(folder, available);
    *available = onFreeSpace(freeSpaceCalls_++);
    return true;
  }

 private:
  int freeSpaceCalls_ = 0;
};

// An owner for a test, released at the end of the scope.
class TTestOwner {
 public:
  TTestOwner();
  ~TTestOwner();
  TLSOwner* get() const { return owner_; }
  // The summary and detail of the last recorded failure ("" when none), cleared.
  std::wstring TakeError();

 private:
  TLSOwner* owner_;
};

}  // namespace ziptest
