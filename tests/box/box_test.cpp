// The box store and its key session, with the password dialogs answered by a
// provider instead of a person.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "box/box_store.h"
#include "files.h"
#include "kvr/keymgmt.h"
#include "kvr/settings.h"
#include "dlgload/dyn.h"
#include "ls/file.h"
#include "ls/path.h"
#include "ls/reg.h"
#include "ls/trace.h"
#include "recovery_answer.h"
#include "test_owner.h"

namespace {

constexpr wchar_t kSettingsRoot[] = L"software\\ostrel\\AMBRELBOXTEST";
constexpr wchar_t kPassword[] = L"Tr0ub4dor&3-Zebra-Quilt";

// Answers the password dialogs from a script of steps.
struct Answers {
  struct Step {
    KVRDlgKind kind;
    int result;             // KVRDLG_OK or KVRDLG_CANCEL
    std::wstring password;  // given on OK
  };
  std::vector<Step> steps;
  std::vector<KVRDlgRequest> seen;
  std::vector<std::wstring> errorTexts;

  static int WINAPI Answer(void* context, KVRDlgRequest* request) {
    if (request->kind == KVRDLG_KIND_RECOVERY_KEY) return KeepRecoveryKey(request);  // a new box's
    auto* self = static_cast<Answers*>(context);
    self->seen.push_back(*request);
    self->errorTexts.push_back(request->errorText);
    if (self->seen.size() > self->steps.size()) return KVRDLG_CANCEL;
    const Step& step = self->steps[self->seen.size() - 1];
    EXPECT_EQ(request->kind, step.kind) << "dialog " << self->seen.size();
    if (step.result == KVRDLG_OK) wcscpy(request->password, step.password.c_str());
    return step.result;
  }
};

std::wstring TempRoot() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  return std::wstring(temp) + L"AmbrelBoxTest " + std::to_wstring(GetCurrentProcessId()) + L"\\Grüße Ω";
}

struct BoxFixture : ::testing::Test {
  TLSOwner* owner = GetLSOwnerHandle(L"BoxTest.exe", nullptr, nullptr, false, kSettingsRoot);
  TOstrelDyn dialogs{owner};  // keeps the dialog library, and the provider, loaded
  Answers answers;
  std::wstring root = TempRoot();

  BoxFixture() {
    dialogs.DYN_SetAnswerProvider(&Answers::Answer, &answers);
    TOstrelReg::KVRSetOstrelAmbrel(owner, root);
  }
  ~BoxFixture() override {
    dialogs.DYN_SetAnswerProvider(nullptr, nullptr);
    TLSTree(owner).DoRemoveDirs(root.substr(0, root.find_last_of(L'\\')), 0, true);
    TLSReg(owner).DelRegKey(HKEY_CURRENT_USER, kSettingsRoot);
    owner->Release();
  }

  ambrel::LS_DEVICE_KEY_TAG HandOver() {
    ambrel::LS_DEVICE_KEY_TAG record{};
    EXPECT_TRUE(ReadHandOver(owner, &record));
    return record;
  }
};

