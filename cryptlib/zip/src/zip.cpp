/*
 * Builds zip archives from chosen files and folders through a compression library bound at run
 * time, and proposes an archive name and root folder for a selection. ZipSelection opens the
 * archive, hands each selected path to AddFilesAndDirectorys, which adds the path's own entry and
 * then walks folders with Walker, whose callbacks route every folder and file through AddToZipFile
 * and AddEntry to CopyFileIntoZip. These steps share the open archive's state (zip_, zipPath_,
 * root_, nameBase_, added_, stop_ and the saved attributes), which ForgetOpenZip clears after
 * CloseZipFile or AbandonZipFile. OpenZipFile must come before any adding. The On callbacks at the
 * end give default answers that depend only on the library being ready.
 */
#include "zip/zip.h"

#include <vector>

#include "ambrel/zipname.h"
#include "ls/errors.h"
#include "ls/file.h"
#include "handles/handle.h"
#include "ls/path.h"
#include "ls/strings.h"
#include "ls/texts.h"
#include "ls/tools.h"
#include "ls/trace.h"
#include "ls/walk.h"
#include "zipapi.h"

namespace {

// Source name recorded with every error that Fail sets.
constexpr wchar_t kSource[] = L"ziplayer";
// Only these attribute bits go into an entry's external attributes; any other bit of the file is
// dropped.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE;

// Converts the UTC write time to local time, then to DOS form, packing the date into the high 16
// bits and the time into the low 16; 0 when either conversion fails.
unsigned long DosDateOf(const FILETIME& written) {
  FILETIME local{};
  WORD date = 0;
  WORD time = 0;
  if (!FileTimeToLocalFileTime(&written, &local) || !FileTimeToDosDateTime(&local, &date, &time)) return 0;
  return (static_cast<unsigned long>(date) << 16) | time;
}

// Path text compared as paths: separators normalised, without the long prefix.
std::wstring PlainPath(const std::wstring& path) { return LSWithoutLongPrefix(LSNormaliseSeparators(path)); }

}  // namespace

// Each extension is tested once, in list order, so stripping is not repeated: "a.sgn.p7s" loses
// ".p7s" but ".sgn" was already checked, giving "a.sgn.zip"; "report.pdf.p7m" gives
// "report.pdf.zip".
std::wstring LSZipNameForSelection(std::wstring proposed) {
  for (const wchar_t* extension :
       {L".sgn", L".p7s", L".p7m", L".crp", L".cr2", L".pk7", L".asc", L".tbs", L".tbe", L".vsp7", L".sme"}) {
    // The size test keeps a name that is nothing but the extension: ".p7s" is not cut and becomes
    // ".p7s.zip".
    const size_t length = wcslen(extension);
    if (proposed.size() > length && LSEndsWithNoCase(proposed, extension))
      proposed.resize(proposed.size() - length);
  }
  // The test ignores case, so "Data.ZIP" is returned unchanged.
  if (!LSEndsWithNoCase(proposed, L".zip")) proposed += L".zip";
  return proposed;
}

// Starts at the folder of the first entry and climbs one folder at a time until LSIsInside holds
// for every entry; for C:\a\b\x.txt and C:\a\c\y.txt it climbs from C:\a\b to C:\a.
std::wstring LSZipRootOfSelection(const std::vector<std::wstring>& selection) {
  if (selection.empty()) return {};
  std::wstring root = LSSplitPath(LSRemoveTrailingSeparator(PlainPath(selection.front()))).folder;
  for (const std::wstring& entry : selection) {
    const std::wstring path = LSRemoveTrailingSeparator(PlainPath(entry));
    while (!root.empty() && !LSIsInside(path, root)) {
      const std::wstring up = LSSplitPath(root).folder;
      // When splitting gives back the same path the top has been reached; the root then becomes
      // empty and the loop ends, which is the result when entries share no folder.
      root = LSIsSamePath(up, root) ? std::wstring() : up;
    }
  }
  return root;
}

