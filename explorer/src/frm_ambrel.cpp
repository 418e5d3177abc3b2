#include "explorer/frm_ambrel.h"

#include <shellapi.h>

#include <algorithm>
#include <cstring>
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

constexpr wchar_t kSource[] = L"DlgAmbrel";
constexpr UINT kNotifyMessage = WM_APP + 0x40;  // the notification thread asks for a refresh
constexpr UINT_PTR kGaugeSubclassId = 0x4741;

// Colours of the window's design.
constexpr COLORREF kFace = RGB(0xD7, 0xE4, 0xF2);  // the inactive caption's gradient of Windows 10
constexpr COLORREF kCream = RGB(0xFF, 0xFB, 0xF0);
constexpr COLORREF kMaroon = RGB(0x80, 0x00, 0x00);
constexpr COLORREF kRed = RGB(0xC0, 0x00, 0x00);
constexpr COLORREF kAnimationPanel = 39423;  // orange

// Skin tiles of the image buttons.
constexpr int kTileRefresh = 1031;
constexpr int kTileInfo = 1035;
constexpr int kTileKey = 1024;
constexpr int kTileStart = 1048;
constexpr int kTileStop = 1049;
constexpr int kTileClose = 1038;
constexpr int kGlyphSize = 32;

// A skin tile (a rounded square on white) as a size x size glyph on the given
// background: scaled, and the white around the rounded square replaced.
HBITMAP TileGlyph(HBITMAP tile, int size, COLORREF background) {
  BITMAP info{};
  if (!tile || !GetObjectW(tile, sizeof info, &info)) return nullptr;
  BITMAPINFO bmi{};
  bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), size, -size, 1, 32, BI_RGB};
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP glyph = CreateDIBSection(screen, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC target = CreateCompatibleDC(screen);
  HDC source = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  if (!glyph) {
    DeleteDC(target);
    DeleteDC(source);
    return nullptr;
  }
  HGDIOBJ oldTarget = SelectObject(target, glyph);
  HGDIOBJ oldSource = SelectObject(source, tile);
  SetStretchBltMode(target, HALFTONE);
  SetBrushOrgEx(target, 0, 0, nullptr);
  StretchBlt(target, 0, 0, size, size, source, 0, 0, info.bmWidth, std::abs(info.bmHeight), SRCCOPY);
  SelectObject(source, oldSource);
  SelectObject(target, oldTarget);
  DeleteDC(source);
  DeleteDC(target);
  GdiFlush();
  // The tile's square: margin size/15, corner radius 0.19 size. Coverage by
  // 4 x 4 samples per pixel blends its edge into the background.
  const double margin = size / 15.0, radius = size * 0.19;
  auto inside = [&](double x, double y) {
    const double lo = margin + radius, hi = size - margin - radius;
    const double dx = x < lo ? lo - x : x > hi ? x - hi : 0;
    const double dy = y < lo ? lo - y : y > hi ? y - hi : 0;
    return x >= margin && x <= size - margin && y >= margin && y <= size - margin &&
           dx * dx + dy * dy <= radius * radius;
  };
  auto* pixels = static_cast<RGBQUAD*>(bits);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int hits = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) hits += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
      }
      RGBQUAD& p = pixels[y * size + x];
      auto mix = [hits](BYTE tileValue, BYTE back) {
        return static_cast<BYTE>((tileValue * hits + back * (16 - hits)) / 16);
      };
      p.rgbRed = mix(p.rgbRed, GetRValue(background));
      p.rgbGreen = mix(p.rgbGreen, GetGValue(background));
      p.rgbBlue = mix(p.rgbBlue, GetBValue(background));
      p.rgbReserved = 0;
    }
  }
  return glyph;
}

