/*
 * Lets one process ask the user something through another program. The requester creates a
 * message-mode named pipe whose name carries a session id, starts the program with a prompt option
 * and that id, and waits for it to connect. The answering side connects, checks that the pipe's
 * server runs as the same user, reads one request made of three zero-ended strings, and shows a
 * message box, a file dialog or a mail. It then writes one reply back, which is empty when the
 * prompt has no answer. The requester accepts only the process it started and allows one exchange
 * per pipe. It then waits for that process to end and reads a registry abort flag keyed by the
 * session id, which its destructor deletes.
 */
#include "kvr/session_prompt.h"

#include <commdlg.h>

#include <algorithm>
#include <memory>
#include <type_traits>
#include <utility>
#include <string>
#include <vector>

#include "ambrel/options.h"
#include "kvr/mail.h"
#include "ls/cmdquote.h"
#include "ls/errors.h"
#include "handles/handle.h"
#include "ls/reg.h"
#include "ls/system.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace {

constexpr wchar_t kSource[] = L"KVRPrompt";

// Joins a value-name prefix and a session id, e.g. SESSABORT and 42.7 give SESSABORT42.7.
std::wstring Name(const wchar_t* prefix, const std::wstring& id) { return prefix + id; }

// Uses the open dialog for FindFile and the save dialog for every other kind, prefilled with
// *name. Returns false only when the dialog itself fails. Closing the dialog leaves *name
// unchanged, sets *cancelled and still returns true.
bool AskFileName(TLSOwner* owner, HWND parent, TSessionPromptKind kind, const std::wstring& title,
                 std::wstring* name, bool* cancelled) {
  // The buffer starts zeroed and the copy takes at most size-1 characters, so the suggested name
  // stays zero-ended even when it is too long.
  std::vector<wchar_t> buffer(32768, L'\0');
  name->copy(buffer.data(), std::min(name->size(), buffer.size() - 1));
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  // Falls back to the owner's window when no parent is given; with neither, the dialog has no
  // owner.
  ofn.hwndOwner = parent ? parent : (owner ? owner->ParentWindow() : nullptr);
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<DWORD>(buffer.size());
  ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
  ofn.Flags = OFN_NOCHANGEDIR | OFN_EXPLORER | OFN_LONGNAMES;
  BOOL chosen;
  if (kind == TSessionPromptKind::FindFile) {
    ofn.Flags |= OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    chosen = GetOpenFileNameW(&ofn);
  } else {
    ofn.Flags |= OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
    chosen = GetSaveFileNameW(&ofn);
  }
  // CommDlgExtendedError returns zero when the user merely closed the dialog, so only a non-zero
  // code is an error.
  if (!chosen) {
    const DWORD error = CommDlgExtendedError();
    if (error != 0) {
      SetDefError(LSErr(owner), false, kSource, __LINE__, error, L"TOstrelTools::DoSaveFileAsPipe failed!");
      return false;
    }
    *cancelled = true;
    return true;
  }
  *name = buffer.data();
  return true;
}

// Requests and replies are single messages of UTF-16 text; a request holds
// the title, the text and the suggested answer, each ended by a zero.
constexpr DWORD kMaxMessageBytes = 64 * 1024;
// How long the answering side waits for a busy pipe instance before its second and last connection
// attempt.
constexpr DWORD kConnectWaitMs = 5000;

// Identifiers become part of a pipe name: letters, digits, '.', '-' and '_'.
bool IsValidSessionId(const std::wstring& id) {
  // The 64-character cap keeps pipe and registry value names bounded, and the allowed set excludes
  // backslashes and other path separators.
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'.' ||
           c == L'-' || c == L'_';
  });
}

std::wstring PipeName(const std::wstring& id) { return L"\\\\.\\pipe\\Ambrel.Prompt." + id; }

// Title "T", text "Hi" and an empty suggestion give T\0Hi\0\0, six characters.
std::wstring EncodeRequest(const std::wstring& title, const std::wstring& text,
                           const std::wstring& suggestion) {
  std::wstring message;
  for (const std::wstring* part : {&title, &text, &suggestion}) {
    message += *part;
    message += L'\0';
  }
  return message;
}

