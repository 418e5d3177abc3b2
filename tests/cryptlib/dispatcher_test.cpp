// The dispatcher (TOstrelThread and TOstrelCrypt) over the whole table of menu
// commands, the plain flag, the drive warning and the mail hand-off rules.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "fixture.h"
#include "ostrelcrypt.h"
#include "ostrelthread.h"

namespace {

using namespace cryptlib_test;
using kvrcrypt::TOstrelThread;

struct Dispatcher : CryptFixture {
  struct Outcome {
    bool ok = true, cancelled = true;
    std::vector<std::wstring> messages;
    std::vector<KVRDlgKind> dialogs;
  };
  Outcome Run(DWORD code, const std::vector<std::wstring>& selection, bool plain = false,
              std::optional<std::wstring> password = std::nullopt) {
    messages.clear();
    dialogs.clear();
    Outcome o;
    TOstrelThread thread(owner);
    o.ok = thread.DoExecuteCrypt(code, selection, {}, password, &o.cancelled, plain, std::nullopt, nullptr);
    o.messages = MessageTexts();
    o.dialogs = dialogs;
    return o;
  }
};

TEST_F(Dispatcher, EveryMenuCommandWithAndWithoutASelection) {
  const std::wstring file = MakeFile(L"Grüße.txt");
  const std::wstring zip = MakeFile(L"Archive.zip");
  const std::wstring notSupported = L"OPTION NOT SUPPORTED!";
  // What the user is told with a selection; without one every command but the
  // assistant (18 to 20) fails with nothing shown.
  struct Case {
    DWORD code;
    std::wstring selected;
    std::wstring message;  // the start of the one message shown; empty: none
  };
  std::vector<Case> cases = {
      {0, file, L""},
      {1, file, L"The selection could not be wiped."},
      {2, file, notSupported},
      {3, file, notSupported},
      {18, file, L"Execute CryptAssisten failed!"},
      {19, file, L"Execute CryptAssisten failed!"},
      {20, file, L"Execute CryptAssisten failed!"},
      {21, folder.wstring(), notSupported},
      {30, file, L"Execute FindFile failed!"},
      {31, file, L"Execute Operation with one or more objects failed!"},
      {31, zip, notSupported},
      {32, file, L"Do find dupe file(s) failed!"},
      {33, folder.wstring(), notSupported},
      {34, folder.wstring(), notSupported},
      {35, file, L""},
      {99, file, L""},
      {110, file, L""},
  };
  for (DWORD code : {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 22, 23, 24, 25, 26, 27, 28, 29, 109}) {
    cases.push_back({code, file, notSupported});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const Outcome with = Run(c.code, {c.selected});
    EXPECT_FALSE(with.ok);
    EXPECT_FALSE(with.cancelled);  // a failure is no cancel
    EXPECT_TRUE(with.dialogs.empty());
    if (c.message.empty()) {
      EXPECT_TRUE(with.messages.empty()) << LSU8(with.messages.front());
    } else {
      ASSERT_EQ(with.messages.size(), 1u);  // one message, never a second general one
      EXPECT_EQ(with.messages.front().rfind(c.message, 0), 0u) << LSU8(with.messages.front());
    }

    const Outcome without = Run(c.code, {});
    EXPECT_FALSE(without.ok);
    EXPECT_TRUE(without.dialogs.empty());
    const bool assistant = c.code >= 18 && c.code <= 20;
    EXPECT_EQ(without.messages.size(), assistant ? 1u : 0u);
  }
  // Nothing selected was touched.
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::exists(zip));
}

TEST_F(Dispatcher, TheToolsDialogsAreNamedAsNotAvailable) {
  const Outcome o = Run(1, {MakeFile(L"a.txt")});
  ASSERT_EQ(o.messages.size(), 1u);
  EXPECT_NE(o.messages.front().find(L"not available in this installation (DYN_DoInputSchredder)"),
            std::wstring::npos)
      << LSU8(o.messages.front());
}

TEST_F(Dispatcher, AWeakPasswordEndsEncryptionAsCancelledWithAHint) {
  for (DWORD code : {22u, 24u}) {
    const Outcome o = Run(code, {MakeFile(L"a.txt")}, false, L"password1");
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(o.cancelled);
    ASSERT_EQ(o.messages.size(), 1u);
    EXPECT_EQ(o.messages.front().rfind(L"This password is too weak.", 0), 0u);
  }
  // A weak password does not matter where none is set.
  const Outcome decrypt = Run(23, {MakeFile(L"a.txt.cr2")}, false, L"password1");
  EXPECT_EQ(decrypt.messages, std::vector<std::wstring>{L"OPTION NOT SUPPORTED!"});
}

TEST_F(Dispatcher, AWholeDriveIsWarnedAboutExceptForWiping) {
  answer = IDNO;
  const Outcome sign = Run(5, {L"C:\\"});
  EXPECT_FALSE(sign.ok);
  EXPECT_TRUE(sign.cancelled);
  ASSERT_EQ(sign.messages.size(), 1u);
  EXPECT_EQ(sign.messages.front(), L"You selected the whole drive C:\\. Go on with every file on it?");

  const Outcome wipe = Run(1, {L"C:\\"});
  EXPECT_FALSE(wipe.cancelled);
  for (const std::wstring& text : wipe.messages) EXPECT_EQ(text.find(L"whole drive"), std::wstring::npos);
}