// One entry proposes its own path; several propose the common root's name inside that root, so
// C:\a\b\x.txt and C:\a\c\y.txt give C:\a\a. A non-empty target folder replaces the folder in
// either case.
std::wstring LSZipProposalForSelection(const std::vector<std::wstring>& selection,
                                       const std::wstring& targetFolder) {
  if (selection.empty()) return {};
  const TLSPathParts first = LSSplitPath(LSRemoveTrailingSeparator(PlainPath(selection.front())));
  std::wstring folder = first.folder;
  std::wstring name = first.name + first.extension;
  if (selection.size() > 1) {
    const std::wstring root = LSZipRootOfSelection(selection);
    const TLSPathParts parts = LSSplitPath(root);
    if (!root.empty()) folder = root;
    // A root with no name, such as a drive root, keeps the first entry's name.
    if (!parts.name.empty()) name = parts.name + parts.extension;
  }
  if (!targetFolder.empty()) folder = targetFolder;
  return LSJoinPath(folder, name);
}

// The folder walk of AddFilesAndDirectorys, handed to the zip's own steps.
class TLSZip::Walker : public TLSDirX2 {
 public:
  Walker(TLSZip& zip, TLSOwner* owner) : TLSDirX2(owner), zip_(zip) {}

 protected:
  // Each callback returns false once stop_ is set, so the walk ends before the zip step runs.
  bool OnDirIn(const TLSDirEntry& folder) override { return !zip_.stop_ && zip_.OnZipDirIn(folder); }
  bool OnDirOut(const TLSDirEntry& folder) override { return !zip_.stop_ && zip_.OnZipDirOut(folder); }
  bool OnFile(const TLSDirEntry& file) override { return !zip_.stop_ && zip_.OnZipFile(file); }

 private:
  TLSZip& zip_;
};

// ready_ needs both a loaded library and every call of the table resolved; moduleMissing_ marks
// only the first lack.
TLSZip::TLSZip(TLSOwner* owner) : owner_(owner), file_(GetTLSFile(owner)), tools_(GetTLSTools(owner)) {
  TLSTraceScope scope(LSLog(owner_), "TLSZip::TLSZip");
  api_ = LSBindZipApi();
  moduleMissing_ = api_ == nullptr;
  ready_ = api_ && api_->complete;
  scope.Result(ready_);
}

// An archive still open here is abandoned, not closed.
TLSZip::~TLSZip() {
  TLSTraceScope scope(LSLog(owner_), "TLSZip::~TLSZip");
  if (zip_ && api_) AbandonZipFile();
  // Waits without a limit, every 50 ms, until no slot taken with AcquireSlot is still held.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(slotsMutex_);
      if (busySlots_.none()) break;
    }
    TLSTools::LSSleep(50);
  }
  // Tells the binding whether the owner is closing, in which case the library stays loaded.
  if (api_) LSUnbindZipApi(owner_ && owner_->IsClosing());
  scope.Result(true);
}

unsigned long TLSZip::AddRef() { return ++refs_; }

// The object deletes itself when the count reaches zero; it must not be used after its last
// Release.
unsigned long TLSZip::Release() {
  const unsigned long left = LSCheckedRelease(refs_, L"TLSZip");
  if (left == 0) delete this;
  return left;
}

// Hands out the lowest free slot under the mutex, or -1 when all kSlotCount are taken; each one
// must go back through ReleaseSlot before the destructor can finish.
int TLSZip::AcquireSlot() {
  std::lock_guard<std::mutex> lock(slotsMutex_);
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (!busySlots_[slot]) {
      busySlots_[slot] = true;
      return slot;
    }
  }
  return -1;
}

void TLSZip::ReleaseSlot(int slot) {
  std::lock_guard<std::mutex> lock(slotsMutex_);
  // Out-of-range numbers, including -1 from a failed acquire, are ignored.
  if (slot >= 0 && slot < kSlotCount) busySlots_[slot] = false;
}

void TLSZip::Fail(int line, const std::wstring& summary, DWORD code) {
  SetDefError(LSErr(owner_), false, kSource, line, code, summary);
}

// Records a module-missing error naming the library file when the library is absent or incomplete.
bool TLSZip::FailIfMissing(const char* operation) {
  if (ready_) return true;
  LS_TRACE_LOG(LSLog(owner_), 3, "TLSZip::%s: the compression library is not there", operation);
  Fail(__LINE__, LSFormatText(XLS_ERR_MODULE_MISSING(owner_.get()), {L"ZIP-API", LSZipLibraryName()}),
       ERROR_MOD_NOT_FOUND);
  return false;
}

