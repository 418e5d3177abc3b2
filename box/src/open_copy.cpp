#include "box/open_copy.h"

#include <shellapi.h>

#include "box/box_store.h"
#include "box/temp_area.h"
#include "kvr/settings.h"
#include "ls/errors.h"
#include "ls/file.h"
#include "handles/handle.h"
#include "ls/path.h"
#include "ls/strings.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace {

constexpr wchar_t kSource[] = L"BoxOpen";

// A numbered folder below the open folder that only held this copy goes with it.
void RemoveNumberedFolder(const std::wstring& copy, const std::wstring& openFolder) {
  const std::wstring folder = LSSplitPath(copy).folder;
  if (!LSIsSamePath(folder, openFolder)) RemoveDirectoryW(LSLongPath(folder).c_str());
}

void WaitForProcess(HANDLE process) {
  // Keep a window of this thread (if any) painting while the program runs.
  for (;;) {
    const DWORD r = MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, QS_ALLINPUT);
    if (r != WAIT_OBJECT_0 + 1) return;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

}  // namespace

bool SameWrite(const TLSFilAttr& a, const TLSFilAttr& b) {
  return CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0 && a.nFileSize == b.nFileSize;
}

TOpenCopyResult OpenStoredFile(TLSOwner* owner, const TBoxKeySession& session,
                               const TOpenStoredRequest& request, HWND parent, std::atomic<bool>* cancel,
                               const std::function<void()>& started) {
  TLSCryptAPI context;
  context.extension = kStoredFileExtension;
  DoSymmCryptInit(owner, &context);
  TBoxFileOpener opener(owner, &context, session);
  opener.SetWipeRetries(request.wipeAttempts, request.wipePauseMs);
  // Out of the temporary area: a copy that could not be stored back holds the
  // only version with the user's changes.
  opener.SetKeptFolder(request.keptFolder);
  opener.SetWaitForUser([owner, parent](const std::wstring& copy) {
    // The program that shows the copy was running already: only the user knows
    // when it is done with it.
    TLSError::StdHinweisMsg(owner, parent, XLS_TXT_BZN_AMBREL(owner),
                            LSFormatText(XLS_INFO_OPEN_ELSEWHERE(owner), LSFileName(copy)));
  });
  const TOpenCopyResult result = opener.Open(request.openFolder, request.stored, request.shownName,
                                             request.application, cancel, started);
  DoSymmCryptClose(owner, KVR_CLOSE_RELEASE, &context);
  return result;
}

std::wstring KeptCopyText(TLSOwner* owner, const std::wstring& shownName, const std::wstring& keptCopy) {
  return LSFormatText(XLS_INFO_KEPT_COPY(owner), {shownName, keptCopy});
}

void TellKeptCopy(TLSOwner* owner, HWND parent, const std::wstring& shownName, const std::wstring& keptCopy) {
  TLSError::StdWarningMsg(owner, parent, XLS_TXT_BZN_AMBREL(owner), KeptCopyText(owner, shownName, keptCopy));
}

TBoxFileOpener::TBoxFileOpener(TLSOwner* owner, TLSCryptAPI* context, const TBoxKeySession& session)
    : owner_(owner), context_(context), session_(session) {}

TOpenCopyResult TBoxFileOpener::Open(const std::wstring& openFolder, const std::wstring& stored,
                                     const std::wstring& shownName, const std::wstring& application,
                                     std::atomic<bool>* cancel, const std::function<void()>& started) {
  TLSOwner* owner = owner_.get();
  TLSTraceScope scope(LSLog(owner), "TBoxFileOpener::Open", "%s", LSU8(stored).c_str());
  TOpenCopyResult result;
  std::atomic<bool> ownCancel{false};
  if (!cancel) cancel = &ownCancel;

  std::wstring copy;
  if (!EnsureFolder(owner, openFolder)) {
    LS_FAIL(LSErr(owner), kSource, L"TBoxFileOpener::Open failed!");
  } else {
    copy = ReservePlainCopyPath(openFolder, shownName);
    if (copy.empty()) LS_FAIL(LSErr(owner), kSource, L"TBoxFileOpener::Open failed!");
  }
  if (started) started();

  bool ok = !copy.empty() && DoSessionCrypt(owner, context_, session_, KVR_CMD_DECRYPT, stored, copy, cancel);
  TLSFilAttr reference{};
  auto file = GetTLSFile(owner);
  if (ok) ok = file->GetFilAttr(copy, &reference);
  // Should this process end before the copy is wiped, a clean-up tells from
  // the record whether the program changed it.
  if (ok && !RecordOpenedCopy(copy)) {
    LS_TRACE_LOG(LSLog(owner), 3, "TBoxFileOpener::Open: no record of %s (%lu)", LSU8(copy).c_str(),
                 GetLastError());
  }
  DoSymmCryptClose(owner, KVR_CLOSE_BATCH, context_);

  if (ok && !cancel->load()) ok = RunApplication(copy, application);

  if (ok && !cancel->load()) {
    TLSFilAttr after{};
    // A program that saved through a temporary file and a rename leaves a new
    // file at the same path: its time differs just the same.
    result.changed = file->GetFilAttr(copy, &after) && !SameWrite(after, reference);
    if (result.changed) {
      result.storedBack = DoSessionCrypt(owner, context_, session_, KVR_CMD_ENCRYPT, copy, stored);
      DoSymmCryptClose(owner, KVR_CLOSE_BATCH, context_);
      if (result.storedBack) {
        RecordOpenedCopy(copy);  // what the box holds now
      } else {
        // The copy holds the user's only changed version: it stays.
        result.keptCopy = KeepChangedCopy(owner, copy, keptFolder_);
        ok = false;
        LS_TRACE_LOG(LSLog(owner), 3, "TBoxFileOpener::Open: changes kept in %s",
                     LSU8(result.keptCopy).c_str());
      }
    }
  }
  result.cancelled = cancel->load();
  if (!copy.empty() && result.keptCopy != copy) {
    result.copyLeft = !WipeCopy(copy);
    if (!result.copyLeft) RemoveNumberedFolder(copy, openFolder);
  }
  result.ok = ok;
  LS_TRACE_LOG(LSLog(owner), 4, "TBoxFileOpener::Open: changed = %d", result.changed);
  scope.Result(ok);
  return result;
}

