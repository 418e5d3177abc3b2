// Prompts that Ambrel.exe shows on behalf of a process that cannot show them
// itself (one without a desktop, or one that must not block on a window).
//
// The exchange goes through the user's registry, below
//   HKCU\{settings key}\SESSIONID
// with "System\WOW6432Common\" in front on 64-bit Windows, so that 32-bit and
// 64-bit programs meet at one key. For a session identifier {id}:
//   1. the requester writes SESSTITLE{id} and SESSPROMPT{id} (texts) and, for
//      the file prompts, SESSANSWER{id} (the suggested file name);
//   2. it starts  Ambrel.exe /{KIND}_PIPE -SESSIONID:{id}  and waits for it;
//   3. Ambrel shows the prompt and writes SESSANSWER{id} (where the prompt has
//      an answer) and SESSABORT{id}: "YES" when the user cancelled, else "NO";
//   4. the requester reads the answer and deletes the session's values.
// Only the requesting user's own hive is involved; the values hold no secret.
#pragma once

#include <windows.h>

#include <string>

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
  EMail,         // "/EMAIL_PIPE": not offered here (no mail client binding)
};

// The option text of a kind ("/ERRORMESSAGE_PIPE", ...).
const wchar_t* KVRSessionPromptOption(TSessionPromptKind kind);

// The key of the exchange below HKEY_CURRENT_USER (see above).
std::wstring KVRSessionKey(TLSOwner* owner);

// Ambrel's side: shows the prompt of the session and writes the answer (not the
// abort reply, which the caller writes with its cancelled flag). True when the
// prompt was shown; a missing request or EMail fails.
bool KVRShowSessionPrompt(TLSOwner* owner, HWND parent, TSessionPromptKind kind,
                          const std::wstring& sessionId, bool* cancelled);

// The requester's side: writes the request, starts program (Ambrel.exe) with
// the option and the session identifier, waits up to timeoutMs for it to end
// and reads the reply. answer (may be null) receives SESSANSWER. False when
// the program could not be started, did not end in time or left no reply.
bool KVRRequestSessionPrompt(TLSOwner* owner, const std::wstring& program, TSessionPromptKind kind,
                             const std::wstring& title, const std::wstring& text,
                             std::wstring* answer, bool* cancelled, DWORD timeoutMs);
