// Security keys against the software authenticator (soft_webauthn/, installed
// as the prefix's webauthn.dll by the fixture soft_webauthn.up): each
// AMBREL_SOFT_WEBAUTHN_DEVICE is another key.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "ambrel/keyfile.h"
#include "files.h"
#include "test_child.h"
#include "kvr/security_key.h"
#include "ls/errors.h"
#include "ls/texts.h"
#include "ls/trace.h"
#include "test_owner.h"

namespace {

// The fixture's key file is created with this password; after a security key is removed, the test
// unlocks with it to show the password slot still opens the box.
constexpr char kPassword[] = "correct horse battery";
constexpr ambrel::KdfParams kCheapKdf{1, 8 * 1024, 1};

// Each distinct value makes the software authenticator act as a separate device, so switching it
// between Enroll and Unlock plays a second key.
void UseDevice(const wchar_t* device) { SetEnvironmentVariableW(L"AMBREL_SOFT_WEBAUTHN_DEVICE", device); }
void CancelPrompts(bool cancel) {
  // Deleting the variable with nullptr, rather than setting "0", is what turns cancelling off
  // again.
  SetEnvironmentVariableW(L"AMBREL_SOFT_WEBAUTHN_CANCEL", cancel ? L"1" : nullptr);
}
void OfferHmacSecret(bool offer) {
  // The logic is inverted: not offering sets the variable, so the authenticator withholds
  // hmac-secret, and offering deletes it.
  SetEnvironmentVariableW(L"AMBREL_SOFT_WEBAUTHN_NO_HMAC_SECRET", offer ? nullptr : L"1");
}
// The credential the authenticator was last asked to forget (hex), and forgets it.
std::wstring Forgotten() {
  // Holds up to 256 wide characters and stays empty when the variable is absent, so an empty
  // result means nothing was forgotten.
  wchar_t id[256] = {};
  GetEnvironmentVariableW(L"AMBREL_SOFT_WEBAUTHN_DELETED", id, 256);
  // Clearing after reading makes each call report only what was forgotten since the last call;
  // SetUp calls it to drop anything left by an earlier test.
  SetEnvironmentVariableW(L"AMBREL_SOFT_WEBAUTHN_DELETED", nullptr);
  return id;
}

// Each test gets a fresh key file in KEYBOX of a scratch folder, a window to own the prompts, and
// the authenticator reset to key A with prompts answered and hmac-secret offered.
class SecurityKeys : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TSecurityKeys::Available());
    ASSERT_TRUE(folder_.Ready());
    // KEYBOX must exist before the key file can be written to path_, which points inside it.
    ASSERT_TRUE(CreateDirectoryW(folder_.Path(L"KEYBOX").c_str(), nullptr));
    // key_ receives the box key; every Unlock checks what it opens against it.
    auto file = ambrel::KeyFile::Create(kPassword, kCheapKdf, true, &key_);
    ASSERT_TRUE(file);
    ASSERT_TRUE(testfiles::WriteText(path_, file->Serialize()));
    // A real window handle lets the test check that the authenticator's prompt was given this
    // window as its owner.
    window_ = CreateWindowExW(0, L"STATIC", L"box", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                              nullptr);
    ASSERT_NE(window_, nullptr);
    UseDevice(L"key A");
    CancelPrompts(false);
    OfferHmacSecret(true);
    Forgotten();
  }
  void TearDown() override {
    // The environment is process-wide, so cancelling and hmac-secret are reset for the next test;
    // the device is set again by the next SetUp.
    DestroyWindow(window_);
    CancelPrompts(false);
    OfferHmacSecret(true);
  }

  // Parses the file as it is on disk now, so enrollments and removals written by TSecurityKeys are
  // seen; if parsing fails the test fails and an empty KeyFile comes back.
  ambrel::KeyFile Load() const {
    auto file = ambrel::KeyFile::Parse(testfiles::ReadText(path_));
    EXPECT_TRUE(file);
    return file ? std::move(*file) : ambrel::KeyFile();
  }
  // Returns the enrolled credential id; callers expecting an outcome other than Ok check that it
  // stays empty.
  std::string Enroll(TSecurityKeyOutcome expected = TSecurityKeyOutcome::Ok) {
    std::string id;
    EXPECT_EQ(TSecurityKeys::Enroll(owner_, window_, path_, key_, &id), expected);
    return id;
  }
  // Unlocks the key file as it is now; a key that opens must be the box's.
  TSecurityKeyOutcome Unlock() {
    ambrel::BoxKey opened;
    const TSecurityKeyOutcome outcome = TSecurityKeys::Unlock(owner_, window_, Load(), &opened);
    // A valid key must come with Ok and only with Ok, so a key handed back alongside a failure is
    // caught.
    EXPECT_EQ(opened.valid(), outcome == TSecurityKeyOutcome::Ok);
    if (opened.valid()) {
      EXPECT_EQ(std::memcmp(opened.key(), key_.key(), ambrel::BoxKey::kKeySize), 0);
    }
    return outcome;
  }
  std::wstring ErrorText() {
    TLSErrorInfo info;
    // The error is read and cleared, so each check sees only the error of its own call; with none
    // recorded the detail is empty.
    GetLSError(LSErr(owner_), &info);
    ClearLSError(LSErr(owner_));
    return info.detail;
  }

  TTestOwner owner_{L"security_key_test"};
  testfiles::TScratchFolder folder_{L"security keys"};
  // Declared after folder_, so folder_ is already built when this initialiser runs.
  std::wstring path_ = folder_.Path(L"KEYBOX\\box.imk");
  ambrel::BoxKey key_;
  HWND window_ = nullptr;
};

