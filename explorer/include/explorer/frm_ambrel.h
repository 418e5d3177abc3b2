// The box explorer window TfrmAmbrel: the folder tree and file list of the box
// (TExplorerView) with the box's path, the image buttons for refresh, help and
// password change, the watch-folder service button, the status line and the
// work animation. Creating it opens the box (asking for the password before the
// window shows); STA_DoInputAmbrel runs it modally. Files it is created with
// (the shell's "Add to box") are added once it is on screen with the box unlocked.
#pragma once

#include <windows.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "box/box_store.h"
#include "explorer/box_commands.h"
#include "kvr/settings.h"
#include "kvr/skin.h"
#include "ls/critical.h"
#include "dlgload/dyn.h"
#include "ls/file.h"
#include "ls/owner.h"
#include "ls/tools.h"
#include "explorer/ui/animate.h"
#include "explorer/ui/gdi.h"
#include "explorer/ui/imagebutton.h"
#include "explorer/ui/label.h"
#include "explorer/ui/menu.h"
#include "explorer/ui/panel.h"
#include "explorer/ui/picture.h"
#include "explorer/ui/splitter.h"
#include "explorer/ui/timer.h"
#include "explorer/open_workers.h"
#include "explorer/view.h"

class TAmbrelDrag;

// Kinds of the progress blocks that other components post to the window
// (TLSTools::LSIPCPostMessage with a TLSUpdateData).
enum TLSGaugeKind : int {
  LS_GAUGE_UPDATE = 0,  // show the record in the status line
  LS_GAUGE_OPEN = 4,    // open the progress form with the record
  LS_GAUGE_CLOSE = 5,   // close it
};

class TfrmAmbrel {
 public:
  static constexpr int kClientWidth = 1016;
  static constexpr int kClientHeight = 466;
  static constexpr int kMinWidth = 640;
  static constexpr int kMinHeight = 400;
  static constexpr UINT kTimerInterval = 100;  // start-up and refresh timers
  static constexpr wchar_t kAnimationFile[] = L"WaitOST.avi";
  static constexpr UINT kNotifyMessage = WM_APP + 0x40;  // the notification thread asks for a refresh

  // With the program's owner.
  explicit TfrmAmbrel(TLSWindow* parent);
  // The creator's result flag is its own (STA_DoInputAmbrel sets it). The
  // first fileCount files and folders of the table are added to the shown
  // folder, as the window's "add" command adds them, once the window is on
  // screen; a box that stays locked adds nothing.
  TfrmAmbrel(TLSOwner* owner, bool* result, int fileCount, const TLSStringList* files, TLSWindow* parent);
  ~TfrmAmbrel();
  TfrmAmbrel(const TfrmAmbrel&) = delete;
  TfrmAmbrel& operator=(const TfrmAmbrel&) = delete;

  // Shows the window and runs it until it is closed (the parent is disabled meanwhile).
  void ShowModal();
  // The window has been closed, or it closed itself while opening the box.
  bool Closed() const { return closed_; }
  // Refreshes texts, skin, the box and the view; does nothing while busy.
  void DoLSUpdate();
  // Asks for the orderly end: cancel and closing flags, then the window closes.
  void DoLSClose();

  TLSOwner* Owner() const { return owner_.get(); }
  HWND Handle() const { return frmAmbrel.Handle(); }
  TExplorerView& View() { return *view_; }
  TAmbrelBox& Box() { return *box_; }
  // The file commands of the menus, keys and closing, and the workers of opened files.
  TBoxCommands& Commands() { return *commands_; }
  TOpenWorkers& Workers() { return *workers_; }
  TAmbrelDrag* Drag() { return drag_.get(); }
  bool Cancelled() const { return cancel_; }
  bool SessionOpen() const { return box_ && box_->SessionOpen(); }

 private:
  // The tests reach the controls and the input handlers through it
  // (tests/explorer/window_probe.h).
  friend struct TfrmAmbrelProbe;
  // What the file commands see of the window (frm_ambrel_host.h).
  class TCommandHost;
  struct TListCommands {
    UINT add, copy, cut, paste, rename, remove, newFolder, open, selectAll, parent, refresh;
  };
  // A key of the list and the tree and the menu item it runs (frm_ambrel_list.cpp).
  struct TListKey {
    TLSShortcut key;
    UINT TListCommands::*item;
    bool inTree;  // also when the tree has the focus (keys that need no selected row)
  };
  static const TListKey kListKeys[];

