/*
 * Pastes a list of files and folders into one target folder, as a copy or a move, and with mirror
 * also removes what the target's folders hold that the source folders do not. LSPasteFromClipboard
 * checks and holds the target, makes each entry canonical, then hands folders to
 * LSPasteDirFromClipboard, which walks them with its own stack, and files to
 * LSPasteFilFromClipboard, which copies to a temporary sibling and renames it in one step, or
 * moves. heldLevel_ names the target folder already checked and held, so files of that level skip
 * the link check. Sources that failed, were skipped or are links are recorded by Keep, and after a
 * move WipeSources and TPasteRemoval leave each of them in place.
 */
#include "paste.h"

#include <cstring>
#include <cwchar>
#include <memory>

#include "cryptdir.h"
#include "kvr/settings.h"
#include "ls/atomic_file.h"
#include "ls/errors.h"
#include "ls/file.h"
#include "handles/handle.h"
#include "ls/path.h"
#include "ls/reg.h"
#include "ls/strings.h"
#include "ls/texts.h"
#include "ls/trace.h"
#include "ls/walk.h"
#include "zip/zip.h"
#include "menucodes.h"
#include "pathrules.h"
#include "status.h"

namespace kvrcrypt {
namespace {

constexpr wchar_t kSource[] = L"cryptlayer";
constexpr wchar_t kSummary[] = L"TLSCryptDir::LSPasteFromClipboard failed!";
// The registry section under which the answer to the paste-error question can be stored for good.
constexpr wchar_t kPasteSection[] = L"SETTINGS\\PASTE";

// Upper-cased names are the keys of every name set here (kept_, skippedLinks_, the mirror's
// names), so paths differing only in case match.
std::wstring Upper(std::wstring text) {
  if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// Both paths are made canonical first; when the first cannot be, the result is false, so two
// unresolvable names never count as the same.
bool Same(const std::wstring& a, const std::wstring& b) {
  const std::wstring x = CanonicalPath(a), y = CanonicalPath(b);
  return !x.empty() && LSIsSamePath(x, y);
}

// Strictly below folder (not the folder itself).
bool Below(const std::wstring& path, const std::wstring& folder) {
  const std::wstring x = CanonicalPath(path), y = CanonicalPath(folder);
  return !x.empty() && !y.empty() && LSIsInside(x, y);
}

bool Attributes(const std::wstring& path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  return GetFileAttributesExW(LSLongPath(path).c_str(), GetFileExInfoStandard, data) != FALSE;
}

// Joins the two 32-bit halves; high 1 and low 5 give 4294967301.
uint64_t SizeOf(const WIN32_FILE_ATTRIBUTE_DATA& data) {
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Two names of one file: the same path, or the same file of the same volume.
bool SameFile(const std::wstring& a, const std::wstring& b) {
  if (Same(a, b)) return true;
  // Attribute access with every share mode still opens a file that others hold open, and backup
  // semantics lets a folder open too.
  auto open = [](const std::wstring& path) {
    return TLSHandle(CreateFileW(LSLongPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  };
  const TLSHandle x = open(a), y = open(b);
  BY_HANDLE_FILE_INFORMATION ix, iy;
  // Volume serial plus 64-bit file index is the file system's identity, so a second drive letter,
  // a share or a hard link to the same file is found; a failed open gives false.
  return x && y && GetFileInformationByHandle(x.get(), &ix) && GetFileInformationByHandle(y.get(), &iy) &&
         ix.dwVolumeSerialNumber == iy.dwVolumeSerialNumber && ix.nFileIndexHigh == iy.nFileIndexHigh &&
         ix.nFileIndexLow == iy.nFileIndexLow;
}

// The file system's identity of a file or folder (volume, file index), asked
// of the name itself; false when it cannot be opened or the file system gives
// no index.
bool IdentityOf(const std::wstring& path, std::pair<uint64_t, uint64_t>* identity) {
  // FILE_FLAG_OPEN_REPARSE_POINT makes a link report its own identity, not that of what it leads
  // to.
  const TLSHandle item(CreateFileW(
      LSLongPath(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!item || !GetFileInformationByHandle(item.get(), &info)) return false;
  *identity = {info.dwVolumeSerialNumber,
               (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  // An index of zero counts as no identity.
  return identity->second != 0;
}

// Whether two files of the same size hold the same bytes.
bool SameContent(const std::wstring& a, const std::wstring& b) {
  auto open = [](const std::wstring& path) {
    return TLSHandle(CreateFileW(LSLongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  };
  const TLSHandle x = open(a), y = open(b);
  if (!x || !y) return false;
  // Both files are read side by side in 64 KiB pieces; the caller has already checked that the
  // sizes match.
  std::vector<char> bx(1 << 16), by(1 << 16);
  for (;;) {
    DWORD nx = 0, ny = 0;
    if (!ReadFile(x.get(), bx.data(), static_cast<DWORD>(bx.size()), &nx, nullptr) ||
        !ReadFile(y.get(), by.data(), static_cast<DWORD>(by.size()), &ny, nullptr) || nx != ny ||
        std::memcmp(bx.data(), by.data(), nx) != 0) {
      return false;
    }
    // Both reads returned zero bytes at once: the end of both files with every piece equal.
    if (nx == 0) return true;
  }
}

// The entries of one folder; false when it cannot be listed.
bool ListFolder(const TLSDirEntry& folder, std::vector<TLSDirEntry>* items) {
  // The callback returns true to go on, so every entry is collected; only a failing listing gives
  // false.
  return LSForEachEntry(folder, [items](const TLSDirEntry& item) {
    items->push_back(item);
    return true;
  });
}

// Feeds CopyFileExW's progress to the progress display; a false from ReportBytes returns
// PROGRESS_CANCEL, and the copy then fails.
DWORD CALLBACK CopyProgress(LARGE_INTEGER total, LARGE_INTEGER done, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                            DWORD, HANDLE, HANDLE, LPVOID context) {
  auto* progress = static_cast<TProgressSide*>(context);
  return progress->ReportBytes(static_cast<uint64_t>(done.QuadPart), static_cast<uint64_t>(total.QuadPart))
             ? PROGRESS_CONTINUE
             : PROGRESS_CANCEL;
}

}  // namespace

// The removal of the sources after a move: what was left out stays, and so
// does the target when it lies inside the source.
class TPasteRemoval : public TLSTree {
 public:
  // One removal object serves all entries of WipeSources; SetEntry must be called for each entry
  // before its DoRemoveDirs.
  explicit TPasteRemoval(TPaste& paste) : TLSTree(paste.layer_.Owner()), paste_(paste) {}
  void SetEntry(const std::wstring& entry, const std::wstring& destination) {
    destination_ = destination;
    // When the paste target lies below the moved source folder, the target's tree is inside what
    // is being removed and has to survive.
    targetInside_ = Below(paste_.target_, entry);
  }

 protected:
  // False keeps a path: a kept source, anything inside this entry's destination, and anything
  // inside the paste target when that lies inside the entry.
  bool OnAskShouldDelete(const std::wstring& path) override {
    if (paste_.IsKept(path) || IsInsideFolder(path, destination_)) return false;
    return !(targetInside_ && IsInsideFolder(path, paste_.target_));
  }
  // A file that passed OnAskShouldDelete is removed without a question.
  TLSDeleteAnswer OnAskDeleteFile(const std::wstring&) override { return TLSDeleteAnswer::Delete; }
  // Reports each removed folder with its running index and no total.
  bool OnRemoveDirs(const std::wstring& path, int index) override {
    return paste_.layer_.Progress().ReportFile(path, static_cast<uint64_t>(index), 0);
  }

 private:
  TPaste& paste_;
  std::wstring destination_;
  bool targetInside_ = false;
};

TPaste::TPaste(TCryptLayer& layer) : layer_(layer) {}

// The upper-cased canonical path is stored, so IsKept matches whatever spelling or case the later
// caller uses.
void TPaste::Keep(const std::wstring& source) { kept_.insert(Upper(CanonicalPath(source))); }

bool TPaste::IsKept(const std::wstring& path) const { return kept_.count(Upper(CanonicalPath(path))) != 0; }

void TPaste::Log(const char* format, const std::wstring& source, const std::wstring& target, bool ok) {
  if (TLSSecureLog* log = layer_.SecureLog())
    log->Write(format, LSU8(source).c_str(), LSU8(target).c_str(), ok);
}

// With a root for the selection, an entry keeps its path below that root; root C:\a and entry
// C:\a\b\c give target\b\c, otherwise only the name is joined, giving target\c.
std::wstring TPaste::DestinationOf(const std::wstring& entry) const {
  const std::wstring name = LSFileName(entry);
  if (root_.empty() || !LSIsInside(entry, root_)) return LSJoinPath(target_, name);
  return LSJoinPath(target_, entry.substr(LSAddTrailingSeparator(root_).size()));
}

bool TPaste::LSPasteFromClipboard(uint64_t files, uint64_t bytes, const std::vector<std::wstring>& entries,
                                  const std::wstring& target, bool move, bool mirror) {
  TLSOwner* owner = layer_.Owner();
  TLSTraceScope scope(Trace(owner), "TLSCryptDir::LSPasteFromClipboard",
                      "entries = %zu, move = %d, mirror = %d", entries.size(), move, mirror);
  // The cancel flag is reset for each run; everything below checks it.
  layer_.Run().cancel = false;
  maximum_ = files;
  bytes_ = bytes;
  move_ = move;
  mirror_ = mirror;
  operation_ = move ? TProgress::Move : TProgress::Paste;
  // The target must resolve, exist, be a folder and not be write-protected before anything is
  // read.
  target_ = CanonicalPath(target);
  if (target_.empty())
    return scope.Result(LS_FAIL_WITH(LSErr(layer_.Owner()), kSource, ERROR_INVALID_NAME, kSummary,
                                     FailureOnPath(target, ERROR_INVALID_NAME)));
  const DWORD attributes = GetFileAttributesW(LSLongPath(target_).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return scope.Result(LS_FAIL_WITH(LSErr(layer_.Owner()), kSource, GetLastError(), kSummary,
                                     FailureOnPath(target_, GetLastError())));
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return scope.Result(LS_FAIL_WITH(LSErr(layer_.Owner()), kSource, ERROR_DIRECTORY, kSummary,
                                     FailureOnPath(target_, ERROR_DIRECTORY)));
  if (IsWriteProtected(target_))
    return scope.Result(LS_FAIL_WITH(LSErr(layer_.Owner()), kSource, ERROR_WRITE_PROTECT, kSummary,
                                     FailureOnPath(target_, ERROR_WRITE_PROTECT)));
  // Held for the run: whatever lands in it lands in this folder.
  const TLSHandle targetHeld = LSOpenRealFolder(target_);
  if (!targetHeld) {
    const DWORD code = GetLastError();
    return scope.Result(LS_FAIL_WITH(LSErr(layer_.Owner()), kSource, code, kSummary,
                                     code == ERROR_REPARSE_TAG_INVALID
                                         ? LSFormatText(XLS_ERR_PASTE_LINK_SKIPPED(owner), target_)
                                         : FailureOnPath(target_, code)));
  }
  // Files pasted straight into the target need no further level check.
  heldLevel_ = target_;
  if (entries.empty()) {
    return scope.Result(
        LS_FAIL_WITH(LSErr(layer_.Owner()), kSource, ERROR_NO_DATA, kSummary, XLS_ERR_PASTE_NO_FILES(owner)));
  }
  for (const std::wstring& entry : entries) {
    const std::wstring full = CanonicalPath(entry);
    if (full.empty())
      return scope.Result(LS_FAIL_WITH(LSErr(layer_.Owner()), kSource, ERROR_INVALID_NAME, kSummary,
                                       FailureOnPath(entry, ERROR_INVALID_NAME)));
    // A whole drive would be wiped after its copy.
    if (move && IsDriveRoot(full)) {
      return scope.Result(LS_FAIL_WITH(LSErr(layer_.Owner()), kSource, ERROR_ACCESS_DENIED, kSummary,
                                       LSFormatText(XLS_ERR_PASTE_MOVE_DRIVE(owner), full)));
    }
    entries_.push_back(full);
  }
  // Identities are noted before anything is copied, so the mirror can never remove a source
  // reached through another name.
  if (mirror_) NoteSourceIdentities();
  root_ = LSZipRootOfSelection(entries_);
  // insideRoot_ makes a move rename instead of copy (see byMove).
  insideRoot_ = !root_.empty() && IsInsideFolder(target_, root_);
  // Every source folder must be writable before anything is copied, because a move wipes the
  // sources afterwards.
  if (move) {
    for (const std::wstring& entry : entries_) {
      const std::wstring folder = root_.empty() ? LSSplitPath(entry).folder : root_;
      if (IsWriteProtected(folder))
        return scope.Result(LS_FAIL_WITH(LSErr(layer_.Owner()), kSource, ERROR_WRITE_PROTECT, kSummary,
                                         FailureOnPath(folder, ERROR_WRITE_PROTECT)));
    }
  }

  bool ok = true;
  for (const std::wstring& entry : entries_) {
    // A false from a file or tree means the user chose to stop, so no further entry is started.
    if (!ok || layer_.Run().cancel) break;
    TLSDirEntry item;
    if (!LSGetDirEntry(entry, &item)) continue;  // gone meanwhile: nothing to paste
    if (item.IsFolder()) {
      // current_ is the destination of the tree being pasted; the walk skips any source folder
      // inside it.
      current_ = DestinationOf(entry);
      ok = LSPasteDirFromClipboard(entry, current_);
    } else {
      current_ = target_;
      ok = LSPasteFilFromClipboard(entry, LSJoinPath(target_, item.name));
    }
  }
  if (ok && notAllPasted_) ok = false;  // what failed was told about file by file
  // A single failed file sets notAllPasted_, so then no source at all is wiped.
  if (ok && move_ && !layer_.Run().cancel) ok = WipeSources();
  return scope.Result(ok && !layer_.Run().cancel);
}

// Walks the tree depth first with an explicit stack of levels, each paired with its target folder,
// so deep trees need no recursion.
bool TPaste::LSPasteDirFromClipboard(const std::wstring& source, const std::wstring& target) {
  struct TLevel {
    TLSDirEntry folder;
    std::wstring target;
  };
  TLSDirEntry root;
  if (!LSGetDirEntry(source, &root))
    return LS_FAIL_WITH(LSErr(layer_.Owner()), kSource, GetLastError(), kSummary,
                        FailureOnPath(source, GetLastError()));
  // The level held when this tree is done: the run's target folder again.
  struct TRestore {
    std::wstring& level;
    const std::wstring saved;
    ~TRestore() { level = saved; }
  } restore{heldLevel_, heldLevel_};
  std::vector<TLevel> pending{{root, target}};
  while (!pending.empty()) {
    if (layer_.Run().cancel) return false;
    const TLevel level = std::move(pending.back());
    pending.pop_back();
    // A source sub-folder that only its handle shows as a link is not listed.
    TLSHandle sourceHeld;
    // The root level is not reopened; only sub-folders are checked for being links.
    if (!level.folder.relative.empty() && !(sourceHeld = LSOpenRealFolder(level.folder.longPath))) {
      if (GetLastError() != ERROR_REPARSE_TAG_INVALID)
        return LS_FAIL_WITH(LSErr(layer_.Owner()), kSource, GetLastError(), kSummary,
                            FailureOnPath(level.folder.path, GetLastError()));
      // A link folder is left out and kept, so a move does not wipe it.
      SkipLink(level.folder.path, level.folder.path);
      continue;
    }
    // Every level of the target is checked and made one by one, and this one
    // is held while it is filled and mirrored.
    std::wstring refused;
    // Checks and creates each folder from target_ down to this level; refused names the level that
    // failed.
    const TLSHandle held = LSMakeRealFolders(target_, level.target, &refused);
    if (!held) {
      if (GetLastError() != ERROR_REPARSE_TAG_INVALID)
        return LS_FAIL_WITH(LSErr(layer_.Owner()), kSource, GetLastError(), kSummary,
                            FailureOnPath(refused, GetLastError()));
      SkipLink(refused, level.folder.path);
      continue;
    }
    // Files of this level then skip their own level check in LSPasteFilFromClipboard.
    heldLevel_ = level.target;
    std::vector<TLSDirEntry> items;
    // A folder that cannot be listed is no empty folder: nothing is mirrored from it.
    if (!ListFolder(level.folder, &items))
      return LS_FAIL_WITH(LSErr(layer_.Owner()), kSource, GetLastError(), kSummary,
                          FailureOnPath(level.folder.path, GetLastError()));
    // Mirroring runs before the level is filled, comparing the source names against what the
    // target level holds.
    if (mirror_) {
      std::vector<std::wstring> names;
      for (const TLSDirEntry& item : items) names.push_back(item.name);
      if (!Mirror(names, level.target)) return false;
    }
    for (const TLSDirEntry& item : items) {
      if (layer_.Run().cancel) return false;
      if (item.IsLink()) {
        // Never followed: it stays where it is, also after a move.
        Keep(item.path);
        continue;
      }
      if (item.IsFolder()) {
        // The folder being pasted into is no source: a paste never copies into itself.
        if (Same(item.path, target_) || IsInsideFolder(item.path, current_)) continue;
        pending.push_back({item, LSJoinPath(level.target, item.name)});
      } else if (!LSPasteFilFromClipboard(item.path, LSJoinPath(level.target, item.name))) {
        return false;
      }
    }
  }
  return !layer_.Run().cancel;
}

// Decides per file in order: progress, same file, target level, folder in the way, unchanged,
// target newer, backup, questions, then the transfer.
bool TPaste::LSPasteFilFromClipboard(const std::wstring& source, const std::wstring& target) {
  TLSOwner* owner = layer_.Owner();
  const TPasteOptions& options = layer_.Operation().PasteOptions();
  WIN32_FILE_ATTRIBUTE_DATA from{}, to{};
  const bool exists = Attributes(source, &from);
  const uint64_t size = exists ? SizeOf(from) : 0;
  // A refusal of the progress display without a cancel counts as a failure of this file.
  if (!layer_.Progress().OnCurrentCryptFile(source, maximum_, size, bytes_, 0)) {
    if (layer_.Run().cancel) return false;
    LS_FAIL_WITH(LSErr(layer_.Owner()), kSource, ERROR_REQUEST_ABORTED, kSummary,
                 FailureOnPath(source, ERROR_REQUEST_ABORTED));
    return AfterFailure(source);
  }
  if (SameFile(source, target)) return true;
  if (!exists) return true;  // gone meanwhile
  // A folder other than the level held now is checked level by level first.
  const std::wstring folder = LSRemoveTrailingSeparator(LSSplitPath(target).folder);
  TLSHandle held;
  if (!LSIsSamePath(folder, heldLevel_)) {
    std::wstring refused;
    held = LSMakeRealFolders(target_, folder, &refused);
    // A link in the target path skips the file and counts as success; the source is kept.
    if (!held && GetLastError() == ERROR_REPARSE_TAG_INVALID) {
      SkipLink(refused, source);
      return true;
    }
    if (!held) {
      LS_FAIL_WITH(LSErr(layer_.Owner()), kSource, GetLastError(), kSummary,
                   FailureOnPath(refused, GetLastError()));
      return AfterFailure(source);
    }
  }
  bool targetExists = Attributes(target, &to);
  if (targetExists && (to.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    LS_FAIL_WITH(LSErr(layer_.Owner()), kSource, ERROR_ALREADY_EXISTS, kSummary,
                 FailureOnPath(target, ERROR_ALREADY_EXISTS));
    return AfterFailure(source);
  }
  // Unchanged content is not kept, so after a move the source is still wiped: the target holds the
  // same bytes.
  if (targetExists && options.onlyChanged && size == SizeOf(to) && SameContent(source, target)) {
    Log("don't paste sourcefile '%s' to targetfile '%s' from clipboard - NOT MODIFIED! | STATUS: %d", source,
        target, true);
    return true;  // the target holds it already
  }
  // A target as new or newer keeps the source, so a move does not wipe it.
  if (targetExists && options.onlyNewFiles &&
      CompareFileTime(&from.ftLastWriteTime, &to.ftLastWriteTime) <= 0) {
    Log("don't paste sourcefile '%s' to targetfile '%s' from clipboard - TARGET IS NEWER! | STATUS: %d",
        source, target, true);
    Keep(source);
    return true;
  }
  // With a backup, or for a zero-size source, the old target is moved to a "bak" side name; the
  // target is then treated as absent and no question is asked.
  if (targetExists && (options.withBackup || size == 0)) {
    if (!MoveAside(target, L"bak")) {
      LS_FAIL_WITH(LSErr(layer_.Owner()), kSource, GetLastError(), kSummary,
                   FailureOnPath(target, GetLastError()));
      return AfterFailure(source);
    }
    targetExists = false;
  }
  // Asks about a read-only target, then about replacing it; a skip keeps the source and goes on, a
  // cancel stops, anything else is a failure.
  if (targetExists && !options.dontAsk &&
      (!layer_.Questions().AskReadOnly(target) || !layer_.Targets().AskExistFile(target))) {
    if (layer_.Run().cancel) return false;
    if (layer_.Run().skip) {
      layer_.Run().skip = false;
      Keep(source);
      return true;
    }
    return AfterFailure(source);  // the question's step recorded why
  }
  // Without questions, a read-only target loses that attribute so the replace can succeed.
  if (targetExists && options.dontAsk && (to.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(LSLongPath(target).c_str(), to.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
  }

  // A move renames when no wipe level is set or the target lies inside the selection's root;
  // otherwise it copies, and WipeSources removes the sources afterwards.
  const bool byMove = move_ && (layer_.Operation().WipeLevel() == 0 || insideRoot_);
  auto transfer = [&] { return byMove ? MoveReplacing(source, target) : CopyReplacing(source, target); };
  bool ok = transfer();
  DWORD error = ok ? 0 : GetLastError();
  if (!ok && !layer_.Run().cancel &&
      GetFileAttributesW(LSLongPath(target).c_str()) != INVALID_FILE_ATTRIBUTES) {
    // The target may be in use: it steps aside, and comes back when that does not help.
    std::wstring side;
    if (MoveAside(target, L"~ls", &side)) {
      ok = transfer();
      if (!ok) {
        error = GetLastError();
        // The second attempt failed as well: the old target is put back under its name.
        MoveFileExW(LSLongPath(side).c_str(), LSLongPath(target).c_str(), MOVEFILE_WRITE_THROUGH);
      }
    }
  }
  // A cancel requested during the copy is turned into the run's cancel and the request is cleared.
  if (owner && owner->HasFlag(LS_OWNER_CANCEL_REQUEST)) {
    owner->SetFlag(LS_OWNER_CANCEL_REQUEST, false);
    layer_.Run().cancel = true;
  }
  if (!layer_.Run().cancel) {
    Log("paste sourcefile '%s' to targetfile '%s' from clipboard! | STATUS: %d", source, target, ok);
  }
  if (!ok) {
    if (layer_.Run().cancel) return false;
    LS_FAIL_WITH(LSErr(layer_.Owner()), kSource, error, kSummary, FailureOnPath(source, error));
    return AfterFailure(source);
  }
  // A copy gets the source's attributes, read-only included; a rename keeps them on its own.
  if (!byMove) SetFileAttributesW(LSLongPath(target).c_str(), from.dwFileAttributes);
  return true;
}

// The target is only ever replaced by a complete copy: the copy goes to a temporary sibling, which
// is renamed over the target in one step.
bool TPaste::CopyReplacing(const std::wstring& source, const std::wstring& target) {
  const std::wstring temp = target + LSTempFileEnding();
  BOOL cancel = FALSE;
  if (!CopyFileExW(LSLongPath(source).c_str(), LSLongPath(temp).c_str(), &CopyProgress, &layer_.Progress(),
                   &cancel, COPY_FILE_FAIL_IF_EXISTS)) {
    // The copy's error is restored after the clean-up, so the caller's GetLastError reports the
    // copy, not the delete.
    const DWORD error = GetLastError();
    SetFileAttributesW(LSLongPath(temp).c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(LSLongPath(temp).c_str());
    SetLastError(error);
    return false;
  }
  if (MoveFileExW(LSLongPath(temp).c_str(), LSLongPath(target).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  const DWORD error = GetLastError();
  SetFileAttributesW(LSLongPath(temp).c_str(), FILE_ATTRIBUTE_NORMAL);
  // The temporary file holds the full content, so it is removed with the operation's wipe level.
  TLSFile(layer_.Owner()).RmvFile(temp, layer_.Operation().WipeLevel());
  SetLastError(error);
  return false;
}

bool TPaste::MoveReplacing(const std::wstring& source, const std::wstring& target) {
  // MOVEFILE_COPY_ALLOWED lets a move across volumes copy and then delete the source.
  return MoveFileExW(LSLongPath(source).c_str(), LSLongPath(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH) != FALSE;
}

bool TPaste::MoveAside(const std::wstring& target, const wchar_t* ending, std::wstring* side) {
  // Existing "bak" side names are never removed; for other endings an existing candidate may be
  // removed to free its name.
  const bool removable = std::wcscmp(ending, L"bak") != 0;
  const std::wstring name = PasteSideName(target, ending, [&](const std::wstring& candidate) {
    if (GetFileAttributesW(LSLongPath(candidate).c_str()) == INVALID_FILE_ATTRIBUTES) return true;
    return removable && TLSFile(layer_.Owner()).RmvFile(candidate, 0);
  });
  if (side) *side = name;
  return MoveFileExW(LSLongPath(target).c_str(), LSLongPath(name).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

// Returns the remembered answer from the registry when one is stored and lies within the known
// answers, otherwise asks.
int TPaste::Ask(const std::wstring& question, const wchar_t* dontAskSection, const wchar_t* dontAskName) {
  TLSOwner* owner = layer_.Owner();
  // An answer the user chose to give once and for all.
  DWORD stored = 0;
  if (TLSReg(owner).GetNumber(HKEY_CURRENT_USER, TOstrelReg::SectionKey(owner, dontAskSection), dontAskName,
                              &stored) &&
      stored <= KVRCRYPT_EVENT_NO_ALL) {
    return static_cast<int>(stored);
  }
  TLSStatusDlg* status = layer_.Progress().Handle();
  const TFormAside aside(status);
  // When the progress dialog cannot be put aside, the question counts as cancelled.
  if (!aside.Ready()) return KVRCRYPT_EVENT_CANCEL;
  std::unique_ptr<TOstrelDyn> own;
  // The open status dialog's dialog library is used; otherwise one is made for this question and
  // freed on return.
  TOstrelDyn* dyn = IsOpenStatus(status) ? status->dyn.get() : (own = MakeDialogs(owner)).get();
  bool all = false;
  layer_.Run().failureShown = true;  // the user hears of it here
  return dyn->DYN_DoInputYesNoAll(nullptr, XLS_PROGRAM_NAME(owner), question, &all);
}

// Marks the run as not fully pasted and keeps the source, then lets the sticky answer decide: no
// answer stops, yes goes on, no stops after the failure was shown.
bool TPaste::AfterFailure(const std::wstring& source) {
  TLSOwner* owner = layer_.Owner();
  notAllPasted_ = true;
  Keep(source);
  const auto ask = [&] {
    TLSErrorInfo error;
    GetLSError(LSErr(owner), &error);
    // Nobody to ask: the run stops, and the failure is told at its end.
    return owner && owner->IsSilent() ? KVRCRYPT_EVENT_NO
                                      : Ask(LSFormatText(XLS_ASK_PASTE_ERROR(owner), {source, error.detail}),
                                            kPasteSection, L"PASTE_ERROR");
  };
  const std::optional<bool> goOn = pasteErrorAnswer_.YesOrNo(ask, layer_.Run().cancel);
  if (!goOn) return false;
  layer_.Progress().ShowFileFailure(operation_);
  return *goOn;
}

// Only items strictly below the target may go, never a source or a folder holding one, nor the
// same item under another name.
bool TPaste::MayMirrorRemove(const std::wstring& path) const {
  if (!Below(path, target_)) return false;
  for (const std::wstring& entry : entries_) {
    if (IsInsideFolder(entry, path)) return false;  // a source, or what holds one
  }
  // The same under another name (a second drive letter, a share, a short name).
  std::pair<uint64_t, uint64_t> identity;
  // An item whose identity cannot be read may be removed.
  return !IdentityOf(path, &identity) || !sourceIdentities_.count(identity);
}

void TPaste::NoteSourceIdentities() {
  std::set<std::wstring> noted;
  for (const std::wstring& entry : entries_) {
    // Climbs from each entry to its drive root, noting identities; an ancestor already noted ends
    // the climb, so C:\a\b and C:\a\c visit C:\a once.
    for (std::wstring path = entry; !path.empty() && noted.insert(Upper(path)).second;) {
      std::pair<uint64_t, uint64_t> identity;
      if (IdentityOf(path, &identity)) sourceIdentities_.insert(identity);
      const std::wstring parent = LSRemoveTrailingSeparator(LSSplitPath(path).folder);
      // The root is reached when the parent is empty or equals the path itself.
      if (parent.empty() || LSIsSamePath(parent, path)) break;
      path = parent;
    }
  }
}

void TPaste::SkipLink(const std::wstring& folder, const std::wstring& source) {
  TLSOwner* owner = layer_.Owner();
  // The source is kept only when one is given; Mirror passes none.
  if (!source.empty()) Keep(source);
  LS_TRACE_LOG(Trace(owner), 2, "TLSCryptDir::LSPasteFromClipboard: left out, a link: '%s'",
               LSU8(folder).c_str());
  Log("don't paste sourcefile '%s' to '%s' from clipboard - LINK! | STATUS: %d", source, folder, true);
  if (!skippedLinks_.insert(Upper(folder)).second) return;  // told once per folder
  if (!(owner && owner->IsSilent())) {
    layer_.Progress().ShowMessage(TLSMsgKind::Warning,
                                  LSFormatText(XLS_ERR_PASTE_LINK_SKIPPED(owner), folder));
  }
}

// Removes each item of the target level whose name, ignoring case, is not among the source names
// and that MayMirrorRemove allows.
bool TPaste::Mirror(const std::vector<std::wstring>& sourceNames, const std::wstring& target) {
  std::set<std::wstring> have;
  for (const std::wstring& name : sourceNames) have.insert(Upper(name));
  TLSDirEntry folder;
  std::vector<TLSDirEntry> items;
  if (!LSGetDirEntry(target, &folder) || !ListFolder(folder, &items))
    return LS_FAIL_WITH(LSErr(layer_.Owner()), kSource, GetLastError(), kSummary,
                        FailureOnPath(target, GetLastError()));
  TLSOwner* owner = layer_.Owner();
  const int level = layer_.Operation().WipeLevel();
  for (const TLSDirEntry& item : items) {
    if (have.count(Upper(item.name)) || !MayMirrorRemove(item.path)) continue;
    // Folders that are links, or only show as one through their handle, are left out.
    if (item.IsFolder() &&
        (item.IsLink() || (!LSOpenRealFolder(item.path) && GetLastError() == ERROR_REPARSE_TAG_INVALID))) {
      SkipLink(item.path, {});  // neither it nor what it leads to is removed
      continue;
    }
    const bool removed = item.IsFolder() ? TLSTree(owner).DoRemoveDirs(item.path, level, true)
                                         : TLSFile(owner).RmvFile(item.path, level);
    LS_TRACE_LOG(Trace(owner), 4, "TLSCryptDir::LSPasteFromClipboard: mirror removes '%s': %d",
                 LSU8(item.path).c_str(), removed);
    // The first item that cannot be removed ends the mirror, and with it the tree, as a failure.
    if (!removed)
      return LS_FAIL_WITH(LSErr(layer_.Owner()), kSource, GetLastError(), kSummary,
                          FailureOnPath(item.path, GetLastError()));
  }
  return true;
}

bool TPaste::WipeSources() {
  TLSOwner* owner = layer_.Owner();
  // The wipe level comes from the registry, 1 when none is set.
  int level = 1;
  if (!TOstrelReg::KVRGetRegOptKillSave(owner, &level)) level = 1;
  layer_.Progress().ResetCounters();
  layer_.Progress().ShowOperation(TProgress::Remove, true);
  TPasteRemoval removal(*this);
  TLSFile file(owner);
  bool allWiped = true;
  uint64_t number = 0;
  for (const std::wstring& entry : entries_) {
    if (layer_.Run().cancel) break;
    layer_.Progress().ReportFile(entry, ++number, entries_.size());
    TLSDirEntry item;
    if (!LSGetDirEntry(entry, &item)) continue;  // moved away whole
    const std::wstring destination = item.IsFolder() ? DestinationOf(entry) : LSJoinPath(target_, item.name);
    // An entry that is its own destination, or that was kept, stays.
    if (Same(entry, destination) || IsKept(entry)) continue;
    bool wiped;
    if (item.IsFolder() && !item.IsLink()) {
      removal.SetEntry(entry, destination);
      wiped = removal.DoRemoveDirs(entry, level, true);
      // A stop inside the tree removal becomes the run's cancel.
      if (removal.WasStopped()) layer_.Run().cancel = true;
    } else {
      wiped = file.RmvFile(entry, level);
    }
    if (TLSSecureLog* log = layer_.SecureLog()) {
      log->Write("wipe sourcefile '%s' with level '%d' after move and paste from clipboard! | STATUS: %d",
                 LSU8(entry).c_str(), level, wiped);
    }
    // After a failed wipe the user decides whether the remaining sources are wiped.
    if (!wiped && !layer_.Run().cancel) {
      allWiped = false;
      if (!AfterWipeFailure(entry)) break;
    }
  }
  if (!allWiped && !layer_.Run().cancel)
    layer_.Progress().ShowMessage(TLSMsgKind::Error, XLS_ERR_WIPE_NOT_ALL(owner));
  return !layer_.Run().cancel;
}

bool TPaste::AfterWipeFailure(const std::wstring& source) {
  TLSOwner* owner = layer_.Owner();
  // Without questions every failed wipe is passed over, and the closing message tells what stayed.
  if (layer_.Operation().PasteOptions().dontAsk) return true;
  // Nobody to ask: the message at the end tells what stayed.
  if (!wipeAnswer_.Stands() && owner && owner->IsSilent()) return true;
  const auto ask = [&] {
    return Ask(LSFormatText(XLS_ASK_COULD_NOT_WIPE(owner), source), L"SHREDDER",
               L"ASK_COULD_NOT_WIPE_OPEN_FILE");
  };
  // The sticky answer stands for later failures; no answer means stop.
  return wipeAnswer_.YesOrNo(ask, layer_.Run().cancel).value_or(false);
}

}  // namespace kvrcrypt