// Takes exactly three zero-ended parts. It fails when a terminator is missing or when characters
// follow the third part, so T\0Hi\0\0 decodes while T\0Hi\0 does not.
bool DecodeRequest(const std::wstring& message, std::wstring* title, std::wstring* text,
                   std::wstring* suggestion) {
  std::wstring* parts[] = {title, text, suggestion};
  size_t at = 0;
  for (std::wstring* part : parts) {
    const size_t end = message.find(L'\0', at);
    if (end == std::wstring::npos) return false;
    part->assign(message, at, end - at);
    at = end + 1;
  }
  return at == message.size();
}

// One overlapped call on the pipe, waited for until it completes, `process`
// (may be null) ends or the time is up; the call is cancelled then.
template <class Call>
bool Overlapped(HANDLE pipe, HANDLE process, DWORD timeoutMs, DWORD* transferred, Call call) {
  TLSHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return false;
  OVERLAPPED ov{};
  ov.hEvent = event.get();
  // The call finished at once; its byte count still comes from the OVERLAPPED structure.
  if (call(&ov)) return GetOverlappedResult(pipe, &ov, transferred, FALSE) != FALSE;
  DWORD error = GetLastError();
  // ConnectNamedPipe reports a client that connected before the call this way, and it counts as
  // success.
  if (error == ERROR_PIPE_CONNECTED) return true;
  if (error != ERROR_IO_PENDING) return false;
  const HANDLE waits[] = {event.get(), process};
  // Only index 0, the event, means the I/O finished. The process ending (index 1), a timeout or a
  // failed wait all lead to cancelling.
  const DWORD woke = WaitForMultipleObjects(process ? 2 : 1, waits, FALSE, timeoutMs);
  if (woke != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &ov);
    // Waiting for the cancelled call to settle keeps the system from writing into ov or the
    // caller's buffer after this function returns.
    GetOverlappedResult(pipe, &ov, transferred, TRUE);
    // Set after the cleanup calls so the caller sees why the wait ended; a process that ended is
    // reported as a broken pipe.
    SetLastError(woke == WAIT_TIMEOUT ? ERROR_TIMEOUT : ERROR_BROKEN_PIPE);
    return false;
  }
  return GetOverlappedResult(pipe, &ov, transferred, FALSE) != FALSE;
}

// Reads one message of at most kMaxMessageBytes from a pipe in message mode.
bool ReadMessage(HANDLE pipe, HANDLE process, DWORD timeoutMs, std::wstring* message) {
  // 32768 characters, the same 64 KiB the pipe buffers are created with; in message mode a longer
  // message fails instead of being cut.
  std::vector<wchar_t> buffer(kMaxMessageBytes / sizeof(wchar_t));
  DWORD read = 0;
  const bool ok = Overlapped(pipe, process, timeoutMs, &read, [&](OVERLAPPED* ov) {
    return ReadFile(pipe, buffer.data(), kMaxMessageBytes, nullptr, ov) != FALSE;
  });
  // An odd byte count cannot be UTF-16 text and is rejected.
  if (!ok || read % sizeof(wchar_t) != 0) return false;
  message->assign(buffer.data(), read / sizeof(wchar_t));
  return true;
}

bool WriteMessage(HANDLE pipe, HANDLE process, DWORD timeoutMs, const std::wstring& message) {
  const DWORD bytes = static_cast<DWORD>(message.size() * sizeof(wchar_t));
  // Refuses anything the reader's 64 KiB buffer could not take.
  if (bytes > kMaxMessageBytes) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  DWORD written = 0;
  // A short write counts as a failure.
  return Overlapped(
             pipe, process, timeoutMs, &written,
             [&](OVERLAPPED* ov) { return WriteFile(pipe, message.data(), bytes, nullptr, ov) != FALSE; }) &&
         written == bytes;
}

// Whether the process at the other end of a pipe runs as this thread's user:
// nobody else learns what the user is asked or answers.
bool PeerIsThisUser(HANDLE pipe, bool peerIsServer) {
  // peerIsServer picks whose process id is asked for. The answering side checks the server this
  // way; the requester checks process ids in AcceptAnswerer instead.
  ULONG peer = 0;
  const BOOL known =
      peerIsServer ? GetNamedPipeServerProcessId(pipe, &peer) : GetNamedPipeClientProcessId(pipe, &peer);
  const std::wstring own = LSCurrentUserSid();
  // An empty own SID fails the check, so two unknown users never compare equal.
  return known && !own.empty() && LSProcessUserSid(peer) == own;
}

