// The file commands of the explorer window: add, open (with its worker), copy
// and cut to the clipboard, paste, rename, remove, new folder, the wipe of the
// temporary area, the menus' enabling and dragging rows out.
//
// The rule over all of them: nothing the user keeps is lost, and no plain copy
// outlives the moment it is needed, unless it holds changes that could not be
// stored (then the user is told where it is).
#include <windows.h>
#include <windowsx.h>

#include <algorithm>
#include <cwctype>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ambrel_drag.h"
#include "box/open_copy.h"
#include "box/temp_area.h"
#include "frm_ambrel.h"
#include "ls/clipfiles.h"
#include "ls/errors.h"
#include "ls/texts.h"
#include "kvr/settings.h"
#include "ls/trace.h"

namespace {

constexpr wchar_t kSource[] = L"AmbrelUnit";
constexpr UINT kOpenDoneMessage = WM_APP + 0x41;  // an open worker has ended
constexpr UINT kCutMovedMessage = WM_APP + 0x42;  // the paste of a cut list was confirmed
constexpr UINT_PTR kCutMovedTimer = 0x4358;       // asks again while the window is busy
constexpr int kProgressKind = 104;
constexpr int kDragDistance = 10;  // pixels the mouse moves before a drag starts
constexpr ULONGLONG kProgressInterval = 100;  // ms between progress updates of one file

// "%s" after "%s" of format replaced by the values in order.
std::wstring WithoutTrailingSlash(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

std::wstring LastComponent(const std::wstring& path) {
  const std::wstring trimmed = WithoutTrailingSlash(path);
  const size_t slash = trimmed.find_last_of(L"\\/");
  return slash == std::wstring::npos ? trimmed : trimmed.substr(slash + 1);
}

std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

// inner is folder itself or lies below it.
bool InsideFolder(const std::wstring& inner, const std::wstring& folder) {
  const std::wstring a = Lower(WithoutTrailingSlash(inner)) + L"\\";
  const std::wstring b = Lower(WithoutTrailingSlash(folder)) + L"\\";
  return a.compare(0, b.size(), b) == 0;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(LSLongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The path of a listed entry, exactly as the listing named it.
std::wstring EntryPath(const TKVRExplorerItem& entry) {
  return LSLongPathOf(FolderOf(entry.storedPath), LastComponent(entry.storedPath));
}

// What a stored file or folder was when it was cut: it is removed after the
// paste only when it is still that (a paste back into its own folder replaced it).
bool SameAsCut(const std::wstring& path, const FILETIME& changed, uint64_t size) {
  WIN32_FILE_ATTRIBUTE_DATA now;
  return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &now) &&
         CompareFileTime(&now.ftLastWriteTime, &changed) == 0 &&
         ((static_cast<uint64_t>(now.nFileSizeHigh) << 32) | now.nFileSizeLow) == size;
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

// What an open worker works with; made by the window, freed by the worker.
struct TOpenFileData {
  TLSOwnerRef owner;
  HWND window = nullptr;
  HANDLE started = nullptr;  // the window's; set once, never closed here
  std::wstring application;
  std::wstring storedPath;
  std::wstring shownName;
  std::wstring openFolder;
  std::wstring keptFolder;
  TBoxKeySession session;
  int wipeAttempts = 30;
  DWORD wipePause = 200;
};

// What an open worker tells the window at its end.
struct TOpenReport {
  std::wstring shownName;
  std::wstring keptCopy;  // changes that could not be stored are here
};

}  // namespace

// --- Progress and the cipher calls of the window ---

bool TfrmAmbrel::StepProgress(const std::wstring& text, int current, int maximum) {
  LSSetUpdateText(update_.fileName, text);
  update_.updateType = 1;
  update_.displayKind = 7;
  update_.current = static_cast<unsigned long long>(current);
  update_.maximum = static_cast<unsigned long long>(maximum);
  if (progress_) progress_->UpdateForm(update_, cancel_);
  return !cancel_;
}

bool TfrmAmbrel::Crypt(TLSCryptAPI* context, DWORD command, const std::wstring& source,
                       const std::wstring& target, int current, int maximum) {
  if (!box_ || !SessionOpen() || !context) return false;
  std::atomic<bool> cancel{cancel_};
  ULONGLONG shown = 0;
  context->extension = kStoredFileExtension;
  context->progress = [&](const std::wstring&, uint64_t done, uint64_t total) {
    const ULONGLONG now = GetTickCount64();
    if (now - shown < kProgressInterval) return;
    shown = now;
    update_.bytesDone = done;
    update_.bytesTotal = total;
    if (progress_) progress_->UpdateForm(update_, cancel_);
    if (cancel_) cancel = true;
  };
  const bool ok = DoSymmCrypt(owner_.get(), context, command, box_->Method(), source, target, current,
                              maximum, box_->KeyRecord().keyMaterial, box_->KeyLength(),
                              box_->RestCrypt(), &cancel);
  context->progress = nullptr;
  if (cancel) cancel_ = true;
  return ok && !cancel_;
}

void TfrmAmbrel::ReportFailure() {
  if (!cancel_ && errHandler_ && errHandler_->HasError()) {
    TLSError::ShowLSError(owner_.get(), frmAmbrel.Handle());
  }
}

// --- Adding ---

std::wstring TfrmAmbrel::AddTargetFolder() const {
  const TKVRExplorerItem* entry = view_ ? view_->SelectedEntry() : nullptr;
  if (entry && entry->isFolder) return entry->storedPath;
  return view_ ? view_->CurrentFolder() : std::wstring();
}

bool TfrmAmbrel::AddPath(const std::wstring& path, const std::wstring& target, TLSCryptAPI* context,
                         int current, int maximum) {
  TLSOwner* owner = owner_.get();
  const std::wstring name = LastComponent(path);
  const bool folder = file_->IsDirectory(path);
  const std::wstring stored = target + L"\\" + name + (folder ? L"" : kStoredFileExtension);
  if (name.empty() || (folder && InsideFolder(target, path))) {
    // A folder cannot go into itself.
    SetLastError(ERROR_INVALID_PARAMETER);
    LS_FAIL(errHandler_, kSource, L"TAmbrelDrag::DropFiles failed!");
    return false;
  }
  if (Exists(stored) &&
      TLSError::StdAskMsg(owner, frmAmbrel.Handle(), XLS_TXT_BZN_AMBREL(owner),
                          LSFormatText(XLS_ASK_REPLACE_STORED(owner), {name})) != IDYES) {
    return false;
  }
  return Crypt(context, KVR_CMD_ENCRYPT, path, stored, current, maximum);
}

bool TfrmAmbrel::EncryptPaths(const TLSStringList& paths, TLSCryptAPI* context) {
  LS_TRACE_LOG(Log(), 3, "IN: TAmbrelDrag::DropFiles");
  ClearLSError(errHandler_);
  cancel_ = false;
  DoEnableControls(false);
  bool all = true;
  const TKVRExplorerItem* row = view_ ? view_->SelectedEntry() : nullptr;
  if (paths.empty()) {
    cancel_ = true;
  } else if (row && row->isFolder && !UsableNames({*row})) {
    cancel_ = true;
    all = false;
  } else {
    const std::wstring target = AddTargetFolder();
    const int count = static_cast<int>(paths.size());
    int added = 0;
    OpenProgress(kProgressKind, paths.front());
    for (int i = 0; i < count && !cancel_; ++i) {
      const bool ok = StepProgress(paths[i], i + 1, count + 1) &&
                      AddPath(paths[i], target, context, i + 1, count + 1);
      added += ok;
      all = all && ok;
    }
    DoSymmCryptClose(owner_.get(), KVR_CLOSE_BATCH, context);
    CloseProgress(kProgressKind);
    if (added) tmrLSUpdate.SetEnabled(true);
    all = all && !cancel_;
    ReportFailure();
  }
  DoEnableControls(true);
  LS_TRACE_LOG(Log(), 3, "OUT: TAmbrelDrag::DropFiles: RetVal = %d", all);
  return all;
}

bool TfrmAmbrel::ShowDirFileOpen(TLSStringList* files) {
  if (!files || !dyn_) return false;
  files->clear();
  return dyn_->DYN_LSAskSelectFiles(frmAmbrel.Handle(), XLS_TXT_ADD_FILES(owner_.get()), std::wstring(),
                                    files, cancel_) &&
         !files->empty();
}

bool TfrmAmbrel::DoAddFile() {
  LS_TRACE_LOG(Log(), 3, "IN: TfrmAmbrel::DoAddFile: bCut = 0");
  ClearLSError(errHandler_);
  cancel_ = false;
  TLSStringList files;
  bool ok = ShowDirFileOpen(&files) && !cancel_;
  if (ok) ok = drag_->DropFiles(files);
  else ReportFailure();
  DoEnableControls(true);
  DoLSUpdate();
  LS_TRACE_LOG(Log(), 3, "OUT: TfrmAmbrel::DoAddFile: RetVal = %d", ok);
  return ok;
}

// --- Opening ---

DWORD WINAPI TfrmAmbrel::OpenWorker(void* parameter) {
  std::unique_ptr<TOpenFileData> data(static_cast<TOpenFileData*>(parameter));
  TLSOwner* owner = data->owner.get();
  LS_TRACE_LOG(owner ? owner->Trace() : nullptr, 3, "IN: TfrmAmbrel::DoOpenFile");
  // A context of its own: workers run beside each other and the window.
  TLSCryptAPI context;
  DoSymmCryptInit(owner, &context);
  TBoxFileOpener opener(owner, &context, data->session);
  opener.SetWipeRetries(data->wipeAttempts, data->wipePause);
  // Out of the temporary area: a copy that could not be stored back holds the
  // only version with the user's changes.
  opener.SetKeptFolder(data->keptFolder);
  const std::wstring shownName = data->shownName;
  opener.SetWaitForUser([owner, shownName](const std::wstring&) {
    // The program that shows the copy was running already: only the user knows
    // when it is done with it.
    TLSError::StdHinweisMsg(owner, nullptr, XLS_TXT_BZN_AMBREL(owner),
                            LSFormatText(XLS_INFO_OPEN_ELSEWHERE(owner), {shownName}));
  });
  std::atomic<bool> cancel{false};
  const HANDLE started = data->started;
  const TOpenCopyResult result =
      opener.Open(data->openFolder, data->storedPath, data->shownName, data->application, &cancel,
                  [started] { SetEvent(started); });
  DoSymmCryptClose(owner, KVR_CLOSE_RELEASE, &context);

  auto report = std::make_unique<TOpenReport>();
  report->shownName = data->shownName;
  report->keptCopy = result.keptCopy;
  LS_TRACE_LOG(owner ? owner->Trace() : nullptr, 3, "OUT: TfrmAmbrel::DoOpenFile: RetVal = %d",
               result.ok);
  if (PostMessageW(data->window, kOpenDoneMessage, 0, reinterpret_cast<LPARAM>(report.get()))) {
    report.release();
  } else if (!report->keptCopy.empty()) {
    // The window has gone: the user hears it from here.
    TLSError::StdWarningMsg(owner, nullptr, XLS_TXT_BZN_AMBREL(owner),
                            LSFormatText(XLS_INFO_KEPT_COPY(owner), {report->shownName, report->keptCopy}));
  }
  return result.ok ? 0 : 1;
}

bool TfrmAmbrel::DoOpenFile(const std::wstring* application) {
  ClearLSError(errHandler_);
  cancel_ = false;
  DoEnableControls(false);
  const TKVRExplorerItem* entry = view_ ? view_->SelectedEntry() : nullptr;
  bool ok = false;
  std::wstring openFolder;
  if (!entry || entry->isFolder || !SessionOpen() || !UsableNames({*entry})) {
    cancel_ = true;
  } else if ((openFolder = OwnTempFolder(owner_.get(), box_->Paths(), kBoxOpenFolder)).empty()) {
    ReportFailure();
  } else {
    auto data = std::make_unique<TOpenFileData>();
    data->owner = TLSOwnerRef(owner_.get());
    data->window = frmAmbrel.Handle();
    data->application = application ? *application : std::wstring();
    data->storedPath = entry->storedPath;
    data->shownName = entry->shownName;
    data->openFolder = openFolder;
    data->keptFolder = box_->Paths().keptFolder;
    data->session.record = box_->KeyRecord();
    data->session.method = box_->Method();
    data->session.keyLength = box_->KeyLength();
    data->session.restCrypt = box_->RestCrypt();
    data->wipeAttempts = openWipeAttempts_;
    data->wipePause = openWipePause_;
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    data->started = started;
    // Default security: the handle is not inherited by the programs it starts.
    HANDLE thread = started ? CreateThread(nullptr, 0, &TfrmAmbrel::OpenWorker, data.get(),
                                           CREATE_SUSPENDED, nullptr)
                            : nullptr;
    if (thread) {
      data.release();
      SetThreadPriority(thread, THREAD_PRIORITY_ABOVE_NORMAL);
      ResumeThread(thread);
      openWorkers_.push_back(thread);
      // Usable again once the worker has begun decrypting (or has ended).
      const HANDLE waits[] = {started, thread};
      while (WaitForMultipleObjects(2, waits, FALSE, 50) == WAIT_TIMEOUT) TLSTools::ProcessMsg();
      ok = true;
    } else {
      LS_FAIL(errHandler_, kSource, L"TfrmAmbrel::DoOpenFile failed!");
      ReportFailure();
    }
    if (started) CloseHandle(started);
  }
  DoEnableControls(true);
  return ok;
}

void TfrmAmbrel::OnOpenDone(LPARAM parameter) {
  std::unique_ptr<TOpenReport> report(reinterpret_cast<TOpenReport*>(parameter));
  OpenFilesRunning();
  if (!report || report->keptCopy.empty()) return;
  TLSOwner* owner = owner_.get();
  TLSError::StdWarningMsg(owner, frmAmbrel.Handle(), XLS_TXT_BZN_AMBREL(owner),
                          LSFormatText(XLS_INFO_KEPT_COPY(owner), {report->shownName, report->keptCopy}));
}

size_t TfrmAmbrel::OpenFilesRunning() {
  std::erase_if(openWorkers_, [](HANDLE thread) {
    if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) return false;
    CloseHandle(thread);
    return true;
  });
  return openWorkers_.size();
}

void TfrmAmbrel::WaitForOpenFiles() {
  if (!OpenFilesRunning()) return;
  if (frmAmbrel.Handle()) lblStatusInfo.SetText(XLS_INFO_WAIT_OPEN_FILES(owner_.get()));
  while (OpenFilesRunning()) {
    MsgWaitForMultipleObjects(static_cast<DWORD>(openWorkers_.size()), openWorkers_.data(), FALSE,
                              100, QS_ALLINPUT);
    TLSTools::ProcessMsg();
  }
  // The workers' last reports.
  MSG msg;
  while (frmAmbrel.Handle() &&
         PeekMessageW(&msg, frmAmbrel.Handle(), kOpenDoneMessage, kOpenDoneMessage, PM_REMOVE)) {
    OnOpenDone(msg.lParam);
  }
}

// --- Clipboard ---

bool TfrmAmbrel::DoCopyFile(bool cut) {
  LS_TRACE_LOG(Log(), 3, "IN: TfrmAmbrel::DoCopyFile: bCut = %d", cut);
  TLSOwner* owner = owner_.get();
  ClearLSError(errHandler_);
  cancel_ = false;
  DoEnableControls(false);
  const std::vector<int> rows = view_->List().SelectedRows();
  std::vector<TKVRExplorerItem> entries;
  for (int row : rows) entries.push_back(view_->Entries()[row]);
  bool ok = !rows.empty() && SessionOpen() && UsableNames(entries);
  if (!ok) {
    cancel_ = true;
  } else {
    const std::wstring folder = OwnTempFolder(owner, box_->Paths(), kBoxCopyFolder);
    ok = !folder.empty();
    WithdrawClipboardList();
    ostrelTools_->DoClearCliboard();
    TLSStringList copies;
    const int count = view_->List().ItemCount();
    OpenProgress(kProgressKind, folder);
    const int wipeLevel = TOstrelReg::KVRGetWipeLevel(owner);
    for (size_t i = 0; i < entries.size() && ok; ++i) {
      const TKVRExplorerItem& entry = entries[i];
      const std::wstring copy = PlainCopyPath(folder, entry.shownName);
      // A copy of an earlier command goes first: nothing of it mixes into this one.
      ok = !copy.empty() && StepProgress(entry.shownName, rows[i] + 1, count + 1) &&
           RemovePath(owner, copy, wipeLevel) &&
           Crypt(&crypt_, KVR_CMD_DECRYPT, entry.storedPath, copy, rows[i] + 1, count + 1);
      if (ok) copies.push_back(copy);
    }
    DoSymmCryptClose(owner, KVR_CLOSE_BATCH, &crypt_);
    CloseProgress(kProgressKind);
    if (ok) {
      // The program that pastes a cut list says when it has moved the files;
      // that word reaches the window as a message, never inside the paste.
      const HWND window = frmAmbrel.Handle();
      const unsigned generation = clipGeneration_;
      clipList_ = LSPutClipboardFileList(copies, cut, [window, generation] {
        PostMessageW(window, kCutMovedMessage, generation, 0);
      });
      ok = clipList_ != nullptr;
      if (!ok) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        LS_FAIL(errHandler_, kSource, L"TOstrelTools::DoPutFileListToCliboard failed!");
      }
    }
    ReportFailure();
    if (ok && cut && !cancel_) {
      // The stored files stay until the paste is confirmed: a cut pasted
      // nowhere loses nothing.
      if (TLSError::StdAskMsg(owner, frmAmbrel.Handle(), XLS_TXT_BZN_AMBREL(owner), XLS_ASK_CUT_FILES(owner)) ==
          IDYES) {
        for (const TKVRExplorerItem& entry : entries) {
          WIN32_FILE_ATTRIBUTE_DATA data{};
          const std::wstring path = EntryPath(entry);
          if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) continue;
          cutOriginals_.push_back({path, data.ftLastWriteTime,
                                   (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow});
        }
        cutCopies_ = copies;
      } else {
        cancel_ = true;
        ok = false;  // the refresh below clears the cancel flag
      }
    }
    DoEnableControls(true);
    DoLSUpdate();
  }
  DoEnableControls(true);
  LS_TRACE_LOG(Log(), 3, "OUT: TfrmAmbrel::DoCopyFile: RetVal = %d", ok && !cancel_);
  return ok && !cancel_;
}

void TfrmAmbrel::OnCutMoved(unsigned generation) {
  if (generation != clipGeneration_ || cutOriginals_.empty()) return;
  confirmedGeneration_ = generation;
  if (busy_) {
    // After the command that runs now.
    tmrCutMoved.SetEnabled(true);
    return;
  }
  LS_TRACE_LOG(Log(), 3, "IN: TfrmAmbrel::OnCutMoved: %zu stored", cutOriginals_.size());
  TLSOwner* owner = owner_.get();
  ClearLSError(errHandler_);
  const std::vector<TCutOriginal> originals = std::move(cutOriginals_);
  const std::vector<std::wstring> copies = std::move(cutCopies_);
  cutOriginals_.clear();
  cutCopies_.clear();
  DoEnableControls(false);
  bool ok = true;
  {
    TBoxBusyLock lock(owner);
    for (const TCutOriginal& original : originals) {
      if (!SameAsCut(original.path, original.changed, original.size)) {
        // Written again since the cut (pasted back into its own folder): it stays.
        LS_TRACE_LOG(Log(), 3, "TfrmAmbrel::OnCutMoved: changed since the cut, kept: %s",
                     LSU8(original.path).c_str());
        continue;
      }
      ok = RemovePath(owner, original.path, LS_WIPE_DELETE) && ok;
    }
    // A program that pasted copies and left the deleting to the source.
    const int wipeLevel = TOstrelReg::KVRGetWipeLevel(owner);
    for (const std::wstring& copy : copies) ok = RemovePath(owner, copy, wipeLevel) && ok;
  }
  WithdrawClipboardList();
  if (!ok && !errHandler_->HasError()) LS_FAIL(errHandler_, kSource, L"TfrmAmbrel::OnCutMoved failed!");
  ReportFailure();
  DoEnableControls(true);
  DoLSUpdate();
  LS_TRACE_LOG(Log(), 3, "OUT: TfrmAmbrel::OnCutMoved: RetVal = %d", ok);
}

void TfrmAmbrel::WithdrawClipboardList(bool copiesStay) {
  ++clipGeneration_;
  cutOriginals_.clear();
  cutCopies_.clear();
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

void TfrmAmbrel::ConfirmMovedHere() {
  HRESULT hr = LSConfirmClipboardMove();
  // A list of this window: told directly where the clipboard does not pass the
  // word on (Wine's OLE clipboard does not).
  if (FAILED(hr) && clipList_ && OleIsCurrentClipboard(clipList_) == S_OK) hr = LSConfirmMove(clipList_);
  LS_TRACE_LOG(Log(), 3, "TfrmAmbrel::DoPasteFile: move confirmed to the source: 0x%08lx",
               static_cast<unsigned long>(hr));
}

bool TfrmAmbrel::WipePaths(const TLSStringList& paths) {
  TLSOwner* owner = owner_.get();
  const int count = static_cast<int>(paths.size());
  const int wipeLevel = TOstrelReg::KVRGetWipeLevel(owner);
  bool ok = true;
  OpenProgress(kProgressKind, paths.empty() ? std::wstring() : paths.front());
  {
    TBoxBusyLock lock(owner);
    // The second pass takes what the first left behind (a file let go late).
    for (int pass = 0; pass < 2 && ok; ++pass) {
      bool passOk = true;
      for (int i = 0; i < count && ok; ++i) {
        ok = StepProgress(paths[i], i + 1, count + 1);
        const bool folder = file_->IsDirectory(paths[i]);
        const bool removed = !ok || RemovePath(owner, paths[i], wipeLevel);
        // A folder that cannot go ends the passes; a file does not.
        if (folder && !removed) ok = false;
        passOk = passOk && removed;
      }
      if (passOk) break;
    }
  }
  CloseProgress(kProgressKind);
  for (const std::wstring& path : paths) ok = ok && !Exists(path);
  return ok;
}

bool TfrmAmbrel::DoPasteFile() {
  LS_TRACE_LOG(Log(), 3, "IN: TfrmAmbrel::DoPasteFile: bCut = 0");
  ClearLSError(errHandler_);
  cancel_ = false;
  DoEnableControls(false);
  TLSStringList paths;
  bool cut = false;
  bool ok = ostrelTools_->DoGetFileListFromCliboard(&paths, &cut) && !paths.empty();
  LS_TRACE_LOG(Log(), 3, "TfrmAmbrel::DoPasteFile: bCut = %d, count = %d", cut,
               static_cast<int>(paths.size()));
  if (ok) ok = drag_->DropFiles(paths);
  // A cut list's sources go only when every one of them is safe in the box;
  // then the program that cut them hears that they were moved, as Windows
  // Explorer tells it.
  if (ok && !cancel_ && cut) {
    DoEnableControls(false);
    ok = WipePaths(paths);
    if (ok) {
      ConfirmMovedHere();
      ostrelTools_->DoClearCliboard();
    }
    ReportFailure();
  }
  DoEnableControls(true);
  DoLSUpdate();
  DoEnableControls(true);
  LS_TRACE_LOG(Log(), 3, "OUT: TfrmAmbrel::DoPasteFile: RetVal = %d", ok);
  return ok;
}

// --- Remove, rename, new folder ---

bool TfrmAmbrel::DoRemoveFile(bool ask) {
  LS_TRACE_LOG(Log(), 3, "IN: TfrmAmbrel::DoRemoveFile: bAsk = %d", ask);
  TLSOwner* owner = owner_.get();
  ClearLSError(errHandler_);
  cancel_ = false;
  const std::vector<int> rows = view_->List().SelectedRows();
  // Copies: the list may be rebuilt while the progress form lets messages through.
  std::vector<TKVRExplorerItem> entries;
  for (int row : rows) entries.push_back(view_->Entries()[row]);
  if (rows.empty() || !UsableNames(entries)) cancel_ = true;
  if (!cancel_ && ask &&
      TLSError::StdAskMsg(owner, frmAmbrel.Handle(), XLS_TXT_BZN_AMBREL(owner),
                          XLS_ASK_DELETE_FILES(owner)) != IDYES) {
    cancel_ = true;
  }
  DoEnableControls(false);
  bool ok = !cancel_;
  if (ok) {
    const int count = view_->List().ItemCount();
    OpenProgress(kProgressKind, entries.front().shownName);
    {
      TBoxBusyLock lock(owner);
      for (int pass = 0; pass < 2 && ok; ++pass) {
        for (size_t i = 0; i < entries.size() && ok; ++i) {
          const TKVRExplorerItem& entry = entries[i];
          ok = StepProgress(entry.shownName, rows[i] + 1, count + 1);
          if (!ok || !Exists(EntryPath(entry))) continue;
          const bool removed = RemovePath(owner, EntryPath(entry), LS_WIPE_DELETE);
          if (entry.isFolder && !removed) ok = false;
        }
      }
    }
    CloseProgress(kProgressKind);
    for (const TKVRExplorerItem& entry : entries) ok = ok && !Exists(EntryPath(entry));
    if (!ok && !cancel_ && !errHandler_->HasError()) LS_FAIL(errHandler_, kSource, L"TfrmAmbrel::DoRemoveFile failed!");
    ReportFailure();
    DoEnableControls(true);
    DoLSUpdate();
  }
  DoEnableControls(true);
  LS_TRACE_LOG(Log(), 3, "OUT: TfrmAmbrel::DoRemoveFile: RetVal = %d", ok);
  return ok;
}

bool TfrmAmbrel::DoRenameFile() {
  const int row = view_->List().Selected();
  if (row < 0) {
    cancel_ = true;
    return false;
  }
  view_->List().SetFocus();
  return SendMessageW(view_->List().Handle(), LVM_EDITLABELW, row, 0) != 0;
}

bool TfrmAmbrel::lvAmbrelEdited(int row, const std::wstring& text) {
  LS_TRACE_LOG(Log(), 3, "IN: TfrmAmbrel::lvAmbrelEdited");
  TLSOwner* owner = owner_.get();
  ClearLSError(errHandler_);
  if (row < 0 || static_cast<size_t>(row) >= view_->Entries().size()) {
    cancel_ = true;
    return false;
  }
  const TKVRExplorerItem& entry = view_->Entries()[row];
  if (text == entry.shownName || !UsableNames({entry})) return false;
  std::wstring reason;
  const std::wstring stored =
      FolderOf(entry.storedPath) + L"\\" + text + (entry.isFolder ? L"" : kStoredFileExtension);
  if (!IsValidEntryName(text)) {
    reason = XLS_ERR_NAME_CHARS(owner);
  } else if (!file_->RenameFile(EntryPath(entry), stored)) {
    reason = LSSystemErrorText(GetLastError());
    ClearLSError(errHandler_);
  }
  if (!reason.empty()) {
    // Nothing changed; the row keeps its name, and the user learns why.
    TLSError::StdErrorMsg(owner, frmAmbrel.Handle(), XLS_TXT_BZN_AMBREL(owner),
                          LSFormatText(XLS_ERR_NAME_REFUSED(owner), {text, reason}));
    LS_TRACE_LOG(Log(), 3, "OUT: TfrmAmbrel::lvAmbrelEdited: RetVal = 0");
    return false;
  }
  const bool folder = entry.isFolder;
  view_->RenameEntry(row, stored, text);
  // The tree shows folders: it learns the new name with the next refresh.
  if (folder) tmrLSUpdate.SetEnabled(true);
  LS_TRACE_LOG(Log(), 3, "OUT: TfrmAmbrel::lvAmbrelEdited: RetVal = 1");
  return true;
}

bool TfrmAmbrel::DoCreateFolder() {
  LS_TRACE_LOG(Log(), 3, "IN: TfrmAmbrel::DoCreateFolder");
  ClearLSError(errHandler_);
  cancel_ = false;
  DoEnableControls(false);
  bool ok = true;
  const std::wstring folder = view_->CurrentFolder();
  if (!folder.empty() && file_->IsDirectory(folder)) {
    std::wstring created;
    ok = CreateNewFolder(folder, XLS_TXT_NEW_FOLDER(owner_.get()), &created);
    if (!ok) LS_FAIL(errHandler_, kSource, L"TfrmAmbrel::DoCreateFolder failed!");
    ReportFailure();
  }
  DoEnableControls(true);
  DoLSUpdate();
  DoEnableControls(true);
  LS_TRACE_LOG(Log(), 3, "OUT: TfrmAmbrel::DoCreateFolder: RetVal = %d", ok);
  return ok;
}

// --- The temporary area ---

bool TfrmAmbrel::DoRemoveTempFiles(bool ask) {
  LS_TRACE_LOG(Log(), 3, "IN: TfrmAmbrel::DoRemoveTempFiles: bAsk = %d", ask);
  TLSOwner* owner = owner_.get();
  ClearLSError(errHandler_);
  cancel_ = false;
  const std::wstring temp = box_ ? box_->Paths().tempArea : std::wstring();
  // This window's copies, and what programs that have ended left; a copy still
  // open in its program stays with it, and kept changes stay in any case.
  const bool opened = OpenFilesRunning() > 0;
  std::vector<std::wstring> targets;
  if (!temp.empty()) {
    targets = opened ? TempLeftovers(box_->Paths(), {kBoxCopyFolder, kBoxDragFolder})
                     : TempLeftovers(box_->Paths(), {kBoxOpenFolder, kBoxCopyFolder, kBoxDragFolder});
  }
  if (!HoldsPlainCopies(targets)) cancel_ = true;
  if (!cancel_ && ask &&
      TLSError::StdAskMsg(owner, frmAmbrel.Handle(), XLS_TXT_BZN_AMBREL(owner),
                          LSFormatText(L"%s %s in '%s'", {XLS_TXT_WIPE_TEMPFILES(owner),
                                                          XLS_TXT_DEL(owner), temp})) != IDYES) {
    cancel_ = true;
  }
  DoEnableControls(false);
  bool ok = !cancel_;
  if (ok) {
    // The clipboard may no longer name copies that go now.
    WithdrawClipboardList();
    for (const wchar_t* operation : {kBoxCopyFolder, kBoxDragFolder}) ReleaseOwnTempFolder(box_->Paths(), operation);
    if (!opened) ReleaseOwnTempFolder(box_->Paths(), kBoxOpenFolder);
    ok = WipePaths(targets);
    if (!ok && !cancel_ && !errHandler_->HasError()) LS_FAIL(errHandler_, kSource, L"TfrmAmbrel::DoRemoveTempFiles failed!");
    ReportFailure();
    DoEnableControls(true);
    if (!closing_) DoLSUpdate();
  }
  DoEnableControls(true);
  LS_TRACE_LOG(Log(), 3, "OUT: TfrmAmbrel::DoRemoveTempFiles: RetVal = %d", ok);
  return ok;
}

// --- Menus ---

void TfrmAmbrel::puAmbrelPopup() {
  const bool selected = view_ && view_->List().Selected() >= 0;
  const bool paste = ostrelTools_ && ostrelTools_->IsFileListInCliboard();
  for (auto [menu, ids] : {std::pair{&puAmbrel, popupItems_}, std::pair{&pmAmbrel, mainItems_}}) {
    for (UINT id : {ids.remove, ids.rename, ids.copy, ids.cut}) menu->Enable(id, selected);
    for (UINT id : {ids.newFolder, ids.add}) menu->Enable(id, !selected);
    menu->Enable(ids.paste, paste);
  }
}

// --- The list's mouse, caption editing and drops ---

void TfrmAmbrel::WireList() {
  TLSListView& list = view_->List();
  list.OnMessage(WM_LBUTTONDOWN, [this](WPARAM, LPARAM lParam, LRESULT*) {
    lvAmbrelMouseDown(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    return false;
  });
  list.OnMessage(WM_LBUTTONUP, [this](WPARAM, LPARAM, LRESULT*) {
    lvAmbrelMouseUp();
    return false;
  });
  list.OnMessage(WM_MOUSEMOVE, [this](WPARAM keys, LPARAM lParam, LRESULT*) {
    DoDragFiles(static_cast<UINT>(keys), GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    return false;
  });
  list.OnMessage(WM_DROPFILES, [this](WPARAM wParam, LPARAM lParam, LRESULT* result) {
    MSG msg{view_->List().Handle(), WM_DROPFILES, wParam, lParam};
    bool handled = false;
    if (drag_) drag_->OnAppMessage(msg, handled);
    *result = 0;
    return handled;
  });
  list.OnMessage(WM_INITMENUPOPUP, [this](WPARAM, LPARAM, LRESULT*) {
    puAmbrelPopup();
    return false;
  });
  frmAmbrel.OnMessage(WM_INITMENUPOPUP, [this](WPARAM, LPARAM, LRESULT*) {
    puAmbrelPopup();
    return false;
  });
  frmAmbrel.OnMessage(kOpenDoneMessage, [this](WPARAM, LPARAM report, LRESULT* result) {
    OnOpenDone(report);
    *result = 0;
    return true;
  });
  frmAmbrel.OnMessage(kCutMovedMessage, [this](WPARAM generation, LPARAM, LRESULT* result) {
    OnCutMoved(static_cast<unsigned>(generation));
    *result = 0;
    return true;
  });
  tmrCutMoved.onTimer = [this] {
    tmrCutMoved.SetEnabled(false);
    OnCutMoved(confirmedGeneration_);
  };
  // The list tells its parent about drags and caption edits.
  pnlList.OnMessage(WM_NOTIFY, [this](WPARAM, LPARAM lParam, LRESULT* result) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header->hwndFrom != view_->List().Handle()) return false;
    switch (header->code) {
      case LVN_BEGINDRAG: {
        POINT at;
        GetCursorPos(&at);
        ScreenToClient(view_->List().Handle(), &at);
        DoDragFiles(GetKeyState(VK_LBUTTON) < 0 ? MK_LBUTTON : 0, at.x, at.y);
        *result = 0;
        return true;
      }
      case LVN_BEGINLABELEDITW:
        *result = busy_ ? TRUE : FALSE;
        return true;
      case LVN_ENDLABELEDITW: {
        const auto* edit = reinterpret_cast<const NMLVDISPINFOW*>(lParam);
        *result = edit->item.pszText && lvAmbrelEdited(edit->item.iItem, edit->item.pszText);
        return true;
      }
      default:
        return false;
    }
  });
}

void TfrmAmbrel::lvAmbrelMouseDown(int x, int y) {
  mouseDownX_ = x;
  mouseDownY_ = y;
  mouseDown_ = true;
}

void TfrmAmbrel::lvAmbrelMouseUp() { mouseDown_ = false; }

int TfrmAmbrel::DoDragFiles(UINT keys, int x, int y) {
  if (!drag_ || busy_ || !SessionOpen() || view_->List().Selected() < 0 || drag_->GetDropAccepted()) {
    return LS_DRAG_NONE;
  }
  if (!(keys & MK_LBUTTON) || !mouseDown_ || mouseDownX_ < 0 ||
      (std::abs(x - mouseDownX_) < kDragDistance && std::abs(y - mouseDownY_) < kDragDistance)) {
    return LS_DRAG_NONE;
  }
  LS_TRACE_LOG(Log(), 4, "IN: TfrmAmbrel::DoDragFiles");
  ClearLSError(errHandler_);
  cancel_ = false;
  drag_->DisableDropTarget();
  int result = LS_DRAG_NONE;
  if (!drag_->GetDropAccepted()) {
    mouseDownX_ = -1;  // the same press starts no second drag
    drag_->ClearDragFiles();
    const std::vector<int> rows = view_->List().SelectedRows();
    std::vector<TKVRExplorerItem> entries;
    for (int row : rows) entries.push_back(view_->Entries()[row]);
    const std::wstring folder =
        UsableNames(entries) ? OwnTempFolder(owner_.get(), box_->Paths(), kBoxDragFolder) : std::wstring();
    if (!folder.empty()) {
      for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        drag_->AddDragFile(PlainCopyPath(folder, view_->Entries()[*row].shownName), std::to_wstring(*row));
      }
      drag_->SetDragOption(true);
      result = drag_->DoDragFileList();
    }
    drag_->ClearDragFiles();
  }
  drag_->EnableDropTarget();
  mouseDown_ = false;
  LS_TRACE_LOG(Log(), 4, "OUT: TfrmAmbrel::DoDragFiles: RetVal = %d", result);
  return result;
}

bool TfrmAmbrel::DecryptRow(int row, const std::wstring& plain, TLSCryptAPI* context, int index,
                            int count) {
  if (row < 0 || static_cast<size_t>(row) >= view_->Entries().size()) return false;
  const TKVRExplorerItem& entry = view_->Entries()[row];
  if (index == 0) cancel_ = false;  // the first copy of a drop begins the operation
  // The copy lies in its drag folder under the row's own name, nowhere else.
  if (entry.unusableName || plain.empty() || PlainCopyPath(FolderOf(plain), entry.shownName) != plain) return false;
  // What an earlier drag left under this name goes first.
  return EnsureFolder(owner_.get(), FolderOf(plain)) && RemovePath(owner_.get(), plain, TOstrelReg::KVRGetWipeLevel(owner_.get())) &&
         Crypt(context, KVR_CMD_DECRYPT, entry.storedPath, plain, index + 1, count);
}

bool TfrmAmbrel::UsableNames(const std::vector<TKVRExplorerItem>& entries) {
  for (const TKVRExplorerItem& entry : entries) {
    if (!entry.unusableName) continue;
    TLSOwner* owner = owner_.get();
    TLSError::StdErrorMsg(owner, frmAmbrel.Handle(), XLS_TXT_BZN_AMBREL(owner),
                          LSFormatText(XLS_ERR_NAME_UNUSABLE(owner), {entry.shownName}));
    return false;
  }
  return true;
}