TEST_F(BoxFixture, FirstOpenSetsUpTheBoxAndLaterOpensUnlockIt) {
  answers.steps = {{KVRDLG_KIND_NEW_PASSWORD, KVRDLG_OK, kPassword}};
  TAmbrelBox box(owner);
  ASSERT_EQ(box.ResolveRoot(), root);
  const auto first = box.Open(root, true);
  EXPECT_TRUE(first.rootReady && first.sessionOpen && first.dataAreaReady);
  EXPECT_FALSE(first.cancelled);
  auto file = GetTLSFile(owner);
  for (const std::wstring& folder : {box.Paths().dataArea, box.Paths().watchFolder}) {
    EXPECT_TRUE(file->DirExist(folder)) << LSU8(folder);
  }
  EXPECT_EQ(TKeyMgmt::GetParaFromXML(owner, box.Paths().keyFile, kKeyActiveStatus), 1);
  const auto published = HandOver();
  EXPECT_EQ(published.marker, ambrel::kKeyRecordMarker);
  EXPECT_EQ(published.method, ambrel::kMethodAmbrelStream);
  EXPECT_EQ(published.keyLength, 32u);
  EXPECT_EQ(std::memcmp(&published, &box.KeyRecord(), sizeof published), 0);

  // A refresh with the session open asks nothing and keeps the record.
  EXPECT_TRUE(box.Open(root, true).sessionOpen);
  EXPECT_EQ(answers.seen.size(), 1u);

  // Another program start: a wrong password is refused with a reason, the
  // right one opens the same key.
  box.ClearHandOver();
  answers.steps.push_back({KVRDLG_KIND_PASSWORD, KVRDLG_OK, L"not the password"});
  answers.steps.push_back({KVRDLG_KIND_PASSWORD, KVRDLG_OK, kPassword});
  TAmbrelBox again(owner);
  EXPECT_TRUE(again.Open(root, true).sessionOpen);
  ASSERT_EQ(answers.seen.size(), 3u);
  EXPECT_TRUE(answers.errorTexts[1].empty());
  EXPECT_EQ(answers.errorTexts[2], L"Wrong password. Try again.");
  EXPECT_EQ(std::memcmp(again.KeyRecord().keyMaterial, box.KeyRecord().keyMaterial, 92), 0);
  const auto republished = HandOver();
  EXPECT_EQ(std::memcmp(&republished, &box.KeyRecord(), sizeof published), 0);
}

// A watch folder that someone else prepared (here: owned by another user, as
// the hook says) keeps the box shut, with a reason that names the folder;
// nothing is written into it. Once it is the user's own again the box opens.
TEST_F(BoxFixture, AWatchFolderOfAnotherOwnerKeepsTheBoxShut) {
  answers.steps = {{KVRDLG_KIND_NEW_PASSWORD, KVRDLG_OK, kPassword}};
  const std::wstring watch = TBoxPaths::For(root, BoxName(owner)).watchFolder;
  ASSERT_TRUE(TLSFile(owner).CreateDir(watch));
  SetLSFolderOwnerHook([&](const std::wstring& folder, const std::wstring& found) {
    return LSIsSamePath(folder, watch) ? L"S-1-5-21-1004336348-1177238915-682003330-1001" : found;
  });
  TAmbrelBox box(owner);
  const auto opened = box.Open(root, true);
  EXPECT_TRUE(opened.sessionOpen);
  EXPECT_FALSE(opened.dataAreaReady);
  TLSErrorInfo error;
  ASSERT_TRUE(GetLSError(owner->ErrHandler(), &error));
  EXPECT_NE(error.detail.find(watch), std::wstring::npos) << LSU8(error.detail);
  EXPECT_NE(error.detail.find(L"another user"), std::wstring::npos) << LSU8(error.detail);
  EXPECT_EQ(testfiles::NamesIn(watch), std::vector<std::wstring>{});
  SetLSFolderOwnerHook(nullptr);
  EXPECT_TRUE(box.Open(root, true).dataAreaReady);
}

TEST_F(BoxFixture, CancelledPromptPublishesNothing) {
  answers.steps = {{KVRDLG_KIND_NEW_PASSWORD, KVRDLG_CANCEL, L""}};
  TAmbrelBox box(owner);
  box.ClearHandOver();
  const auto result = box.Open(root, true);
  EXPECT_TRUE(result.cancelled);
  EXPECT_FALSE(result.sessionOpen);
  ambrel::LS_DEVICE_KEY_TAG record{};
  EXPECT_FALSE(ReadHandOver(owner, &record));
  // The record still carries its marker in the window, without key material.
  EXPECT_EQ(box.KeyRecord().marker, ambrel::kKeyRecordMarker);

  // The set-up that was cancelled is offered again at the next start.
  answers.steps.push_back({KVRDLG_KIND_NEW_PASSWORD, KVRDLG_OK, kPassword});
  TAmbrelBox next(owner);
  EXPECT_TRUE(next.Open(root, true).sessionOpen);
}