// Ambrel's end of a session's pipe; null when no requester of this user waits on it.
TLSHandle ConnectToRequester(const std::wstring& id) {
  const std::wstring name = PipeName(id);
  // If every instance is busy, waits up to kConnectWaitMs for one to free up and tries once more;
  // any other failure ends the loop at once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Identification only: the requester learns who answers, it cannot act as us.
    TLSHandle pipe(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                               nullptr));
    if (pipe) {
      // Reading in message mode keeps each request to one ReadFile, matching how the requester
      // writes.
      DWORD mode = PIPE_READMODE_MESSAGE;
      if (!PeerIsThisUser(pipe.get(), true) ||
          !SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) {
        // A pipe whose server runs as another user is dropped before anything is read from it.
        return TLSHandle();
      }
      return pipe;
    }
    if (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeW(name.c_str(), kConnectWaitMs)) break;
  }
  return TLSHandle();
}

}  // namespace

// Each kind has the command-line option that starts the answering side; a value outside the enum
// yields an empty string.
const wchar_t* KVRSessionPromptOption(TSessionPromptKind kind) {
  switch (kind) {
    case TSessionPromptKind::ErrorMessage:
      return L"/ERRORMESSAGE_PIPE";
    case TSessionPromptKind::Registry:
      return L"/CHKREGISTRY_PIPE";
    case TSessionPromptKind::Support:
      return L"/SUPPORT_PIPE";
    case TSessionPromptKind::YesNoAll:
      return L"/YESNOALL_PIPE";
    case TSessionPromptKind::SaveFileAs:
      return L"/GETSAVEFILEAS_PIPE";
    case TSessionPromptKind::ImportSave:
      return L"/IMPORTSAVE_PIPE";
    case TSessionPromptKind::OpenOrSave:
      return L"/OPENORSAVE_PIPE";
    case TSessionPromptKind::FindFile:
      return L"/FINDFILE_PIPE";
    case TSessionPromptKind::EMail:
      return L"/EMAIL_PIPE";
  }
  return L"";
}

std::optional<TSessionPromptKind> KVRSessionPromptKind(std::wstring_view option) {
  using K = TSessionPromptKind;
  // Only the normalised text is compared, and it must equal one of the option strings exactly.
  const std::wstring text = ambrel::NormaliseOption(option);
  for (const K kind : {K::ErrorMessage, K::Registry, K::Support, K::YesNoAll, K::SaveFileAs, K::ImportSave,
                       K::OpenOrSave, K::FindFile, K::EMail}) {
    if (text == KVRSessionPromptOption(kind)) return kind;
  }
  return std::nullopt;
}

std::wstring KVRSessionKey(TLSOwner* owner) {
  const std::wstring settings = owner ? owner->SettingsKey() : std::wstring();
  return (TLSSystem::Is64() ? L"System\\WOW6432Common\\" : L"") + settings + L"\\SESSIONID";
}

