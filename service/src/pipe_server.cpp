#include "service/pipe_server.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "kvr/settings.h"
#include "ls/errors.h"
#include "ls/handle.h"
#include "ls/system.h"
#include "ls/texts.h"
#include "ls/trace.h"
#include "service/user_session.h"

namespace {

constexpr const wchar_t* kSource = L"AmbrelUnit";
constexpr DWORD kBufferSize = 16376;
// A request thread reads one record and touches a few registry keys: a small
// stack does (its large buffers live on the heap).
constexpr DWORD kRequestStack = 128 * 1024;
// A name that cannot be had is tried this often, 200 ms apart, then given up.
constexpr int kNameAttempts = 25;

// SYSTEM and administrators: everything. Interactive users: read, write data,
// attributes and wait (0x12019B), but not FILE_CREATE_PIPE_INSTANCE (0x4, the
// pipe's FILE_APPEND_DATA), so no one else can put up an instance of the
// service's pipe and receive its clients' requests. Clients therefore open the
// pipe with GENERIC_READ | FILE_WRITE_DATA rather than GENERIC_WRITE.
constexpr wchar_t kPipeSddl[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x0012019B;;;IU)";

std::atomic<TLSPipeCallerSource> g_callerSource{&LSPipeCallerFromClient};
// Connections being served by request threads of this process.
std::atomic<int> g_activeRequests{0};

// An overlapped operation with an event of its own (manual reset), closed when
// it goes.
class TOverlapped {
 public:
  TOverlapped() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) { ov_.hEvent = event_.get(); }
  explicit operator bool() const { return static_cast<bool>(event_); }
  OVERLAPPED* get() { return &ov_; }

 private:
  TLSHandle event_;
  OVERLAPPED ov_{};
};

// Waits for an overlapped operation; false on failure, time-out or stop (the
// operation is cancelled then). *done gets the bytes moved.
bool Complete(HANDLE pipe, OVERLAPPED* ov, BOOL started, DWORD timeoutMs, const std::atomic<bool>* running,
              DWORD* done) {
  *done = 0;
  if (!started && GetLastError() != ERROR_IO_PENDING) return false;
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    const DWORD wait = WaitForSingleObject(ov->hEvent, 100);
    if (wait == WAIT_OBJECT_0) return GetOverlappedResult(pipe, ov, done, FALSE) != FALSE;
    if ((running && !running->load()) || GetTickCount64() >= end) {
      CancelIoEx(pipe, ov);
      GetOverlappedResult(pipe, ov, done, TRUE);
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
  }
}

// Reads exactly size bytes; false when the client sends fewer in time.
bool ReadAll(HANDLE pipe, uint8_t* data, size_t size, DWORD* got) {
  TOverlapped ov;
  if (!ov) return false;
  *got = 0;
  bool ok = true;
  const ULONGLONG end = GetTickCount64() + LS_PIPE_READ_TIMEOUT_MS;
  while (ok && *got < size) {
    ResetEvent(ov.get()->hEvent);
    DWORD done = 0;
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now < end ? static_cast<DWORD>(end - now) : 0;
    ok = Complete(pipe, ov.get(),
                  ReadFile(pipe, data + *got, static_cast<DWORD>(size - *got), nullptr, ov.get()), left,
                  nullptr, &done) &&
         done > 0;
    *got += done;
  }
  return ok;
}

// Whether the client sent more than its request: one record of this build's
// layout is all there is. A client of the other bitness sends a longer record
// to a 32-bit service, and its fields, read at this layout's offsets, would
// name other keys and values. The client writes its request at once, and the
// pipe's buffer holds all of it.
bool SentMore(HANDLE pipe) {
  DWORD available = 0;
  return !PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available > 0;
}

bool WriteAll(HANDLE pipe, const void* data, DWORD size) {
  TOverlapped ov;
  if (!ov) return false;
  DWORD done = 0;
  return Complete(pipe, ov.get(), WriteFile(pipe, data, size, nullptr, ov.get()), LS_PIPE_READ_TIMEOUT_MS,
                  nullptr, &done) &&
         done == size;
}

