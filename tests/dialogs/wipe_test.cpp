// The wipe dialog answered by the provider: files wiped without a trace of
// their names, open and system files named, the free space of a small drive
// (W:, an 8 MiB tmpfs that the test run maps, see small-drive.sh) filled and
// left clean, also after a kill, and whole-drive wipes refused for fixed and
// system drives.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "files.h"
#include "ls/trace.h"
#include "ls/wipe_tools.h"
#include "provider_fixture.h"
#include "test_child.h"

namespace {

// Root of the small test drive; every free-space and whole-drive case below works on it, and the
// tests skip when it is not mapped.
constexpr wchar_t kSmallDrive[] = L"W:\\";
// Folder on W: that holds the free-space fill files; the tests treat its absence as proof that no
// fill file was left.
const std::wstring kFillFolder = std::wstring(kSmallDrive) + LS_FREE_SPACE_FOLDER;

// Scripted dialog provider: it records the kind of each request, stores report text and answers it
// OK, cancels any kind other than wipe, and answers a wipe request with the configured level,
// drive, typed text, flags and result.
struct WipeProvider {
  int result = KVRDLG_OK;
  int level = 1;
  int flags = 0;
  std::wstring drive, typed;
  std::vector<KVRDlgKind> kinds;
  std::wstring prompt, list, report, start;
  int mode = 0;
  static int WINAPI Provide(void* context, KVRDlgRequest* request) {
    auto* p = static_cast<WipeProvider*>(context);
    p->kinds.push_back(request->kind);
    if (request->kind == KVRDLG_KIND_REPORT) {
      p->report = request->report;
      return KVRDLG_OK;
    }
    // Any request that is neither a report nor a wipe ends with KVRDLG_CANCEL, so an unexpected
    // dialog shows up in kinds and fails the operation.
    if (request->kind != KVRDLG_KIND_WIPE) return KVRDLG_CANCEL;
    p->prompt = request->prompt;
    // A wipe request carries its list of selected items in the report field, kept apart from the
    // later report dialog's text.
    p->list = request->report;
    p->mode = request->options;
    p->start = request->startFolder;
    request->answer = p->level;
    // std::wstring::copy writes no terminator, so the next line ends the string; with an empty
    // drive the folder becomes an empty string.
    p->drive.copy(request->folder, p->drive.size());
    request->folder[p->drive.size()] = L'\0';
    // Typed confirmation text is copied and terminated the same way as the drive.
    p->typed.copy(request->password, p->typed.size());
    request->password[p->typed.size()] = L'\0';
    request->fileFlags = p->flags;
    return p->result;
  }
};

// Fixture that routes dialogs to a WipeProvider; provider is only another name for the fixture's
// answer object, so resetting provider resets what the dialogs get.
struct WipeDialog : ProvidedDialogs<WipeProvider> {
  WipeProvider& provider = answer;
  bool Wipe(const std::vector<std::wstring>& files, int mode, bool* cancelled = nullptr) {
    bool wasCancelled = false;
    const bool ok = dyn.DYN_DoInputSchredder(nullptr, files, mode, wasCancelled, 1);
    // The cancel flag reaches the caller only when a pointer is given; Wipe's result alone cannot
    // tell a cancel from a failure.
    if (cancelled) *cancelled = wasCancelled;
    return ok;
  }
};

// W: counts as ready only when it reports as a fixed drive, so any other drive type makes the
// dependent tests skip.
bool SmallDriveReady() { return GetDriveTypeW(kSmallDrive) == DRIVE_FIXED; }

// Returns the bytes free to the caller, or 0 when the query fails.
uint64_t FreeBytes(const wchar_t* root) {
  ULARGE_INTEGER available{};
  return GetDiskFreeSpaceExW(root, &available, nullptr, nullptr) ? available.QuadPart : 0;
}

// Three entries, one a folder with a file inside, must all appear in the wipe list and leave the
// folder empty.
TEST_F(WipeDialog, WipesTheSelectionAndLeavesNoNameBehind) {
  testfiles::TScratchFolder folder(L"wipe");
  ASSERT_TRUE(folder.Ready());
  const std::vector<std::wstring> files = {folder.Path(L"letter.txt"), folder.Path(L"photo.jpg"),
                                           folder.Path(L"sub")};
  ASSERT_TRUE(testfiles::WriteText(files[0], "dear"));
  ASSERT_TRUE(testfiles::WriteBytes(files[1], std::vector<uint8_t>(70000, 7)));
  ASSERT_TRUE(CreateDirectoryW(files[2].c_str(), nullptr));
  ASSERT_TRUE(testfiles::WriteText(folder.Path(L"sub\\notes.txt"), "secret"));
  // Starts true so the check below proves Wipe wrote false.
  bool cancelled = true;
  EXPECT_TRUE(Wipe(files, 1, &cancelled)) << LSU8(Error().detail);
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(provider.kinds, std::vector<KVRDlgKind>{KVRDLG_KIND_WIPE});
  EXPECT_EQ(provider.mode, 1);
  for (const std::wstring& file : files) EXPECT_NE(provider.list.find(file), std::wstring::npos);
  // Not even a renamed file stays.
  EXPECT_TRUE(testfiles::NamesIn(folder.Path()).empty());
}

TEST_F(WipeDialog, NamesAnOpenFileAndWipesTheOthers) {
  testfiles::TScratchFolder folder(L"wipe");
  ASSERT_TRUE(folder.Ready());
  const std::vector<std::wstring> files = {folder.Path(L"a.txt"), folder.Path(L"open.docx"),
                                           folder.Path(L"c.bin")};
  for (const std::wstring& file : files) ASSERT_TRUE(testfiles::WriteText(file, "content"));
  // Share mode 0 keeps the file exclusively open during the wipe; the handle is closed before its
  // content is read back.
  HANDLE open = CreateFileW(files[1].c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);
  bool cancelled = true;
  EXPECT_FALSE(Wipe(files, 1, &cancelled));
  CloseHandle(open);
  EXPECT_FALSE(cancelled);
  // A failed item makes a report dialog follow the wipe dialog, and that report must name the open
  // file.
  EXPECT_EQ(provider.kinds, (std::vector<KVRDlgKind>{KVRDLG_KIND_WIPE, KVRDLG_KIND_REPORT}));
  EXPECT_NE(provider.report.find(files[1]), std::wstring::npos) << LSU8(provider.report);
  EXPECT_EQ(testfiles::NamesIn(folder.Path()), std::vector<std::wstring>{L"open.docx"});
  EXPECT_EQ(testfiles::ReadText(files[1]), "content");
}

TEST_F(WipeDialog, NeverWipesSystemFoldersOrTheSystemDriveAndSaysSoByName) {
  wchar_t windows[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  testfiles::TScratchFolder folder(L"wipe");
  ASSERT_TRUE(folder.Ready());
  const std::wstring mine = folder.Path(L"mine.txt");
  ASSERT_TRUE(testfiles::WriteText(mine, "x"));
  // Keeps the drive root, e.g. "C:\Windows" gives "C:\".
  const std::wstring systemDrive = std::wstring(windows).substr(0, 3);
  const std::wstring refused[] = {windows, std::wstring(windows) + L"\\system32\\kernel32.dll",
                                  std::wstring(windows) + L"\\..\\windows\\win.ini", systemDrive};
  std::vector<std::wstring> files(std::begin(refused), std::end(refused));
  files.push_back(mine);
  // The whole call fails because some items are refused, yet the user's own file is still wiped.
  EXPECT_FALSE(Wipe(files, 1));
  for (const std::wstring& path : refused) {
    EXPECT_NE(provider.list.find(path), std::wstring::npos) << LSU8(path);
    EXPECT_NE(provider.report.find(path), std::wstring::npos) << LSU8(path);
    EXPECT_TRUE(testfiles::Exists(path)) << LSU8(path);
  }
  EXPECT_FALSE(testfiles::Exists(mine));
}

TEST_F(WipeDialog, FillsTheFreeSpaceOfASmallDriveAndLeavesNoFillFile) {
  if (!SmallDriveReady()) GTEST_SKIP() << "no small test drive W: (small-drive.sh needs root)";
  const std::wstring kept = std::wstring(kSmallDrive) + L"kept.txt";
  ASSERT_TRUE(testfiles::WriteText(kept, "stays"));
  const uint64_t before = FreeBytes(kSmallDrive);
  // Needs more than 1 MiB (1 << 20 = 1048576 bytes) free, or the fill proves nothing.
  ASSERT_GT(before, 1u << 20);
  std::atomic<bool> done{false};
  std::atomic<uint64_t> least{before};
  // Samples the free space about every millisecond and keeps the lowest value seen; done is set
  // only after Wipe returns, and the thread is joined before least is read.
  std::thread watch([&] {
    while (!done) {
      least = std::min<uint64_t>(least, FreeBytes(kSmallDrive));
      Sleep(1);
    }
  });
  provider.drive = kSmallDrive;
  provider.level = 7;
  // Mode 4 with an empty file list, as every free-space wipe in this file is started.
  const bool ok = Wipe({}, 4);
  done = true;
  watch.join();
  EXPECT_TRUE(ok) << LSU8(Error().detail);
  EXPECT_EQ(provider.mode, 4);
  EXPECT_NE(provider.list.find(L"W:\\"), std::wstring::npos);
  // The drive must have dropped below 64 KiB (65536 bytes) free at some moment, showing it was
  // really filled.
  EXPECT_LT(least.load(), 64u * 1024) << "the drive was never full";
  EXPECT_FALSE(testfiles::Exists(kFillFolder));
  EXPECT_EQ(testfiles::ReadText(kept), "stays");
  // Allows up to 64 KiB of space not returned after the fill files are removed.
  EXPECT_GE(FreeBytes(kSmallDrive) + 64 * 1024, before);
  DeleteFileW(kept.c_str());
}

// Stops a free-space wipe from the sink and expects the fill folder to be gone after the cancel.
TEST(FreeSpaceWipe, AStopInTheMiddleLeavesNoFillFile) {
  if (!SmallDriveReady()) GTEST_SKIP() << "no small test drive W: (small-drive.sh needs root)";
  TTestOwner owner{L"DialogTest.exe", L"software\\ostrel\\AMBRELTEST"};
  int steps = 0;
  bool filling = false;
  TLSWipeSink sink;
  sink.step = [&](const std::wstring& item, uint64_t, uint64_t) {
    EXPECT_EQ(item, kSmallDrive);
    filling = filling || testfiles::Exists(kFillFolder + L"\\fill00000.tmp");
    // Steps 1 and 2 return true and step 3 returns false (3 < 3 fails), so the wipe stops on its
    // third step.
    return ++steps < 3;
  };
  EXPECT_FALSE(LSWipeFreeSpace(owner, kSmallDrive, 1, sink));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED));
  // Proves a fill file existed during the run, so its absence afterwards shows cleanup and not
  // that no fill file was ever written.
  EXPECT_TRUE(filling);
  EXPECT_FALSE(testfiles::Exists(kFillFolder));
}

