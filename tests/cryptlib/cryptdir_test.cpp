// The crypt layer core: settings and algorithm by menu command, the caller's
// callback, the display kind of large files, the remembered answers of the
// exists and read-only questions, write-protected targets, and unzip after.
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <filesystem>

#include "cryptdir.h"
#include "cryptzip.h"
#include "fixture.h"
#include "ls/path.h"
#include "ls/process_stamp.h"
#include "ostrelcrypt.h"

namespace {

using namespace cryptlib_test;
namespace fs = std::filesystem;
using kvrcrypt::TCryptLayer;

// Answers the yes/no/all questions with a fixed event and counts them.
struct Answers {
  // Every question of kind yes/no/all gets this event until a test changes it.
  int event = KVRDLG_EVENT_YES;
  int asked = 0;
  // Any other kind of request is cancelled and not counted. A CANCEL event is counted as asked,
  // but the request's answer is left unset.
  static int WINAPI Provide(void* context, KVRDlgRequest* request) {
    auto* a = static_cast<Answers*>(context);
    if (request->kind != KVRDLG_KIND_YES_NO_ALL) return KVRDLG_CANCEL;
    ++a->asked;
    if (a->event == KVRDLG_EVENT_CANCEL) return KVRDLG_CANCEL;
    request->answer = a->event;
    return KVRDLG_OK;
  }
};

struct CryptLayer : CryptFixture {
  Answers answers;
  // The provider and its context are registered once per test; the tests change answers.event
  // between rounds rather than registering again.
  CryptLayer() { dyn.DYN_SetAnswerProvider(&Answers::Provide, &answers); }
  // Clears the write-protection hook that a test may have set, so it cannot carry over into later
  // tests.
  ~CryptLayer() override { kvrcrypt::SetWriteProtectionTest(nullptr); }
};

TEST_F(CryptLayer, SettingsAreReadAndTheirDefaultsStored) {
  // The fourth argument is the purpose; the second layer below passes 2 and reads 2 back through
  // GetOptions.
  TCryptLayer dir(owner, false, 22, 1, nullptr);
  ASSERT_TRUE(dir.IsValid());
  // Building the layer writes these defaults into the user's crypt settings, where they are read
  // back.
  EXPECT_EQ(Crypt(L"ZIP_FILE"), std::optional<DWORD>(0));
  EXPECT_EQ(Crypt(L"UNZIP_FILE"), std::optional<DWORD>(0));
  EXPECT_EQ(Crypt(L"OPEN_FILES_ONLY"), std::optional<DWORD>(1));
  std::wstring oid;
  ASSERT_TRUE(TOstrelReg::KVRGetRegVal(owner, KVR_SECTION_CRYPT, L"ENC_RSA_OID", &oid, KVR_AREA_USER));
  EXPECT_EQ(oid, L"2.16.840.1.101.3.4.1.42");  // AES-256-CBC
  ASSERT_TRUE(TOstrelReg::KVRGetRegVal(owner, KVR_SECTION_CRYPT, L"SIG_RSA_OID", &oid, KVR_AREA_USER));
  EXPECT_EQ(oid, L"2.16.840.1.101.3.4.2.1");  // SHA-256
  // Starts as true, so the check below proves the read stored false.
  bool paste = true;
  ASSERT_TRUE(
      TOstrelReg::KVRGetRegOpt(owner, L"SETTINGS\\PASTE", L"PASTE_WITHBACKUP", &paste, KVR_AREA_USER));
  EXPECT_FALSE(paste);
  // Without options the remembered answers start as "no": ask again.
  EXPECT_EQ(dir.Questions().ExistsAnswer(), KVRCRYPT_EVENT_NO);
  EXPECT_EQ(dir.Questions().ReadOnlyAnswer(), KVRCRYPT_EVENT_NO);

  // Options passed in are kept as given; GetOptions returns them together with the purpose from
  // the constructor.
  TLSCryptOptions options{};
  options.dwCallerValue = 12;
  options.dwExistsAnswer = KVRCRYPT_EVENT_NO_ALL;
  options.dwReadOnlyAnswer = KVRCRYPT_EVENT_YES_ALL;
  TCryptLayer withOptions(owner, false, 22, 2, &options);
  TLSCryptOptions out{};
  withOptions.GetOptions(&out);
  EXPECT_EQ(out.dwPurpose, 2u);
  EXPECT_EQ(out.dwCallerValue, 12u);
  EXPECT_EQ(out.dwExistsAnswer, static_cast<DWORD>(KVRCRYPT_EVENT_NO_ALL));
  EXPECT_EQ(out.dwReadOnlyAnswer, static_cast<DWORD>(KVRCRYPT_EVENT_YES_ALL));
}

// Every user can write the family's keys below HKEY_LOCAL_MACHINE through the
// service's pipe: a value planted there is never a default, nor copied into
// the user's settings; the user's own value stays.
TEST_F(CryptLayer, TheAlgorithmNamesComeFromTheUserOrTheDefaultNeverFromTheMachine) {
  const std::wstring key = TOstrelReg::SectionKey(owner, KVR_SECTION_CRYPT);
  TLSReg reg(owner);
  // Weak algorithms are planted under the machine key; none of the cases below may return them.
  ASSERT_TRUE(reg.SetText(HKEY_LOCAL_MACHINE, key, L"ENC_RSA_OID", L"1.2.840.113549.3.4"));  // RC4
  ASSERT_TRUE(reg.SetText(HKEY_LOCAL_MACHINE, key, L"SIG_RSA_OID", L"1.2.840.113549.2.5"));  // MD5
  struct Case {
    const char* what;
    const wchar_t* user;  // the user's stored value; null: none
    const wchar_t* enc;
  } const cases[] = {{"nothing stored", nullptr, L"2.16.840.1.101.3.4.1.42"},
                     {"an empty value", L"", L"2.16.840.1.101.3.4.1.42"},
                     {"the user's own", L"2.16.840.1.101.3.4.1.2", L"2.16.840.1.101.3.4.1.2"}};
  // Both user values are deleted at the start of every round, so a round sees only the value its
  // own case stores; the signature value is never stored and so always comes from the default.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reg.DelRegVal(HKEY_CURRENT_USER, key, L"ENC_RSA_OID");
    reg.DelRegVal(HKEY_CURRENT_USER, key, L"SIG_RSA_OID");
    if (c.user) reg.SetText(HKEY_CURRENT_USER, key, L"ENC_RSA_OID", c.user);
    // The layer fills in missing or empty user values with the default and writes them back into
    // the user key; a non-empty user value is kept.
    const TCryptLayer dir(owner, false, 7, 1, nullptr);
    EXPECT_EQ(dir.Operation().EncryptionOid(), c.enc);
    EXPECT_EQ(dir.Operation().SignatureOid(), L"2.16.840.1.101.3.4.2.1");
    std::wstring enc, sig;
    ASSERT_TRUE(reg.GetText(HKEY_CURRENT_USER, key, L"ENC_RSA_OID", &enc));
    ASSERT_TRUE(reg.GetText(HKEY_CURRENT_USER, key, L"SIG_RSA_OID", &sig));
    EXPECT_EQ(enc, c.enc);
    EXPECT_EQ(sig, L"2.16.840.1.101.3.4.2.1");
  }
  // Removes the planted machine values so later tests do not find them.
  reg.DelRegKey(HKEY_LOCAL_MACHINE, kRoot);
}

