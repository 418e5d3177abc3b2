#include "dialog_set.h"

#include <string>

#include "ls/errors.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace {

bool CopyText(HWND owner, const std::wstring& text) {
  if (!OpenClipboard(owner)) return false;
  EmptyClipboard();
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  bool ok = false;
  if (memory) {
    if (void* data = GlobalLock(memory)) {
      memcpy(data, text.c_str(), bytes);
      GlobalUnlock(memory);
      ok = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    }
    if (!ok) GlobalFree(memory);
  }
  CloseClipboard();
  return ok;
}

bool NotInThisBuild(TLSOwner* owner, const wchar_t* summary, bool* cancelled) {
  if (cancelled) *cancelled = false;
  SetLSErrorText(owner ? owner->ErrHandler() : nullptr, 1000, summary,
                 L"This dialog is not part of this build.");
  return false;
}

}  // namespace

bool DYN_DoInputSupport(TLSOwner* owner, HWND parent) {
  const std::wstring report = XLS_PROGRAM_NAME(owner) + L"\r\n" + XLS_TXT_VERSION(owner) + L": " +
                              FLS_GETBUILDVER() + L"\r\n" + XLS_TXT_TRACE_FOLDER(owner) + L": " +
                              LSTraceFolder();
  const int answer = TLSError::StdAskMsg(owner, parent, XLS_TXT_BZN_SUPPORT_ORDER(owner),
                                         report + L"\r\n\r\n" + XLS_ASK_COPY_SUPPORT(owner));
  if (answer == IDYES) CopyText(parent, report);
  return true;
}

bool DYN_DoInputStpManager(TLSOwner* owner, HWND, int, bool* cancelled) {
  return NotInThisBuild(owner, L"TOstrelDyn::DYN_DoInputStpManager failed!", cancelled);
}

bool DYN_DoInputCryptProp(TLSOwner* owner, HWND, bool* cancelled) {
  return NotInThisBuild(owner, L"TOstrelDyn::DYN_DoInputCryptProp failed!", cancelled);
}
