// The crypt library's temporary area "kvr": each process's plain files in a
// folder of its own, what ended processes left wiped at the next use (a
// running process's folder kept), and an area someone else prepared refused
// before anything in it is listed, written or wiped.
#include "kvr_temp.h"

#include <gtest/gtest.h>

#include "box/temp_area.h"
#include "files.h"
#include "ls/file.h"
#include "ls/path.h"
#include "ls/process_stamp.h"
#include "ls/trace.h"
#include "test_child.h"

namespace {

using kvrcrypt::KvrOwnFolder;
using kvrcrypt::KvrTempPaths;
using testfiles::Exists;

struct KvrTemp : ::testing::Test {
  TLSOwnerRef ownerRef{GetLSOwnerHandle(L"KvrTempTest.exe", nullptr, nullptr, false, L"x"), false};
  TLSOwner* owner = ownerRef.get();
  TBoxPaths paths = KvrTempPaths();
  std::vector<std::wstring> made;  // folders of other processes that this test made

  ~KvrTemp() override {
    SetLSFolderOwnerHook(nullptr);
    for (const std::wstring& operation : paths.tempOperations) ReleaseOwnTempFolder(paths, operation.c_str());
    for (const std::wstring& folder : made) TLSTree(owner).DoRemoveDirs(folder, LS_WIPE_DELETE, true);
  }
  // A folder of the process with that stamp, with a plain file in it.
  std::wstring Folder(const wchar_t* operation, const TLSProcessStamp& stamp) {
    const std::wstring folder = LSJoinPath(paths.TempFolder(operation), LSProcessStampText(stamp));
    EXPECT_TRUE(TLSFile(owner).CreateDir(folder));
    EXPECT_TRUE(testfiles::WriteText(folder + L"\\plain.txt", "plain"));
    made.push_back(folder);
    return folder;
  }
};

TEST_F(KvrTemp, ALeftoverOfAnEndedProcessGoesAtTheNextUseARunningOnesStays) {
  ASSERT_FALSE(paths.tempArea.empty());
  const testfiles::TScratchFolder scratch(L"kvr temp");
  const std::wstring held = scratch.Path(L"held.txt");
  ASSERT_TRUE(testfiles::WriteText(held, "held"));
  TTestChild running(L"fake_app.exe", L"lock \"" + held + L"\" 60000");
  TTestChild ended(L"fake_app.exe", L"lock \"" + scratch.Path(L"other.txt") + L"\" 60000");
  ASSERT_TRUE(running.Started() && ended.Started());
  const TLSProcessStamp endedStamp = LSProcessStampOf(ended.Process());
  ended.Kill();  // as a crash during an opening ends it

  for (const wchar_t* operation :
       {kvrcrypt::kKvrExecFolder, kvrcrypt::kKvrTempFolder, kvrcrypt::kKvrMailFolder}) {
    SCOPED_TRACE(LSU8(operation));
    const std::wstring gone = Folder(operation, endedStamp);
    const std::wstring stays = Folder(operation, LSProcessStampOf(running.Process()));
    // Left by a build that kept its copies straight in the operation's folder.
    const std::wstring loose = LSJoinPath(paths.TempFolder(operation), L"Bericht.doc");
    ASSERT_TRUE(testfiles::WriteText(loose, "plain"));

    const std::wstring own = KvrOwnFolder(owner, operation);
    made.push_back(own);
    EXPECT_EQ(own, LSJoinPath(paths.TempFolder(operation), LSProcessStampText(LSCurrentProcessStamp())));
    EXPECT_TRUE(Exists(LSJoinPath(own, kBoxOwnerMarker)));
    EXPECT_FALSE(Exists(gone));
    EXPECT_FALSE(Exists(loose));
    EXPECT_EQ(testfiles::ReadText(stays + L"\\plain.txt"), "plain");
    // Another use of the area takes nothing of this process's own.
    ASSERT_TRUE(testfiles::WriteText(own + L"\\mine.txt", "mine"));
    EXPECT_EQ(KvrOwnFolder(owner, operation), own);
    EXPECT_EQ(testfiles::ReadText(own + L"\\mine.txt"), "mine");
    DeleteFileW(LSLongPath(own + L"\\mine.txt").c_str());
  }
  // Once the other program has ended too, its folders go with the next use.
  running.Kill();
  KvrOwnFolder(owner, kvrcrypt::kKvrExecFolder);
  for (const wchar_t* operation :
       {kvrcrypt::kKvrExecFolder, kvrcrypt::kKvrTempFolder, kvrcrypt::kKvrMailFolder}) {
    EXPECT_FALSE(Exists(
        LSJoinPath(paths.TempFolder(operation), LSProcessStampText(LSProcessStampOf(running.Process())))))
        << LSU8(operation);
  }
}

TEST_F(KvrTemp, AnAreaSomeoneElsePreparedIsRefusedAndLeftAlone) {
  const TLSProcessStamp self = LSCurrentProcessStamp();
  const std::wstring leftover = Folder(kvrcrypt::kKvrExecFolder, {self.processId, self.startTime - 1});
  const std::wstring stranger = L"S-1-5-21-1004336348-1177238915-682003330-1001";
  for (const std::wstring& foreign : {paths.tempArea, paths.TempFolder(kvrcrypt::kKvrExecFolder)}) {
    SCOPED_TRACE(LSU8(foreign));
    SetLSFolderOwnerHook([&](const std::wstring& folder, const std::wstring& found) {
      return LSIsSamePath(folder, foreign) ? stranger : found;
    });
    ClearLSError(owner->ErrHandler());
    EXPECT_EQ(KvrOwnFolder(owner, kvrcrypt::kKvrExecFolder), L"");
    TLSErrorInfo error;
    ASSERT_TRUE(GetLSError(owner->ErrHandler(), &error));
    EXPECT_NE(error.detail.find(foreign), std::wstring::npos) << LSU8(error.detail);
    EXPECT_FALSE(Exists(LSJoinPath(paths.TempFolder(kvrcrypt::kKvrExecFolder), LSProcessStampText(self))));
  }
  // A refused area is not listed or wiped either.
  EXPECT_EQ(testfiles::ReadText(leftover + L"\\plain.txt"), "plain");
}

}  // namespace
