// The pipe of a prompt for another process: open to this user alone, and it
// hands the request only to the process started for the session. (Wine runs
// every process as one user, so a client or server of another user cannot be
// played here.)
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <thread>
#include <vector>

#include "kvr/session_prompt.h"
#include "ls/system.h"
#include "ls/trace.h"

namespace {

std::wstring ThisProgram() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

// What a client of the pipe is given within timeoutMs: the bytes, or nothing
// when the pipe is closed on it.
std::string ReadWithin(HANDLE pipe, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  while (GetTickCount64() < end) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return {};
    if (available > 0) {
      std::string bytes(available, '\0');
      DWORD read = 0;
      ReadFile(pipe, bytes.data(), available, &read, nullptr);
      bytes.resize(read);
      return bytes;
    }
    Sleep(20);
  }
  return {};
}

TEST(SessionPrompt, OnlyTheStartedProcessLearnsTheRequest) {
  const TLSOwnerRef owner(
      GetLSOwnerHandle(L"PromptTest.exe", nullptr, nullptr, false, L"software\\ostrel\\AMBRELTEST"), false);
  TSessionPromptRequest request(owner.get(), L"squat-" + std::to_wstring(GetCurrentProcessId()));
  ASSERT_TRUE(request.IsOpen());
  const std::wstring name = L"\\\\.\\pipe\\Ambrel.Prompt." + request.SessionId();

  // The process started for the session: it waits, suspended, and never comes.
  std::wstring commandLine = L"\"" + ThisProgram() + L"\" --gtest_list_tests";
  STARTUPINFOW si{sizeof si};
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                             nullptr, &si, &started));
  bool exchanged = true;
  std::wstring answer = L"suggested";
  std::thread requester(
      [&] { exchanged = request.Exchange(started.hProcess, L"Title", L"secret question", &answer, 20000); });

  // Another process of the user comes first: it connects, and learns nothing.
  HANDLE squatter = INVALID_HANDLE_VALUE;
  for (int i = 0; i < 100 && squatter == INVALID_HANDLE_VALUE; ++i) {
    squatter = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (squatter == INVALID_HANDLE_VALUE) Sleep(20);
  }
  std::vector<std::wstring> allowed;  // whom the pipe's access list lets in
  std::string learnt;
  if (squatter != INVALID_HANDLE_VALUE) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(squatter, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                        nullptr, &sd) == ERROR_SUCCESS &&
        dacl) {
      for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        wchar_t* sid = nullptr;
        if (GetAce(dacl, i, &ace) &&
            ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &sid)) {
          allowed.push_back(sid);
          LocalFree(sid);
        }
      }
    }
    LocalFree(sd);
    learnt = ReadWithin(squatter, 2000);
    CloseHandle(squatter);
  }
  // The started process ends without a word: the request ends unanswered.
  TerminateProcess(started.hProcess, 1);
  requester.join();

  ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
  EXPECT_EQ(learnt, "");
  EXPECT_EQ(allowed, std::vector<std::wstring>{LSCurrentUserSid()});
  EXPECT_FALSE(exchanged);
  EXPECT_EQ(answer, L"");
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
}

}  // namespace
