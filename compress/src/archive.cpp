/*
 * Builds and reads zip archives over minizip, with Windows wide-character file functions. A writer
 * checks the target, records every existing entry name in names_, removed_ and byFoldedName_, and
 * writes into a temporary copy beside the target. At Commit it closes that copy, rewrites it
 * without removed entries if any were marked, and renames it over the target. Abandon or a failed
 * Commit deletes the copy and leaves the target as it was. A reader wraps an unzFile, or keeps
 * just the comment of an archive without entries, which minizip cannot open; both kinds carry a
 * magic value checked by FromHandle and are counted in g_openArchives while open.
 */
#include "archive.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "text.h"
#include "w32io.h"

namespace kvrcpr {

// Raised by each successful Open of either kind and lowered again by the destructor of the object
// it counted.
std::atomic<long> g_openArchives{0};

namespace {

constexpr unsigned kWriterMagic = 0x5A575452;  // "ZWTR"
constexpr unsigned kReaderMagic = 0x5A524452;  // "ZRDR"
// Size of the buffer that moves compressed bytes from one archive to the other in
// CopyCurrentEntry.
constexpr unsigned kCopyPiece = 256 * 1024;
constexpr unsigned long kUtf8Flag = 0x800;
constexpr unsigned long kEncryptedFlag = 0x1;
constexpr unsigned long kDataDescriptorFlag = 0x8;
// Bits 1 and 2 of the general purpose flags, which describe the deflate options.
constexpr unsigned long kDeflateOptionFlags = 0x6;
// Header ID of the zip64 extended information field in an extra field.
constexpr short kZip64ExtraTag = 0x0001;
// "Made by" Windows NTFS, zip 4.5: external attributes are Windows attributes,
// and unzip programs take a name with the UTF-8 flag as UTF-8 (for a FAT host
// Info-ZIP unzip converts it from the OEM code page all the same).
constexpr uLong kMadeBy = (10 << 8) | 45;

// The file functions minizip calls for every open here; the path passed with them is the wide
// long-path string.
zlib_filefunc64_def WideFiles() {
  zlib_filefunc64_def functions;
  FillWideFileFunctions(&functions);
  return functions;
}

// minizip never finds an end record at the very start of a file, so it
// cannot open an archive without entries. This reads one: true and its
// comment when the file is exactly such an archive.
bool ReadEmptyArchive(const std::wstring& longPath, std::string* comment) {
  HANDLE file =
      CreateFileW(longPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // One byte beyond the longest possible end record, so a file with anything after a full comment
  // reads as more than 22 + 65535 bytes and fails the length check below.
  std::vector<char> bytes(22 + 65535 + 1);  // the end record and the longest comment
  DWORD size = 0;
  const bool read = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &size, nullptr);
  CloseHandle(file);
  // Any other first four bytes mean the file is not an archive without entries.
  if (!read || size < 22 || std::memcmp(bytes.data(), "PK\x05\x06", 4) != 0) return false;
  // Reads a little-endian 16-bit field of the end record at the given offset.
  auto field = [&](int at) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  // Offsets 8 and 10 hold the two entry counts and offset 20 the comment length, and the comment
  // must end exactly at the end of the file. Example: a 30-byte file whose length field is 8
  // yields an 8-byte comment.
  const bool empty = field(8) == 0 && field(10) == 0 && field(20) == size - 22;
  if (empty) comment->assign(bytes.data() + 22, size - 22);
  return empty;
}

unzFile OpenForReading(const std::wstring& longPath) {
  zlib_filefunc64_def functions = WideFiles();
  // Cleared first so that a failure minizip reports without any Windows error can be told apart
  // and marked as a corrupt file.
  SetLastError(ERROR_SUCCESS);
  unzFile unz = unzOpen2_64(longPath.c_str(), &functions);
  if (!unz && GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_FILE_CORRUPT);  // there, but no zip archive
  return unz;
}

// "{target}.~{random}.tmp", created empty so the name is ours.
bool ReserveTempBeside(const std::wstring& target, std::wstring* temp) {
  static std::atomic<unsigned> counter{0};
  // CREATE_NEW fails when the name is taken, so a name that succeeds was held by no other file; up
  // to 32 names are tried.
  for (int attempt = 0; attempt < 32; ++attempt) {
    // The tick count, the process id and a per-process counter make the name differ between calls,
    // processes and quick retries.
    const unsigned long long seed = GetTickCount64() * 2654435761ull ^ (GetCurrentProcessId() * 40503ull) ^
                                    (static_cast<unsigned long long>(++counter) << 20);
    wchar_t suffix[32];
    // The 64-bit seed is folded to eight hex digits. Example: target C:\a.zip gives
    // C:\a.zip.~1f03c2aa.tmp.
    swprintf(suffix, 32, L".~%08x.tmp", static_cast<unsigned>(seed ^ (seed >> 32)));
    *temp = target + suffix;
    HANDLE file =
        CreateFileW(temp->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return true;
    }
    // Any error other than a taken name, such as no access to the folder, ends the attempts at
    // once.
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

void RemoveQuietly(const std::wstring& path) {
  if (path.empty()) return;
  // The caller's last error is saved and restored, so cleanup never hides the error being
  // reported.
  const DWORD code = GetLastError();
  // A read-only mark would make DeleteFileW fail.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
  SetLastError(code);
}

// Strips the zip64 field from an extra field taken from another archive. The copy is opened with
// zip64 enabled, so minizip adds its own field as the sizes need.
std::string WithoutZip64Field(std::string extra) {
  if (extra.empty()) return extra;
  int size = static_cast<int>(extra.size());
  // minizip shrinks the block in place and reports the new length through size.
  zipRemoveExtraInfoBlock(extra.data(), &size, kZip64ExtraTag);
  extra.resize(static_cast<size_t>(size));
  return extra;
}

// zlib's memory level for deflate.
constexpr int kMemLevel = 8;

}  // namespace

// ---------------------------------------------------------------- writer

ZipWriter* ZipWriter::FromHandle(kvrZipFile handle) {
  // The magic value is set only after a successful Open and zeroed by the destructor, so a handle
  // carrying another kind's magic, or a zeroed one, yields null.
  auto* writer = static_cast<ZipWriter*>(handle);
  return writer && writer->magic_ == kWriterMagic ? writer : nullptr;
}

ZipWriter* ZipWriter::Open(const char* path, bool createIfMissing, const char* removeEntry,
                           bool allowReadOnly) {
  // The unique_ptr owns the writer until Start succeeds, so any failure deletes it. magic_ is
  // still 0 then, so the destructor leaves g_openArchives alone.
  std::unique_ptr<ZipWriter> writer(new (std::nothrow) ZipWriter);
  if (!writer) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (!writer->Start(path, createIfMissing, removeEntry, allowReadOnly)) return nullptr;
  writer->magic_ = kWriterMagic;
  ++g_openArchives;
  return writer.release();
}

bool ZipWriter::Start(const char* path, bool createIfMissing, const char* removeEntry, bool allowReadOnly) {
  // target_ receives the long-path form of the UTF-8 path.
  if (!LongPathOf(path, &target_)) return false;
  std::wstring probe;
  // removeEntry is converted only to check that it is valid UTF-8; probe is then discarded.
  if (removeEntry && !Utf8ToWide(removeEntry, &probe)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  const DWORD attributes = GetFileAttributesW(target_.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  // Only not-found counts as absent; any other failure, such as a missing folder or no access,
  // keeps its own error.
  if (!exists && GetLastError() != ERROR_FILE_NOT_FOUND) return false;  // a missing folder, no access, ...
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY) && !allowReadOnly) {
    SetLastError(ERROR_FILE_READ_ONLY);
    return false;
  }
  // A removal needs an existing archive, and without createIfMissing a missing file is an error.
  if (!exists && (removeEntry || !createIfMissing)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  // An existing file must be an archive before anything is written. One
  // without entries is started afresh, its comment kept.
  existed_ = exists;
  // The empty-archive test comes first, because minizip cannot open such a file and ReadNames
  // would report it as corrupt.
  const bool emptyArchive = exists && ReadEmptyArchive(target_, &emptyComment_);
  // ReadNames both checks the archive and fills names_ in entry order, and RewriteWithoutRemoved
  // relies on that order.
  if (exists && !emptyArchive && !ReadNames(target_)) return false;
  // The temporary file sits beside the target, so the final rename stays on one volume.
  if (!ReserveTempBeside(target_, &temp_)) return false;
  zlib_filefunc64_def functions = WideFiles();
  bool ok = true;
  // CopyFileW carries the read-only mark over when allowReadOnly let one through, so the mark is
  // cleared on the copy before minizip appends to it.
  if (exists && !emptyArchive) {
    // A copy of the archive takes the changes; the original stays untouched
    // until the new one is complete.
    ok = CopyFileW(target_.c_str(), temp_.c_str(), FALSE) &&
         SetFileAttributesW(temp_.c_str(), FILE_ATTRIBUTE_NORMAL);
    // Reset so that a zipOpen2_64 failure without a Windows error is reported below as a corrupt
    // file.
    SetLastError(ERROR_SUCCESS);
    if (ok) zip_ = zipOpen2_64(temp_.c_str(), APPEND_STATUS_ADDINZIP, nullptr, &functions);
  } else {
    // A new target, or one without entries, is started from scratch; emptyComment_ keeps the old
    // comment for Commit.
    zip_ = zipOpen2_64(temp_.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
  }
  if (!ok || !zip_) {
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_FILE_CORRUPT);
    // The reserved file is deleted and temp_ cleared, so the destructor finds nothing left to
    // remove.
    RemoveQuietly(temp_);
    temp_.clear();
    return false;
  }
  // The entries are marked now, so OpenEntry can add a new one under the same name.
  if (removeEntry) Remove(removeEntry);
  return true;
}

bool ZipWriter::ReadNames(const std::wstring& archive) {
  unzFile unz = OpenForReading(archive);
  if (!unz) return false;
  // Two calls are made per entry: the first learns the lengths of the name and the extra field,
  // the second fills buffers of those lengths.
  int err = unzGoToFirstFile(unz);
  for (; err == UNZ_OK; err = unzGoToNextFile(unz)) {
    unz_file_info64 info{};
    std::string raw;
    std::string extra;
    err = unzGetCurrentFileInfo64(unz, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (err != UNZ_OK) break;
    raw.resize(info.size_filename);
    extra.resize(info.size_file_extra);
    err = unzGetCurrentFileInfo64(unz, &info, raw.data(), raw.size(), extra.data(), extra.size(), nullptr, 0);
    if (err != UNZ_OK) break;
    // Names are kept in UTF-8, the same form OpenEntry and Remove receive.
    AddName(DecodeEntryName(raw, info.flag, extra));
  }
  unzClose(unz);
  // Only the end-of-list code means every entry was read; anything else discards the partial name
  // lists.
  if (err != UNZ_END_OF_LIST_OF_FILE) {
    names_.clear();
    removed_.clear();
    byFoldedName_.clear();
    SetLastError(ERROR_FILE_CORRUPT);
    return false;
  }
  return true;
}

// Names are found through their folded key, so that an archive of many
// entries takes no longer per added entry than one of a few.
void ZipWriter::AddName(std::string name) {
  // The index is taken before the push, so it is the new name's position in both names_ and
  // removed_.
  byFoldedName_.emplace(FoldName(name), names_.size());
  names_.push_back(std::move(name));
  removed_.push_back(false);
}

void ZipWriter::Remove(const char* name) {
  // Every entry under the folded key is marked, and changed_ is set only for an entry not already
  // marked. Removing an absent or already removed name therefore changes nothing.
  const auto [first, last] = byFoldedName_.equal_range(FoldName(name));
  for (auto it = first; it != last; ++it) {
    if (!removed_[it->second]) {
      removed_[it->second] = true;
      changed_ = true;
    }
  }
}

// Writes the finished archive `from` again into a new temporary file, leaving
// out the removed entries; their compressed data is copied as it is. The new
// file takes the place of temp_.
bool ZipWriter::RewriteWithoutRemoved() {
  std::wstring rewritten;
  if (!ReserveTempBeside(target_, &rewritten)) return false;
  // Commit has already closed temp_, so its entries are the old ones followed by the added ones,
  // in the same order as names_.
  unzFile unz = OpenForReading(temp_);
  zlib_filefunc64_def functions = WideFiles();
  zipFile out = unz ? zipOpen2_64(rewritten.c_str(), APPEND_STATUS_CREATE, nullptr, &functions) : nullptr;
  bool ok = out != nullptr;
  std::string comment;
  unz_global_info64 global{};
  // The archive comment is read back so the rewritten file keeps it; the extra byte leaves room
  // for the terminator.
  if (ok && unzGetGlobalInfo64(unz, &global) == UNZ_OK && global.size_comment > 0) {
    comment.assign(global.size_comment + 1, '\0');
    const int got = unzGetGlobalComment(unz, comment.data(), static_cast<uLong>(comment.size()));
    // A negative result leaves the comment empty.
    comment.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  std::vector<char> piece(kCopyPiece);
  int err = ok ? unzGoToFirstFile(unz) : UNZ_ERRNO;
  // index follows the entry order in temp_, which matches names_, so removed_[index] refers to the
  // same entry.
  for (size_t index = 0; ok && err == UNZ_OK; err = unzGoToNextFile(unz), ++index) {
    // Entries beyond the end of removed_ are kept.
    if (index < removed_.size() && removed_[index]) continue;
    ok = CopyCurrentEntry(unz, out, piece);
  }
  // A loop that stopped on anything but the end of the list skipped entries, so the rewrite fails.
  if (ok && err != UNZ_END_OF_LIST_OF_FILE) ok = false;
  if (out && zipClose(out, comment.empty() ? nullptr : comment.c_str()) != ZIP_OK) ok = false;
  if (unz) unzClose(unz);
  if (!ok) {
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_FILE_CORRUPT);
    RemoveQuietly(rewritten);
    return false;
  }
  // The previous temporary file is deleted and replaced only once the new file is complete.
  RemoveQuietly(temp_);
  temp_ = rewritten;
  return true;
}

// Copies the current entry of unz into out, compressed as it is.
bool ZipWriter::CopyCurrentEntry(unzFile unz, zipFile out, std::vector<char>& piece) {
  unz_file_info64 info{};
  // Same two-call pattern as ReadNames, here with the entry comment as well.
  if (unzGetCurrentFileInfo64(unz, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  std::string raw(info.size_filename, '\0');
  std::string extra(info.size_file_extra, '\0');
  std::string comment(info.size_file_comment, '\0');
  if (unzGetCurrentFileInfo64(unz, &info, raw.data(), raw.size(), extra.data(), extra.size(), comment.data(),
                              comment.size()) != UNZ_OK) {
    return false;
  }
  // An encrypted entry, or a name holding a NUL that c_str() would cut short, is refused instead
  // of being copied altered.
  if ((info.flag & kEncryptedFlag) || raw.find('\0') != std::string::npos) {
    SetLastError(ERROR_NOT_SUPPORTED);  // cannot be carried over faithfully
    return false;
  }
  int method = 0;
  int level = 0;
  // The final 1 opens the entry in raw mode: reads return the stored compressed bytes, and method
  // and level are reported for the new header.
  if (unzOpenCurrentFile2(unz, &method, &level, 1) != UNZ_OK) return false;
  const int localSize = unzGetLocalExtrafield(unz, nullptr, 0);
  std::string local(localSize > 0 ? static_cast<size_t>(localSize) : 0, '\0');
  if (localSize > 0) unzGetLocalExtrafield(unz, local.data(), static_cast<unsigned>(local.size()));
  local = WithoutZip64Field(local);
  extra = WithoutZip64Field(extra);
  zip_fileinfo entry{};
  entry.dosDate = info.dosDate;
  entry.internal_fa = info.internal_fa;
  entry.external_fa = info.external_fa;
  // The data-descriptor and deflate option bits are cleared, and the other source flags, such as
  // UTF-8, carry over.
  const uLong flags = info.flag & ~(kDataDescriptorFlag | kDeflateOptionFlags);
  // raw is 1 here too, so the bytes read are written unchanged; the source's version made by is
  // kept.
  bool ok = zipOpenNewFileInZip4_64(
                out, raw.c_str(), &entry, local.data(), static_cast<uInt>(local.size()), extra.data(),
                static_cast<uInt>(extra.size()), comment.empty() ? nullptr : comment.c_str(), method, level,
                1, -MAX_WBITS, kMemLevel, Z_DEFAULT_STRATEGY, nullptr, 0, info.version, flags, 1) == ZIP_OK;
  // Stops at the end of the data (0) or on a read error (negative).
  while (ok) {
    const int n = unzReadCurrentFile(unz, piece.data(), static_cast<unsigned>(piece.size()));
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = zipWriteInFileInZip(out, piece.data(), static_cast<unsigned>(n)) == ZIP_OK;
  }
  // Raw writing gives minizip no plain data, so the original size and CRC are passed in.
  if (ok) ok = zipCloseFileInZipRaw64(out, info.uncompressed_size, info.crc) == ZIP_OK;
  unzCloseCurrentFile(unz);
  return ok;
}

ZipWriter::~ZipWriter() {
  // Only a writer that finished Open was counted.
  if (magic_ == kWriterMagic) --g_openArchives;
  magic_ = 0;
  // Closing without Commit still finishes the temporary file, which is then deleted; the target is
  // not touched here.
  if (zip_) zipClose(zip_, nullptr);
  RemoveQuietly(temp_);
}

int ZipWriter::OpenEntry(const char* name, const KVRZipFileInfo* info, const void* extraLocal,
                         unsigned extraLocalSize, const void* extraGlobal, unsigned extraGlobalSize,
                         const char* comment, int method, int level) {
  std::wstring probe;
  // The name and the comment must be valid UTF-8; probe only serves the check.
  if (!name || !*name || !Utf8ToWide(name, &probe) || (comment && !Utf8ToWide(comment, &probe))) {
    return ZIP_PARAMERROR;
  }
  if (method != KVRZ_STORED && method != KVRZ_DEFLATED) return ZIP_PARAMERROR;
  if (level < -1 || level > 9) return ZIP_PARAMERROR;
  // An exact duplicate of a live entry is refused, while a name that differs only in case is
  // accepted.
  if (Holds(name, KVRZ_CASE_SENSITIVE)) return ZIP_PARAMERROR;
  // An entry still open is closed first, and a failed close stops the new one.
  if (entryOpen_) {
    const int err = CloseEntry();
    if (err != ZIP_OK) return err;
  }
  // Level 0 means no compression, so the entry is stored, and a stored entry is given level 0
  // whatever was asked.
  if (level == 0) method = KVRZ_STORED;
  zip_fileinfo entry{};
  if (info) {
    entry.tmz_date.tm_sec = info->date.sec;
    entry.tmz_date.tm_min = info->date.min;
    entry.tmz_date.tm_hour = info->date.hour;
    entry.tmz_date.tm_mday = info->date.mday;
    entry.tmz_date.tm_mon = info->date.mon;
    entry.tmz_date.tm_year = info->date.year;
    entry.dosDate = info->dosDate;
    entry.internal_fa = info->internalAttributes;
    entry.external_fa = info->externalAttributes;
  }
  // The UTF-8 flag is set only when the name or the comment has bytes outside ASCII.
  const uLong flags = IsPlainAscii(name) && (!comment || IsPlainAscii(comment)) ? 0 : kUtf8Flag;
  const int err =
      zipOpenNewFileInZip4_64(zip_, name, &entry, extraLocal, extraLocalSize, extraGlobal, extraGlobalSize,
                              comment, method, method == KVRZ_STORED ? 0 : level, 0, -MAX_WBITS, kMemLevel,
                              Z_DEFAULT_STRATEGY, nullptr, 0, kMadeBy, flags, 1);
  // Only a successful open is recorded, so Holds sees the new name from then on.
  if (err == ZIP_OK) {
    entryOpen_ = true;
    changed_ = true;
    AddName(name);
  }
  return err;
}

int ZipWriter::Write(const void* data, unsigned size) {
  if (!entryOpen_) return ZIP_PARAMERROR;
  return zipWriteInFileInZip(zip_, data, size);
}

int ZipWriter::CloseEntry() {
  if (!entryOpen_) return ZIP_PARAMERROR;
  // Cleared before the close, so a failed close does not leave Write accepting data.
  entryOpen_ = false;
  return zipCloseFileInZip(zip_);
}

bool ZipWriter::Holds(const char* name, int caseRule) const {
  // Names equal with case kept are equal with case ignored: one look-up serves both rules.
  const auto [first, last] = byFoldedName_.equal_range(FoldName(name));
  for (auto it = first; it != last; ++it) {
    // Removed entries never count. Example: with KVRZ_CASE_SENSITIVE, readme.txt and README.TXT
    // share a folded key, but CompareNames tells them apart.
    if (!removed_[it->second] && CompareNames(names_[it->second], name, caseRule) == 0) return true;
  }
  return false;
}

int ZipWriter::Commit(const char* globalComment) {
  // self deletes the writer on every return, so the handle is gone whatever Commit returns.
  std::unique_ptr<ZipWriter> self(this);
  // An archive that was there and got nothing new stays as it is, untouched.
  if (existed_ && !changed_ && !globalComment) return ZIP_OK;
  // An entry left open is closed first; its error is kept, but the archive is still closed.
  int err = entryOpen_ ? CloseEntry() : ZIP_OK;
  SetLastError(ERROR_SUCCESS);
  // For an archive started afresh, the old comment is written again unless a new one is given.
  if (!globalComment && !emptyComment_.empty()) globalComment = emptyComment_.c_str();
  const int closed = zipClose(zip_, globalComment);  // null keeps the old comment
  // Nulled so the destructor does not close it a second time.
  zip_ = nullptr;
  if (err == ZIP_OK) err = closed;
  // Removals take effect only now, through a full rewrite, because the archive is only ever
  // appended to before this point.
  const bool anyRemoved = std::find(removed_.begin(), removed_.end(), true) != removed_.end();
  if (err == ZIP_OK && anyRemoved && !RewriteWithoutRemoved()) err = ZIP_ERRNO;
  if (err == ZIP_OK && !PutInPlace()) err = ZIP_ERRNO;
  // A failure that left no Windows error is reported as a write fault.
  if (err != ZIP_OK && GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_WRITE_FAULT);
  return err;  // self removes what is left of the temporary file
}

// Renames the finished temporary file over the target in one step, keeping the
// target's attributes (a read-only mark would refuse the rename: it is lifted
// for the moment of the rename and set again).
bool ZipWriter::PutInPlace() {
  const DWORD attributes = GetFileAttributesW(target_.c_str());
  const bool existed = attributes != INVALID_FILE_ATTRIBUTES;
  if (existed && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(target_.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (!MoveFileExW(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // The rename's error is kept across the restoring of the attributes.
    const DWORD code = GetLastError();
    if (existed) SetFileAttributesW(target_.c_str(), attributes);
    SetLastError(code);
    return false;
  }
  // The temporary name no longer exists, so it is cleared and the destructor deletes nothing.
  temp_.clear();
  if (existed) SetFileAttributesW(target_.c_str(), attributes);
  return true;
}

int ZipWriter::Abandon() {
  // The destructor closes and deletes the temporary file, and the target stays as it was.
  delete this;
  return ZIP_OK;
}

// ---------------------------------------------------------------- reader

UnzReader* UnzReader::FromHandle(kvrUnzFile handle) {
  // As for the writer, a handle with another kind's magic, or a zeroed one, yields null.
  auto* reader = static_cast<UnzReader*>(handle);
  return reader && reader->magic_ == kReaderMagic ? reader : nullptr;
}

UnzReader* UnzReader::Open(const char* path) {
  std::wstring longPath;
  if (!LongPathOf(path, &longPath)) return nullptr;
  std::string emptyComment;
  unzFile unz = OpenForReading(longPath);
  // The empty-archive check runs only when minizip fails. In that case unz_ stays null and empty_
  // is set.
  const bool empty = !unz && ReadEmptyArchive(longPath, &emptyComment);
  if (!unz && !empty) return nullptr;
  auto* reader = new (std::nothrow) UnzReader;
  if (!reader) {
    unzClose(unz);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  reader->unz_ = unz;
  reader->empty_ = empty;
  reader->emptyComment_ = emptyComment;
  reader->magic_ = kReaderMagic;
  ++g_openArchives;
  return reader;
}

UnzReader::~UnzReader() {
  magic_ = 0;
  if (unz_) unzClose(unz_);
  // Every reader comes from Open, which counted it.
  --g_openArchives;
}

int UnzReader::CurrentEntry(unz_file_info64* info, std::string* name, char* comment,
                            unsigned long commentSize, std::string* extraOut) {
  // The first call learns the lengths of the name and the extra field, and the second fills
  // buffers of those lengths.
  int err = unzGetCurrentFileInfo64(unz_, info, nullptr, 0, nullptr, 0, nullptr, 0);
  if (err != UNZ_OK) return err;
  std::string raw(info->size_filename, '\0');
  std::string extra(info->size_file_extra, '\0');
  // The comment goes straight into the caller's buffer.
  err = unzGetCurrentFileInfo64(unz_, info, raw.data(), raw.size(), extra.data(), extra.size(), comment,
                                commentSize);
  if (err != UNZ_OK) return err;
  *name = DecodeEntryName(raw, info->flag, extra);
  if (extraOut) *extraOut = std::move(extra);
  return UNZ_OK;
}

int UnzReader::Locate(const char* name, int caseRule) {
  if (!name) return UNZ_PARAMERROR;
  unz64_file_pos before{};
  // The current position is saved so that a miss can restore it.
  const bool hadPlace = unzGetFilePos64(unz_, &before) == UNZ_OK;
  for (int err = unzGoToFirstFile(unz_); err == UNZ_OK; err = unzGoToNextFile(unz_)) {
    unz_file_info64 info{};
    std::string current;
    if (CurrentEntry(&info, &current, nullptr, 0) != UNZ_OK) break;
    // On a match the found entry stays current.
    if (CompareNames(current, name, caseRule) == 0) return UNZ_OK;
  }
  // On a miss the position is put back, provided it could be saved.
  if (hadPlace) unzGoToFilePos64(unz_, &before);
  return UNZ_END_OF_LIST_OF_FILE;
}

}  // namespace kvrcpr