TLSHandle CreateInstance(const std::wstring& name, TLSSecurityAttributes& security, bool first) {
  return TLSHandle(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES,
      kBufferSize, kBufferSize, 0, security.get()));
}

// Waits until a client connects or the service stops.
bool WaitForClient(HANDLE pipe, const std::atomic<bool>* running) {
  TOverlapped ov;
  if (!ov) return false;
  bool connected = ConnectNamedPipe(pipe, ov.get()) != FALSE;
  if (!connected) {
    const DWORD code = GetLastError();
    if (code == ERROR_PIPE_CONNECTED) {
      connected = true;
    } else if (code == ERROR_IO_PENDING) {
      DWORD done = 0;
      connected = Complete(pipe, ov.get(), FALSE, INFINITE, running, &done);
    }
  }
  return connected;
}

// The recorded error's text of a failed request.
std::wstring RecordedError(TLSOwner* owner) {
  TLSErrorInfo info;
  return owner && GetLSError(owner->ErrHandler(), &info) ? info.detail : std::wstring();
}

DWORD WINAPI PipeComExecuteThr(void* param) {
  auto* record = static_cast<TSerThread*>(param);
  record->AddRef();
  record->bStarted = true;
  LS_TRACE_LOG(LSSerLog(), 3, "PipeComExecuteThr");
  TLSOwner* owner = record->Owner();
  TLSHandle connection = std::move(record->hPipe);  // this thread's from now on
  const HANDLE pipe = connection.get();
  bool ok = record->pSer && record->hThread && record->pStop && pipe;

  uint8_t header[LS_PIPE_HEADER_SIZE];
  DWORD got = 0;
  ok = ok && ReadAll(pipe, header, sizeof header, &got);
  if (ok) {
    uint32_t command = 0;
    std::memcpy(&command, header, sizeof command);
    TLSPipeCaller caller;
    std::vector<uint8_t> body(kRegRequestLayout.total);
    TLSRegRequest request;
    const bool identified = g_callerSource.load()(pipe, &caller);
    const TLSHandle callerToken(caller.token);  // the source's token is ours to close
    if (!identified) {
      ok = false;
      LS_FAIL(owner->ErrHandler(), kSource, L"PipeComExecuteThr failed!");
    } else if (command != LS_PIPE_SETREGTEXT && command != LS_PIPE_REG64) {
      ok = false;
      SetDefError(owner->ErrHandler(), false, kSource, __LINE__, ERROR_INVALID_FUNCTION,
                  L"PipeComExecuteThr failed!");
    } else if (!ReadAll(pipe, body.data(), body.size(), &got) || SentMore(pipe) ||
               !LSParseRegRequest(body.data(), got, kRegRequestLayout, &request)) {
      // Only one complete, well-formed record is carried out.
      ok = false;
      SetDefError(owner->ErrHandler(), false, kSource, __LINE__, ERROR_INVALID_DATA,
                  L"PipeComExecuteThr failed!");
    } else {
      ok = LSExecuteRegRequest(owner, command, request, caller);
    }
    const std::string reply = LSPipeReply(ok, ok ? std::wstring() : RecordedError(owner));
    if (!WriteAll(pipe, reply.c_str(), static_cast<DWORD>(reply.size() + 1))) {
      LS_FAIL(owner->ErrHandler(), kSource, L"PipeComExecuteThr failed!");
      ok = false;
    }
  }
  FlushFileBuffers(pipe);
  DisconnectNamedPipe(pipe);
  connection.reset();
  --g_activeRequests;
  if (!ok) LS_TRACE_LOG(LSSerLog(), 3, "PipeComExecuteThr failed!");
  record->bStarted = false;
  record->Release();
  return 0;
}

}  // namespace

void LSSetPipeCallerSource(TLSPipeCallerSource source) {
  g_callerSource = source ? source : &LSPipeCallerFromClient;
}