// The position of a stored rectangle, moved inside the work area of the
// monitor nearest to it (a monitor may have gone since).
POINT KeptOnScreen(const RECT& stored, SIZE window) {
  MONITORINFO info{sizeof info};
  GetMonitorInfoW(MonitorFromRect(&stored, MONITOR_DEFAULTTONEAREST), &info);
  const RECT area = info.rcWork;
  const LONG x = std::max(area.left, std::min(stored.left, area.right - window.cx));
  const LONG y = std::max(area.top, std::min(stored.top, area.bottom - window.cy));
  return POINT{x, y};
}

}  // namespace

// --- Creation ---

TfrmAmbrel::TfrmAmbrel(TLSWindow* parent) {
  CreateControls(parent);
  LS_TRACE_LOG(LSLog(LSProcessOwner()), 3, "TfrmAmbrel::TfrmAmbrel - 1");
  DoLSClassInit(nullptr);
}

TfrmAmbrel::TfrmAmbrel(TLSOwner* owner, bool*, int fileCount, const TLSStringList* files, TLSWindow* parent) {
  if (files && fileCount > 0) {
    filesToAdd_.assign(files->begin(), files->begin() + std::min<size_t>(fileCount, files->size()));
  }
  owner_ = TLSOwnerRef(owner ? owner : LSProcessOwner());  // the menus speak its language
  CreateControls(parent);
  LS_TRACE_LOG(LSLog(owner), 3, "TfrmAmbrel::TfrmAmbrel - 2");
  DoLSClassInit(owner);
}

