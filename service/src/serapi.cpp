/*
 * Runs the program as a Windows service, and installs, removes, starts and stops it through the
 * service control manager. The dispatcher's callbacks receive no object, so the constructor puts
 * the service object, its description and its error handler into one process-wide record guarded
 * by a mutex, and SrvMain and CtrlHandler read them back from there. Status reports go through a
 * second mutex. SCStart hands SrvMain to the dispatcher; SrvMain registers CtrlHandler, reports
 * running, then calls the description's work routine while bEnd is set. Thread records carry a
 * reference on the service, and events go to the system event log unless another reporter is set.
 */
#include "service/serapi.h"

#include <exception>
#include <functional>
#include <mutex>

#include "ls/errors.h"
#include "handles/handle.h"
#include "ls/strings.h"
#include "ls/tools.h"
#include "ls/trace.h"
#include "service/user_session.h"

// Shared with the work routine: SrvMain sets bEnd while the work routine runs and clears it
// afterwards, SCStop clears it, and the stop paths wait while bRun stays set.
std::atomic<bool> bRun{false};
std::atomic<bool> bEnd{false};

namespace {

constexpr const wchar_t* kSource = L"SerAPI";
// The event source is registered anew for each report, and every report carries the same event id.
constexpr wchar_t kEventSource[] = L"Ambrel";
constexpr DWORD kEventId = 1;

// What the control manager's callbacks share: they receive no object.
struct TSerGlobal {
  // Guards desc, service and errors, which the constructor, the destructor and both callbacks all
  // touch.
  std::mutex descMutex;
  TLSSerDesc desc;
  TLSSer* service = nullptr;
  TLSErrHandler* errors = nullptr;
  std::mutex statusMutex;  // one status report at a time
  SERVICE_STATUS status{};
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  // Starts at 1 and grows by one with each pending-state report.
  std::atomic<DWORD> checkpoint{1};
};

// A function-local static: it is built on first use, and that first use is thread-safe.
TSerGlobal& Global() {
  static TSerGlobal global;
  return global;
}

// Module path quoted, so that a path with blanks names this program and no other.
std::wstring QuotedModulePath() {
  // A result of 0 means failure and n equal to the buffer size means truncation; both give an
  // empty path, which Install treats as failure.
  std::wstring path(1024, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return {};
  path.resize(n);
  return L"\"" + path + L"\"";
}

// For example, "host" becomes "\\host"; an empty name and an existing "\\" prefix are returned
// unchanged.
std::wstring UNCName(const std::wstring& machine) {
  if (machine.empty() || machine.rfind(L"\\\\", 0) == 0) return machine;
  return L"\\\\" + machine;
}

// An empty string becomes null so that the API takes its default: the local machine, or the
// LocalSystem account with no password.
const wchar_t* NullIfEmpty(const std::wstring& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

// Sleeps in slices of at most 50 ms and returns early once running is cleared; a null running
// sleeps the whole time. For example, ms = 120 gives slices of 50, 50 and 20.
void LSSerSleep(DWORD ms, const std::atomic<bool>* running) {
  const ULONGLONG end = GetTickCount64() + ms;
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    if (running && !running->load()) return;
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(50, end - now)));
  }
}

// ---------------------------------------------------------------------------
// TLSSer

TLSSer::TLSSer(TLSOwner* owner, const TLSSerDesc* desc, bool run, bool end) : owner_(owner) {
  if (!owner_) {
    owner_ = TLSOwnerRef(
        GetLSOwnerHandle(L"KVRPCtrlSer.exe", nullptr, nullptr, false, L"software\\ostrel\\AMBREL"), false);
  }
  LS_TRACE_LOG(LSLog(owner_), 3, "IN: TLSSer::TLSSer: bRun = %d, bEnd = %d", run, end);
  TSerGlobal& g = Global();
  {
    // The most recently constructed object becomes the one the callbacks see; a null desc keeps
    // the description already stored.
    std::lock_guard lock(g.descMutex);
    if (desc) g.desc = *desc;
    g.service = this;
    g.errors = LSErr(owner_);
  }
  bRun = run;
  bEnd = end;
}

// Wipes the account name and password before clearing the description. The callback pointers are
// cleared only if they still name this object, so a later object is not unhooked.
TLSSer::~TLSSer() {
  TSerGlobal& g = Global();
  std::lock_guard lock(g.descMutex);
  LSWipeString(g.desc.password);
  LSWipeString(g.desc.accountName);
  g.desc = TLSSerDesc{};
  if (g.service == this) {
    g.service = nullptr;
    g.errors = nullptr;
  }
}