bool TLSZip::WaitForZipToClose() {
  // Polls at most 100 times 100 ms, about ten seconds, for zipBusy_, which OpenZipFile sets and
  // ForgetOpenZip clears.
  for (int i = 0; zipBusy_ && i < 100; ++i) TLSTools::LSSleep(100);
  return !zipBusy_;
}

bool TLSZip::WaitWhileReadOnly(const std::wstring& zipPath) {
  const std::wstring longPath = LSLongPath(zipPath);
  for (int i = 0;; ++i) {
    const DWORD attributes = GetFileAttributesW(longPath.c_str());
    // A file that is not there counts as writable, so a new archive passes at once.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) return true;
    // Five checks with four pauses of 500 ms, about two seconds, before giving up.
    if (i == 4) return false;
    TLSTools::LSSleep(500);
  }
}

bool TLSZip::OpenZipFile(const std::wstring& root, const std::wstring& zipPath, bool readOnlyOpen,
                         bool append, int level) {
  TLSTraceScope scope(LSLog(owner_), "TLSZip::OpenZipFile", "'%s', level = %d, append = %d",
                      LSU8(zipPath).c_str(), level, append);
  if (!FailIfMissing("OpenZipFile")) return false;
  if (!WaitForZipToClose()) {
    Fail(__LINE__, LSFormatText(XLS_ERR_ZIP_OPEN(owner_.get()), zipPath), ERROR_BUSY);
    return false;
  }
  if (!WaitWhileReadOnly(zipPath)) {
    Fail(__LINE__, LSFormatText(XLS_ERR_ZIP_READ_ONLY(owner_.get()), zipPath), ERROR_FILE_READ_ONLY);
    return false;
  }
  // Stored without a trailing separator so that path comparisons in AddFilesAndDirectorys and
  // EntryNameFor match.
  root_ = LSRemoveTrailingSeparator(root);
  added_ = 0;
  level_ = level;
  stop_ = false;
  zip_ = api_->zipOpen(LSU8(zipPath).c_str(), append ? 0 : 1, nullptr, readOnlyOpen ? 1 : 0);
  if (!zip_) {
    Fail(__LINE__, LSFormatText(XLS_ERR_ZIP_OPEN(owner_.get()), zipPath), GetLastError());
    return false;
  }
  zipBusy_ = true;
  zipPath_ = zipPath;
  // An archive that is there already is marked read-only while it is written,
  // so that other writers of the family wait for it.
  const std::wstring longPath = LSLongPath(zipPath);
  savedAttributes_ = GetFileAttributesW(longPath.c_str());
  // True only when the file existed, was not already read-only and the change succeeded, so
  // ForgetOpenZip restores only what was changed here.
  readOnlySetHere_ = savedAttributes_ != INVALID_FILE_ATTRIBUTES &&
                     !(savedAttributes_ & FILE_ATTRIBUTE_READONLY) &&
                     SetFileAttributesW(longPath.c_str(), savedAttributes_ | FILE_ATTRIBUTE_READONLY);
  return scope.Result(true);
}

// Clears all per-archive state; CloseZipFile and AbandonZipFile both end with it.
void TLSZip::ForgetOpenZip() {
  if (readOnlySetHere_) SetFileAttributesW(LSLongPath(zipPath_).c_str(), savedAttributes_);
  readOnlySetHere_ = false;
  zip_ = nullptr;
  zipBusy_ = false;
  root_.clear();
  zipPath_.clear();
  added_ = 0;
}

bool TLSZip::CloseZipFile(const wchar_t* globalComment) {
  TLSTraceScope scope(LSLog(owner_), "TLSZip::CloseZipFile");
  if (!FailIfMissing("CloseZipFile")) return false;
  if (!zip_) {
    Fail(__LINE__, LSFormatText(XLS_ERR_ZIP_WRITE(owner_.get()), zipPath_), ERROR_INVALID_HANDLE);
    return false;
  }
  const std::string comment = globalComment ? LSU8(globalComment) : std::string();
  const int err = api_->zipClose(zip_, globalComment ? comment.c_str() : nullptr);
  // Taken straight after the close, before ForgetOpenZip's attribute call can change the last
  // error.
  const DWORD code = GetLastError();
  // Copied because ForgetOpenZip clears zipPath_ and the message still needs it.
  const std::wstring zipPath = zipPath_;
  ForgetOpenZip();
  if (err != KVRZ_OK) {
    // A close that failed without an error code still reports a write fault.
    Fail(__LINE__, LSFormatText(XLS_ERR_ZIP_WRITE(owner_.get()), zipPath), code ? code : ERROR_WRITE_FAULT);
    return false;
  }
  return scope.Result(true);
}