TEST_F(BoxFixture, ExistingKeyFileWithoutActiveStatusGetsItAndIsUnlocked) {
  answers.steps = {{KVRDLG_KIND_NEW_PASSWORD, KVRDLG_OK, kPassword},
                   {KVRDLG_KIND_PASSWORD, KVRDLG_OK, kPassword}};
  {
    TAmbrelBox box(owner);
    ASSERT_TRUE(box.Open(root, true).sessionOpen);
  }
  // Drop the parameter from the key file by rewriting it without it.
  const std::wstring keyFile = TBoxPaths::For(root, BoxName(owner)).keyFile;
  ASSERT_TRUE(TKeyMgmt::SetParaToXML(owner, keyFile, kKeyActiveStatus, -1));
  TAmbrelBox box(owner);
  EXPECT_TRUE(box.Open(root, true).sessionOpen);
  EXPECT_EQ(answers.seen.back().kind, KVRDLG_KIND_PASSWORD);  // not a new key
  EXPECT_EQ(TKeyMgmt::GetParaFromXML(owner, keyFile, kKeyActiveStatus), 1);
}

TEST(BoxRoot, ChosenFolderRule) {
  const struct {
    const wchar_t* chosen;
    const wchar_t* root;
  } cases[] = {
      {L"D:\\Safe", L"D:\\Safe\\Ambrel"},
      {L"D:\\Safe\\", L"D:\\Safe\\Ambrel"},
      {L"D:\\Safe\\Ambrel2", L"D:\\Safe\\Ambrel2"},
      {L"D:\\Safe\\my ambrel box", L"D:\\Safe\\my ambrel box"},
      {L"D:\\", L"D:\\Ambrel"},
      {L"\\\\server\\share", L"\\\\server\\share\\Ambrel"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BoxRootForChosenFolder(c.chosen, L"Ambrel"), c.root) << LSU8(c.chosen);
  }
}