long TLSSer::AddRef() { return ++refs_; }

long TLSSer::Release() {
  // At zero the object deletes itself, so no member may be used after a Release that returns 0.
  const long left = LSCheckedRelease(refs_, L"TLSSer");
  if (left == 0) delete this;
  return left;
}

bool TLSSer::SCStart(int attempts) {
  TSerGlobal& g = Global();
  std::wstring name;
  {
    std::lock_guard lock(g.descMutex);
    name = g.desc.serviceName;
  }
  // The name is copied out under the lock because the table points into it for the whole
  // dispatcher call, which blocks until the service stops.
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), &TLSSer::SrvMain}, {nullptr, nullptr}};
  bool ok = false;
  for (int attempt = 0; attempt < attempts && !ok; ++attempt) {
    ok = StartServiceCtrlDispatcherW(table) != FALSE;
    if (!ok) {
      // The error code survives the 2 s pause, so GetLastError after the last attempt still gives
      // the dispatcher's code.
      const DWORD code = GetLastError();
      TLSTools::LSSleep(2000);
      SetLastError(code);
    }
  }
  if (!ok) LS_FAIL(owner_->ErrHandler(), kSource, L"TLSSer::SCStart failed!");
  return ok;
}

void WINAPI TLSSer::SrvMain(DWORD, LPWSTR*) {
  TSerGlobal& g = Global();
  TLSSer* service = nullptr;
  TLSSerWorkFn work = nullptr;
  void* argument = nullptr;
  std::wstring name;
  {
    std::lock_guard lock(g.descMutex);
    service = g.service;
    work = g.desc.work;
    argument = g.desc.workArgument;
    name = g.desc.serviceName;
  }
  if (!service) return;
  // The reference keeps the object alive through the work routine even if every other holder
  // releases it.
  service->AddRef();
  {
    std::lock_guard lock(g.statusMutex);
    g.status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS,
                              SERVICE_START_PENDING,
                              SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN,
                              0,
                              0,
                              0,
                              0};
    // Registered under the status mutex, so SCSetStatus never sees the handle without the
    // start-pending status that goes with it.
    g.statusHandle = RegisterServiceCtrlHandlerExW(name.c_str(), &TLSSer::CtrlHandler, nullptr);
  }
  // If bEnd is already set at this point, the start fails.
  bool ok = g.statusHandle != nullptr && !bEnd;
  if (ok) ok = service->SCSetStatus(SERVICE_RUNNING);
  if (ok) {
    bEnd = true;
    try {
      // A null work routine fails the run. A thrown exception is caught and counts as failure
      // instead of escaping into the dispatcher's thread.
      ok = work && work(argument, service);
    } catch (...) {
      ok = false;
    }
  }
  bEnd = false;
  if (!ok) LS_FAIL(g.errors, kSource, L"TLSSer::SrvMain failed!");
  service->Release();
}

bool TLSSer::SCSetStatus(int state) {
  TSerGlobal& g = Global();
  bool ok = false;
  {
    std::lock_guard lock(g.statusMutex);
    if (g.statusHandle) {
      // A state of -1 reports the current state again. No controls are accepted while start is
      // pending.
      const DWORD current = state == -1 ? g.status.dwCurrentState : static_cast<DWORD>(state);
      g.status.dwControlsAccepted =
          current == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
      g.status.dwCurrentState = current;
      g.status.dwWin32ExitCode = 0;
      g.status.dwServiceSpecificExitCode = 0;
      g.status.dwWaitHint = 2000;
      // Running and stopped carry checkpoint 0; each other report takes the next number (1, 2, 3
      // …) so the control manager sees progress.
      g.status.dwCheckPoint = current == SERVICE_RUNNING || current == SERVICE_STOPPED ? 0 : g.checkpoint++;
      ok = SetServiceStatus(g.statusHandle, &g.status) != FALSE;
    } else {
      // With no registered handle nothing is sent, and the failure carries ERROR_INVALID_HANDLE.
      SetLastError(ERROR_INVALID_HANDLE);
    }
  }
  if (!ok) LS_FAIL(g.errors, kSource, L"TLSSer::SCSetStatus failed!");
  return ok;
}

