/*
 * Runs a TOstrelCrypt operation, either a crypt request or a folder clean-up, inline or on a
 * worker thread, while the calling thread keeps dispatching window messages. RunOnWorker hands a
 * shared TWorker to a suspended thread and waits briefly for the thread to claim it. If the thread
 * never claims it, the caller stops the thread and runs the work itself; a compare-exchange on the
 * state decides which side runs it, so it runs once. Each entry point builds one TOstrelCrypt per
 * run inside a lambda that captures by reference. A crypt run ends with a general error message
 * only when nothing more specific was shown, and then notifies the shell.
 */
#include "ostrelthread.h"

#include <shlobj.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "kvr/settings.h"
#include "ls/errors.h"
#include "handles/handle.h"
#include "ls/texts.h"
#include "ls/tools.h"
#include "menucodes.h"
#include "ostrelcrypt.h"

namespace kvrcrypt {
namespace {

// Guards g_startHook, which a test may set from one thread while a worker reads it; the worker
// copies it under the lock and runs the copy unlocked.
std::mutex g_hookMutex;
std::function<void()> g_startHook;

// A worker's request, shared by the waiting caller and the worker thread.
struct TWorker {
  // Only the worker moves Pending to Running, and only the caller moves Pending to Abandoned, both
  // by compare-exchange, so exactly one side runs work. Done follows Running.
  enum State { Pending, Running, Done, Abandoned };
  std::atomic<int> state{Pending};
  std::function<void()> work;
  TLSOwnerRef owner;
  int kind = 0;
};

DWORD WINAPI WorkerEntry(void* parameter) {
  // Takes over the heap copy of the shared_ptr made by RunOnWorker and frees it on return; the
  // TWorker lives as long as either side holds it.
  const std::unique_ptr<std::shared_ptr<TWorker>> holder(static_cast<std::shared_ptr<TWorker>*>(parameter));
  TWorker& worker = **holder;
  std::function<void()> hook;
  {
    std::lock_guard lock(g_hookMutex);
    hook = g_startHook;
  }
  // The hook runs before the request is claimed, so a test can hold the worker back until the
  // caller gives up.
  if (hook) hook();
  int expected = TWorker::Pending;
  // A caller that gave up waiting has run the request itself: leave it alone.
  if (!worker.state.compare_exchange_strong(expected, TWorker::Running)) return 0;
  const ULONGLONG start = GetTickCount64();
  {
    TLSTrace* trace = Trace(worker.owner.get());
    TLSTraceScope scope(trace, "TOstrelThread::ExeProzessThr", "nKind = %d", worker.kind);
    // An exception from the work is logged and swallowed; the thread still reaches Done, and the
    // results are whatever the work stored before throwing.
    try {
      worker.work();
      scope.Result(true);
    } catch (...) {
      LS_TRACE_LOG(trace, 3, "EXCEPTION: TOstrelThread::ExeProzessThr");
    }
    const ULONGLONG took = GetTickCount64() - start;
    // A run shorter than kMinWorkerMs sleeps out the rest. For example, a 30 ms run against a 100
    // ms minimum sleeps 70 ms.
    if (took < kMinWorkerMs) Sleep(static_cast<DWORD>(kMinWorkerMs - took));
  }
  worker.state = TWorker::Done;
  return 0;
}

}  // namespace

void SetWorkerStartHook(std::function<void()> hook) {
  std::lock_guard lock(g_hookMutex);
  g_startHook = std::move(hook);
}

// True only when handle is signalled; with a null handle it only pumps messages until timeoutMs
// passes and then returns false.
bool WaitDispatching(HANDLE handle, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    // The deadline is fixed before the loop, so time spent dispatching messages counts against the
    // wait.
    const DWORD left = now >= end ? 0 : static_cast<DWORD>(end - now);
    const DWORD count = handle ? 1 : 0;
    // MWMO_INPUTAVAILABLE also wakes for input already queued, not only for input that arrives
    // after the call.
    const DWORD result = MsgWaitForMultipleObjectsEx(count, handle ? &handle : nullptr, left, QS_ALLINPUT,
                                                     MWMO_INPUTAVAILABLE);
    if (handle && result == WAIT_OBJECT_0) return true;
    if (result == WAIT_OBJECT_0 + count) {
      TLSTools::ProcessMsg();
      continue;
    }
    if (result == WAIT_TIMEOUT || result == WAIT_FAILED) return false;
  }
}

// False means the work has not run at all and the caller must run it; true means the worker
// claimed it and has finished.
bool RunOnWorker(TLSOwner* owner, int kind, const std::function<void()>& work) {
  auto worker = std::make_shared<TWorker>();
  worker->work = work;
  worker->owner = TLSOwnerRef(owner);
  worker->kind = kind;
  auto parameter = std::make_unique<std::shared_ptr<TWorker>>(worker);
  // Default security: the thread is the process's own business, its handle not inherited.
  const TLSHandle thread(CreateThread(nullptr, 0, WorkerEntry, parameter.get(), CREATE_SUSPENDED, nullptr));
  if (!thread) {
    LS_TRACE_LOG(Trace(owner), 3, "TOstrelThread::StartThr: no thread (%lu)", GetLastError());
    return false;
  }
  parameter.release();  // the worker's own from now on (WorkerEntry frees it)
  SetThreadPriority(thread.get(), TOstrelReg::KVRGetRegOptCryptThreadPriority(owner));
  ResumeThread(thread.get());
  // Waits at most kStartChecks rounds of kStartCheckMs for the worker to leave Pending,
  // dispatching messages meanwhile.
  for (DWORD check = 0; check < kStartChecks && worker->state == TWorker::Pending; ++check) {
    WaitDispatching(nullptr, kStartCheckMs);
  }
  int expected = TWorker::Pending;
  if (worker->state.compare_exchange_strong(expected, TWorker::Abandoned)) {
    // It never took the request, and now never will: it ends.
    LS_TRACE_LOG(Trace(owner), 3, "TOstrelThread::StartThr: the worker did not start; it is stopped");
    TerminateThread(thread.get(), 0);
    return false;
  }
  // The work captures the caller's locals by reference, so the caller may not return before the
  // thread ends; it waits without limit, still pumping messages.
  WaitDispatching(thread.get(), INFINITE);
  return true;
}

