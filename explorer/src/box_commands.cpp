#include "explorer/box_commands.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "box/open_copy.h"
#include "box/temp_area.h"
#include "kvr/settings.h"
#include "ls/file.h"
#include "ls/path.h"
#include "ls/strings.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace {

constexpr wchar_t kSource[] = L"AmbrelUnit";
constexpr int kProgressKind = 104;
constexpr ULONGLONG kProgressInterval = 100;  // ms between progress updates of one file

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(LSLongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The path of a listed entry, exactly as the listing named it.
std::wstring EntryPath(const TKVRExplorerItem& entry) {
  return LSLongPathOf(LSSplitPath(entry.storedPath).folder, LSFileName(entry.storedPath));
}

// Whether a stored file or folder is still what it was when it was cut (a
// paste back into its own folder replaces it).
bool SameAsCut(const std::wstring& path, const FILETIME& changed, uint64_t size) {
  WIN32_FILE_ATTRIBUTE_DATA now;
  return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &now) &&
         CompareFileTime(&now.ftLastWriteTime, &changed) == 0 &&
         ((static_cast<uint64_t>(now.nFileSizeHigh) << 32) | now.nFileSizeLow) == size;
}

// Whether a plain copy has left the copy folder: only then was it moved by the
// program that pasted it (its name alone is gone; an error that says nothing
// about the name counts as still there).
bool MovedAway(const std::wstring& copy) {
  if (GetFileAttributesW(LSLongPath(copy).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Removes a file or a whole folder at a wipe level.
bool RemovePath(TLSOwner* owner, const std::wstring& path, int level) {
  const DWORD attributes = GetFileAttributesW(LSLongPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return TLSTree(owner).DoRemoveDirs(path, level, true);
  }
  return TLSFile(owner).RmvFile(path, level);
}

// The plain copies of one command's rows below folder: {folder}\{shown name},
// and for a name an earlier row took already (a folder "x" beside a stored
// file "x", or "X": Windows does not tell them apart) {folder}\{2, 3...}\{shown
// name}, so that no copy overwrites another. A numbered folder is never a
// row's own copy, nor the other way round.
class TCopyPaths {
 public:
  explicit TCopyPaths(std::wstring folder) : folder_(std::move(folder)) {}

  // Empty when the name cannot be used (PlainCopyPath).
  std::wstring For(const std::wstring& shownName) {
    for (int n = 1;; ++n) {
      const std::wstring folder = n == 1 ? folder_ : LSJoinPath(folder_, std::to_wstring(n));
      if (n > 1 && Taken(folder)) continue;
      const std::wstring path = PlainCopyPath(folder, shownName);
      if (path.empty()) return {};
      if (Taken(path)) continue;
      taken_.push_back(path);
      if (n > 1) taken_.push_back(folder);
      return path;
    }
  }

 private:
  bool Taken(const std::wstring& path) const {
    return std::any_of(taken_.begin(), taken_.end(),
                       [&](const std::wstring& t) { return LSEqualNoCase(t, path); });
  }

  const std::wstring folder_;
  std::vector<std::wstring> taken_;
};

}  // namespace

TBoxCommands::TBoxCommands(TLSOwner* owner, TAmbrelBox& box, TBoxCommandHost& host, TOpenWorkers& workers)
    : owner_(owner), box_(box), host_(host), workers_(workers), clipboard_(owner, false) {
  DoSymmCryptInit(owner, &crypt_);
}

TBoxCommands::~TBoxCommands() {
  WithdrawClipboardList(true);
  DoSymmCryptClose(owner_.get(), KVR_CLOSE_RELEASE, &crypt_);
}

// --- What every command shares ---

void TBoxCommands::Begin() {
  ClearLSError(LSErr(owner_));
  cancel_ = false;
}

void TBoxCommands::OpenProgress(const std::wstring& text) {
  update_ = TLSUpdateData{};
  host_.OpenProgress(kProgressKind, text, cancel_);
}

bool TBoxCommands::StepProgress(const std::wstring& text, int current, int maximum) {
  LSSetUpdateText(update_.fileName, text);
  update_.updateType = 1;
  update_.displayKind = 7;
  update_.current = static_cast<unsigned long long>(current);
  update_.maximum = static_cast<unsigned long long>(maximum);
  host_.ShowProgress(update_, cancel_);
  return !cancel_;
}

bool TBoxCommands::Crypt(TLSCryptAPI* context, DWORD command, const std::wstring& source,
                         const std::wstring& target, int current, int maximum) {
  if (!box_.SessionOpen()) {
    // Nothing fails unheard: the caller's report names the locked box.
    SetLSErrorText(LSErr(owner_), 1002, L"TBoxCommands::Crypt failed!", box_.LockedText());
    return false;
  }
  if (!context) return false;
  std::atomic<bool> cancel{cancel_};
  ULONGLONG shown = 0;
  context->extension = kStoredFileExtension;
  context->progress = [&](const std::wstring&, uint64_t done, uint64_t total) {
    const ULONGLONG now = GetTickCount64();
    if (now - shown < kProgressInterval) return;
    shown = now;
    update_.bytesDone = done;
    update_.bytesTotal = total;
    host_.ShowProgress(update_, cancel_);
    if (cancel_) cancel = true;
  };
  const bool ok = DoSessionCrypt(owner_.get(), context, box_.Session(), command, source, target, &cancel,
                                 current, maximum);
  context->progress = nullptr;
  if (cancel) cancel_ = true;
  return ok && !cancel_;
}

bool TBoxCommands::KeyReady() {
  if (box_.SessionOpen()) return true;
  host_.ShowMessage(TLSMsgKind::Error, box_.LockedText());
  return false;
}

void TBoxCommands::ReportFailure() {
  TLSErrHandler* errors = LSErr(owner_);
  if (!cancel_ && errors && errors->HasError()) host_.ShowRecordedError();
}

void TBoxCommands::FailUnlessRecorded(const wchar_t* summary) {
  TLSErrHandler* errors = LSErr(owner_);
  if (errors && !errors->HasError()) LS_FAIL(errors, kSource, summary);
}

bool TBoxCommands::UsableNames(const std::vector<TBoxRow>& rows) {
  for (const TBoxRow& row : rows) {
    if (!row.entry.unusableName) continue;
    host_.ShowMessage(TLSMsgKind::Error,
                      LSFormatText(XLS_ERR_NAME_UNUSABLE(owner_.get()), {row.entry.shownName}));
    return false;
  }
  return true;
}

// --- Adding ---

std::wstring TBoxCommands::AddTargetFolder() const {
  const std::vector<TBoxRow> selected = host_.SelectedRows();
  if (!selected.empty() && selected.front().entry.isFolder) return selected.front().entry.storedPath;
  return host_.ShownFolder();
}

bool TBoxCommands::AddPath(const std::wstring& path, const std::wstring& target, TLSCryptAPI* context,
                           int current, int maximum) {
  TLSOwner* owner = owner_.get();
  const std::wstring name = LSFileName(path);
  const bool folder = TLSFile(owner).IsDirectory(path);
  const std::wstring stored = LSJoinPath(target, name + (folder ? L"" : kStoredFileExtension));
  if (name.empty() || (folder && (LSIsSamePath(target, path) || LSIsInside(target, path)))) {
    // A folder cannot go into itself.
    SetLastError(ERROR_INVALID_PARAMETER);
    LS_FAIL(LSErr(owner), kSource, L"TBoxCommands::AddPaths failed!");
    return false;
  }
  if (Exists(stored) &&
      host_.ShowMessage(TLSMsgKind::Ask, LSFormatText(XLS_ASK_REPLACE_STORED(owner), {name})) != IDYES) {
    return false;
  }
  return Crypt(context, KVR_CMD_ENCRYPT, path, stored, current, maximum);
}

bool TBoxCommands::AddPaths(const TLSStringList& paths, TLSCryptAPI* context) {
  TLSTraceScope scope(LSLog(owner_), "TBoxCommands::AddPaths", "%zu paths", paths.size());
  Begin();
  host_.SetBusy(true);
  bool all = true;
  const std::vector<TBoxRow> selected = host_.SelectedRows();
  if (paths.empty()) {
    cancel_ = true;
  } else if (!KeyReady() ||
             (!selected.empty() && selected.front().entry.isFolder && !UsableNames({selected.front()}))) {
    cancel_ = true;
    all = false;
  } else {
    const std::wstring target = AddTargetFolder();
    const int count = static_cast<int>(paths.size());
    int added = 0;
    OpenProgress(paths.front());
    for (int i = 0; i < count && !cancel_; ++i) {
      const bool ok =
          StepProgress(paths[i], i + 1, count + 1) && AddPath(paths[i], target, context, i + 1, count + 1);
      added += ok;
      all = all && ok;
    }
    DoSymmCryptClose(owner_.get(), KVR_CLOSE_BATCH, context);
    host_.CloseProgress(kProgressKind);
    if (added) host_.Refresh(true);
    all = all && !cancel_;
    ReportFailure();
  }
  host_.SetBusy(false);
  return scope.Result(all);
}

bool TBoxCommands::DoAddFile() {
  TLSTraceScope scope(LSLog(owner_), "TBoxCommands::DoAddFile");
  Begin();
  TLSStringList files;
  if (!KeyReady()) return scope.Result(false);
  if (host_.ChooseFiles(&files, cancel_) && !cancel_) return scope.Result(DoAddFiles(files));
  ReportFailure();
  host_.Refresh(false);
  return scope.Result(false);
}

bool TBoxCommands::DoAddFiles(const TLSStringList& files) {
  TLSTraceScope scope(LSLog(owner_), "TBoxCommands::DoAddFiles", "%zu files", files.size());
  const bool ok = AddPaths(files, &crypt_);
  host_.Refresh(false);
  return scope.Result(ok);
}

// --- Opening ---

bool TBoxCommands::DoOpenFile(const std::wstring* application) {
  TLSTraceScope scope(LSLog(owner_), "TBoxCommands::DoOpenFile");
  Begin();
  host_.SetBusy(true);
  const std::vector<TBoxRow> selected = host_.SelectedRows();
  bool ok = false;
  std::wstring openFolder;
  if (selected.empty() || selected.front().entry.isFolder || !KeyReady() ||
      !UsableNames({selected.front()})) {
    cancel_ = true;
  } else if ((openFolder = OwnTempFolder(owner_.get(), box_.Paths(), kBoxOpenFolder)).empty()) {
    ReportFailure();
  } else {
    TOpenStoredRequest request;
    request.stored = selected.front().entry.storedPath;
    request.shownName = selected.front().entry.shownName;
    request.openFolder = openFolder;
    request.keptFolder = box_.Paths().keptFolder;
    request.application = application ? *application : std::wstring();
    ok = workers_.Start(box_.Session(), request);
    if (!ok) ReportFailure();
  }
  host_.SetBusy(false);
  return scope.Result(ok);
}

// --- Clipboard ---

bool TBoxCommands::PutOnClipboard(const TLSStringList& copies, bool cut) {
  // The program that pastes a cut list says when it has moved the files; that
  // word reaches the window as a message, never inside the paste.
  const HWND window = host_.Window();
  const unsigned generation = clipGeneration_;
  clipList_ = LSPutClipboardFileList(copies, cut, [window, generation] {
    if (window) PostMessageW(window, kCutMovedMessage, generation, 0);
  });
  if (clipList_) return true;
  SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
  LS_FAIL(LSErr(owner_), kSource, L"LSPutClipboardFileList failed!");
  return false;
}

bool TBoxCommands::DoCopyFile(bool cut) {
  TLSTraceScope scope(LSLog(owner_), "TBoxCommands::DoCopyFile", "bCut = %d", cut);
  TLSOwner* owner = owner_.get();
  Begin();
  host_.SetBusy(true);
  const std::vector<TBoxRow> rows = host_.SelectedRows();
  bool ok = !rows.empty() && KeyReady() && UsableNames(rows);
  if (!ok) {
    cancel_ = true;
  } else {
    const std::wstring folder = OwnTempFolder(owner, box_.Paths(), kBoxCopyFolder);
    ok = !folder.empty();
    WithdrawClipboardList();
    clipboard_.DoClearCliboard();
    TLSStringList copies;
    const int count = host_.RowCount();
    OpenProgress(folder);
    const int wipeLevel = TOstrelReg::KVRGetWipeLevel(owner);
    TCopyPaths copyPaths(folder);
    for (size_t i = 0; i < rows.size() && ok; ++i) {
      const TBoxRow& row = rows[i];
      const std::wstring copy = copyPaths.For(row.entry.shownName);
      // A copy of an earlier command goes first: nothing of it mixes into this one.
      ok = !copy.empty() && StepProgress(row.entry.shownName, row.index + 1, count + 1) &&
           EnsureFolder(owner, LSSplitPath(copy).folder) && RemovePath(owner, copy, wipeLevel) &&
           Crypt(&crypt_, KVR_CMD_DECRYPT, row.entry.storedPath, copy, row.index + 1, count + 1);
      if (ok) copies.push_back(copy);
    }
    DoSymmCryptClose(owner, KVR_CLOSE_BATCH, &crypt_);
    host_.CloseProgress(kProgressKind);
    if (ok) ok = PutOnClipboard(copies, cut);
    ReportFailure();
    if (ok && cut && !cancel_) {
      // The stored files stay until the paste is confirmed: a cut pasted
      // nowhere loses nothing.
      if (host_.ShowMessage(TLSMsgKind::Ask, XLS_ASK_CUT_FILES(owner)) == IDYES) {
        for (size_t i = 0; i < rows.size(); ++i) {
          WIN32_FILE_ATTRIBUTE_DATA data{};
          const std::wstring path = EntryPath(rows[i].entry);
          if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) continue;
          cutOriginals_.push_back({path, data.ftLastWriteTime,
                                   (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                                   copies[i]});
        }
      } else {
        cancel_ = true;  // the copies stay on the clipboard, as copied ones
        ok = false;
      }
    }
    host_.Refresh(false);
  }
  host_.SetBusy(false);
  return scope.Result(ok && !cancel_);
}

void TBoxCommands::OnCutMoved(unsigned generation) {
  if (generation != clipGeneration_ || cutOriginals_.empty()) return;
  TLSTraceScope scope(LSLog(owner_), "TBoxCommands::OnCutMoved", "%zu stored", cutOriginals_.size());
  TLSOwner* owner = owner_.get();
  Begin();
  std::vector<TCutOriginal> waiting;
  host_.SetBusy(true);
  bool ok = true;
  {
    TBoxBusyLock lock(owner);
    for (const TCutOriginal& original : cutOriginals_) {
      if (!MovedAway(original.copy)) {
        // Still in the copy folder: whatever the word said, nothing was moved.
        LS_TRACE_LOG(LSLog(owner), 3, "TBoxCommands::OnCutMoved: copy not moved away, both kept: %s",
                     LSU8(original.copy).c_str());
        waiting.push_back(original);
        continue;
      }
      if (!SameAsCut(original.path, original.changed, original.size)) {
        // Written again since the cut (pasted back into its own folder): it stays.
        LS_TRACE_LOG(LSLog(owner), 3, "TBoxCommands::OnCutMoved: changed since the cut, kept: %s",
                     LSU8(original.path).c_str());
        continue;
      }
      ok = RemovePath(owner, original.path, LS_WIPE_DELETE) && ok;
    }
  }
  cutOriginals_ = std::move(waiting);
  // The list leaves the clipboard once nothing of it waits for its move.
  if (cutOriginals_.empty()) WithdrawClipboardList();
  if (!ok) FailUnlessRecorded(L"TBoxCommands::OnCutMoved failed!");
  ReportFailure();
  host_.Refresh(false);
  scope.Result(ok);
}

void TBoxCommands::WithdrawClipboardList(bool copiesStay) {
  ++clipGeneration_;
  cutOriginals_.clear();
  if (!clipList_) return;
  if (OleIsCurrentClipboard(clipList_) == S_OK) {
    // Copies that stay may still be pasted once the window is gone (nothing
    // confirms a cut any more then); copies that go leave the clipboard too.
    if (copiesStay) {
      OleFlushClipboard();
    } else {
      OleSetClipboard(nullptr);
    }
  }
  clipList_->Release();
  clipList_ = nullptr;
}

bool TBoxCommands::CanPaste() { return clipboard_.IsFileListInCliboard(); }

void TBoxCommands::ConfirmMovedHere() {
  HRESULT hr = LSConfirmClipboardMove();
  // A list of this window: told directly where the clipboard does not pass the
  // word on (Wine's OLE clipboard does not).
  if (FAILED(hr) && clipList_ && OleIsCurrentClipboard(clipList_) == S_OK) hr = LSConfirmMove(clipList_);
  LS_TRACE_LOG(LSLog(owner_), 3, "TBoxCommands::DoPasteFile: move confirmed to the source: 0x%08lx",
               static_cast<unsigned long>(hr));
}

bool TBoxCommands::WipePaths(const TLSStringList& paths) {
  TLSOwner* owner = owner_.get();
  const int count = static_cast<int>(paths.size());
  const int wipeLevel = TOstrelReg::KVRGetWipeLevel(owner);
  bool ok = true;
  OpenProgress(paths.empty() ? std::wstring() : paths.front());
  {
    TBoxBusyLock lock(owner);
    // The second pass takes what the first left behind (a file let go late).
    for (int pass = 0; pass < 2 && ok; ++pass) {
      bool passOk = true;
      for (int i = 0; i < count && ok; ++i) {
        ok = StepProgress(paths[i], i + 1, count + 1);
        const bool folder = TLSFile(owner).IsDirectory(paths[i]);
        const bool removed = !ok || RemovePath(owner, paths[i], wipeLevel);
        // A folder that cannot go ends the passes; a file does not.
        if (folder && !removed) ok = false;
        passOk = passOk && removed;
      }
      if (passOk) break;
    }
  }
  host_.CloseProgress(kProgressKind);
  for (const std::wstring& path : paths) ok = ok && !Exists(path);
  return ok;
}

bool TBoxCommands::DoPasteFile() {
  TLSTraceScope scope(LSLog(owner_), "TBoxCommands::DoPasteFile");
  Begin();
  host_.SetBusy(true);
  TLSStringList paths;
  bool cut = false;
  bool ok = clipboard_.DoGetFileListFromCliboard(&paths, &cut) && !paths.empty();
  LS_TRACE_LOG(LSLog(owner_), 3, "TBoxCommands::DoPasteFile: bCut = %d, count = %d", cut,
               static_cast<int>(paths.size()));
  if (ok) ok = AddPaths(paths, &crypt_);
  // A cut list's sources go only when every one of them is safe in the box;
  // then the program that cut them hears that they were moved, as Windows
  // Explorer tells it.
  if (ok && !cancel_ && cut) {
    host_.SetBusy(true);
    ok = WipePaths(paths);
    if (ok) {
      ConfirmMovedHere();
      clipboard_.DoClearCliboard();
    }
    ReportFailure();
  }
  host_.Refresh(false);
  return scope.Result(ok);
}

// --- Remove, rename, new folder ---

bool TBoxCommands::RunRemoval(const std::function<bool()>& removal, const wchar_t* summary) {
  host_.SetBusy(true);
  bool ok = !cancel_;
  if (ok) {
    ok = removal();
    if (!ok && !cancel_) FailUnlessRecorded(summary);
    ReportFailure();
    host_.Refresh(false);
  }
  host_.SetBusy(false);
  return ok;
}

bool TBoxCommands::RemoveEntries(const std::vector<TBoxRow>& rows) {
  TLSOwner* owner = owner_.get();
  const int count = host_.RowCount();
  bool ok = true;
  OpenProgress(rows.front().entry.shownName);
  {
    TBoxBusyLock lock(owner);
    for (int pass = 0; pass < 2 && ok; ++pass) {
      for (size_t i = 0; i < rows.size() && ok; ++i) {
        const TKVRExplorerItem& entry = rows[i].entry;
        ok = StepProgress(entry.shownName, rows[i].index + 1, count + 1);
        if (!ok || !Exists(EntryPath(entry))) continue;
        const bool removed = RemovePath(owner, EntryPath(entry), LS_WIPE_DELETE);
        if (entry.isFolder && !removed) ok = false;
      }
    }
  }
  host_.CloseProgress(kProgressKind);
  for (const TBoxRow& row : rows) ok = ok && !Exists(EntryPath(row.entry));
  return ok;
}

bool TBoxCommands::DoRemoveFile(bool ask) {
  TLSTraceScope scope(LSLog(owner_), "TBoxCommands::DoRemoveFile", "bAsk = %d", ask);
  Begin();
  const std::vector<TBoxRow> rows = host_.SelectedRows();
  if (rows.empty() || !UsableNames(rows)) cancel_ = true;
  if (!cancel_ && ask && host_.ShowMessage(TLSMsgKind::Ask, XLS_ASK_DELETE_FILES(owner_.get())) != IDYES) {
    cancel_ = true;
  }
  return scope.Result(RunRemoval([&] { return RemoveEntries(rows); }, L"TBoxCommands::DoRemoveFile failed!"));
}

bool TBoxCommands::DoRenameEntry(int index, const std::wstring& text) {
  TLSTraceScope scope(LSLog(owner_), "TBoxCommands::DoRenameEntry");
  TLSOwner* owner = owner_.get();
  ClearLSError(LSErr(owner));
  const TKVRExplorerItem* found = host_.Row(index);
  if (!found) {
    cancel_ = true;
    return false;
  }
  const TBoxRow row{index, *found};
  if (text == row.entry.shownName || !UsableNames({row})) return false;
  std::wstring reason;
  const std::wstring stored = LSJoinPath(LSSplitPath(row.entry.storedPath).folder,
                                         text + (row.entry.isFolder ? L"" : kStoredFileExtension));
  if (!IsValidEntryName(text)) {
    reason = XLS_ERR_NAME_CHARS(owner);
  } else if (!TLSFile(owner).RenameFile(EntryPath(row.entry), stored)) {
    reason = LSSystemErrorText(GetLastError());
    ClearLSError(LSErr(owner));
  }
  if (!reason.empty()) {
    // Nothing changed; the row keeps its name, and the user learns why.
    host_.ShowMessage(TLSMsgKind::Error, LSFormatText(XLS_ERR_NAME_REFUSED(owner), {text, reason}));
    return false;
  }
  host_.RowRenamed(index, stored, text);
  // The tree shows folders: it learns the new name with the next refresh.
  if (row.entry.isFolder) host_.Refresh(true);
  return scope.Result(true);
}

bool TBoxCommands::DoCreateFolder() {
  TLSTraceScope scope(LSLog(owner_), "TBoxCommands::DoCreateFolder");
  Begin();
  host_.SetBusy(true);
  bool ok = true;
  const std::wstring folder = host_.ShownFolder();
  if (!folder.empty() && TLSFile(owner_.get()).IsDirectory(folder)) {
    std::wstring created;
    ok = CreateNewFolder(folder, XLS_TXT_NEW_FOLDER(owner_.get()), &created);
    if (!ok) LS_FAIL(LSErr(owner_), kSource, L"TBoxCommands::DoCreateFolder failed!");
    ReportFailure();
  }
  host_.Refresh(false);
  return scope.Result(ok);
}

// --- The temporary area ---

bool TBoxCommands::DoRemoveTempFiles(bool ask) {
  TLSTraceScope scope(LSLog(owner_), "TBoxCommands::DoRemoveTempFiles", "bAsk = %d", ask);
  TLSOwner* owner = owner_.get();
  Begin();
  const TBoxPaths& paths = box_.Paths();
  // This window's copies, and what programs that have ended left; a copy still
  // open in its program stays with it.
  const bool opened = workers_.Running() > 0;
  const std::initializer_list<const wchar_t*> everyOperation = {kBoxOpenFolder, kBoxCopyFolder,
                                                                kBoxDragFolder};
  const std::initializer_list<const wchar_t*> closedOperations = {kBoxCopyFolder, kBoxDragFolder};
  const std::initializer_list<const wchar_t*> own = opened ? closedOperations : everyOperation;
  std::vector<std::wstring> targets;
  if (!paths.tempArea.empty()) {
    // Changes that reached no stored file leave the temporary area first, and
    // the user hears where they are.
    std::vector<std::wstring> kept;
    {
      TBoxBusyLock lock(owner);
      kept = KeepChangedLeftovers(owner, paths, own);
    }
    for (const std::wstring& copy : kept) {
      host_.ShowMessage(TLSMsgKind::Warning, KeptCopyText(owner, LSFileName(copy), copy));
    }
    targets = TempLeftovers(paths, own);
  }
  if (!HoldsPlainCopies(targets)) cancel_ = true;
  if (!cancel_ && ask &&
      host_.ShowMessage(TLSMsgKind::Ask, LSFormatText(XLS_ASK_WIPE_LEFT_COPIES(owner), paths.tempArea)) !=
          IDYES) {
    cancel_ = true;
  }
  const bool ok = RunRemoval(
      [&] {
        // The clipboard may no longer name copies that go now.
        WithdrawClipboardList();
        for (const wchar_t* operation : own) ReleaseOwnTempFolder(paths, operation);
        return WipePaths(targets);
      },
      L"TBoxCommands::DoRemoveTempFiles failed!");
  return scope.Result(ok);
}

void TBoxCommands::OnEndSession() {
  TLSTraceScope scope(LSLog(owner_), "TBoxCommands::OnEndSession");
  // Programs that show opened files end with the session, and their changes
  // are stored as they end; the session gives a few seconds.
  constexpr DWORD kOpenFilesWaitMs = 4000;
  const bool opened = !workers_.Wait(kOpenFilesWaitMs);
  WithdrawClipboardList();
  const int level = TOstrelReg::KVRGetWipeLevel(owner_.get());
  const bool ok = opened
                      ? WipeTempLeftovers(owner_.get(), box_.Paths(), level, {kBoxCopyFolder, kBoxDragFolder})
                      : WipeTempLeftovers(owner_.get(), box_.Paths(), level,
                                          {kBoxOpenFolder, kBoxCopyFolder, kBoxDragFolder});
  scope.Result(ok);
}

// --- Dragging rows out ---

std::vector<std::pair<std::wstring, std::wstring>> TBoxCommands::DragCopies() {
  Begin();
  const std::vector<TBoxRow> rows = host_.SelectedRows();
  const bool usable = !rows.empty() && KeyReady() && UsableNames(rows);
  const std::wstring folder =
      usable ? OwnTempFolder(owner_.get(), box_.Paths(), kBoxDragFolder) : std::wstring();
  std::vector<std::pair<std::wstring, std::wstring>> copies;
  if (folder.empty()) return copies;
  TCopyPaths copyPaths(folder);
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    copies.emplace_back(copyPaths.For(row->entry.shownName), std::to_wstring(row->index));
  }
  return copies;
}

bool TBoxCommands::PrepareDragCopy(int index, const std::wstring& plain, TLSCryptAPI* context, int item,
                                   int count) {
  TLSOwner* owner = owner_.get();
  host_.SetBusy(true);
  if (item == 0) cancel_ = false;  // the first copy of a drop begins the operation
  const TKVRExplorerItem* found = host_.Row(index);
  const std::wstring folder = LSSplitPath(plain).folder;
  // The copy lies in its drag folder under the row's own name, nowhere else.
  bool ok =
      found && !found->unusableName && !plain.empty() && PlainCopyPath(folder, found->shownName) == plain;
  if (ok) {
    const std::wstring stored = found->storedPath;  // the list may be rebuilt meanwhile
    // What an earlier drag left under this name goes first.
    ok = EnsureFolder(owner, folder) && RemovePath(owner, plain, TOstrelReg::KVRGetWipeLevel(owner)) &&
         Crypt(context, KVR_CMD_DECRYPT, stored, plain, item + 1, count);
  }
  // After the last copy, or a failure, the batch ends and the window is usable again.
  if (item >= count - 1 || !ok) {
    DoSymmCryptClose(owner, KVR_CLOSE_BATCH, context);
    host_.SetBusy(false);
  }
  return ok;
}
