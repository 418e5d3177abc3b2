// Source removal (LSDoKill) and the clean-up of folders, as one table each.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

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
    DWORD menuCmd;         // the operation the crypt layer runs for
    int code;              // the step's operation code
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
    const fs::path in = std::wstring(c.place) == L"temp"      ? folder
                        : std::wstring(c.place) == L"windows" ? windows
                                                              : elsewhere;
    const std::wstring file = MakeFile(L"Grüße source.txt", 4096, in);
    kvrcrypt::TCryptLayer dir(owner, false, c.menuCmd, 1, nullptr);
    std::vector<KVRCryptCert> recipients;
    if (c.withRecipient) recipients.push_back(recipient);
    EXPECT_TRUE(dir.LSDoKill(c.code, file, recipients));
    EXPECT_EQ(!fs::exists(file), c.removed);
    std::error_code ec;
    fs::remove(file, ec);
  }
  kvrcrypt::TCryptLayer dir(owner, false, 22, 1, nullptr);
  EXPECT_TRUE(dir.LSDoKill(22, (folder / L"not there.txt").wstring(), {}));  // nothing to remove
}

// The root of a drive letter that nothing uses: a whole drive to name in a
// request, where nothing can be lost should the request be carried out.
std::wstring UnusedDriveRoot() {
  for (wchar_t letter = L'Q'; letter <= L'Y'; ++letter) {
    const std::wstring root{letter, L':', L'\\'};
    if (GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR) return root;
  }
  return {};
}

