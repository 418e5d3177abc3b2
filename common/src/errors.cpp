/*
 * Keeps one pending error per handler under a mutex, builds error records whose detail joins the
 * system text for a code with the code, source and line, and shows message boxes through one
 * routine. A global hook can take over every box, and a silent owner suppresses them, returning a
 * preset answer. ShowLSError reads the owner's pending error, traces and shows it, then clears it.
 */
#include "ls/errors.h"

#include <cwchar>

#include "handles/handle.h"
#include "ls/owner.h"
#include "ls/system.h"
#include "ls/trace.h"

void TLSErrHandler::Clear() {
  std::lock_guard lock(mutex_);
  hasError_ = false;
  info_ = TLSErrorInfo{};
}

void TLSErrHandler::Record(const TLSErrorInfo& info) {
  std::lock_guard lock(mutex_);
  // First error wins: later ones are dropped until Clear, so the report names the first failing
  // step.
  if (hasError_) return;
  hasError_ = true;
  info_ = info;
}

bool TLSErrHandler::HasError() const {
  std::lock_guard lock(mutex_);
  return hasError_;
}

TLSErrorInfo TLSErrHandler::Get() const {
  std::lock_guard lock(mutex_);
  return info_;
}

void ClearLSError(TLSErrHandler* handler) {
  if (handler) handler->Clear();
}

std::wstring LSSystemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const TLSLocalMem owned(buffer);
  std::wstring text;
  if (length && buffer) text.assign(buffer, length);
  // System texts end in a line break, which is trimmed; a code without text falls back to "Error "
  // and the number, such as "Error 1234".
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) text = L"Error " + std::to_wstring(code);
  return text;
}

void SetDefError(TLSErrHandler* handler, bool result, const wchar_t* source, int line, DWORD code,
                 const std::wstring& summary) {
  if (!handler) return;
  TLSErrorInfo info;
  info.result = result;
  info.code = code;
  info.number = 1000;
  info.summary = summary;
  info.detail = LSSystemErrorText(code) + L" [" + std::to_wstring(code) + L" " + (source ? source : L"") +
                L" " + std::to_wstring(line) + L"]";
  handler->Record(info);
}

bool SetLSFailure(TLSErrHandler* handler, const wchar_t* source, int line, DWORD code,
                  const std::wstring& summary, const std::wstring& text) {
  if (!handler) return false;
  // Clears first so this failure replaces any earlier one, and always returns false so callers can
  // return its result.
  handler->Clear();
  TLSErrorInfo info;
  info.result = false;
  info.code = code;
  info.number = 1000;
  info.summary = summary;
  info.detail = (text.empty() ? LSSystemErrorText(code) : text) + L" [" + std::to_wstring(code) + L" " +
                (source ? source : L"") + L" " + std::to_wstring(line) + L"]";
  handler->Record(info);
  return false;
}

void SetLSErrorText(TLSErrHandler* handler, int number, const std::wstring& summary,
                    const std::wstring& detail) {
  if (!handler) return;
  TLSErrorInfo info;
  info.result = false;
  info.number = number;
  info.summary = summary;
  info.detail = detail;
  handler->Record(info);
}

bool GetLSError(TLSErrHandler* handler, TLSErrorInfo* out) {
  // A null out only asks whether an error is pending.
  if (!handler || !handler->HasError()) return false;
  if (out) *out = handler->Get();
  return true;
}

namespace {

std::mutex g_hookMutex;
TLSMessageHook g_hook;

int ShowMessage(TLSOwner* owner, HWND parent, TLSMsgKind kind, const std::wstring& title,
                const std::wstring& text, UINT style, int silentAnswer) {
  {
    std::lock_guard lock(g_hookMutex);
    // An installed hook takes every message, even for a silent owner, and its answer is returned
    // in place of the box's.
    if (g_hook) return g_hook(kind, title, text);
  }
  if (owner && owner->IsSilent()) {
    LS_TRACE_LOG(owner->Trace(), 3, "Message not shown (silent): %s | %s", LSU8(title).c_str(),
                 LSU8(text).c_str());
    // Silent owners get silentAnswer without a box: IDOK for the plain messages, the caller's
    // choice for questions.
    return silentAnswer;
  }
  if (!parent && owner) parent = owner->ParentWindow();
  return MessageBoxW(parent, text.c_str(), title.c_str(), style | MB_SETFOREGROUND);
}

}  // namespace

void SetLSMessageHook(TLSMessageHook hook) {
  std::lock_guard lock(g_hookMutex);
  g_hook = std::move(hook);
}

int TLSError::StdErrorMsg(TLSOwner* owner, HWND parent, const std::wstring& title, const std::wstring& text) {
  return ShowMessage(owner, parent, TLSMsgKind::Error, title, text, MB_OK | MB_ICONERROR, IDOK);
}

int TLSError::StdAskMsg(TLSOwner* owner, HWND parent, const std::wstring& title, const std::wstring& text,
                        int silentAnswer) {
  return ShowMessage(owner, parent, TLSMsgKind::Ask, title, text, MB_YESNO | MB_ICONQUESTION, silentAnswer);
}

int TLSError::StdHinweisMsg(TLSOwner* owner, HWND parent, const std::wstring& title,
                            const std::wstring& text) {
  return ShowMessage(owner, parent, TLSMsgKind::Hint, title, text, MB_OK | MB_ICONINFORMATION, IDOK);
}

int TLSError::StdWarningMsg(TLSOwner* owner, HWND parent, const std::wstring& title,
                            const std::wstring& text) {
  return ShowMessage(owner, parent, TLSMsgKind::Warning, title, text, MB_OK | MB_ICONWARNING, IDOK);
}

bool TLSError::ShowLSError(TLSOwner* owner, HWND parent) {
  if (!owner) return false;
  TLSErrorInfo info;
  if (!GetLSError(owner->ErrHandler(), &info)) return false;
  LS_TRACE_LOG(owner->Trace(), 3, "Error: %s | %s", LSU8(info.summary).c_str(), LSU8(info.detail).c_str());
  // The error is traced in any case, shown unless the owner is fully silent, and then cleared so
  // it is reported once.
  if (!owner->HasFlag(LS_OWNER_FULL_SILENT)) StdErrorMsg(owner, parent, info.summary, info.detail);
  owner->ErrHandler()->Clear();
  return true;
}

int TLSError::StdBootAskMsg(TLSOwner* owner, HWND parent, bool force, const std::wstring& title,
                            const std::wstring& text) {
  // Without force the question is only asked while a restart is pending; otherwise the answer is
  // IDNO.
  if (!force && !LSRestartPending()) return IDNO;
  const int answer = StdAskMsg(owner, parent, title, text);
  if (answer == IDYES && !LSRequestRestart()) {
    // The user expects the restart: say why it does not come.
    StdErrorMsg(owner, parent, title, LSSystemErrorText(GetLastError()));
  }
  return answer;
}
