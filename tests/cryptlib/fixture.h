// What the tests of the library's parts share: an owner with its own settings
// root, a message hook and a dialog provider that record what the user would
// have seen, and a folder of sample files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "kvr/settings.h"
#include "dlgload/dyn.h"
#include "ls/errors.h"
#include "ls/reg.h"
#include "ls/walk.h"

namespace cryptlib_test {

constexpr wchar_t kRoot[] = L"software\\ostrel\\AMBRELTEST";

struct Seen {
  TLSMsgKind kind;
  std::wstring text;
  DWORD thread;
};

struct CryptFixture : ::testing::Test {
  TLSOwner* owner = GetLSOwnerHandle(L"CryptTest.exe", nullptr, nullptr, false, kRoot);
  TOstrelDyn dyn{owner};
  std::mutex seenMutex;
  std::vector<Seen> messages;       // message boxes, in order
  std::vector<KVRDlgKind> dialogs;  // dialogs of the dialog library
  bool goOnAtSignatures =
      false;          // the signature window answered "Go on" (else, like every dialog, cancelled)
  int answer = IDNO;  // to questions
  std::function<void()> onMessage;  // runs while a message is up
  std::filesystem::path folder;

  CryptFixture() {
    TLSReg(owner).DelRegKey(HKEY_CURRENT_USER, kRoot);
    SetCrypt(L"EXECUTE_AS_THREAD", 0);
    SetLSMessageHook([this](TLSMsgKind kind, const std::wstring&, const std::wstring& text) {
      {
        std::lock_guard lock(seenMutex);
        messages.push_back({kind, text, GetCurrentThreadId()});
      }
      if (onMessage) onMessage();
      return kind == TLSMsgKind::Ask ? answer : IDOK;
    });
    dyn.DYN_SetAnswerProvider(&Provide, this);
    folder = testfiles::TestFolder(L"crypt test");
    RemoveTree(folder);
    std::filesystem::create_directories(folder);
  }
  ~CryptFixture() override {
    dyn.DYN_SetAnswerProvider(nullptr, nullptr);
    SetLSMessageHook(nullptr);
    RemoveTree(folder);
    TLSReg(owner).DelRegKey(HKEY_CURRENT_USER, kRoot);
    owner->Release();
  }

  // Removes a folder with all it holds, read-only files too.
  void RemoveTree(const std::filesystem::path& path) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
      TLSTree(owner).DoRemoveDirs(path.wstring(), 0, true);
  }

  static int WINAPI Provide(void* context, KVRDlgRequest* request) {
    auto* self = static_cast<CryptFixture*>(context);
    self->dialogs.push_back(request->kind);
    return request->kind == KVRDLG_KIND_SIGNATURE && self->goOnAtSignatures ? KVRDLG_OK : KVRDLG_CANCEL;
  }

  void SetCrypt(const wchar_t* name, DWORD value) {
    TLSReg(owner).SetNumber(HKEY_CURRENT_USER, TOstrelReg::SectionKey(owner, KVR_SECTION_CRYPT), name, value);
  }
  std::optional<DWORD> Crypt(const wchar_t* name) {
    DWORD value = 0;
    if (!TLSReg(owner).GetNumber(HKEY_CURRENT_USER, TOstrelReg::SectionKey(owner, KVR_SECTION_CRYPT), name,
                                 &value)) {
      return std::nullopt;
    }
    return value;
  }
  std::wstring MakeFile(const std::wstring& name, size_t size = 64, const std::filesystem::path& in = {}) {
    const std::filesystem::path path = (in.empty() ? folder : in) / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'x');
    return path.wstring();
  }
  std::vector<std::wstring> MessageTexts() {
    std::lock_guard lock(seenMutex);
    std::vector<std::wstring> texts;
    for (const Seen& seen : messages) texts.push_back(seen.text);
    return texts;
  }
};

}  // namespace cryptlib_test
