// The file commands of the box window, without the window: add, open, copy
// and cut to the clipboard, paste, rename, remove, new folder, the wipe of the
// temporary area, and the plain copies of dragged rows. What they need of the
// window (its list and selection, progress form, questions and messages, busy
// state and refresh) comes through TBoxCommandHost, so they run without one too.
//
// The rule over all of them: nothing the user keeps is lost, and no plain copy
// outlives the moment it is needed, unless it holds changes that could not be
// stored (then the user is told where it is).
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "box/box_store.h"
#include "kvr/symmcrypt.h"
#include "kvr/tools.h"
#include "dragdrop/clipfiles.h"
#include "dlgload/dyn.h"
#include "ls/errors.h"
#include "ls/owner.h"
#include "ls/tools.h"
#include "explorer/open_workers.h"
#include "explorer/view.h"

using TLSStringList = std::vector<std::wstring>;

// A row of the file list: its index and its entry.
struct TBoxRow {
  int index = -1;
  TKVRExplorerItem entry;
};

// What the commands need of the window that shows the box.
class TBoxCommandHost {
 public:
  // The window the commands post their later work to (kCutMovedMessage); null
  // without one.
  virtual HWND Window() const = 0;
  // The folder the list shows.
  virtual std::wstring ShownFolder() const = 0;
  // The list's rows: how many, one by its index (null past the end), and the
  // selected ones in row order (copies: the list may be rebuilt while a
  // command lets messages through).
  virtual int RowCount() const = 0;
  virtual const TKVRExplorerItem* Row(int index) const = 0;
  virtual std::vector<TBoxRow> SelectedRows() const = 0;
  // A renamed row shows its new name and names its new stored path.
  virtual void RowRenamed(int index, const std::wstring& storedPath, const std::wstring& shownName) = 0;
  // The progress form: opened with a text, shown a record per step, closed.
  // cancelled becomes true when the user cancels, and is left alone otherwise.
  virtual void OpenProgress(int kind, const std::wstring& text, bool& cancelled) = 0;
  virtual void ShowProgress(const TLSUpdateData& record, bool& cancelled) = 0;
  virtual void CloseProgress(int kind) = 0;
  // A message box under the product's name; the button pressed (IDYES, IDOK...).
  virtual int ShowMessage(TLSMsgKind kind, const std::wstring& text) = 0;
  // The failure recorded on the owner, if there is one.
  virtual void ShowRecordedError() = 0;
  // The files the user chooses to add; false when none were chosen.
  virtual bool ChooseFiles(TLSStringList* files, bool& cancelled) = 0;
  // While a command runs the window takes no input.
  virtual void SetBusy(bool busy) = 0;
  // The window shows the box as it is now and takes input again; soon: the
  // refresh comes 100 ms later, after the message that runs now.
  virtual void Refresh(bool soon) = 0;

 protected:
  ~TBoxCommandHost() = default;
};

class TBoxCommands {
 public:
  // The paste of this window's cut list was confirmed (wParam: the list's
  // generation): the window hands it to OnCutMoved once it is not busy.
  static constexpr UINT kCutMovedMessage = WM_APP + 0x42;

  // box and workers belong to the window and outlive the commands.
  TBoxCommands(TLSOwner* owner, TAmbrelBox& box, TBoxCommandHost& host, TOpenWorkers& workers);
  // This window's list on the clipboard stays there as plain data.
  ~TBoxCommands();
  TBoxCommands(const TBoxCommands&) = delete;
  TBoxCommands& operator=(const TBoxCommands&) = delete;

