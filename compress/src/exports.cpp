// The exports of the compression library (names and conventions in
// kvr/cprapi.h). The zip calls are defined here under names of our own and
// exported under minizip's names by KVRPCpr32.def, so that they do not clash
// with minizip's own functions compiled into the library.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "archive.h"
#include "kvr/cprapi.h"
#include "text.h"

using kvrcpr::UnzReader;
using kvrcpr::ZipWriter;

namespace {

// Kept by DllAddRef and DllRelease; DllCanUnloadNow needs it at zero.
std::atomic<long> g_references{0};

// Copies minizip's date into the library's own structure, field by field.
void CopyTime(const tm_unz& from, KVRZipTime* to) {
  to->sec = from.tm_sec;
  to->min = from.tm_min;
  to->hour = from.tm_hour;
  to->mday = from.tm_mday;
  to->mon = from.tm_mon;
  to->year = from.tm_year;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- writing

kvrZipFile __cdecl KvrZipOpen(const char* path, int createIfMissing, const char* removeEntry,
                              int allowReadOnly) {
  // The nonzero ints become the bools Open expects, and the writer pointer itself serves as the
  // handle.
  return ZipWriter::Open(path, createIfMissing != 0, removeEntry, allowReadOnly != 0);
}

int __cdecl KvrZipOpenNewFileInZip(kvrZipFile file, const char* name, const KVRZipFileInfo* info,
                                   const void* extraLocal, unsigned extraLocalSize, const void* extraGlobal,
                                   unsigned extraGlobalSize, const char* comment, int method, int level) {
  // FromHandle refuses anything that does not carry a writer's magic value, so each writing call
  // starts with it.
  ZipWriter* writer = ZipWriter::FromHandle(file);
  if (!writer) return KVRZ_PARAMERROR;
  return writer->OpenEntry(name, info, extraLocal, extraLocalSize, extraGlobal, extraGlobalSize, comment,
                           method, level);
}

int __cdecl KvrZipWriteInFileInZip(kvrZipFile file, const void* data, unsigned size) {
  ZipWriter* writer = ZipWriter::FromHandle(file);
  return writer ? writer->Write(data, size) : KVRZ_PARAMERROR;
}

int __cdecl KvrZipCloseFileInZip(kvrZipFile file) {
  ZipWriter* writer = ZipWriter::FromHandle(file);
  return writer ? writer->CloseEntry() : KVRZ_PARAMERROR;
}

int __cdecl KvrZipClose(kvrZipFile file, const char* globalComment) {
  ZipWriter* writer = ZipWriter::FromHandle(file);
  // Commit deletes the writer whether it succeeds or not, so the handle must not be used after
  // this call.
  return writer ? writer->Commit(globalComment) : KVRZ_PARAMERROR;
}

int __cdecl KvrZipRemoveFileInZip(kvrZipFile file, const char* name) {
  ZipWriter* writer = ZipWriter::FromHandle(file);
  std::wstring probe;
  // The name must be valid UTF-8. A name not in the archive is accepted and changes nothing.
  if (!writer || !name || !kvrcpr::Utf8ToWide(name, &probe)) return KVRZ_PARAMERROR;
  writer->Remove(name);
  return KVRZ_OK;
}

int __cdecl KvrZipAbandon(kvrZipFile file) {
  ZipWriter* writer = ZipWriter::FromHandle(file);
  // Abandon deletes the writer and leaves the archive on disk unchanged.
  return writer ? writer->Abandon() : KVRZ_PARAMERROR;
}

int __cdecl KvrIsInZipFileInZip(kvrZipFile file, const char* name, int caseRule, int* exists) {
  ZipWriter* writer = ZipWriter::FromHandle(file);
  // Entries already removed do not count as present.
  if (!writer || !name || !exists) return KVRZ_PARAMERROR;
  *exists = writer->Holds(name, caseRule) ? 1 : 0;
  return KVRZ_OK;
}

// ---------------------------------------------------------------- reading

int __cdecl KvrUnzStringFileNameCompare(const char* a, const char* b, int caseRule) {
  // Null pointers sort before any string and two nulls compare equal: (null, "a") gives -1.
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  return kvrcpr::CompareNames(a, b, caseRule);
}

kvrUnzFile __cdecl KvrUnzOpen(const char* path) { return UnzReader::Open(path); }

int __cdecl KvrUnzClose(kvrUnzFile file) {
  UnzReader* reader = UnzReader::FromHandle(file);
  if (!reader) return KVRZ_PARAMERROR;
  // The destructor closes minizip's handle and lowers g_openArchives.
  delete reader;
  return KVRZ_OK;
}

int __cdecl KvrUnzGetGlobalInfo(kvrUnzFile file, KVRUnzGlobalInfo* info) {
  UnzReader* reader = UnzReader::FromHandle(file);
  if (!reader || !info) return KVRZ_PARAMERROR;
  unz_global_info64 global{};
  // For an archive without entries, the stored comment gives the size and the entry count stays 0,
  // with no minizip call.
  global.size_comment = static_cast<uLong>(reader->EmptyComment().size());
  const int err = reader->IsEmpty() ? KVRZ_OK : unzGetGlobalInfo64(reader->Handle(), &global);
  info->entries = global.number_entry;
  info->commentSize = global.size_comment;
  return err;
}

int __cdecl KvrUnzGetGlobalComment(kvrUnzFile file, char* comment, unsigned long size) {
  UnzReader* reader = UnzReader::FromHandle(file);
  if (!reader || !comment || size == 0) return KVRZ_PARAMERROR;
  int n = 0;
  if (reader->IsEmpty()) {
    // Example: a 10-byte comment with size 4 copies 3 bytes and returns 3, leaving room for the
    // terminator.
    n = static_cast<int>(std::min<size_t>(reader->EmptyComment().size(), size - 1));
    std::memcpy(comment, reader->EmptyComment().data(), static_cast<size_t>(n));
  } else {
    n = unzGetGlobalComment(reader->Handle(), comment, size);
  }
  // A negative result puts the terminator at the start, so the buffer always ends up holding a
  // string.
  comment[n >= 0 && static_cast<unsigned long>(n) < size ? n : 0] = '\0';
  return n;
}

int __cdecl KvrUnzGoToFirstFile(kvrUnzFile file) {
  UnzReader* reader = UnzReader::FromHandle(file);
  if (!reader) return KVRZ_PARAMERROR;
  // An archive without entries reports the end of the list straight away.
  return reader->IsEmpty() ? KVRZ_END_OF_LIST_OF_FILE : unzGoToFirstFile(reader->Handle());
}

int __cdecl KvrUnzGoToNextFile(kvrUnzFile file) {
  UnzReader* reader = UnzReader::FromHandle(file);
  if (!reader) return KVRZ_PARAMERROR;
  return reader->IsEmpty() ? KVRZ_END_OF_LIST_OF_FILE : unzGoToNextFile(reader->Handle());
}

int __cdecl KvrUnzLocateFile(kvrUnzFile file, const char* name, int caseRule) {
  UnzReader* reader = UnzReader::FromHandle(file);
  return reader ? reader->Locate(name, caseRule) : KVRZ_PARAMERROR;
}

int __cdecl KvrUnzGetCurrentFileInfo(kvrUnzFile file, KVRUnzFileInfo* info, char* name,
                                     unsigned long nameSize, void* extra, unsigned long extraSize,
                                     char* comment, unsigned long commentSize) {
  UnzReader* reader = UnzReader::FromHandle(file);
  if (!reader) return KVRZ_PARAMERROR;
  unz_file_info64 entry{};
  std::string utf8;
  std::string extraField;
  int err = reader->CurrentEntry(&entry, &utf8, comment, commentSize, &extraField);
  if (err != UNZ_OK) return err;
  if (info) {
    info->versionMadeBy = entry.version;
    info->versionNeeded = entry.version_needed;
    info->flag = entry.flag;
    info->method = entry.compression_method;
    info->dosDate = entry.dosDate;
    info->crc = entry.crc;
    info->compressedSize = entry.compressed_size;
    info->uncompressedSize = entry.uncompressed_size;
    // nameSize is the length of the decoded UTF-8 name, which can differ from the count of stored
    // bytes in the entry.
    info->nameSize = static_cast<unsigned long>(utf8.size());
    info->extraSize = entry.size_file_extra;
    info->commentSize = entry.size_file_comment;
    info->diskStart = entry.disk_num_start;
    info->internalAttributes = entry.internal_fa;
    info->externalAttributes = entry.external_fa;
    CopyTime(entry.tmu_date, &info->date);
  }
  if (extra && extraSize > 0) {
    // The extra field is cut to fit the caller's buffer, and no error is reported.
    std::memcpy(extra, extraField.data(), extraField.size() < extraSize ? extraField.size() : extraSize);
  }
  if (name && nameSize > 0) {
    // Example: the name abc needs 4 bytes, so a nameSize of 3 gives an empty name and a parameter
    // error, although info and extra have already been filled.
    if (utf8.size() >= nameSize) {
      name[0] = '\0';  // never a cut name: it could name another file
      return KVRZ_PARAMERROR;
    }
    std::memcpy(name, utf8.c_str(), utf8.size() + 1);
  }
  return KVRZ_OK;
}

int __cdecl KvrUnzOpenCurrentFile(kvrUnzFile file) {
  UnzReader* reader = UnzReader::FromHandle(file);
  if (!reader) return KVRZ_PARAMERROR;
  unz_file_info64 entry{};
  const int err = unzGetCurrentFileInfo64(reader->Handle(), &entry, nullptr, 0, nullptr, 0, nullptr, 0);
  if (err != UNZ_OK) return err;
  // Encrypted entries (bit 0) and any method other than stored or deflated are refused before
  // minizip opens the data.
  if ((entry.flag & 1) ||
      (entry.compression_method != KVRZ_STORED && entry.compression_method != KVRZ_DEFLATED)) {
    return KVRZ_BADZIPFILE;
  }
  return unzOpenCurrentFile(reader->Handle());
}

int __cdecl KvrUnzCloseCurrentFile(kvrUnzFile file) {
  UnzReader* reader = UnzReader::FromHandle(file);
  return reader ? unzCloseCurrentFile(reader->Handle()) : KVRZ_PARAMERROR;
}

int __cdecl KvrUnzReadCurrentFile(kvrUnzFile file, void* buffer, unsigned size) {
  UnzReader* reader = UnzReader::FromHandle(file);
  return reader ? unzReadCurrentFile(reader->Handle(), buffer, size) : KVRZ_PARAMERROR;
}

unsigned long long __cdecl KvrUnztell(kvrUnzFile file) {
  UnzReader* reader = UnzReader::FromHandle(file);
  // A bad handle reads as position 0.
  return reader ? unztell64(reader->Handle()) : 0;
}

int __cdecl KvrUnzeof(kvrUnzFile file) {
  UnzReader* reader = UnzReader::FromHandle(file);
  return reader ? unzeof(reader->Handle()) : KVRZ_PARAMERROR;
}

int __cdecl KvrUnzGetLocalExtrafield(kvrUnzFile file, void* buffer, unsigned size) {
  UnzReader* reader = UnzReader::FromHandle(file);
  return reader ? unzGetLocalExtrafield(reader->Handle(), buffer, size) : KVRZ_PARAMERROR;
}

// ---------------------------------------------------------------- lifetime

ULONG WINAPI DllAddRef(void) { return static_cast<ULONG>(++g_references); }

ULONG WINAPI DllRelease(void) {
  long current = g_references.load();
  // The count is lowered only while it is above zero, so surplus releases never drive it negative.
  // The loop retries when another thread changed the count in the meantime.
  while (current > 0 && !g_references.compare_exchange_weak(current, current - 1)) {
  }
  // Returns the count after this release, or 0 when it was already zero.
  return static_cast<ULONG>(current > 0 ? current - 1 : 0);
}

HRESULT WINAPI DllCanUnloadNow(void) {
  // Unloading is allowed only when no reference is held and no archive of either kind is open.
  return g_references.load() == 0 && kvrcpr::g_openArchives.load() == 0 ? S_OK : S_FALSE;
}

}  // extern "C"