TEST_F(Removal, CleanUpClearsFoldersAtTheDriveWipeLevel) {
  SetCrypt(L"DRIVEWIPELEVEL", 2);
  const fs::path root = folder / L"clean up";
  struct Case {
    const char* what;
    int files;      // in a small tree below the folder
    bool readOnly;  // one of them read-only
    enum { Folder, File, Missing, Drive } path;
    bool ok;
  } const cases[] = {
      {"an empty folder", 0, false, Case::Folder, true},
      {"a tree", 12, false, Case::Folder, true},
      {"a tree with a read-only file", 5, true, Case::Folder, true},
      {"a file, not a folder", 0, false, Case::File, false},
      {"a folder that does not exist", 0, false, Case::Missing, false},
      {"a whole drive", 0, false, Case::Drive, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(root);
    fs::create_directories(root);
    std::vector<std::wstring> names;
    for (int i = 0; i < c.files; ++i) {
      const fs::path in = root / (i % 3 == 0 ? L"" : i % 3 == 1 ? L"sub" : L"sub\\deeper Ω");
      names.push_back(MakeFile(L"file " + std::to_wstring(i) + L".doc", 1000 + i, in));
    }
    if (c.readOnly) SetFileAttributesW(names.front().c_str(), FILE_ATTRIBUTE_READONLY);
    std::wstring path = root.wstring();
    if (c.path == Case::File) path = MakeFile(L"plain.txt");
    if (c.path == Case::Missing) path = (folder / L"gone").wstring();
    if (c.path == Case::Drive) path = UnusedDriveRoot();
    bool cancelled = true;
    kvrcrypt::TOstrelThread thread(owner);
    EXPECT_EQ(thread.DoCleanUpOperation(path, false, &cancelled), c.ok);
    EXPECT_FALSE(cancelled);
    if (c.path != Case::Drive) {
      EXPECT_EQ(fs::exists(path), c.path != Case::Missing);  // the folder itself stays
    }
    if (c.ok) {
      EXPECT_TRUE(fs::is_empty(root));  // no file of the old names, and no other, is left
    } else {
      for (const std::wstring& name : names) EXPECT_TRUE(fs::exists(name)) << LSU8(name);
      TLSErrorInfo error;
      ASSERT_TRUE(GetLSError(LSErr(owner), &error));
      EXPECT_NE(error.detail.find(path), std::wstring::npos) << LSU8(error.detail);  // says which
      if (c.path == Case::Drive) {
        EXPECT_NE(error.detail.find(L"whole drive"), std::wstring::npos);
      }
    }
    EXPECT_TRUE(dialogs.empty());
  }
}

// A wipe for a caller without a person (a script): what was selected goes at
// the wipe level, past a file that cannot go; whole drives and the Windows
// folder never.
TEST_F(Removal, AWipeWithoutAPersonTakesFilesAndFoldersButNoDrives) {
  owner->SetFlag(LS_OWNER_FULL_SILENT, true);
  owner->SetFlag(LS_OWNER_QUIET, true);
  const fs::path box = folder / L"wipe";
  using Names = std::set<std::wstring>;
  const Names tree = {L"tree\\a.doc", L"tree\\deeper Ω\\b.doc"};
  const Names all = {L"Grüße 1.txt", L"Grüße 2.txt", L"tree\\a.doc", L"tree\\deeper Ω\\b.doc"};
  struct Case {
    const char* what;
    std::vector<std::wstring> selected;  // below box; "*": a whole drive, "<windows>": a file there
    Names left;                          // the files below box afterwards
    std::wstring failure;                // part of the recorded failure; empty: success
  } const cases[] = {
      {"two files", {L"Grüße 1.txt", L"Grüße 2.txt"}, tree, L""},
      {"a folder with a read-only file", {L"tree"}, {L"Grüße 1.txt", L"Grüße 2.txt"}, L""},
      {"a file that is not there, between two",
       {L"Grüße 1.txt", L"gone.txt", L"Grüße 2.txt"},
       tree,
       L"gone.txt"},
      {"a whole drive", {L"*"}, all, L"wipe dialog"},
      {"a file of the Windows folder", {L"<windows>"}, all, L"system folder"},
  };
  wchar_t windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  const fs::path inWindows =
      fs::path(windows) / (L"crypt-wipe-" + std::to_wstring(GetCurrentProcessId()) + L".txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(box);
    MakeFile(L"Grüße 1.txt", 5000, box);
    MakeFile(L"Grüße 2.txt", 0, box);
    MakeFile(L"a.doc", 700, box / L"tree");
    SetFileAttributesW(MakeFile(L"b.doc", 9000, box / L"tree" / L"deeper Ω").c_str(),
                       FILE_ATTRIBUTE_READONLY);
    MakeFile(inWindows.filename().wstring(), 10, inWindows.parent_path());
    std::vector<std::wstring> selection;
    for (const std::wstring& name : c.selected) {
      selection.push_back(name == L"*"           ? UnusedDriveRoot()
                          : name == L"<windows>" ? inWindows.wstring()
                                                 : (box / name).wstring());
    }
    bool cancelled = true;
    kvrcrypt::TOstrelThread thread(owner);
    EXPECT_EQ(thread.DoExecuteCrypt(1, selection, {}, std::nullopt, &cancelled, false, std::nullopt, nullptr),
              c.failure.empty());
    EXPECT_FALSE(cancelled);
    // What went is gone, and no file of another name took its place (a wipe renames first).
    const std::vector<std::wstring> below = testfiles::FilesBelow(box.wstring());
    EXPECT_EQ(Names(below.begin(), below.end()), c.left);
    if (c.failure.empty()) {
      for (const std::wstring& path : selection) EXPECT_FALSE(testfiles::Exists(path)) << LSU8(path);
    }
    EXPECT_TRUE(fs::exists(inWindows));
    TLSErrorInfo error;
    EXPECT_EQ(GetLSError(LSErr(owner), &error), !c.failure.empty());
    if (!c.failure.empty()) {
      EXPECT_NE(error.detail.find(c.failure), std::wstring::npos) << LSU8(error.detail);
    }
    EXPECT_TRUE(dialogs.empty());
  }
  std::error_code ec;
  fs::remove(inWindows, ec);
}

}  // namespace
