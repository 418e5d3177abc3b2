// What the service tests (and the service bench) share: running the service
// program and sc, the service's state, and a test box with a key file and a
// published key session in the Wine prefix of the run.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ambrel/crypto.h"
#include "ambrel/keyrecord.h"
#include "files.h"
#include "ls/owner.h"

namespace svctest {

struct TRun {
  DWORD exitCode = 0xFFFFFFFF;
  std::string output;
};
// Runs a program (a path or a name found on the path) with a command line tail
// and collects its console output.
TRun Run(const std::wstring& program, const std::wstring& args, DWORD timeoutMs = 120000);
// The service program of this build, beside the test program.
std::wstring ServiceProgram();
TRun RunService(const std::wstring& args);
TRun RunSc(const std::wstring& args);

// How many service control managers (services.exe) this Wine session runs.
// Tests of the service need exactly one: with two, each keeps its own list of
// services and a client reaches either of them.
int ServiceManagers();
inline constexpr char kTwoManagers[] =
    "two service control managers run in this Wine session (the prefix was booted twice)";

// State of the service "Ambrel" (SERVICE_RUNNING, ...), 0 when not installed.
DWORD ServiceState();
DWORD ServiceProcessId();
bool WaitForState(DWORD state, DWORD timeoutMs = 30000);
// Stops and removes the service, whatever its state.
void RemoveService();
// Installs the service program of this build as the service "Ambrel", the way
// an administrator would with sc.exe: the program refuses to install itself
// from the build folder, which Wine gives to its one user like every folder.
bool InstallService();
// Installs the service so and starts it through its console; true when it runs.
bool InstallAndStart();

std::vector<uint8_t> RandomBytes(size_t size);
// Waits until pred() holds, polling every 100 ms.
template <class Pred>
bool WaitUntil(Pred pred, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  while (!pred()) {
    if (GetTickCount64() >= end) return false;
    Sleep(100);
  }
  return true;
}

// The complete key record of a session of key (rest-crypt on), as the
// explorer hands it over.
ambrel::LS_DEVICE_KEY_TAG SessionRecord(const ambrel::BoxKey& key);

// A box for the service to watch: {root}\KEYBOX\Ambrel.imk with a fresh key (no
// K_ACTIVE_STATUS), the watch folder, the box root stored for the user and the
// key session handed over. Undone (hand-over cleared, folder removed) when it goes.
class TTestBox {
 public:
  explicit TTestBox(const std::wstring& root);
  ~TTestBox();
  TTestBox(const TTestBox&) = delete;
  TTestBox& operator=(const TTestBox&) = delete;

  bool Ready() const { return ready_; }
  // Gives the box a new key, as a forgotten password does: a new key file
  // (the key session handed over stays the old key's until PublishSession).
  bool ReplaceKey();
  // Hands the session of the box's current key over, as the explorer does.
  bool PublishSession();
  // Takes the hand-over back, as the explorer does when it closes.
  bool ClearSession();
  // The hand-over's text of the box's current key (what PublishSession stores).
  std::wstring SessionText() const;
  const std::wstring& Root() const { return root_; }
  std::wstring WatchFolder() const { return root_ + L"\\DATABOX\\AUTOCRYPT"; }
  std::wstring KeyFile() const { return root_ + L"\\KEYBOX\\Ambrel.imk"; }
  TLSOwner* Owner() const { return owner_; }
  // Whether stored is a complete stored file of this box holding exactly plain.
  bool Holds(const std::wstring& stored, const std::vector<uint8_t>& plain) const;
  // The same for a large plain file, compared piece by piece.
  bool HoldsFile(const std::wstring& stored, const std::wstring& plainCopy) const;

 private:
  std::wstring root_;
  TLSOwner* owner_ = nullptr;
  ambrel::BoxKey key_;
  bool ready_ = false;
};

}  // namespace svctest
