// The dialog library as programs use it: its file and exports, and the loader's
// calls answered through the answer provider.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <array>
#include <cstring>
#include <set>
#include <vector>
#include <string>

#include "dlgload/dyn.h"
#include "ls/errors.h"
#include "ls/trace.h"
#include "provider_fixture.h"
#include "test_owner.h"

namespace {

// What the provider answers, and what it was asked.
struct Answer {
  // Returned by Provide as the dialog's result.
  int result = KVRDLG_OK;
  std::wstring password, oldPassword, secondPassword;
  // Stays -1 until a request is answered.
  int fileFlagsAsked = -1;
  int fileFlagsChosen = -1;  // -1: the provider leaves the flags alone
  KVRDlgKind kind{};
  std::wstring title, prompt, errorText;
  int minScore = -1, minLength = -1;
  static int WINAPI Provide(void* context, KVRDlgRequest* request);
};

// Records every request field the tests inspect, then copies the scripted passwords into the
// request's buffers. wcscpy_s is bounded by the request's capacity, and the old and second
// passwords are written only when the request carries those buffers.
int WINAPI Answer::Provide(void* context, KVRDlgRequest* request) {
  auto* a = static_cast<Answer*>(context);
  a->kind = request->kind;
  a->title = request->title;
  a->prompt = request->prompt;
  a->errorText = request->errorText;
  a->minScore = request->minScore;
  a->minLength = request->minLength;
  wcscpy_s(request->password, request->capacity, a->password.c_str());
  if (request->oldPassword) wcscpy_s(request->oldPassword, request->capacity, a->oldPassword.c_str());
  if (request->secondPassword)
    wcscpy_s(request->secondPassword, request->capacity, a->secondPassword.c_str());
  a->fileFlagsAsked = request->fileFlags;
  // Overwrites the request's flags only when a test chose flags.
  if (a->fileFlagsChosen >= 0) request->fileFlags = a->fileFlagsChosen;
  return a->result;
}

using DialogLibrary = ProvidedDialogs<Answer>;

// Loads the library from the program folder and reads its export directory straight from the
// loaded image.
TEST(DialogLibraryFile, IsNamedForItsBitnessAndExportsThePlainNames) {
  HMODULE module = LoadLibraryW((LSProgramFolder() + L"\\" + KVRDLG_LIBRARY_NAME).c_str());
  ASSERT_NE(module, nullptr) << GetLastError();
  // An HMODULE is the image's base address. e_lfanew in the DOS header is the offset of the NT
  // headers.
  auto base = reinterpret_cast<const BYTE*>(module);
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  // Relative addresses in the image are added to the base.
  auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(
      base + nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress);
  // The name recorded in the export directory depends on pointer size: 8-byte pointers need the
  // 64-bit name.
  const std::string fileName = sizeof(void*) == 8 ? "KVRPDlgX64.dll" : "KVRPDlg.dll";
  EXPECT_STRCASEEQ(reinterpret_cast<const char*>(base + exports->Name), fileName.c_str());
  auto names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  std::set<std::string> exported;
  // AddressOfNames holds the relative address of each exported name.
  for (DWORD i = 0; i < exports->NumberOfNames; ++i)
    exported.insert(reinterpret_cast<const char*>(base + names[i]));
  // A set comparison: exactly these undecorated names, no more and no fewer, in any order.
  EXPECT_EQ(exported, (std::set<std::string>{"KVRDlgAskChangePassword",
                                             "KVRDlgAskNewPassword",
                                             "KVRDlgAskPassword",
                                             "KVRDlgEditSettings",
                                             "KVRDlgProgressCreate",
                                             "KVRDlgProgressFree",
                                             "KVRDlgProgressSetState",
                                             "KVRDlgProgressUpdate",
                                             "KVRDlgSelectFiles",
                                             "KVRDlgSelectFolder",
                                             "KVRDlgSetAnswerProvider",
                                             "KVRDlgShowAbout",
                                             "KVRDlgShowReport",
                                             "KVRDlgVersion",
                                             "KVRDlgProgressSetStateEx",
                                             "KVRDlgProgressLock",
                                             "KVRDlgProgressUnlock",
                                             "KVRDlgProgressPause",
                                             "KVRDlgProgressResume",
                                             "KVRDlgProgressIsReady",
                                             "KVRDlgProgressShowSignature",
                                             "KVRDlgAskYesNoAll",
                                             "KVRDlgAskSaveAs",
                                             "KVRDlgAskFilePassword",
                                             "KVRDlgShredder",
                                             "KVRDlgFindFile",
                                             "KVRDlgCryptAssistant",
                                             "KVRDlgSetWipeEngine",
                                             "KVRDlgCertificateManager",
                                             "KVRDlgSetLanguage",
                                             "KVRDlgAskPasswordEx",
                                             "KVRDlgShowRecoveryKey",
                                             "KVRDlgAskRecoveryKey",
                                             "KVRDlgShowReportEx"}));
  // Its own manifest asks for common controls 6.
  EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(24)), nullptr);
  FreeLibrary(module);
}

