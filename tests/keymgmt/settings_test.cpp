#include <gtest/gtest.h>

#include <fstream>

#include "kvr/paths.h"
#include "kvr/settings.h"
#include "kvr/skin.h"
#include "ls/reg.h"

namespace {

constexpr wchar_t kTestRoot[] = L"software\\ostrel\\AMBRELTEST";

struct Settings : ::testing::Test {
  TLSOwner* owner = GetLSOwnerHandle(L"SettingsTest.exe", nullptr, nullptr, false, kTestRoot);
  Settings() { TLSReg(owner).DelRegKey(HKEY_CURRENT_USER, kTestRoot); }
  ~Settings() override {
    TLSReg(owner).DelRegKey(HKEY_CURRENT_USER, kTestRoot);
    TLSReg(owner).DelRegKey(HKEY_LOCAL_MACHINE, kTestRoot);
    owner->Release();
  }
};

TEST_F(Settings, BoxRootAndInstallationFolder) {
  std::wstring value;
  EXPECT_FALSE(TOstrelReg::KVRGetOstrelAmbrel(owner, &value));
  ASSERT_TRUE(TOstrelReg::KVRSetOstrelAmbrel(owner, L"D:\\Boxes\\Grüße Ω\\Ambrel"));
  ASSERT_TRUE(TOstrelReg::KVRGetOstrelAmbrel(owner, &value));
  EXPECT_EQ(value, L"D:\\Boxes\\Grüße Ω\\Ambrel");

  bool isDefault = false;
  ASSERT_TRUE(TOstrelReg::KVRGetOstrelRootPath(owner, &value, &isDefault));
  EXPECT_TRUE(isDefault);
  EXPECT_EQ(value, KVRProgramFolder());
  ASSERT_TRUE(TOstrelReg::KVRSetOstrelRootPath(owner, L"C:\\Program Files\\Ambrel\\AmbrelSetup.exe"));
  ASSERT_TRUE(TOstrelReg::KVRGetOstrelRootPath(owner, &value, &isDefault));
  EXPECT_FALSE(isDefault);
  EXPECT_EQ(value, L"C:\\Program Files\\Ambrel");
  // A bare program name means: beside the running program.
  ASSERT_TRUE(TOstrelReg::KVRSetOstrelRootPath(owner, L"AmbrelSetup.exe"));
  ASSERT_TRUE(TOstrelReg::KVRGetOstrelRootPath(owner, &value, &isDefault));
  EXPECT_EQ(value, KVRProgramFolder());
}

TEST_F(Settings, OptionsAndValuesKeepTheirAreasApart) {
  bool option = true;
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
  EXPECT_FALSE(TOstrelReg::KVRGetRegVal(owner, L"", L"VERSION", &text, KVR_AREA_MACHINE));

  const RECT stored{-1200, -5, -400, 595};  // a window on a screen left of the primary one
  ASSERT_TRUE(TOstrelReg::KVRSetWindowsRect(owner, KVR_SECTION_AMBREL, stored));
  RECT read{};
  ASSERT_TRUE(TOstrelReg::KVRGetWindowsRect(owner, KVR_SECTION_AMBREL, &read));
  EXPECT_TRUE(EqualRect(&read, &stored));
}

TEST_F(Settings, UserConfigurationFallsBackToDefaults) {
  const std::wstring file = L"UserConfigTest.XML";
  const std::wstring path = KVRUserDataFolder(owner) + L"\\" + file;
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
      {"broken XML", "<UserConfig><TraceLevel>6</UserConfig>", defaults.traceLevel,
       defaults.permissions},
      {"value out of range", "<UserConfig><TraceLevel>99</TraceLevel></UserConfig>",
       defaults.traceLevel, defaults.permissions},
      {"wrong root", "<Other><TraceLevel>6</TraceLevel></Other>", defaults.traceLevel,
       defaults.permissions},
      {"binary junk", "\x01\x02\xFF<<<&&&", defaults.traceLevel, defaults.permissions},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFileW(path.c_str());
    if (c.content) std::ofstream(path.c_str(), std::ios::binary) << c.content;
    TUserConfigXML record;
    EXPECT_TRUE(TOstrelReg::DoGetUserConfigXML(owner, &record, file.c_str(), true));
    EXPECT_TRUE(owner->IsUserConfigLoaded());
    EXPECT_EQ(owner->UserConfig().traceLevel, c.traceLevel);
    EXPECT_EQ(owner->UserConfig().permissions, c.permissions);
    EXPECT_EQ(record.fromFile, c.traceLevel != defaults.traceLevel);
  }
  DeleteFileW(path.c_str());
}

TEST_F(Settings, SkinColoursAndAccess) {
  TLSSkin skin;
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
  ASSERT_TRUE(TOstrelReg::GetRegAccess(owner, &canWrite, HKEY_CURRENT_USER));
  EXPECT_TRUE(canWrite);
}

TEST_F(Settings, SkinBitmapsLoadOrLeaveTheImageAlone) {
  TLSImage image;
  ASSERT_TRUE(FLS_KVRLoadBitmap(owner, KVR_BMP_START_LOGO, &image, L"AmbrelSetup.exe", L"9.50.04.7"));
  EXPECT_EQ(image.Size().cx, 400);
  EXPECT_EQ(image.Size().cy, 40);
  const HBITMAP before = image.get();
  EXPECT_FALSE(FLS_KVRLoadBitmap(owner, 4242, &image, nullptr, nullptr));
  EXPECT_EQ(image.get(), before);
  ASSERT_TRUE(FLS_KVRLoadBitmap(owner, KVR_BMP_EXPLORER_BOTTOM, &image, nullptr, nullptr));
  EXPECT_EQ(image.Size().cx, 500);
  EXPECT_EQ(image.Size().cy, 30);
}

}  // namespace
