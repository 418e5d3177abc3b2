// The temporary area: each process's copies in a folder of its own, clean-ups
// that take only what no running process owns, kept copies that no clean-up
// takes, changes of a program that was ended that survive the clean-up, and
// plain-copy paths that never leave their folder.
#include "box/temp_area.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "ambrel/crypto.h"
#include "box/open_copy.h"
#include "files.h"
#include "test_child.h"
#include "dlgload/dyn.h"
#include "ls/file.h"
#include "handles/handle.h"
#include "ls/path.h"
#include "ls/process_stamp.h"
#include "ls/strings.h"
#include "ls/trace.h"

namespace {

using testfiles::Exists;
using testfiles::FilesBelow;
using testfiles::ReadText;
using testfiles::WriteText;

bool Write(const std::wstring& path) { return WriteText(path, "plain"); }

struct TempArea : ::testing::Test {
  TLSOwnerRef ownerRef{GetLSOwnerHandle(L"TempAreaTest.exe", nullptr, nullptr, false, L"x"), false};
  TLSOwner* owner = ownerRef.get();
  testfiles::TScratchFolder folder{L"AmbrelTempArea"};
  std::wstring root = folder.Path();
  TBoxPaths paths = TBoxPaths::For(root, L"Ambrel");

  ~TempArea() override {
    for (const wchar_t* operation : {kBoxOpenFolder, kBoxCopyFolder, kBoxDragFolder}) {
      ReleaseOwnTempFolder(paths, operation);
    }
    TLSTree(owner).DoRemoveDirs(root, 0, true);
  }
  std::wstring Temp(const std::wstring& relative) const { return paths.tempArea + L"\\" + relative; }
  // A folder of another process with a copy in it.
  std::wstring Folder(const wchar_t* operation, const TLSProcessStamp& stamp) const {
    const std::wstring folder = paths.TempFolder(operation) + L"\\" + LSProcessStampText(stamp);
    EXPECT_TRUE(TLSFile(owner).CreateDir(folder));
    EXPECT_TRUE(Write(folder + L"\\copy.txt"));
    return folder;
  }
  static std::vector<std::wstring> Sorted(std::vector<std::wstring> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
  }
};

TEST_F(TempArea, EachProcessHasAFolderOfItsOwnThatItHoldsWhileItRuns) {
  const std::wstring own = OwnTempFolder(owner, paths, kBoxOpenFolder);
  EXPECT_EQ(own, Temp(L"OPEN\\" + LSProcessStampText(LSCurrentProcessStamp())));
  EXPECT_EQ(OwnTempFolder(owner, paths, kBoxOpenFolder), own) << "the same folder every time";
  ASSERT_TRUE(Write(own + L"\\doc.txt"));
  // Its marker cannot be taken away while this process runs.
  EXPECT_TRUE(Exists(own + L"\\" + kBoxOwnerMarker));
  EXPECT_FALSE(DeleteFileW((own + L"\\" + kBoxOwnerMarker).c_str()));
  EXPECT_FALSE(TLSTree(owner).DoRemoveDirs(own, LS_WIPE_DELETE, true));
  ClearLSError(owner->ErrHandler());
  // Nobody else's clean-up takes it; the process's own wipe does, when it asks.
  EXPECT_EQ(TempLeftovers(paths), std::vector<std::wstring>{});
  EXPECT_FALSE(HoldsPlainCopies(TempLeftovers(paths)));
  ASSERT_TRUE(Write(own + L"\\doc.txt"));
  EXPECT_EQ(TempLeftovers(paths, {kBoxOpenFolder}), std::vector<std::wstring>{own});
  EXPECT_TRUE(HoldsPlainCopies({own}));
  ReleaseOwnTempFolder(paths, kBoxOpenFolder);
  EXPECT_FALSE(Exists(own + L"\\" + kBoxOwnerMarker)) << "gone with its holder";
}

// No level of the temporary area that someone else prepared is used, and
// nothing is written into it: TEMPBOX, an operation's folder or a process's
// folder of another owner (as the hook says), or TEMPBOX as a link.
TEST_F(TempArea, LevelsSomeoneElsePreparedAreRefused) {
  const std::wstring own =
      paths.TempFolder(kBoxOpenFolder) + L"\\" + LSProcessStampText(LSCurrentProcessStamp());
  for (const std::wstring& foreign : {paths.tempArea, paths.TempFolder(kBoxOpenFolder), own}) {
    SCOPED_TRACE(LSU8(foreign));
    ASSERT_TRUE(TLSFile(owner).CreateDir(foreign));
    SetLSFolderOwnerHook([&](const std::wstring& folder, const std::wstring& found) {
      return LSIsSamePath(folder, foreign) ? L"S-1-5-21-1004336348-1177238915-682003330-1001" : found;
    });
    ClearLSError(owner->ErrHandler());
    EXPECT_EQ(OwnTempFolder(owner, paths, kBoxOpenFolder), L"");
    SetLSFolderOwnerHook(nullptr);
    TLSErrorInfo error;
    ASSERT_TRUE(GetLSError(owner->ErrHandler(), &error));
    EXPECT_NE(error.detail.find(foreign), std::wstring::npos) << LSU8(error.detail);
    EXPECT_EQ(FilesBelow(paths.tempArea), std::vector<std::wstring>{});
    ASSERT_TRUE(TLSTree(owner).DoRemoveDirs(paths.tempArea, LS_WIPE_DELETE, true));
  }
  // A kept copy goes nowhere near a KEPT of another owner: it stays where it is.
  ASSERT_TRUE(TLSFile(owner).CreateDir(paths.keptFolder));
  ASSERT_TRUE(Write(root + L"\\changed.txt"));
  SetLSFolderOwnerHook([&](const std::wstring& folder, const std::wstring& found) {
    return LSIsSamePath(folder, paths.keptFolder) ? L"S-1-5-21-1004336348-1177238915-682003330-1001" : found;
  });
  EXPECT_EQ(KeepChangedCopy(owner, root + L"\\changed.txt", paths.keptFolder), root + L"\\changed.txt");
  SetLSFolderOwnerHook(nullptr);
  EXPECT_EQ(testfiles::NamesIn(paths.keptFolder), std::vector<std::wstring>{});

  // A clean-up neither lists nor wipes in a TEMPBOX of another owner...
  ASSERT_TRUE(TLSFile(owner).CreateDir(paths.tempArea));
  ASSERT_TRUE(Write(Temp(L"nobodys.txt")));
  SetLSFolderOwnerHook([&](const std::wstring& folder, const std::wstring& found) {
    return LSIsSamePath(folder, paths.tempArea) ? L"S-1-5-21-1004336348-1177238915-682003330-1001" : found;
  });
  EXPECT_FALSE(WipeTempLeftovers(owner, paths, LS_WIPE_ONCE));
  SetLSFolderOwnerHook(nullptr);
  EXPECT_TRUE(Exists(Temp(L"nobodys.txt")));
  ASSERT_TRUE(TLSTree(owner).DoRemoveDirs(paths.tempArea, LS_WIPE_DELETE, true));

  // ...nor through a TEMPBOX that is a link to a folder elsewhere.
  const testfiles::TScratchFolder elsewhere(L"AmbrelTempAreaElsewhere");
  ASSERT_TRUE(Write(elsewhere.Path(L"nobodys.txt")));
  if (!testfiles::MakeFolderLink(paths.tempArea, elsewhere.Path())) {
    GTEST_SKIP() << "this system cannot make folder links";
  }
  EXPECT_EQ(OwnTempFolder(owner, paths, kBoxOpenFolder), L"");
  EXPECT_EQ(TempLeftovers(paths), std::vector<std::wstring>{});
  EXPECT_FALSE(WipeTempLeftovers(owner, paths, LS_WIPE_ONCE));
  EXPECT_EQ(testfiles::NamesIn(elsewhere.Path()), std::vector<std::wstring>{L"nobodys.txt"});
}

TEST_F(TempArea, CleanUpsTakeWhatEndedProgramsLeftAndNeverKeptCopies) {
  const TLSProcessStamp self = LSCurrentProcessStamp();
  const TLSProcessStamp ended{self.processId, self.startTime - 1};  // the id once belonged to another
  const std::wstring mine = OwnTempFolder(owner, paths, kBoxCopyFolder);
  ASSERT_TRUE(Write(mine + L"\\clip.txt"));
  // A running program's folder, named as that program names it.
  ASSERT_TRUE(TLSFile(owner).CreateDir(root));
  ASSERT_TRUE(Write(root + L"\\held.txt"));
  TTestChild program(L"fake_app.exe", L"lock \"" + root + L"\\held.txt\" 60000");
  ASSERT_TRUE(program.Started());
  const std::wstring running = Folder(kBoxOpenFolder, LSProcessStampOf(program.Process()));
  const std::wstring endedOpen = Folder(kBoxOpenFolder, ended);
  const std::wstring endedDrag = Folder(kBoxDragFolder, ended);
  // A kept copy below an ended program's folder stays, with the folders above it.
  const std::wstring endedWithKept =
      Folder(kBoxOpenFolder, TLSProcessStamp{self.processId, self.startTime - 2});
  ASSERT_TRUE(TLSFile(owner).CreateDir(endedWithKept + L"\\2"));
  ASSERT_TRUE(Write(endedWithKept + L"\\2\\changed.txt"));
  ASSERT_TRUE(MarkKeptCopy(endedWithKept + L"\\2\\changed.txt"));
  // Left by a build without owner folders, and not ours at all.
  ASSERT_TRUE(Write(Temp(L"OPEN\\left.txt")));
  ASSERT_TRUE(TLSFile(owner).CreateDir(Temp(L"other")));
  ASSERT_TRUE(Write(Temp(L"other\\x.txt")));

  const std::vector<std::wstring> expected =
      Sorted({endedOpen, endedDrag, endedWithKept + L"\\copy.txt", Temp(L"OPEN\\left.txt"), Temp(L"other")});
  EXPECT_EQ(Sorted(TempLeftovers(paths)), expected);
  EXPECT_TRUE(WipeTempLeftovers(owner, paths, LS_WIPE_ONCE));
  for (const std::wstring& gone : expected) EXPECT_FALSE(Exists(gone)) << LSU8(gone);
  for (const std::wstring& kept :
       {mine + L"\\clip.txt", running + L"\\copy.txt", endedWithKept + L"\\2\\changed.txt"}) {
    EXPECT_TRUE(Exists(kept)) << LSU8(kept);
  }
  // The process's own wipe at its close leaves the kept copy too.
  const std::wstring ownOpen = OwnTempFolder(owner, paths, kBoxOpenFolder);
  ASSERT_TRUE(TLSFile(owner).CreateDir(ownOpen + L"\\3"));
  ASSERT_TRUE(Write(ownOpen + L"\\3\\changed.txt"));
  ASSERT_TRUE(MarkKeptCopy(ownOpen + L"\\3\\changed.txt"));
  ASSERT_TRUE(Write(ownOpen + L"\\viewed.txt"));
  EXPECT_EQ(Sorted(TempLeftovers(paths, {kBoxOpenFolder, kBoxCopyFolder})),
            Sorted({mine, ownOpen + L"\\viewed.txt"}));

  // Once the program has ended, its folder goes with the next clean-up.
  program.Kill();
  EXPECT_EQ(TempLeftovers(paths), std::vector<std::wstring>{running});
}

// An opener that was ended while its program showed the copy (killed, logged
// off) wipes nothing: the next clean-up keeps the copy the program changed,
// in KEPT, and wipes the one it only showed.
TEST_F(TempArea, AChangeSurvivesTheCleanUpAfterItsOpenerWasEnded) {
  ambrel::CryptoInit();
  TBoxKeySession session;
  ambrel::PackKeyMaterial(ambrel::BoxKey::Generate(), &session.record);
  session.record.keyLength = session.keyLength;
  session.record.method = session.method;
  session.record.marker = ambrel::kKeyRecordMarker;
  ASSERT_TRUE(TLSFile(owner).CreateDir(paths.dataArea));
  TLSCryptAPI context;
  ASSERT_TRUE(DoSymmCryptInit(owner, &context));
  // The programs run until released, which happens however the test ends.
  struct TRelease {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, L"AmbrelFakeApp.Release");
    ~TRelease() {
      SetEvent(event);
      CloseHandle(event);
    }
  } release;
  ResetEvent(release.event);
  const TLSHandle ready(CreateSemaphoreW(nullptr, 0, 64, L"AmbrelFakeApp.Ready"));  // a count per program
  struct Case {
    const wchar_t* program;  // what the application does with the copy
    const wchar_t* name;
    std::string shown;  // the copy once the program has it
    bool kept;
  } const cases[] = {{L"editwait", L"doc.txt", "original edited", true},
                     {L"viewwait", L"note.txt", "original", false}};
  std::vector<std::unique_ptr<TTestChild>> openers;
  std::vector<std::wstring> copies;
  for (const Case& c : cases) {
    const std::wstring plain = LSJoinPath(root, c.name);
    const std::wstring stored = LSJoinPath(paths.dataArea, std::wstring(c.name) + L".amb");
    ASSERT_TRUE(WriteText(plain, "original"));
    ASSERT_TRUE(DoSessionCrypt(owner, &context, session, KVR_CMD_ENCRYPT, plain, stored));
    const std::wstring app = LSJoinPath(root, std::wstring(c.program) + L".exe");
    ASSERT_TRUE(CopyFileW((LSProgramFolder() + L"\\fake_app.exe").c_str(), app.c_str(), FALSE));
    openers.push_back(std::make_unique<TTestChild>(
        L"open_child.exe", LSW(ambrel::KeyRecordToText(session.record)) + L" " + LSQuoteArgument(root) +
                               L" " + LSQuoteArgument(stored) + L" " + LSQuoteArgument(app)));
    ASSERT_TRUE(openers.back()->Started());
    copies.push_back(
        LSJoinPath(paths.TempFolder(kBoxOpenFolder),
                   LSProcessStampText(LSProcessStampOf(openers.back()->Process())) + L"\\" + c.name));
  }
  for (size_t i = 0; i < copies.size(); ++i) {
    ASSERT_EQ(WaitForSingleObject(ready.get(), 60000), WAIT_OBJECT_0) << "a program has its copy";
  }
  for (size_t i = 0; i < copies.size(); ++i) ASSERT_EQ(ReadText(copies[i]), cases[i].shown);
  for (auto& opener : openers) opener->Kill();
  SetEvent(release.event);  // the programs end later, on their own