TfrmAmbrel::~TfrmAmbrel() {
  LS_TRACE_LOG(LSLog(owner_), 3, "TfrmAmbrel::~TfrmAmbrel");
  tmrStartUp.SetEnabled(false);
  tmrLSUpdate.SetEnabled(false);
  tmrAddFiles.SetEnabled(false);
  // Closed without its close (the window never ran): the thread goes first.
  if (notifyStarted_) DoCloseLSNotifyThread(owner_.get(), &notifyThread_);
  notifyStarted_ = false;
  if (gaugeInstalled_ && frmAmbrel.Handle()) {
    RemoveWindowSubclass(frmAmbrel.Handle(), &TfrmAmbrel::GaugeProc, kGaugeSubclassId);
  }
  WaitForOpenFiles();
  tmrCutMoved.SetEnabled(false);
  DeleteCommands();
  if (box_) box_->ClearHandOver();
  box_.reset();  // zeroes the key record
  view_.reset();
  TOstrelDyn::DYN_DoFreeFrmDlgProgress(progress_);
  dyn_.reset();
  TLSSystem::LSOLEUninitialize(oleInitialised_);
  if (owner_) {
    if (owner_->ProgressWindow() == frmAmbrel.Handle()) owner_->SetProgressWindow(nullptr);
    if (owner_->ParentWindow() == frmAmbrel.Handle()) owner_->SetParentWindow(savedParentWindow_);
  }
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

  // Top band: logo, info text, image buttons, animation.
  pnlTop.Create(&frmAmbrel, TLSAlign::Top, 62);
  pnlAnimation.Create(&pnlTop, TLSAlign::Right, 70);
  pnlAnimation.SetPadding(4);
  amProgress.Create(&pnlAnimation, true, false);
  amProgress.SetAlign(TLSAlign::Client);
  amProgress.Show(false);  // until the design pass finds its clip
  pnlTopButtons.Create(&pnlTop, TLSAlign::Right, 3 * 40 + 8);
  imgTop.Create(&pnlTop);
  imgTop.SetAlign(TLSAlign::Left, 516);
  lblInfo.Create(&pnlTop, L"");
  lblInfo.SetAlign(TLSAlign::Client);
  lblInfo.SetFontStyle({.pointSize = 11, .bold = true, .underline = true});
  pnlTop.SetPadding(0);
  int x = 0;
  for (TLSImageButton* button : {&imgUpdate, &imgAbout, &imgChgPass}) {
    button->Create(&pnlTopButtons);
    button->SetBounds(x, 13, 36, 36);
    x += 40;
  }

  // The box path.
  pnlInfo.Create(&frmAmbrel, TLSAlign::Top, 50);
  lblAmbrelInfo.Create(&pnlInfo, L"", true);
  lblAmbrelInfo.SetAlign(TLSAlign::Client);

  // Status line and button band, from the bottom.
  pnlStatus.Create(&frmAmbrel, TLSAlign::Bottom, 25);
  lblStatusInfo.Create(&pnlStatus, L"");
  lblStatusInfo.SetAlign(TLSAlign::Client);
  pnlButtons.Create(&frmAmbrel, TLSAlign::Bottom, 40);
  pnlService.Create(&pnlButtons, TLSAlign::Left, 200);
  for (TLSImageButton* button : {&imgServiceRun, &imgServiceStop}) {
    button->Create(&pnlService);
    button->SetBounds(6, 2, 36, 36);
  }
  lblService.Create(&pnlService, L"");
  lblService.SetBounds(46, 2, 154, 36);
  lblService.SetHandCursor(true);
  pnlClose.Create(&pnlButtons, TLSAlign::Right, 150);
  imgClose.Create(&pnlClose);
  imgClose.SetBounds(150 - 42, 2, 36, 36);
  lblClose.Create(&pnlClose, L"");
  lblClose.SetBounds(0, 2, 150 - 46, 36);
  lblClose.SetAlignment(SS_RIGHT);
  lblClose.SetHandCursor(true);
  // The logo shows once, at the top; the foot keeps it hidden.
  imgBottom.Create(&pnlButtons);
  imgBottom.SetAlign(TLSAlign::Client);
  imgBottom.Show(false);

  // Tree and list.
  pnlMain.Create(&frmAmbrel, TLSAlign::Client);
  pnlMain.SetPadding(8);
  pnlTree.Create(&pnlMain, TLSAlign::Left, 300);
  splitter.Create(&pnlMain, &pnlTree, 6, 15);
  pnlList.Create(&pnlMain, TLSAlign::Client);

  // Menus.
  TLSOwner* texts = owner_.get();
  TLSMenu& file = pmAmbrel.AddSubmenu(XLS_BTN_DATEI(texts));
  mainItems_ = AddListCommands(file);
  TLSMenu& info = pmAmbrel.AddSubmenu(XLS_BTN_HELP(texts));
  helpItem_ = info.Add(XLS_BTN_HELP(texts), [this] { ShowHelpMenu(); }, {VK_F1, 0});
  aboutItem_ = info.Add(XLS_BTN_ABOUT(texts), [this] {
    if (dyn_) dyn_->DYN_DoShowAbout(frmAmbrel.Handle(), frmAmbrel.Text());
  });
  popupItems_ = AddListCommands(puAmbrel);
  helpMenuHelp_ = puHelp.Add(XLS_BTN_HELP(texts), [this] { ShowHelpMenu(); });
  helpMenuAbout_ = puHelp.Add(XLS_BTN_ABOUT(texts), [this] {
    if (dyn_) dyn_->DYN_DoShowAbout(frmAmbrel.Handle(), frmAmbrel.Text());
  });
  frmAmbrel.SetMenu(&pmAmbrel);
  frmAmbrel.AddShortcuts(&puAmbrel);

  // Handlers.
  auto close = [this] { DoLSClose(); };
  imgClose.onClick = close;
  lblClose.onClick = close;
  imgUpdate.onClick = [this] { DoLSUpdate(); };
  imgAbout.onClick = [this] {
    RECT rect;
    GetWindowRect(imgAbout.Handle(), &rect);
    puHelp.Popup(frmAmbrel.Handle(), POINT{rect.left, rect.bottom});
  };
  imgChgPass.onClick = [this] {
    imgChgPass.Enable(false);
    bool cancelled = false;
    const bool ok = box_ && TKeyMgmt::DoChangePassObject(owner_.get(), box_->Paths().keyFile, &cancelled);
    if (!ok && !cancelled) TLSError::ShowLSError(owner_.get(), frmAmbrel.Handle());
    imgChgPass.Enable(SessionOpen());
  };
  lblAmbrelInfo.onDblClick = [this] { DoChangeAmbrelFolder(); };
  lblStatusInfo.onDblClick = [this] {
    cancel_ = true;
    if (commands_) commands_->Cancel();
    if (owner_) owner_->SetFlag(LS_OWNER_CLOSING, true);
  };
  for (TLSImageButton* button : {&imgServiceRun, &imgServiceStop}) {
    button->onClick = [this] { OnServiceButton(true); };
  }
  lblService.onClick = [this] { OnServiceButton(true); };
  tmrStartUp.onTimer = [this] { StartUp(); };
  tmrAddFiles.onTimer = [this] {
    if (busy_) return;  // a refresh runs: the next tick
    tmrAddFiles.SetEnabled(false);
    AddGivenFiles();
  };
  tmrLSUpdate.onTimer = [this] {
    tmrLSUpdate.SetEnabled(false);
    DoLSUpdate();
  };
  frmAmbrel.OnMessage(WM_SHOWWINDOW, [this](WPARAM shown, LPARAM, LRESULT*) {
    if (shown) FormShow();
    return false;
  });
  frmAmbrel.OnMessage(kNotifyMessage, [this](WPARAM, LPARAM, LRESULT* result) {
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
  struct Glyph {
    int tile;
    TLSBitmap* glyph;
    TLSImageButton* button;
  } const glyphs[] = {
      {kTileRefresh, &updateGlyph_, &imgUpdate}, {kTileInfo, &aboutGlyph_, &imgAbout},
      {kTileKey, &passGlyph_, &imgChgPass},      {kTileStart, &runGlyph_, &imgServiceRun},
      {kTileStop, &stopGlyph_, &imgServiceStop}, {kTileClose, &closeGlyph_, &imgClose},
  };
  for (const Glyph& g : glyphs) {
    TLSImage tile;
    if (FLS_KVRLoadBitmap(owner, g.tile, &tile, module.c_str(), FLS_GETBUILDVER())) {
      g.glyph->reset(TileGlyph(tile.get(), kGlyphSize, kFace));
    }
    g.button->SetImage(g.glyph->get());
  }

  // Rights, visual styles, OLE.
  TOstrelReg::GetRegAccess(owner, &machineWritable_, HKEY_LOCAL_MACHINE);
  visualStyles_ = TLSSystem::IsVisualStyles();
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
  dialogsReady_ = progress_ != nullptr;

  // Position, then the box (its password prompt comes before the window shows).
  DoReadWindowPos();
  DoLSUpdate();

  lblService.SetColor(lblService.Enabled() ? skin_.clrText : GetSysColor(COLOR_GRAYTEXT));
  return scope.Result(dialogsReady_);
}

// --- Design ---

void TfrmAmbrel::DoInitAndDesignDialog() {
  TLSOwner* owner = owner_.get();
  TLSTraceScope scope(LSLog(owner), "TfrmAmbrel::DoInitAndDesignDialog");
  bool isDefault = false;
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
  imgChgPass.Enable(false);

  // Skin and colours.
  TOstrelReg::GetSkin(owner, &skin_);
  ApplyDesign();

  // The service button works where the machine's settings may be written and
  // the service is installed.
  serviceEnabled_ = machineWritable_ && IsCTRLServiceInstalled(owner);
  CheckServiceFolder();

  view_->CreateColumns();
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
      userConfig_.gauge = false;
      if (owner && owner->ProgressWindow() == frmAmbrel.Handle()) owner->SetProgressWindow(nullptr);
    }
  }
  scope.Result(true);
}

