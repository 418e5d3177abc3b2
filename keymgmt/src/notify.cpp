/*
 * Passes notifications between processes for the current user. Senders OR bits into a shared LONG
 * and signal a named auto-reset event. One listener thread per process waits on that event, swaps
 * the word to zero and hands the collected bits to a callback. All objects are named by the user's
 * SID and get an access list for SYSTEM and that user. The listener prefers a Global word and
 * falls back to a Local one. A sender opens whichever exists; a service sending for another user
 * may create the Global word and keep it for the life of the process.
 */
#include "kvr/notify.h"

#include <map>
#include <mutex>
#include <string>

#include "ls/errors.h"
#include "handles/handle.h"
#include "ls/system.h"
#include "ls/trace.h"

namespace {

constexpr const wchar_t* kSource = L"KVRNotify";

std::wstring EventName(const std::wstring& sid) { return L"Global\\Ambrel.Notify." + sid; }
// space is "Global" or "Local", which places the word in that kernel namespace.
std::wstring BitsName(const wchar_t* space, const std::wstring& sid) {
  return std::wstring(space) + L"\\Ambrel.NotifyBits." + sid;
}

// An access list for SYSTEM and the user alone.
std::wstring UserAndSystemSddl(const std::wstring& sid) { return L"D:P(A;;GA;;;SY)(A;;GA;;;" + sid + L")"; }

// A mapped word of pending bits.
class TBits {
 public:
  // Open and Create replace the held view only on success; a failed call leaves the current one in
  // place.
  bool Open(const std::wstring& name) {
    return Attach(TLSHandle(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str())));
  }
  bool Create(const std::wstring& name, TLSSecurityAttributes& security) {
    // The mapping is pagefile-backed, sizeof(LONG) bytes, and zero when new. If the name already
    // exists, CreateFileMappingW opens the existing object, so bits that are already raised
    // survive.
    return Attach(TLSHandle(CreateFileMappingW(INVALID_HANDLE_VALUE, security.get(), PAGE_READWRITE, 0,
                                               sizeof(LONG), name.c_str())));
  }
  void Close() {
    view_.reset();
    mapping_.reset();
  }
  volatile LONG* Word() const { return static_cast<volatile LONG*>(view_.get()); }
  explicit operator bool() const { return static_cast<bool>(view_); }

 private:
  bool Attach(TLSHandle mapping) {
    if (!mapping) return false;
    TLSMappedView view(MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(LONG)));
    if (!view) return false;
    view_ = std::move(view);
    mapping_ = std::move(mapping);
    return true;
  }

  TLSHandle mapping_;
  TLSMappedView view_;  // after the mapping: it goes first
};

// Holds this process's single listener; a non-null thread means it is running. mutex serialises
// start and close. The thread reads the fields without it.
struct TListener {
  std::mutex mutex;
  TLSHandle thread;
  TLSHandle event;
  TLSHandle stop;
  TBits global, local;
  std::wstring sid;
  TLSOwnerRef owner;
  TLSNotifyProc proc = nullptr;
  HWND window = nullptr;
};

TListener& Listener() {
  static TListener listener;
  return listener;
}

// Global bit words this process created for other users' listeners (the
// service): kept while the process lives, so that no raised bit is lost.
struct TCreated {
  std::mutex mutex;
  // The map is keyed by SID. Holding the mapping keeps the named object alive when no listener has
  // it open.
  std::map<std::wstring, TBits> bits;
};

TCreated& Created() {
  static TCreated created;
  return created;
}

DWORD WINAPI NotifyThread(void*) {
  TListener& l = Listener();
  HANDLE handles[] = {l.stop.get(), l.event.get()};
  // stop is at index 0, so it wins when both are signalled. Any result other than the event being
  // signalled, including a wait failure, ends the thread.
  while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    // A global word may have been put up by the service after we started.
    if (!l.global) l.global.Open(BitsName(L"Global", l.sid));
    DWORD events = 0;
    // InterlockedExchange reads and clears the word in one step, so no bit ORed in by a sender is
    // lost. Bits raised after the exchange come with the next signal.
    if (l.global) events |= static_cast<DWORD>(InterlockedExchange(l.global.Word(), 0));
    if (l.local) events |= static_cast<DWORD>(InterlockedExchange(l.local.Word(), 0));
    // The callback runs on this thread without the mutex held.
    if (events && l.proc) l.proc(l.owner.get(), &events, l.window);
  }
  return 0;
}

