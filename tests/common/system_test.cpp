/*
 * Tests the named global lock: taking, testing and releasing it inside this process, then while a
 * helper process holds it, plus the system facts about bitness and version. Failures are read back
 * as the code recorded on the owner's error handler.
 */
#include "ls/system.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class SystemTest : public ::testing::Test {
 protected:
  TLSOwnerRef owner_{GetLSOwnerHandle(L"system_test", nullptr, nullptr, false, nullptr), false};
  // A name of this run only, so that parallel runs do not meet.
  const std::wstring lock_ =
      std::wstring(LS_AMBREL_BUSY_LOCK) + L"." + std::to_wstring(GetCurrentProcessId());

  // Returns 0 when no error is recorded, so a call that fails without recording anything shows up
  // as a mismatch.
  DWORD RecordedCode() {
    TLSErrorInfo error;
    return GetLSError(owner_->ErrHandler(), &error) ? error.code : 0;
  }
};

TEST_F(SystemTest, LockInOneProcess) {
  EXPECT_FALSE(TLSSystem::IsGlobalSemaLock(lock_));
  ASSERT_TRUE(TLSSystem::SetGlobalSemaLock(owner_.get(), lock_));
  EXPECT_TRUE(TLSSystem::IsGlobalSemaLock(lock_));
  // Held means held, also for another caller of this process.
  EXPECT_FALSE(TLSSystem::SetGlobalSemaLock(owner_.get(), lock_, 50));
  // The busy code comes from the failed take just above, once its short wait ran out.
  EXPECT_EQ(RecordedCode(), static_cast<DWORD>(ERROR_BUSY));
  EXPECT_TRUE(TLSSystem::RmvGlobalSemaLock(owner_.get(), lock_));
  EXPECT_FALSE(TLSSystem::IsGlobalSemaLock(lock_));

  // Cleared first, so the code read next can only come from this release and not the earlier
  // ERROR_BUSY; releasing a lock that is not held must fail with ERROR_NOT_OWNER.
  ClearLSError(owner_->ErrHandler());
  EXPECT_FALSE(TLSSystem::RmvGlobalSemaLock(owner_.get(), lock_));
  EXPECT_EQ(RecordedCode(), static_cast<DWORD>(ERROR_NOT_OWNER));
}

TEST_F(SystemTest, LockHeldByAnotherProcess) {
  const std::wstring tag = std::to_wstring(GetCurrentProcessId());
  const std::wstring readyName = L"ambrel-test-ready-" + tag;
  const std::wstring releaseName = L"ambrel-test-release-" + tag;
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str());
  ASSERT_TRUE(ready && release);

  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring program(self, length);
  // The helper program is looked for next to this test's own executable, and its command line
  // passes the lock name and both event names.
  program = program.substr(0, program.find_last_of(L'\\') + 1) + L"lock_holder.exe";
  std::wstring commandLine = L"\"" + program + L"\" \"" + lock_ + L"\" " + readyName + L" " + releaseName;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &process))
      << GetLastError();

  // Waiting on the process too means a helper that dies before signalling ends the wait at once as
  // index 1, failing the check instead of sitting out the 30 seconds.
  const HANDLE readyOrExit[] = {ready, process.hProcess};
  EXPECT_EQ(WaitForMultipleObjects(2, readyOrExit, FALSE, 30000), WAIT_OBJECT_0);
  EXPECT_TRUE(TLSSystem::IsGlobalSemaLock(lock_));
  EXPECT_FALSE(TLSSystem::SetGlobalSemaLock(owner_.get(), lock_, 100));
  EXPECT_EQ(RecordedCode(), static_cast<DWORD>(ERROR_BUSY));

  SetEvent(release);
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
  DWORD exitCode = 99;
  GetExitCodeProcess(process.hProcess, &exitCode);
  EXPECT_EQ(exitCode, 0u);
  EXPECT_FALSE(TLSSystem::IsGlobalSemaLock(lock_));
  EXPECT_TRUE(TLSSystem::SetGlobalSemaLock(owner_.get(), lock_));
  EXPECT_TRUE(TLSSystem::RmvGlobalSemaLock(owner_.get(), lock_));

  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(ready);
  CloseHandle(release);
}

TEST(SystemFacts, BitnessAndVersion) {
  SYSTEM_INFO native;
  GetNativeSystemInfo(&native);
  // GetNativeSystemInfo reports the machine's architecture even to a 32-bit process under WOW64,
  // so Is64 must describe the system, not the process.
  const bool native64 = native.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
                        native.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64;
  EXPECT_EQ(TLSSystem::Is64(), native64);
  EXPECT_TRUE(TLSSystem::IsVistaBased());
}

}  // namespace