void TfrmAmbrel::ApplyDesign() {
  for (TLSPanel* panel : std::initializer_list<TLSPanel*>{&frmAmbrel, &pnlTop, &pnlTopButtons, &pnlMain,
                                                          &pnlButtons, &pnlService, &pnlClose, &pnlStatus}) {
    panel->SetColor(kFace);
  }
  pnlAnimation.SetColor(kAnimationPanel);
  pnlInfo.SetColor(kCream);
  pnlInfo.SetFrame(skin_.clrFrame, 1, LS_SIDE_TOP | LS_SIDE_BOTTOM);
  pnlInfo.SetPadding(10);
  pnlStatus.SetFrame(skin_.clrFrame, 1, LS_SIDE_TOP);
  pnlStatus.SetPadding(4);
  pnlTree.SetFrame(skin_.clrFrame, skin_.borderWidth);
  pnlList.SetFrame(skin_.clrFrame, skin_.borderWidth);
  splitter.SetColor(kFace);
  lblInfo.SetColor(skin_.clrText);
  lblAmbrelInfo.SetColor(kMaroon);
  lblStatusInfo.SetColor(skin_.clrText);
  lblClose.SetColor(skin_.clrText);
  for (TLSImageButton* button :
       {&imgUpdate, &imgAbout, &imgChgPass, &imgServiceRun, &imgServiceStop, &imgClose}) {
    button->SetHoverColor(skin_.clrAccent);
  }
  view_->ApplySkin(skin_, visualStyles_);
}

