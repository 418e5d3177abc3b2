// The archives behind the library's handles: a writer that builds a new
// archive beside the old one and puts it in place at the end, and a reader.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

#include "kvr/cprapi.h"
#include "minizip/unzip.h"
#include "minizip/zip.h"

namespace kvrcpr {

// Archives open in this process (both kinds): DllCanUnloadNow waits for them.
extern std::atomic<long> g_openArchives;

class ZipWriter {
 public:
  static ZipWriter* FromHandle(kvrZipFile handle);

  // See zipOpen in kvr/cprapi.h. Null on failure with the last error set.
  static ZipWriter* Open(const char* path, bool createIfMissing, const char* removeEntry, bool allowReadOnly);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  int OpenEntry(const char* name, const KVRZipFileInfo* info, const void* extraLocal, unsigned extraLocalSize,
                const void* extraGlobal, unsigned extraGlobalSize, const char* comment, int method,
                int level);
  int Write(const void* data, unsigned size);
  int CloseEntry();
  bool Holds(const char* name, int caseRule) const;
  // Takes the entries of that name (case ignored) out of the archive the
  // writer will put in place; an entry of the name may be added again after.
  void Remove(const char* name);
  // Finishes the archive and puts it in place; deletes this writer.
  int Commit(const char* globalComment);
  // Drops everything; deletes this writer.
  int Abandon();

 private:
  ZipWriter() = default;
  bool Start(const char* path, bool createIfMissing, const char* removeEntry, bool allowReadOnly);
  bool ReadNames(const std::wstring& archive);
  void AddName(std::string name);
  bool RewriteWithoutRemoved();
  static bool CopyCurrentEntry(unzFile unz, zipFile out, std::vector<char>& piece);
  bool PutInPlace();

  unsigned magic_ = 0;
  std::wstring target_;  // long-path form
  std::wstring temp_;
  zipFile zip_ = nullptr;
  bool entryOpen_ = false;
  std::vector<std::string> names_;  // UTF-8, every entry of the archive being written, in order
  std::vector<bool> removed_;       // per entry of names_: to be left out when it is put in place
  std::unordered_multimap<std::wstring, size_t> byFoldedName_;  // FoldName of each of names_ to its index
  std::string emptyComment_;  // the comment of an archive without entries, started afresh
  bool existed_ = false;      // there was an archive at zipOpen
  bool changed_ = false;      // an entry was added or removed: the archive must be replaced
};

class UnzReader {
 public:
  static UnzReader* FromHandle(kvrUnzFile handle);
  static UnzReader* Open(const char* path);
  ~UnzReader();
  UnzReader(const UnzReader&) = delete;
  UnzReader& operator=(const UnzReader&) = delete;

  // Null for an archive without entries (minizip cannot open those).
  unzFile Handle() const { return unz_; }
  bool IsEmpty() const { return empty_; }
  const std::string& EmptyComment() const { return emptyComment_; }
  // The current entry with its UTF-8 name (see unzGetCurrentFileInfo).
  int CurrentEntry(unz_file_info64* info, std::string* name, char* comment, unsigned long commentSize,
                   std::string* extra = nullptr);
  int Locate(const char* name, int caseRule);

 private:
  UnzReader() = default;
  unsigned magic_ = 0;
  unzFile unz_ = nullptr;
  bool empty_ = false;
  std::string emptyComment_;
};

}  // namespace kvrcpr