TEST_F(CryptLayer, AlgorithmAndModeFollowTheMenuCommand) {
  struct Case {
    DWORD menuCmd;
    std::optional<DWORD> fileSetting;  // ENC_ALG_FILE
    bool certificate, decryptAny, openOnly;
    DWORD algorithm, keyLength;
    bool fourEye = false;
  } const cases[] = {
      {22, std::nullopt, false, false, false, 107, 32},
      {24, 77, false, false, false, 107, 32},
      {22, 107, false, false, false, 107, 32},
      {23, std::nullopt, false, false, false, 107, 32},
      {26, std::nullopt, false, false, true, 107, 32},
      {27, std::nullopt, true, true, false, 8, 56},
      {28, std::nullopt, true, true, true, 8, 56},
      {7, std::nullopt, true, false, false, 8, 56},
      {10, std::nullopt, true, false, true, 8, 56},
      // The four-eye forms are chosen by the setting; reading takes the file's flags.
      {22, 109, false, false, false, 109, 32, true},
      {24, 111, false, false, false, 111, 32, true},
      {23, std::nullopt, false, false, false, 107, 32},
      {22, 112, false, false, false, 107, 32},
  };
  // With this setting at 0, only the menu command decides open-only.
  SetCrypt(L"OPEN_FILES_ONLY", 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.menuCmd);
    // ENC_ALG_FILE is written only when a case gives it, so later cases run with the last stored
    // value. For example, command 23 runs while 111 is still stored, yet gets 107 without
    // four-eye. Unknown settings 77 and 112 also give 107.
    if (c.fileSetting) SetCrypt(L"ENC_ALG_FILE", *c.fileSetting);
    TCryptLayer dir(owner, false, c.menuCmd, 1, nullptr);
    EXPECT_EQ(dir.Run().certificate, c.certificate);
    EXPECT_EQ(dir.Operation().DecryptAny(), c.decryptAny);
    EXPECT_EQ(dir.Run().options.bOpenOnly != 0, c.openOnly);
    EXPECT_EQ(dir.Operation().Algorithm(), c.algorithm);
    EXPECT_EQ(dir.Operation().KeyLength(), c.keyLength);
    EXPECT_EQ(dir.Operation().FourEye(), c.fourEye);
  }
}

