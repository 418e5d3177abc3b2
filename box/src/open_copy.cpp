#include "box/open_copy.h"

#include <shellapi.h>

#include "box/box_store.h"
#include "box/temp_area.h"
#include "kvr/settings.h"
#include "ls/errors.h"
#include "ls/file.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace {

constexpr wchar_t kSource[] = L"BoxOpen";
constexpr int kMaxCopyFolders = 1000;

TLSTrace* Log(TLSOwner* owner) { return owner ? owner->Trace() : nullptr; }

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

std::wstring FileName(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

bool SameWrite(const TLSFilAttr& a, const TLSFilAttr& b) {
  return CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0 &&
         a.nFileSize == b.nFileSize;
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

std::wstring ReservePlainCopyPath(const std::wstring& folder, const std::wstring& shownName) {
  for (int n = 1; n <= kMaxCopyFolders; ++n) {
    const std::wstring dir = n == 1 ? folder : folder + L"\\" + std::to_wstring(n);
    if (n > 1) CreateDirectoryW(LSLongPath(dir).c_str(), nullptr);
    const std::wstring path = PlainCopyPath(dir, shownName);
    if (path.empty()) return {};
    HANDLE h = CreateFileW(LSLongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return path;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ACCESS_DENIED) return {};
  }
  return {};
}

TBoxFileOpener::TBoxFileOpener(TLSOwner* owner, TLSCryptAPI* context,
                               const TBoxKeySession& session)
    : owner_(owner), context_(context), session_(session) {}

TOpenCopyResult TBoxFileOpener::Open(const std::wstring& openFolder, const std::wstring& stored,
                                     const std::wstring& shownName, const std::wstring& application,
                                     std::atomic<bool>* cancel,
                                     const std::function<void()>& started) {
  TLSOwner* owner = owner_.get();
  LS_TRACE_LOG(Log(owner), 3, "IN: TBoxFileOpener::Open: %s", LSU8(stored).c_str());
  TOpenCopyResult result;
  std::atomic<bool> ownCancel{false};
  if (!cancel) cancel = &ownCancel;

  std::wstring copy;
  if (!EnsureFolder(owner, openFolder)) {
    LS_FAIL(owner->ErrHandler(), kSource, L"TBoxFileOpener::Open failed!");
  } else {
    copy = ReservePlainCopyPath(openFolder, shownName);
    if (copy.empty()) LS_FAIL(owner->ErrHandler(), kSource, L"TBoxFileOpener::Open failed!");
  }
  if (started) started();

  bool ok = !copy.empty() &&
            DoSymmCrypt(owner, context_, KVR_CMD_DECRYPT, session_.method, stored, copy, 1, 1,
                        session_.record.keyMaterial, session_.keyLength, session_.restCrypt,
                        cancel);
  TLSFilAttr reference{};
  auto file = GetTLSFile(owner);
  if (ok) ok = file->GetFilAttr(copy, &reference);
  DoSymmCryptClose(owner, KVR_CLOSE_BATCH, context_);

  if (ok && !cancel->load()) ok = RunApplication(copy, application);

  if (ok && !cancel->load()) {
    TLSFilAttr after{};
    // A program that saved through a temporary file and a rename leaves a new
    // file at the same path: its time differs just the same.
    result.changed = file->GetFilAttr(copy, &after) && !SameWrite(after, reference);
    if (result.changed) {
      result.storedBack =
          DoSymmCrypt(owner, context_, KVR_CMD_ENCRYPT, session_.method, copy, stored, 1, 1,
                      session_.record.keyMaterial, session_.keyLength, session_.restCrypt,
                      nullptr);
      DoSymmCryptClose(owner, KVR_CLOSE_BATCH, context_);
      if (!result.storedBack) {
        // The copy holds the user's only changed version: it stays.
        result.keptCopy = MoveToKeptFolder(copy, openFolder, shownName);
        ok = false;
        LS_TRACE_LOG(Log(owner), 3, "TBoxFileOpener::Open: changes kept in %s",
                     LSU8(copy).c_str());
      }
    }
  }
  result.cancelled = cancel->load();
  if (!copy.empty() && result.keptCopy != copy) {
    result.copyLeft = !WipeCopy(copy);
    // A numbered folder that only held this copy goes too.
    const std::wstring folder = copy.substr(0, copy.find_last_of(L'\\'));
    if (!result.copyLeft && folder != openFolder) RemoveDirectoryW(LSLongPath(folder).c_str());
  }
  result.ok = ok;
  LS_TRACE_LOG(Log(owner), 3, "OUT: TBoxFileOpener::Open: RetVal = %d, changed = %d", ok,
               result.changed);
  return result;
}

bool TBoxFileOpener::RunApplication(const std::wstring& copy, const std::wstring& application) {
  TLSOwner* owner = owner_.get();
  HANDLE process = nullptr;
  if (!application.empty()) {
    std::wstring commandLine = Quoted(application) + L" " + Quoted(copy);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &si, &pi)) {
      LS_FAIL(owner->ErrHandler(), kSource, L"TBoxFileOpener::RunApplication failed!");
      return false;
    }
    CloseHandle(pi.hThread);
    process = pi.hProcess;
  } else {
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
        SetLSErrorText(owner->ErrHandler(), 1000, L"TBoxFileOpener::RunApplication failed!",
                       LSFormatText(XLS_ERR_NO_PROGRAM(owner), FileName(copy)));
      } else {
        SetLastError(code);
        LS_FAIL(owner->ErrHandler(), kSource, L"TBoxFileOpener::RunApplication failed!");
      }
      return false;
    }
    process = info.hProcess;
  }
  if (process) {
    WaitForProcess(process);
    CloseHandle(process);
  } else if (waitForUser_) {
    // The document went to a program that was already running: only the user
    // knows when it is done with it.
    waitForUser_(copy);
  }
  return true;
}