TEST(BoxNames, EntryNamesWindowsRefusesAreRefused) {
  const struct {
    const wchar_t* name;
    bool valid;
  } cases[] = {
      {L"b.txt", true},  {L"Grüße Ω.doc", true}, {L"con.txt.bak", false}, {L"", false},
      {L"a\\b", false},  {L"a/b", false},        {L"what?", false},       {L"name.", false},
      {L"name ", false}, {L"CON", false},        {L"lpt1.txt", false},    {L"Nul ", false},
      {L"COM10", true},  {L"console", true},     {L"tab\there", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidEntryName(c.name), c.valid) << LSU8(c.name);
}

TEST(BoxNames, NewFoldersTakeTheFirstFreeNumber) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring parent =
      std::wstring(temp) + L"AmbrelNewFolder-" + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(parent.c_str(), nullptr));
  // A file holds the third name: it is skipped, never replaced.
  CloseHandle(
      CreateFileW((parent + L"\\New folder (3)").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  const std::wstring expected[] = {L"New folder", L"New folder (2)", L"New folder (4)"};
  for (const std::wstring& name : expected) {
    std::wstring created;
    ASSERT_TRUE(CreateNewFolder(parent, L"New folder", &created));
    EXPECT_EQ(created, parent + L"\\" + name);
    EXPECT_TRUE(GetFileAttributesW(created.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  }
  EXPECT_FALSE(CreateNewFolder(parent + L"\\missing", L"New folder", nullptr));
  TTestOwner owner(L"BoxTest.exe", kSettingsRoot);
  EXPECT_TRUE(TLSTree(owner).DoRemoveDirs(parent, LS_WIPE_DELETE, true));
}

TEST(BoxRoot, AFirstStartWithoutAStoredRootWorksOutTheDefaultAndStoresIt) {
  constexpr wchar_t kRootTestSettings[] = L"software\\ostrel\\AMBRELROOTTEST";
  TLSOwner* owner = GetLSOwnerHandle(L"BoxTest.exe", nullptr, nullptr, false, kRootTestSettings);
  TLSReg(owner).DelRegKey(HKEY_CURRENT_USER, kRootTestSettings);
  ASSERT_FALSE(TOstrelReg::KVRGetOstrelAmbrel(owner, nullptr));
  std::wstring documents, userFolder;
  ASSERT_TRUE(TOstrelReg::KVRGetOstrelUserPath(owner, &documents, &userFolder));
  TAmbrelBox box(owner);
  const std::wstring expected = userFolder + L"\\" + BoxName(owner);
  EXPECT_EQ(box.ResolveRoot(), expected);
  std::wstring stored;
  ASSERT_TRUE(TOstrelReg::KVRGetOstrelAmbrel(owner, &stored));
  EXPECT_EQ(stored, expected);
  // From then on the stored root is the one, wherever it points.
  ASSERT_TRUE(TOstrelReg::KVRSetOstrelAmbrel(owner, L"D:\\Elsewhere\\Ambrel"));
  EXPECT_EQ(box.ResolveRoot(), L"D:\\Elsewhere\\Ambrel");
  TLSReg(owner).DelRegKey(HKEY_CURRENT_USER, kRootTestSettings);
  owner->Release();
}

// An administrator's (or the installer's) box root for users who have none:
// expanded for the user; anything that is not an absolute folder is passed over.
TEST(BoxRoot, TheMachineRootServesUsersWithoutOneOfTheirOwn) {
  constexpr wchar_t kRootTestSettings[] = L"software\\ostrel\\AMBRELMACHINEROOTTEST";
  TLSOwner* owner = GetLSOwnerHandle(L"BoxTest.exe", nullptr, nullptr, false, kRootTestSettings);
  const std::wstring section = TOstrelReg::SectionKey(owner, KVR_SECTION_AMBREL);
  ASSERT_TRUE(SetEnvironmentVariableW(L"AMBREL_TEST_BOXES", L"D:\\Boxes\\Grüße"));
  std::wstring documents, userFolder;
  ASSERT_TRUE(TOstrelReg::KVRGetOstrelUserPath(owner, &documents, &userFolder));
  const std::wstring userDefault = userFolder + L"\\" + BoxName(owner);
  const struct {
    const wchar_t* machineValue;
    std::wstring expected;
  } cases[] = {
      {L"%AMBREL_TEST_BOXES%\\%AMBREL_TEST_BOXES_USER%", userDefault},  // an unknown variable
      {L"%AMBREL_TEST_BOXES%\\Ambrel", L"D:\\Boxes\\Grüße\\Ambrel"},
      {L"\\\\server\\boxes\\Ambrel", L"\\\\server\\boxes\\Ambrel"},
      {L"Boxes\\Ambrel", userDefault},  // relative
      {L"", userDefault},
  };
  for (const auto& c : cases) {
    TLSReg(owner).DelRegKey(HKEY_CURRENT_USER, kRootTestSettings);
    ASSERT_TRUE(TLSReg(owner).SetText(HKEY_LOCAL_MACHINE, section, L"AMBRELPATH", c.machineValue));
    TAmbrelBox box(owner);
    EXPECT_EQ(box.ResolveRoot(), c.expected) << LSU8(c.machineValue);
    std::wstring stored;
    EXPECT_TRUE(TOstrelReg::KVRGetOstrelAmbrel(owner, &stored));
    EXPECT_EQ(stored, c.expected);  // the user's own from now on
  }
  TLSReg(owner).DelRegKey(HKEY_CURRENT_USER, kRootTestSettings);
  TLSReg(owner).DelRegKey(HKEY_LOCAL_MACHINE, kRootTestSettings);
  SetEnvironmentVariableW(L"AMBREL_TEST_BOXES", nullptr);
  owner->Release();
}

}  // namespace
