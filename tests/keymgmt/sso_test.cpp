#include <gtest/gtest.h>

#include "kvr/keymgmt.h"
#include "kvr/settings.h"
#include "test_child.h"
#include "ls/reg.h"
#include "ls/trace.h"
#include "test_owner.h"

namespace {

constexpr wchar_t kRoot[] = L"software\\ostrel\\AMBRELSSOTEST";
const std::wstring kSession = std::wstring(kRoot) + L"\\SETTINGS\\AMBREL\\SESSION";

TEST(SingleSignOn, StoresProtectedReadsBackAndClears) {
  TTestOwner owner(L"SsoTest.exe", kRoot);
  const std::wstring record(216, L'A');  // a key record in its hex form
  const std::wstring secret = L"0123456789ABCDEF" + record.substr(16);
  // What an earlier build left in the section itself goes with the next store.
  TLSReg(owner).SetBinary(HKEY_CURRENT_USER, std::wstring(kRoot) + L"\\SETTINGS\\AMBREL", L"SSOMASTER",
                          reinterpret_cast<const uint8_t*>("old"), 3);
  ASSERT_TRUE(TKeyMgmt::SetLogon2SSOMasterPW(owner, secret.c_str(), true, KVR_SECTION_AMBREL, false));
  EXPECT_FALSE(TLSReg(owner).GetBinary(HKEY_CURRENT_USER, std::wstring(kRoot) + L"\\SETTINGS\\AMBREL",
                                       L"SSOMASTER", nullptr));

  std::wstring back;
  ASSERT_TRUE(TKeyMgmt::GetLogon2SSOMasterPW(owner, &back, true, KVR_SECTION_AMBREL, false));
  EXPECT_EQ(back, secret);

  // What lies in the registry is not the text itself.
  std::vector<uint8_t> raw;
  ASSERT_TRUE(TLSReg(owner).GetBinary(HKEY_CURRENT_USER, kSession, L"SSOMASTER", &raw));
  const std::string rawText(raw.begin(), raw.end());
  EXPECT_EQ(rawText.find("0\0001\0002\0003\000", 0, 8), std::string::npos);
  // It is kept in a volatile key, which the registry never writes to disk: a
  // volatile key refuses a lasting key below it.
  HKEY child = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (kSession + L"\\lasting").c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, &child, nullptr),
            ERROR_CHILD_MUST_BE_VOLATILE);
  if (child) RegCloseKey(child);

  ASSERT_TRUE(TKeyMgmt::SetLogon2SSOMasterPW(owner, nullptr, true, KVR_SECTION_AMBREL, false));
  EXPECT_FALSE(TKeyMgmt::GetLogon2SSOMasterPW(owner, &back, true, KVR_SECTION_AMBREL, false));
  EXPECT_FALSE(TLSReg(owner).KeyExists(HKEY_CURRENT_USER, kSession));
  // Clearing what is not there is fine.
  EXPECT_TRUE(TKeyMgmt::SetLogon2SSOMasterPW(owner, nullptr, true, KVR_SECTION_AMBREL, false));

  // A damaged blob is refused, not returned as garbage.
  const uint8_t junk[] = {1, 2, 3, 4, 5};
  TLSReg(owner).SetBinary(HKEY_CURRENT_USER, kSession, L"SSOMASTER", junk, sizeof junk);
  EXPECT_FALSE(TKeyMgmt::GetLogon2SSOMasterPW(owner, &back, true, KVR_SECTION_AMBREL, false));
  TLSReg(owner).DelRegKey(HKEY_CURRENT_USER, kRoot);
}

TEST(SingleSignOn, DiesWithTheProgramThatStoredIt) {
  TTestOwner owner(L"SsoTest.exe", kRoot);
  const std::wstring ready = L"ambrel-sso-ready-" + std::to_wstring(GetCurrentProcessId());
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, ready.c_str());
  TTestChild explorer(L"handover_child.exe", L"\"" + std::wstring(kRoot) + L"\" CHILDRECORD " + ready);
  ASSERT_TRUE(explorer.Started());
  ASSERT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0);
  std::wstring back;
  EXPECT_TRUE(TKeyMgmt::GetLogon2SSOMasterPW(owner, &back, true, KVR_SECTION_AMBREL, false));
  EXPECT_EQ(back, L"CHILDRECORD");

  // Killed, as a crash ends it: the store is refused from then on, and gone.
  explorer.Kill();
  CloseHandle(event);
  back.clear();
  EXPECT_FALSE(TKeyMgmt::GetLogon2SSOMasterPW(owner, &back, true, KVR_SECTION_AMBREL, false));
  EXPECT_TRUE(back.empty());
  EXPECT_FALSE(TLSReg(owner).KeyExists(HKEY_CURRENT_USER, kSession));
  TLSReg(owner).DelRegKey(HKEY_CURRENT_USER, kRoot);
}

}  // namespace
