// The drag source: files dragged out of a window to another program, and files
// dropped on a window by another program.
//
// Dragging out: the caller lists the plain copies that the receiver will get
// (AddDragFile) and runs the drag (DoDragFileList). Nothing is written while the
// mouse moves: the copies are made (PrepareFile, once per entry) only when the
// receiver asks for the data after the button was released, and they are offered
// with the move effect, so that the receiver moves them away.
//
// Dropping in: the drop window accepts the shell's dropped files (WM_DROPFILES);
// the application's message hook hands that message to OnAppMessage, which
// collects the names that exist and passes them to DropFiles.
//
// Programs derive from TLSDragSrc and override PrepareFile, OnDuplicateFile and
// DropFiles, or give it a callback object that receives those three calls.
// Every call belongs on the thread that made the object (OLE is initialised
// there, and DoDragDrop runs its loop there).
#pragma once

#include <windows.h>
#include <ole2.h>

#include <functional>
#include <string>
#include <vector>

#include "ls/owner.h"

// One file offered in a drag.
struct TLSDragEntry {
  bool skip = false;        // an earlier entry has the same drag path: listed once
  std::wstring dragPath;    // the plain copy that the receiver gets
  std::wstring originText;  // where the copy comes from, in the caller's own terms
};

// What DoDragFileList and DoDragText report.
enum TLSDragResult : int {
  LS_DRAG_NONE = 0,      // nothing to drag, or the drag could not start
  LS_DRAG_NOT_DONE = 1,  // cancelled, dropped nowhere, or taken without moving
  LS_DRAG_MOVED = 2,     // dropped and moved by the receiver
};

// Receives the three calls of a TLSDragSrc that is not derived from. Owned by
// whoever made the drag source; it must outlive it.
class TLSDragSrcCallback {
 public:
  virtual ~TLSDragSrcCallback() = default;
  virtual bool PrepareFile(const std::wstring& dragPath, const std::wstring& originText, int index,
                           int count) = 0;
  virtual bool OnDuplicateFile(const std::wstring& dragPath) = 0;
  virtual bool DropFiles(const std::vector<std::wstring>& paths) = 0;
};

// The application's message hook: sees every message of the interface thread
// before it is dispatched; handled keeps it from being dispatched.
using TLSAppMessageHook = std::function<void(MSG& msg, bool& handled)>;

class TLSDragSrcIF {
 public:
  virtual ~TLSDragSrcIF() = default;

  // Writes the plain copy of one entry (index of count). False ends the preparing:
  // the receiver still gets every name.
  virtual bool PrepareFile(const std::wstring& dragPath, const std::wstring& originText, int index,
                           int count) = 0;
  // A later entry has the same drag path as the entry about to be prepared. False
  // skips preparing that earlier entry (the later one will write the copy).
  virtual bool OnDuplicateFile(const std::wstring& dragPath) = 0;
  // Files and folders dropped on the drop window, each an existing path.
  virtual bool DropFiles(const std::vector<std::wstring>& paths) = 0;

  // The drop window accepts the shell's dropped files, or no longer does.
  virtual bool EnableDropTarget() = 0;
  virtual bool DisableDropTarget() = 0;
  // Moves the acceptance to window; a null (or destroyed) window withdraws it.
  virtual void SetDropWindow(HWND window) = 0;
  // For the application's message hook: takes WM_DROPFILES sent to the drop window.
  virtual void OnAppMessage(MSG& msg, bool& handled) = 0;

  virtual void ClearDragFiles() = 0;
  // Appends an entry. Refused (false) when the drag path is empty or the path or
  // the origin text does not fit a 511-character slot.
  virtual bool AddDragFile(const std::wstring& dragPath, const std::wstring& originText) = 0;
  // Runs the drag of the entries (TLSDragResult).
  virtual int DoDragFileList() = 0;
  // Runs the drag of a text; an empty text is not dragged.
  virtual int DoDragText(const std::wstring& text) = 0;

