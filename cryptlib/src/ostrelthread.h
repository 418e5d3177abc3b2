// TOstrelThread: one request of the library, run on a worker thread when the
// settings ask for it (while the caller's thread waits with its window
// messages dispatched) or else on the caller's thread. A plain request runs
// with the mail, zip and removal settings switched off in its own operation
// (TCryptLayer); the user's settings are never written for it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "library.h"
#include "request.h"

namespace kvrcrypt {

// Kinds of worker requests.
constexpr int kWorkerCrypt = 1;
constexpr int kWorkerCleanUp = 2;

// Waits of the worker start.
constexpr DWORD kStartChecks = 100;
constexpr DWORD kStartCheckMs = 25;
constexpr DWORD kMinWorkerMs = 100;

// Runs work on a worker thread of its own (at the priority of the settings)
// while the calling thread waits and dispatches its window messages. False
// when no worker started within about 2.5 s: the worker is then stopped
// before it took the work, and nothing of work ran. A worker lives at least
// kMinWorkerMs. Exceptions of work are traced and end it.
bool RunOnWorker(TLSOwner* owner, int kind, const std::function<void()>& work);

// Tests: called first on each worker thread, before it takes its work.
void SetWorkerStartHook(std::function<void()> hook);

// Waits for handle (null: only for timeout) while the calling thread's window
// messages are dispatched. True when the handle was signalled.
bool WaitDispatching(HANDLE handle, DWORD timeoutMs);

class TOstrelThread {
 public:
  explicit TOstrelThread(TLSOwner* owner);
  TOstrelThread(const TOstrelThread&) = delete;
  TOstrelThread& operator=(const TOstrelThread&) = delete;

  bool IsValid() const { return valid_; }

  bool DoExecuteCrypt(DWORD menuCmd, const std::vector<std::wstring>& selection,
                      const std::vector<KVRCryptCert>& certificates,
                      const std::optional<std::wstring>& password, bool* cancel, bool plain,
                      const std::optional<std::wstring>& target, const TLSCryptOptions* options);
  bool DoCleanUpOperation(const std::wstring& path, bool showProgress, bool* cancel);

 private:
  TLibraryRef libraryRef_;
  TLSOwnerRef owner_;
  bool valid_ = false;
};

// Asks the shell to show the change around the first selected entry.
void NotifyShell(const std::wstring& entry);

}  // namespace kvrcrypt
