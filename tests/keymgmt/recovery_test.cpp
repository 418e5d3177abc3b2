// The recovery key in the window's key session: shown once when a box is set
// up, opening the box when the password is forgotten (a new password is set),
// and made anew from the box properties. A scripted provider answers the dialogs.
#include <gtest/gtest.h>

#include "recovery_session.h"

namespace {

TEST_F(RecoverySession, SetUpShowsARecoveryKeyThatOpensTheBoxAndWantsGroupThreeBack) {
  script.steps = {Type(KVRDLG_KIND_NEW_PASSWORD, kPassword), Type(KVRDLG_KIND_RECOVERY_KEY, L"123456"),
                  TypeGroupThree()};
  ambrel::BoxKey key;
  ASSERT_TRUE(Open(true, &key));
  ASSERT_EQ(script.kinds, (std::vector<KVRDlgKind>{KVRDLG_KIND_NEW_PASSWORD, KVRDLG_KIND_RECOVERY_KEY,
                                                   KVRDLG_KIND_RECOVERY_KEY}));
  EXPECT_EQ(script.errors[2], L"That is not group 3 of the recovery key. Look again and type it.");
  ASSERT_EQ(script.shownKeys.size(), 2u);
  EXPECT_EQ(script.shownKeys[0], script.shownKeys[1]);  // the same key each time
  EXPECT_EQ(script.shownKeys[0].size(), 8u * 6 + 7);
  EXPECT_EQ(OpenWithRecoveryKey(script.shownKeys[0], key), ambrel::KeyFileError::Ok);
}

// A user who stops at the check is asked whether to go on without it: "No"
// shows the key again, "Yes" goes on; the box is set up and its key valid.
TEST_F(RecoverySession, ACancelledCheckAsksWhetherToGoOnWithoutIt) {
  script.steps = {Type(KVRDLG_KIND_NEW_PASSWORD, kPassword), Answer(KVRDLG_KIND_RECOVERY_KEY, KVRDLG_CANCEL),
                  Answer(KVRDLG_KIND_YES_NO_ALL, KVRDLG_OK, KVRDLG_EVENT_NO),
                  Answer(KVRDLG_KIND_RECOVERY_KEY, KVRDLG_CANCEL),
                  Answer(KVRDLG_KIND_YES_NO_ALL, KVRDLG_OK, KVRDLG_EVENT_YES)};
  ambrel::BoxKey key;
  ASSERT_TRUE(Open(true, &key));
  EXPECT_EQ(script.kinds.size(), 5u);
  ASSERT_EQ(script.shownKeys.size(), 2u);
  EXPECT_EQ(OpenWithRecoveryKey(script.shownKeys[1], key), ambrel::KeyFileError::Ok);
}

// A forgotten password: "Use the recovery key", a mistyped group is named, a
// key of another box is refused, the right one asks for a new password. The
// old password stops working; a file stored before still decrypts.
TEST_F(RecoverySession, TheRecoveryKeySetsANewPasswordAndEveryStoredFileStays) {
  ambrel::BoxKey key;
  const std::wstring recoveryKey = SetUpBox(&key);
  ASSERT_FALSE(recoveryKey.empty());
  const std::vector<uint8_t> plain = {'G', 'r', 0xC3, 0xBC, 0xC3, 0x9F, 'e'};
  std::vector<uint8_t> stored;
  ASSERT_TRUE(ambrel::EncryptBuffer(key, plain, &stored).ok());

  std::wstring mistyped = recoveryKey;
  mistyped[16] = mistyped[16] == L'9' ? L'0' : static_cast<wchar_t>(mistyped[16] + 1);  // group 3
  uint8_t other[ambrel::kRecoveryKeySize] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::wstring otherBoxKey = LSW(ambrel::FormatRecoveryKey(other));
  script.steps = {[](KVRDlgRequest& request) {
                    EXPECT_EQ(request.kind, KVRDLG_KIND_PASSWORD);
                    EXPECT_EQ(request.options, KVRDLG_OFFER_RECOVERY_KEY);  // no security key enrolled
                    request.answer = KVRDLG_UNLOCK_RECOVERY_KEY;
                    return KVRDLG_OK;
                  },
                  Type(KVRDLG_KIND_RECOVERY_ENTRY, mistyped),
                  Type(KVRDLG_KIND_RECOVERY_ENTRY, L"12345-678"),
                  Type(KVRDLG_KIND_RECOVERY_ENTRY, otherBoxKey),
                  Type(KVRDLG_KIND_RECOVERY_ENTRY, recoveryKey),
                  Type(KVRDLG_KIND_NEW_PASSWORD, kNewPassword)};
  ambrel::BoxKey opened;
  ASSERT_TRUE(Open(false, &opened));
  EXPECT_EQ(script.kinds.size(), 6u);
  const std::vector<std::wstring> errors(script.errors.begin() + 1, script.errors.end());
  EXPECT_EQ(errors, (std::vector<std::wstring>{L"", L"Group 3 is mistyped.",
                                               L"A recovery key is eight groups of six digits.",
                                               L"This recovery key does not open the box. Try again.", L""}));
  std::vector<uint8_t> decrypted;
  ASSERT_TRUE(ambrel::DecryptBuffer(opened, stored, &decrypted).ok());
  EXPECT_EQ(decrypted, plain);

  const ambrel::KeyFile written = Read();
  ambrel::BoxKey unlocked;
  EXPECT_EQ(written.Unlock(LSU8(kPassword), &unlocked), ambrel::KeyFileError::WrongPassword);
  EXPECT_EQ(written.Unlock(LSU8(kNewPassword), &unlocked), ambrel::KeyFileError::Ok);
  EXPECT_EQ(OpenWithRecoveryKey(recoveryKey, key), ambrel::KeyFileError::Ok);  // the recovery key stays
}

// Cancelling the new password leaves the key file as it was and goes back to
// the password, which still opens the box.
TEST_F(RecoverySession, CancellingTheNewPasswordChangesNothing) {
  ambrel::BoxKey key;
  const std::wstring recoveryKey = SetUpBox(&key);
  script.steps = {Answer(KVRDLG_KIND_PASSWORD, KVRDLG_OK, KVRDLG_UNLOCK_RECOVERY_KEY),
                  Type(KVRDLG_KIND_RECOVERY_ENTRY, recoveryKey),
                  Answer(KVRDLG_KIND_NEW_PASSWORD, KVRDLG_CANCEL), Type(KVRDLG_KIND_PASSWORD, kPassword)};
  ambrel::BoxKey opened;
  ASSERT_TRUE(Open(false, &opened));
  EXPECT_EQ(script.kinds.back(), KVRDLG_KIND_PASSWORD);
  EXPECT_EQ(std::memcmp(opened.key(), key.key(), 32), 0);
}

// The box properties make a new recovery key after the password: the old one
// stops working, the new one opens the box.
TEST_F(RecoverySession, BoxPropertiesReplaceTheRecoveryKey) {
  ambrel::BoxKey key;
  const std::wstring first = SetUpBox(&key);
  TKeyMgmt::TUnlockMethods before;
  ASSERT_TRUE(TKeyMgmt::GetUnlockMethods(owner, keyFile, &before));
  EXPECT_EQ(before.recoveryKey.size(), 8u);
  EXPECT_TRUE(before.securityKeys.empty());

  script.steps = {Type(KVRDLG_KIND_PASSWORD, L"not the password"), Type(KVRDLG_KIND_PASSWORD, kPassword),
                  TypeGroupThree()};
  bool cancelled = true;
  ASSERT_TRUE(TKeyMgmt::DoNewRecoveryKey(owner, nullptr, keyFile, &cancelled));
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(script.errors[1], L"Wrong password. Try again.");
  ASSERT_EQ(script.shownKeys.size(), 1u);
  const std::wstring second = script.shownKeys[0];
  EXPECT_NE(second, first);
  EXPECT_EQ(OpenWithRecoveryKey(first, key), ambrel::KeyFileError::WrongRecoveryKey);
  EXPECT_EQ(OpenWithRecoveryKey(second, key), ambrel::KeyFileError::Ok);
  TKeyMgmt::TUnlockMethods after;
  ASSERT_TRUE(TKeyMgmt::GetUnlockMethods(owner, keyFile, &after));
  EXPECT_NE(after.recoveryKey, before.recoveryKey);

  // A cancelled password leaves everything as it was.
  script = {};
  ASSERT_FALSE(TKeyMgmt::DoNewRecoveryKey(owner, nullptr, keyFile, &cancelled));
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(OpenWithRecoveryKey(second, key), ambrel::KeyFileError::Ok);
}

}  // namespace