// --- Refresh ---

void TfrmAmbrel::DoLSUpdate() {
  if (busy_ || !view_) return;
  TLSTraceScope scope(LSLog(owner_), "TfrmAmbrel::DoLSUpdate");
  TExplorerView& view = *view_;
  const HTREEITEM selected = view.Tree().Selected();
  const std::wstring nodeText = selected ? view.Tree().NodeText(selected) : std::wstring();
  const std::wstring folder = view.CurrentFolder();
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

void TfrmAmbrel::OpenProgress(int kind, const std::wstring& text, bool& cancelled) {
  update_ = TLSUpdateData{};
  LSSetUpdateText(update_.fileName, text);
  update_.updateType = 1;
  update_.displayKind = 7;
  update_.current = 1;
  update_.maximum = 1;
  if (!progress_) return;
  progress_->SetFormState(frmAmbrel.Visible() ? frmAmbrel.Handle() : nullptr, update_, true, kind);
  progress_->UpdateForm(update_, cancelled);
}

void TfrmAmbrel::CloseProgress(int kind) {
  if (progress_) progress_->SetFormState(nullptr, update_, false, kind);
}

// --- The box ---

bool TfrmAmbrel::OpenBox(const std::wstring& root, bool keepSession) {
  const TAmbrelBox::OpenResult opened = box_->Open(root, keepSession);
  if (opened.rootReady && !opened.cancelled) {
    const std::wstring info = LSFormatText(XLS_INFO_AMBREL_WARNING(owner_.get()), root);
    lblAmbrelInfo.SetText(serviceRefusal_.empty() ? info : info + L"\n" + serviceRefusal_);
  }
  if (opened.cancelled) cancel_ = true;
  if (opened.sessionOpen) sessionFailureShown_ = false;  // a later failure is news again
  if (box_->SessionFailure() && !sessionFailureShown_) sessionFailureDue_ = true;
  if (!opened.rootReady) return false;
  if (!opened.dataAreaReady || opened.cancelled) {
    // A watch folder that is not the user's alone: the window says which and why, and closes.
    if (!opened.cancelled) TLSError::ShowLSError(owner_.get(), frmAmbrel.Handle());
    DoLSClose();
    return false;
  }
  return true;
}

bool TfrmAmbrel::DoReadFromReg() {
  TLSTraceScope scope(LSLog(owner_), "TfrmAmbrel::DoReadFromReg");
  frmAmbrel.Enable(false);
  cancel_ = false;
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
  if (!sessionFailureDue_ || !frmAmbrel.Visible() || closed_) return;
  sessionFailureDue_ = false;
  sessionFailureShown_ = true;
  const std::optional<TLSErrorInfo>& failure = box_->SessionFailure();
  if (!failure) return;
  TLSOwner* owner = owner_.get();
  TLSErrorInfo shown = *failure;
  if (shown.summary.empty()) shown.summary = XLS_TXT_BZN_AMBREL(owner);
  if (shown.detail.empty()) shown.detail = XLS_ERR_NO_SESSION_KEY(owner);
  ClearLSError(LSErr(owner));
  if (TLSErrHandler* errors = LSErr(owner)) errors->Record(shown);
  TLSError::ShowLSError(owner, frmAmbrel.Handle());
}

void TfrmAmbrel::ShowBox() {
  frmAmbrel.Enable(true);
  TLSTreeView& tree = view_->Tree();
  tree.SortChildren(TVI_ROOT, false);
  // The top level opens; deeper levels are built when they are opened.
  for (HTREEITEM node = tree.Top(); node; node = tree.NextSibling(node)) tree.Expand(node);
  if (HTREEITEM first = tree.Top()) {
    tree.Select(first);
    tree.EnsureVisible(first);
  }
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
  if (start.empty()) start = firstUserFolder;

  std::wstring chosen = start;
  bool ok =
      dyn_ && dyn_->DYN_LSAskSelectDir(frmAmbrel.Handle(), XLS_TXT_SEL_FILEFOLDER(owner), chosen, cancel_);
  if (!ok && !cancel_) {
    // The dialog library's picker is not there: the common library's own.
    ClearLSError(LSErr(owner));
    std::vector<std::wstring> selection;
    TLSDirPickerRequest request;
    request.title = XLS_TXT_SEL_FILEFOLDER(owner);
    request.selectCaption = XLS_TXT_SEL(owner);
    request.prompt = XLS_TXT_CURRENT_FOLDER(owner);
    request.startFolder = firstUserFolder;
    request.settingsKey = TOstrelReg::SectionKey(owner, KVR_SECTION_CONNECTMGR);
    ok = TLSDirFileOpen(owner).SelectDirFileDlg(frmAmbrel.Handle(), request, &selection, &cancel_) &&
         !selection.empty();
    if (!ok) cancel_ = true;
    if (ok) chosen = selection.front();
  }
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
  DoEnableControls(false);
  if (ok) {
    const std::wstring root = BoxRootForChosenFolder(folder, BoxName(owner));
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
    DoLSClose();
  }
  return scope.Result(ok && !cancel_);
}

// --- Controls ---

void TfrmAmbrel::DoEnableControls(bool enable) {
  busy_ = !enable;
  for (TLSWindow* control :
       std::initializer_list<TLSWindow*>{&imgClose, &lblClose, &imgUpdate, &view_->Tree(), &view_->List()}) {
    control->Enable(enable);
  }
  for (TLSMenu* menu : {&pmAmbrel, &puHelp}) {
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
  if (refused && serviceRefusal_.empty()) {
    LS_TRACE_LOG(LSLog(owner), 3,
                 "TfrmAmbrel::CheckServiceFolder: no service from here: %s can be changed by others",
                 LSU8(unsafe).c_str());
  }
  serviceRefusal_ = reason;
  imgServiceRun.SetHint(refused ? reason : XLS_BTN_AUTOCRYPT_START(owner));
  imgServiceStop.SetHint(refused ? reason : XLS_BTN_AUTOCRYPT_STOP(owner));
}

void TfrmAmbrel::OnServiceButton(bool clicked) {
  TLSOwner* owner = owner_.get();
  ShowServiceState(IsCTRLServiceStarted(owner));
  if (!clicked || !machineWritable_ || !serviceEnabled_) return;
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

// --- Window position ---

void TfrmAmbrel::DoReadWindowPos() {
  RECT stored{};
  if (!TOstrelReg::KVRGetWindowsRect(owner_.get(), KVR_SECTION_AMBREL, &stored)) {
    frmAmbrel.Center();
    return;
  }
  // Only the position: the size stays the form's.
  RECT window{};
  GetWindowRect(frmAmbrel.Handle(), &window);
  const POINT pos = KeptOnScreen(stored, SIZE{window.right - window.left, window.bottom - window.top});
  SetWindowPos(frmAmbrel.Handle(), nullptr, pos.x, pos.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TfrmAmbrel::DoSaveWindowPos() {
  WINDOWPLACEMENT placement{sizeof placement};
  RECT rect{};
  // A minimised or maximised window keeps its normal rectangle.
  if ((IsIconic(frmAmbrel.Handle()) || IsZoomed(frmAmbrel.Handle())) &&
      GetWindowPlacement(frmAmbrel.Handle(), &placement)) {
    rect = placement.rcNormalPosition;
  } else {
    GetWindowRect(frmAmbrel.Handle(), &rect);
  }
  TOstrelReg::KVRSetWindowsRect(owner_.get(), KVR_SECTION_AMBREL, rect);
}

// --- Show, start-up, close ---

void TfrmAmbrel::ShowModal() {
  HWND parent = GetWindow(frmAmbrel.Handle(), GW_OWNER);
  const bool parentEnabled = parent && IsWindowEnabled(parent);
  if (parentEnabled) EnableWindow(parent, FALSE);
  if (!closed_) {
    ShowWindow(frmAmbrel.Handle(), SW_SHOW);
    frmAmbrel.Run();
  }
  if (parentEnabled) EnableWindow(parent, TRUE);
}

void TfrmAmbrel::FormShow() {
  if (!firstShow_) return;
  firstShow_ = false;
  notifyStarted_ =
      DoStartLSNotifyThread(owner_.get(), &TfrmAmbrel::OnLSNotify, frmAmbrel.Handle(), &notifyThread_);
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
    savedParentWindow_ = owner_->ParentWindow();
    owner_->SetParentWindow(frmAmbrel.Handle());
  }
  if (drag_) drag_->SetDropWindow(view_->List().Handle());
  view_->List().SetFocus();
  ShowSessionFailure();
  if (!filesToAdd_.empty()) tmrAddFiles.SetEnabled(true);
}

void TfrmAmbrel::AddGivenFiles() {
  TLSStringList files;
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
  if (commands_) commands_->Cancel();
  if (owner_) owner_->SetFlag(LS_OWNER_CLOSING, true);
  frmAmbrel.Close();
}

void TfrmAmbrel::OnEndSession() {
  TLSTraceScope scope(LSLog(owner_), "TfrmAmbrel::OnEndSession");
  // The key first: whatever follows, nothing may open the box without a password.
  if (box_) box_->ClearHandOver();
  if (commands_) commands_->OnEndSession();
  scope.Result(true);
}

void TfrmAmbrel::WaitForOpenFiles() {
  if (!workers_ || !workers_->Running()) return;
  if (frmAmbrel.Handle()) lblStatusInfo.SetText(XLS_INFO_WAIT_OPEN_FILES(owner_.get()));
  workers_->Wait();
}

void TfrmAmbrel::FormClose() {
  if (closed_ || closing_) return;
  closing_ = true;
  TLSTraceScope scope(LSLog(owner_), "TfrmAmbrel::FormClose");
  TLSOwner* owner = owner_.get();
  imgClose.Enable(false);
  lblClose.Enable(false);
  // A program may still show an opened file: its changes go into the box first.
  WaitForOpenFiles();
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
  commands_->WithdrawClipboardList(true);
  if (box_) box_->ClearHandOver();
  if (owner) {
    if (owner->ProgressWindow() == frmAmbrel.Handle()) owner->SetProgressWindow(nullptr);
    if (owner->ParentWindow() == frmAmbrel.Handle()) owner->SetParentWindow(savedParentWindow_);
  }
  closed_ = true;
  closing_ = false;
  scope.Result(true);
}

// --- Notification and progress ---

bool TfrmAmbrel::OnLSNotify(TLSOwner*, DWORD* events, HWND window) {
  if (!events || !window) return false;
  if (*events & LS_NOTIFY_BOX_CHANGED) {
    // The timer belongs to the window's thread: the window starts it.
    PostMessageW(window, kNotifyMessage, 0, 0);
    *events &= ~LS_NOTIFY_BOX_CHANGED;
  }
  return true;
}

LRESULT CALLBACK TfrmAmbrel::GaugeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                       DWORD_PTR data) {
  auto* self = reinterpret_cast<TfrmAmbrel*>(data);
  return self ? self->OnLSGaugeMessage(msg, wParam, lParam) : DefSubclassProc(hwnd, msg, wParam, lParam);
}

LRESULT TfrmAmbrel::OnLSGaugeMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  const void* data = nullptr;
  size_t size = 0;
  int kind = 0;
  if (TLSTools::LSIPCGetMessage(msg, wParam, lParam, &data, &size, &kind)) {
    if (size == sizeof(TLSUpdateData)) {
      TLSUpdateData block;
      std::memcpy(&block, data, sizeof block);
      TLSTools::LSIPCFreeMessage(lParam);
      TLSCriticalScope lock(msgCritical_, TLSCritical::kNoWait, "DlgAmbrel", 220);
      if (!lock) return 0;
      switch (kind) {
        case LS_GAUGE_OPEN:
        case LS_GAUGE_CLOSE:
          if (progress_) progress_->SetFormState(nullptr, block, kind == LS_GAUGE_OPEN, 105);
          break;
        case LS_GAUGE_UPDATE:
          OnLSGaugeInt(&block);
          break;
        default:
          break;
      }
      return 0;
    }
    TLSTools::LSIPCFreeMessage(lParam);
  }
  return DefSubclassProc(frmAmbrel.Handle(), msg, wParam, lParam);
}

bool TfrmAmbrel::OnLSGaugeInt(const TLSUpdateData* data) {
  TLSCriticalScope lock(m_SubCritical, TLSCritical::kNoWait, "DlgAmbrel", 320);
  if (!lock) {
    LS_TRACE_LOG(LSLog(owner_), 3,
                 "TfrmAmbrel::OnLSGaugeInt: another record is being shown, this one is left out");
    return false;
  }
  TLSTools::ProcessMsg();
  if (data && frmAmbrel.Visible()) {
    auto text = [](const wchar_t* field, size_t n) {
      return std::wstring(field, std::find(field, field + n, L'\0'));
    };
    const std::wstring fileName = text(data->fileName, std::size(data->fileName));
    const std::wstring detail = text(data->detail, std::size(data->detail));
    switch (data->updateType) {
      case 1:
        if (!gaugeWait_) gaugeWait_.emplace();
        if (!fileName.empty()) lblStatusInfo.SetText(fileName);
        break;
      case 6:
        lblStatusInfo.SetText(XLS_INFO_READY(owner_.get()));
        amProgress.Stop();
        amProgress.Seek(0);
        gaugeWait_.reset();
        TLSTools::ProcessMsg();
        break;
      default:
        if (amProgress.Visible() && !amProgress.Playing()) {
          amProgress.Play(1, -1, -1);
          if (!gaugeWait_) gaugeWait_.emplace();
          cancel_ = false;
          if (owner_) owner_->SetFlag(LS_OWNER_CLOSING, false);
          TLSTools::ProcessMsg();
        }
        if (!gaugeWait_) gaugeWait_.emplace();
        lblStatusInfo.SetText(detail.empty() ? XLS_INFO_PROCESS_DATA(owner_.get()) : detail);
        break;
    }
  }
  if (!frmAmbrel.Enabled()) frmAmbrel.Enable(true);
  TLSTools::ProcessMsg();
  return true;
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
    if (!window->Handle()) error = GetLastError() ? GetLastError() : ERROR_CANNOT_MAKE;
  } catch (...) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    window.reset();
  }
  const bool ok = window && window->Handle();
  if (owner && owner->MainForm()) ShowWindow(owner->MainForm(), SW_HIDE);
  if (ok && !silent) {
    window->ShowModal();
    if (owner) TKeyMgmt::SetLogon2SSOMasterPW(owner, nullptr, true, KVR_SECTION_AMBREL, false);
  }
  if (result) *result = true;
  window.reset();
  if (!ok && errors) {
    SetDefError(errors, false, kSource, 0, error ? error : ERROR_CANNOT_MAKE,
                L"Could not open STA_DoInputAmbrel!");
  }
  return ok;
}
