// System-wide facts and services: the named cross-process busy lock, bitness and
// version tests, OLE start and end, visual styles, a token's user and access
// lists for kernel objects.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "ls/owner.h"

// The lock that a program holds while it deletes or wipes files of the box; the
// box watcher leaves the box alone while it exists.
inline constexpr const wchar_t* LS_AMBREL_BUSY_LOCK = L"~$AMBRLBUSY.LCK";

class TLSSystem {
 public:
  // A named lock is a kernel mutex in the "Global\" namespace, so programs of all
  // sessions (the service too) see it; it is held while its object exists. Set
  // creates and keeps it and fails while anyone holds it (waiting up to waitMs
  // for it to go). The handles this process holds are kept per name.
  static bool SetGlobalSemaLock(TLSOwner* owner, const std::wstring& name, DWORD waitMs = 0);
  // Whether anyone (this process included) holds the lock.
  static bool IsGlobalSemaLock(const std::wstring& name);
  // Gives up this process's hold; fails when this process does not hold it.
  static bool RmvGlobalSemaLock(TLSOwner* owner, const std::wstring& name);

  // 64-bit Windows, also when asked from a 32-bit process.
  static bool Is64();
  // Windows Vista or later (version 6 and up).
  static bool IsVistaBased();
  // Starts OLE on the calling thread. Returns whether LSOLEUninitialize must undo
  // it; a failure is recorded on the owner.
  static bool LSOLEInitialize(TLSOwner* owner);
  static void LSOLEUninitialize(bool initialized);
  // Whether the process's windows are drawn with visual styles (common controls
  // 6 and an active theme).
  static bool IsVisualStyles();
};

// Whether Windows waits for a restart to finish an installation, and asking it
// to restart now. Tests replace both; empty members keep the system's own.
struct TLSRestartActions {
  std::function<bool()> pending;
  std::function<bool()> restart;
};
void SetLSRestartActions(TLSRestartActions actions);
bool LSRestartPending();
bool LSRequestRestart();

// The SID of a token's user in string form; empty on failure.
std::wstring LSTokenUserSid(HANDLE token);
// The same for the user the calling thread runs as (the impersonated one, else
// the process's).
std::wstring LSCurrentUserSid();
// The same for the user of a process; empty when it cannot be asked.
std::wstring LSProcessUserSid(DWORD processId);

// Starts program through the shell with verb ("runas": elevated; empty: the
// default), without the shell's own error boxes. With wait, returns once the
// program ended. False with the system's error (ERROR_CANCELLED: the user
// declined the rights).
bool LSShellStart(HWND parent, const std::wstring& program, const std::wstring& parameters,
                  const std::wstring& verb, bool wait);

// Security attributes (not inheritable) that carry an access list given in SDDL
// form; Valid() is false when the text does not convert.
class TLSSecurityAttributes {
 public:
  explicit TLSSecurityAttributes(const std::wstring& sddl);
  ~TLSSecurityAttributes();
  TLSSecurityAttributes(const TLSSecurityAttributes&) = delete;
  TLSSecurityAttributes& operator=(const TLSSecurityAttributes&) = delete;

  bool Valid() const { return sa_.lpSecurityDescriptor != nullptr; }
  SECURITY_ATTRIBUTES* get() { return &sa_; }

 private:
  SECURITY_ATTRIBUTES sa_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};