// Answering side. Fails with an error text naming a missing session id when the id is invalid, or
// a missing prompt when no request could be connected to, read or decoded.
bool KVRShowSessionPrompt(TLSOwner* owner, HWND parent, TSessionPromptKind kind,
                          const std::wstring& sessionId, bool* cancelled) {
  TLSTrace* log = LSLog(owner);
  LS_TRACE_LOG(log, 3, "IN: KVRShowSessionPrompt: %s, session %s", LSU8(KVRSessionPromptOption(kind)).c_str(),
               LSU8(sessionId).c_str());
  bool cancel = false;
  std::wstring title, text, answer;
  const bool validId = IsValidSessionId(sessionId);
  TLSHandle pipe = validId ? ConnectToRequester(sessionId) : TLSHandle();
  std::wstring request;
  // Reads with no time limit and no process to watch, because the requester writes its request
  // right after accepting this connection.
  bool ok = pipe && ReadMessage(pipe.get(), nullptr, INFINITE, &request) &&
            DecodeRequest(request, &title, &text, &answer);
  if (!ok) {
    SetLSErrorText(LSErr(owner), 1000, L"KVRShowSessionPrompt failed!",
                   validId ? XLS_ERR_NO_SESSION_PROMPT(owner) : XLS_ERR_NO_SESSION_ID(owner));
  }
  if (ok) {
    // An empty title is replaced by the default product title.
    if (title.empty()) title = XLS_TXT_BZN_AMBREL(owner);
    std::wstring reply;
    switch (kind) {
      case TSessionPromptKind::ErrorMessage:
        TLSError::StdErrorMsg(owner, parent, title, text);
        break;
      case TSessionPromptKind::Support:
        TLSError::StdHinweisMsg(owner, parent, title, text);
        break;
      case TSessionPromptKind::Registry:
        // The reply stays empty, so the outcome reaches the caller only through *cancelled.
        cancel = TLSError::StdAskMsg(owner, parent, title, text) != IDYES;
        break;
      case TSessionPromptKind::YesNoAll:
        // Yes is encoded as 0 and any other button as 2.
        reply = TLSError::StdAskMsg(owner, parent, title, text) == IDYES ? L"0" : L"2";
        break;
      case TSessionPromptKind::EMail:
        // The suggestion is passed as the single item of SendEMail's list; the reply stays empty.
        ok = SendEMail(owner, parent, L"", title, text, {answer}, &cancel);
        break;
      default:
        // Every remaining kind asks for a file name seeded with the suggestion. A cancelled dialog
        // sends an empty reply.
        ok = AskFileName(owner, parent, kind, title, &answer, &cancel);
        if (ok && !cancel) reply = answer;
        break;
    }
    // The requester waits for the reply even when the prompt has no answer.
    ok = WriteMessage(pipe.get(), nullptr, INFINITE, reply) && ok;
  }
  // *cancelled is written even on failure, and is then false unless a prompt was declined.
  if (cancelled) *cancelled = cancel;
  LS_TRACE_LOG(log, 3, "OUT: KVRShowSessionPrompt: RetVal = %d, cancelled = %d", ok, cancel);
  return ok;
}

// Process 4242 with counter 987654 gives 4242.987654, which passes IsValidSessionId; the counter
// separates ids made by one process.
std::wstring TSessionPromptRequest::NewSessionId() {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  return std::to_wstring(GetCurrentProcessId()) + L"." +
         std::to_wstring(static_cast<unsigned long long>(counter.QuadPart));
}

TSessionPromptRequest::TSessionPromptRequest(TLSOwner* owner, std::wstring sessionId)
    : owner_(owner), id_(std::move(sessionId)) {
  // Ours alone: the first and only instance of the name, open to this user
  // alone, and nobody from another machine.
  const std::wstring user = LSCurrentUserSid();
  // A protected DACL that grants generic all to the current user only, so nothing is inherited.
  TLSSecurityAttributes security(L"D:P(A;;GA;;;" + user + L")");
  if (!IsValidSessionId(id_)) {
    SetLastError(ERROR_INVALID_NAME);
  } else if (user.empty() || !security.Valid()) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
  } else {
    // FILE_FLAG_FIRST_PIPE_INSTANCE with a limit of one instance makes creation fail when the name
    // already exists. On any failure pipe_ stays empty, and the last error names the cause.
    pipe_.reset(CreateNamedPipeW(
        PipeName(id_).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        kMaxMessageBytes, kMaxMessageBytes, 0, security.get()));
  }
  if (!pipe_) LS_FAIL(LSErr(owner), kSource, L"TOstrelTools::RequestSessionPrompt failed!");
}

// Removes this session's abort flag, whether or not an exchange took place.
TSessionPromptRequest::~TSessionPromptRequest() {
  TLSReg(owner_).DelRegVal(HKEY_CURRENT_USER, KVRSessionKey(owner_), Name(L"SESSABORT", id_));
}

bool TSessionPromptRequest::Exchange(HANDLE process, const std::wstring& title, const std::wstring& text,
                                     std::wstring* answer, DWORD timeoutMs) {
  // All three steps share one deadline fixed at entry, so timeoutMs bounds the whole exchange
  // rather than each step.
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  const auto left = [&] {
    const ULONGLONG now = GetTickCount64();
    // Clamps to zero once past the deadline: with deadline 1000 and now 1200 a step waits 0 ms and
    // fails, instead of wrapping into a huge DWORD.
    return now >= deadline ? DWORD{0} : static_cast<DWORD>(deadline - now);
  };
  std::wstring reply;
  bool ok = pipe_ && AcceptAnswerer(process, left);
  // *answer serves as the outgoing suggestion and as the incoming result.
  ok = ok && WriteMessage(pipe_.get(), process, left(), EncodeRequest(title, text, answer ? *answer : L""));
  ok = ok && ReadMessage(pipe_.get(), process, left(), &reply);
  if (!ok) LS_FAIL(LSErr(owner_), kSource, L"TOstrelTools::RequestSessionPrompt failed!");
  pipe_.reset();  // one exchange per session
  // On failure the answer is cleared rather than left holding the suggestion. A second call fails
  // because pipe_ is now empty.
  if (answer) *answer = ok ? reply : std::wstring();
  return ok;
}