// Run only as the child of the next test, which kills it in the middle.
TEST(WipeChild, DISABLED_FillsTheSmallDriveSlowly) {
  TTestOwner owner{L"DialogTest.exe", L"software\\ostrel\\AMBRELTEST"};
  TLSWipeSink sink;
  // Each step sleeps 50 ms so the fill lasts long enough for the parent test to kill it midway.
  sink.step = [](const std::wstring&, uint64_t, uint64_t) {
    Sleep(50);
    return true;
  };
  // The result is not checked; the parent kills this process before it ends.
  LSWipeFreeSpace(owner, kSmallDrive, 7, sink);
}

TEST_F(WipeDialog, TheNextStartRemovesTheFillFilesOfAKilledWipe) {
  if (!SmallDriveReady()) GTEST_SKIP() << "no small test drive W: (small-drive.sh needs root)";
  {
    // Runs this same test binary limited to the disabled child test.
    TTestChild child(
        L"dialogs_tests.exe",
        L"--gtest_also_run_disabled_tests --gtest_filter=WipeChild.DISABLED_FillsTheSmallDriveSlowly");
    ASSERT_TRUE(child.Started());
    const std::wstring first = kFillFolder + L"\\fill00000.tmp";
    // Waits up to 400 × 25 ms = 10 s for the child's first fill file.
    for (int i = 0; i < 400 && !testfiles::Exists(first); ++i) Sleep(25);
    ASSERT_TRUE(testfiles::Exists(first));
    // While it runs its files are its own.
    EXPECT_TRUE(LSRemoveFreeSpaceLeftovers(kSmallDrive));
    EXPECT_TRUE(testfiles::Exists(first));
    // A zero timeout checks that the child is still alive, so the kept file is not explained by
    // the child having finished.
    EXPECT_EQ(WaitForSingleObject(child.Process(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    child.Kill();
  }
  // After the kill nothing has cleaned up yet: the fill folder must still be there.
  ASSERT_TRUE(testfiles::Exists(kFillFolder));
  // Opening the free-space wipe is enough, even when the user cancels it.
  provider.result = KVRDLG_CANCEL;
  bool cancelled = false;
  // The cancel makes Wipe return false and set cancelled, while the leftover fill folder must
  // still be gone.
  EXPECT_FALSE(Wipe({}, 4, &cancelled));
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(testfiles::Exists(kFillFolder));
}

TEST_F(WipeDialog, AWholeDriveWipeIsRefusedForFixedAndSystemDrives) {
  // Whole-drive wipes are switched on for this test and switched off again at its end.
  dyn.DYN_AllowDriveWipe(true);
  wchar_t windows[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  // Each drive paired with the reason text the wipe list must contain for it.
  const struct {
    std::wstring drive;
    const wchar_t* why;
  } cases[] = {{std::wstring(windows).substr(0, 3), L"is the system drive"},
               {kSmallDrive, L"is not a removable drive"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(LSU8(c.drive));
    // The W: case is skipped when the small drive is not mapped; the system drive is always tried.
    if (c.drive == kSmallDrive && !SmallDriveReady()) continue;
    const std::wstring marker = c.drive + L"wipe-marker.txt";
    ASSERT_TRUE(testfiles::WriteText(marker, "stays"));
    provider = WipeProvider{};
    // Types only the drive letter and colon, e.g. "C:".
    provider.typed = c.drive.substr(0, 2);
    bool cancelled = true;
    // Mode 9 is the whole-drive wipe here; it must fail without counting as a cancel, and the
    // marker file must survive.
    EXPECT_FALSE(Wipe({c.drive}, 9, &cancelled));
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(provider.mode, 9);
    EXPECT_NE(provider.list.find(c.why), std::wstring::npos) << LSU8(provider.list);
    EXPECT_EQ(testfiles::ReadText(marker), "stays");
    DeleteFileW(marker.c_str());
  }
  dyn.DYN_AllowDriveWipe(false);
}

TEST_F(WipeDialog, AWholeRemovableDriveIsWipedOnlyWithItsLetterAndLabelTyped) {
  if (!SmallDriveReady()) GTEST_SKIP() << "no small test drive W: (small-drive.sh needs root)";
  // Wine cannot make a removable drive: W: stands for one here.
  SetLSWipeDriveTypeProbe([](const std::wstring& root) {
    return root == kSmallDrive ? UINT{DRIVE_REMOVABLE} : GetDriveTypeW(root.c_str());
  });
  dyn.DYN_AllowDriveWipe(true);
  const std::wstring root = kSmallDrive;
  ASSERT_TRUE(testfiles::WriteText(root + L"photo.jpg", "holiday"));
  ASSERT_TRUE(CreateDirectoryW((root + L"Documents").c_str(), nullptr));
  ASSERT_TRUE(testfiles::WriteText(root + L"Documents\\letter.txt", "dear"));
  const std::wstring confirmation = LSDriveWipeConfirmation(root);
  // The wrong text comes first so the drive still holds its files when the correct confirmation is
  // tried.
  for (const std::wstring& typed : {std::wstring(L"W: SOMETHING ELSE"), confirmation}) {
    SCOPED_TRACE(LSU8(typed));
    provider = WipeProvider{};
    provider.typed = typed;
    const bool right = typed == confirmation;
    EXPECT_EQ(Wipe({root}, 9), right) << LSU8(Error().detail);
    EXPECT_NE(provider.prompt.find(confirmation), std::wstring::npos) << LSU8(provider.prompt);
    // The drive is emptied only for the exact confirmation text.
    EXPECT_EQ(testfiles::NamesIn(root).empty(), right);
  }
  dyn.DYN_AllowDriveWipe(false);
  SetLSWipeDriveTypeProbe(nullptr);
}

// Where the program may not wipe drives itself, a removable drive goes to the
// administrative program: its letter, and nothing else, reaches the elevated
// command line, and nothing is wiped here. Declining the rights cancels; the
// system drive is never handed over.
TEST_F(WipeDialog, AWholeRemovableDriveIsHandedToTheAdministrativeProgram) {
  if (!SmallDriveReady()) GTEST_SKIP() << "no small test drive W: (small-drive.sh needs root)";
  SetLSWipeDriveTypeProbe([](const std::wstring& root) {
    return root == kSmallDrive ? UINT{DRIVE_REMOVABLE} : GetDriveTypeW(root.c_str());
  });
  std::vector<std::wstring> started;
  DWORD startError = ERROR_SUCCESS;
  // Records the started program's file name and its parameters instead of starting anything; it
  // sets the last error to startError and reports success only for ERROR_SUCCESS.
  SetLSAdminStartProbe([&](const std::wstring& program, const std::wstring& parameters) {
    // With no backslash, find_last_of gives npos and npos + 1 wraps to 0, so the whole name is
    // kept.
    started.push_back(program.substr(program.find_last_of(L'\\') + 1) + L" " + parameters);
    SetLastError(startError);
    return startError == ERROR_SUCCESS;
  });
  const std::wstring photo = std::wstring(kSmallDrive) + L"photo.jpg";
  ASSERT_TRUE(testfiles::WriteText(photo, "holiday"));
  wchar_t windows[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  const struct {
    const char* name;
    std::wstring drive;
    DWORD startError;
    bool ok, cancelled;
    std::vector<std::wstring> started;
  } cases[] = {
      {"handed over",
       kSmallDrive,
       ERROR_SUCCESS,
       true,
       false,
       {L"AmbrelSetup.exe /DESTROYSELDRIVES -WIPEDRIVES:W:"}},
      {"rights declined",
       kSmallDrive,
       ERROR_CANCELLED,
       false,
       true,
       {L"AmbrelSetup.exe /DESTROYSELDRIVES -WIPEDRIVES:W:"}},
      {"system drive", std::wstring(windows).substr(0, 3), ERROR_SUCCESS, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    provider = WipeProvider{};
    // Every case asks for the wipe to run with administrative rights.
    provider.flags = KVRDLG_WIPE_AS_ADMIN;
    started.clear();
    startError = c.startError;
    bool cancelled = false;
    EXPECT_EQ(Wipe({c.drive}, 9, &cancelled), c.ok);
    EXPECT_EQ(cancelled, c.cancelled);
    // The system drive case expects an empty list: no program start at all.
    EXPECT_EQ(started, c.started);
    if (c.ok) {
      EXPECT_NE(provider.prompt.find(L"administrator"), std::wstring::npos) << LSU8(provider.prompt);
    }
    // The photo survives in every case, since nothing is wiped in this process.
    EXPECT_EQ(testfiles::ReadText(photo), "holiday");
  }
  DeleteFileW(photo.c_str());
  // Both probes are cleared so later tests use the real start and drive-type calls.
  SetLSAdminStartProbe(nullptr);
  SetLSWipeDriveTypeProbe(nullptr);
}

}  // namespace