bool TLSZip::AbandonZipFile() {
  TLSTraceScope scope(LSLog(owner_), "TLSZip::AbandonZipFile");
  if (!FailIfMissing("AbandonZipFile")) return false;
  if (zip_) api_->zipAbandon(zip_);
  ForgetOpenZip();
  return scope.Result(true);
}

TLSZipOutcome TLSZip::ZipSelection(const std::wstring& root, const std::wstring& zipPath,
                                   const std::vector<std::wstring>& selection, int level,
                                   const std::wstring& comment, uint64_t maximum) {
  TLSTraceScope scope(LSLog(owner_), "TLSZip::ZipSelection", "'%s', %u entries", LSU8(zipPath).c_str(),
                      static_cast<unsigned>(selection.size()));
  if (!OpenZipFile(root, zipPath, false, false, level)) return TLSZipOutcome::Failed;
  bool ok = true;
  for (size_t i = 0; ok && !stop_ && i < selection.size(); ++i) {
    ok = AddFilesAndDirectorys(zipPath, selection[i], comment, maximum);
  }
  // Cancel outranks failure, and failure outranks an archive that got no entries.
  TLSZipOutcome outcome = stop_         ? TLSZipOutcome::Cancelled
                          : !ok         ? TLSZipOutcome::Failed
                          : added_ == 0 ? TLSZipOutcome::NothingAdded
                                        : TLSZipOutcome::Done;
  // Only Done closes the archive; every other outcome abandons it.
  if (outcome != TLSZipOutcome::Done) {
    AbandonZipFile();
  } else if (!CloseZipFile()) {
    outcome = TLSZipOutcome::Failed;
  }
  scope.Result(outcome == TLSZipOutcome::Done);
  return outcome;
}

bool TLSZip::AddFilesAndDirectorys(const std::wstring& zipPath, const std::wstring& path,
                                   const std::wstring& comment, uint64_t maximum) {
  TLSTraceScope scope(LSLog(owner_), "TLSZip::AddFilesAndDirectorys", "'%s'", LSU8(path).c_str());
  if (!FailIfMissing("AddFilesAndDirectorys")) return false;
  // The path must name the archive this object has open.
  if (!zip_ || !LSIsSamePath(zipPath, zipPath_)) {
    Fail(__LINE__, LSFormatText(XLS_ERR_ZIP_WRITE(owner_.get()), zipPath), ERROR_INVALID_HANDLE);
    return false;
  }
  // Kept in members because the walker callbacks receive only the entry.
  maximum_ = maximum;
  comment_ = comment;
  TLSDirEntry root;
  if (!LSGetDirEntry(path, &root)) {
    Fail(__LINE__, LSFormatText(XLS_ERR_ZIP_ADD(owner_.get()), path), GetLastError());
    return false;
  }
  // Names are relative to the root; a path outside it keeps its own name and
  // the structure below it.
  const std::wstring plain = PlainPath(root.path);
  const bool underRoot = root_.empty() || LSIsSamePath(plain, root_) || LSIsInside(plain, PlainPath(root_));
  // For a path outside the root, names are taken relative to its parent folder, so D:\other\docs
  // gives entries under "docs/".
  nameBase_ = underRoot ? std::wstring() : LSSplitPath(plain).folder;
  // The index passed on is the number the next added entry will get.
  bool ok = AddToZipFile(root.path, L"", comment, added_ + 1, maximum);
  if (ok && root.IsFolder()) {  // the folder's own entry came first, so that an empty one is not lost
    Walker walker(*this, owner_.get());
    ok = walker.DoDirWalk(root.path) && !stop_;
  }
  // Cleared so the next selected path works out its own name base.
  nameBase_.clear();
  return scope.Result(ok);
}

bool TLSZip::OnZipDirIn(const TLSDirEntry& folder) {
  LS_TRACE_LOG(LSLog(owner_), 4, "TLSZip::OnZipDirIn: '%s'", LSU8(folder.path).c_str());
  // False ends the walk; a cancel has set the stop flag already, a failure is
  // recorded and is not one.
  return AddToZipFile(folder.path, L"", comment_, added_ + 1, maximum_);
}