bool TSessionPromptRequest::AcceptAnswerer(HANDLE process, const std::function<DWORD()>& left) {
  // Without a process handle, only this process itself may connect.
  const DWORD expected = process ? GetProcessId(process) : GetCurrentProcessId();
  for (;;) {
    DWORD unused = 0;
    if (!Overlapped(pipe_.get(), process, left(), &unused,
                    [&](OVERLAPPED* ov) { return ConnectNamedPipe(pipe_.get(), ov) != FALSE; })) {
      return false;
    }
    ULONG client = 0;
    // Each round waits only for the time left, so repeated wrong clients cannot extend the
    // deadline.
    if (GetNamedPipeClientProcessId(pipe_.get(), &client) && client == expected) return true;
    // Someone else came first: it learns nothing, and the pipe waits again.
    LS_TRACE_LOG(LSLog(owner_), 3, "RequestSessionPrompt: session %s: process %lu refused", LSU8(id_).c_str(),
                 client);
    DisconnectNamedPipe(pipe_.get());
  }
}

// Returns false when the value cannot be read. Cancelled is set only when the value is exactly
// YES.
bool TSessionPromptRequest::AbortReply(bool* cancelled) {
  std::wstring abort;
  const bool ok =
      TLSReg(owner_).GetText(HKEY_CURRENT_USER, KVRSessionKey(owner_), Name(L"SESSABORT", id_), &abort);
  if (cancelled) *cancelled = ok && abort == L"YES";
  return ok;
}

// Requesting side from start to end: opens the pipe, launches the program, exchanges one message
// pair, waits for the program to exit and reads the abort flag. On any failure *answer is cleared
// and *cancelled is false.
bool KVRRequestSessionPrompt(TLSOwner* owner, const std::wstring& program, TSessionPromptKind kind,
                             const std::wstring& title, const std::wstring& text, std::wstring* answer,
                             bool* cancelled, DWORD timeoutMs) {
  const ULONGLONG started = GetTickCount64();
  TSessionPromptRequest request(owner);
  bool ok = request.IsOpen();
  TLSHandle process;
  if (ok) {
    // Option /YESNOALL_PIPE with id 4242.9 gives the program path, /YESNOALL_PIPE and
    // -SESSIONID:4242.9, with the path and the id argument quoted by LSQuoteArgument.
    std::wstring commandLine = LSQuoteArgument(program) + L" " + KVRSessionPromptOption(kind) + L" " +
                               LSQuoteArgument(L"-SESSIONID:" + request.SessionId());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // commandLine is a non-const string because CreateProcessW may modify the buffer it is given.
    ok = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi);
    if (ok) {
      const TLSHandle thread(pi.hThread);
      process.reset(pi.hProcess);
    } else {
      LS_FAIL(LSErr(owner), kSource, L"TOstrelTools::RequestSessionPrompt failed!");
    }
  }
  ok = ok && request.Exchange(process.get(), title, text, answer, timeoutMs);
  const ULONGLONG spent = GetTickCount64() - started;
  // The process gets whatever remains of timeoutMs to exit: with a 5000 ms timeout and 1200 ms
  // spent it waits 3800 ms, and once 5000 is spent it does not wait at all. Not exiting in time
  // fails the request even after a reply arrived.
  if (process &&
      WaitForSingleObject(process.get(), spent >= timeoutMs ? 0 : static_cast<DWORD>(timeoutMs - spent)) !=
          WAIT_OBJECT_0) {
    ok = false;
    SetDefError(LSErr(owner), false, kSource, __LINE__, ERROR_TIMEOUT,
                L"TOstrelTools::RequestSessionPrompt failed!");
  }
  // The abort flag is read only after the process has ended, and a flag that cannot be read fails
  // the request.
  ok = ok && request.AbortReply(cancelled);
  if (!ok && cancelled) *cancelled = false;
  if (!ok && answer) answer->clear();
  return ok;
}
