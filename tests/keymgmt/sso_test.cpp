#include <gtest/gtest.h>

#include "kvr/keymgmt.h"
#include "kvr/settings.h"
#include "ls/reg.h"
#include "ls/trace.h"

namespace {

constexpr wchar_t kRoot[] = L"software\\ostrel\\AMBRELSSOTEST";

TEST(SingleSignOn, StoresProtectedReadsBackAndClears) {
  TLSOwner* owner = GetLSOwnerHandle(L"SsoTest.exe", nullptr, nullptr, false, kRoot);
  const std::wstring record(216, L'A');  // a key record in its hex form
  const std::wstring secret = L"0123456789ABCDEF" + record.substr(16);
  ASSERT_TRUE(TKeyMgmt::SetLogon2SSOMasterPW(owner, secret.c_str(), true, KVR_SECTION_AMBREL, false));

  std::wstring back;
  ASSERT_TRUE(TKeyMgmt::GetLogon2SSOMasterPW(owner, &back, true, KVR_SECTION_AMBREL, false));
  EXPECT_EQ(back, secret);

  // What lies in the registry is not the text itself.
  std::vector<uint8_t> raw;
  ASSERT_TRUE(TLSReg(owner).GetBinary(HKEY_CURRENT_USER, std::wstring(kRoot) + L"\\SETTINGS\\AMBREL",
                                      L"SSOMASTER", &raw));
  const std::string rawText(raw.begin(), raw.end());
  EXPECT_EQ(rawText.find("0\0001\0002\0003\000", 0, 8), std::string::npos);

  ASSERT_TRUE(TKeyMgmt::SetLogon2SSOMasterPW(owner, nullptr, true, KVR_SECTION_AMBREL, false));
  EXPECT_FALSE(TKeyMgmt::GetLogon2SSOMasterPW(owner, &back, true, KVR_SECTION_AMBREL, false));
  // Clearing what is not there is fine.
  EXPECT_TRUE(TKeyMgmt::SetLogon2SSOMasterPW(owner, nullptr, true, KVR_SECTION_AMBREL, false));

  // A damaged blob is refused, not returned as garbage.
  const uint8_t junk[] = {1, 2, 3, 4, 5};
  TLSReg(owner).SetBinary(HKEY_CURRENT_USER, std::wstring(kRoot) + L"\\SETTINGS\\AMBREL",
                          L"SSOMASTER", junk, sizeof junk);
  EXPECT_FALSE(TKeyMgmt::GetLogon2SSOMasterPW(owner, &back, true, KVR_SECTION_AMBREL, false));
  TLSReg(owner).DelRegKey(HKEY_CURRENT_USER, kRoot);
  owner->Release();
}

}  // namespace