  // --- Layout (frm_ambrel_layout.cpp) ---
  // The window's parts, a parent before its children, siblings in the order
  // they are aligned.
  enum TPart : unsigned char {
    kForm,
    kTop,
    kAnimationPanel,
    kAnimation,
    kTopButtons,
    kTopImage,
    kInfo,
    kUpdate,
    kAbout,
    kChangePassword,
    kInfoPanel,
    kBoxInfo,
    kStatusPanel,
    kStatus,
    kButtonPanel,
    kServicePanel,
    kServiceRun,
    kServiceStop,
    kService,
    kClosePanel,
    kClose,
    kCloseText,
    kBottomImage,
    kMain,
    kTreePanel,
    kSplitter,
    kListPanel,
    kPartCount
  };
  enum class TPartKind : unsigned char { Panel, Label, WrapLabel, ImageButton, Picture, Animation, Splitter };
  // One part: where it sits in its parent, in pixels of a 96-DPI design. A
  // splitter sizes the part laid out just before it.
  struct TLayoutItem {
    TPart part, parent;
    TPartKind kind;
    TLSAlign align;  // None: at x, y with width and height
    short extent;    // of a part aligned to a side
    short x, y, width, height;
    short padding;  // inside the part's edge, -1: its frame's
  };
  static const TLayoutItem kLayout[];
  // Makes the parts of kLayout (the form is made already).
  void CreateParts();
  // Places every part of kLayout at the form's DPI.
  void ApplyLayout();
  // Colours and frames of the skin, then the places.
  void ApplyDesign();
  // The stored position, kept on a monitor; the size stays the form's.
  void DoReadWindowPos();
  void DoSaveWindowPos();
  // The form took another DPI: its fonts are made; glyphs, images and places follow.
  void ApplyDpi();
  // The image buttons' glyphs from the skin's tiles, at the form's DPI.
  void LoadGlyphs();

  // --- Life of the window (frm_ambrel.cpp) ---
  void CreateControls(TLSWindow* parent);
  bool DoLSClassInit(TLSOwner* owner);
  void DoInitAndDesignDialog();
  void DoEnableControls(bool enable);
  void FormShow();
  void FormClose();
  void StartUp();
  // Adds the files the window was created with (once, when it is not busy).
  void AddGivenFiles();
  void ShowHelpMenu();
  // Windows ends the session: the hand-over goes and this window's plain
  // copies are wiped (those still open once their programs had time to end).
  void OnEndSession();
  // Waits until the opened files' programs have ended, the status line saying so.
  void WaitForOpenFiles();

  // --- The box ---
  // Opens the box (once per window) and builds the tree and the list.
  bool DoReadFromReg();
  bool OpenBox(const std::wstring& root, bool keepSession);
  // The first failed key session of this window is shown once the window is
  // on screen; the box stays open, locked.
  void ShowSessionFailure();
  void ShowBox();
  // Points all programs to another box folder the user picks; ends the window
  // on failure or cancel.
  bool DoChangeAmbrelFolder();
  // path: in, the start folder; out, the chosen one. False on cancel.
  bool DoBrowseForLocalPath(std::wstring* path);
  // Shows the service's state; clicked: starts or stops it first.
  void OnServiceButton(bool clicked);
  void ShowServiceState(bool running);
  // Finds out whether the service could be installed from this program's folder.
  void CheckServiceFolder();