bool TLSSer::SCStop(bool noStoppedReport) {
  bEnd = false;
  // Waits at most 8 × 100 ms for bRun to clear, pumping messages, and returns true either way.
  for (int i = 0; i < 8 && bRun; ++i) {
    TLSTools::LSSleep(100);
    TLSTools::ProcessMsg();
  }
  // CtrlHandler passes true so that it can go on reporting stop-pending itself.
  if (!noStoppedReport) SCSetStatus(SERVICE_STOPPED);
  return true;
}

DWORD WINAPI TLSSer::CtrlHandler(DWORD control, DWORD, void*, void*) {
  TSerGlobal& g = Global();
  TLSSer* service = nullptr;
  {
    std::lock_guard lock(g.descMutex);
    service = g.service;
  }
  // Before any object is registered, every control is ignored.
  if (!service) return NO_ERROR;
  const bool userLoggedOn = LSIsUserLoggedOn(nullptr);
  switch (control) {
    case SERVICE_CONTROL_STOP: {
      service->SCStop(true);
      // With a user logged on, wait for the work routine to finish its shutdown;
      // without one the system may be going down: give it at most 10 s.
      for (int polls = 0; bRun && (userLoggedOn || polls < 100); ++polls) {
        Sleep(100);
        // Every tenth poll, once a second, reports stop-pending again, which advances the
        // checkpoint.
        if (polls % 10 == 9) service->SCSetStatus(SERVICE_STOP_PENDING);
      }
      break;
    }
    case 2:  // SERVICE_CONTROL_PAUSE
    case 3:  // SERVICE_CONTROL_CONTINUE
    case SERVICE_CONTROL_INTERROGATE:
    case SERVICE_CONTROL_SHUTDOWN:
    case 6:  // SERVICE_CONTROL_PARAMCHANGE
    case 7:  // SERVICE_CONTROL_NETBINDADD
      // The code itself is reported as the state: 2 start-pending, 3 stop-pending,
      // 4 running, 5 continue-pending, 6 pause-pending, 7 paused.
      service->SCSetStatus(static_cast<int>(control));
      break;
    default:
      break;
  }
  return NO_ERROR;
}

bool TLSSer::Install(DWORD typeMask) {
  TLSTraceScope trace(LSLog(owner_), "TLSSer::Install", "dwTypeMask = %lu",
                      static_cast<unsigned long>(typeMask));
  ClearLSError(owner_->ErrHandler());
  TSerGlobal& g = Global();
  TLSSerDesc desc;
  {
    std::lock_guard lock(g.descMutex);
    // A copy of the description is taken so the lock is not held across the control-manager calls;
    // its password is wiped at the end, whatever the outcome.
    desc = g.desc;
  }
  // A remote install needs both a machine name and an image path on that machine. Otherwise the
  // program's own quoted path is used and the machine name is ignored.
  const bool remote = !desc.machineName.empty() && !desc.imagePath.empty();
  const std::wstring machine = remote ? UNCName(desc.machineName) : std::wstring();
  const std::wstring image = remote ? desc.imagePath : QuotedModulePath();
  bool ok = false;
  {
    const TLSServiceHandle manager(OpenSCManagerW(NullIfEmpty(machine), nullptr, SC_MANAGER_CREATE_SERVICE));
    if (manager && !image.empty()) {
      // The new service's handle is closed right after the test, since only success is needed.
      ok = static_cast<bool>(TLSServiceHandle(CreateServiceW(
          manager.get(), desc.serviceName.c_str(), desc.displayName.c_str(), SERVICE_ALL_ACCESS, typeMask,
          SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, nullptr,
          NullIfEmpty(desc.accountName), NullIfEmpty(desc.password))));
    }
  }
  if (!ok) {
    SetDefError(owner_->ErrHandler(), false, kSource, __LINE__, GetLastError(),
                L"TLSSer::Install '" + desc.displayName + L"' ('" + desc.serviceName + L"') as User '" +
                    desc.accountName + L"' failed!");
  }
  LSWipeString(desc.password);
  return trace.Result(ok);
}