// Tells the shell that the folder holding entry changed, or entry itself when it has no drive or
// folder part.
void NotifyShell(const std::wstring& entry) {
  std::wstring drive, dir;
  TLSTools::SplitPath(entry, &drive, &dir, nullptr, nullptr);
  const std::wstring folder = drive + dir;
  SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW | SHCNF_FLUSHNOWAIT, (folder.empty() ? entry : folder).c_str(),
                 nullptr);
}

// Without an owner both entry points fail at once and change nothing.
TOstrelThread::TOstrelThread(TLSOwner* owner) : owner_(owner), valid_(owner != nullptr) {}

bool TOstrelThread::DoExecuteCrypt(DWORD menuCmd, const std::vector<std::wstring>& selection,
                                   const std::vector<KVRCryptCert>& certificates,
                                   const std::optional<std::wstring>& password, bool* cancel, bool plain,
                                   const std::optional<std::wstring>& target,
                                   const TLSCryptOptions* options) {
  TLSOwner* owner = owner_.get();
  TLSTraceScope scope(Trace(owner), "TOstrelThread::DoExecuteCrypt",
                      "dwMenuCmd = %lu, dwSelFiles = %zu, bPlain = %d", menuCmd, selection.size(), plain);
  ClearLSError(LSErr(owner));
  if (cancel) *cancel = false;
  // An unknown command or a missing selection is the caller's mistake: it
  // fails as it is, nothing is shown.
  if (!valid_ || !CheckRequest(owner, menuCmd, selection.size(), L"TOstrelThread::DoExecuteCrypt failed!")) {
    return scope.Result(false);  // an invalid request
  }

  TCryptRequest request;
  request.menuCmd = menuCmd;
  request.selection = selection;
  request.certificates = certificates;
  request.password = password;
  request.plain = plain;
  request.target = target;
  if (options) request.options = *options;
  const DWORD purpose = options ? options->dwPurpose : 1;

  bool ok = false, cancelled = false, shown = false;
  {
    // A plain request's settings travel with it, in the operation's own
    // state: the user's settings are never written for it.
    auto run = [&](bool openGauge) {
      // A fresh TOstrelCrypt for each run. Its gauge opens only for a non-empty selection, and on
      // the worker also not for a quiet owner.
      TOstrelCrypt crypt(owner, openGauge, menuCmd, purpose, plain);
      ok = crypt.DoExecuteCrypt(request, &cancelled);
      shown = crypt.MessageShown();
    };
    const bool threadAllowed = !options || options->bThreadAllowed;
    bool ran = false;
    // The worker is used only when the options allow threads (or none were given) and the setting
    // asks for it; if it never starts, the run happens inline below without the quiet check.
    if (threadAllowed && TOstrelReg::KVRGetRegOptExecuteCryptAsThread(owner)) {
      const bool quiet = owner->HasFlag(LS_OWNER_QUIET);
      ran = RunOnWorker(owner, kWorkerCrypt, [&] {
        run(!selection.empty() && !quiet);
        owner->SetFlag(LS_OWNER_COMPLETED, true);
      });
    }
    if (!ran) run(!selection.empty());
  }
  if (cancel) *cancel = cancelled;
  // A cancelled run or one that showed its own message gets no general message.
  if (!ok && !cancelled && !shown) {
    TLSError::StdErrorMsg(owner, nullptr, XLS_PROGRAM_NAME(owner), XLS_ERR_EXECUTE_OPERATION(owner));
  }
  if (!selection.empty()) NotifyShell(selection.front());
  return scope.Result(ok);
}

bool TOstrelThread::DoCleanUpOperation(const std::wstring& path, bool showProgress, bool* cancel) {
  TLSOwner* owner = owner_.get();
  TLSTraceScope scope(Trace(owner), "TOstrelThread::DoCleanUpOperation", "pPath = '%s'", LSU8(path).c_str());
  if (cancel) *cancel = false;
  bool ok = false, cancelled = false;
  if (valid_) {
    auto run = [&] {
      // Menu command 0 and purpose 1; there is no CheckRequest, and no general message follows a
      // failure.
      TOstrelCrypt crypt(owner, showProgress, 0, 1);
      ok = crypt.DoCleanUpOperation(path, showProgress, &cancelled);
    };
    bool ran = false;
    if (TOstrelReg::KVRGetRegOptExecuteCryptAsThread(owner)) {
      ran = RunOnWorker(owner, kWorkerCleanUp, [&] {
        run();
        owner->SetFlag(LS_OWNER_COMPLETED, true);
      });
    }
    if (!ran) run();
  }
  if (cancel) *cancel = cancelled;
  return scope.Result(ok);
}

}  // namespace kvrcrypt
