// What the tests of the explorer window share: a box in the temporary folder,
// dialogs answered from a script, and waiting while the window works.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "explorer/frm_ambrel.h"
#include "kvrdlg/dlgapi.h"
#include "list_probe.h"
#include "recovery_answer.h"
#include "ls/file.h"
#include "ls/reg.h"

inline constexpr wchar_t kPassword[] = L"Tr0ub4dor&3-Zebra-Quilt";
inline constexpr wchar_t kNewPassword[] = L"Correct-Horse-Battery-9";

// Pumps until done() holds, at most ms.
inline bool PumpUntil(const std::function<bool()>& done, DWORD ms = 5000) {
  const ULONGLONG end = GetTickCount64() + ms;
  while (!done()) {
    if (GetTickCount64() > end) return false;
    Pump(20);
  }
  return true;
}

// Answers the library's dialogs from a script of steps; records what was asked.
struct Answers {
  struct Step {
    KVRDlgKind kind;
    int result;
    std::wstring answer;  // password, the picker's folder, or the chooser's files ("a\0b\0")
  };
  std::vector<Step> steps;
  std::vector<KVRDlgKind> asked;
  std::vector<bool> windowVisible;  // was an explorer window visible when asked?

  static int WINAPI Answer(void* context, KVRDlgRequest* request) {
    if (request->kind == KVRDLG_KIND_RECOVERY_KEY) return KeepRecoveryKey(request);  // a new box's
    auto* self = static_cast<Answers*>(context);
    self->asked.push_back(request->kind);
    HWND explorer = FindWindowW(L"AmbrelWindow", L"Ambrel");
    self->windowVisible.push_back(explorer && IsWindowVisible(explorer));
    if (self->asked.size() > self->steps.size()) return KVRDLG_CANCEL;
    const Step& step = self->steps[self->asked.size() - 1];
    EXPECT_EQ(request->kind, step.kind) << "dialog " << self->asked.size();
    if (step.result != KVRDLG_OK || request->kind != step.kind) {
      SetLastError(ERROR_GEN_FAILURE);
      return step.result == KVRDLG_OK ? KVRDLG_CANCEL : step.result;
    }
    if (request->kind == KVRDLG_KIND_SELECT_FOLDER) {
      wcscpy(request->folder, step.answer.c_str());
    } else if (request->kind == KVRDLG_KIND_SELECT_FILES) {
      // The answer lists the files, each ended by a zero.
      std::copy_n(step.answer.c_str(), step.answer.size() + 1, request->folder);
    } else if (request->kind == KVRDLG_KIND_CHANGE_PASSWORD) {
      wcscpy(request->oldPassword, kPassword);
      wcscpy(request->password, step.answer.c_str());
    } else if (request->password) {
      wcscpy(request->password, step.answer.c_str());
    }
    return KVRDLG_OK;
  }
};

inline std::wstring TempFolder(const std::wstring& name) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  GetLongPathNameW(temp, temp, MAX_PATH);
  return std::wstring(temp) + L"AmbrelWindowTest-" + std::to_wstring(GetCurrentProcessId()) + L"\\" + name;
}

inline bool WriteFileAt(const std::wstring& path, size_t size, int daysAgo) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const std::string content(size, 'x');
  DWORD written = 0;
  WriteFile(file, content.data(), static_cast<DWORD>(size), &written, nullptr);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER time{{now.dwLowDateTime, now.dwHighDateTime}};
  time.QuadPart -= static_cast<ULONGLONG>(daysAgo) * 24 * 3600 * 10000000ULL;
  const FILETIME changed{time.LowPart, time.HighPart};
  const bool ok = SetFileTime(file, nullptr, nullptr, &changed) && written == size;
  CloseHandle(file);
  return ok;
}

// The end of a suite with one window: the window, the dialogs' answers, the
// suite's folders and settings, the owner.
inline void EndWindowSuite(TfrmAmbrel*& window, TOstrelDyn*& dialogs, TLSOwner* owner,
                           const wchar_t* settingsRoot) {
  delete window;
  window = nullptr;
  dialogs->DYN_SetAnswerProvider(nullptr, nullptr);
  delete dialogs;
  dialogs = nullptr;
  TLSTree(owner).DoRemoveDirs(TempFolder(L""), 0, true);
  TLSReg(owner).DelRegKey(HKEY_CURRENT_USER, settingsRoot);
  owner->Release();
}
