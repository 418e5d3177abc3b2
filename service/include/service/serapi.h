// The service's bridge to the service control manager (TLSSer), the records
// handed to the service's threads (TSerThread) and the two process-wide flags
// through which the work routine and its threads learn that the service ends.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

#include "handles/handle.h"
#include "ls/owner.h"

class TLSTrace;

class TLSSer;

// The work routine is running: set when it begins, cleared when it has finished,
// just before it reports the stopped state.
extern std::atomic<bool> bRun;
// The service is active: set when it enters the running state, cleared to ask
// the work routine and every service thread to end.
extern std::atomic<bool> bEnd;

// The service's work routine: called once by SrvMain with the descriptor's
// argument; returns when the service is to end, after reporting the stopped state.
using TLSSerWorkFn = bool (*)(void* argument, TLSSer* service);

// What the framework needs to know about the service. The framework keeps its
// own copy for the callbacks of the control manager, which receive no object.
struct TLSSerDesc {
  std::wstring serviceName;  // "Ambrel"
  std::wstring displayName;  // "kvr - Ambrel"
  std::wstring accountName;  // empty: the local system account
  std::wstring password;     // empty
  std::wstring imagePath;    // used only together with a machine name
  std::wstring machineName;  // empty: the local machine
  TLSSerWorkFn work = nullptr;
  void* workArgument = nullptr;  // set for the run and start commands
};

class TLSSer {
 public:
  // owner null: a fresh owner of the process; desc may be null (then the copy
  // kept from an earlier object stays).
  TLSSer(TLSOwner* owner, const TLSSerDesc* desc, bool run, bool end);
  TLSSer(const TLSSer&) = delete;
  TLSSer& operator=(const TLSSer&) = delete;

  long AddRef();
  long Release();

  TLSOwner* Owner() const { return owner_.get(); }

  // Connects to the control manager and runs as the service; true once the
  // service has run and stopped again. Tries `attempts` times, 2 s apart.
  bool SCStart(int attempts);
  // Reports a state (-1: the one last reported) to the control manager.
  bool SCSetStatus(int state);
  // Asks the work routine to end; reports STOPPED unless noStoppedReport.
  bool SCStop(bool noStoppedReport);

  bool Install(DWORD typeMask);
  bool Remove();
  bool Start();
  bool Stop();

 private:
  virtual ~TLSSer();
  static void WINAPI SrvMain(DWORD argc, LPWSTR* argv);
  static DWORD WINAPI CtrlHandler(DWORD control, DWORD eventType, void* eventData, void* context);
  // Runs action on the opened service (Remove, Start, Stop) with their trace
  // lines and failure record.
  bool OnService(const char* operation, const std::function<bool(SC_HANDLE)>& action);

  std::atomic<long> refs_{1};
  TLSOwnerRef owner_;
};

// The record a creating thread fills and hands to a new service thread. It holds
// a reference on its owner and service object and owns the thread's handle and
// a connected pipe instance its thread has not taken yet; all are given up when
// the last reference goes.
struct TSerThread {
  TSerThread(TLSOwner* owner, TLSSer* service);
  TSerThread(const TSerThread&) = delete;
  TSerThread& operator=(const TSerThread&) = delete;

  long AddRef();
  long Release();

  TLSOwner* Owner() const { return owner.get(); }

  std::atomic<long> refs{1};
  TLSOwnerRef owner;
  TLSHandle hPipe;                   // request threads: the connected pipe instance
  TLSHandle hThread;                 // the thread running on this record
  void* pKeyRecord = nullptr;        // watcher: the thread's key record
  void* pCryptContext = nullptr;     // watcher: the crypt context
  std::atomic<bool>* pStop = &bEnd;  // the thread leaves its loops when it reads false
  std::atomic<bool> bStarted{false};
  TLSSer* pSer = nullptr;

 private:
  ~TSerThread();
};

// Starts routine on a new thread (stackBytes of stack reserved, default
// security, handle not inherited) with the record as its argument, and waits
// until the thread has set the record's started flag or has ended. The thread
// must take its own reference on the record first thing.
constexpr DWORD LS_SER_THREAD_STACK = 3 * 1024 * 1024;
bool LSStartSerThread(TSerThread* record, LPTHREAD_START_ROUTINE routine,
                      DWORD stackBytes = LS_SER_THREAD_STACK);

// Writes an entry into the system's event log (source "Ambrel"), for what an
// administrator must learn although nobody watches the service. Tests put a
// reporter of their choice here; null restores the event log.
using TLSEventReporter = void (*)(WORD type, const std::wstring& text);
void LSSetEventReporter(TLSEventReporter reporter);
void LSReportEvent(WORD type, const std::wstring& text);

// Sleeps ms milliseconds in slices, returning early once *running reads false.
void LSSerSleep(DWORD ms, const std::atomic<bool>* running = &bEnd);

// The trace log of the service process (the process owner's), for the threads
// that work with owners of their own.
TLSTrace* LSSerLog();
void LSSetSerLog(TLSTrace* log);
