// Deleting registry values and keys: only what is not there counts as done; a
// key we may not change is a failure, and it stays.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include "ls/errors.h"
#include "ls/reg.h"
#include "test_owner.h"

namespace {

constexpr wchar_t kKey[] = L"software\\ostrel\\AMBRELREGTEST";
constexpr wchar_t kLocked[] = L"software\\ostrel\\AMBRELREGTEST\\Locked";

// Gives a key an access list that lets everyone read it and nobody change it.
// Its owner (this process's user) may still set a new access list.
bool SetKeyAccess(const wchar_t* key, const wchar_t* sddl) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, READ_CONTROL | WRITE_DAC, &handle) != ERROR_SUCCESS) {
    return false;
  }
  PSECURITY_DESCRIPTOR sd = nullptr;
  bool ok = ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr);
  ok = ok && RegSetKeySecurity(handle, DACL_SECURITY_INFORMATION, sd) == ERROR_SUCCESS;
  LocalFree(sd);
  RegCloseKey(handle);
  return ok;
}

TEST(RegDelete, OnlyWhatIsAbsentCountsAsDeleted) {
  TTestOwner owner(L"RegTest.exe", kKey);
  TLSReg reg(owner);
  reg.DelRegKey(HKEY_CURRENT_USER, kKey);

  // Absent key, absent value of a present key: done.
  EXPECT_TRUE(reg.DelRegKey(HKEY_CURRENT_USER, kLocked));
  EXPECT_TRUE(reg.DelRegVal(HKEY_CURRENT_USER, kLocked, L"Name"));
  ASSERT_TRUE(reg.SetText(HKEY_CURRENT_USER, kLocked, L"Name", L"Value"));
  EXPECT_TRUE(reg.DelRegVal(HKEY_CURRENT_USER, kLocked, L"Other"));

  // A key that may be read but not changed: both deletions fail and say why.
  ASSERT_TRUE(SetKeyAccess(kLocked, L"D:P(A;;KR;;;WD)"));
  ClearLSError(owner->ErrHandler());
  EXPECT_FALSE(reg.DelRegVal(HKEY_CURRENT_USER, kLocked, L"Name"));
  TLSErrorInfo info;
  ASSERT_TRUE(GetLSError(owner->ErrHandler(), &info));
  EXPECT_EQ(info.code, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(reg.DelRegKey(HKEY_CURRENT_USER, kLocked));
  EXPECT_TRUE(reg.GetText(HKEY_CURRENT_USER, kLocked, L"Name", nullptr));

  ASSERT_TRUE(SetKeyAccess(kLocked, L"D:P(A;;KA;;;WD)"));
  EXPECT_TRUE(reg.DelRegKey(HKEY_CURRENT_USER, kKey));
  EXPECT_FALSE(reg.KeyExists(HKEY_CURRENT_USER, kKey));
}

}  // namespace
