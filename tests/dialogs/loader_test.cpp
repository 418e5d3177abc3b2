// The dialog library as programs use it: its file and exports, and the loader's
// calls answered through the answer provider.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>
#include <string>

#include "ls/dyn.h"
#include "ls/errors.h"
#include "ls/trace.h"

namespace {

// What the provider answers, and what it was asked.
struct Answer {
  int result = KVRDLG_OK;
  std::wstring password, oldPassword;
  KVRDlgKind kind{};
  std::wstring title, prompt, errorText;
  int minScore = -1, minLength = -1;
};

int WINAPI Provide(void* context, KVRDlgRequest* request) {
  auto* a = static_cast<Answer*>(context);
  a->kind = request->kind;
  a->title = request->title;
  a->prompt = request->prompt;
  a->errorText = request->errorText;
  a->minScore = request->minScore;
  a->minLength = request->minLength;
  wcscpy_s(request->password, request->capacity, a->password.c_str());
  if (request->oldPassword) wcscpy_s(request->oldPassword, request->capacity, a->oldPassword.c_str());
  return a->result;
}

struct DialogLibrary : ::testing::Test {
  TLSOwner* owner = GetLSOwnerHandle(L"DialogTest.exe", nullptr, nullptr, false, L"software\\ostrel\\AMBRELTEST");
  TOstrelDyn dyn{owner};
  Answer answer;

  void SetUp() override {
    ASSERT_TRUE(dyn.IsLoaded());
    ASSERT_TRUE(dyn.DYN_SetAnswerProvider(Provide, &answer));
  }
  ~DialogLibrary() override {
    dyn.DYN_SetAnswerProvider(nullptr, nullptr);
    owner->Release();
  }
  TLSErrorInfo Error() {
    TLSErrorInfo info;
    GetLSError(owner->ErrHandler(), &info);
    return info;
  }
};

TEST(DialogLibraryFile, IsNamedForItsBitnessAndExportsThePlainNames) {
  HMODULE module = LoadLibraryW((LSProgramFolder() + L"\\" + KVRDLG_LIBRARY_NAME).c_str());
  ASSERT_NE(module, nullptr) << GetLastError();
  auto base = reinterpret_cast<const BYTE*>(module);
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(
      base + nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress);
  const std::string fileName = sizeof(void*) == 8 ? "KVRPDlgX64.dll" : "KVRPDlg.dll";
  EXPECT_STRCASEEQ(reinterpret_cast<const char*>(base + exports->Name), fileName.c_str());
  auto names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  std::set<std::string> exported;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) exported.insert(reinterpret_cast<const char*>(base + names[i]));
  EXPECT_EQ(exported, (std::set<std::string>{"KVRDlgAskChangePassword", "KVRDlgAskNewPassword", "KVRDlgAskPassword",
                                             "KVRDlgProgressCreate", "KVRDlgProgressFree", "KVRDlgProgressSetState",
                                             "KVRDlgProgressUpdate", "KVRDlgSelectFiles", "KVRDlgSelectFolder", "KVRDlgSetAnswerProvider",
                                             "KVRDlgShowAbout", "KVRDlgVersion"}));
  // Its own manifest asks for common controls 6.
  EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(24)), nullptr);
  FreeLibrary(module);
}

TEST_F(DialogLibrary, PasswordQuestionsReachTheProviderAndAnswersComeBackWhole) {
  answer.password = L"Grüße aus Ωmega, 42!";
  std::wstring password = L"stale";
  bool cancelled = true;
  ASSERT_TRUE(dyn.DYN_AskPassword(nullptr, L"Ambrel", L"C:\\Boxes\\Private", L"Wrong password. Try again.", password,
                                  cancelled));
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(password, answer.password);
  EXPECT_EQ(answer.kind, KVRDLG_KIND_PASSWORD);
  EXPECT_EQ(answer.title, L"Ambrel");
  EXPECT_EQ(answer.prompt, L"C:\\Boxes\\Private");
  EXPECT_EQ(answer.errorText, L"Wrong password. Try again.");

  answer.password = L"x7#Lp9!qR2vZ-new";
  ASSERT_TRUE(dyn.DYN_AskNewPassword(nullptr, L"New box", L"", 40, 12, password, cancelled));
  EXPECT_EQ(password, answer.password);
  EXPECT_EQ(answer.kind, KVRDLG_KIND_NEW_PASSWORD);
  EXPECT_EQ(answer.minScore, 40);
  EXPECT_EQ(answer.minLength, 12);

  answer.oldPassword = L"the old one";
  std::wstring oldPassword;
  ASSERT_TRUE(dyn.DYN_AskChangePassword(nullptr, L"Change", L"", 30, 10, oldPassword, password, cancelled));
  EXPECT_EQ(oldPassword, L"the old one");
  EXPECT_EQ(password, L"x7#Lp9!qR2vZ-new");
  EXPECT_EQ(answer.kind, KVRDLG_KIND_CHANGE_PASSWORD);
  EXPECT_FALSE(owner->ErrHandler()->HasError());
}