  // Flags the caller keeps with the object; they do not change the drag.
  virtual bool GetDragOption() const = 0;
  virtual void SetDragOption(bool on) = 0;
  virtual bool GetDropOption() const = 0;
  virtual void SetDropOption(bool on) = 0;

  virtual const std::vector<TLSDragEntry>& GetDragFiles() const = 0;
  virtual const std::vector<std::wstring>& GetDroppedFiles() const = 0;

  // Set by the drop source when the button is released over a receiver; the
  // data object renders nothing while it is clear.
  virtual bool GetDropAccepted() const = 0;
  virtual void SetDropAccepted(bool on) = 0;
  // Set once the entries were prepared for the current drag.
  virtual bool GetPrepared() const = 0;
  virtual void SetPrepared(bool on) = 0;
};

class TLSDragSrc : public TLSDragSrcIF {
 public:
  // callback may be null; it is not owned.
  TLSDragSrc(TLSOwner* owner, TLSDragSrcCallback* callback);
  ~TLSDragSrc() override;
  TLSDragSrc(const TLSDragSrc&) = delete;
  TLSDragSrc& operator=(const TLSDragSrc&) = delete;

  // Without a callback these answer whether they were given something to do;
  // with one, its answer (still false for an empty path).
  bool PrepareFile(const std::wstring& dragPath, const std::wstring& originText, int index,
                   int count) override;
  bool OnDuplicateFile(const std::wstring& dragPath) override;
  bool DropFiles(const std::vector<std::wstring>& paths) override;

  bool EnableDropTarget() override;
  bool DisableDropTarget() override;
  void SetDropWindow(HWND window) override;
  void OnAppMessage(MSG& msg, bool& handled) override;

  void ClearDragFiles() override;
  bool AddDragFile(const std::wstring& dragPath, const std::wstring& originText) override;
  int DoDragFileList() override;
  int DoDragText(const std::wstring& text) override;

  bool GetDragOption() const override { return dragOption_; }
  void SetDragOption(bool on) override { dragOption_ = on; }
  bool GetDropOption() const override { return dropOption_; }
  void SetDropOption(bool on) override { dropOption_ = on; }
  const std::vector<TLSDragEntry>& GetDragFiles() const override { return entries_; }
  const std::vector<std::wstring>& GetDroppedFiles() const override { return droppedFiles_; }
  bool GetDropAccepted() const override { return dropAccepted_; }
  void SetDropAccepted(bool on) override { dropAccepted_ = on; }
  bool GetPrepared() const override { return prepared_; }
  void SetPrepared(bool on) override { prepared_ = on; }

  // Prepares every entry once per drag, in order: the later entries with the same
  // drag path (any case) get the skip flag and OnDuplicateFile is told; each entry
  // is then prepared (so the last of equal paths writes the copy). After a failed
  // preparation nothing more is prepared. Called by the file data object.
  void PrepareDragFiles();

  TLSOwner* Owner() const { return owner_.get(); }
  HWND DropWindow() const { return dropWindow_; }

 private:
  // Runs DoDragDrop with data (none: nothing to drag) and a drop source.
  int RunDrag(IDataObject* data, const wchar_t* operation);

  TLSOwnerRef owner_;
  TLSDragSrcCallback* const callback_;
  bool oleInitialized_ = false;
  std::vector<TLSDragEntry> entries_;
  std::vector<std::wstring> droppedFiles_;
  HWND dropWindow_ = nullptr;
  bool prepared_ = false;
  bool dropAccepted_ = false;
  bool dragOption_ = false;
  bool dropOption_ = false;
};

// A new drag source (null when it cannot be made). With withHook and a hook slot,
// the slot receives the object's OnAppMessage for the application's message hook;
// empty the slot before the object is freed.
TLSDragSrcIF* CreateDragSrcIFInstance(TLSOwner* owner, TLSAppMessageHook* hook, bool withHook,
                                      TLSDragSrcCallback* callback);
// Destroys an object made by CreateDragSrcIFInstance; false when none is given.
bool FreeDragSrcIFInstance(TLSDragSrcIF* object);