// Shared by Remove, Start and Stop: opens the manager and the named service with full access, runs
// action on the service, and reports failure whether the service could not be opened or the action
// returned false.
bool TLSSer::OnService(const char* operation, const std::function<bool(SC_HANDLE)>& action) {
  TLSTrace* log = LSLog(owner_);
  const std::string traced = std::string("TLSSer::") + operation;
  TLSTraceScope trace(log, traced.c_str());
  ClearLSError(owner_->ErrHandler());
  TSerGlobal& g = Global();
  std::wstring machine, name;
  {
    std::lock_guard lock(g.descMutex);
    machine = UNCName(g.desc.machineName);
    name = g.desc.serviceName;
  }
  const TLSServiceHandle manager(OpenSCManagerW(NullIfEmpty(machine), nullptr, SC_MANAGER_ALL_ACCESS));
  const TLSServiceHandle service(manager ? ::OpenServiceW(manager.get(), name.c_str(), SERVICE_ALL_ACCESS)
                                         : nullptr);
  // action is not called when the service could not be opened.
  const bool ok = service && action(service.get());
  if (!ok) {
    LS_TRACE_LOG(log, 3, "TLSSer::%s: %s, error %lu", operation, service ? "failed" : "not opened",
                 GetLastError());
    LS_FAIL(owner_->ErrHandler(), kSource, L"TLSSer::" + LSW(operation) + L" failed!");
  }
  return trace.Result(ok);
}

bool TLSSer::Remove() {
  return OnService("Remove", [](SC_HANDLE service) { return DeleteService(service) != FALSE; });
}

bool TLSSer::Start() {
  return OnService("Start", [](SC_HANDLE service) { return StartServiceW(service, 0, nullptr) != FALSE; });
}

bool TLSSer::Stop() {
  return OnService("Stop", [](SC_HANDLE service) {
    SERVICE_STATUS status{};
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) return false;
    Sleep(100);
    // A service that hangs in stop-pending is not waited for beyond two minutes.
    const ULONGLONG end = GetTickCount64() + 120000;
    // Polls once a second while the state is stop-pending; a failed query ends the loop with the
    // last known state.
    while (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOP_PENDING &&
           GetTickCount64() < end) {
      Sleep(1000);
    }
    // Any final state other than stopped, including a failed query, fails with
    // ERROR_SERVICE_REQUEST_TIMEOUT.
    if (status.dwCurrentState == SERVICE_STOPPED) return true;
    SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
    return false;
  });
}

// ---------------------------------------------------------------------------
// Thread records

TSerThread::TSerThread(TLSOwner* owner_, TLSSer* service) : owner(owner_), pSer(service) {
  // Each record holds a reference on the service until it is destroyed.
  if (pSer) pSer->AddRef();
}

TSerThread::~TSerThread() {
  if (pSer) pSer->Release();
}

long TSerThread::AddRef() { return ++refs; }

long TSerThread::Release() {
  const long left = LSCheckedRelease(refs, L"TSerThread");
  if (left == 0) delete this;
  return left;
}

bool LSStartSerThread(TSerThread* record, LPTHREAD_START_ROUTINE routine, DWORD stackBytes) {
  if (!record) return false;
  // The new thread sets bStarted. The loop waits in 50 ms steps until bStarted is set or the
  // thread ends, so a thread that exits early cannot hang it.
  record->bStarted = false;
  // The new thread may look at hThread before CreateThread returns here: start
  // it suspended so the handle is in place first.
  HANDLE thread = CreateThread(nullptr, stackBytes, routine, record,
                               CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return false;
  // From here the record owns the thread handle.
  record->hThread.reset(thread);
  SetThreadPriority(thread, THREAD_PRIORITY_NORMAL);
  ResumeThread(thread);
  while (!record->bStarted && WaitForSingleObject(thread, 50) == WAIT_TIMEOUT) {
  }
  Sleep(100);
  return true;
}

namespace {
std::atomic<TLSTrace*> g_serLog{nullptr};

void ReportToEventLog(WORD type, const std::wstring& text) {
  // If the source cannot be registered, the report is dropped without an error.
  const TLSEventSource source(RegisterEventSourceW(nullptr, kEventSource));
  if (!source) return;
  const wchar_t* strings[] = {text.c_str()};
  ReportEventW(source.get(), type, 0, kEventId, nullptr, 1, 0, strings, nullptr);
}

std::atomic<TLSEventReporter> g_eventReporter{&ReportToEventLog};
}  // namespace

void LSSetEventReporter(TLSEventReporter reporter) {
  // Passing null restores the event log as the destination.
  g_eventReporter = reporter ? reporter : &ReportToEventLog;
}

void LSReportEvent(WORD type, const std::wstring& text) {
  // Every event is also traced before it is handed to the current reporter.
  LS_TRACE_LOG(LSSerLog(), 3, "Event: %s", LSU8(text).c_str());
  g_eventReporter.load()(type, text);
}

TLSTrace* LSSerLog() { return g_serLog.load(); }
void LSSetSerLog(TLSTrace* log) { g_serLog.store(log); }
