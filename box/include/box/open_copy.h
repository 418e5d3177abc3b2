// Opening a stored file for the user: decrypt it into the box's temporary open
// folder, show it in its application and wait for that to end, store it back
// when it changed, and wipe the plain copy. The explorer's open workers and the
// shell's "open" of a stored file both go through OpenStoredFile.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

#include "box/box_store.h"
#include "box/temp_area.h"
#include "kvr/symmcrypt.h"
#include "ls/file.h"
#include "handles/handle.h"
#include "ls/owner.h"

struct TOpenCopyResult {
  bool ok = false;  // decrypted, shown and (when changed) stored back
  bool cancelled = false;
  bool changed = false;     // the application changed the plain copy
  bool storedBack = false;  // the change is in the box
  std::wstring keptCopy;    // set when the changed copy could not be stored back:
                            // it is kept there (not wiped) so nothing is lost; in the
                            // kept folder when one was given and the copy could go there
  bool copyLeft = false;    // the copy stayed locked and could not be wiped yet
};

class TBoxFileOpener {
 public:
  // Waits until the user has finished with a copy when the application gives
  // no process to wait for (a document handed to a program that was already
  // running). Returns when the user says so.
  using WaitForUser = std::function<void(const std::wstring& copy)>;

  TBoxFileOpener(TLSOwner* owner, TLSCryptAPI* context, const TBoxKeySession& session);

  // Opens `stored` as {openFolder}\{shownName} (or in a numbered subfolder when
  // that name is taken by another open file). application: a program to open
  // the copy with instead of the file type's default action (empty for the
  // default). started is called when decryption begins.
  TOpenCopyResult Open(const std::wstring& openFolder, const std::wstring& stored,
                       const std::wstring& shownName, const std::wstring& application,
                       std::atomic<bool>* cancel, const std::function<void()>& started = {});

  void SetWaitForUser(WaitForUser wait) { waitForUser_ = std::move(wait); }
  // Where a changed copy that could not be stored back goes, out of the
  // temporary area; empty (or when it cannot go there): it stays where it was
  // opened, its folder marked so that no clean-up removes it.
  void SetKeptFolder(std::wstring folder) { keptFolder_ = std::move(folder); }
  // Wipe attempts for a copy still held by its application, and the pause between.
  void SetWipeRetries(int attempts, DWORD pauseMs) {
    wipeAttempts_ = attempts;
    wipePauseMs_ = pauseMs;
  }

 private:
  bool RunApplication(const std::wstring& copy, const std::wstring& application);
  bool WipeCopy(const std::wstring& copy);

  TLSOwnerRef owner_;
  TLSCryptAPI* context_;
  TBoxKeySession session_;
  WaitForUser waitForUser_;
  std::wstring keptFolder_;
  int wipeAttempts_ = 30;
  DWORD wipePauseMs_ = 200;
};

// What OpenStoredFile opens, and where.
struct TOpenStoredRequest {
  std::wstring stored;       // the stored file
  std::wstring shownName;    // the plain copy's name: the stored name without ".amb"
  std::wstring openFolder;   // this process's open folder (OwnTempFolder)
  std::wstring keptFolder;   // the box's kept folder, for changes that cannot be stored
  std::wstring application;  // a program to open the copy with; empty: the file type's
  int wipeAttempts = 30;     // wipe attempts of a copy its program still holds,
  DWORD wipePauseMs = 200;   // and the pause between
};

// Opens a stored file for the user with a crypt context of its own, so that
// several run side by side. When the copy goes to a program that was already
// running, the user is asked (over parent) to say when it is done with it.
// started is called when decryption begins. Changes that could not be stored
// are kept (result.keptCopy): the caller tells the user (TellKeptCopy).
TOpenCopyResult OpenStoredFile(TLSOwner* owner, const TBoxKeySession& session,
                               const TOpenStoredRequest& request, HWND parent,
                               std::atomic<bool>* cancel = nullptr,
                               const std::function<void()>& started = {});

// Starts the program that shows a plain copy: application with the copy as
// its argument, else the file type's "open" (or the choice of a program when
// the type has none). process: the started program, when the system names one
// (not for a document handed to a program that was already running). False
// (error recorded) when nothing could be started.
bool StartApplication(TLSOwner* owner, const std::wstring& copy, const std::wstring& application,
                      TLSHandle* process);

// Whether two looks at a file saw the same write: write time and size.
bool SameWrite(const TLSFilAttr& a, const TLSFilAttr& b);

// Wipes a plain copy at the wipe level, attempts times pauseMs apart while its
// program still holds it. True when it is gone (its record with it).
bool WipeOpenedCopy(TLSOwner* owner, const std::wstring& copy, int attempts, DWORD pauseMs);

// Tells the user (over parent) that the changes to shownName could not be
// stored and where the changed copy is kept; KeptCopyText is that message.
std::wstring KeptCopyText(TLSOwner* owner, const std::wstring& shownName, const std::wstring& keptCopy);
void TellKeptCopy(TLSOwner* owner, HWND parent, const std::wstring& shownName, const std::wstring& keptCopy);