TEST_F(SecurityKeys, TwoKeysEachOpenTheBoxAndARemovedOneNoLonger) {
  EXPECT_EQ(Unlock(), TSecurityKeyOutcome::Unavailable);  // nothing enrolled yet
  const std::string first = Enroll();
  UseDevice(L"key B");
  const std::string second = Enroll();
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  EXPECT_EQ(TSecurityKeys::Enrolled(Load()).size(), 2u);
  // Enrolling must not make the authenticator forget any credential.
  EXPECT_EQ(Forgotten(), L"");  // enrolled credentials are kept

  for (const wchar_t* device : {L"key A", L"key B"}) {
    UseDevice(device);
    EXPECT_EQ(Unlock(), TSecurityKeyOutcome::Ok) << device;
  }
  // The Windows prompt belongs to our window.
  wchar_t shown[32] = {};
  GetEnvironmentVariableW(L"AMBREL_SOFT_WEBAUTHN_LAST_WINDOW", shown, 32);
  // The authenticator records the last owner window in hex, hence the base-16 parse.
  EXPECT_EQ(std::wcstoull(shown, nullptr, 16), reinterpret_cast<UINT_PTR>(window_));

  ASSERT_TRUE(TSecurityKeys::Remove(owner_, path_, first));
  UseDevice(L"key A");
  // After removal key A matches no slot and is refused as the wrong key, while key B and the
  // password still open the box.
  EXPECT_EQ(Unlock(), TSecurityKeyOutcome::WrongKey);
  UseDevice(L"key B");
  EXPECT_EQ(Unlock(), TSecurityKeyOutcome::Ok);
  ambrel::BoxKey byPassword;
  EXPECT_EQ(Load().Unlock(kPassword, &byPassword), ambrel::KeyFileError::Ok);
  // Removing it again, or a slot that is no security key's, is refused.
  EXPECT_FALSE(TSecurityKeys::Remove(owner_, path_, first));
}

TEST_F(SecurityKeys, AKeyThatDoesNotOpenTheBoxIsRefused) {
  struct Case {
    const char* name;
    const wchar_t* device;  // the key at hand when unlocking
    bool changeSalt;        // the slot's salt changed in the key file
  } cases[] = {
      {"another device", L"key C", false},
      {"the slot's salt changed", L"key A", true},
  };
  // The file with key A enrolled is kept as text, so each case starts from that same copy.
  Enroll();
  const std::string enrolled = testfiles::ReadText(path_);
  for (const Case& c : cases) {
    std::string text = enrolled;
    if (c.changeSalt) {
      // fido2:<id>:<salt>:...: the salt's first digit.
      const size_t salt = text.find("fido2:") + 6 + 9;
      // Any other digit makes the salt differ from what key A enrolled with.
      text[salt] = text[salt] == '0' ? '1' : '0';
    }
    ASSERT_TRUE(testfiles::WriteText(path_, text));
    UseDevice(c.device);
    EXPECT_EQ(Unlock(), TSecurityKeyOutcome::WrongKey) << c.name;
    EXPECT_EQ(ErrorText(), XLS_ERR_SECURITY_KEY_WRONG(owner_)) << c.name;
  }
}

TEST_F(SecurityKeys, ACancelLeavesTheBoxLockedAndTheKeyFileAsItWas) {
  Enroll();
  const std::string before = testfiles::ReadText(path_);
  // The cancel setting covers both unlocking and enrolling.
  CancelPrompts(true);
  EXPECT_EQ(Unlock(), TSecurityKeyOutcome::Cancelled);
  // Key B is a new device, so the second enroll can only fail by the cancel and not as a
  // duplicate.
  UseDevice(L"key B");
  EXPECT_TRUE(Enroll(TSecurityKeyOutcome::Cancelled).empty());
  EXPECT_EQ(testfiles::ReadText(path_), before);
}

