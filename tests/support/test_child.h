// A helper program of the build's folder that a test starts and ends, as a
// user's program starts and crashes: TTestChild("handover_child.exe", args).
#pragma once

#include <windows.h>

#include <string>

#include "dlgload/dyn.h"

class TTestChild {
 public:
  TTestChild(const std::wstring& program, const std::wstring& arguments) {
    const std::wstring path = LSProgramFolder() + L"\\" + program;
    std::wstring commandLine = L"\"" + path + L"\" " + arguments;
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                       &pi)) {
      CloseHandle(pi.hThread);
      process_ = pi.hProcess;
    }
  }
  ~TTestChild() {
    Kill();
    if (process_) CloseHandle(process_);
  }
  TTestChild(const TTestChild&) = delete;
  TTestChild& operator=(const TTestChild&) = delete;

  bool Started() const { return process_ != nullptr; }
  HANDLE Process() const { return process_; }
  // Ends it at once, as a crash or the task manager does, and waits until it is gone.
  void Kill() {
    if (!process_ || WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return;
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 30000);
  }

 private:
  HANDLE process_ = nullptr;
};
