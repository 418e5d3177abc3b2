/*
 * Builds and runs the box window. The constructors create the controls and menus, then
 * DoLSClassInit binds the owner, loads the skin bitmaps, creates the view, dialog library, box and
 * commands, and runs a first DoLSUpdate before the window shows. DoLSUpdate is the refresh path:
 * it redesigns the window through DoInitAndDesignDialog, reopens the box through DoReadFromReg and
 * OpenBox, then reselects the folder shown before. Showing starts the notify thread and a start-up
 * timer, and each notify message schedules a refresh through tmrLSUpdate. Closing runs DoLSClose,
 * then FormClose, and the destructor repeats the teardown for a window that never ran; the flags
 * busy_, closed_, closing_ and cancel_ gate timers and re-entry throughout.
 */
#include "explorer/frm_ambrel.h"

#include <shellapi.h>

#include <algorithm>
#include <vector>

#include "explorer/ambrel_drag.h"
#include "frm_ambrel_host.h"
#include "kvr/keymgmt.h"
#include "kvr/notify.h"
#include "kvr/service_control.h"
#include "ls/dirpicker.h"
#include "ls/errors.h"
#include "ls/path.h"
#include "ls/system.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace {

// Source name that STA_DoInputAmbrel passes to SetDefError when the window cannot be made.
constexpr wchar_t kSource[] = L"DlgAmbrel";
// Subclass id shared by SetWindowSubclass in DoLSClassInit and RemoveWindowSubclass in the
// destructor; both calls must use the same id and proc, or the removal finds nothing.
constexpr UINT_PTR kGaugeSubclassId = 0x4741;

constexpr COLORREF kRed = RGB(0xC0, 0x00, 0x00);  // the service's state while it is stopped

}  // namespace

// --- Creation ---

TfrmAmbrel::TfrmAmbrel(TLSWindow* parent) {
  CreateControls(parent);
  LS_TRACE_LOG(LSLog(LSProcessOwner()), 3, "TfrmAmbrel::TfrmAmbrel - 1");
  DoLSClassInit(nullptr);
}

// The unnamed bool* is ignored here; STA_DoInputAmbrel writes the result flag itself.
TfrmAmbrel::TfrmAmbrel(TLSOwner* owner, bool*, int fileCount, const TLSStringList* files, TLSWindow* parent) {
  if (files && fileCount > 0) {
    // Copies at most fileCount names, clamped to the list's size: fileCount 5 with 3 names copies
    // 3. They wait in filesToAdd_ until StartUp arms tmrAddFiles.
    filesToAdd_.assign(files->begin(), files->begin() + std::min<size_t>(fileCount, files->size()));
  }
  // Set before CreateControls so the menu texts read a real owner; DoLSClassInit binds it again.
  owner_ = TLSOwnerRef(owner ? owner : LSProcessOwner());  // the menus speak its language
  CreateControls(parent);
  LS_TRACE_LOG(LSLog(owner), 3, "TfrmAmbrel::TfrmAmbrel - 2");
  DoLSClassInit(owner);
}

TfrmAmbrel::~TfrmAmbrel() {
  LS_TRACE_LOG(LSLog(owner_), 3, "TfrmAmbrel::~TfrmAmbrel");
  // Timers stop first, so no tick reaches members that are freed below.
  tmrStartUp.SetEnabled(false);
  tmrLSUpdate.SetEnabled(false);
  tmrAddFiles.SetEnabled(false);
  // Closed without its close (the window never ran): the thread goes first.
  if (notifyStarted_) DoCloseLSNotifyThread(owner_.get(), &notifyThread_);
  notifyStarted_ = false;
  // Removal runs only when DoLSClassInit installed the subclass and the window still exists.
  if (gaugeInstalled_ && frmAmbrel.Handle()) {
    RemoveWindowSubclass(frmAmbrel.Handle(), &TfrmAmbrel::GaugeProc, kGaugeSubclassId);
  }
  // Opened files are waited for while the commands and the box still exist.
  WaitForOpenFiles();
  tmrCutMoved.SetEnabled(false);
  DeleteCommands();
  if (box_) box_->ClearHandOver();
  box_.reset();  // zeroes the key record
  view_.reset();
  // progress_ came from dyn_, so it is freed through dyn_ before dyn_ itself goes.
  TOstrelDyn::DYN_DoFreeFrmDlgProgress(progress_);
  dyn_.reset();
  // Gets the flag LSOLEInitialize returned, so the uninitialise matches the earlier initialise.
  TLSSystem::LSOLEUninitialize(oleInitialised_);
  if (owner_) {
    // The owner's windows are reset only while they still point at this window.
    if (owner_->ProgressWindow() == frmAmbrel.Handle()) owner_->SetProgressWindow(nullptr);
    if (owner_->ParentWindow() == frmAmbrel.Handle()) owner_->SetParentWindow(savedParentWindow_);
  }
  // The window is destroyed before owner_ is released.
  frmAmbrel.Destroy();
  owner_.reset();
}