  // Encrypts files the user chooses into the add target.
  bool DoAddFile();
  // Encrypts the given files and folders into the add target, as DoAddFile
  // does with the chosen ones (a name in the box already is asked about).
  bool DoAddFiles(const TLSStringList& files);
  // Opens the selected stored file in its program (or application) on a worker
  // of its own; returns once the worker has begun. Changes are stored back when
  // the program ends; a change that cannot be stored is kept and the user told where.
  bool DoOpenFile(const std::wstring* application);
  // Plain copies of the selected rows on the clipboard as a shell file list.
  // Cut asks whether the rows may go, and they go only once the program that
  // pastes them confirms that it moved them (OnCutMoved).
  bool DoCopyFile(bool cut);
  // Adds the clipboard's file list; a cut list's sources are wiped once every
  // item was added, and the program that cut them is told they were moved.
  bool DoPasteFile();
  // The paste of this window's cut list was confirmed. Any program may say so,
  // so the word alone takes nothing: a stored original goes (under the busy
  // lock) only when its plain copy has really been moved away, i.e. is gone
  // from the copy folder, and it was not written again since the cut. Copies
  // still there stay, and so do their originals, until a later word finds them
  // gone or the list leaves the clipboard; the plain copies are never wiped here.
  void OnCutMoved(unsigned generation);
  // Removes the selected rows' files and folders, after asking when ask.
  bool DoRemoveFile(bool ask);
  // Renames row's entry to text; a name the file system refuses changes nothing
  // and the user is told why. True when renamed.
  bool DoRenameEntry(int row, const std::wstring& text);
  // A new folder in the shown folder, under the first free name.
  bool DoCreateFolder();
  // Wipes this window's plain copies and what ended programs left in the
  // temporary area (asking first when asked to), when that holds files. Copies
  // still open in their programs stay; changes that reached no stored file are
  // kept (the user is told where).
  bool DoRemoveTempFiles(bool ask);
  // Windows ends the session: this window's plain copies are wiped (those still
  // open once their programs had time to end).
  void OnEndSession();

  // --- What the drag object works with ---
  // Where added files go: the selected folder row's folder, else the shown folder.
  std::wstring AddTargetFolder() const;
  // Encrypts each path into the add target (a failing item does not stop the
  // rest); the list refreshes soon after. True when every path was added.
  bool AddPaths(const TLSStringList& paths, TLSCryptAPI* context);
  // The plain copies a drag of the selected rows offers, last row first: the
  // copy's path and the row's index as text. Empty (the user told why) when a
  // row's name cannot be used.
  std::vector<std::pair<std::wstring, std::wstring>> DragCopies();
  // Decrypts row into its drag copy plain, as item index of count of a drop;
  // the window is busy from the first item to the last (or a failure).
  bool PrepareDragCopy(int row, const std::wstring& plain, TLSCryptAPI* context, int index, int count);

  // This window's list leaves the clipboard (or stays there as plain data, its
  // copies kept); a later confirmation of it is ignored.
  void WithdrawClipboardList(bool copiesStay = false);
  // Tests: this window's list on the clipboard, as a pasting program reaches it.
  TLSClipboardFileList* ClipboardList() const { return clipList_; }
  // The clipboard holds a file list to paste.
  bool CanPaste();
  // The user cancels what runs now.
  void Cancel() { cancel_ = true; }

 private:
  // What a stored file or folder was when it was cut: it is removed after the
  // paste only when it is still that.
  struct TCutOriginal {
    std::wstring path;
    FILETIME changed;
    uint64_t size;
    std::wstring copy;  // its plain copy on the clipboard
  };

  // A command begins: no error recorded, nothing cancelled.
  void Begin();
  void OpenProgress(const std::wstring& text);
  bool StepProgress(const std::wstring& text, int current, int maximum);
  bool Crypt(TLSCryptAPI* context, DWORD command, const std::wstring& source, const std::wstring& target,
             int current, int maximum);
  bool AddPath(const std::wstring& path, const std::wstring& target, TLSCryptAPI* context, int current,
               int maximum);
  bool WipePaths(const TLSStringList& paths);
  bool RemoveEntries(const std::vector<TBoxRow>& rows);
  // Runs a removal the user agreed to (none once cancelled), the window busy
  // meanwhile; a failure is told, then the window shows what is left.
  bool RunRemoval(const std::function<bool()>& removal, const wchar_t* summary);
  bool PutOnClipboard(const TLSStringList& copies, bool cut);
  void ConfirmMovedHere();
  // False (and the user told) when a row's name is one Windows would change.
  bool UsableNames(const std::vector<TBoxRow>& rows);
  // Whether the box's key is at hand for a command that needs it; while the
  // box is locked the user hears why the command cannot run.
  bool KeyReady();
  // The recorded failure is shown, unless the user cancelled.
  void ReportFailure();
  void FailUnlessRecorded(const wchar_t* summary);

  TLSOwnerRef owner_;
  TAmbrelBox& box_;
  TBoxCommandHost& host_;
  TOpenWorkers& workers_;
  TOstrelTools clipboard_;
  TLSCryptAPI crypt_;
  TLSUpdateData update_{};
  bool cancel_ = false;
  // This window's file list on the clipboard, and what a confirmed cut removes.
  TLSClipboardFileList* clipList_ = nullptr;
  unsigned clipGeneration_ = 0;  // one per list put; a late word for an old list is ignored
  std::vector<TCutOriginal> cutOriginals_;
};
