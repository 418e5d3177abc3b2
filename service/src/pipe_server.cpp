#include "service/pipe_server.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvr/settings.h"
#include "ls/errors.h"
#include "handles/handle.h"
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

// Who is on the other end of a connected instance: its process, and the user
// of that process's token (empty when the process cannot be asked).
struct TClient {
  DWORD pid = 0;
  std::wstring sid;
};

TClient ClientOf(HANDLE pipe) {
  TClient client;
  if (!GetNamedPipeClientProcessId(pipe, &client.pid)) return client;
  const TLSHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, client.pid));
  HANDLE token = nullptr;
  if (process && OpenProcessToken(process.get(), TOKEN_QUERY, &token)) {
    const TLSHandle owned(token);
    client.sid = LSTokenUserSid(token);
  }
  return client;
}

// The connections being served, by calling process and by user, so that no
// one caller takes every instance.
class TConnections {
 public:
  // Counts the connection in, unless its process or user holds its share
  // already or only the last one is left and its process holds one.
  bool Admit(HANDLE pipe, const TClient& client) {
    std::lock_guard lock(mutex_);
    const int total = static_cast<int>(served_.size());
    const int byProcess = Count(byProcess_, client.pid), byUser = Count(byUser_, client.sid);
    if (total >= LS_PIPE_MAX_CONNECTIONS || byProcess >= LS_PIPE_MAX_PER_PROCESS ||
        byUser >= LS_PIPE_MAX_PER_USER || (byProcess > 0 && total >= LS_PIPE_MAX_CONNECTIONS - 1)) {
      return false;
    }
    served_[pipe] = client;
    ++byProcess_[client.pid];
    ++byUser_[client.sid];
    return true;
  }

  void Release(HANDLE pipe) {
    std::lock_guard lock(mutex_);
    const auto it = served_.find(pipe);
    if (it == served_.end()) return;
    Drop(byProcess_, it->second.pid);
    Drop(byUser_, it->second.sid);
    served_.erase(it);
  }

 private:
  template <class Key>
  static int Count(const std::map<Key, int>& counts, const Key& key) {
    const auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
  }
  template <class Key>
  static void Drop(std::map<Key, int>& counts, const Key& key) {
    const auto it = counts.find(key);
    if (it != counts.end() && --it->second <= 0) counts.erase(it);
  }

  std::mutex mutex_;
  std::map<HANDLE, TClient> served_;
  std::map<DWORD, int> byProcess_;
  std::map<std::wstring, int> byUser_;
};

TConnections& Connections() {
  static TConnections connections;
  return connections;
}

// Connections of callers over their share: held, unread, until they have had
// as long as any caller to say something, then dropped. Dropped at once, such a
// caller would be back in the listening instance before anyone else. At most
// kMaxParked are held; beyond that they are dropped at once.
class TParking {
 public:
  static constexpr size_t kMaxParked = 1024;

  void Park(TLSHandle connection) {
    if (parked_.size() >= kMaxParked) {
      DisconnectNamedPipe(connection.get());
      return;
    }
    parked_.emplace_back(GetTickCount64() + LS_PIPE_FIRST_BYTE_TIMEOUT_MS, std::move(connection));
  }

  // Drops the connections whose time is up (all of them when all is set).
  void Reap(bool all = false) {
    const ULONGLONG now = GetTickCount64();
    while (!parked_.empty() && (all || parked_.front().first <= now)) {
      DisconnectNamedPipe(parked_.front().second.get());
      parked_.pop_front();
    }
  }

  bool Empty() const { return parked_.empty(); }

 private:
  std::deque<std::pair<ULONGLONG, TLSHandle>> parked_;
};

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
// operation is cancelled then). *done gets the bytes moved. tick, when given,
// is called about every 20 ms while the wait goes on.
bool Complete(HANDLE pipe, OVERLAPPED* ov, BOOL started, DWORD timeoutMs, const std::atomic<bool>* running,
              DWORD* done, const std::function<void()>& tick = {}) {
  *done = 0;
  if (!started && GetLastError() != ERROR_IO_PENDING) return false;
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    const DWORD wait = WaitForSingleObject(ov->hEvent, tick ? 20 : 100);
    if (wait == WAIT_OBJECT_0) return GetOverlappedResult(pipe, ov, done, FALSE) != FALSE;
    if (tick) tick();
    if ((running && !running->load()) || GetTickCount64() >= end) {
      CancelIoEx(pipe, ov);
      GetOverlappedResult(pipe, ov, done, TRUE);
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
  }
}

