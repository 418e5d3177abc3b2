/*
 * Tests the owner object that the other helpers report through: reference counts between parent
 * and child owners, its one-entry error record, message display through a hook or silenced, trace
 * files filtered by level, language lookup along the owner chain, and registry helpers. Each
 * fixture test gets a fresh owner from GetLSOwnerHandle and gives back its one reference in the
 * destructor, so a test must leave the count where it found it. The Texts tests build their own
 * owners or pass none, and the language test puts the program's owner back before it ends.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "files.h"
#include "ls/errors.h"
#include "ls/owner.h"
#include "ls/reg.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace {

struct OwnerFixture : ::testing::Test {
  TLSOwner* owner =
      GetLSOwnerHandle(L"OwnerTest.exe", nullptr, nullptr, false, L"software\\ostrel\\AMBRELTEST");
  // The owner starts with one reference, ours; this Release balances it once any child has given
  // its own back.
  ~OwnerFixture() override { owner->Release(); }
};

TEST_F(OwnerFixture, ReferenceCountKeepsParentAlive) {
  TLSOwner* child = GetLSOwnerHandle(L"Child", owner, nullptr, false, L"x");
  // AddRef returns the new count: 1 ours + 1 held by the child + 1 from this call = 3.
  EXPECT_EQ(owner->AddRef(), 3u);  // ours, the child's, this one
  EXPECT_EQ(owner->Release(), 2u);
  // The child's Release returns 0 and gives back its reference on the parent as well, which is why
  // the next AddRef gives 2 and not 3.
  EXPECT_EQ(child->Release(), 0u);  // gone; gives back the parent's reference
  EXPECT_EQ(owner->AddRef(), 2u);
  EXPECT_EQ(owner->Release(), 1u);
}

// A step that stops the operation replaces what an earlier one recorded, with
// its own text or, without one, the system's text of its code.
TEST_F(OwnerFixture, AStoppingFailureReplacesTheRecordWithItsOwnTextAndCode) {
  TLSErrHandler* handler = owner->ErrHandler();
  SetDefError(handler, false, L"CryptMain", 42, ERROR_ACCESS_DENIED, L"TX::Early failed!");
  // The recorded detail ends with the line of the LS_FAIL_WITH call, so the expected line is taken
  // right above it.
  const int line = __LINE__ + 1;
  // LS_FAIL_WITH returns false, so a failing step can return its result directly.
  EXPECT_FALSE(LS_FAIL_WITH(handler, L"paste", ERROR_NO_DATA, L"TX::Op failed!", L"'C:\\a': gone"));
  TLSErrorInfo info;
  ASSERT_TRUE(GetLSError(handler, &info));
  EXPECT_FALSE(info.result);
  EXPECT_EQ(info.summary, L"TX::Op failed!");
  EXPECT_EQ(info.code, static_cast<DWORD>(ERROR_NO_DATA));
  EXPECT_EQ(info.number, 1000);
  // Detail, then in brackets the code in decimal (232 for ERROR_NO_DATA), the step name and the
  // line.
  EXPECT_EQ(info.detail, L"'C:\\a': gone [232 paste " + std::to_wstring(line) + L"]");

  // With an empty detail, the system's text for code 5 takes its place, followed by " [5 S 9]".
  SetLSFailure(handler, L"S", 9, ERROR_ACCESS_DENIED, L"TX::Late failed!", L"");
  ASSERT_TRUE(GetLSError(handler, &info));
  EXPECT_EQ(info.detail, LSSystemErrorText(ERROR_ACCESS_DENIED) + L" [5 S 9]");
  // Without a handler nothing is recorded and the call returns false.
  EXPECT_FALSE(SetLSFailure(nullptr, L"S", 1, ERROR_ACCESS_DENIED, L"X", L""));
}

TEST_F(OwnerFixture, FailureRecordsKeepTheFirstFailure) {
  TLSErrHandler* handler = owner->ErrHandler();
  SetDefError(handler, false, L"CryptMain", 42, ERROR_ACCESS_DENIED, L"TX::Op failed!");
  // This second call does not replace the record; the code, step and number below are all from the
  // first call.
  SetDefError(handler, false, L"Other", 7, ERROR_FILE_NOT_FOUND, L"TX::Later failed!");
  TLSErrorInfo info;
  ASSERT_TRUE(GetLSError(handler, &info));
  EXPECT_EQ(info.summary, L"TX::Op failed!");
  EXPECT_EQ(info.code, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(info.number, 1000);
  const std::wstring tail = L" [5 CryptMain 42]";
  ASSERT_GT(info.detail.size(), tail.size());
  EXPECT_EQ(info.detail.substr(info.detail.size() - tail.size()), tail);
  EXPECT_EQ(info.detail.substr(0, info.detail.size() - tail.size()), LSSystemErrorText(ERROR_ACCESS_DENIED));
  // After clearing, GetLSError returns false because no record is left.
  ClearLSError(handler);
  EXPECT_FALSE(GetLSError(handler, &info));
}

TEST_F(OwnerFixture, MessageHookAnswersAndSilentOwnerShowsNothing) {
  std::vector<std::wstring> shown;
  // The hook stands in for the message box: it gets the kind, title and text, and its return value
  // is the answer.
  SetLSMessageHook([&](TLSMsgKind, const std::wstring& title, const std::wstring& text) {
    shown.push_back(title + L"|" + text);
    return IDYES;
  });
  EXPECT_EQ(TLSError::StdAskMsg(owner, nullptr, L"T", L"Q?"), IDYES);
  SetDefError(owner->ErrHandler(), false, L"S", 1, ERROR_ACCESS_DENIED, L"X failed!");
  EXPECT_TRUE(TLSError::ShowLSError(owner, nullptr));
  // The first ShowLSError showed and cleared the record, so this one has nothing to show and
  // returns false.
  EXPECT_FALSE(TLSError::ShowLSError(owner, nullptr));  // shown once, then cleared
  ASSERT_EQ(shown.size(), 2u);
  // A prefix test: the shown title is the record's summary.
  EXPECT_EQ(shown[1].rfind(L"X failed!|", 0), 0u);
  SetLSMessageHook(nullptr);

  // With the hook removed and the owner silent, no box is shown: StdAskMsg returns the default
  // passed in (IDNO) and StdErrorMsg returns IDOK.
  owner->SetFlag(LS_OWNER_SILENT, true);
  EXPECT_EQ(TLSError::StdAskMsg(owner, nullptr, L"T", L"Q?", IDNO), IDNO);
  EXPECT_EQ(TLSError::StdErrorMsg(owner, nullptr, L"T", L"E"), IDOK);
}

TEST_F(OwnerFixture, TraceWritesLinesUpToItsLevel) {
  // Level 5: lines at levels 3 and 4 are written, the level 6 line is dropped, so the file holds
  // exactly two lines.
  TLSTrace* log = LS_TRACE_INIT(owner, nullptr, 5, L"OwnerTest-trace.log", false);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(owner->Trace(), log);
  // The path is read before closing, because LS_TRACE_CLOSE detaches the trace from the owner.
  const std::wstring path = LS_TRACE_PATH(log);
  LS_TRACE_LOG(log, 3, "WinMain - VER: %s | MODUL: %s ", "9.50.04.7", "KVRPCaller.exe");
  LS_TRACE_LOG(log, 6, "hidden detail");
  LS_TRACE_LOG(log, 4, "path %s", LSU8(L"C:\\Grüße Ω").c_str());
  LS_TRACE_CLOSE(owner);
  EXPECT_EQ(owner->Trace(), nullptr);

  std::istringstream lines(testfiles::ReadText(path));
  std::string first, second, third;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_FALSE(std::getline(lines, third));
  // "{date} {time} [{pid}:{tid}] {level} {text}"
  std::string pid = "[";
  pid += std::to_string(GetCurrentProcessId()) + ":";
  EXPECT_NE(first.find(pid), std::string::npos) << first;
  // The expected text keeps the format's trailing space and ends in "\r": lines end with CRLF, and
  // getline strips only the '\n'.
  EXPECT_NE(first.find("] 3 WinMain - VER: 9.50.04.7 | MODUL: KVRPCaller.exe \r"), std::string::npos)
      << first;
  // The literal is split after "\x9F" because 'e' is a hex digit and would otherwise extend that
  // escape.
  EXPECT_NE(second.find("path C:\\Gr\xC3\xBC\xC3\x9F"
                        "e \xCE\xA9"),
            std::string::npos)
      << second;
  DeleteFileW(path.c_str());
}

TEST(Texts, GettersAndFormats) {
  EXPECT_EQ(XLS_TXT_BZN_AMBREL(nullptr), L"Ambrel");
  // The argument is inserted once and not scanned again, so its own "%s" stays as it is.
  EXPECT_EQ(LSFormatText(L"Box: %s.", L"C:\\100%s"), L"Box: C:\\100%s.");
  EXPECT_EQ(LSFormatText(L"no placeholder", L"x"), L"no placeholder");
  // Every text id from 0 up to Count must have a non-empty text.
  for (int i = 0; i < static_cast<int>(LSText::Count); ++i) {
    EXPECT_FALSE(XLS(nullptr, static_cast<LSText>(i)).empty()) << i;
  }
}

// Whose configuration names the language: the owner's own when it is loaded,
// else its parent's; the program's owner for a null owner; Windows' otherwise.
TEST(Texts, TheLanguageComesFromTheNearestLoadedConfiguration) {
  const ambrel::Language windows = LSWindowsLanguage();
  const auto configured = [](TLSOwner* owner, const wchar_t* language) {
    TLSUserConfig config;
    config.language = language;
    owner->SetUserConfig(config, true);
  };
  TLSOwnerRef parent(
      GetLSOwnerHandle(L"Parent.exe", nullptr, nullptr, false, L"software\\ostrel\\AMBRELTEST"), false);
  TLSOwnerRef child(
      GetLSOwnerHandle(L"Child.exe", parent.get(), nullptr, false, L"software\\ostrel\\AMBRELTEST"), false);
  TLSOwner* const program = LSProcessOwner();
  // Nothing loaded in the child or the parent, so the lookup ends at Windows' language.
  EXPECT_EQ(LSLanguageOf(child.get()), windows);  // nothing loaded anywhere
  configured(parent.get(), L"DE");
  // The child has nothing loaded, so the parent's "DE" applies, and the texts follow it.
  EXPECT_EQ(LSLanguageOf(child.get()), ambrel::Language::German);
  EXPECT_EQ(XLS_TXT_SIZE(child.get()), L"Gr\u00f6\u00dfe");
  configured(child.get(), L"EN");
  EXPECT_EQ(LSLanguageOf(child.get()), ambrel::Language::English);
  // An empty language in a loaded configuration goes to Windows and does not fall back to the
  // parent's "DE".
  configured(child.get(), L"");  // loaded, leaving it to Windows
  EXPECT_EQ(LSLanguageOf(child.get()), windows);
  // A null owner means the program's owner; the previous one is put back below so that later tests
  // see it.
  LSSetProcessOwner(parent.get());
  EXPECT_EQ(LSLanguageOf(nullptr), ambrel::Language::German);
  EXPECT_EQ(XLS_TXT_SIZE(nullptr), L"Gr\u00f6\u00dfe");
  LSSetProcessOwner(program);
}

TEST_F(OwnerFixture, RegistryValuesAndKeys) {
  TLSReg reg(owner);
  const std::wstring key = L"software\\ostrel\\AMBRELTEST\\Reg";
  ASSERT_TRUE(reg.SetText(HKEY_CURRENT_USER, key, L"Name", L"Grüße Ω"));
  // The "Sub" key does not exist yet and is created by this write; 0xFFFFFFFF checks that the full
  // 32-bit range comes back unchanged.
  ASSERT_TRUE(reg.SetNumber(HKEY_CURRENT_USER, key + L"\\Sub", L"Count", 0xFFFFFFFF));
  std::wstring text;
  DWORD number = 0;
  EXPECT_TRUE(reg.GetText(HKEY_CURRENT_USER, key, L"Name", &text));
  EXPECT_EQ(text, L"Grüße Ω");
  EXPECT_TRUE(reg.GetNumber(HKEY_CURRENT_USER, key + L"\\Sub", L"Count", &number));
  EXPECT_EQ(number, 0xFFFFFFFFu);
  EXPECT_FALSE(reg.GetNumber(HKEY_CURRENT_USER, key, L"Name", &number));  // wrong type
  EXPECT_TRUE(reg.DelRegVal(HKEY_CURRENT_USER, key, L"Name"));
  EXPECT_FALSE(reg.GetText(HKEY_CURRENT_USER, key, L"Name", &text));
  EXPECT_TRUE(reg.DelRegVal(HKEY_CURRENT_USER, key, L"Name"));  // already gone
  // The key is deleted together with its "Sub" subkey, and deleting it again is still true.
  EXPECT_TRUE(reg.DelRegKey(HKEY_CURRENT_USER, key));
  EXPECT_FALSE(reg.KeyExists(HKEY_CURRENT_USER, key));
  EXPECT_TRUE(reg.DelRegKey(HKEY_CURRENT_USER, key));
  // None of the expected false results above left a record behind.
  EXPECT_FALSE(owner->ErrHandler()->HasError());
}

}  // namespace
