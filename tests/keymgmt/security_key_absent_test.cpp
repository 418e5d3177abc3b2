// Without webauthn.dll in the system folder (Windows before 1903, or Wine) the
// security keys are simply not there: nothing is offered, nothing fails. The
// security key tests install the software one for their own program; should it
// still be there, it is moved aside while this test runs (it is found once per
// process, and this program never looks for it elsewhere).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "ambrel/keyfile.h"
#include "files.h"
#include "kvr/security_key.h"
#include "test_owner.h"

namespace {

class TSystemDllAside {
 public:
  explicit TSystemDllAside(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    path_ = std::wstring(folder, n) + L"\\" + name;
    moved_ = MoveFileExW(path_.c_str(), (path_ + L".aside").c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  ~TSystemDllAside() {
    if (moved_) MoveFileExW((path_ + L".aside").c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  bool Absent() const { return !testfiles::Exists(path_); }

 private:
  std::wstring path_;
  bool moved_ = false;
};

TEST(SecurityKeysWithoutWebAuthn, AreNotOfferedAndNothingFails) {
  const TSystemDllAside aside(L"webauthn.dll");
  ASSERT_TRUE(aside.Absent());
  EXPECT_FALSE(TSecurityKeys::Available());

  TTestOwner owner(L"security_key_absent_test");
  testfiles::TScratchFolder folder(L"no security keys");
  ASSERT_TRUE(folder.Ready());
  ambrel::BoxKey key;
  auto file = ambrel::KeyFile::Create("correct horse battery", {1, 8 * 1024, 1}, true, &key);
  ASSERT_TRUE(file);
  const std::wstring path = folder.Path(L"box.imk");
  ASSERT_TRUE(testfiles::WriteText(path, file->Serialize()));

  std::string id;
  EXPECT_EQ(TSecurityKeys::Enroll(owner, nullptr, path, key, &id), TSecurityKeyOutcome::Unavailable);
  EXPECT_EQ(testfiles::ReadText(path), file->Serialize());
  ambrel::BoxKey opened;
  EXPECT_EQ(TSecurityKeys::Unlock(owner, nullptr, *file, &opened), TSecurityKeyOutcome::Unavailable);
  EXPECT_FALSE(opened.valid());
  EXPECT_FALSE(GetLSError(LSErr(owner), nullptr));
}

}  // namespace
