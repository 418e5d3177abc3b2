// Replacing an entry of an archive, ended by force at named moments and at
// several delays while the library rewrites it: afterwards the archive is
// whole and holds the old entry or the new one, never neither and never a
// damaged one; beside it is at most a temporary file of the stopped write.
#include <windows.h>

#include <gtest/gtest.h>

#include <zlib.h>

#include <random>

#include "../support/test_child.h"
#include "ls/trace.h"
#include "zip_support.h"

namespace {

using namespace ziptest;

// Each entry's size and checksum: short to compare and to print.
std::map<std::string, std::string> Digest(const std::map<std::string, std::string>& entries) {
  std::map<std::string, std::string> digest;
  for (const auto& [name, content] : entries) {
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
    digest[name] = std::to_string(content.size()) + ":" + std::to_string(crc);
  }
  return digest;
}

std::string Random(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (size_t i = 0; i + 4 <= size; i += 4) {
    const uint32_t value = rng();
    memcpy(&bytes[i], &value, 4);
  }
  return bytes;
}

TEST(ZipFault, AReplacedEntryLeavesAWholeArchiveWheneverTheWriterDies) {
  TTestOwner owner;
  TScratch scratch(L"fault");
  const std::wstring root = scratch / L"src";
  ASSERT_TRUE(MakeTree(
      root,
      {{L"big1.bin", Random(60 << 20, 1)}, {L"big2.bin", Random(60 << 20, 2)}, {L"x.txt", "old entry"}}));
  const std::wstring original = scratch / L"original.zip";
  {
    TLSZip* zip = new TLSZip(owner.get());
    ASSERT_TRUE(zip->OpenZipFile(root, original, false, false, 0));
    for (const wchar_t* name : {L"big1.bin", L"x.txt", L"big2.bin"}) {
      ASSERT_TRUE(zip->AddFilesAndDirectorys(original, root + L"\\" + name, L"", 3));
    }
    ASSERT_TRUE(zip->CloseZipFile());
    zip->Release();
  }
  auto oldDigest = Digest(ReadArchive(original));
  ASSERT_EQ(oldDigest.size(), 3u);
  ASSERT_TRUE(WriteText(root + L"\\x.txt", "the new entry, longer than the old"));
  auto newDigest = oldDigest;
  newDigest["x.txt"] = Digest({{"x.txt", "the new entry, longer than the old"}})["x.txt"];

  const std::wstring zipPath = scratch / L"archive.zip";
  const struct {
    const wchar_t* moment;
    DWORD killAfter;  // ms; INFINITE: the child ends itself at the moment
  } rounds[] = {
      {L"asked", INFINITE}, {L"removed", INFINITE}, {L"closing", INFINITE}, {L"none", 150},
      {L"none", 400},       {L"none", 800},         {L"none", 1300},        {L"none", 2000},
      {L"none", 3000},      {L"none", INFINITE},
  };
  int killedMidway = 0;
  bool sawNew = false;
  for (const auto& round : rounds) {
    SCOPED_TRACE(LSU8(round.moment) + " " + std::to_string(round.killAfter));
    SetFileAttributesW(zipPath.c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(CopyFileW(original.c_str(), zipPath.c_str(), FALSE));
    {
      TTestChild child(L"zip_replace_child.exe",
                       L"\"" + zipPath + L"\" \"" + root + L"\" \"" + root + L"\\x.txt\" " + round.moment);
      ASSERT_TRUE(child.Started());
      if (WaitForSingleObject(child.Process(), round.killAfter == INFINITE ? 120000 : round.killAfter) ==
          WAIT_TIMEOUT) {
        ++killedMidway;
      }
    }  // the child is killed here if it still runs
    const auto digest = Digest(ReadArchive(zipPath));
    EXPECT_TRUE(digest == oldDigest || digest == newDigest) << ::testing::PrintToString(digest);
    sawNew = sawNew || digest == newDigest;
    // Beside it at most the stopped write's temporary file.
    for (const auto& [name, content] : Tree(scratch.Path())) {
      if (name == L"archive.zip" || name == L"original.zip" || name.starts_with(L"src\\")) continue;
      EXPECT_TRUE(name.starts_with(L"archive.zip.~") && name.ends_with(L".tmp")) << LSU8(name);
      DeleteFileW((scratch / name).c_str());
    }
  }
  EXPECT_GT(killedMidway, 0) << "every rewrite ended before it was stopped: nothing was tested";
  EXPECT_TRUE(sawNew) << "no round replaced the entry";
}

}  // namespace
