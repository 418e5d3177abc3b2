// Source removal (LSDoKill) and the clean-up of folders, as one table each.
#include <gtest/gtest.h>

#include <filesystem>

#include "cryptdir.h"
#include "fixture.h"
#include "ostrelthread.h"

namespace {

using namespace cryptlib_test;
namespace fs = std::filesystem;

struct Removal : CryptFixture {
  // Stored as false: the sources here are no plain copies made for viewing.
  Removal() { SetCrypt(L"OPEN_FILES_ONLY", 0); }
  fs::path elsewhere = fs::path(L"C:\\crypt-removal-" + std::to_wstring(GetCurrentProcessId()));
  fs::path windows = [] {
    wchar_t folder[MAX_PATH];
    GetWindowsDirectoryW(folder, MAX_PATH);
    return fs::path(folder) / (L"crypt-removal-" + std::to_wstring(GetCurrentProcessId()));
  }();
  ~Removal() override {
    std::error_code ec;
    fs::remove_all(elsewhere, ec);
    fs::remove_all(windows, ec);
  }
};

TEST_F(Removal, SourcesGoAsTheSettingsAndTheFolderRulesSay) {
  KVRCryptCert recipient{};
  struct Case {
    const char* what;
    DWORD menuCmd;  // the operation the crypt layer runs for
    int code;       // the step's operation code
    const wchar_t* place;  // "temp", "elsewhere", "windows"
    int symmSetting;       // REMOVE_SOURCEFILE_SYMM; -1: not stored (true)
    bool withRecipient;
    bool removed;
  } const cases[] = {
      {"temp folder, setting off", 22, 22, L"temp", 0, false, true},
      {"elsewhere, setting off", 22, 22, L"elsewhere", 0, false, false},
      {"elsewhere, setting on", 22, 22, L"elsewhere", 1, false, true},
      {"elsewhere, setting not stored", 22, 22, L"elsewhere", -1, false, true},
      {"Windows folder, setting on", 22, 22, L"windows", 1, false, false},
      {"open-only copy, setting off", 26, 26, L"elsewhere", 0, false, true},
      {"open-only copy in the Windows folder", 26, 26, L"windows", 0, false, true},
      {"mail container for others", 3, 3, L"elsewhere", 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TLSReg(owner).DelRegVal(HKEY_CURRENT_USER, TOstrelReg::SectionKey(owner, KVR_SECTION_CRYPT),
                            L"REMOVE_SOURCEFILE_SYMM");
    if (c.symmSetting >= 0) SetCrypt(L"REMOVE_SOURCEFILE_SYMM", static_cast<DWORD>(c.symmSetting));
    SetCrypt(L"REMOVE_SOURCEFILE_HYBRID", c.symmSetting == 0 ? 0 : 1);
    const fs::path in = std::wstring(c.place) == L"temp" ? folder : std::wstring(c.place) == L"windows" ? windows : elsewhere;
    const std::wstring file = MakeFile(L"Grüße source.txt", 4096, in);
    kvrcrypt::TLSCryptDir dir(owner, false, c.menuCmd, 1, nullptr);
    std::vector<KVRCryptCert> recipients;
    if (c.withRecipient) recipients.push_back(recipient);
    EXPECT_TRUE(dir.LSDoKill(c.code, file, recipients));
    EXPECT_EQ(!fs::exists(file), c.removed);
    std::error_code ec;
    fs::remove(file, ec);
  }
  kvrcrypt::TLSCryptDir dir(owner, false, 22, 1, nullptr);
  EXPECT_TRUE(dir.LSDoKill(22, (folder / L"not there.txt").wstring(), {}));  // nothing to remove
}

TEST_F(Removal, CleanUpClearsFoldersAtTheDriveWipeLevel) {
  SetCrypt(L"DRIVEWIPELEVEL", 2);
  struct Case {
    const char* what;
    int files;             // in a small tree below the folder
    bool readOnly;         // one of them read-only
    bool pathIsFile;
    bool ok;
  } const cases[] = {
      {"an empty folder", 0, false, false, true},
      {"a tree", 12, false, false, true},
      {"a tree with a read-only file", 5, true, false, true},
      {"a file, not a folder", 0, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = folder / L"clean up";
    fs::remove_all(root);
    fs::create_directories(root);
    std::vector<std::wstring> names;
    for (int i = 0; i < c.files; ++i) {
      const fs::path in = root / (i % 3 == 0 ? L"" : i % 3 == 1 ? L"sub" : L"sub\\deeper Ω");
      names.push_back(MakeFile(L"file " + std::to_wstring(i) + L".doc", 1000 + i, in));
    }
    if (c.readOnly) SetFileAttributesW(names.front().c_str(), FILE_ATTRIBUTE_READONLY);
    const std::wstring path = c.pathIsFile ? MakeFile(L"plain.txt") : root.wstring();
    bool cancelled = true;
    kvrcrypt::TOstrelThread thread(owner);
    EXPECT_EQ(thread.DoCleanUpOperation(path, false, &cancelled), c.ok);
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(fs::exists(path));  // the folder itself stays
    if (!c.pathIsFile) {
      EXPECT_TRUE(fs::is_empty(root));  // no file of the old names, and no other, is left
    }
    EXPECT_TRUE(dialogs.empty());
  }
}

}  // namespace