  EXPECT_TRUE(WipeTempLeftovers(owner, paths, LS_WIPE_ONCE));
  for (size_t i = 0; i < copies.size(); ++i) {
    SCOPED_TRACE(LSU8(cases[i].name));
    EXPECT_FALSE(Exists(copies[i]));
    EXPECT_EQ(ReadText(LSJoinPath(paths.keptFolder, cases[i].name)), cases[i].kept ? cases[i].shown : "");
  }
  EXPECT_EQ(FilesBelow(paths.tempArea), std::vector<std::wstring>{}) << "nothing else stays behind";
  DoSymmCryptClose(owner, KVR_CLOSE_RELEASE, &context);
}

TEST_F(TempArea, PlainCopyPathsNeverLeaveTheirFolder) {
  const std::wstring folder = Temp(L"COPY\\1-2");
  struct Case {
    const wchar_t* shown;
    bool allowed;
  } const cases[] = {
      {L"report.doc", true}, {L"Grüße Ω.txt", true}, {L".hidden", true}, {L".", false},
      {L"..", false},        {L"x.", false},         {L"x ", false},     {L"a\\b", false},
      {L"..\\x", false},     {L"C:x", false},        {L"CON", false},    {L"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlainCopyPath(folder, c.shown), c.allowed ? folder + L"\\" + c.shown : L"") << LSU8(c.shown);
  }
}

}  // namespace
