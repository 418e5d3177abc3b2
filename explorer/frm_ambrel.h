// The box explorer window TfrmAmbrel: the folder tree and file list of the box
// (TExplorerView) with the box's path, the image buttons for refresh, help and
// password change, the watch-folder service button, the status line and the
// work animation. Creating it opens the box (asking for the password before the
// window shows); STA_DoInputAmbrel runs it modally.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "box/box_store.h"
#include "kvr/settings.h"
#include "kvr/skin.h"
#include "kvr/symmcrypt.h"
#include "kvr/tools.h"
#include "ls/clipfiles.h"
#include "ls/critical.h"
#include "ls/dyn.h"
#include "ls/file.h"
#include "ls/owner.h"
#include "ls/tools.h"
#include "ui/animate.h"
#include "ui/gdi.h"
#include "ui/imagebutton.h"
#include "ui/label.h"
#include "ui/menu.h"
#include "ui/panel.h"
#include "ui/picture.h"
#include "ui/splitter.h"
#include "ui/timer.h"
#include "view.h"

class TAmbrelDrag;

using TLSStringList = std::vector<std::wstring>;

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

  // With the program's owner, no file table; the window's own cancel flag
  // serves as the result flag.
  explicit TfrmAmbrel(TLSWindow* parent);
  // result: the creator's result flag (may be null); files: the creator's file
  // table, kept for the operations that use it.
  TfrmAmbrel(TLSOwner* owner, bool* result, int fileCount, const TLSStringList* files,
             TLSWindow* parent);
  ~TfrmAmbrel();
  TfrmAmbrel(const TfrmAmbrel&) = delete;
  TfrmAmbrel& operator=(const TfrmAmbrel&) = delete;

  // Shows the window and runs it until it is closed (the parent is disabled meanwhile).
  void ShowModal();
  // The window has been closed, or it closed itself while opening the box.
  bool Closed() const { return closed_; }

  // --- Life of the window ---
  bool DoLSClassInit(TLSOwner* owner, const TLSStringList* files, int fileCount, bool* result);
  void DoInitAndDesignDialog();
  // Refreshes texts, skin, the box and the view; does nothing while busy.
  void DoLSUpdate();
  // Asks for the orderly end: cancel and closing flags, then the window closes.
  void DoLSClose();
  void DoEnableControls(bool enable);
  void DoReadWindowPos();
  void DoSaveWindowPos();
  // Callback of the notification thread: bit 0x400 asks for a refresh, which
  // runs on the window's thread 100 ms later; only that bit is cleared.
  static bool OnLSNotify(TLSOwner* owner, DWORD* events, HWND window);
  // Shows one progress record in the status line and the animation.
  bool OnLSGaugeInt(const TLSUpdateData* data);
  // Shows the service's state; clicked: starts or stops it first.
  void OnServiceButton(bool clicked);

  // --- The box ---
  // Opens the box (once per window) and builds the tree and the list.
  bool DoReadFromReg();
  // Points all programs to another box folder the user picks; ends the window
  // on failure or cancel.
  bool DoChangeAmbrelFolder();
  // path: in, the start folder; out, the chosen one. False on cancel.
  bool DoBrowseForLocalPath(std::wstring* path);

  // --- File operations (the commands of the menus, keys and closing) ---
  // Opens the selected stored file in its program (or application) on a worker
  // of its own; returns once the worker has begun. Changes are stored back when
  // the program ends; a change that cannot be stored is kept and the user told where.
  bool DoOpenFile(const std::wstring* application);
  // Encrypts files the user chooses into the shown folder or the selected folder row.
  bool DoAddFile();
  bool ShowDirFileOpen(TLSStringList* files);
  // Plain copies of the selected rows on the clipboard as a shell file list.
  // Cut asks whether the rows may go, and they go only once the program that
  // pastes them confirms that it moved them (OnCutMoved).
  bool DoCopyFile(bool cut);
  // Adds the clipboard's file list; a cut list's sources are wiped once every
  // item was added, and the program that cut them is told they were moved.
  bool DoPasteFile();
  // The paste of this window's cut list was confirmed: the stored originals go
  // (those not written again since the cut), under the busy lock.
  void OnCutMoved(unsigned generation);
  // Tests: this window's list on the clipboard, as a pasting program reaches it.
  TLSClipboardFileList* ClipboardList() const { return clipList_; }
  bool DoRemoveFile(bool ask);
  // Starts editing the selected row's name; lvAmbrelEdited renames.
  bool DoRenameFile();
  // Renames row's entry to text; a name the file system refuses changes nothing
  // and the user is told why. True when renamed.
  bool lvAmbrelEdited(int row, const std::wstring& text);
  bool DoCreateFolder();
  // Wipes this window's plain copies and what ended programs left in the
  // temporary area (asking first when asked to), when that holds files. Copies
  // still open in their programs and kept changes stay.
  bool DoRemoveTempFiles(bool ask);
  // Windows ends the session: the hand-over goes and this window's plain
  // copies are wiped (those still open once their programs had time to end).
  void OnEndSession();
  // Menu items by what the selection and the clipboard allow.
  void puAmbrelPopup();
  // Drags the selected rows out once the left button moved 10 pixels from where
  // it went down; the TLSDragResult, 0 when no drag started.
  int DoDragFiles(UINT keys, int x, int y);
  void lvAmbrelMouseDown(int x, int y);
  void lvAmbrelMouseUp();

  // --- What the drag object works with ---
  // Where added files go: the selected folder row's folder, else the shown folder.
  std::wstring AddTargetFolder() const;
  // Encrypts each path into the add target (a failing item does not stop the
  // rest); the list refreshes 100 ms later. True when every path was added.
  bool EncryptPaths(const TLSStringList& paths, TLSCryptAPI* context);
  // Decrypts row into plain (a drag copy).
  bool DecryptRow(int row, const std::wstring& plain, TLSCryptAPI* context, int index, int count);
  TAmbrelDrag* Drag() { return drag_.get(); }
  // Open workers still running.
  size_t OpenFilesRunning();
  // Tests: wipe attempts of an opened file's copy and the pause between.
  void SetOpenWipeRetries(int attempts, DWORD pauseMs) {
    openWipeAttempts_ = attempts;
    openWipePause_ = pauseMs;
  }

  // --- State ---
  TLSOwner* Owner() const { return owner_.get(); }
  HWND Handle() const { return frmAmbrel.Handle(); }
  TExplorerView& View() { return *view_; }
  TAmbrelBox& Box() { return *box_; }
  bool Cancelled() const { return cancel_; }
  bool Busy() const { return busy_; }
  bool DialogsReady() const { return dialogsReady_; }
  bool SessionOpen() const { return box_ && box_->SessionOpen(); }
  const std::wstring& UserName() const { return userName_; }

  // --- Controls ---
  TLSForm frmAmbrel;
  TLSPanel pnlTop, pnlTopButtons, pnlAnimation, pnlInfo, pnlMain, pnlTree, pnlList, pnlButtons,
      pnlService, pnlClose, pnlStatus;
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

 private:
  struct TListCommands {
    UINT add, copy, cut, paste, rename, remove, newFolder;
  };
  void CreateControls(TLSWindow* parent);
  TListCommands AddListCommands(TLSMenu& menu);
  void WireList();
  bool StepProgress(const std::wstring& text, int current, int maximum);
  bool Crypt(TLSCryptAPI* context, DWORD command, const std::wstring& source,
             const std::wstring& target, int current, int maximum);
  bool WipePaths(const TLSStringList& paths);
  bool AddPath(const std::wstring& path, const std::wstring& target, TLSCryptAPI* context,
               int current, int maximum);
  void ReportFailure();
  // False (and the user told) when an entry's name is one Windows would change.
  bool UsableNames(const std::vector<TKVRExplorerItem>& entries);
  // This window's list leaves the clipboard (or stays there as plain data, its
  // copies kept); a later confirmation of it is ignored.
  void WithdrawClipboardList(bool copiesStay = false);
  void ConfirmMovedHere();
  void OnOpenDone(LPARAM report);
  void WaitForOpenFiles();
  static DWORD WINAPI OpenWorker(void* data);
  void ApplyDesign();
  void FormShow();
  void FormClose();
  void StartUp();
  void ShowHelpMenu();
  void ShowServiceState(bool running);
  bool OpenBox(const std::wstring& root, bool keepSession);
  void ShowBox();
  void OpenProgress(int kind, const std::wstring& text);
  void CloseProgress(int kind);
  static LRESULT CALLBACK GaugeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                    UINT_PTR id, DWORD_PTR data);
  LRESULT OnLSGaugeMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  TLSTrace* Log() const { return owner_ ? owner_->Trace() : nullptr; }

  TLSOwnerRef owner_;
  TLSErrHandler* errHandler_ = nullptr;
  TLSUserConfig userConfig_;
  TLSSkin skin_;
  std::unique_ptr<TLSFile> file_;
  std::unique_ptr<TLSTools> tools_;
  std::unique_ptr<TOstrelTools> ostrelTools_;
  std::unique_ptr<TOstrelDyn> dyn_;
  std::unique_ptr<TfrmDlgProgress> progress_;
  std::unique_ptr<TAmbrelBox> box_;
  std::unique_ptr<TExplorerView> view_;
  std::unique_ptr<TAmbrelDrag> drag_;
  TListCommands popupItems_{}, mainItems_{};
  std::vector<HANDLE> openWorkers_;
  int openWipeAttempts_ = 30;
  DWORD openWipePause_ = 200;
  // This window's file list on the clipboard, and what a confirmed cut removes.
  struct TCutOriginal {
    std::wstring path;
    FILETIME changed;
    uint64_t size;
  };
  TLSClipboardFileList* clipList_ = nullptr;
  unsigned clipGeneration_ = 0;       // one per list put; a late word for an old list is ignored
  unsigned confirmedGeneration_ = 0;
  std::vector<TCutOriginal> cutOriginals_;
  std::vector<std::wstring> cutCopies_;
  TLSTimer tmrCutMoved{200};
  int mouseDownX_ = -1, mouseDownY_ = -1;
  bool mouseDown_ = false;
  bool closing_ = false;
  TLSCryptAPI crypt_;
  bool cryptReady_ = false;
  TLSUpdateData update_{};
  TLSCritical msgCritical_;  // one progress block at a time
  TLSCritical m_SubCritical; // one status-line update at a time
  std::optional<TLSWaitCursor> gaugeWait_;

  // Images of the skin.
  TLSImage topImage_, bottomImage_;
  TLSBitmap updateGlyph_, aboutGlyph_, passGlyph_, runGlyph_, stopGlyph_, closeGlyph_;
  UINT helpItem_ = 0, aboutItem_ = 0, helpMenuHelp_ = 0, helpMenuAbout_ = 0;

  const TLSStringList* files_ = nullptr;
  int fileCount_ = 0;
  bool* result_ = nullptr;
  bool cancel_ = false;
  bool busy_ = false;
  bool firstShow_ = true;
  bool closed_ = false;
  bool dialogsReady_ = false;
  bool visualStyles_ = false;
  bool userWritable_ = false;
  bool machineWritable_ = false;
  bool serviceEnabled_ = false;
  bool oleInitialised_ = false;
  bool gaugeInstalled_ = false;
  HWND savedParentWindow_ = nullptr;
  HANDLE notifyThread_ = nullptr;
  bool notifyStarted_ = false;
  std::wstring userName_;
  std::wstring installFolder_;
};

// Creates the window for the box-file path and the administrative program and
// runs it modally; in silent mode it is created (the box is opened) but never
// shown. result is set to true in every case. False when the window could not
// be made (the error is recorded on the owner).
bool STA_DoInputAmbrel(TLSOwner* owner, TLSWindow* parent, const TLSStringList* files,
                       int fileCount, bool* result);