TEST_F(DialogLibrary, PasswordQuestionsReachTheProviderAndAnswersComeBackWhole) {
  // Non-ASCII text checks that wide characters come back unchanged.
  answer.password = L"Grüße aus Ωmega, 42!";
  std::wstring password = L"stale";
  bool cancelled = true;
  ASSERT_TRUE(dyn.DYN_AskPassword(nullptr, L"Ambrel", L"C:\\Boxes\\Private", L"Wrong password. Try again.",
                                  password, cancelled));
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(password, answer.password);
  EXPECT_EQ(answer.kind, KVRDLG_KIND_PASSWORD);
  EXPECT_EQ(answer.title, L"Ambrel");
  EXPECT_EQ(answer.prompt, L"C:\\Boxes\\Private");
  EXPECT_EQ(answer.errorText, L"Wrong password. Try again.");

  answer.password = L"x7#Lp9!qR2vZ-new";
  // The minimum score 40 and minimum length 12 reach the provider unchanged.
  ASSERT_TRUE(dyn.DYN_AskNewPassword(nullptr, L"New box", L"", 40, 12, password, cancelled));
  EXPECT_EQ(password, answer.password);
  EXPECT_EQ(answer.kind, KVRDLG_KIND_NEW_PASSWORD);
  EXPECT_EQ(answer.minScore, 40);
  EXPECT_EQ(answer.minLength, 12);

  answer.oldPassword = L"the old one";
  std::wstring oldPassword;
  // The old and new passwords come back together; the new one is still the answer set above.
  ASSERT_TRUE(dyn.DYN_AskChangePassword(nullptr, L"Change", L"", 30, 10, oldPassword, password, cancelled));
  EXPECT_EQ(oldPassword, L"the old one");
  EXPECT_EQ(password, L"x7#Lp9!qR2vZ-new");
  EXPECT_EQ(answer.kind, KVRDLG_KIND_CHANGE_PASSWORD);
  EXPECT_FALSE(owner->ErrHandler()->HasError());
}

