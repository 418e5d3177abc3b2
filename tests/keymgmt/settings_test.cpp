/*
 * Checks the settings the program reads and writes: registry values under a throwaway test root,
 * the per-user XML configuration in the user data folder, the installation folder and root
 * certificates, and skin colours and bitmaps. Every test goes through TOstrelReg or a KVR helper
 * with the fixture's owner and then reads the registry or file directly to see what was stored.
 * The fixture deletes the test root before and after each test, so a test that checks a default
 * sees an empty tree. The XML tests rewrite or delete their own file in every case, so no case
 * inherits content from the one before.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin_only_security.h"
#include "files.h"
#include "kvr/family.h"
#include "kvr/paths.h"
#include "kvr/settings.h"
#include "ls/texts.h"
#include "kvr/skin.h"
#include "ls/errors.h"
#include "ls/file.h"
#include "ls/reg.h"
#include "ls/trace.h"
#include "test_certificates.h"
#include "test_owner.h"

namespace {

// Registry path the owner is made with and every test writes under, in both HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE.
constexpr wchar_t kTestRoot[] = L"software\\ostrel\\AMBRELTEST";

struct Settings : ::testing::Test {
  TTestOwner owner{L"SettingsTest.exe", kTestRoot};
  // Only the user hive is cleared up front; the destructor also clears the machine hive, because
  // the root path and certificate tests write there.
  Settings() { TLSReg(owner).DelRegKey(HKEY_CURRENT_USER, kTestRoot); }
  ~Settings() override {
    TLSReg(owner).DelRegKey(HKEY_CURRENT_USER, kTestRoot);
    TLSReg(owner).DelRegKey(HKEY_LOCAL_MACHINE, kTestRoot);
  }
};

TEST_F(Settings, BoxRootAndInstallationFolder) {
  std::wstring value;
  // On a freshly deleted tree no box root exists yet, so the getter reports failure rather than an
  // empty value.
  EXPECT_FALSE(TOstrelReg::KVRGetOstrelAmbrel(owner, &value));
  // A path with non-ASCII letters must come back unchanged.
  ASSERT_TRUE(TOstrelReg::KVRSetOstrelAmbrel(owner, L"D:\\Boxes\\Grüße Ω\\Ambrel"));
  ASSERT_TRUE(TOstrelReg::KVRGetOstrelAmbrel(owner, &value));
  EXPECT_EQ(value, L"D:\\Boxes\\Grüße Ω\\Ambrel");

  // The installation folder is this program's, whatever the user's or the
  // machine's settings name; the family's record of it is kept up to date.
  bool outdated = false;
  // Nothing has been recorded yet, so the record counts as outdated, while the returned folder is
  // still the running program's.
  ASSERT_TRUE(TOstrelReg::KVRGetOstrelRootPath(owner, &value, &outdated));
  EXPECT_TRUE(outdated);
  EXPECT_EQ(value, KVRProgramFolder());
  const std::wstring section = TOstrelReg::SectionKey(owner, KVR_SECTION_SETTINGS);
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    // Foreign ROOTPATH values in both hives must not change the answer: the value stays
    // KVRProgramFolder and the record stays outdated.
    ASSERT_TRUE(TLSReg(owner).SetText(root, section, L"ROOTPATH", L"C:\\Users\\Public\\x"));
  }
  ASSERT_TRUE(TOstrelReg::KVRGetOstrelRootPath(owner, &value, &outdated));
  EXPECT_TRUE(outdated);
  EXPECT_EQ(value, KVRProgramFolder());
  // A bare program name records the running program's folder.
  ASSERT_TRUE(TOstrelReg::KVRSetOstrelRootPath(owner, L"AmbrelSetup.exe"));
  ASSERT_TRUE(TOstrelReg::KVRGetOstrelRootPath(owner, &value, &outdated));
  EXPECT_FALSE(outdated);
  EXPECT_EQ(value, KVRProgramFolder());
  // A full path records its folder, here "C:\Program Files\Ambrel" as read back below; that record
  // differs from the running program's folder, so outdated becomes true again.
  ASSERT_TRUE(TOstrelReg::KVRSetOstrelRootPath(owner, L"C:\\Program Files\\Ambrel\\AmbrelSetup.exe"));
  std::wstring recorded;
  ASSERT_TRUE(TLSReg(owner).GetText(HKEY_CURRENT_USER, section, L"ROOTPATH", &recorded));
  EXPECT_EQ(recorded, L"C:\\Program Files\\Ambrel");
  ASSERT_TRUE(TOstrelReg::KVRGetOstrelRootPath(owner, &value, &outdated));
  EXPECT_TRUE(outdated);
  EXPECT_EQ(value, KVRProgramFolder());
}

TEST_F(Settings, CryptSettingsGiveTheirDefaultsAndStoreThemWhenAbsent) {
  TLSReg reg(owner);
  // All the crypt options below live in this CRYPT subkey of the user hive.
  const std::wstring crypt = std::wstring(kTestRoot) + L"\\CRYPT";
  DWORD stored = 99;
  int level = -1;
  // The sources' wipe level follows the user's wipe level until one of its own is stored.
  ASSERT_TRUE(TOstrelReg::KVRGetRegOptKillSave(owner, &level));
  EXPECT_EQ(level, LS_WIPE_THREE);
  EXPECT_FALSE(reg.GetNumber(HKEY_CURRENT_USER, crypt, L"KILLSAVE", &stored));
  // With still no KILLSAVE of its own, the new wipe level 1 shows through.
  ASSERT_TRUE(TOstrelReg::KVRSetWipeLevel(owner, 1));
  ASSERT_TRUE(TOstrelReg::KVRGetRegOptKillSave(owner, &level));
  EXPECT_EQ(level, 1);
  // Once KILLSAVE is stored, even a 0 wins over the wipe level.
  ASSERT_TRUE(reg.SetNumber(HKEY_CURRENT_USER, crypt, L"KILLSAVE", 0));
  ASSERT_TRUE(TOstrelReg::KVRGetRegOptKillSave(owner, &level));
  EXPECT_EQ(level, 0);
  // A null owner makes the getter fail.
  EXPECT_FALSE(TOstrelReg::KVRGetRegOptKillSave(nullptr, &level));

  // Unlike KILLSAVE, reading the drive wipe level stores its value (here 1, the same as the wipe
  // level set above).
  ASSERT_TRUE(TOstrelReg::KVRGetRegOptKVRDriveWipeLevel(owner, &level));
  EXPECT_EQ(level, 1);
  EXPECT_TRUE(reg.GetNumber(HKEY_CURRENT_USER, crypt, L"DRIVEWIPELEVEL", &stored));
  EXPECT_EQ(stored, 1u);
  // EXECUTE_AS_THREAD is true when absent and is written on the first read; a stored 0 turns it
  // off.
  EXPECT_TRUE(TOstrelReg::KVRGetRegOptExecuteCryptAsThread(owner));
  EXPECT_TRUE(reg.GetNumber(HKEY_CURRENT_USER, crypt, L"EXECUTE_AS_THREAD", &stored));
  ASSERT_TRUE(reg.SetNumber(HKEY_CURRENT_USER, crypt, L"EXECUTE_AS_THREAD", 0));
  EXPECT_FALSE(TOstrelReg::KVRGetRegOptExecuteCryptAsThread(owner));

  // The thread priority is stored as normal on the first read; a stored lowest is taken as it is,
  // while 15 is refused and the getter falls back to normal.
  EXPECT_EQ(TOstrelReg::KVRGetRegOptCryptThreadPriority(owner), THREAD_PRIORITY_NORMAL);
  EXPECT_TRUE(reg.GetNumber(HKEY_CURRENT_USER, crypt, L"THREAD_PRIORITY", &stored));
  ASSERT_TRUE(reg.SetNumber(HKEY_CURRENT_USER, crypt, L"THREAD_PRIORITY",
                            static_cast<DWORD>(THREAD_PRIORITY_LOWEST)));
  EXPECT_EQ(TOstrelReg::KVRGetRegOptCryptThreadPriority(owner), THREAD_PRIORITY_LOWEST);
  ASSERT_TRUE(
      reg.SetNumber(HKEY_CURRENT_USER, crypt, L"THREAD_PRIORITY", 15));  // time critical: not for this
  EXPECT_EQ(TOstrelReg::KVRGetRegOptCryptThreadPriority(owner), THREAD_PRIORITY_NORMAL);

  DWORD keyLength = 0;
  bool unknown = false;
  // With no ENC_ALG_FILE the id is 0 and unknown is set.
  EXPECT_EQ(TOstrelReg::KVRGetEncAlgByReg(owner, L"CRYPT", L"ENC_ALG_FILE", &keyLength, &unknown), 0u);
  EXPECT_TRUE(unknown);
  // Id 107 is taken and reports a key length of 32.
  ASSERT_TRUE(reg.SetNumber(HKEY_CURRENT_USER, crypt, L"ENC_ALG_FILE", 107));
  EXPECT_EQ(TOstrelReg::KVRGetEncAlgByReg(owner, L"CRYPT", L"ENC_ALG_FILE", &keyLength, &unknown), 107u);
  EXPECT_FALSE(unknown);
  EXPECT_EQ(keyLength, 32u);
  // The four-eye forms, and values this installation does not have.
  for (const DWORD id : {8u, 108u, 109u, 110u, 111u, 112u}) {
    // Of these ids only 109 to 111 are taken; the others return 0, set unknown and report a key
    // length of 0, even though keyLength still held 32 from the call before.
    const bool known = id >= 109 && id <= 111;
    ASSERT_TRUE(reg.SetNumber(HKEY_CURRENT_USER, crypt, L"ENC_ALG_FILE", id));
    EXPECT_EQ(TOstrelReg::KVRGetEncAlgByReg(owner, L"CRYPT", L"ENC_ALG_FILE", &keyLength, &unknown),
              known ? id : 0u)
        << id;
    EXPECT_EQ(unknown, !known) << id;
    EXPECT_EQ(keyLength, known ? 32u : 0u) << id;
  }
}

TEST_F(Settings, OptionsAndValuesKeepTheirAreasApart) {
  bool option = true;
  // The machine area starts empty; a user value written afterwards must not overwrite the machine
  // value, and each area reads back its own.
  EXPECT_FALSE(TOstrelReg::KVRGetRegOpt(owner, L"", L"ASKUSER", &option, KVR_AREA_MACHINE));
  ASSERT_TRUE(TOstrelReg::KVRSetRegOpt(owner, L"", L"ASKUSER", true, KVR_AREA_MACHINE));
  ASSERT_TRUE(TOstrelReg::KVRSetRegOpt(owner, L"", L"ASKUSER", false, KVR_AREA_USER));
  ASSERT_TRUE(TOstrelReg::KVRGetRegOpt(owner, L"", L"ASKUSER", &option, KVR_AREA_MACHINE));
  EXPECT_TRUE(option);
  ASSERT_TRUE(TOstrelReg::KVRGetRegOpt(owner, L"", L"ASKUSER", &option, KVR_AREA_USER));
  EXPECT_FALSE(option);

  std::wstring text;
  ASSERT_TRUE(TOstrelReg::KVRSetRegVal(owner, L"", L"VERSION", L"9.50.04.7", KVR_AREA_USER));
  ASSERT_TRUE(TOstrelReg::KVRGetRegVal(owner, L"", L"VERSION", &text, KVR_AREA_USER));
  EXPECT_EQ(text, L"9.50.04.7");
  // A value written to the user area is not found in the machine area.
  EXPECT_FALSE(TOstrelReg::KVRGetRegVal(owner, L"", L"VERSION", &text, KVR_AREA_MACHINE));

  // Negative coordinates must survive the round trip through the registry.
  const RECT stored{-1200, -5, -400, 595};  // a window on a screen left of the primary one
  ASSERT_TRUE(TOstrelReg::KVRSetWindowsRect(owner, KVR_SECTION_AMBREL, stored));
  RECT read{};
  ASSERT_TRUE(TOstrelReg::KVRGetWindowsRect(owner, KVR_SECTION_AMBREL, &read));
  EXPECT_TRUE(EqualRect(&read, &stored));
}

TEST_F(Settings, UserConfigurationFallsBackToDefaults) {
  const std::wstring file = L"UserConfigTest.XML";
  // The file is named relative to the user data folder; DoGetUserConfigXML takes only the name.
  const std::wstring path = KVRUserDataFolder(owner) + L"\\" + file;
  // A default-constructed config supplies the values every refused case must fall back to.
  const TLSUserConfig defaults;
  struct Case {
    const char* what;
    const char* content;  // null: no file
    int traceLevel;
    uint32_t permissions;
  } cases[] = {
      {"missing file", nullptr, defaults.traceLevel, defaults.permissions},
      {"valid file",
       "<UserConfig><Language>EN</Language><Permissions>0x3</Permissions>"
       "<TraceLevel>6</TraceLevel></UserConfig>",
       6, 3},
      {"broken XML", "<UserConfig><TraceLevel>6</UserConfig>", defaults.traceLevel, defaults.permissions},
      {"value out of range", "<UserConfig><TraceLevel>99</TraceLevel></UserConfig>", defaults.traceLevel,
       defaults.permissions},
      {"wrong root", "<Other><TraceLevel>6</TraceLevel></Other>", defaults.traceLevel, defaults.permissions},
      {"binary junk", "\x01\x02\xFF<<<&&&", defaults.traceLevel, defaults.permissions},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Deleting first makes the missing-file case real and keeps a previous case's file from
    // leaking in.
    DeleteFileW(path.c_str());
    if (c.content) testfiles::WriteText(path, c.content);
    TUserConfigXML record;
    // Loading succeeds even for a missing or broken file: the owner then holds the defaults and
    // counts as loaded.
    EXPECT_TRUE(TOstrelReg::DoGetUserConfigXML(owner, &record, file.c_str(), true));
    EXPECT_TRUE(owner->IsUserConfigLoaded());
    EXPECT_EQ(owner->UserConfig().traceLevel, c.traceLevel);
    EXPECT_EQ(owner->UserConfig().permissions, c.permissions);
    // Only the valid file has a trace level other than the default, so this equality also checks
    // fromFile: it is set only when the file's values were taken.
    EXPECT_EQ(record.fromFile, c.traceLevel != defaults.traceLevel);
  }
  DeleteFileW(path.c_str());
}

// Each field at the ends of its range and one past them, values that would
// land in range if cut to 32 bits, the field missing and the field twice. A
// file with any refused value counts as not there: all defaults.
TEST_F(Settings, UserConfigurationFieldsAtTheirBounds) {
  const std::wstring file = L"UserConfigBounds.XML";
  const std::wstring path = KVRUserDataFolder(owner) + L"\\" + file;
  const TLSUserConfig defaults;
  // Refused cases list only children and accepted; the remaining fields are zero-initialised and
  // never compared, since refused files must give the defaults.
  struct Case {
    const char* children;  // inside <UserConfig>
    bool accepted;
    const wchar_t* language;
    uint32_t permissions;
    int traceLevel;
  } cases[] = {
      {"", true, L"", defaults.permissions, defaults.traceLevel},
      {"<Language>E</Language>", true, L"E", defaults.permissions, defaults.traceLevel},
      {"<Language>ABCDEFGH</Language>", true, L"ABCDEFGH", defaults.permissions, defaults.traceLevel},
      {"<Language></Language>", false},
      {"<Language>ABCDEFGHI</Language>", false},
      {"<Language>EN</Language><Language>DE</Language>", false},
      {"<Permissions>0</Permissions>", true, L"", 0, defaults.traceLevel},
      {"<Permissions>4294967295</Permissions>", true, L"", 0xFFFFFFFF, defaults.traceLevel},
      {"<Permissions>0xFFFFFFFE</Permissions>", true, L"", 0xFFFFFFFE, defaults.traceLevel},
      {"<Permissions>-1</Permissions>", false},
      {"<Permissions>4294967296</Permissions>", false},
      {"<Permissions>0x100000003</Permissions>", false},  // 2^32 + 3
      {"<Permissions>3</Permissions><Permissions>3</Permissions>", false},
      {"<TraceLevel>0</TraceLevel>", true, L"", defaults.permissions, 0},
      {"<TraceLevel>9</TraceLevel>", true, L"", defaults.permissions, 9},
      {"<TraceLevel>-1</TraceLevel>", false},
      {"<TraceLevel>10</TraceLevel>", false},
      {"<TraceLevel>4294967301</TraceLevel>", false},  // 2^32 + 5
      {"<TraceLevel></TraceLevel>", false},
      {"<TraceLevel>2</TraceLevel><TraceLevel>2</TraceLevel>", false},
      {"<Gauge>0</Gauge><Gauge>1</Gauge>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.children);
    // Each case overwrites the whole file, so no delete is needed between cases.
    testfiles::WriteText(path, std::string("<UserConfig>") + c.children + "</UserConfig>");
    TUserConfigXML record;
    EXPECT_TRUE(TOstrelReg::DoGetUserConfigXML(owner, &record, file.c_str(), true));
    EXPECT_EQ(record.fromFile, c.accepted);
    const TLSUserConfig& config = owner->UserConfig();
    EXPECT_EQ(config.language, c.accepted ? c.language : defaults.language);
    EXPECT_EQ(config.permissions, c.accepted ? c.permissions : defaults.permissions);
    // A refused file gives defaults for every field, not only the bad one: for example
    // "<TraceLevel>10</TraceLevel>" leaves language and permissions at their defaults too.
    EXPECT_EQ(config.traceLevel, c.accepted ? c.traceLevel : defaults.traceLevel);
  }
  DeleteFileW(path.c_str());
}

TEST_F(Settings, TraceLevelIsWrittenIntoTheUserConfigurationWithoutLosingTheRest) {
  const std::wstring file = L"UserConfigWrite.XML";
  const std::wstring path = KVRUserDataFolder(owner) + L"\\" + file;
  const auto read = [&] { return testfiles::ReadText(path); };
  // No file yet: one is made.
  DeleteFileW(path.c_str());
  // With no file, setting the level creates one and updates the owner's loaded configuration as
  // well.
  ASSERT_TRUE(TOstrelReg::DoSetUserTraceLevel(owner, 2, file.c_str()));
  EXPECT_NE(read().find("<TraceLevel>2</TraceLevel>"), std::string::npos);
  EXPECT_EQ(owner->UserConfig().traceLevel, 2);

  // The other entries, known or not, stay.
  testfiles::WriteText(path,
                       "<UserConfig><Language>EN</Language><Permissions>0x43</Permissions><Gauge>0</Gauge>"
                       "<TraceLevel>6</TraceLevel></UserConfig>");
  // The file holds level 6 and the unknown Gauge entry; writing 9 must replace the level and keep
  // Gauge and Permissions as written.
  ASSERT_TRUE(TOstrelReg::DoSetUserTraceLevel(owner, 9, file.c_str()));
  const std::string written = read();
  for (const char* kept :
       {"<Permissions>0x43</Permissions>", "<Gauge>0</Gauge>", "<TraceLevel>9</TraceLevel>"}) {
    EXPECT_NE(written.find(kept), std::string::npos) << kept;
  }
  // If the first and last occurrence are at the same place, the file holds exactly one TraceLevel
  // entry.
  EXPECT_EQ(written.find("<TraceLevel>"), written.rfind("<TraceLevel>"));  // replaced, not added

  // A file the user broke, or a level out of range: refused, the file as it was.
  const std::string broken = "<UserConfig><TraceLevel>6</UserConfig>";
  testfiles::WriteText(path, broken);
  // A broken file is not rewritten: the call fails and records an error.
  EXPECT_FALSE(TOstrelReg::DoSetUserTraceLevel(owner, 4, file.c_str()));
  EXPECT_TRUE(owner->ErrHandler()->HasError());
  // Level 10 is past the accepted 0 to 9 range; both refusals leave the file byte for byte as it
  // was.
  EXPECT_FALSE(TOstrelReg::DoSetUserTraceLevel(owner, 10, file.c_str()));
  EXPECT_EQ(read(), broken);
  DeleteFileW(path.c_str());
}

// The language chosen in the settings dialog: written beside the other entries,
// removed again for the language of Windows, and taken by the owner's texts.
TEST_F(Settings, TheLanguageIsWrittenRemovedAndSpokenByTheOwner) {
  const std::wstring file = L"LanguageTest.XML";
  const std::wstring path = KVRUserDataFolder(owner) + L"\\" + file;
  // The Permissions entry is seeded so each case can check that writing the language keeps it.
  testfiles::WriteText(path, "<UserConfig><Permissions>0x43</Permissions></UserConfig>");
  const struct {
    const wchar_t* code;
    const char* written;  // the entry in the file, or null: none
    ambrel::Language spoken;
  } cases[] = {
      {L"DE", "<Language>DE</Language>", ambrel::Language::German},
      {L"EN", "<Language>EN</Language>", ambrel::Language::English},
      {L"", nullptr, LSWindowsLanguage()},
  };
  for (const auto& c : cases) {
    // An empty code removes the Language entry instead of writing an empty one; the owner then
    // uses the language of Windows.
    ASSERT_TRUE(TOstrelReg::DoSetUserLanguage(owner, c.code, file.c_str())) << LSU8(c.code);
    const std::string text = testfiles::ReadText(path);
    EXPECT_NE(text.find("<Permissions>0x43</Permissions>"), std::string::npos) << text;
    EXPECT_EQ(text.find("<Language>") != std::string::npos, c.written != nullptr) << text;
    if (c.written) {
      EXPECT_NE(text.find(c.written), std::string::npos) << text;
    }
    EXPECT_EQ(LSLanguageOf(owner), c.spoken) << LSU8(c.code);
    // The owner's texts must follow at once: TXT_SIZE comes out in the language just set.
    EXPECT_EQ(XLS_TXT_SIZE(owner), ambrel::TextIn(c.spoken, LSText::TXT_SIZE));
    // A null record is accepted; the reload only refreshes the owner's configuration.
    ASSERT_TRUE(TOstrelReg::DoGetUserConfigXML(owner, nullptr, file.c_str(), true));
    // For the empty code the language reads back as empty, matching the removed entry.
    EXPECT_EQ(owner->UserConfig().language, c.code);  // read back as written
  }
  DeleteFileW(path.c_str());
}

TEST_F(Settings, WipeLevelDefaultsToThreePassesAndStaysInRange) {
  // Without a stored value the wipe level is 3; the setter accepts 0 to 7 and refuses 8 and -1
  // without storing them.
  EXPECT_EQ(TOstrelReg::KVRGetWipeLevel(owner), 3);
  for (int level : {0, 1, 7}) {
    ASSERT_TRUE(TOstrelReg::KVRSetWipeLevel(owner, level));
    EXPECT_EQ(TOstrelReg::KVRGetWipeLevel(owner), level);
  }
  EXPECT_FALSE(TOstrelReg::KVRSetWipeLevel(owner, 8));
  EXPECT_FALSE(TOstrelReg::KVRSetWipeLevel(owner, -1));
  // A value set by hand beyond the range counts as the most passes.
  TLSReg(owner).SetNumber(HKEY_CURRENT_USER, TOstrelReg::SectionKey(owner, KVR_SECTION_SETTINGS),
                          L"WIPELEVEL", 99);
  // A stored 99 is not refused on reading but clamped to 7.
  EXPECT_EQ(TOstrelReg::KVRGetWipeLevel(owner), 7);
}

TEST_F(Settings, OnlyACertificationAuthorityOfTheInstallationFolderJoinsTheRootStore) {
  // A folder named by the settings is never where certificates come from.
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // The process id keeps the planted folder apart from other runs.
  const std::wstring planted = std::wstring(temp) + L"AmbrelCerts " + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(planted.c_str(), nullptr);
  // Both the user record and the machine's ROOTPATH name the planted folder, yet the certificate
  // must still not be taken from there.
  ASSERT_TRUE(TOstrelReg::KVRSetOstrelRootPath(owner, planted + L"\\AmbrelSetup.exe"));
  TLSReg(owner).SetText(HKEY_LOCAL_MACHINE, TOstrelReg::SectionKey(owner, KVR_SECTION_SETTINGS), L"ROOTPATH",
                        planted);
  testfiles::WriteText((planted + L"\\CODESIG.CRT"), kRootCertificate);
  owner->ErrHandler()->Clear();
  // A certificate sitting in a folder named only by the settings is refused and does not reach the
  // machine root store.
  EXPECT_FALSE(KVRAddRootCertificate(owner, L"CODESIG.CRT", HKEY_LOCAL_MACHINE, false));
  EXPECT_FALSE(InMachineRootStore(kRootCertificate));
  DeleteFileW((planted + L"\\CODESIG.CRT").c_str());
  RemoveDirectoryW(planted.c_str());

  const std::wstring folder = KVRProgramFolder();
  testfiles::WriteText((folder + L"\\CODESIG.CRT"), kRootCertificate);
  testfiles::WriteText((folder + L"\\LEAF.CRT"), kLeafCertificate);

  // The program's own folder counts only where ordinary users cannot change it
  // (under Wine every folder is its user's: the build folder stands for Program Files).
  owner->ErrHandler()->Clear();
  // Without the object below, the build folder fails the admin-only check, so even the program
  // folder is refused, with an error recorded.
  EXPECT_FALSE(KVRAddRootCertificate(owner, L"CODESIG.CRT", HKEY_LOCAL_MACHINE, false));
  EXPECT_TRUE(owner->ErrHandler()->HasError());
  EXPECT_FALSE(InMachineRootStore(kRootCertificate));
  // The rest of the test depends on this object being in scope: while it lives, the program folder
  // is accepted as one that only administrators can change.
  const TAdminOnlyFolders adminOnly;

  EXPECT_TRUE(KVRAddRootCertificate(owner, L"CODESIG.CRT", HKEY_LOCAL_MACHINE, false));
  EXPECT_TRUE(InMachineRootStore(kRootCertificate));
  // A last argument of true takes the certificate out of the store again, so the test leaves the
  // machine store as it found it.
  EXPECT_TRUE(KVRAddRootCertificate(owner, L"CODESIG.CRT", HKEY_LOCAL_MACHINE, true));
  EXPECT_FALSE(InMachineRootStore(kRootCertificate));

  // Not an authority, or no file: refused with the reason recorded, the store untouched.
  for (const wchar_t* name : {L"LEAF.CRT", L"MISSING.CRT"}) {
    owner->ErrHandler()->Clear();
    EXPECT_FALSE(KVRAddRootCertificate(owner, name, HKEY_LOCAL_MACHINE, false)) << LSU8(name);
    EXPECT_TRUE(owner->ErrHandler()->HasError());
  }
  EXPECT_FALSE(InMachineRootStore(kLeafCertificate));
  // The program folder is shared with other tests, so the certificates put there are deleted.
  for (const wchar_t* name : {L"CODESIG.CRT", L"LEAF.CRT"}) DeleteFileW((folder + L"\\" + name).c_str());
}

TEST_F(Settings, SkinColoursAndAccess) {
  TLSSkin skin;
  // clrPanel is set to 0 beforehand so the default filled in by GetSkin can be seen.
  skin.clrPanel = 0;
  ASSERT_TRUE(TOstrelReg::GetSkin(owner, &skin));
  EXPECT_EQ(skin.clrPanel, TLSSkin{}.clrPanel);
  TLSReg(owner).SetNumber(HKEY_CURRENT_USER, std::wstring(kTestRoot) + L"\\SKIN", L"Panel", 0x123456);
  TLSReg(owner).SetNumber(HKEY_CURRENT_USER, std::wstring(kTestRoot) + L"\\SKIN", L"Frame",
                          0x7F000000);  // not a colour: ignored
  ASSERT_TRUE(TOstrelReg::GetSkin(owner, &skin));
  EXPECT_EQ(skin.clrPanel, 0x123456u);
  EXPECT_EQ(skin.clrFrame, TLSSkin{}.clrFrame);

  bool canWrite = false;
  // The test root was just written under the user hive, so write access must be reported there.
  ASSERT_TRUE(TOstrelReg::GetRegAccess(owner, &canWrite, HKEY_CURRENT_USER));
  EXPECT_TRUE(canWrite);
}

TEST_F(Settings, SkinBitmapsLoadOrLeaveTheImageAlone) {
  TLSImage image;
  // The start logo loads from the program's resources at 400 by 40 pixels.
  ASSERT_TRUE(FLS_KVRLoadBitmap(owner, KVR_BMP_START_LOGO, &image, L"AmbrelSetup.exe", L"9.50.04.7"));
  EXPECT_EQ(image.Size().cx, 400);
  EXPECT_EQ(image.Size().cy, 40);
  const HBITMAP before = image.get();
  // An unknown bitmap id fails and keeps the bitmap already loaded.
  EXPECT_FALSE(FLS_KVRLoadBitmap(owner, 4242, &image, nullptr, nullptr));
  EXPECT_EQ(image.get(), before);
  // Loading into an image that already holds a bitmap replaces it, here with one of 500 by 30
  // pixels.
  ASSERT_TRUE(FLS_KVRLoadBitmap(owner, KVR_BMP_EXPLORER_BOTTOM, &image, nullptr, nullptr));
  EXPECT_EQ(image.Size().cx, 500);
  EXPECT_EQ(image.Size().cy, 30);
}

}  // namespace