std::wstring TBoxFileOpener::MoveToKeptFolder(const std::wstring& copy, const std::wstring& openFolder,
                                              const std::wstring& shownName) {
  const std::wstring kept = keptFolder_.empty() || !EnsurePrivateFolder(owner_.get(), keptFolder_)
                                ? std::wstring()
                                : ReservePlainCopyPath(keptFolder_, shownName);
  if (!kept.empty() &&
      MoveFileExW(LSLongPath(copy).c_str(), LSLongPath(kept).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
    // A numbered folder that only held this copy goes too.
    const std::wstring folder = copy.substr(0, copy.find_last_of(L'\\'));
    if (folder != openFolder) RemoveDirectoryW(LSLongPath(folder).c_str());
    return kept;
  }
  // A program that still holds the copy lets it be read, not moved.
  if (!kept.empty() && CopyFileW(LSLongPath(copy).c_str(), LSLongPath(kept).c_str(), FALSE)) return kept;
  if (!kept.empty()) DeleteFileW(LSLongPath(kept).c_str());  // the empty placeholder
  // It stays where it is, and no clean-up takes it.
  MarkKeptCopy(copy);
  return copy;
}

bool TBoxFileOpener::WipeCopy(const std::wstring& copy) {
  auto file = GetTLSFile(owner_.get());
  const bool hadError = owner_->ErrHandler()->HasError();
  const auto gone = [&] { return GetFileAttributesW(LSLongPath(copy).c_str()) == INVALID_FILE_ATTRIBUTES; };
  const int level = TOstrelReg::KVRGetWipeLevel(owner_.get());
  for (int attempt = 0; attempt < wipeAttempts_ && !gone(); ++attempt) {
    if (file->RmvFile(copy, level)) break;
    Sleep(wipePauseMs_);
  }
  if (!gone()) {
    Sleep(100);
    file->RmvFile(copy, level) || file->RmvFile(copy, LS_WIPE_DELETE);
  }
  const bool wiped = gone();
  // Attempts that failed while the program still held the copy recorded
  // errors; once the copy is gone they were no failure.
  if (wiped && !hadError) owner_->ErrHandler()->Clear();
  return wiped;
}