TEST_F(DialogLibrary, CancelIsNoFailureButRefusalsAreFailures) {
  const struct {
    const char* what;
    KVRDlgKind kind;
    int providerResult;
    const wchar_t* password;
    const wchar_t* oldPassword;
    bool cancelled;
    DWORD error;  // 0: nothing recorded
  } cases[] = {
      {"cancel", KVRDLG_KIND_PASSWORD, KVRDLG_CANCEL, L"", L"", true, 0},
      {"cancel a change", KVRDLG_KIND_CHANGE_PASSWORD, KVRDLG_CANCEL, L"", L"", true, 0},
      {"provider error", KVRDLG_KIND_PASSWORD, KVRDLG_ERROR, L"", L"", false, ERROR_GEN_FAILURE},
      {"weak new password", KVRDLG_KIND_NEW_PASSWORD, KVRDLG_OK, L"password123", L"", false, ERROR_INVALID_PASSWORD},
      {"new password too short", KVRDLG_KIND_NEW_PASSWORD, KVRDLG_OK, L"x7#Lp9!", L"", false, ERROR_INVALID_PASSWORD},
      {"change keeps the old password", KVRDLG_KIND_CHANGE_PASSWORD, KVRDLG_OK, L"x7#Lp9!qR2vZ", L"x7#Lp9!qR2vZ",
       false, ERROR_INVALID_PASSWORD},
      {"change without the old password", KVRDLG_KIND_CHANGE_PASSWORD, KVRDLG_OK, L"x7#Lp9!qR2vZ", L"", false,
       ERROR_INVALID_PASSWORD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearLSError(owner->ErrHandler());
    SetLastError(ERROR_SUCCESS);
    answer.result = c.providerResult;
    answer.password = c.password;
    answer.oldPassword = c.oldPassword;
    std::wstring password = L"stale", oldPassword = L"stale";
    bool cancelled = !c.cancelled;
    bool ok = false;
    switch (c.kind) {
      case KVRDLG_KIND_PASSWORD:
        ok = dyn.DYN_AskPassword(nullptr, L"T", L"", L"", password, cancelled);
        break;
      case KVRDLG_KIND_NEW_PASSWORD:
        ok = dyn.DYN_AskNewPassword(nullptr, L"T", L"", 30, 10, password, cancelled);
        break;
      case KVRDLG_KIND_CHANGE_PASSWORD:
        ok = dyn.DYN_AskChangePassword(nullptr, L"T", L"", 30, 10, oldPassword, password, cancelled);
        break;
      default:
        break;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(cancelled, c.cancelled);
    EXPECT_TRUE(password.empty());
    EXPECT_EQ(owner->ErrHandler()->HasError(), c.error != 0);
    if (c.error) {
      EXPECT_EQ(Error().code, c.error);
      EXPECT_EQ(Error().summary.rfind(L"TOstrelDyn::DYN_Ask", 0), 0u) << LSU8(Error().summary);
    }
  }
}

TEST_F(DialogLibrary, AnswerThatDoesNotFitIsRefusedNotCut) {
  auto ask = reinterpret_cast<KVRDlgAskPasswordFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(KVRDLG_LIBRARY_NAME), "KVRDlgAskPassword")));
  auto askNew = reinterpret_cast<KVRDlgAskNewPasswordFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(KVRDLG_LIBRARY_NAME), "KVRDlgAskNewPassword")));
  ASSERT_TRUE(ask && askNew);
  answer.password = L"x7#Lp9!qR2vZ";  // 12 characters
  for (int capacity : {13, 12, 1}) {
    SCOPED_TRACE(capacity);
    const bool fits = capacity > 12;
    wchar_t buffer[16];
    wmemset(buffer, L'?', 16);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(ask(nullptr, L"T", L"", L"", buffer, capacity), fits ? KVRDLG_OK : KVRDLG_ERROR);
    EXPECT_EQ(std::wstring(buffer), fits ? answer.password : L"");
    if (!fits) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    }

    wmemset(buffer, L'?', 16);
    EXPECT_EQ(askNew(nullptr, L"T", L"", 30, 10, buffer, capacity), fits ? KVRDLG_OK : KVRDLG_ERROR);
    EXPECT_EQ(std::wstring(buffer), fits ? answer.password : L"");
  }
  wchar_t buffer[4];
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(ask(nullptr, L"T", L"", L"", buffer, 0), KVRDLG_ERROR);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(DialogLibrary, SilentOwnerIsNotAsked) {
  answer.password = L"would be answered";
  owner->SetFlag(LS_OWNER_SILENT, true);
  std::wstring password;
  bool cancelled = false;
  EXPECT_FALSE(dyn.DYN_AskPassword(nullptr, L"T", L"", L"", password, cancelled));
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(password.empty());
  EXPECT_FALSE(owner->ErrHandler()->HasError());
}