TEST_F(DialogLibrary, FilePasswordsComeBackForOneOrTwoPeopleWithTheChoicesOfANewFile) {
  constexpr int kNew = KVRDLG_FILE_NEW, kFourEye = KVRDLG_FILE_FOUR_EYE, kSecure = KVRDLG_FILE_SECURE,
                kCard = KVRDLG_FILE_SMART_CARD;
  const struct {
    const char* what;
    int flags, chosen;  // in; what the person ticks
    const wchar_t *first, *second;
    bool ok;
    int flagsOut;  // when ok
  } cases[] = {
      {"new, secure ticked", kNew, kSecure, L"x7#Lp9!qR2vZ", L"", true, kNew | kSecure},
      {"new, both unticked", kNew | kSecure | kCard, 0, L"x7#Lp9!qR2vZ", L"", true, kNew},
      {"new, four-eye", kNew | kFourEye, kCard, L"x7#Lp9!qR2vZ", L"Qm4$tW8&zK1n", true,
       kNew | kFourEye | kCard},
      {"new, four-eye, second too weak", kNew | kFourEye, 0, L"x7#Lp9!qR2vZ", L"password1", false, 0},
      {"new, four-eye, second missing", kNew | kFourEye, 0, L"x7#Lp9!qR2vZ", L"", false, 0},
      {"existing keeps the file's flags", kFourEye | kSecure, kCard, L"one", L"two", true,
       kFourEye | kSecure},
      {"existing, weak is fine", kSecure, 0, L"1", L"", true, kSecure},
  };
  // For a new file, the person's ticks set the secure and smart card flags, while new and four-eye
  // stay as passed. For example, kNew|kSecure|kCard with nothing ticked gives kNew. An existing
  // file keeps its flags whatever is ticked and accepts even "1". Four-eye on a new file needs a
  // second password strong enough; a weak or missing one fails with ERROR_INVALID_PASSWORD.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearLSError(owner->ErrHandler());
    answer.password = c.first;
    answer.secondPassword = c.second;
    answer.fileFlagsChosen = c.chosen;
    int flags = c.flags;
    // Both start as "stale", showing that outputs are cleared on failure.
    std::wstring first = L"stale", second = L"stale";
    bool cancelled = true;
    const bool ok = dyn.DYN_AskFilePassword(nullptr, L"Ambrel", L"report.docx", L"Wrong password. Try again.",
                                            30, 10, flags, first, second, cancelled);
    EXPECT_EQ(ok, c.ok);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(answer.kind, KVRDLG_KIND_FILE_PASSWORD);
    // The provider sees the flags as passed in, before any ticks.
    EXPECT_EQ(answer.fileFlagsAsked, c.flags);
    EXPECT_EQ(answer.errorText, L"Wrong password. Try again.");
    EXPECT_EQ(first, c.ok ? c.first : L"");
    // The second password comes back only for a four-eye request that succeeded.
    EXPECT_EQ(second, c.ok && (c.flags & kFourEye) ? c.second : L"");
    if (c.ok) {
      EXPECT_EQ(flags, c.flagsOut);
    } else {
      EXPECT_EQ(Error().code, static_cast<DWORD>(ERROR_INVALID_PASSWORD));
    }
  }
  // Restored so that later requests leave the flags alone.
  answer.fileFlagsChosen = -1;

  // Two people need two answer buffers.
  auto ask = reinterpret_cast<KVRDlgAskFilePasswordFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(KVRDLG_LIBRARY_NAME), "KVRDlgAskFilePassword")));
  ASSERT_NE(ask, nullptr);
  wchar_t buffer[64];
  int flags = KVRDLG_FILE_FOUR_EYE;
  EXPECT_EQ(ask(nullptr, L"T", L"", L"", 0, 0, &flags, buffer, nullptr, 64), KVRDLG_ERROR);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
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
      {"weak new password", KVRDLG_KIND_NEW_PASSWORD, KVRDLG_OK, L"password123", L"", false,
       ERROR_INVALID_PASSWORD},
      {"new password too short", KVRDLG_KIND_NEW_PASSWORD, KVRDLG_OK, L"x7#Lp9!", L"", false,
       ERROR_INVALID_PASSWORD},
      {"change keeps the old password", KVRDLG_KIND_CHANGE_PASSWORD, KVRDLG_OK, L"x7#Lp9!qR2vZ",
       L"x7#Lp9!qR2vZ", false, ERROR_INVALID_PASSWORD},
      {"change without the old password", KVRDLG_KIND_CHANGE_PASSWORD, KVRDLG_OK, L"x7#Lp9!qR2vZ", L"", false,
       ERROR_INVALID_PASSWORD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearLSError(owner->ErrHandler());
    // Cleared so any last error seen later comes from this round.
    SetLastError(ERROR_SUCCESS);
    answer.result = c.providerResult;
    answer.password = c.password;
    answer.oldPassword = c.oldPassword;
    std::wstring password = L"stale", oldPassword = L"stale";
    // Starts opposite to the expected value, showing the call writes it.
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
    // A refused or cancelled answer never leaves a password behind.
    EXPECT_TRUE(password.empty());
    EXPECT_EQ(owner->ErrHandler()->HasError(), c.error != 0);
    if (c.error) {
      EXPECT_EQ(Error().code, c.error);
      // rfind with position 0 finds only a match at the start, so this tests that the summary
      // begins with that text.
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
  // The answer needs 13 slots with its terminator: capacity 13 fits, while 12 and 1 are refused.
  answer.password = L"x7#Lp9!qR2vZ";  // 12 characters
  for (int capacity : {13, 12, 1}) {
    SCOPED_TRACE(capacity);
    const bool fits = capacity > 12;
    wchar_t buffer[16];
    // Filled with '?' so that an unwritten buffer would show. On refusal the buffer starts with a
    // terminator, and std::wstring(buffer) is empty.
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
  // Capacity 0 is an invalid parameter, not a buffer that is too small.
  EXPECT_EQ(ask(nullptr, L"T", L"", L"", buffer, 0), KVRDLG_ERROR);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(DialogLibrary, SilentOwnerIsNotAsked) {
  answer.password = L"would be answered";
  // A silent owner cancels questions without asking the provider and records no error.
  owner->SetFlag(LS_OWNER_SILENT, true);
  std::wstring password;
  bool cancelled = false;
  EXPECT_FALSE(dyn.DYN_AskPassword(nullptr, L"T", L"", L"", password, cancelled));
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(password.empty());

  KVRDlgSettings settings{sizeof settings, 0, 1, 3, 3, 1, 1, 0};
  const KVRDlgSettings before = settings;
  cancelled = false;
  EXPECT_FALSE(dyn.DYN_EditSettings(nullptr, L"T", settings, cancelled));
  EXPECT_TRUE(cancelled);
  // The record stays unchanged byte for byte.
  EXPECT_EQ(std::memcmp(&settings, &before, sizeof settings), 0);
  EXPECT_FALSE(dyn.DYN_ShowReport(nullptr, L"T", L"", L"report"));
  EXPECT_EQ(answer.kind, KVRDlgKind{});  // the provider was never asked
  EXPECT_FALSE(owner->ErrHandler()->HasError());
}

TEST(DialogLibraryMissing, CallsFailWithTheLoadError) {
  TTestOwner owner(L"DialogTest.exe", L"software\\ostrel\\AMBRELTEST");
  {
    // Loads a library name that does not exist.
    TOstrelDyn dyn(owner, L"NoSuchDialogs.dll");
    EXPECT_FALSE(dyn.IsLoaded());
    EXPECT_EQ(dyn.DYN_Version(), 0);
    std::wstring password;
    bool cancelled = true;
    EXPECT_FALSE(dyn.DYN_AskPassword(nullptr, L"T", L"", L"", password, cancelled));
    // A load failure is a failure, not a cancel, and it is recorded as ERROR_MOD_NOT_FOUND.
    EXPECT_FALSE(cancelled);
    TLSErrorInfo info;
    ASSERT_TRUE(GetLSError(owner->ErrHandler(), &info));
    EXPECT_EQ(info.code, static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(info.summary, L"TOstrelDyn::DYN_AskPassword failed!");
  }
}

// The folder picker answered by a provider: the start folder goes in, the
// chosen folder comes back whole or not at all.
struct Picker {
  int result = KVRDLG_OK;
  std::wstring answer, start;
  KVRDlgKind kind{};
  // Requests other than folder or file choices only record their kind and return the preset
  // result.
  static int WINAPI Provide(void* context, KVRDlgRequest* request) {
    auto* p = static_cast<Picker*>(context);
    p->kind = request->kind;
    if (request->kind != KVRDLG_KIND_SELECT_FOLDER && request->kind != KVRDLG_KIND_SELECT_FILES) {
      return p->result;
    }
    p->start = request->startFolder;
    // Copies up to the full capacity and terminates only when there is room. An answer of capacity
    // characters or more therefore comes back unterminated, and the library has to notice that.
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
  // An empty answer with OK counts as a cancel. The 40000-character answer is refused without a
  // cancel, and it never replaces the start folder.
  for (const Case& c : cases) {
    picker.result = c.result;
    picker.answer = c.answer;
    // The same string carries the start folder in and the chosen folder out; it keeps the start
    // folder whenever the call fails.
    std::wstring folder = L"C:\\Start";
    bool cancelled = !c.cancelled;
    EXPECT_EQ(dyn.DYN_LSAskSelectDir(nullptr, L"Pick", folder, cancelled), c.ok) << c.answer.size();
    EXPECT_EQ(cancelled, c.cancelled);
    EXPECT_EQ(picker.start, L"C:\\Start");
    EXPECT_EQ(folder, c.ok ? c.answer : L"C:\\Start");
  }
  EXPECT_TRUE(dyn.DYN_DoShowAbout(nullptr, L"Ambrel"));
  // The about box is shown as a request of its own kind.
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
      {KVRDLG_OK, L"", {}, true},                           // nothing chosen
      {KVRDLG_OK, std::wstring(1 << 20, L'x'), {}, false},  // a list that does not end: refused
  };
  // The answer is a list of paths, each ended by a zero. The first case returns two paths,
  // including one with spaces and non-ASCII characters. A 1<<20-character answer with no zero is
  // refused. Every case except the first clears the "stale" list.
  for (const Case& c : cases) {
    picker.result = c.result;
    picker.answer = c.answer;
    std::vector<std::wstring> files{L"stale"};
    bool cancelled = !c.cancelled;
    // Succeeds only when at least one path came back.
    EXPECT_EQ(dyn.DYN_LSAskSelectFiles(nullptr, L"Add", L"C:\\Start", &files, cancelled), !c.files.empty());
    EXPECT_EQ(picker.kind, KVRDLG_KIND_SELECT_FILES);
    EXPECT_EQ(picker.start, L"C:\\Start");
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(cancelled, c.cancelled);
  }
}

// The settings dialog and the report answered by a provider.
struct SettingsProvider {
  int result = KVRDLG_OK;
  DWORD error = 0;          // set as the last error when not 0
  KVRDlgSettings answer{};  // what the provider writes into the request's record
  KVRDlgKind kind{};
  std::wstring title, prompt, report;
  KVRDlgSettings seen{};
  const KVRDlgSettings* seenAt = nullptr;
  static int WINAPI Provide(void* context, KVRDlgRequest* request) {
    auto* p = static_cast<SettingsProvider*>(context);
    p->kind = request->kind;
    p->title = request->title;
    p->prompt = request->prompt;
    // A missing report is recorded as "(null)".
    p->report = request->report ? request->report : L"(null)";
    if (request->settings) {
      p->seen = *request->settings;
      p->seenAt = request->settings;
      *request->settings = p->answer;
    }
    if (p->error) SetLastError(p->error);
    return p->result;
  }
};

// All eight fields in declaration order, so a mismatch prints every value.
std::array<int, 8> Values(const KVRDlgSettings& s) {
  return {s.size,       s.page,    s.machineEditable, s.wipeLevel,
          s.traceLevel, s.askUser, s.askUserMachine,  s.serviceStart};
}

TEST_F(DialogLibrary, SettingsAnswersAreTakenOnlyAsTheDialogWouldAllow) {
  SettingsProvider provider;
  ASSERT_TRUE(dyn.DYN_SetAnswerProvider(&SettingsProvider::Provide, &provider));
  constexpr int kSize = sizeof(KVRDlgSettings);
  const struct {
    const char* what;
    int result;
    KVRDlgSettings current, answer, expected;
    bool ok, cancelled;
  } cases[] = {
      {"every value changed",
       KVRDLG_OK,
       {kSize, 0, 1, 1, 3, 1, 0, 0},
       {kSize, 0, 1, 7, 9, 0, 1, 2},
       {kSize, 0, 1, 7, 9, 0, 1, 2},
       true,
       false},
      {"out of range: nearest choices",
       KVRDLG_OK,
       {kSize, 0, 1, 1, 3, 0, 0, 0},
       {kSize, 0, 1, 2, 12, 5, 3, 8},
       {kSize, 0, 1, 3, 9, 1, 1, 2},
       true,
       false},
      {"wipe above 7, trace below 0",
       KVRDLG_OK,
       {kSize, 0, 1, 0, 3, 0, 0, 0},
       {kSize, 0, 1, 9, -4, 0, 0, 0},
       {kSize, 0, 1, 7, 0, 0, 0, 0},
       true,
       false},
      {"no administrator: machine group kept",
       KVRDLG_OK,
       {kSize, 0, 0, 0, 3, 1, 1, 0},
       {kSize, 0, 1, 1, 4, 0, 0, 2},
       {kSize, 0, 0, 1, 4, 0, 1, 0},
       true,
       false},
      {"user page: machine group kept",
       KVRDLG_OK,
       {kSize, 1, 1, 0, 3, 1, 1, 0},
       {kSize, 0, 1, 3, 3, 1, 0, 2},
       {kSize, 1, 1, 3, 3, 1, 1, 0},
       true,
       false},
      {"service not installed stays so",
       KVRDLG_OK,
       {kSize, 0, 1, 0, 3, 1, 0, -1},
       {kSize, 0, 1, 0, 3, 1, 1, 1},
       {kSize, 0, 1, 0, 3, 1, 1, -1},
       true,
       false},
      {"cancel",
       KVRDLG_CANCEL,
       {kSize, 0, 1, 1, 3, 1, 0, 0},
       {kSize, 0, 1, 7, 9, 0, 1, 2},
       {kSize, 0, 1, 1, 3, 1, 0, 0},
       false,
       true},
      {"provider error",
       KVRDLG_ERROR,
       {kSize, 0, 1, 1, 3, 1, 0, 0},
       {kSize, 0, 1, 7, 9, 0, 1, 2},
       {kSize, 0, 1, 1, 3, 1, 0, 0},
       false,
       false},
  };
  // The dialog corrects answers to what its controls allow: wipe 2 becomes 3 and 9 becomes 7,
  // trace 12 becomes 9 and -4 becomes 0, askUser 5 becomes 1, and serviceStart 8 becomes 2. The
  // page is never taken from the answer. machineEditable, askUserMachine and serviceStart keep
  // their current values when machineEditable is 0 or the page is 1. A serviceStart of -1 stays
  // -1. Cancel and provider error leave the record as it was.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearLSError(owner->ErrHandler());
    provider.result = c.result;
    provider.answer = c.answer;
    KVRDlgSettings settings = c.current;
    bool cancelled = !c.cancelled;
    EXPECT_EQ(dyn.DYN_EditSettings(nullptr, L"Ambrel - Settings", settings, cancelled), c.ok);
    EXPECT_EQ(cancelled, c.cancelled);
    EXPECT_EQ(Values(settings), Values(c.expected));
    EXPECT_EQ(provider.kind, KVRDLG_KIND_SETTINGS);
    EXPECT_EQ(provider.title, L"Ambrel - Settings");
    // The provider sees the caller's values before any change.
    EXPECT_EQ(Values(provider.seen), Values(c.current));
    EXPECT_NE(provider.seenAt, &settings);  // a copy, never the caller's record
    // Only a provider error is recorded; a cancel is not.
    EXPECT_EQ(owner->ErrHandler()->HasError(), c.result == KVRDLG_ERROR);
  }
}

TEST_F(DialogLibrary, SettingsOfAnotherSizeAreRefused) {
  SettingsProvider provider;
  ASSERT_TRUE(dyn.DYN_SetAnswerProvider(&SettingsProvider::Provide, &provider));
  // Sizes of 0, 4 bytes short and 4 bytes over are refused with ERROR_INVALID_PARAMETER, and the
  // record stays untouched.
  for (int size :
       {0, static_cast<int>(sizeof(KVRDlgSettings)) - 4, static_cast<int>(sizeof(KVRDlgSettings)) + 4}) {
    SCOPED_TRACE(size);
    ClearLSError(owner->ErrHandler());
    KVRDlgSettings settings{size, 0, 1, 1, 3, 1, 0, 0};
    bool cancelled = true;
    EXPECT_FALSE(dyn.DYN_EditSettings(nullptr, L"T", settings, cancelled));
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(settings.wipeLevel, 1);
    EXPECT_EQ(Error().code, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Error().summary, L"TOstrelDyn::DYN_EditSettings failed!");
  }
  EXPECT_EQ(provider.kind, KVRDlgKind{});  // refused before anyone was asked
}

TEST_F(DialogLibrary, TheReportReachesTheProvider) {
  SettingsProvider provider;
  ASSERT_TRUE(dyn.DYN_SetAnswerProvider(&SettingsProvider::Provide, &provider));
  // A report with CRLF line ends and non-ASCII text must arrive unchanged.
  const std::wstring report = L"Box: D:\\Grüße Ω\\Private\r\nStored files: 12\r\n";
  EXPECT_TRUE(dyn.DYN_ShowReport(nullptr, L"Ambrel - Properties", L"The box's properties:", report));
  EXPECT_EQ(provider.kind, KVRDLG_KIND_REPORT);
  EXPECT_EQ(provider.title, L"Ambrel - Properties");
  EXPECT_EQ(provider.prompt, L"The box's properties:");
  EXPECT_EQ(provider.report, report);
  EXPECT_FALSE(owner->ErrHandler()->HasError());

  provider.result = KVRDLG_ERROR;
  // The provider's last error becomes the recorded error code.
  provider.error = ERROR_ACCESS_DENIED;
  EXPECT_FALSE(dyn.DYN_ShowReport(nullptr, L"T", L"", report));
  EXPECT_EQ(Error().code, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Error().summary, L"TOstrelDyn::DYN_ShowReport failed!");
}

}  // namespace