void TfrmAmbrel::CreateControls(TLSWindow* parent) {
  frmAmbrel.Create(L"", kClientWidth, kClientHeight, parent);
  frmAmbrel.SetMinSize(kMinWidth, kMinHeight);
  if (HICON icon = LoadIconW(GetModuleHandleW(nullptr), L"MAINICON")) {
    SendMessageW(frmAmbrel.Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(frmAmbrel.Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }

  CreateParts();
  amProgress.Show(false);  // until the design pass finds its clip
  lblInfo.SetFontStyle({.pointSize = 11, .bold = true, .underline = true});
  lblService.SetHandCursor(true);
  lblClose.SetAlignment(SS_RIGHT);
  lblClose.SetHandCursor(true);
  imgBottom.Show(false);  // the logo shows once, at the top
  // A DPI change reapplies sizes and glyphs through ApplyDpi.
  frmAmbrel.onDpiChanged = [this](UINT) { ApplyDpi(); };

  // Menus.
  TLSOwner* texts = owner_.get();
  TLSMenu& file = pmAmbrel.AddSubmenu(XLS_BTN_DATEI(texts));
  // AddListCommands fills both the main File menu and the list's popup, so the same list commands
  // appear in each.
  mainItems_ = AddListCommands(file);
  TLSMenu& info = pmAmbrel.AddSubmenu(XLS_BTN_HELP(texts));
  helpItem_ = info.Add(XLS_BTN_HELP(texts), [this] { ShowHelpMenu(); }, {VK_F1, 0});
  aboutItem_ = info.Add(XLS_BTN_ABOUT(texts), [this] {
    if (dyn_) dyn_->DYN_DoShowAbout(frmAmbrel.Handle(), frmAmbrel.Text());
  });
  // The user's certificates: own ones for signing and decrypting, other people's to encrypt for.
  const auto certificates = [this] {
    bool cancelled = false;
    // An error shows only when the certificate dialog fails and the user did not cancel it.
    if (dyn_ &&
        !dyn_->DYN_DoInputDlgCertificateMgr(frmAmbrel.Handle(), L"", KVRDLG_CERTMGR_MANAGE, nullptr,
                                            cancelled) &&
        !cancelled)
      TLSError::ShowLSError(owner_.get(), frmAmbrel.Handle());
  };
  info.Add(XLS_BTN_CERTIFICATES(texts), certificates);
  popupItems_ = AddListCommands(puAmbrel);
  helpMenuHelp_ = puHelp.Add(XLS_BTN_HELP(texts), [this] { ShowHelpMenu(); });
  helpMenuAbout_ = puHelp.Add(XLS_BTN_ABOUT(texts), [this] {
    if (dyn_) dyn_->DYN_DoShowAbout(frmAmbrel.Handle(), frmAmbrel.Text());
  });
  puHelp.Add(XLS_BTN_CERTIFICATES(texts), certificates);
  frmAmbrel.SetMenu(&pmAmbrel);
  // Registers the popup menu's shortcuts on the window itself, so they work without the popup
  // open.
  frmAmbrel.AddShortcuts(&puAmbrel);

  // Handlers.
  auto close = [this] { DoLSClose(); };
  imgClose.onClick = close;
  lblClose.onClick = close;
  imgUpdate.onClick = [this] { DoLSUpdate(); };
  imgAbout.onClick = [this] {
    RECT rect;
    GetWindowRect(imgAbout.Handle(), &rect);
    // The help popup opens at the image's lower left corner, in screen coordinates from
    // GetWindowRect.
    puHelp.Popup(frmAmbrel.Handle(), POINT{rect.left, rect.bottom});
  };
  imgChgPass.onClick = [this] {
    // Disabled during the dialog so a second click cannot start another; afterwards it is enabled
    // only while a session is open.
    imgChgPass.Enable(false);
    bool cancelled = false;
    const bool ok = box_ && TKeyMgmt::DoChangePassObject(owner_.get(), box_->Paths().keyFile, &cancelled);
    if (!ok && !cancelled) TLSError::ShowLSError(owner_.get(), frmAmbrel.Handle());
    imgChgPass.Enable(SessionOpen());
  };
  lblAmbrelInfo.onDblClick = [this] { DoChangeAmbrelFolder(); };
  lblStatusInfo.onDblClick = [this] {
    // Double-clicking the status line cancels running commands and sets the closing flag, like
    // DoLSClose, but leaves the window open.
    cancel_ = true;
    if (commands_) commands_->Cancel();
    if (owner_) owner_->SetFlag(LS_OWNER_CLOSING, true);
  };
  for (TLSImageButton* button : {&imgServiceRun, &imgServiceStop}) {
    // Both images share one handler; ShowServiceState shows only one of them at a time.
    button->onClick = [this] { OnServiceButton(true); };
  }
  lblService.onClick = [this] { OnServiceButton(true); };
  tmrStartUp.onTimer = [this] { StartUp(); };
  tmrAddFiles.onTimer = [this] {
    if (busy_) return;  // a refresh runs: the next tick
    // Disabling before the call makes the timer fire once.
    tmrAddFiles.SetEnabled(false);
    AddGivenFiles();
  };
  tmrLSUpdate.onTimer = [this] {
    tmrLSUpdate.SetEnabled(false);
    DoLSUpdate();
  };
  frmAmbrel.OnMessage(WM_SHOWWINDOW, [this](WPARAM shown, LPARAM, LRESULT*) {
    if (shown) FormShow();
    // Returning false lets the default WM_SHOWWINDOW processing continue.
    return false;
  });
  frmAmbrel.OnMessage(kNotifyMessage, [this](WPARAM, LPARAM, LRESULT* result) {
    // The notify message only arms tmrLSUpdate, so the refresh runs later from the timer, not
    // inside this handler.
    tmrLSUpdate.SetEnabled(true);
    *result = 0;
    return true;
  });
  frmAmbrel.onClose = [this] { FormClose(); };
  // Logoff and shutdown do not wait for the window to close.
  frmAmbrel.OnMessage(WM_QUERYENDSESSION, [](WPARAM, LPARAM, LRESULT* result) {
    *result = TRUE;
    return true;
  });
  frmAmbrel.OnMessage(WM_ENDSESSION, [this](WPARAM ending, LPARAM, LRESULT* result) {
    // Only a session that really ends (wParam TRUE) clears the key and ends the commands.
    if (ending) OnEndSession();
    *result = 0;
    return true;
  });
}

bool TfrmAmbrel::DoLSClassInit(TLSOwner* owner) {
  // The owner and what the window copies of it.
  if (!owner) owner = LSProcessOwner();
  owner_ = TLSOwnerRef(owner);
  TLSTraceScope scope(LSLog(owner), "TfrmAmbrel::DoLSClassInit");
  if (owner) userConfig_ = owner->UserConfig();

  // Locks and the progress messages.
  msgCritical_.SetOwner(owner);
  m_SubCritical.SetOwner(owner);
  // `this` is the subclass's reference data for GaugeProc; gaugeInstalled_ records whether the
  // destructor must remove it.
  gaugeInstalled_ =
      frmAmbrel.Handle() && SetWindowSubclass(frmAmbrel.Handle(), &TfrmAmbrel::GaugeProc, kGaugeSubclassId,
                                              reinterpret_cast<DWORD_PTR>(this));

  // Flags.
  ClearLSError(LSErr(owner));
  cancel_ = false;
  tmrStartUp.SetEnabled(false);
  tmrLSUpdate.SetEnabled(false);
  busy_ = closed_ = false;
  firstShow_ = true;

  // The skin's bitmaps.
  const std::wstring module = owner ? owner->ModuleName() : std::wstring();
  FLS_KVRLoadBitmap(owner, KVR_BMP_EXPLORER_BOTTOM, &topImage_, module.c_str(), FLS_GETBUILDVER());
  FLS_KVRLoadBitmap(owner, KVR_BMP_EXPLORER_BOTTOM, &bottomImage_, module.c_str(), FLS_GETBUILDVER());
  imgTop.SetImage(topImage_.get());
  imgBottom.SetImage(bottomImage_.get());
  LoadGlyphs();

  // Rights, visual styles, OLE.
  TOstrelReg::GetRegAccess(owner, &machineWritable_, HKEY_LOCAL_MACHINE);
  visualStyles_ = TLSSystem::IsVisualStyles();
  // Kept so the destructor can balance the call.
  oleInitialised_ = TLSSystem::LSOLEInitialize(owner);

  // Owned objects: the view, the dialogs, the box and its commands.
  view_ = std::make_unique<TExplorerView>(owner, &pnlTree, &pnlList);
  view_->List().SetPopupMenu(&puAmbrel);
  view_->onRefresh = [this] { DoLSUpdate(); };
  dyn_ = std::make_unique<TOstrelDyn>(owner);
  progress_ = dyn_->DYN_DoGetFrmDlgProgress();
  box_ = std::make_unique<TAmbrelBox>(owner);
  CreateCommands(owner);
  WireList();
  frmAmbrel.SetTabOrder({&view_->Tree(), &view_->List(), &imgUpdate, &imgAbout, &imgChgPass, &imgServiceRun,
                         &imgServiceStop, &imgClose});
  // Without a progress dialog from the dialog library, DoReadFromReg skips showing the box's
  // folder.
  dialogsReady_ = progress_ != nullptr;

  // Position, then the box (its password prompt comes before the window shows).
  DoReadWindowPos();
  // Runs before the window shows, so a password prompt from the box comes first; busy_ is false
  // and view_ exists here, so the update is not skipped.
  DoLSUpdate();

  lblService.SetColor(lblService.Enabled() ? skin_.clrText : GetSysColor(COLOR_GRAYTEXT));
  // The result reports only whether the progress dialog was obtained.
  return scope.Result(dialogsReady_);
}

// --- Design ---

void TfrmAmbrel::DoInitAndDesignDialog() {
  TLSOwner* owner = owner_.get();
  TLSTraceScope scope(LSLog(owner), "TfrmAmbrel::DoInitAndDesignDialog");
  bool isDefault = false;
  // installFolder_ is where the animation clip is looked for below.
  TOstrelReg::KVRGetOstrelRootPath(owner, &installFolder_, &isDefault);

  // Texts.
  frmAmbrel.SetText(XLS_TXT_BZN_AMBREL(owner));
  lblInfo.SetText(XLS_INFO_AMBREL(owner));
  lblStatusInfo.SetText(XLS_INFO_READY(owner));
  lblClose.SetText(XLS_BTN_SCHLIESSEN(owner));
  imgClose.SetHint(XLS_BTN_SCHLIESSEN(owner));
  imgUpdate.SetHint(XLS_BTN_UPDATEVIEW(owner));
  imgAbout.SetHint(XLS_BTN_INFO(owner));
  imgChgPass.SetHint(XLS_BTN_CHANGEPASSWORD(owner));
  // Stays disabled until DoLSUpdate enables it according to SessionOpen.
  imgChgPass.Enable(false);

  // Skin and colours.
  TOstrelReg::GetSkin(owner, &skin_);
  ApplyDesign();

  // The service button works where the machine's settings may be written and
  // the service is installed.
  serviceEnabled_ = machineWritable_ && IsCTRLServiceInstalled(owner);
  CheckServiceFolder();

  view_->CreateColumns();
  // false: only shows the service's current state, without switching it.
  OnServiceButton(false);

  // The animation, once.
  if (!amProgress.Visible()) {
    amProgress.Stop();
    const std::wstring avi = installFolder_ + L"\\" + kAnimationFile;
    const bool present = TLSFile(owner).FileExists(avi);
    if (present && amProgress.Open(avi)) {
      amProgress.Seek(0);
      pnlAnimation.Show(true);
      amProgress.Show(true);
    } else {
      // Without the clip nothing shows work in progress here: the orange
      // frame goes, and other components' progress goes to their own forms.
      amProgress.Show(false);
      pnlAnimation.Show(false);
      // With gauge off, StartUp does not make this window the owner's progress window.
      userConfig_.gauge = false;
      if (owner && owner->ProgressWindow() == frmAmbrel.Handle()) owner->SetProgressWindow(nullptr);
    }
  }
  scope.Result(true);
}

// --- Refresh ---

void TfrmAmbrel::DoLSUpdate() {
  // busy_ blocks re-entry from the timers, the view's refresh and DoEnableControls(false).
  if (busy_ || !view_) return;
  TLSTraceScope scope(LSLog(owner_), "TfrmAmbrel::DoLSUpdate");
  TExplorerView& view = *view_;
  // Selection, node text and folder are saved before DoReadFromReg clears the tree.
  const HTREEITEM selected = view.Tree().Selected();
  const std::wstring nodeText = selected ? view.Tree().NodeText(selected) : std::wstring();
  const std::wstring folder = view.CurrentFolder();
  // ShowBox enables the window; the state saved here is restored afterwards instead.
  const bool wasEnabled = frmAmbrel.Enabled();
  frmAmbrel.Enable(false);
  busy_ = true;

  OpenProgress(300, XLS_INFO_INIT(owner_.get()), cancel_);
  DoInitAndDesignDialog();
  DoReadFromReg();
  imgChgPass.Enable(SessionOpen());
  CloseProgress(300);

  busy_ = false;
  frmAmbrel.Enable(wasEnabled);
  // OpenBox may have closed the window through DoLSClose; then nothing is reselected.
  if (closed_) return;

  // Back to the folder that was shown: by its node when that is the same
  // folder, else along its path (a node deeper down is built on demand, and
  // another node may carry the same name).
  if (!nodeText.empty() && wasEnabled) {
    HTREEITEM node = view.DoFindTreeNode(nodeText, false, nullptr);
    std::wstring path;
    if (!node || !view.DoGetSelPath(node, &path) ||
        LSRemoveTrailingSeparator(path) != LSRemoveTrailingSeparator(folder)) {
      node = view.SetFullPath(folder) ? view.Tree().Selected() : nullptr;
    }
    if (node) {
      view.Tree().Select(node);
      view.Tree().EnsureVisible(node);
      view.tvAmbrelClick();
    }
  }
  scope.Result(true);
}

// --- The box ---

bool TfrmAmbrel::OpenBox(const std::wstring& root, bool keepSession) {
  const TAmbrelBox::OpenResult opened = box_->Open(root, keepSession);
  if (opened.rootReady && !opened.cancelled) {
    const std::wstring info = LSFormatText(XLS_INFO_AMBREL_WARNING(owner_.get()), root);
    // A service refusal from CheckServiceFolder is appended on its own line.
    lblAmbrelInfo.SetText(serviceRefusal_.empty() ? info : info + L"\n" + serviceRefusal_);
  }
  if (opened.cancelled) cancel_ = true;
  // A failure is reported once; it is shown again only after a session has opened in between.
  if (opened.sessionOpen) sessionFailureShown_ = false;  // a later failure is news again
  if (box_->SessionFailure() && !sessionFailureShown_) sessionFailureDue_ = true;
  // A root that is not ready returns false without closing the window.
  if (!opened.rootReady) return false;
  if (!opened.dataAreaReady || opened.cancelled) {
    // A watch folder that is not the user's alone: the window says which and why, and closes.
    if (!opened.cancelled) TLSError::ShowLSError(owner_.get(), frmAmbrel.Handle());
    // Closing here sets closed_ through FormClose; DoReadFromReg and DoLSUpdate check it after
    // calling.
    DoLSClose();
    return false;
  }
  return true;
}

bool TfrmAmbrel::DoReadFromReg() {
  TLSTraceScope scope(LSLog(owner_), "TfrmAmbrel::DoReadFromReg");
  frmAmbrel.Enable(false);
  cancel_ = false;
  // Tree and list are emptied before the box reopens, so nothing of the old box stays shown.
  view_->Tree().Clear();
  view_->DoClearItemList();
  bool ok = OpenBox(box_->ResolveRoot(), true);
  if (closed_) return false;
  if (ok && dialogsReady_) ok = view_->DoShowAmbrelFolder(box_->Paths().dataArea);
  ShowBox();
  ShowSessionFailure();
  return scope.Result(ok);
}

void TfrmAmbrel::ShowSessionFailure() {
  // The report waits until the window is visible and open; StartUp calls this again after showing.
  if (!sessionFailureDue_ || !frmAmbrel.Visible() || closed_) return;
  sessionFailureDue_ = false;
  sessionFailureShown_ = true;
  const std::optional<TLSErrorInfo>& failure = box_->SessionFailure();
  if (!failure) return;
  TLSOwner* owner = owner_.get();
  TLSErrorInfo shown = *failure;
  // Empty parts of the stored failure get the window title and a no-session-key text.
  if (shown.summary.empty()) shown.summary = XLS_TXT_BZN_AMBREL(owner);
  if (shown.detail.empty()) shown.detail = XLS_ERR_NO_SESSION_KEY(owner);
  // The error store is cleared, then given this failure, so ShowLSError shows it and nothing
  // older.
  ClearLSError(LSErr(owner));
  if (TLSErrHandler* errors = LSErr(owner)) errors->Record(shown);
  TLSError::ShowLSError(owner, frmAmbrel.Handle());
}

void TfrmAmbrel::ShowBox() {
  frmAmbrel.Enable(true);
  TLSTreeView& tree = view_->Tree();
  // Only the top level is sorted and expanded here.
  tree.SortChildren(TVI_ROOT, false);
  // The top level opens; deeper levels are built when they are opened.
  for (HTREEITEM node = tree.Top(); node; node = tree.NextSibling(node)) tree.Expand(node);
  if (HTREEITEM first = tree.Top()) {
    tree.Select(first);
    tree.EnsureVisible(first);
  }
  // Refreshes the list for the newly selected first node.
  view_->tvAmbrelClick();
}

bool TfrmAmbrel::DoBrowseForLocalPath(std::wstring* path) {
  TLSTraceScope scope(LSLog(owner_), "TfrmAmbrel::DoBrowseForLocalPath");
  TLSOwner* owner = owner_.get();
  ClearLSError(LSErr(owner));
  cancel_ = false;
  std::wstring start = path ? *path : std::wstring();
  std::wstring firstUserFolder, userFolder;
  TOstrelReg::KVRGetOstrelUserPath(owner, &firstUserFolder, &userFolder);
  // An empty start falls back to the first user folder.
  if (start.empty()) start = firstUserFolder;

  std::wstring chosen = start;
  bool ok =
      dyn_ && dyn_->DYN_LSAskSelectDir(frmAmbrel.Handle(), XLS_TXT_SEL_FILEFOLDER(owner), chosen, cancel_);
  // The fallback runs only when the library's picker failed and was not cancelled.
  if (!ok && !cancel_) {
    // The dialog library's picker is not there: the common library's own.
    ClearLSError(LSErr(owner));
    std::vector<std::wstring> selection;
    TLSDirPickerRequest request;
    request.title = XLS_TXT_SEL_FILEFOLDER(owner);
    request.selectCaption = XLS_TXT_SEL(owner);
    request.prompt = XLS_TXT_CURRENT_FOLDER(owner);
    // The fallback picker starts in the first user folder, not in the folder passed in.
    request.startFolder = firstUserFolder;
    request.settingsKey = TOstrelReg::SectionKey(owner, KVR_SECTION_CONNECTMGR);
    ok = TLSDirFileOpen(owner).SelectDirFileDlg(frmAmbrel.Handle(), request, &selection, &cancel_) &&
         !selection.empty();
    // A failed or empty fallback counts as cancelled, so no error follows.
    if (!ok) cancel_ = true;
    if (ok) chosen = selection.front();
  }
  // *path changes only on a confirmed choice.
  if (!cancel_ && ok && path) *path = chosen;
  return scope.Result(ok && !cancel_);
}

bool TfrmAmbrel::DoChangeAmbrelFolder() {
  TLSTraceScope scope(LSLog(owner_), "TfrmAmbrel::DoChangeAmbrelFolder");
  TLSOwner* owner = owner_.get();
  ClearLSError(LSErr(owner));
  cancel_ = false;
  std::wstring folder = box_->ResolveRoot();
  bool ok = DoBrowseForLocalPath(&folder);
  // DoEnableControls(false) sets busy_, so refreshes wait until DoEnableControls(true) below
  // clears it again.
  DoEnableControls(false);
  if (ok) {
    const std::wstring root = BoxRootForChosenFolder(folder, BoxName(owner));
    // Short-circuits: the box opens only after the registry write succeeds, and success also needs
    // an open session.
    ok = TOstrelReg::KVRSetOstrelAmbrel(owner, root) && OpenBox(root, false) && SessionOpen();
  }
  if (ok && !cancel_) {
    // The watch folder of the running service follows the new box.
    if (IsCTRLServiceStarted(owner) && DoStopCTRLService(owner)) {
      TLSTools::LSSleep(2000);
      DoStartCTRLService(owner);
    }
    DoEnableControls(true);
    DoLSUpdate();
  } else if (!closed_) {
    // Any failure or cancel closes the window, unless it is already closed.
    DoLSClose();
  }
  return scope.Result(ok && !cancel_);
}

// --- Controls ---

void TfrmAmbrel::DoEnableControls(bool enable) {
  // busy_ follows the controls: disabled controls also block DoLSUpdate and the file-adding timer.
  busy_ = !enable;
  for (TLSWindow* control :
       std::initializer_list<TLSWindow*>{&imgClose, &lblClose, &imgUpdate, &view_->Tree(), &view_->List()}) {
    control->Enable(enable);
  }
  for (TLSMenu* menu : {&pmAmbrel, &puHelp}) {
    // Help and about entries stay enabled whatever enable is.
    for (UINT id : {helpItem_, aboutItem_, helpMenuHelp_, helpMenuAbout_}) menu->Enable(id, true);
  }
  imgAbout.Enable(true);
  lblInfo.Enable(true);
}

void TfrmAmbrel::ShowHelpMenu() {
  ShellExecuteW(frmAmbrel.Handle(), L"open", XLS_PROGRAM_INFO_URL(owner_.get()).c_str(), nullptr, nullptr,
                SW_SHOWNORMAL);
}

void TfrmAmbrel::ShowServiceState(bool running) {
  TLSOwner* owner = owner_.get();
  imgServiceStop.Show(running);
  imgServiceRun.Show(!running);
  lblService.SetText(running ? XLS_BTN_AUTOCRYPT_STOP(owner) : XLS_BTN_AUTOCRYPT_START(owner));
  lblService.SetFontStyle({.bold = !running});
  // Red marks a stopped service; a disabled button shows grey instead.
  const COLORREF shown = running ? skin_.clrText : kRed;
  for (TLSWindow* control : std::initializer_list<TLSWindow*>{&imgServiceRun, &imgServiceStop, &lblService}) {
    control->Enable(serviceEnabled_);
  }
  lblService.SetColor(serviceEnabled_ ? shown : GetSysColor(COLOR_GRAYTEXT));
}

void TfrmAmbrel::CheckServiceFolder() {
  TLSOwner* owner = owner_.get();
  std::wstring unsafe;
  const bool refused =
      !IsCTRLServiceInstalled(owner) && !KVRIsAdminOnlyPath(KVRServiceProgramPath(), &unsafe);
  const std::wstring reason = refused ? XLS_INFO_SERVICE_NEEDS_INSTALL(owner) : std::wstring();
  // Logged only when the refusal first appears, as serviceRefusal_ is still empty then.
  if (refused && serviceRefusal_.empty()) {
    LS_TRACE_LOG(LSLog(owner), 3,
                 "TfrmAmbrel::CheckServiceFolder: no service from here: %s can be changed by others",
                 LSU8(unsafe).c_str());
  }
  // OpenBox appends this text to the box info.
  serviceRefusal_ = reason;
  imgServiceRun.SetHint(refused ? reason : XLS_BTN_AUTOCRYPT_START(owner));
  imgServiceStop.SetHint(refused ? reason : XLS_BTN_AUTOCRYPT_STOP(owner));
}

void TfrmAmbrel::OnServiceButton(bool clicked) {
  TLSOwner* owner = owner_.get();
  ShowServiceState(IsCTRLServiceStarted(owner));
  // Without a click, or without rights or an enabled button, only the state is shown.
  if (!clicked || !machineWritable_ || !serviceEnabled_) return;
  // Disabled during the switch so another click cannot start a second one.
  serviceEnabled_ = false;
  ShowServiceState(IsCTRLServiceStarted(owner));
  if (IsCTRLServiceStarted(owner)) {
    DoStopCTRLService(owner);
  } else {
    DoStartCTRLService(owner);
  }
  // A failure shows in the state read afterwards.
  TLSTools::LSSleep(2000);
  serviceEnabled_ = true;
  ShowServiceState(IsCTRLServiceStarted(owner));
}

// --- Show, start-up, close ---

void TfrmAmbrel::ShowModal() {
  HWND parent = GetWindow(frmAmbrel.Handle(), GW_OWNER);
  const bool parentEnabled = parent && IsWindowEnabled(parent);
  // The owner window is disabled as for a modal dialog and re-enabled after the message loop ends.
  if (parentEnabled) EnableWindow(parent, FALSE);
  // closed_ may already be set when opening the box closed the window during initialisation.
  if (!closed_) {
    ShowWindow(frmAmbrel.Handle(), SW_SHOW);
    frmAmbrel.Run();
  }
  if (parentEnabled) EnableWindow(parent, TRUE);
}

void TfrmAmbrel::FormShow() {
  // Runs on the first show only; later WM_SHOWWINDOW messages do nothing.
  if (!firstShow_) return;
  firstShow_ = false;
  notifyStarted_ =
      DoStartLSNotifyThread(owner_.get(), &TfrmAmbrel::OnLSNotify, frmAmbrel.Handle(), &notifyThread_);
  // The rest runs from the timer, after showing has finished.
  tmrStartUp.SetEnabled(true);
}

void TfrmAmbrel::StartUp() {
  tmrStartUp.SetEnabled(false);
  if (closed_) return;
  frmAmbrel.Show(true);
  BringWindowToTop(frmAmbrel.Handle());
  SetForegroundWindow(frmAmbrel.Handle());
  if (owner_) {
    if (userConfig_.gauge) owner_->SetProgressWindow(frmAmbrel.Handle());
    // Saved so FormClose and the destructor can restore the owner's parent window.
    savedParentWindow_ = owner_->ParentWindow();
    owner_->SetParentWindow(frmAmbrel.Handle());
  }
  if (drag_) drag_->SetDropWindow(view_->List().Handle());
  view_->List().SetFocus();
  ShowSessionFailure();
  // tmrAddFiles retries on each tick while a refresh is busy.
  if (!filesToAdd_.empty()) tmrAddFiles.SetEnabled(true);
}

void TfrmAmbrel::AddGivenFiles() {
  TLSStringList files;
  // Swapping empties filesToAdd_, so the names are handed over once even when nothing is added.
  files.swap(filesToAdd_);
  if (files.empty() || closed_ || closing_ || !commands_) return;
  TLSTraceScope scope(LSLog(owner_), "TfrmAmbrel::AddGivenFiles", "%zu files", files.size());
  if (!SessionOpen()) {
    // The window has told why the box stays locked.
    LS_TRACE_LOG(LSLog(owner_), 3, "TfrmAmbrel::AddGivenFiles: the box is locked, nothing added");
    scope.Result(false);
    return;
  }
  scope.Result(commands_->DoAddFiles(files));
}

void TfrmAmbrel::DoLSClose() {
  cancel_ = true;
  // Cancels running commands before the close starts FormClose.
  if (commands_) commands_->Cancel();
  if (owner_) owner_->SetFlag(LS_OWNER_CLOSING, true);
  frmAmbrel.Close();
}

void TfrmAmbrel::OnEndSession() {
  TLSTraceScope scope(LSLog(owner_), "TfrmAmbrel::OnEndSession");
  // The key first: whatever follows, nothing may open the box without a password.
  if (box_) box_->ClearHandOver();
  // Commands are told of the session end after the key is cleared.
  if (commands_) commands_->OnEndSession();
  scope.Result(true);
}

void TfrmAmbrel::WaitForOpenFiles() {
  // Returns at once when no workers exist or none run.
  if (!workers_ || !workers_->Running()) return;
  if (frmAmbrel.Handle()) lblStatusInfo.SetText(XLS_INFO_WAIT_OPEN_FILES(owner_.get()));
  workers_->Wait();
}

void TfrmAmbrel::FormClose() {
  // Guards against a second close while one runs or after it finished.
  if (closed_ || closing_) return;
  closing_ = true;
  TLSTraceScope scope(LSLog(owner_), "TfrmAmbrel::FormClose");
  TLSOwner* owner = owner_.get();
  imgClose.Enable(false);
  lblClose.Enable(false);
  // A program may still show an opened file: its changes go into the box first.
  WaitForOpenFiles();
  // LS_OWNER_CLOSING, set by DoLSClose, is cleared while temp files are removed and set again
  // right after.
  if (owner) owner->SetFlag(LS_OWNER_CLOSING, false);
  commands_->DoRemoveTempFiles(true);
  cancel_ = true;
  if (owner) owner->SetFlag(LS_OWNER_CLOSING, true);
  tmrStartUp.SetEnabled(false);
  tmrLSUpdate.SetEnabled(false);
  tmrAddFiles.SetEnabled(false);
  if (notifyStarted_) DoCloseLSNotifyThread(owner, &notifyThread_);
  notifyStarted_ = false;
  // A window that never showed has no position of its own.
  if (!firstShow_) DoSaveWindowPos();
  tmrCutMoved.SetEnabled(false);
  // true is passed to withdraw the list from the clipboard while closing.
  commands_->WithdrawClipboardList(true);
  if (box_) box_->ClearHandOver();
  if (owner) {
    if (owner->ProgressWindow() == frmAmbrel.Handle()) owner->SetProgressWindow(nullptr);
    if (owner->ParentWindow() == frmAmbrel.Handle()) owner->SetParentWindow(savedParentWindow_);
  }
  // closed_ stays set, so later refreshes, timers and file additions stop.
  closed_ = true;
  closing_ = false;
  scope.Result(true);
}

// --- Entry ---

bool STA_DoInputAmbrel(TLSOwner* owner, TLSWindow* parent, const TLSStringList* files, int fileCount,
                       bool* result) {
  LS_TRACE_LOG(LSLog(owner), 3, "STA_DoInputAmbrel");
  TLSErrHandler* errors = LSErr(owner);
  const bool silent = owner && owner->IsSilent();
  std::unique_ptr<TfrmAmbrel> window;
  DWORD error = ERROR_SUCCESS;
  try {
    window = std::make_unique<TfrmAmbrel>(owner, result, fileCount, files, parent);
    // A window without a handle records the last error, or ERROR_CANNOT_MAKE when that is zero.
    if (!window->Handle()) error = GetLastError() ? GetLastError() : ERROR_CANNOT_MAKE;
  } catch (...) {
    // Any exception from construction is recorded as out of memory.
    error = ERROR_NOT_ENOUGH_MEMORY;
    window.reset();
  }
  const bool ok = window && window->Handle();
  // The owner's main form is hidden whether or not the window was made.
  if (owner && owner->MainForm()) ShowWindow(owner->MainForm(), SW_HIDE);
  if (ok && !silent) {
    window->ShowModal();
    // Runs after the modal loop ends, only when the window was shown.
    if (owner) TKeyMgmt::SetLogon2SSOMasterPW(owner, nullptr, true, KVR_SECTION_AMBREL, false);
  }
  // *result is set to true whether the window worked or not; the return value carries success.
  if (result) *result = true;
  window.reset();
  if (!ok && errors) {
    // The error is set after the window is freed, with ERROR_CANNOT_MAKE when no code was
    // recorded.
    SetDefError(errors, false, kSource, 0, error ? error : ERROR_CANNOT_MAKE, XLS_ERR_BOX_WINDOW(owner));
  }
  return ok;
}
