// Prompts that Ambrel.exe shows on behalf of a process that cannot show them
// itself (one without a desktop, or one that must not block on a window).
//
// For a session identifier {id} (letters, digits, '.', '-', '_'):
//   1. the requester creates the pipe \\.\pipe\Ambrel.Prompt.{id} (first and
//      only instance, open to this user alone, no remote clients); it answers
//      only the process it started, and Ambrel talks only to a requester that
//      runs as its own user;
//   2. it starts  Ambrel.exe /{KIND}_PIPE -SESSIONID:{id}  and waits for it to
//      connect; it then writes the request: title, text and suggested answer
//      (for the file prompts), UTF-16, each ended by a zero, in one message;
//   3. Ambrel shows the prompt and writes the answer as one message (empty
//      when the prompt has none), and at its end the abort reply SESSABORT{id}
//      below  HKCU\{settings key}\SESSIONID  ("System\WOW6432Common\" in front
//      on 64-bit Windows): "YES" when the user cancelled, else "NO";
//   4. the requester reads the answer, waits for Ambrel to end, reads the abort
//      reply and deletes it.
// The values hold no secret; the pipe lives only for the one exchange.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "handles/handle.h"
#include "ls/owner.h"

enum class TSessionPromptKind {
  ErrorMessage,  // "/ERRORMESSAGE_PIPE": an error text, OK
  Registry,      // "/CHKREGISTRY_PIPE": a yes/no question; no counts as cancel
  Support,       // "/SUPPORT_PIPE": an information text, OK
  YesNoAll,      // "/YESNOALL_PIPE": yes or no; the answer is "0" (yes) or "2" (no)
  SaveFileAs,    // "/GETSAVEFILEAS_PIPE": a file name to save under
  ImportSave,    // "/IMPORTSAVE_PIPE": a file name to save an import under
  OpenOrSave,    // "/OPENORSAVE_PIPE": a file name to open or save
  FindFile,      // "/FINDFILE_PIPE": an existing file
  EMail,         // "/EMAIL_PIPE": a new mail in the user's mail program; the
                 // suggestion is the file to attach
};

// The option text of a kind ("/ERRORMESSAGE_PIPE", ...).
const wchar_t* KVRSessionPromptOption(TSessionPromptKind kind);
// The kind an option names (case and blanks as the option parser takes them);
// nullopt for any other option.
std::optional<TSessionPromptKind> KVRSessionPromptKind(std::wstring_view option);

// The key of the exchange below HKEY_CURRENT_USER (see above).
std::wstring KVRSessionKey(TLSOwner* owner);

// Ambrel's side: shows the prompt of the session and writes the answer (not the
// abort reply, which the caller writes with its cancelled flag). True when the
// prompt was shown (for EMail: the message was handed to the user's mail
// program); false when the session has no valid identifier or no request, and
// for EMail when there is no mail program (the user is told).
bool KVRShowSessionPrompt(TLSOwner* owner, HWND parent, TSessionPromptKind kind,
                          const std::wstring& sessionId, bool* cancelled);

// The requester's side in steps, for callers that start Ambrel their own way
// (or play it in a test): creates the session's pipe.
class TSessionPromptRequest {
 public:
  static std::wstring NewSessionId();
  explicit TSessionPromptRequest(TLSOwner* owner, std::wstring sessionId = NewSessionId());
  ~TSessionPromptRequest();  // deletes the abort reply
  TSessionPromptRequest(const TSessionPromptRequest&) = delete;
  TSessionPromptRequest& operator=(const TSessionPromptRequest&) = delete;

  bool IsOpen() const { return static_cast<bool>(pipe_); }
  const std::wstring& SessionId() const { return id_; }
  // Waits for Ambrel to connect, hands the request over and reads the answer;
  // answer, may be null, holds the suggested answer on the way in. Only the
  // process started for the session may connect (it gives up when that process
  // ends); with process null, only this process itself. Any other client is
  // disconnected unanswered.
  bool Exchange(HANDLE process, const std::wstring& title, const std::wstring& text, std::wstring* answer,
                DWORD timeoutMs);
  // Reads Ambrel's abort reply once it has ended; false when there is none.
  bool AbortReply(bool* cancelled);

 private:
  // Connects the session's answering process (see Exchange); false on time-out
  // or when that process has ended.
  bool AcceptAnswerer(HANDLE process, const std::function<DWORD()>& left);

  TLSOwner* owner_;
  std::wstring id_;
  TLSHandle pipe_;
};

// The whole exchange: starts program (Ambrel.exe) with the option and a new
// session identifier, hands the request over and waits up to timeoutMs for the
// answer and the program's end. answer (may be null): the suggested answer in,
// the user's answer out. False when the program could not be started, did not
// connect or end in time, or left no abort reply.
bool KVRRequestSessionPrompt(TLSOwner* owner, const std::wstring& program, TSessionPromptKind kind,
                             const std::wstring& title, const std::wstring& text, std::wstring* answer,
                             bool* cancelled, DWORD timeoutMs);