bool TLSZip::OnZipDirOut(const TLSDirEntry& folder) {
  LS_TRACE_LOG(LSLog(owner_), 4, "TLSZip::OnZipDirOut: '%s'", LSU8(folder.path).c_str());
  // Nothing to add when a folder is left; true lets the walk go on.
  return true;
}

bool TLSZip::OnZipFile(const TLSDirEntry& file) {
  LS_TRACE_LOG(LSLog(owner_), 4, "TLSZip::OnZipFile: '%s'", LSU8(file.path).c_str());
  // False ends the walk; a cancel has set the stop flag already, a failure is
  // recorded and is not one.
  return AddToZipFile(file.path, L"", comment_, added_ + 1, maximum_);
}

// Keeps the archive, and the library's temporary file, out of itself when it lies inside the
// folder being zipped.
bool TLSZip::IsOwnArchive(const std::wstring& path) const {
  if (zipPath_.empty()) return false;
  if (LSIsSamePath(path, zipPath_)) return true;
  // The library's temporary file beside it: "{zip}.~{random}.tmp".
  const std::wstring plain = PlainPath(path);
  return LSStartsWithNoCase(plain, PlainPath(zipPath_) + L".~") && LSEndsWithNoCase(plain, L".tmp");
}

// With root C:\data, C:\data\sub\f.txt becomes "sub/f.txt" and the folder C:\data\sub becomes
// "sub/"; a path outside the root with no name base keeps only its file name.
std::string TLSZip::EntryNameFor(const std::wstring& path, const std::wstring& nameInZip,
                                 bool isFolder) const {
  std::wstring name = nameInZip;
  if (name.empty()) {
    const std::wstring plain = PlainPath(path);
    const std::wstring root = PlainPath(nameBase_.empty() ? root_ : nameBase_);
    // The root itself yields an empty name, which AddToZipFile skips.
    if (!root.empty() && LSIsSamePath(plain, root)) return {};
    const TLSPathParts parts = LSSplitPath(plain);
    name =
        !root.empty() && LSIsInside(plain, root) ? plain.substr(root.size()) : parts.name + parts.extension;
  }
  for (wchar_t& c : name) {
    if (c == L'\\') c = L'/';
  }
  // Leading slashes are removed so names are relative; a name of slashes alone becomes empty.
  const size_t first = name.find_first_not_of(L'/');
  name = first == std::wstring::npos ? std::wstring() : name.substr(first);
  if (isFolder && !name.empty() && name.back() != L'/') name.push_back(L'/');
  return LSU8(name);
}

bool TLSZip::AddToZipFile(const std::wstring& path, const std::wstring& nameInZip,
                          const std::wstring& comment, uint64_t index, uint64_t maximum) {
  TLSTraceScope scope(LSLog(owner_), "TLSZip::AddToZipFile", "'%s'", LSU8(path).c_str());
  if (!FailIfMissing("AddToZipFile")) return false;
  TLSDirEntry entry;
  if (!zip_ || !LSGetDirEntry(path, &entry)) {
    Fail(__LINE__, LSFormatText(XLS_ERR_ZIP_ADD(owner_.get()), path),
         zip_ ? GetLastError() : ERROR_INVALID_HANDLE);
    return false;
  }
  // Such a file is not counted in added_, so a selection of empty files ends as NothingAdded.
  if (!entry.IsFolder() && entry.size == 0) return scope.Result(true);  // an empty file adds nothing
  if (IsOwnArchive(entry.path)) return scope.Result(true);
  const std::string name = EntryNameFor(entry.path, nameInZip, entry.IsFolder());
  if (name.empty()) return scope.Result(true);  // the root folder itself has no entry
  // A name this layer would refuse to unpack is not written either.
  if (!ambrel::CheckZipEntryName(name).IsSafe()) {
    Fail(__LINE__, LSFormatText(XLS_ERR_ZIP_ADD(owner_.get()), path), ERROR_INVALID_NAME);
    return false;
  }
  return scope.Result(AddEntry(entry.longPath, name, entry.IsFolder(), entry.lastWriteTime, entry.attributes,
                               comment, index, maximum));
}

