// The recovery key in the window's key session: shown once when a box is set
// up, opening the box when the password is forgotten (a new password is set),
// and made anew from the box properties. A scripted provider answers the dialogs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ambrel/crypto.h"
#include "ambrel/keyfile.h"
#include "ambrel/stream.h"
#include "dlgload/dyn.h"
#include "kvr/keymgmt.h"
#include "kvr/security_key.h"
#include "ls/errors.h"
#include "ls/strings.h"
#include "ls/trace.h"
#include "ls/walk.h"
#include "test_owner.h"

namespace {

constexpr wchar_t kPassword[] = L"Tr0ub4dor&3-Zebra-Quilt";
constexpr wchar_t kNewPassword[] = L"Correct-Horse-Battery-9";

// Answers the dialogs in turn; a dialog beyond the script is cancelled.
struct Script {
  using Step = std::function<int(KVRDlgRequest&)>;
  std::vector<Step> steps;
  std::vector<KVRDlgKind> kinds;
  std::vector<std::wstring> errors;
  std::vector<std::wstring> shownKeys;  // the recovery keys shown

  static int WINAPI Provide(void* context, KVRDlgRequest* request) {
    auto* self = static_cast<Script*>(context);
    self->kinds.push_back(request->kind);
    self->errors.push_back(request->errorText ? request->errorText : L"");
    if (request->kind == KVRDLG_KIND_RECOVERY_KEY) self->shownKeys.push_back(request->report);
    const size_t index = self->kinds.size() - 1;
    return index < self->steps.size() ? self->steps[index](*request) : KVRDLG_CANCEL;
  }
};

// A step that types text into a dialog of kind.
Script::Step Type(KVRDlgKind kind, std::wstring text) {
  return [kind, text](KVRDlgRequest& request) {
    EXPECT_EQ(request.kind, kind);
    wcscpy(request.password, text.c_str());
    return KVRDLG_OK;
  };
}

// A step that answers a dialog of kind with result and answer.
Script::Step Answer(KVRDlgKind kind, int result, int answer = 0) {
  return [kind, result, answer](KVRDlgRequest& request) {
    EXPECT_EQ(request.kind, kind);
    request.answer = answer;
    return result;
  };
}

// Group 3 of the key shown in the request.
std::wstring GroupThree(const std::wstring& key) { return key.substr(14, 6); }

// Types group 3 of the key the dialog shows.
Script::Step TypeGroupThree() {
  return [](KVRDlgRequest& request) {
    EXPECT_EQ(request.kind, KVRDLG_KIND_RECOVERY_KEY);
    wcscpy(request.password, GroupThree(request.report).c_str());
    return KVRDLG_OK;
  };
}

struct RecoverySession : ::testing::Test {
  TTestOwner owner{L"RecoveryTest.exe"};
  TOstrelDyn dyn{owner};
  Script script;
  std::wstring root;
  std::wstring keyFile;

  void SetUp() override {
    ASSERT_TRUE(dyn.IsLoaded());
    ASSERT_TRUE(dyn.DYN_SetAnswerProvider(&Script::Provide, &script));
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root = std::wstring(temp) + L"AmbrelRecoveryTest " + std::to_wstring(GetCurrentProcessId());
    keyFile = root + L"\\Grüße Box\\KEYBOX\\Grüße Box.imk";
  }
  void TearDown() override {
    dyn.DYN_SetAnswerProvider(nullptr, nullptr);
    TLSTree(owner).DoRemoveDirs(root, 0, true);
  }

  // Opens (or, newKey, sets up) the session; the key comes back.
  bool Open(bool newKey, ambrel::BoxKey* key, bool* cancelled = nullptr) {
    ambrel::LS_DEVICE_KEY_TAG record{};
    bool cancelFlag = false;
    const bool ok = TKeyMgmt::DoGetAmbrelSessionKey(owner, L"Grüße Box", keyFile, &record, nullptr, nullptr,
                                                    newKey, &cancelFlag);
    if (cancelled) *cancelled = cancelFlag;
    if (!ok) {
      TLSErrorInfo info;
      GetLSError(owner->ErrHandler(), &info);
      ADD_FAILURE() << "the session did not open: " << LSU8(info.detail);
    }
    if (ok) *key = ambrel::BoxKey::FromBytes(record.keyMaterial);  // the key comes first
    return ok;
  }