TEST_F(Dispatcher, AMessageIsNeverHiddenBehindTheProgressForm) {
  // The form stays on top of every other window: while a message waits for its
  // answer (and its thread dispatches messages, as a message box does) the form
  // steps aside.
  answer = IDNO;
  const std::pair<DWORD, std::wstring> cases[] = {{7, MakeFile(L"Grüße.txt")}, {5, L"C:\\"}};
  for (const auto& [code, selected] : cases) {
    SCOPED_TRACE(code);
    bool formOpen = false, formShown = true;
    onMessage = [&] {
      HWND form = FindWindowW(KVRDLG_CLASS_PROGRESS, nullptr);
      formOpen = form != nullptr;
      for (const ULONGLONG until = GetTickCount64() + 600; GetTickCount64() < until; Sleep(10)) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      }
      formShown = form && IsWindowVisible(form);
    };
    const Outcome o = Run(code, {selected});
    EXPECT_EQ(o.messages.size(), 1u);
    EXPECT_TRUE(formOpen);
    EXPECT_FALSE(formShown);
  }
}

TEST_F(Dispatcher, ThePlainFlagSwitchesTheSixSettingsOffAndRestoresThem) {
  // Before: some stored, some not.
  SetCrypt(L"SME_VIA_EMAIL", 1);
  SetCrypt(L"ZIP_FILE", 1);
  SetCrypt(L"UNZIP_FILE", 1);
  SetCrypt(L"REMOVE_SOURCEFILE_HYBRID", 0);
  const wchar_t* names[] = {
      L"SME_VIA_EMAIL",         L"ZIP_FILE", L"UNZIP_FILE", L"OPEN_FILES_ONLY", L"REMOVE_SOURCEFILE_HYBRID",
      L"REMOVE_SOURCEFILE_SYMM"};
  auto values = [&] {
    std::map<std::wstring, std::optional<DWORD>> v;
    for (const wchar_t* name : names) v[name] = Crypt(name);
    return v;
  };
  const auto before = values();
  std::map<std::wstring, std::optional<DWORD>> during;
  onMessage = [&] { during = values(); };

  // A request that fails: switched off meanwhile, restored after.
  const Outcome failed = Run(7, {MakeFile(L"a.txt")}, true);
  EXPECT_FALSE(failed.ok);
  for (const wchar_t* name : names) EXPECT_EQ(during[name], std::optional<DWORD>(0)) << LSU8(name);
  EXPECT_EQ(values(), before);

  // A request that succeeds (a wipe for a caller without a person): restored after.
  owner->SetFlag(LS_OWNER_FULL_SILENT, true);
  const std::wstring wiped = MakeFile(L"wiped.txt");
  const Outcome succeeded = Run(1, {wiped}, true);
  owner->SetFlag(LS_OWNER_FULL_SILENT, false);
  EXPECT_TRUE(succeeded.ok);
  EXPECT_FALSE(std::filesystem::exists(wiped));
  EXPECT_EQ(values(), before);

  // The same from a worker thread.
  SetCrypt(L"EXECUTE_AS_THREAD", 1);
  during.clear();
  Run(7, {MakeFile(L"b.txt")}, true);
  for (const wchar_t* name : names) EXPECT_EQ(during[name], std::optional<DWORD>(0)) << LSU8(name);
  EXPECT_EQ(values(), before);

  // Whatever ends the request: success, an exception, or the last of several at once.
  try {
    kvrcrypt::TPlainSettings plain(owner);
    kvrcrypt::TPlainSettings alongside(owner);
    throw std::runtime_error("a fault in the middle");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(values(), before);
  {
    auto first = std::make_unique<kvrcrypt::TPlainSettings>(owner);
    { kvrcrypt::TPlainSettings second(owner); }
    EXPECT_EQ(Crypt(L"ZIP_FILE"), std::optional<DWORD>(0));  // the first still runs
  }
  EXPECT_EQ(values(), before);
}

TEST_F(Dispatcher, TheMailHandOffIsOnlyForOneFileAndNeverPlain) {
  struct Case {
    DWORD code;
    size_t selected;
    bool plain, setting, handOff;
  } const cases[] = {
      {3, 1, false, true, true},   {3, 2, false, true, false},  {3, 1, true, true, false},
      {3, 1, false, false, false}, {12, 1, false, true, false}, {7, 1, false, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kvrcrypt::IsSmeForWithEMail(c.code, c.selected, c.plain, c.setting), c.handOff)
        << c.code << " " << c.selected << " " << c.plain << " " << c.setting;
  }
}

TEST_F(Dispatcher, APackingForMailThatFailsLeavesNoPlainCopyInTheTemporaryFolder) {
  const std::wstring file = MakeFile(L"Grüße für Anna.txt", 3000);
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::filesystem::path copy =
      std::filesystem::path(temp) / L"kvr" / L"mailcrypt" / L"Grüße für Anna.txt";
  bool cancelled = true;
  kvrcrypt::TOstrelThread thread(owner);
  EXPECT_FALSE(thread.DoExecuteCrypt(3, {file}, {KVRCryptCert{}}, std::nullopt, &cancelled, false,
                                     std::nullopt, nullptr));
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(MessageTexts(), std::vector<std::wstring>{L"OPTION NOT SUPPORTED!"});
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(Dispatcher, CompressingNeverRemovesTheSources) {
  SetCrypt(L"REMOVE_SOURCEFILE_SYMM", 1);
  const std::wstring file = MakeFile(L"a.txt");
  const std::wstring temp = MakeFile(L"b.txt");
  Run(2, {file, temp});
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::exists(temp));
}

}  // namespace