bool StartApplication(TLSOwner* owner, const std::wstring& copy, const std::wstring& application,
                      TLSHandle* process) {
  process->reset();
  if (!application.empty()) {
    std::wstring commandLine = LSQuoteArgument(application) + L" " + LSQuoteArgument(copy);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi)) {
      LS_FAIL(LSErr(owner), kSource, L"TBoxFileOpener::RunApplication failed!");
      return false;
    }
    TLSHandle thread(pi.hThread);
    process->reset(pi.hProcess);
    return true;
  }
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = copy.c_str();
  info.nShow = SW_SHOWNORMAL;
  bool started = ShellExecuteExW(&info);
  const DWORD code = started ? ERROR_SUCCESS : GetLastError();
  // No program for the type (Wine says so as a bad program file): Windows
  // lets the user choose one.
  const bool noProgram = code == ERROR_NO_ASSOCIATION || code == ERROR_BAD_EXE_FORMAT;
  if (noProgram) {
    info.fMask &= ~SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"openas";
    started = ShellExecuteExW(&info);
  }
  if (!started) {
    if (noProgram) {
      SetLSErrorText(LSErr(owner), 1000, L"TBoxFileOpener::RunApplication failed!",
                     LSFormatText(XLS_ERR_NO_PROGRAM(owner), LSFileName(copy)));
    } else {
      SetLastError(code);
      LS_FAIL(LSErr(owner), kSource, L"TBoxFileOpener::RunApplication failed!");
    }
    return false;
  }
  process->reset(info.hProcess);
  return true;
}

bool TBoxFileOpener::RunApplication(const std::wstring& copy, const std::wstring& application) {
  TLSHandle process;
  if (!StartApplication(owner_.get(), copy, application, &process)) return false;
  if (process) {
    WaitForProcess(process.get());
  } else if (waitForUser_) {
    // The document went to a program that was already running: only the user
    // knows when it is done with it.
    waitForUser_(copy);
  }
  return true;
}

bool TBoxFileOpener::WipeCopy(const std::wstring& copy) {
  return WipeOpenedCopy(owner_.get(), copy, wipeAttempts_, wipePauseMs_);
}

bool WipeOpenedCopy(TLSOwner* owner, const std::wstring& copy, int attempts, DWORD pauseMs) {
  auto file = GetTLSFile(owner);
  TLSErrHandler* errors = LSErr(owner);
  const bool hadError = errors && errors->HasError();
  const auto gone = [&] { return GetFileAttributesW(LSLongPath(copy).c_str()) == INVALID_FILE_ATTRIBUTES; };
  const int level = TOstrelReg::KVRGetWipeLevel(owner);
  for (int attempt = 0; attempt < attempts && !gone(); ++attempt) {
    if (file->RmvFile(copy, level)) break;
    Sleep(pauseMs);
  }
  if (!gone()) {
    Sleep(100);
    file->RmvFile(copy, level) || file->RmvFile(copy, LS_WIPE_DELETE);
  }
  const bool wiped = gone();
  if (wiped) ForgetOpenedCopy(copy);
  // Attempts that failed while the program still held the copy recorded
  // errors; once the copy is gone they were no failure.
  if (wiped && !hadError) ClearLSError(errors);
  return wiped;
}