TEST_F(SecurityKeys, APromptThatEndsWithoutAnAnswerChangesNothing) {
  struct Case {
    const wchar_t* failure;  // what the prompt ends with
    TSecurityKeyOutcome outcome;
    const wchar_t* named;  // in the error text
  } cases[] = {
      {L"800704C7", TSecurityKeyOutcome::Cancelled, nullptr},     // ERROR_CANCELLED
      {L"800705B4", TSecurityKeyOutcome::Failed, L"0x800705B4"},  // ERROR_TIMEOUT
  };
  Enroll();
  const std::string before = testfiles::ReadText(path_);
  for (const Case& c : cases) {
    // The prompt ends with this code, given in hex; it stays set for both the unlock and the
    // enroll below.
    SetEnvironmentVariableW(L"AMBREL_SOFT_WEBAUTHN_FAIL", c.failure);
    EXPECT_EQ(Unlock(), c.outcome) << c.failure;
    const std::wstring unlockError = ErrorText();
    UseDevice(L"key B");
    EXPECT_TRUE(Enroll(c.outcome).empty()) << c.failure;
    const std::wstring enrollError = ErrorText();
    UseDevice(L"key A");
    // Cleared before the file comparison so a failed check cannot leave it set for the next case.
    SetEnvironmentVariableW(L"AMBREL_SOFT_WEBAUTHN_FAIL", nullptr);
    EXPECT_EQ(testfiles::ReadText(path_), before) << c.failure;
    for (const std::wstring& error : {unlockError, enrollError}) {
      if (c.named) {
        EXPECT_NE(error.find(c.named), std::wstring::npos) << LSU8(error);
      } else {
        EXPECT_EQ(error, L"") << c.failure;
      }
    }
  }
}

TEST_F(SecurityKeys, TheSameKeyIsNotEnrolledTwice) {
  Enroll();
  const std::string before = testfiles::ReadText(path_);
  // Key A is still the device, so it is refused as already enrolled and the file is not rewritten.
  EXPECT_TRUE(Enroll(TSecurityKeyOutcome::Failed).empty());
  EXPECT_EQ(ErrorText(), XLS_ERR_SECURITY_KEY_ENROLLED(owner_));
  EXPECT_EQ(testfiles::ReadText(path_), before);
}

TEST_F(SecurityKeys, AKeyWithoutHmacSecretIsRefusedAndItsNewCredentialForgotten) {
  const std::string before = testfiles::ReadText(path_);
  OfferHmacSecret(false);
  EXPECT_TRUE(Enroll(TSecurityKeyOutcome::Failed).empty());
  EXPECT_EQ(ErrorText(), XLS_ERR_SECURITY_KEY_NO_SECRET(owner_));
  EXPECT_EQ(testfiles::ReadText(path_), before);
  // The credential the device made during the refused enrollment is asked to be forgotten, so the
  // device keeps nothing for a slot that was never written.
  EXPECT_NE(Forgotten(), L"");
}

// webauthn.dll is found once per process: the older API is looked at by a
// child run of this program.
TEST(SecurityKeysOlderApi, AWebAuthnWithoutHmacSecretSaltsIsNotUsed) {
  // A non-zero length means the variable is set, which only happens in the child run; there, with
  // the older API version, security keys must be reported unavailable.
  if (GetEnvironmentVariableW(L"AMBREL_SOFT_WEBAUTHN_API_VERSION", nullptr, 0) != 0) {
    EXPECT_FALSE(TSecurityKeys::Available());
    return;
  }
  // Set just for the child's start and cleared right after, so the rest of this process keeps the
  // newer API.
  SetEnvironmentVariableW(L"AMBREL_SOFT_WEBAUTHN_API_VERSION", L"3");
  TTestChild child(L"security_key_tests.exe", L"--gtest_filter=SecurityKeysOlderApi.*");
  SetEnvironmentVariableW(L"AMBREL_SOFT_WEBAUTHN_API_VERSION", nullptr);
  ASSERT_TRUE(child.Started());
  ASSERT_EQ(WaitForSingleObject(child.Process(), 60000), WAIT_OBJECT_0);
  // Preset to 1 so a failed GetExitCodeProcess also counts as a failed child.
  DWORD exitCode = 1;
  GetExitCodeProcess(child.Process(), &exitCode);
  EXPECT_EQ(exitCode, 0u);
}

}  // namespace
