// Failure records and the standard message boxes.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>

class TLSOwner;

// One recorded failure.
struct TLSErrorInfo {
  bool result = true;    // the failing operation's result
  DWORD code = 0;        // system error code
  int number = 0;        // the library's error number (1000 for system failures)
  std::wstring summary;  // "{operation} failed!"
  std::wstring detail;   // "{system text} [{code} {source} {line}]"
};

// The owner's error record. The first failure after a clear is kept; later ones
// only replace it when nothing is recorded, so the root cause is what the user sees.
class TLSErrHandler {
 public:
  void Clear();
  void Record(const TLSErrorInfo& info);
  bool HasError() const;
  TLSErrorInfo Get() const;

 private:
  mutable std::mutex mutex_;
  bool hasError_ = false;
  TLSErrorInfo info_;
};

void ClearLSError(TLSErrHandler* handler);
// Records a failure: the detail text is "%s [%d %s %d]" of the system text for code,
// the code, the source name and the line; number 1000; summary as given.
void SetDefError(TLSErrHandler* handler, bool result, const wchar_t* source, int line, DWORD code,
                 const std::wstring& summary);
// Records a failure with a detail text of the caller's own (no system error).
void SetLSErrorText(TLSErrHandler* handler, int number, const std::wstring& summary,
                    const std::wstring& detail);
bool GetLSError(TLSErrHandler* handler, TLSErrorInfo* out);

// The system's message text for an error code, without the trailing line break.
std::wstring LSSystemErrorText(DWORD code);

// Records the current GetLastError() of the calling step: LS_FAIL(handler, L"CryptMain", L"X::Y failed!")
#define LS_FAIL(handler, source, summary) \
  SetDefError((handler), false, (source), __LINE__, ::GetLastError(), (summary))

// Records the failure of a step that stops the operation, replacing what an
// earlier step recorded: code, the detail text (the system's text for code
// when text is empty) with "[code source line]", number 1000. Returns false.
bool SetLSFailure(TLSErrHandler* handler, const wchar_t* source, int line, DWORD code,
                  const std::wstring& summary, const std::wstring& text);
// LS_FAIL with the step's own code and text:
// LS_FAIL_WITH(handler, L"paste", ERROR_NO_DATA, L"X::Y failed!", text)
#define LS_FAIL_WITH(handler, source, code, summary, text) \
  SetLSFailure((handler), (source), __LINE__, (code), (summary), (text))

// Kinds of the standard message boxes.
enum class TLSMsgKind { Error, Ask, Hint, Warning };

// Tests install a hook that answers message boxes instead of a person; it gets the
// kind, title and text and returns the button id (IDOK, IDYES, IDNO, ...).
using TLSMessageHook = std::function<int(TLSMsgKind, const std::wstring&, const std::wstring&)>;
void SetLSMessageHook(TLSMessageHook hook);

// The standard message boxes. A silent owner shows nothing: errors go to the trace
// log and questions get their default answer (IDNO unless given).
class TLSError {
 public:
  static int StdErrorMsg(TLSOwner* owner, HWND parent, const std::wstring& title, const std::wstring& text);
  static int StdAskMsg(TLSOwner* owner, HWND parent, const std::wstring& title, const std::wstring& text,
                       int silentAnswer = IDNO);
  static int StdHinweisMsg(TLSOwner* owner, HWND parent, const std::wstring& title, const std::wstring& text);
  static int StdWarningMsg(TLSOwner* owner, HWND parent, const std::wstring& title, const std::wstring& text);
  // The restart question after a setup. It is asked when force is set or
  // Windows has a restart pending (LSRestartPending); on yes the restart is
  // requested. Returns the answer, IDNO when nothing was asked.
  static int StdBootAskMsg(TLSOwner* owner, HWND parent, bool force, const std::wstring& title,
                           const std::wstring& text);
  // Shows the owner's recorded failure once (summary as title, detail as text)
  // and clears it. Returns false when nothing was recorded.
  static bool ShowLSError(TLSOwner* owner, HWND parent);
};