// The crypt layer takes what a command is from the table alone: every
// open-only command marks its options so (its sources are plain copies), and
// only the commands of either family decrypt any file.
TEST_F(CryptLayer, EveryCommandOfTheTableSetsTheFlagsItsRowGives) {
  SetCrypt(L"OPEN_FILES_ONLY", 0);
  // Walks every row of the command table; no command is picked by hand.
  for (const kvrcrypt::TMenuCode* row = kvrcrypt::MenuCodesBegin(); row != kvrcrypt::MenuCodesEnd(); ++row) {
    SCOPED_TRACE(row->code);
    const TCryptLayer dir(owner, false, row->code, 1, nullptr);
    EXPECT_EQ(dir.Run().options.bOpenOnly != 0, row->OpenOnly());
    EXPECT_EQ(dir.Operation().DecryptAny(), row->family == kvrcrypt::TFamily::Either);
    // A command that takes a password never runs in certificate mode.
    if (row->TakesPassword()) {
      EXPECT_FALSE(dir.Run().certificate);
    }
  }
}

// The callback of the options: what it is given, and that false fails the file.
struct Callback {
  // The callback is a plain function pointer with no context, so what it was given is kept in
  // static members, and they keep their values from one case to the next.
  static inline std::wstring file;
  static inline DWORD current = 0, maximum = 0, value = 0, value2 = 0;
  static inline BYTE firstByte = 0;
  static inline BOOL answer = TRUE, cancel = FALSE;
  static BOOL WINAPI Call(const wchar_t* name, const wchar_t*, DWORD cur, DWORD max, BOOL* cancelFlag,
                          DWORD v, DWORD v2, BYTE* buffer) {
    file = name;
    current = cur;
    maximum = max;
    value = v;
    value2 = v2;
    firstByte = buffer[0];
    // Setting the cancel flag must cancel the whole run even though the callback also returns
    // TRUE.
    if (cancel) *cancelFlag = TRUE;
    return answer;
  }
};