bool TLSZip::AddEntry(const std::wstring& path, const std::string& name, bool isFolder,
                      const FILETIME& written, DWORD attributes, const std::wstring& comment, uint64_t index,
                      uint64_t maximum) {
  const std::wstring shown = LSWithoutLongPrefix(path);
  int exists = 0;
  // When the user keeps the existing entry the call succeeds without counting it; otherwise the
  // old entry is removed first.
  if (api_->isInZip(zip_, name.c_str(), KVRZ_CASE_DEFAULT, &exists) == KVRZ_OK && exists) {
    if (!OnZipAskExistFileInZip(LSW(name))) return true;  // kept as it is
    if (!DeleteInZipFile(zipPath_, LSW(name))) return false;
  }
  // A false progress answer is a cancel: stop_ is set and no error is recorded.
  if (!OnCurrentToZipFile(shown, index, maximum)) {
    stop_ = true;
    return false;
  }
  KVRZipFileInfo info{};
  info.dosDate = DosDateOf(written);
  info.externalAttributes = attributes & kKeptAttributes;
  const std::string entryComment = LSU8(comment);
  // Folders and level 0 are stored; everything else is deflated at level_.
  int err = api_->zipOpenNewFile(zip_, name.c_str(), &info, nullptr, 0, nullptr, 0,
                                 comment.empty() ? nullptr : entryComment.c_str(),
                                 level_ == 0 || isFolder ? KVRZ_STORED : KVRZ_DEFLATED, level_);
  if (err != KVRZ_OK) {
    Fail(__LINE__, LSFormatText(XLS_ERR_ZIP_ADD(owner_.get()), shown), ERROR_WRITE_FAULT);
    return false;
  }
  bool ok = isFolder || CopyFileIntoZip(path);
  // Read before zipCloseFile so the copy's own error is kept.
  DWORD code = GetLastError();
  err = api_->zipCloseFile(zip_);
  // A close error only replaces the code when the copy itself succeeded.
  if (ok && err != KVRZ_OK) {
    ok = false;
    code = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
  }
  if (!ok) {
    // A cancel already set stop_ and is not recorded as an error.
    if (!stop_) Fail(__LINE__, LSFormatText(XLS_ERR_ZIP_ADD(owner_.get()), shown), code);
    return false;
  }
  // Counts entries actually written; ZipSelection reads it to detect an empty result.
  ++added_;
  LS_TRACE_LOG(LSLog(owner_), 4, "TLSZip: added '%s'", name.c_str());
  return true;
}

char* TLSZip::Piece() {
  // The buffer is allocated on first use and reused for every later file.
  if (!piece_) piece_.reset(new char[kPiece]);
  return piece_.get();
}

// Streams the file into the open entry piece by piece.
bool TLSZip::CopyFileIntoZip(const std::wstring& path) {
  // Sharing everything lets files held open by other programs still be read.
  TLSHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return false;
  char* piece = Piece();
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), piece, static_cast<DWORD>(kPiece), &n, nullptr)) return false;
    // Zero bytes read marks the end of the file.
    if (n == 0) return true;
    if (api_->zipWrite(zip_, piece, n) != KVRZ_OK) {
      // Ensures the caller sees a nonzero error even when the library set none.
      if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    // Messages are processed after each piece; a false result or a stop raised meanwhile cancels
    // with ERROR_CANCELLED.
    if (!TLSTools::ProcessMsg() || stop_) {
      stop_ = true;
      SetLastError(ERROR_CANCELLED);
      return false;
    }
  }
}

