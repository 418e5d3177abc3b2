/*
 * Opens the mail program's compose window with an optional recipient, subject, body and
 * attachments through MAPISendMailW, which is loaded at run time from the system folder only. The
 * message structs mirror the API's layout field by field, because the call reads them by position.
 * A user abort counts as success with *cancelled set. Any other failure, including a missing DLL
 * or export, records an error for the owner and shows a message box over parent.
 */
#include "kvr/mail.h"

#include "ls/errors.h"
#include "handles/handle.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace {

// The wide Simple MAPI message of mapi32 (Windows 8 and later; the ANSI form
// would lose names outside the code page), declared here as the headers at
// hand carry only the ANSI one.
struct TMapiRecipDescW {
  ULONG reserved;
  ULONG recipClass;
  PWSTR name;
  PWSTR address;
  ULONG entryIdSize;
  PVOID entryId;
};
struct TMapiFileDescW {
  ULONG reserved;
  ULONG flags;
  ULONG position;
  PWSTR pathName;
  PWSTR fileName;
  PVOID fileType;
};
struct TMapiMessageW {
  ULONG reserved;
  PWSTR subject;
  PWSTR noteText;
  PWSTR messageType;
  PWSTR dateReceived;
  PWSTR conversationId;
  ULONG flags;
  PVOID originator;
  ULONG recipCount;
  TMapiRecipDescW* recips;
  ULONG fileCount;
  TMapiFileDescW* files;
};
using TMapiSendMailW = ULONG(WINAPI*)(ULONG_PTR session, ULONG_PTR uiParam, TMapiMessageW* message,
                                      ULONG flags, ULONG reserved);
// These are the values the call defines: success, user abort, and the flags that allow a logon
// prompt and show the compose dialog. The value 1 marks a primary recipient.
constexpr ULONG kMapiSuccess = 0;
constexpr ULONG kMapiUserAbort = 1;
constexpr ULONG kMapiLogonUi = 0x00000001;
constexpr ULONG kMapiDialog = 0x00000008;
constexpr ULONG kMapiTo = 1;

}  // namespace

bool SendEMail(TLSOwner* owner, HWND parent, const std::wstring& to, const std::wstring& subject,
               const std::wstring& body, const std::vector<std::wstring>& attachments, bool* cancelled) {
  TLSTraceScope trace(LSLog(owner), "TLSTools::SendEMail", "%zu attachments", attachments.size());
  const TLSLibrary mapi(LoadLibraryExW(L"mapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  auto send = mapi ? reinterpret_cast<TMapiSendMailW>(
                         reinterpret_cast<void*>(GetProcAddress(mapi.get(), "MAPISendMailW")))
                   : nullptr;
  // Starts as a value that is neither success nor abort, so a missing DLL or export ends on the
  // failure path.
  ULONG result = ~0UL;
  if (send) {
    // These are writable copies, because the API takes non-const pointers. They must stay alive
    // until send returns.
    std::wstring subjectText = subject, noteText = body, name = to, address = L"SMTP:" + to;
    std::vector<std::wstring> paths(attachments.begin(), attachments.end());
    std::vector<TMapiFileDescW> files;
    for (std::wstring& path : paths) {
      // Empty paths are skipped, so fileCount can be smaller than attachments.size().
      if (!path.empty()) files.push_back({0, 0, ~0UL, path.data(), nullptr, nullptr});
    }
    TMapiRecipDescW recipient{0, kMapiTo, name.data(), address.data(), 0, nullptr};
    TMapiMessageW message{};
    message.subject = subjectText.data();
    message.noteText = noteText.data();
    // With no recipient, the count and pointer stay zero from value-initialisation, and the user
    // enters the address in the dialog.
    if (!to.empty()) {
      message.recipCount = 1;
      message.recips = &recipient;
    }
    if (!files.empty()) {
      message.fileCount = static_cast<ULONG>(files.size());
      message.files = files.data();
    }
    result = send(0, reinterpret_cast<ULONG_PTR>(parent), &message, kMapiDialog | kMapiLogonUi, 0);
  }
  *cancelled = result != kMapiSuccess;
  if (result == kMapiSuccess || result == kMapiUserAbort) return trace.Result(true);
  // Nothing was sent and the user is waiting for a mail window: say why.
  SetLSErrorText(LSErr(owner), 1000, L"TLSTools::SendEMail failed!", XLS_ERR_NO_MAIL_PROGRAM(owner));
  TLSError::StdErrorMsg(owner, parent, XLS_TXT_BZN_AMBREL(owner), XLS_ERR_NO_MAIL_PROGRAM(owner));
  return trace.Result(false);
}
