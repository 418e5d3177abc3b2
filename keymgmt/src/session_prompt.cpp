#include "kvr/session_prompt.h"

#include <commdlg.h>

#include <algorithm>
#include <vector>

#include "ls/cmdquote.h"
#include "ls/errors.h"
#include "ls/reg.h"
#include "ls/system.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace {

constexpr wchar_t kSource[] = L"KVRPrompt";

std::wstring Name(const wchar_t* prefix, const std::wstring& id) { return prefix + id; }

bool AskFileName(TLSOwner* owner, HWND parent, TSessionPromptKind kind, const std::wstring& title,
                 std::wstring* name, bool* cancelled) {
  std::vector<wchar_t> buffer(32768, L'\0');
  name->copy(buffer.data(), std::min(name->size(), buffer.size() - 1));
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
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
  if (!chosen) {
    const DWORD error = CommDlgExtendedError();
    if (error != 0) {
      SetDefError(owner ? owner->ErrHandler() : nullptr, false, kSource, __LINE__, error,
                  L"TOstrelTools::DoSaveFileAsPipe failed!");
      return false;
    }
    *cancelled = true;
    return true;
  }
  *name = buffer.data();
  return true;
}

}  // namespace

const wchar_t* KVRSessionPromptOption(TSessionPromptKind kind) {
  switch (kind) {
    case TSessionPromptKind::ErrorMessage: return L"/ERRORMESSAGE_PIPE";
    case TSessionPromptKind::Registry: return L"/CHKREGISTRY_PIPE";
    case TSessionPromptKind::Support: return L"/SUPPORT_PIPE";
    case TSessionPromptKind::YesNoAll: return L"/YESNOALL_PIPE";
    case TSessionPromptKind::SaveFileAs: return L"/GETSAVEFILEAS_PIPE";
    case TSessionPromptKind::ImportSave: return L"/IMPORTSAVE_PIPE";
    case TSessionPromptKind::OpenOrSave: return L"/OPENORSAVE_PIPE";
    case TSessionPromptKind::FindFile: return L"/FINDFILE_PIPE";
    case TSessionPromptKind::EMail: return L"/EMAIL_PIPE";
  }
  return L"";
}

std::wstring KVRSessionKey(TLSOwner* owner) {
  const std::wstring settings = owner ? owner->SettingsKey() : std::wstring();
  return (TLSSystem::Is64() ? L"System\\WOW6432Common\\" : L"") + settings + L"\\SESSIONID";
}

bool KVRShowSessionPrompt(TLSOwner* owner, HWND parent, TSessionPromptKind kind,
                          const std::wstring& sessionId, bool* cancelled) {
  TLSTrace* log = owner ? owner->Trace() : nullptr;
  LS_TRACE_LOG(log, 3, "IN: TOstrelTools::DoSessionPrompt: %s, session %s",
               LSU8(KVRSessionPromptOption(kind)).c_str(), LSU8(sessionId).c_str());
  bool cancel = false;
  TLSReg reg(owner);
  const std::wstring key = KVRSessionKey(owner);
  std::wstring title, text, answer;
  bool ok = !sessionId.empty() && kind != TSessionPromptKind::EMail &&
            reg.GetText(HKEY_CURRENT_USER, key, Name(L"SESSPROMPT", sessionId), &text);
  if (!ok) {
    SetLSErrorText(owner ? owner->ErrHandler() : nullptr, 1000,
                   L"TOstrelTools::DoSessionPrompt failed!",
                   sessionId.empty() ? L"No session identifier." : L"No prompt for this session.");
  }
  if (ok) {
    reg.GetText(HKEY_CURRENT_USER, key, Name(L"SESSTITLE", sessionId), &title);
    if (title.empty()) title = XLS_TXT_BZN_AMBREL(owner);
    reg.GetText(HKEY_CURRENT_USER, key, Name(L"SESSANSWER", sessionId), &answer);
    switch (kind) {
      case TSessionPromptKind::ErrorMessage:
        TLSError::StdErrorMsg(owner, parent, title, text);
        break;
      case TSessionPromptKind::Support:
        TLSError::StdHinweisMsg(owner, parent, title, text);
        break;
      case TSessionPromptKind::Registry:
        cancel = TLSError::StdAskMsg(owner, parent, title, text) != IDYES;
        break;
      case TSessionPromptKind::YesNoAll:
        answer = TLSError::StdAskMsg(owner, parent, title, text) == IDYES ? L"0" : L"2";
        ok = reg.SetText(HKEY_CURRENT_USER, key, Name(L"SESSANSWER", sessionId), answer);
        break;
      default:
        ok = AskFileName(owner, parent, kind, title, &answer, &cancel);
        if (ok && !cancel) {
          ok = reg.SetText(HKEY_CURRENT_USER, key, Name(L"SESSANSWER", sessionId), answer);
        }
        break;
    }
  }
  if (cancelled) *cancelled = cancel;
  LS_TRACE_LOG(log, 3, "OUT: TOstrelTools::DoSessionPrompt: RetVal = %d, cancelled = %d", ok,
               cancel);
  return ok;
}

bool KVRRequestSessionPrompt(TLSOwner* owner, const std::wstring& program, TSessionPromptKind kind,
                             const std::wstring& title, const std::wstring& text,
                             std::wstring* answer, bool* cancelled, DWORD timeoutMs) {
  TLSReg reg(owner);
  const std::wstring key = KVRSessionKey(owner);
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  const std::wstring id = std::to_wstring(GetCurrentProcessId()) + L"." +
                          std::to_wstring(static_cast<unsigned long long>(counter.QuadPart));
  bool ok = reg.SetText(HKEY_CURRENT_USER, key, Name(L"SESSTITLE", id), title) &&
            reg.SetText(HKEY_CURRENT_USER, key, Name(L"SESSPROMPT", id), text);
  if (ok && answer && !answer->empty()) {
    ok = reg.SetText(HKEY_CURRENT_USER, key, Name(L"SESSANSWER", id), *answer);
  }
  if (ok) {
    std::wstring commandLine = LSQuoteArgument(program) + L" " + KVRSessionPromptOption(kind) +
                               L" " + LSQuoteArgument(L"-SESSIONID:" + id);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ok = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &si, &pi);
    if (!ok) {
      LS_FAIL(owner ? owner->ErrHandler() : nullptr, kSource,
              L"TOstrelTools::RequestSessionPrompt failed!");
    } else {
      CloseHandle(pi.hThread);
      ok = WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0;
      CloseHandle(pi.hProcess);
    }
  }
  std::wstring abort;
  ok = ok && reg.GetText(HKEY_CURRENT_USER, key, Name(L"SESSABORT", id), &abort);
  if (cancelled) *cancelled = ok && abort == L"YES";
  if (answer) {
    answer->clear();
    if (ok) reg.GetText(HKEY_CURRENT_USER, key, Name(L"SESSANSWER", id), answer);
  }
  for (const wchar_t* prefix : {L"SESSTITLE", L"SESSPROMPT", L"SESSANSWER", L"SESSABORT"}) {
    reg.DelRegVal(HKEY_CURRENT_USER, key, Name(prefix, id));
  }
  return ok;
}