TEST(DialogLibraryMissing, CallsFailWithTheLoadError) {
  TLSOwner* owner = GetLSOwnerHandle(L"DialogTest.exe", nullptr, nullptr, false, L"software\\ostrel\\AMBRELTEST");
  {
    TOstrelDyn dyn(owner, L"NoSuchDialogs.dll");
    EXPECT_FALSE(dyn.IsLoaded());
    EXPECT_EQ(dyn.DYN_Version(), 0);
    std::wstring password;
    bool cancelled = true;
    EXPECT_FALSE(dyn.DYN_AskPassword(nullptr, L"T", L"", L"", password, cancelled));
    EXPECT_FALSE(cancelled);
    TLSErrorInfo info;
    ASSERT_TRUE(GetLSError(owner->ErrHandler(), &info));
    EXPECT_EQ(info.code, static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(info.summary, L"TOstrelDyn::DYN_AskPassword failed!");
  }
  owner->Release();
}

// The folder picker answered by a provider: the start folder goes in, the
// chosen folder comes back whole or not at all.
struct Picker {
  int result = KVRDLG_OK;
  std::wstring answer, start;
  KVRDlgKind kind{};
  static int WINAPI Provide(void* context, KVRDlgRequest* request) {
    auto* p = static_cast<Picker*>(context);
    p->kind = request->kind;
    if (request->kind != KVRDLG_KIND_SELECT_FOLDER && request->kind != KVRDLG_KIND_SELECT_FILES) {
      return p->result;
    }
    p->start = request->startFolder;
    const size_t n = std::min<size_t>(p->answer.size(), static_cast<size_t>(request->capacity));
    std::copy_n(p->answer.c_str(), n, request->folder);
    if (n < static_cast<size_t>(request->capacity)) request->folder[n] = L'\0';
    return p->result;
  }
};

TEST_F(DialogLibrary, TheFolderPickerAndTheAboutBoxAnswerThroughTheProvider) {
  Picker picker;
  ASSERT_TRUE(dyn.DYN_SetAnswerProvider(&Picker::Provide, &picker));
  struct Case {
    int result;
    std::wstring answer;
    bool ok, cancelled;
  } const cases[] = {
      {KVRDLG_OK, L"D:\\Safe", true, false},
      {KVRDLG_CANCEL, L"", false, true},
      {KVRDLG_OK, L"", false, true},                         // nothing chosen
      {KVRDLG_OK, std::wstring(40000, L'x'), false, false},  // never cut short
  };
  for (const Case& c : cases) {
    picker.result = c.result;
    picker.answer = c.answer;
    std::wstring folder = L"C:\\Start";
    bool cancelled = !c.cancelled;
    EXPECT_EQ(dyn.DYN_LSAskSelectDir(nullptr, L"Pick", folder, cancelled), c.ok) << c.answer.size();
    EXPECT_EQ(cancelled, c.cancelled);
    EXPECT_EQ(picker.start, L"C:\\Start");
    EXPECT_EQ(folder, c.ok ? c.answer : L"C:\\Start");
  }
  EXPECT_TRUE(dyn.DYN_DoShowAbout(nullptr, L"Ambrel"));
  EXPECT_EQ(picker.kind, KVRDLG_KIND_ABOUT);
}

TEST_F(DialogLibrary, TheFileChooserHandsOverEveryChosenPathOrNone) {
  Picker picker;
  ASSERT_TRUE(dyn.DYN_SetAnswerProvider(&Picker::Provide, &picker));
  using namespace std::string_literals;
  struct Case {
    int result;
    std::wstring answer;  // the provider's list: each path ended by a zero
    std::vector<std::wstring> files;
    bool cancelled;
  } const cases[] = {
      {KVRDLG_OK, L"C:\\a.txt\0D:\\Grüße Ω\\b c.doc\0"s, {L"C:\\a.txt", L"D:\\Grüße Ω\\b c.doc"}, false},
      {KVRDLG_CANCEL, L"", {}, true},
      {KVRDLG_OK, L"", {}, true},                         // nothing chosen
      {KVRDLG_OK, std::wstring(1 << 20, L'x'), {}, false},  // a list that does not end: refused
  };
  for (const Case& c : cases) {
    picker.result = c.result;
    picker.answer = c.answer;
    std::vector<std::wstring> files{L"stale"};
    bool cancelled = !c.cancelled;
    EXPECT_EQ(dyn.DYN_LSAskSelectFiles(nullptr, L"Add", L"C:\\Start", &files, cancelled),
              !c.files.empty());
    EXPECT_EQ(picker.kind, KVRDLG_KIND_SELECT_FILES);
    EXPECT_EQ(picker.start, L"C:\\Start");
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(cancelled, c.cancelled);
  }
}

}  // namespace
