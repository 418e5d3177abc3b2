// The interactive user as the service sees it: whether one is logged on, that
// user's token and SID, and running a thread as that user.
#pragma once

#include <windows.h>

#include <string>

#include "handles/handle.h"
#include "ls/system.h"  // LSTokenUserSid

// The token of the user logged on at the console, or null when nobody is. A
// process that is not the system account gets its own token when it runs in
// the console session (tests, a service started by hand).
TLSHandle LSOpenInteractiveUserToken();

// Whether an interactive user is logged on; sid (may be null) receives that
// user's SID in string form.
bool LSIsUserLoggedOn(std::wstring* sid);

// Whether the service process runs as the local system account.
bool LSIsSystemAccount();

// Runs the calling thread as the user of a token until it goes (or Revert).
// Impersonation is per thread: other threads of the service are not affected.
class TLSImpersonation {
 public:
  TLSImpersonation() = default;
  ~TLSImpersonation() { Revert(); }
  TLSImpersonation(const TLSImpersonation&) = delete;
  TLSImpersonation& operator=(const TLSImpersonation&) = delete;

  // Impersonates the interactive user; false (and nothing changed) when nobody
  // is logged on or the switch fails. sid receives the user's SID.
  bool SwitchToUser(std::wstring* sid = nullptr);
  // Impersonates the given token (duplicated; the caller keeps its own).
  bool Impersonate(HANDLE token);
  void Revert();
  bool Active() const { return active_; }

 private:
  bool active_ = false;
};
