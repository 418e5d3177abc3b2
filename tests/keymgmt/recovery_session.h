// The window's key session under test: a scripted answer provider and a box
// set up in a scratch folder, for the recovery key and security key tests.
#pragma once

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
inline Script::Step Type(KVRDlgKind kind, std::wstring text) {
  return [kind, text](KVRDlgRequest& request) {
    EXPECT_EQ(request.kind, kind);
    wcscpy(request.password, text.c_str());
    return KVRDLG_OK;
  };
}

// A step that answers a dialog of kind with result and answer.
inline Script::Step Answer(KVRDlgKind kind, int result, int answer = 0) {
  return [kind, result, answer](KVRDlgRequest& request) {
    EXPECT_EQ(request.kind, kind);
    request.answer = answer;
    return result;
  };
}

// Group 3 of the key shown in the request.
inline std::wstring GroupThree(const std::wstring& key) { return key.substr(14, 6); }

// Types group 3 of the key the dialog shows.
inline Script::Step TypeGroupThree() {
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

}  // namespace
