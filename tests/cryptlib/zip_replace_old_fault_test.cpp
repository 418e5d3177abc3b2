// A finished zip taking the place of an old one of the same name, ended by
// force at each of its steps and while the old content is wiped: afterwards
// the name holds the old zip or the new one, whole, never neither; beside it at
// most the old zip's second name, whose content is the old zip's. A new zip
// that cannot take the place leaves the old one as it was.
#include <windows.h>

#include <gtest/gtest.h>

#include <random>

#include "files.h"
#include "ls/atomic_file.h"
#include "ls/strings.h"
#include "ostrelcrypt.h"
#include "test_child.h"

namespace {

std::string Random(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

TEST(ZipReplaceFault, TheNameHoldsTheOldZipOrTheNewOneWheneverTheReplaceIsStopped) {
  const testfiles::TScratchFolder folder(L"zip replace old");
  ASSERT_TRUE(folder.Ready());
  const std::wstring name = folder.Path(L"archive.zip"), finished = name + L".~new.tmp";
  const std::string older = Random(48 << 20, 1),
                    newer = Random(4096, 2);  // the old one takes a while to wipe
  const struct {
    const wchar_t* moment;
    DWORD killAfter;  // ms; INFINITE: the child ends itself at the moment
  } rounds[] = {
      {L"aside", INFINITE}, {L"moved", INFINITE}, {L"none", 150},      {L"none", 400},
      {L"none", 800},       {L"none", 1500},      {L"none", INFINITE},
  };
  int killedMidway = 0;
  bool sawNew = false;
  for (const auto& round : rounds) {
    SCOPED_TRACE(LSU8(round.moment) + " " + std::to_string(round.killAfter));
    ASSERT_TRUE(testfiles::WriteText(name, older));
    ASSERT_TRUE(testfiles::WriteText(finished, newer));
    {
      TTestChild child(L"zip_replace_old_child.exe",
                       L"\"" + finished + L"\" \"" + name + L"\" " + round.moment);
      ASSERT_TRUE(child.Started());
      if (WaitForSingleObject(child.Process(), round.killAfter == INFINITE ? 120000 : round.killAfter) ==
          WAIT_TIMEOUT) {
        ++killedMidway;
      }
    }  // killed here if it still runs
    const std::string now = testfiles::ReadText(name);
    EXPECT_TRUE(now == older || now == newer) << now.size() << " bytes";
    sawNew = sawNew || now == newer;
    if (std::wstring(round.moment) == L"moved") {
      EXPECT_EQ(now, newer);
    }
    for (const std::wstring& left : testfiles::FilesIn(folder.Path())) {
      if (left == L"archive.zip") continue;
      if (left == L"archive.zip.~new.tmp") {
        EXPECT_EQ(now, older) << "the new zip is both in place and beside it";
      } else {
        // The old zip's second name: whole while the new one is not yet in place.
        EXPECT_TRUE(left.starts_with(L"archive.zip.~") && left.ends_with(L".tmp")) << LSU8(left);
        if (now == older) {
          EXPECT_EQ(testfiles::ReadText(folder.Path(left)), older);
        }
      }
      DeleteFileW(folder.Path(left).c_str());
    }
  }
  EXPECT_GT(killedMidway, 0) << "every replace ended before it was stopped: nothing was tested";
  EXPECT_TRUE(sawNew);
}

TEST(ZipReplaceFault, ANewZipThatCannotTakeThePlaceLeavesTheOldOne) {
  const testfiles::TScratchFolder folder(L"zip replace fails");
  ASSERT_TRUE(folder.Ready());
  const std::wstring name = folder.Path(L"archive.zip");
  ASSERT_TRUE(testfiles::WriteText(name, "the old zip"));
  SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY);
  DWORD error = ERROR_SUCCESS;
  // The finished one is gone before it could be moved.
  EXPECT_FALSE(kvrcrypt::ReplaceWithFinished(nullptr, folder.Path(L"gone.tmp"), name, LS_WIPE_THREE, &error));
  EXPECT_EQ(error, DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(testfiles::ReadText(name), "the old zip");
  EXPECT_NE(GetFileAttributesW(name.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(testfiles::FilesIn(folder.Path()), std::vector<std::wstring>{L"archive.zip"});
  SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);

  // Write-protected, and replaced all the same (the user said yes).
  ASSERT_TRUE(testfiles::WriteText(name, "the old zip"));
  SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(testfiles::WriteText(folder.Path(L"new.tmp"), "the new zip"));
  EXPECT_TRUE(kvrcrypt::ReplaceWithFinished(nullptr, folder.Path(L"new.tmp"), name, LS_WIPE_THREE, &error));
  EXPECT_EQ(testfiles::ReadText(name), "the new zip");
  EXPECT_EQ(testfiles::FilesIn(folder.Path()), std::vector<std::wstring>{L"archive.zip"});
}

}  // namespace