TEST_F(CryptLayer, TheCallersCallbackIsToldOfEachFileAndCanFailIt) {
  TLSCryptOptions options{};
  options.dwCallerValue = 4711;
  options.dwCallerValue2 = 815;
  options.callerBuffer[0] = 0x5A;
  KVRCRYPT_SET_CALLBACK(&options, &Callback::Call);
  struct Case {
    BOOL answer, cancel;
    bool accepted;
  } const cases[] = {{TRUE, FALSE, true}, {FALSE, FALSE, false}, {TRUE, TRUE, false}};
  for (const Case& c : cases) {
    TCryptLayer dir(owner, false, 22, 1, &options);
    Callback::answer = c.answer;
    Callback::cancel = c.cancel;
    // The callback gets this call's last argument, 1, as current and its second, 3, as maximum,
    // together with the caller values and buffer from the options.
    EXPECT_EQ(dir.Progress().OnCurrentCryptFile(L"C:\\Docs\\Grüße.txt", 3, 100, 300, 1), c.accepted);
    EXPECT_EQ(dir.Run().cancel, c.cancel != FALSE);
    EXPECT_EQ(Callback::file, L"C:\\Docs\\Grüße.txt");
    EXPECT_EQ(Callback::current, 1u);
    EXPECT_EQ(Callback::maximum, 3u);
    EXPECT_EQ(Callback::value, 4711u);
    EXPECT_EQ(Callback::value2, 815u);
    EXPECT_EQ(Callback::firstByte, 0x5A);
  }
}

TEST_F(CryptLayer, OnlyASingleLargeFileShowsItsOperationsOwnDisplayKind) {
  struct Case {
    uint64_t maximum, size;
    int kind;
  } const cases[] = {
      {1, kvrcrypt::kLargeFile, 0}, {1, kvrcrypt::kLargeFile + 1, 5}, {2, kvrcrypt::kLargeFile + 1, 0}};
  // Only one file (maximum 1) of more than kLargeFile bytes gets kind 5; exactly kLargeFile stays
  // 0, and so does a large file among two.
  for (const Case& c : cases) {
    TCryptLayer dir(owner, false, 5, 1, nullptr);
    EXPECT_TRUE(dir.Progress().OnCurrentCryptFile(L"C:\\big.iso", c.maximum, c.size, c.size, 5));
    EXPECT_EQ(dir.Progress().UpdateData().displayKind, c.kind) << c.size;
    EXPECT_EQ(dir.Progress().UpdateData().bytesDone, c.size);
  }
}

