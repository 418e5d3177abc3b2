// What the start-up programs ask of the system when they decide and carry out a
// hand-over: the facts that decide whether a command goes to the administrative
// program, how another program is started, and how the explorer window runs.
// The system answers by default; a test installs its own answers in-process
// with SetStartUpEnvironment (there is no switch for it outside the process).
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "ls/owner.h"

using TLSStringList = std::vector<std::wstring>;

struct TElevationFacts {
  bool vistaOrLater = false;  // the system has user account control
  bool adminUser = false;     // the user belongs to the administrators (rights held or not)
  bool machineWrite = false;  // this process may write machine-wide settings: it has the rights
};

struct TStartUpEnvironment {
  std::function<TElevationFacts(TLSOwner*)> facts;
  // Starts program with parameters (a complete command-line tail) through the
  // shell; verb "runas" asks for administrator rights. wait: until it ends.
  // True when the program was started.
  std::function<bool(TLSOwner*, const std::wstring& program, const std::wstring& parameters,
                     const std::wstring& verb, bool wait)>
      startProgram;
  // Runs the explorer window modally with the file table; false when it could
  // not be shown. cancelled receives the user's cancel.
  std::function<bool(TLSOwner*, HWND parent, const TLSStringList& files, bool* cancelled)> runExplorer;
  // The type of the drive that holds path (GetDriveTypeW of its root, "C:\\").
  std::function<UINT(const std::wstring& driveRoot)> driveType;
};

// Installs env; an empty member falls back to the system's behaviour. Returns
// the environment that was installed before.
TStartUpEnvironment SetStartUpEnvironment(TStartUpEnvironment env);

TElevationFacts StartUpFacts(TLSOwner* owner);
bool StartUpProgram(TLSOwner* owner, const std::wstring& program, const std::wstring& parameters,
                    const std::wstring& verb, bool wait);
bool StartUpExplorer(TLSOwner* owner, HWND parent, const TLSStringList& files, bool* cancelled);
UINT StartUpDriveType(const std::wstring& driveRoot);

// Whether the user is an administrator: a member of the administrators group,
// also when the process runs with the user's filtered token.
bool DYN_IsAdminUser(TLSOwner* owner);