  ambrel::KeyFile Read() {
    HANDLE file =
        CreateFileW(keyFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::string text(1 << 16, '\0');
    DWORD got = 0;
    ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
    CloseHandle(file);
    text.resize(got);
    auto parsed = ambrel::KeyFile::Parse(text);
    EXPECT_TRUE(parsed.has_value());
    return parsed ? std::move(*parsed) : ambrel::KeyFile();
  }

  // Whether the recovery key as written opens the key file to key.
  ambrel::KeyFileError OpenWithRecoveryKey(const std::wstring& written, const ambrel::BoxKey& key) {
    uint8_t bytes[ambrel::kRecoveryKeySize];
    int badGroup = 0;
    EXPECT_EQ(ambrel::ParseRecoveryKey(LSU8(written), bytes, &badGroup), ambrel::RecoveryKeyFault::None);
    ambrel::BoxKey opened;
    const ambrel::KeyFileError error = Read().UnlockWithRecoveryKey(bytes, &opened);
    if (error == ambrel::KeyFileError::Ok) {
      EXPECT_EQ(std::memcmp(opened.key(), key.key(), 32), 0);
    }
    return error;
  }

  // A new box whose recovery key was shown and checked.
  std::wstring SetUpBox(ambrel::BoxKey* key) {
    script.steps = {Type(KVRDLG_KIND_NEW_PASSWORD, kPassword), TypeGroupThree()};
    EXPECT_TRUE(Open(true, key));
    EXPECT_EQ(script.shownKeys.size(), 1u);
    const std::wstring shown = script.shownKeys.empty() ? L"" : script.shownKeys.back();
    script = {};
    return shown;
  }
};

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

namespace {

// With a usable webauthn.dll (the software authenticator of the test prefix):
// a key enrolled from the box properties opens the box before any password
// dialog, is listed, and once removed the password dialog comes again.
TEST_F(RecoverySession, AnEnrolledSecurityKeyOpensTheBoxFirst) {
  if (!TSecurityKeys::Available()) GTEST_SKIP() << "no usable webauthn.dll";
  ambrel::BoxKey key;
  SetUpBox(&key);
  script.steps = {Type(KVRDLG_KIND_PASSWORD, kPassword)};
  bool cancelled = true;
  ASSERT_TRUE(TKeyMgmt::DoAddSecurityKey(owner, nullptr, keyFile, &cancelled));
  TKeyMgmt::TUnlockMethods methods;
  ASSERT_TRUE(TKeyMgmt::GetUnlockMethods(owner, keyFile, &methods));
  ASSERT_EQ(methods.securityKeys.size(), 1u);

  script = {};
  ambrel::BoxKey opened;
  ASSERT_TRUE(Open(false, &opened));
  EXPECT_TRUE(script.kinds.empty()) << "no dialog before the security key";
  EXPECT_EQ(std::memcmp(opened.key(), key.key(), 32), 0);

  ASSERT_TRUE(TKeyMgmt::DoRemoveSecurityKey(owner, keyFile, methods.securityKeys[0]));
  script.steps = {[](KVRDlgRequest& request) {
    EXPECT_EQ(request.options, KVRDLG_OFFER_RECOVERY_KEY);  // no security key left to offer
    wcscpy(request.password, kPassword);
    return KVRDLG_OK;
  }};
  ASSERT_TRUE(Open(false, &opened));
  EXPECT_EQ(script.kinds, std::vector<KVRDlgKind>{KVRDLG_KIND_PASSWORD});
}

}  // namespace
