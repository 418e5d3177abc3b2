// The workers of the window's opened files: one thread per stored file the
// user opens, which decrypts it into this process's open folder, shows it in
// its program, stores a change back and wipes the copy (OpenStoredFile). The
// window goes on meanwhile; a worker reports its end with kDoneMessage, and
// the window hands that message to OnDone.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "box/open_copy.h"
#include "handles/handle.h"
#include "ls/owner.h"

class TOpenWorkers {
 public:
  static constexpr UINT kDoneMessage = WM_APP + 0x41;

  // window: where the workers report (null: a worker tells the user itself).
  TOpenWorkers(TLSOwner* owner, HWND window);
  // Waits for the workers: their programs' changes go into the box first.
  ~TOpenWorkers();
  TOpenWorkers(const TOpenWorkers&) = delete;
  TOpenWorkers& operator=(const TOpenWorkers&) = delete;

  // Starts a worker that opens request with a copy of session. Returns once
  // the worker has begun decrypting (or has ended), handling the thread's
  // messages meanwhile. False (recorded on the owner) when none could start.
  bool Start(const TBoxKeySession& session, const TOpenStoredRequest& request);
  // The workers still running (those that have ended are let go).
  size_t Running();
  // Waits, handling the thread's messages, until no worker runs or ms have
  // passed, then takes the ended workers' reports. True when none runs.
  bool Wait(DWORD ms = INFINITE);
  // A worker's report has reached the window: the user hears of changes that
  // could not be stored.
  void OnDone(LPARAM report);

  // Tests: wipe attempts of an opened file's copy and the pause between.
  void SetWipeRetries(int attempts, DWORD pauseMs) {
    wipeAttempts_ = attempts;
    wipePauseMs_ = pauseMs;
  }

 private:
  static DWORD WINAPI Worker(void* data);

  TLSOwnerRef owner_;
  HWND window_;
  std::vector<TLSHandle> threads_;
  int wipeAttempts_ = 30;
  DWORD wipePauseMs_ = 200;
};
