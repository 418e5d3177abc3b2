// Opening a stored file for the user: decrypt it into the box's temporary open
// folder, show it in its application and wait for that to end, store it back
// when it changed, and wipe the plain copy. The explorer's open worker and the
// shell's "open" of a stored file both go through TBoxFileOpener.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

#include "ambrel/crypto.h"
#include "ambrel/keyrecord.h"
#include "kvr/symmcrypt.h"
#include "ls/owner.h"

// The key session a file is opened with. Its key material is wiped when it
// goes, so every copy of it (a worker's, an opener's) is wiped with its holder.
struct TBoxKeySession {
  ambrel::LS_DEVICE_KEY_TAG record{};
  DWORD method = ambrel::kMethodAmbrelStream;
  DWORD keyLength = ambrel::kBoxKeyLength;
  bool restCrypt = true;

  TBoxKeySession() = default;
  // Copies write into the copy's own storage (nothing lives on the heap), and
  // each holder wipes its own when it goes.
  TBoxKeySession(const TBoxKeySession&) = default;
  TBoxKeySession& operator=(const TBoxKeySession&) = default;
  ~TBoxKeySession() { ambrel::WipeMemory(&record, sizeof record); }
};

struct TOpenCopyResult {
  bool ok = false;           // decrypted, shown and (when changed) stored back
  bool cancelled = false;
  bool changed = false;      // the application changed the plain copy
  bool storedBack = false;   // the change is in the box
  std::wstring keptCopy;     // set when the changed copy could not be stored back:
                             // it is kept there (not wiped) so nothing is lost; in the
                             // kept folder when one was given and the copy could go there
  bool copyLeft = false;     // the copy stayed locked and could not be wiped yet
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
  std::wstring MoveToKeptFolder(const std::wstring& copy, const std::wstring& openFolder,
                                const std::wstring& shownName);

  TLSOwnerRef owner_;
  TLSCryptAPI* context_;
  TBoxKeySession session_;
  WaitForUser waitForUser_;
  std::wstring keptFolder_;
  int wipeAttempts_ = 30;
  DWORD wipePauseMs_ = 200;
};

// Reserves a free plain-copy path for shownName below folder: folder\shownName,
// else folder\2\shownName, folder\3\... An empty placeholder file is created
// there at once, so two opens (in any processes) never share a copy. Empty for
// a name that PlainCopyPath refuses.
std::wstring ReservePlainCopyPath(const std::wstring& folder, const std::wstring& shownName);