bool LSPipeCallerFromClient(HANDLE pipe, TLSPipeCaller* caller) {
  if (!ImpersonateNamedPipeClient(pipe)) return false;
  HANDLE token = nullptr;
  const bool opened =
      OpenThreadToken(GetCurrentThread(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, TRUE, &token);
  RevertToSelf();
  if (!opened) return false;
  TLSHandle owned(token);
  // An anonymous caller cannot be told apart from anyone else.
  SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenImpersonationLevel, &level, sizeof level, &size) ||
      level < SecurityIdentification) {
    SetLastError(ERROR_BAD_IMPERSONATION_LEVEL);
    return false;
  }
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD adminsSize = sizeof admins;
  BOOL member = FALSE;
  TOKEN_ELEVATION elevation{};
  caller->sid = LSTokenUserSid(token);
  caller->admin = CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &adminsSize) &&
                  CheckTokenMembership(token, admins, &member) && member &&
                  GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                  elevation.TokenIsElevated;
  caller->token = owned.release();
  return !caller->sid.empty();
}

DWORD WINAPI LSPipeServerThread(void* param) {
  auto* record = static_cast<TSerThread*>(param);
  record->AddRef();
  record->bStarted = true;
  TLSOwner* owner = record->Owner();
  TLSSecurityAttributes security(kPipeSddl);
  const bool ready = record->pSer && record->hThread && record->pStop && owner && security.Valid();
  const std::wstring name = L"\\\\.\\pipe\\" + LSPipeNameForRoot(owner ? owner->SettingsKey() : L"");
  LS_TRACE_LOG(LSSerLog(), 3, "IN: PipeServer: %s, ready = %d", LSU8(name).c_str(), ready);
  // One instance always listens: the next one is created before the connected one
  // is handed over, so the name stays the service's for the whole run. A name
  // that someone else holds is given up after a few attempts, and said so in
  // the event log.
  TLSHandle listening;
  int failedAttempts = 0;
  while (ready && record->pStop->load()) {
    if (!listening) {
      listening = CreateInstance(name, security, g_activeRequests.load() == 0);
      if (!listening) {
        const DWORD code = GetLastError();
        if (++failedAttempts >= kNameAttempts) {
          LSReportEvent(EVENTLOG_ERROR_TYPE,
                        LSFormatText(XLS_SER_PIPE_NAME_TAKEN(owner), {name, std::to_wstring(code)}));
          break;
        }
        LSSerSleep(200, record->pStop);
        continue;
      }
      failedAttempts = 0;
    }
    // At most LS_PIPE_MAX_CONNECTIONS requests at a time: a further client
    // waits in the listening instance, the ones after it find the pipe busy.
    while (g_activeRequests.load() >= LS_PIPE_MAX_CONNECTIONS && record->pStop->load()) {
      LSSerSleep(20, record->pStop);
    }
    if (!WaitForClient(listening.get(), record->pStop)) {
      if (record->pStop->load()) {  // a client that came and went
        DisconnectNamedPipe(listening.get());
        LSSerSleep(100, record->pStop);
      }
      continue;
    }
    TLSHandle connected = std::move(listening);
    listening = CreateInstance(name, security, false);
    // The connection gets an owner of its own, a child of the pipe owner.
    TLSOwner* connection =
        GetLSOwnerHandle(L"KVRPCtrlSer.exe", owner, nullptr, false, L"software\\ostrel\\AMBREL");
    if (connection) connection->SetSettingsKey(owner->SettingsKey());
    TOstrelReg::DoGetUserConfigXML(connection, nullptr, L"UserConfig.XML", false);
    auto* request = new TSerThread(connection, record->pSer);
    request->hPipe = std::move(connected);  // closed with the record unless its thread takes it
    request->pStop = record->pStop;
    ++g_activeRequests;
    if (!LSStartSerThread(request, &PipeComExecuteThr, kRequestStack)) --g_activeRequests;
    request->Release();
    if (connection) connection->Release();
  }
  LS_TRACE_LOG(LSSerLog(), 3, "OUT: PipeServer");
  record->bStarted = false;
  record->Release();
  return 0;
}