TEST_F(CryptLayer, TheExistsQuestionRemembersItsToAllAnswers) {
  struct Case {
    const char* what;
    int remembered;  // the answer the operation starts with
    int given;       // what the user answers when asked
    bool free, skipped, cancelled;
    // With two existing targets, a plain answer is asked for again at the second; a to-all answer
    // is asked once; cancel is asked once and ends the loop; a remembered to-all, go on or cancel
    // asks nobody. The unknown value 5 cancels without asking.
    int asked;  // over two existing targets
  } const cases[] = {
      {"yes", KVRCRYPT_EVENT_NO, KVRDLG_EVENT_YES, true, false, false, 2},
      {"yes to all", KVRCRYPT_EVENT_NO, KVRDLG_EVENT_YES_ALL, true, false, false, 1},
      {"no", KVRCRYPT_EVENT_NO, KVRDLG_EVENT_NO, false, true, false, 2},
      {"no to all", KVRCRYPT_EVENT_NO, KVRDLG_EVENT_NO_ALL, false, true, false, 1},
      {"cancel", KVRCRYPT_EVENT_NO, KVRDLG_EVENT_CANCEL, false, false, true, 1},
      {"remembered yes to all", KVRCRYPT_EVENT_YES_ALL, KVRDLG_EVENT_NO, true, false, false, 0},
      {"remembered no to all", KVRCRYPT_EVENT_NO_ALL, KVRDLG_EVENT_YES, false, true, false, 0},
      {"remembered go on", KVRCRYPT_EVENT_GO_ON, KVRDLG_EVENT_NO, true, false, false, 0},
      {"remembered cancel", KVRCRYPT_EVENT_CANCEL, KVRDLG_EVENT_YES, false, false, true, 0},
      {"an answer of no meaning", 5, KVRDLG_EVENT_YES, false, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    answers.event = c.given;
    answers.asked = 0;
    TLSCryptOptions options{};
    options.dwExistsAnswer = static_cast<DWORD>(c.remembered);
    TCryptLayer dir(owner, true, 22, 1, &options);  // with its form: questions go over it
    for (const wchar_t* name : {L"first.cr2", L"second.cr2"}) {
      const std::wstring target = MakeFile(name);
      // True means the target may be written. Even then the old file stays until Replace puts the
      // finished new file in its place.
      const bool free = dir.Targets().AskExistFile(target);
      EXPECT_EQ(free, c.free);
      EXPECT_TRUE(fs::exists(target));  // only the whole new file takes its place
      if (free) {
        const std::wstring whole = MakeFile(std::wstring(L"new ") + name);
        // The lambda does the actual move; Replace must return its success.
        EXPECT_TRUE(dir.Targets().Replace(target, [&] {
          return MoveFileExW(whole.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
        }));
        EXPECT_TRUE(fs::exists(target));
        EXPECT_FALSE(fs::exists(whole));
      }
      EXPECT_EQ(dir.Run().skip, c.skipped);
      EXPECT_EQ(dir.Run().cancel, c.cancelled);
      // After a cancel the second target is not tried.
      if (c.cancelled) break;
    }
    // answers.asked is reset each round, so this counts only this round's questions.
    EXPECT_EQ(answers.asked, c.asked);
    // A target that does not exist may be written without asking, except when the run is already
    // cancelled.
    EXPECT_TRUE(dir.Targets().AskExistFile((folder / L"not there.cr2").wstring()) || c.cancelled);
  }
}

// Every question of an operation that may come again (exists, read-only,
// empty file, paste and wipe failures) keeps its answer one way: a plain yes
// or no answers once; "to all", go on and cancel stand, and nobody is asked again.
TEST(StickyAnswer, ToAllGoOnAndCancelStandAPlainAnswerDoesNot) {
  using V = kvrcrypt::TStickyAnswer::TVerdict;
  struct Case {
    int remembered;
    // Once an answer is taken, the at() call throws if the code asks more often than the case
    // allows, and the count below checks the rest.
    std::vector<int> given;   // the answers of the person, in turn
    std::vector<V> verdicts;  // over three questions
    int asked;
  } const cases[] = {
      {KVRCRYPT_EVENT_NO,
       {KVRCRYPT_EVENT_YES, KVRCRYPT_EVENT_NO, KVRCRYPT_EVENT_YES},
       {V::Yes, V::No, V::Yes},
       3},
      {KVRCRYPT_EVENT_YES, {KVRCRYPT_EVENT_NO, KVRCRYPT_EVENT_YES_ALL}, {V::No, V::Yes, V::Yes}, 2},
      {KVRCRYPT_EVENT_NO, {KVRCRYPT_EVENT_NO_ALL}, {V::No, V::No, V::No}, 1},
      {KVRCRYPT_EVENT_NO, {KVRCRYPT_EVENT_CANCEL}, {V::Cancel, V::Cancel, V::Cancel}, 1},
      {KVRCRYPT_EVENT_YES_ALL, {}, {V::Yes, V::Yes, V::Yes}, 0},
      {KVRCRYPT_EVENT_GO_ON, {}, {V::GoOn, V::GoOn, V::GoOn}, 0},
      {5, {}, {V::Cancel, V::Cancel, V::Cancel}, 0},  // no meaning: cancels
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remembered);
    // Each case gets a fresh TStickyAnswer, so answers never carry over between cases.
    kvrcrypt::TStickyAnswer answer(c.remembered);
    int asked = 0;
    for (V expected : c.verdicts) {
      EXPECT_EQ(answer.Get([&] { return c.given.at(static_cast<size_t>(asked++)); }), expected);
    }
    EXPECT_EQ(asked, c.asked);
  }
}

// YES removes the read-only attribute and goes on. NO and CANCEL leave the attribute and return
// false.
TEST_F(CryptLayer, TheReadOnlyQuestionTakesTheProtectionAwayOrSkips) {
  struct Case {
    int given;
    bool goOn, writable;
  } const cases[] = {
      {KVRDLG_EVENT_YES, true, true}, {KVRDLG_EVENT_NO, false, false}, {KVRDLG_EVENT_CANCEL, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    answers.event = c.given;
    answers.asked = 0;
    const std::wstring source = MakeFile(L"protected.txt");
    SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_READONLY);
    TCryptLayer dir(owner, true, 22, 1, nullptr);
    EXPECT_EQ(dir.Questions().AskReadOnly(source), c.goOn);
    EXPECT_EQ((GetFileAttributesW(source.c_str()) & FILE_ATTRIBUTE_READONLY) == 0, c.writable);
    // The file without the attribute below is not asked about, so the count stays at one.
    EXPECT_EQ(answers.asked, 1);
    EXPECT_TRUE(dir.Questions().AskReadOnly(MakeFile(L"plain.txt")));  // nothing to ask
    // Removes the protection again before the next round makes the file and protects it anew.
    SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST_F(CryptLayer, AWriteProtectedTargetOfAnOpenOnlyOperationGoesToTheTemporaryFolder) {
  const std::wstring protectedFolder = (folder / L"on a CD").wstring();
  // Any place whose path contains "on a CD" counts as write-protected; everything else is
  // writable.
  kvrcrypt::SetWriteProtectionTest(
      [&](const std::wstring& place) { return place.find(L"on a CD") != std::wstring::npos; });
  // Command 26 is one of the open-only commands, the case that this redirect is for.
  TCryptLayer dir(owner, false, 26, 1, nullptr);  // decrypt and open
  std::wstring target = protectedFolder + L"\\Grüße.txt";
  bool redirected = false;
  // The target string is rewritten in place, and the redirect flag reports that it was.
  ASSERT_TRUE(dir.Targets().AskWriteProtect(target, &redirected));
  EXPECT_TRUE(redirected);
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // This process's own folder of the temporary area, which goes once the process has ended.
  EXPECT_EQ(fs::path(target),
            fs::path(temp) / L"kvr" / L"temp" / LSProcessStampText(LSCurrentProcessStamp()) / L"Grüße.txt");
  // The redirect creates the folder and also makes it the run's target folder.
  EXPECT_TRUE(fs::is_directory(fs::path(target).parent_path()));
  EXPECT_EQ(dir.Run().targetDir, fs::path(target).parent_path().wstring());

  std::wstring writable = (folder / L"Grüße.txt").wstring();
  // A writable target is left unchanged and the flag is cleared.
  ASSERT_TRUE(dir.Targets().AskWriteProtect(writable, &redirected));
  EXPECT_FALSE(redirected);
  EXPECT_EQ(writable, (folder / L"Grüße.txt").wstring());
}

TEST_F(CryptLayer, APlainZipIsUnzippedAfterwardsOnlyWhenAskedForAndAloneAndGoesOnlyWhenUnpackedWhole) {
  const fs::path target = folder / L"target";
  struct Case {
    const char* what;
    const wchar_t* plain;
    bool unzipAfter;
    uint64_t maximum;
    bool blocked;  // a folder stands where the zip's file would go
    bool ok, unpacked, zipStays;
  } const cases[] = {
      {"unzip after", L"Grüße.zip", true, 1, false, true, true, false},
      {"the setting is off", L"Grüße.zip", false, 1, false, true, false, true},
      {"one of several files", L"Grüße.zip", true, 2, false, true, false, true},
      {"no zip by name", L"Grüße.bin", true, 1, false, true, false, true},
      {"not unpacked whole", L"Grüße.zip", true, 1, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round starts from an empty target folder, and the zip is deleted at the end of the
    // round.
    RemoveTree(target);
    fs::create_directories(target);
    if (c.blocked) fs::create_directories(target / L"a.txt");
    const std::wstring source = MakeFile(L"a.txt", 100, folder / L"source");
    const std::wstring plain = (folder / c.plain).wstring();
    TCryptLayer dir(owner, false, 25, 1, nullptr);
    ASSERT_EQ(kvrcrypt::MakeCryptZip(owner, dir)
                  ->ZipSelection(LSSplitPath(source).folder, plain, {source}, -1, L"", 1),
              TLSZipOutcome::Done);
    // Set only after zipping, so the zipping does not depend on it; After reads it.
    dir.Run().options.bUnzipAfter = c.unzipAfter;
    dir.Targets().SetTargetDir(target.wstring());
    EXPECT_EQ(dir.Unzip().After(plain, c.maximum), c.ok);
    EXPECT_EQ(fs::is_regular_file(target / L"a.txt"), c.unpacked);
    EXPECT_EQ(fs::exists(plain), c.zipStays);
    fs::remove(plain);
  }
}

// "Yes" to an existing file lets an unpacked entry take its place only when
// the entry came out whole: a damaged one leaves the old file as it was.
TEST_F(CryptLayer, AnExistingFileIsReplacedOnlyByAWholeEntry) {
  const fs::path target = folder / L"target";
  const std::wstring source = MakeFile(L"a.txt", 100, folder / L"source");
  const std::wstring zip = (folder / L"a.zip").wstring();
  TLSCryptOptions options{};
  // The exists question is answered yes in advance, so no dialog is needed when a.txt already
  // exists.
  options.dwExistsAnswer = KVRCRYPT_EVENT_YES_ALL;
  {
    // Command 2 with level 0: the entry is stored as it is, which lets the search below find its
    // bytes inside the zip.
    TCryptLayer dir(owner, false, 2, 1, &options);
    ASSERT_EQ(kvrcrypt::MakeCryptZip(owner, dir)
                  ->ZipSelection(LSSplitPath(source).folder, zip, {source}, 0, L"", 1),
              TLSZipOutcome::Done);
  }
  const std::vector<uint8_t> whole = testfiles::ReadBytes(zip);
  const std::string content(100, 'x');
  std::vector<uint8_t> damaged = whole;
  const auto stored = std::search(damaged.begin(), damaged.end(), content.begin(), content.end());
  ASSERT_NE(stored, damaged.end());  // level 0 stores the bytes as they are
  // One byte of the stored entry is changed, so its content no longer matches what the zip records
  // for it.
  stored[50] = 'y';
  // A 7-byte file of 'o' stands in the target before each round; a damaged entry must leave it
  // unchanged.
  const std::vector<uint8_t> older(7, 'o');
  struct Case {
    const char* what;
    const std::vector<uint8_t>& zipBytes;
    bool ok;
    std::vector<uint8_t> left;
  } const cases[] = {
      {"damaged entry", damaged, false, older},
      {"whole entry", whole, true, std::vector<uint8_t>(content.begin(), content.end())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(target);
    fs::create_directories(target);
    ASSERT_TRUE(testfiles::WriteBytes((target / L"a.txt").wstring(), older));
    ASSERT_TRUE(testfiles::WriteBytes(zip, c.zipBytes));
    TCryptLayer dir(owner, false, 31, 1, &options);
    EXPECT_EQ(dir.Unzip().UnZip(zip, target.wstring(), true), c.ok);
    EXPECT_EQ(testfiles::ReadBytes((target / L"a.txt").wstring()), c.left);
    // No partial or temporary file may remain beside it, whichever case ran.
    EXPECT_EQ(testfiles::FilesBelow(target.wstring()), std::vector<std::wstring>{L"a.txt"});
  }
}

TEST_F(CryptLayer, TheCleanUpHelperIsOnlyForA32BitProcessOn64BitWindows) {
  BOOL wow64 = FALSE;
  IsWow64Process(GetCurrentProcess(), &wow64);
  // True only for a 32-bit build (4-byte pointers) running under WOW64.
  EXPECT_EQ(kvrcrypt::NeedsCleanUpHelper(), sizeof(void*) == 4 && wow64);
  const std::wstring line = kvrcrypt::CleanUpHelperCommandLine(
      L"C:\\Program Files\\Ambrel\\KVRPCallerX64.exe", L"D:\\Temp \"x\"\\", true);
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
  ASSERT_EQ(argc, 4);
  EXPECT_STREQ(argv[0], L"C:\\Program Files\\Ambrel\\KVRPCallerX64.exe");
  EXPECT_STREQ(argv[1], L"D:\\Temp \"x\"\\");
  EXPECT_STREQ(argv[2], L"1");
  EXPECT_STREQ(argv[3], L"/DOCLEANUPX64");
  // The array from CommandLineToArgvW is one block that LocalFree releases.
  LocalFree(argv);
}

}  // namespace