// Reads exactly size bytes; false when the client sends fewer in time, or
// nothing within firstByteMs.
bool ReadAll(HANDLE pipe, uint8_t* data, size_t size, DWORD* got,
             DWORD firstByteMs = LS_PIPE_READ_TIMEOUT_MS) {
  TOverlapped ov;
  if (!ov) return false;
  *got = 0;
  bool ok = true;
  const ULONGLONG end = GetTickCount64() + LS_PIPE_READ_TIMEOUT_MS;
  while (ok && *got < size) {
    ResetEvent(ov.get()->hEvent);
    DWORD done = 0;
    const ULONGLONG now = GetTickCount64();
    DWORD left = now < end ? static_cast<DWORD>(end - now) : 0;
    if (*got == 0) left = std::min(left, firstByteMs);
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

// Waits until a client connects or the service stops, dropping parked
// connections as their time comes.
bool WaitForClient(HANDLE pipe, const std::atomic<bool>* running, TParking& parked) {
  TOverlapped ov;
  if (!ov) return false;
  bool connected = ConnectNamedPipe(pipe, ov.get()) != FALSE;
  if (!connected) {
    const DWORD code = GetLastError();
    if (code == ERROR_PIPE_CONNECTED) {
      connected = true;
    } else if (code == ERROR_IO_PENDING) {
      DWORD done = 0;
      connected = Complete(pipe, ov.get(), FALSE, INFINITE, running, &done, [&parked] { parked.Reap(); });
    }
  }
  return connected;
}

// The recorded error's text of a failed request.
std::wstring RecordedError(TLSOwner* owner) {
  TLSErrorInfo info;
  return owner && GetLSError(owner->ErrHandler(), &info) ? info.detail : std::wstring();
}

// A connection's owner of its own, a child of the pipe owner.
TLSOwner* ConnectionOwner(TLSOwner* pipeOwner) {
  TLSOwner* connection =
      GetLSOwnerHandle(L"KVRPCtrlSer.exe", pipeOwner, nullptr, false, L"software\\ostrel\\AMBREL");
  if (!connection) return nullptr;
  connection->SetSettingsKey(pipeOwner->SettingsKey());
  TOstrelReg::DoGetUserConfigXML(connection, nullptr, L"UserConfig.XML", false);
  return connection;
}

// A request thread; it holds the reference its starter took for it. The
// record's owner is the pipe's; the connection gets one of its own once the
// client has sent its header.
DWORD WINAPI PipeComExecuteThr(void* param) {
  auto* record = static_cast<TSerThread*>(param);
  record->bStarted = true;
  LS_TRACE_LOG(LSSerLog(), 3, "PipeComExecuteThr");
  TLSHandle connection = std::move(record->hPipe);  // this thread's from now on
  const HANDLE pipe = connection.get();
  bool ok = record->pSer && record->hThread && record->pStop && record->Owner() && pipe;

  uint8_t header[LS_PIPE_HEADER_SIZE];
  DWORD got = 0;
  ok = ok && ReadAll(pipe, header, sizeof header, &got, LS_PIPE_FIRST_BYTE_TIMEOUT_MS);
  TLSOwner* owner = ok ? ConnectionOwner(record->Owner()) : nullptr;
  ok = ok && owner;
  if (ok) {
    uint32_t command = 0;
    std::memcpy(&command, header, sizeof command);
    TLSPipeCaller caller;
    std::vector<uint8_t> body(ambrel::pipe::kLayout.total);
    ambrel::pipe::RegRequest request;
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
               !ambrel::pipe::ParseRegRequest(body.data(), got, ambrel::pipe::kLayout, &request)) {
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
  Connections().Release(pipe);
  connection.reset();
  --g_activeRequests;
  if (!ok) LS_TRACE_LOG(LSSerLog(), 3, "PipeComExecuteThr failed!");
  if (owner) owner->Release();
  record->bStarted = false;
  record->Release();
  return 0;
}

// Starts a request thread without waiting for it to begin (the server thread
// goes back to listening at once): the thread's reference on the record is
// taken here for it.
bool StartRequestThread(TSerThread* request) {
  request->AddRef();
  HANDLE thread = CreateThread(nullptr, kRequestStack, &PipeComExecuteThr, request,
                               CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) {
    request->Release();
    return false;
  }
  request->hThread.reset(thread);
  ResumeThread(thread);
  return true;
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
  TParking parked;
  int failedAttempts = 0;
  while (ready && record->pStop->load()) {
    parked.Reap();
    if (!listening) {
      listening = CreateInstance(name, security, g_activeRequests.load() == 0 && parked.Empty());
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
      parked.Reap();
    }
    if (!WaitForClient(listening.get(), record->pStop, parked)) {
      const DWORD code = GetLastError();
      if (record->pStop->load()) {
        DisconnectNamedPipe(listening.get());
        // A client that came and went is no reason to wait: one that does so
        // again and again would keep everyone else waiting.
        if (code != ERROR_NO_DATA) LSSerSleep(100, record->pStop);
      }
      continue;
    }
    // A caller over its share is not served; a new instance listens.
    const TClient client = ClientOf(listening.get());
    if (!Connections().Admit(listening.get(), client)) {
      LS_TRACE_LOG(LSSerLog(), 6, "PipeServer: not served, share taken: process %lu (%s)",
                   static_cast<unsigned long>(client.pid), LSU8(client.sid).c_str());
      parked.Park(std::move(listening));
      continue;
    }
    TLSHandle connected = std::move(listening);
    listening = CreateInstance(name, security, false);
    auto* request = new TSerThread(owner, record->pSer);
    request->hPipe = std::move(connected);  // closed with the record unless its thread takes it
    request->pStop = record->pStop;
    const HANDLE served = request->hPipe.get();
    ++g_activeRequests;
    if (!StartRequestThread(request)) {
      --g_activeRequests;
      Connections().Release(served);
    }
    request->Release();
  }
  parked.Reap(true);
  LS_TRACE_LOG(LSSerLog(), 3, "OUT: PipeServer");
  record->bStarted = false;
  record->Release();
  return 0;
}