bool TLSZip::DeleteInZipFile(const std::wstring& zipPath, const std::wstring& nameInZip) {
  TLSTraceScope scope(LSLog(owner_), "TLSZip::DeleteInZipFile", "'%s' in '%s'", LSU8(nameInZip).c_str(),
                      LSU8(zipPath).c_str());
  if (!FailIfMissing("DeleteInZipFile")) return false;
  // This object's own open zip drops the entry from what it will put in place:
  // an entry replaced there is the old or the new one whenever the process
  // dies, never neither.
  if (zip_ && LSIsSamePath(zipPath, zipPath_)) {
    if (api_->zipRemove(zip_, LSU8(nameInZip).c_str()) != KVRZ_OK) {
      Fail(__LINE__, LSFormatText(XLS_ERR_ZIP_WRITE(owner_.get()), zipPath), ERROR_INVALID_PARAMETER);
      return false;
    }
    return scope.Result(true);
  }
  if (!WaitWhileReadOnly(zipPath)) {
    Fail(__LINE__, LSFormatText(XLS_ERR_ZIP_READ_ONLY(owner_.get()), zipPath), ERROR_FILE_READ_ONLY);
    return false;
  }
  // For any other archive the entry is removed through a separate open given the entry name,
  // followed by a close; a failure of either is reported.
  void* removal = api_->zipOpen(LSU8(zipPath).c_str(), 1, LSU8(nameInZip).c_str(), 0);
  if (!removal || api_->zipClose(removal, nullptr) != KVRZ_OK) {
    Fail(__LINE__, LSFormatText(XLS_ERR_ZIP_WRITE(owner_.get()), zipPath), GetLastError());
    return false;
  }
  return scope.Result(true);
}

bool TLSZip::ReadRawComment(const std::wstring& zipPath, std::string* comment) {
  void* unzip = api_->unzOpen(LSU8(zipPath).c_str());
  if (!unzip) return false;
  KVRUnzGlobalInfo global{};
  bool ok = api_->unzGlobalInfo(unzip, &global) == KVRZ_OK;
  // One byte more than the stated size leaves room for a terminator.
  comment->assign(global.commentSize + 1, '\0');
  const int n = ok ? api_->unzGlobalComment(unzip, comment->data(), comment->size()) : -1;
  ok = n >= 0;
  // The library's count trims the buffer; a failure leaves the comment empty.
  comment->resize(ok ? static_cast<size_t>(n) : 0);
  api_->unzClose(unzip);
  return ok;
}

bool TLSZip::GetGlobalComment(const std::wstring& zipPath, std::wstring* comment, bool* hasComment) {
  TLSTraceScope scope(LSLog(owner_), "TLSZip::GetGlobalComment", "'%s'", LSU8(zipPath).c_str());
  if (!FailIfMissing("GetGlobalComment")) return false;
  std::string raw;
  if (!ReadRawComment(zipPath, &raw)) {
    Fail(__LINE__, LSFormatText(XLS_ERR_ZIP_OPEN(owner_.get()), zipPath), GetLastError());
    return false;
  }
  // Comments carry no mark of their encoding: UTF-8 when they are, else the
  // OEM code page in which Windows programs write them.
  if (ambrel::IsValidUtf8(raw)) {
    *comment = LSW(raw);
  } else {
    // The first call measures the wide length, the second fills the string.
    const int n = MultiByteToWideChar(CP_OEMCP, 0, raw.data(), static_cast<int>(raw.size()), nullptr, 0);
    comment->assign(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_OEMCP, 0, raw.data(), static_cast<int>(raw.size()), comment->data(), n);
  }
  // Reports whether any comment bytes were there, whatever their encoding.
  if (hasComment) *hasComment = !raw.empty();
  return scope.Result(true);
}

// The default callbacks answer yes whenever the library is ready and the name is not empty.
bool TLSZip::OnShowZipContent(const std::wstring& name) { return ready_ && !name.empty(); }

bool TLSZip::OnCurrentToUnZipFile(const std::wstring& target, uint64_t, uint64_t) {
  return ready_ && !target.empty();
}

bool TLSZip::OnUnZipAskExistFile(const std::wstring& target, bool* stop) {
  // The default never writes to stop; it only needs the pointer.
  return ready_ && !target.empty() && stop;
}

bool TLSZip::OnUnZipReplaceFile(const std::wstring& target, const std::function<bool()>& moveIn) {
  // The default performs the move and returns its result.
  return ready_ && !target.empty() && moveIn();
}

bool TLSZip::OnZipAskExistFileInZip(const std::wstring& name) { return ready_ && !name.empty(); }

bool TLSZip::OnZipAskUpdateFileInZip(const std::wstring& name) { return ready_ && !name.empty(); }

bool TLSZip::OnCurrentToZipFile(const std::wstring& file, uint64_t, uint64_t) {
  return ready_ && !file.empty();
}

bool TLSZip::OnExecuteInZipFile(const std::wstring& name) { return ready_ && !name.empty(); }

bool TLSZip::OnUnZipBytes(const std::wstring& target, uint64_t, uint64_t) {
  return ready_ && !target.empty();
}