  // --- Notification and progress (frm_ambrel_progress.cpp) ---
  // Callback of the notification thread: bit 0x400 asks for a refresh, which
  // runs on the window's thread 100 ms later; only that bit is cleared.
  static bool OnLSNotify(TLSOwner* owner, DWORD* events, HWND window);
  // Shows one progress record in the status line and the animation.
  bool OnLSGaugeInt(const TLSUpdateData* data);
  void OpenProgress(int kind, const std::wstring& text, bool& cancelled);
  void CloseProgress(int kind);
  static LRESULT CALLBACK GaugeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                    DWORD_PTR data);
  LRESULT OnLSGaugeMessage(UINT msg, WPARAM wParam, LPARAM lParam);

  // --- The list and its commands (frm_ambrel_list.cpp) ---
  // The file commands, the workers of opened files and the drag object; the
  // box exists already.
  void CreateCommands(TLSOwner* owner);
  void DeleteCommands();
  TListCommands AddListCommands(TLSMenu& menu);
  void WireList();
  // Menu items by what the selection and the clipboard allow.
  void puAmbrelPopup();
  // A key pressed in the list or the tree: runs its command as the menu bar's
  // item does (not when the item is disabled). True when the key is one of
  // kListKeys for that control.
  bool OnListKey(bool inTree, UINT msg, WPARAM key, LPARAM flags);
  // The folder above the shown one, when it is in the tree.
  void ShowParentFolder();
  // The paste of this window's cut list was confirmed: the commands take it
  // once the window is not busy.
  void OnCutMoved(unsigned generation);
  // Starts editing the selected row's name; the end of the edit renames.
  bool DoRenameFile();
  // Drags the selected rows out once the left button moved 10 pixels from where
  // it went down; the TLSDragResult, 0 when no drag started.
  int DoDragFiles(UINT keys, int x, int y);
  void lvAmbrelMouseDown(int x, int y);
  void lvAmbrelMouseUp();

  // --- Controls ---
  TLSForm frmAmbrel;
  TLSPanel pnlTop, pnlTopButtons, pnlAnimation, pnlInfo, pnlMain, pnlTree, pnlList, pnlButtons, pnlService,
      pnlClose, pnlStatus;
  TLSSplitter splitter;
  TLSPicture imgTop, imgBottom;
  TLSLabel lblInfo, lblAmbrelInfo, lblService, lblClose, lblStatusInfo;
  TLSImageButton imgUpdate, imgAbout, imgChgPass, imgServiceRun, imgServiceStop, imgClose;
  TLSAnimate amProgress;
  TLSMenu pmAmbrel{false};
  TLSMenu puAmbrel{true};
  TLSMenu puHelp{true};
  TLSTimer tmrStartUp{kTimerInterval};
  TLSTimer tmrLSUpdate{kTimerInterval};
  TLSTimer tmrCutMoved{200};  // asks the commands again while the window is busy
  // Adds filesToAdd_ once the window is not busy.
  TLSTimer tmrAddFiles{kTimerInterval};
  // The controls, in the order of TPart.
  const std::array<TLSWindow*, kPartCount> parts_{
      &frmAmbrel,  &pnlTop,     &pnlAnimation,  &amProgress,     &pnlTopButtons, &imgTop,    &lblInfo,
      &imgUpdate,  &imgAbout,   &imgChgPass,    &pnlInfo,        &lblAmbrelInfo, &pnlStatus, &lblStatusInfo,
      &pnlButtons, &pnlService, &imgServiceRun, &imgServiceStop, &lblService,    &pnlClose,  &imgClose,
      &lblClose,   &imgBottom,  &pnlMain,       &pnlTree,        &splitter,      &pnlList};

  // --- What the window works with ---
  TLSOwnerRef owner_;
  TLSUserConfig userConfig_;
  TLSSkin skin_;
  std::unique_ptr<TOstrelDyn> dyn_;
  std::unique_ptr<TfrmDlgProgress> progress_;
  std::unique_ptr<TAmbrelBox> box_;
  std::unique_ptr<TExplorerView> view_;
  std::unique_ptr<TCommandHost> host_;
  std::unique_ptr<TOpenWorkers> workers_;
  std::unique_ptr<TBoxCommands> commands_;
  std::unique_ptr<TAmbrelDrag> drag_;
  TListCommands popupItems_{}, mainItems_{};
  unsigned movedGeneration_ = 0;
  int mouseDownX_ = -1, mouseDownY_ = -1;
  bool mouseDown_ = false;
  TLSUpdateData update_{};
  TLSCritical msgCritical_;   // one progress block at a time
  TLSCritical m_SubCritical;  // one status-line update at a time
  std::optional<TLSWaitCursor> gaugeWait_;

  // Images of the skin.
  TLSImage topImage_, bottomImage_;
  TLSBitmap updateGlyph_, aboutGlyph_, passGlyph_, runGlyph_, stopGlyph_, closeGlyph_;
  UINT helpItem_ = 0, aboutItem_ = 0, helpMenuHelp_ = 0, helpMenuAbout_ = 0;

  bool cancel_ = false;
  bool busy_ = false;
  bool closing_ = false;
  bool firstShow_ = true;
  bool closed_ = false;
  bool sessionFailureDue_ = false;  // a failed session waits to be shown
  bool sessionFailureShown_ = false;
  bool dialogsReady_ = false;
  bool visualStyles_ = false;
  bool machineWritable_ = false;
  bool serviceEnabled_ = false;
  // Why the service cannot be installed from here (this program's folder can be
  // changed by others than administrators); empty when it can, or is installed.
  std::wstring serviceRefusal_;
  bool oleInitialised_ = false;
  bool gaugeInstalled_ = false;
  HWND savedParentWindow_ = nullptr;
  UINT layoutDpi_ = 0;             // the DPI the parts are placed for (0: not yet)
  HANDLE notifyThread_ = nullptr;  // owned by the notification API (DoCloseLSNotifyThread)
  bool notifyStarted_ = false;
  std::wstring installFolder_;
  TLSStringList filesToAdd_;  // the creator's files, until they are added
};

// Creates the window for the box-file path and the administrative program and
// runs it modally; in silent mode it is created (the box is opened) but never
// shown. result is set to true in every case. False when the window could not
// be made (the error is recorded on the owner).
bool STA_DoInputAmbrel(TLSOwner* owner, TLSWindow* parent, const TLSStringList* files, int fileCount,
                       bool* result);