// Leaves thread alone: the caller resets it, after waiting for it if it ran.
void CloseListener(TListener& l) {
  l.event.reset();
  l.stop.reset();
  l.global.Close();
  l.local.Close();
  l.owner.reset();
  l.proc = nullptr;
  l.window = nullptr;
}

// Creates a global bit word as the service itself: the user it may be working
// for has no right to create global objects.
bool CreateGlobalBits(const std::wstring& sid) {
  TCreated& created = Created();
  std::lock_guard lock(created.mutex);
  // A word already created for this SID is reused.
  if (created.bits.count(sid)) return true;
  HANDLE token = nullptr;
  // Drops any impersonation so the mapping is created under the process's own token. Without a
  // thread token, OpenThreadToken fails and nothing is reverted.
  if (OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, &token)) RevertToSelf();
  const TLSHandle impersonation(token);
  TLSSecurityAttributes security(UserAndSystemSddl(sid));
  TBits bits;
  const bool ok = security.Valid() && bits.Create(BitsName(L"Global", sid), security);
  // The saved token is put back whether or not creation succeeded.
  if (impersonation) SetThreadToken(nullptr, impersonation.get());
  if (ok) created.bits[sid] = std::move(bits);
  return ok;
}

}  // namespace

bool DoStartLSNotifyThread(TLSOwner* owner, TLSNotifyProc proc, HWND window, HANDLE* thread) {
  TListener& l = Listener();
  std::lock_guard lock(l.mutex);
  // Only one listener may run per process; a second start fails and leaves the first untouched.
  if (l.thread) return false;
  l.sid = LSCurrentUserSid();
  TLSSecurityAttributes security(UserAndSystemSddl(l.sid));
  bool ok = !l.sid.empty() && security.Valid();
  if (ok) {
    // This is an auto-reset event, so each SetEvent wakes the thread once.
    l.event.reset(CreateEventW(security.get(), FALSE, FALSE, EventName(l.sid).c_str()));
    l.stop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ok = l.event && l.stop;
  }
  if (ok && !l.global.Create(BitsName(L"Global", l.sid), security)) {
    // Without the right to create global objects: a word for this session.
    ok = l.local.Create(BitsName(L"Local", l.sid), security);
  }
  if (ok) {
    l.owner = TLSOwnerRef(owner);
    l.proc = proc;
    l.window = window;
    l.thread.reset(CreateThread(nullptr, 0, &NotifyThread, nullptr, 0, nullptr));
    ok = static_cast<bool>(l.thread);
  }
  if (!ok) {
    SetDefError(LSErr(owner), false, kSource, __LINE__, GetLastError(), L"DoStartLSNotifyThread failed!");
    CloseListener(l);
  }
  // On failure the thread handle is null, so *thread receives null.
  if (thread) *thread = l.thread.get();
  LS_TRACE_LOG(LSLog(owner), 3, "DoStartLSNotifyThread: RetVal = %d", ok);
  return ok;
}

bool DoCloseLSNotifyThread(TLSOwner* owner, HANDLE* thread) {
  TListener& l = Listener();
  std::lock_guard lock(l.mutex);
  if (thread) *thread = nullptr;
  if (!l.thread) return false;
  // Close holds the mutex while it waits forever, so the callback must not call start or close.
  SetEvent(l.stop.get());
  WaitForSingleObject(l.thread.get(), INFINITE);
  l.thread.reset();
  CloseListener(l);
  LS_TRACE_LOG(LSLog(owner), 3, "DoCloseLSNotifyThread");
  return true;
}

bool DoSetLSNotifyEvent(TLSOwner* owner, DWORD bits, bool) {
  const std::wstring sid = LSCurrentUserSid();
  if (sid.empty()) return false;
  const TLSHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, EventName(sid).c_str()));
  // The event is only opened, never created, so this fails when the user has no listener.
  if (!event) return false;  // nobody listens
  TBits word;
  // Tries Global, then Local. Only as a last resort does it create the Global word (the service
  // case), and then opens it.
  if (!word.Open(BitsName(L"Global", sid)) && !word.Open(BitsName(L"Local", sid)) && CreateGlobalBits(sid)) {
    word.Open(BitsName(L"Global", sid));
  }
  // Bits are ORed in before the event is signalled, so the listener's exchange finds them.
  if (word) InterlockedOr(word.Word(), static_cast<LONG>(bits));
  const bool ok = word && SetEvent(event.get());
  word.Close();
  LS_TRACE_LOG(LSLog(owner), 4, "DoSetLSNotifyEvent: %lu, RetVal = %d", static_cast<unsigned long>(bits), ok);
  return ok;
}
