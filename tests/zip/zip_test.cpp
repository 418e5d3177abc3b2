// The zip layer with the compression library: round trips, hostile archives,
// the edge cases of adding and replacing entries, the read-only wait, a missing
// library, and zips that stop half-way.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "kvr/cprapi.h"
#include "dlgload/dyn.h"
#include "ls/errors.h"
#include "ls/file.h"
#include "ls/path.h"
#include "ls/texts.h"
#include "ls/trace.h"
#include "ls/walk.h"
#include "ls/zone_mark.h"
#include "zip_support.h"

namespace {

using namespace ziptest;

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  // Every byte comes from the generator, so the content is fixed for a given seed and hardly
  // compresses.
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

// Zips the given paths below root into zipPath with a fresh layer object.
bool ZipPaths(TLSOwner* owner, const std::wstring& root, const std::wstring& zipPath,
              const std::vector<std::wstring>& paths, int level = 6) {
  // Each call uses its own TLSZip object. ok short-circuits, so no path is added after the first
  // failure, and the object is released either way.
  TLSZip* zip = new TLSZip(owner);
  bool ok = zip->OpenZipFile(root, zipPath, false, false, level);
  for (const std::wstring& path : paths) ok = ok && zip->AddFilesAndDirectorys(zipPath, path, L"", 0);
  ok = ok && zip->CloseZipFile();
  zip->Release();
  return ok;
}

bool Unzip(TLSOwner* owner, const std::wstring& zipPath, const std::wstring& folder,
           std::vector<TLSZipRefusal>* refused = nullptr) {
  TLSZip* zip = new TLSZip(owner);
  const bool ok = zip->ExtractAll(zipPath, folder, false);
  // The refusals are copied out before Release, while the object still exists.
  if (refused) *refused = zip->Refused();
  zip->Release();
  return ok;
}

// Unpacks a crafted archive into a new folder "target" of scratch.
bool UnpackCrafted(TLSOwner* owner, const TScratch& scratch, const std::vector<TCraftEntry>& entries) {
  // CreateDirectoryW fails when target already exists, so each scratch folder allows one crafted
  // unpack.
  const std::wstring zipPath = scratch / L"crafted.zip";
  return CreateDirectoryW((scratch / L"target").c_str(), nullptr) && WriteText(zipPath, CraftZip(entries)) &&
         Unzip(owner, zipPath, scratch / L"target");
}

// The tree of a folder: what a zip of it unpacks to (empty files are not added).
const std::map<std::wstring, std::string> kSampleTree = {
    {L"top\\", ""},
    {L"top\\plain.txt", "plain text\r\n"},
    {L"top\\Gr\u00fc\u00dfe \u03a9\\", ""},
    {L"top\\Gr\u00fc\u00dfe \u03a9\\n\u00e4me \U0001F600.txt", "unicode names"},
    {L"top\\empty folder\\", ""},
    {L"top\\a\\", ""},
    {L"top\\a\\b\\", ""},
    {L"top\\a\\b\\c\\", ""},
    {L"top\\a\\b\\c\\deep.bin", std::string(70000, 'x')},
};

TEST(ZipLayer, RoundTripKeepsTheTreeAtEveryLevel) {
  TTestOwner owner;
  TScratch scratch(L"roundtrip");
  auto tree = kSampleTree;
  // 3 MiB of random bytes that deflate cannot shrink, so the stored archive and the compressed
  // ones can be told apart by their size.
  tree[L"top\\random.bin"] = RandomBytes(3 << 20, 7);
  ASSERT_TRUE(MakeTree(scratch.Path(), tree));
  // Each level writes its own archive and unpacks into its own folder; out0.zip and out9.zip are
  // compared after the loop.
  for (int level : {0, 1, 6, 9}) {
    SCOPED_TRACE(level);
    const std::wstring zipPath = scratch / (L"out" + std::to_wstring(level) + L".zip");
    const std::wstring out = scratch / (L"unpacked" + std::to_wstring(level));
    ASSERT_TRUE(CreateDirectoryW(out.c_str(), nullptr));
    ASSERT_TRUE(ZipPaths(owner.get(), scratch.Path(), zipPath, {scratch / L"top"}, level))
        << LSU8(owner.TakeError());
    ASSERT_TRUE(Unzip(owner.get(), zipPath, out)) << LSU8(owner.TakeError());
    // An empty string means every name and every content matched.
    EXPECT_EQ(TreeDifferences(tree, Tree(out)), "");
  }
  // Stored is stored: the archive is larger than its random content.
  EXPECT_GT(ReadText(scratch / L"out0.zip").size(), size_t(3 << 20));
  // Level 9 compresses the 70000 repeated bytes, so its archive is smaller than the level-0 one,
  // even though the random file is in both.
  EXPECT_LT(ReadText(scratch / L"out9.zip").size(), ReadText(scratch / L"out0.zip").size());
  // The time stamp travels (to the two seconds a zip keeps).
  WIN32_FILE_ATTRIBUTE_DATA before{}, after{};
  GetFileAttributesExW((scratch / L"top\\plain.txt").c_str(), GetFileExInfoStandard, &before);
  GetFileAttributesExW((scratch / L"unpacked6\\top\\plain.txt").c_str(), GetFileExInfoStandard, &after);
  const auto ticks = [](FILETIME t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  // The subtraction is the gap only when the unpacked time is earlier, and it is zero when that
  // time is later; 20000000 ticks of 100 ns make two seconds.
  EXPECT_LE(
      ticks(before.ftLastWriteTime) - std::min(ticks(before.ftLastWriteTime), ticks(after.ftLastWriteTime)),
      20000000u);
}

TEST(ZipLayer, HostileEntriesAreRefusedByNameAndNothingLandsOutside) {
  TTestOwner owner;
  TScratch scratch(L"hostile");
  // The process id makes the name unique to this run, so that a file left by another run cannot be
  // mistaken for one written by this run.
  const std::string mark = "evil-" + std::to_string(GetCurrentProcessId());
  const std::string bomb(20 << 20, '\0');  // 20 MiB of zeros: a few kilobytes deflated
  const struct {
    TCraftEntry entry;
    std::wstring reason;
  } cases[] = {
      {{"../" + mark, "x"}, XLS_TXT_ZIP_OUTSIDE(owner.get())},
      {{"..\\" + mark, "x"}, XLS_TXT_ZIP_OUTSIDE(owner.get())},
      {{"C:\\" + mark, "x"}, XLS_TXT_ZIP_OUTSIDE(owner.get())},
      {{"\\\\server\\share\\" + mark, "x"}, XLS_TXT_ZIP_OUTSIDE(owner.get())},
      {{"/" + mark, "x"}, XLS_TXT_ZIP_OUTSIDE(owner.get())},
      {{"a/../../" + mark, "x"}, XLS_TXT_ZIP_OUTSIDE(owner.get())},
      {{"CON", "x"}, XLS_TXT_ZIP_BAD_NAME(owner.get())},
      {{"sub/nul.txt", "x"}, XLS_TXT_ZIP_BAD_NAME(owner.get())},
      {{"notes.txt:hidden", "x"}, XLS_TXT_ZIP_BAD_NAME(owner.get())},
      {{"a:b", "x"}, XLS_TXT_ZIP_OUTSIDE(owner.get())},
      {{"bomb.bin", bomb, true, 1000}, XLS_TXT_ZIP_DAMAGED(owner.get())},
      {{"short.bin", "only these bytes", false, 1 << 20}, XLS_TXT_ZIP_DAMAGED(owner.get())},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.name);
    const std::wstring zipPath = scratch / (L"hostile" + std::to_wstring(round) + L".zip");
    const std::wstring sandbox = scratch / (L"sandbox" + std::to_wstring(round++));
    const std::wstring target = sandbox + L"\\target";
    ASSERT_TRUE(CreateDirectoryW(sandbox.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    // Each hostile entry sits between a stored entry and a deflated one, which shows that refusing
    // one entry does not stop the entries after it.
    ASSERT_TRUE(WriteText(zipPath, CraftZip({{"before.txt", "1"}, c.entry, {"after.txt", "2", true}})));
    std::vector<TLSZipRefusal> refused;
    // Refusing one entry makes the whole call report failure, even though the other two entries
    // are unpacked.
    EXPECT_FALSE(Unzip(owner.get(), zipPath, target, &refused));
    // The other entries are there, and nothing else: no part of the refused one.
    EXPECT_EQ(Tree(sandbox),
              (std::map<std::wstring, std::string>{
                  {L"target\\", ""}, {L"target\\before.txt", "1"}, {L"target\\after.txt", "2"}}));
    // Exactly one entry is refused, under its name as the archive writes it and with the expected
    // reason text.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(LSU8(refused[0].name), c.entry.name);
    EXPECT_EQ(refused[0].reason, c.reason);
    // The error record names it for the user.
    EXPECT_NE(owner.TakeError().find(LSW(c.entry.name)), std::wstring::npos);
    // Checks both drive roots and the root of the current drive, which covers the absolute names
    // as well as the drive-relative ones.
    for (const wchar_t* outside : {L"C:\\", L"\\", L"Z:\\"}) EXPECT_FALSE(Exists(outside + LSW(mark)));
    EXPECT_FALSE(Exists(scratch / LSW(mark)));
  }
}

// An archive of ours, each of its bytes changed in turn, cut at every length
// and lengthened: whatever is unpacked is an entry's true content below the
// target, never a changed or partial one, and no temporary file stays.
TEST(ZipLayer, ADamagedArchiveNeverUnpacksWrongBytes) {
  TTestOwner owner;
  TScratch scratch(L"damaged");
  std::string text;
  // Forty numbered lines of compressible text; together with 200 random bytes in a subfolder, they
  // give an archive of more than 300 bytes.
  for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + " of the text\r\n";
  const std::string random = RandomBytes(200, 3);
  ASSERT_TRUE(MakeTree(scratch.Path(), {{L"src\\a.txt", text}, {L"src\\sub\\b.bin", random}}));
  const std::wstring good = scratch / L"good.zip";
  // The root is src, so the entries are named a.txt and names below sub.
  ASSERT_TRUE(
      ZipPaths(owner.get(), scratch / L"src", good, {scratch / L"src\\a.txt", scratch / L"src\\sub"}));
  const std::string archive = ReadText(good);
  ASSERT_GT(archive.size(), 300u);

  std::vector<std::pair<std::string, std::string>> damaged;  // what was done, the bytes
  for (size_t i = 0; i < archive.size(); ++i) {
    std::string flipped = archive;
    // An XOR with 0x5A changes every byte, whatever its value was.
    flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
    damaged.emplace_back("byte " + std::to_string(i) + " changed", flipped);
    // Cut inside the entries now and then, and at every length of the end record.
    if (i % 8 == 0 || i + 64 > archive.size())
      damaged.emplace_back("cut to " + std::to_string(i), archive.substr(0, i));
  }
  damaged.emplace_back("one byte more", archive + "x");
  damaged.emplace_back("an archive appended", archive + archive);
  damaged.emplace_back("garbage appended", archive + RandomBytes(100, 9));

  const std::wstring zipPath = scratch / L"damaged.zip";
  const std::wstring sandbox = scratch / L"sandbox";
  const std::wstring target = sandbox + L"\\target";
  int unpackedWhole = 0;
  TLSZip* binding = new TLSZip(owner.get());  // keeps the library loaded between the rounds
  for (const auto& [what, bytes] : damaged) {
    SCOPED_TRACE(what);
    // The sandbox is made anew each round, so each round sees only what its own unpack wrote.
    TLSTree(nullptr).DoRemoveDirs(sandbox, LS_WIPE_DELETE, true);
    ASSERT_TRUE(TLSFile(nullptr).CreateDir(target));
    ASSERT_TRUE(WriteText(zipPath, bytes));
    const bool ok = Unzip(owner.get(), zipPath, target);
    // The error is drained, so that it does not carry over into the next round's record.
    owner.TakeError();
    std::multiset<std::string> contents;
    for (const auto& [name, content] : Tree(sandbox)) {
      // Every file must lie below target, and no temporary file may remain; those names contain
      // ".~".
      ASSERT_EQ(name.rfind(L"target\\", 0), 0u) << LSU8(name);
      ASSERT_EQ(name.find(L".~"), std::wstring::npos) << LSU8(name);
      // A folder entry whose name lost its slash is an empty file, rightly.
      if (name.back() == L'\\' || content.empty()) continue;
      // Every file that is not empty must match one of the two originals byte for byte; a partial
      // or changed file fails here.
      ASSERT_TRUE(content == text || content == random) << LSU8(name) << ": " << content.size() << " bytes";
      contents.insert(content);
    }
    if (ok) {
      // When the unpack reports success, both files must be present, each exactly once.
      EXPECT_EQ(contents, (std::multiset<std::string>{text, random}));
    }
    unpackedWhole += ok;
  }
  binding->Release();
  // The changes that touch no checked field (a time stamp, say) still unpack.
  EXPECT_GT(unpackedWhole, 0);
}

// Sizes that do not fit, declared or true, stop the archive before its first
// byte is written: a sum of the declared sizes that wraps in 64 bits (one Zip64
// entry declaring 2^64 - S + 1 beside S bytes of others: the old sum came to 1)
// as well as an honest bomb larger than the free space.
TEST(ZipLayer, AnArchiveThatDeclaresMoreThanTheDiskHoldsIsNotUnpacked) {
  TTestOwner owner;
  const std::string zeros(20 << 20, '\0');  // a few kilobytes deflated
  // The wrapping entry declares 2^64 - 4 + 1; adding the 1 and 3 bytes of the others gives 2^64 +
  // 1, which wraps to 1.
  const uint64_t others = 1 + 3;            // the sizes beside the wrapping entry
  const struct {
    const char* what;
    std::vector<TCraftEntry> entries;
    uint64_t freeSpace;  // UINT64_MAX: the disk's own
  } cases[] = {
      {"declared beyond the disk", {{"small.txt", "1"}, {"huge.bin", "x", false, 1ull << 50}}, UINT64_MAX},
      {"a sum that wraps",
       {{"small.txt", "1"}, {"a.txt", "abc"}, {"wrap.bin", zeros, true, 0 - others + 1}},
       UINT64_MAX},
      {"the wrapping entry first",
       {{"wrap.bin", zeros, true, 0 - others + 1}, {"small.txt", "1"}, {"a.txt", "abc"}},
       UINT64_MAX},
      {"an honest bomb", {{"small.txt", "1"}, {"bomb.bin", zeros, true}}, 1 << 20},
      {"each fits, together not", {{"a.bin", zeros, true}, {"b.bin", zeros, true}}, 30 << 20},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh scratch folder, because each case creates its own target folder.
    TScratch scratch(L"space" + std::to_wstring(round++));
    const std::wstring zipPath = scratch / L"crafted.zip";
    ASSERT_TRUE(CreateDirectoryW((scratch / L"target").c_str(), nullptr));
    ASSERT_TRUE(WriteText(zipPath, CraftZip(c.entries)));
    TTestZip* zip = new TTestZip(owner.get());
    // Only the cases that give a free space set the hook; the others leave it unset, so the disk's
    // real free space is used.
    if (c.freeSpace != UINT64_MAX) zip->onFreeSpace = [&](int) { return c.freeSpace; };
    EXPECT_FALSE(zip->ExtractAll(zipPath, scratch / L"target", false));
    zip->Release();
    // Not even small.txt may land, so the check must come before any entry is written.
    EXPECT_TRUE(Tree(scratch / L"target").empty());
    const std::wstring error = owner.TakeError();
    const std::wstring expected = LSFormatText(XLS_ERR_ZIP_NO_SPACE(owner.get()), zipPath);
    // The error must begin with the formatted no-space text, cut before any %s that is still left
    // in it after formatting.
    EXPECT_EQ(error.find(expected.substr(0, expected.find(L"%s"))), 0u) << LSU8(error);
  }
}

// The writes are charged against the free space while unpacking: when the disk
// fills under it (here: the free space told drops after the check), a bomb is
// stopped at the budget, the part of it written is removed, and the entries
// unpacked before it stay.
TEST(ZipLayer, ABombIsStoppedAtTheBudgetAndLeavesNothingOfItself) {
  TTestOwner owner;
  TScratch scratch(L"budget");
  const std::wstring zipPath = scratch / L"crafted.zip";
  ASSERT_TRUE(CreateDirectoryW((scratch / L"target").c_str(), nullptr));
  ASSERT_TRUE(WriteText(
      zipPath,
      CraftZip({{"before.txt", "1"}, {"bomb.bin", std::string(20 << 20, '\0'), true}, {"after.txt", "2"}})));
  TTestZip* zip = new TTestZip(owner.get());
  // The first call, which is the check before unpacking, sees 30 MiB, which is enough for 20 MiB;
  // every later call sees 1 MiB, so the budget runs out while the bomb is being written.
  zip->onFreeSpace = [](int call) -> uint64_t { return call == 0 ? 30 << 20 : 1 << 20; };
  EXPECT_FALSE(zip->ExtractAll(zipPath, scratch / L"target", false));
  zip->Release();
  // before.txt stays, nothing of bomb.bin remains, and after.txt is never reached.
  EXPECT_EQ(Tree(scratch / L"target"), (std::map<std::wstring, std::string>{{L"before.txt", "1"}}));
  const std::wstring error = owner.TakeError();
  const std::wstring expected = LSFormatText(XLS_ERR_ZIP_NO_SPACE(owner.get()), zipPath);
  EXPECT_EQ(error.find(expected.substr(0, expected.find(L"%s"))), 0u) << LSU8(error);
}

// Each file unpacked from a downloaded archive is marked as downloaded, as
// the archive is; from an unmarked archive, none is.
TEST(ZipLayer, UnpackedFilesCarryTheMarkOfTheWebOfTheArchive) {
  TTestOwner owner;
  TScratch scratch(L"zone");
  // A zone identifier in the form its stream holds it; ZoneId 3 is the Internet zone.
  const std::string mark = "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://mail.example/a.zip\r\n";
  int round = 0;
  for (const std::optional<std::string>& given :
       {std::optional<std::string>(mark), std::optional<std::string>()}) {
    SCOPED_TRACE(given ? "marked" : "unmarked");
    const std::wstring zipPath = scratch / (L"z" + std::to_wstring(round) + L".zip");
    const std::wstring target = scratch / (L"target" + std::to_wstring(round++));
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    // One stored entry and one deflated entry in a subfolder, so a file in a newly made folder is
    // checked as well.
    ASSERT_TRUE(WriteText(zipPath, CraftZip({{"a.docm", "1"}, {"sub/b.exe", "2", true}})));
    ASSERT_TRUE(LSWriteZoneMark(zipPath, given));
    ASSERT_TRUE(Unzip(owner.get(), zipPath, target)) << LSU8(owner.TakeError());
    for (const wchar_t* name : {L"a.docm", L"sub\\b.exe"}) {
      SCOPED_TRACE(LSU8(name));
      EXPECT_TRUE(Exists(target + L"\\" + name));
      // The mark read back must equal what the archive was given: the whole text, or no mark at
      // all.
      EXPECT_EQ(LSReadZoneMark(target + L"\\" + name), given);
    }
    EXPECT_FALSE(LSReadZoneMark(target + L"\\sub").has_value());  // folders are not marked
  }
}

TEST(ZipLayer, AddingAnEmptyFileLeavesTheZipUnchanged) {
  TTestOwner owner;
  TScratch scratch(L"empty");
  ASSERT_TRUE(WriteText(scratch / L"a.txt", "content"));
  ASSERT_TRUE(WriteText(scratch / L"empty.txt", ""));
  const std::wstring zipPath = scratch / L"z.zip";
  ASSERT_TRUE(ZipPaths(owner.get(), scratch.Path(), zipPath, {scratch / L"a.txt"}));
  // The whole file is compared afterwards, so any rewrite that changes a single byte fails.
  const std::string before = ReadText(zipPath);
  ASSERT_TRUE(ZipPaths(owner.get(), scratch.Path(), zipPath, {scratch / L"empty.txt"}));
  EXPECT_EQ(ReadText(zipPath), before);
  EXPECT_EQ(ReadArchive(zipPath), (std::map<std::string, std::string>{{"a.txt", "content"}}));
}

TEST(ZipLayer, AddingAnExistingEntryReplacesItOrKeepsItAsAsked) {
  TTestOwner owner;
  TScratch scratch(L"replace");
  const std::wstring zipPath = scratch / L"z.zip";
  ASSERT_TRUE(WriteText(scratch / L"x.txt", "old"));
  ASSERT_TRUE(WriteText(scratch / L"y.txt", "other"));
  ASSERT_TRUE(ZipPaths(owner.get(), scratch.Path(), zipPath, {scratch / L"x.txt", scratch / L"y.txt"}));
  ASSERT_TRUE(WriteText(scratch / L"x.txt", "new and longer"));
  ASSERT_TRUE(WriteText(scratch / L"z.txt", "added"));

  // Asked and refused: the old entry stays.
  TTestZip* zip = new TTestZip(owner.get());
  std::vector<std::wstring> asked;
  // The hook records each name it is asked about and refuses every one.
  zip->onExistInZip = [&](const std::wstring& name) {
    asked.push_back(name);
    return false;
  };
  ASSERT_TRUE(zip->OpenZipFile(scratch.Path(), zipPath, false, false, 6));
  EXPECT_TRUE(zip->AddFilesAndDirectorys(zipPath, scratch / L"x.txt", L"", 0));
  EXPECT_TRUE(zip->CloseZipFile());
  // Only x.txt is asked about, under its name relative to the root given to OpenZipFile.
  EXPECT_EQ(asked, std::vector<std::wstring>{L"x.txt"});
  EXPECT_EQ(ReadArchive(zipPath), (std::map<std::string, std::string>{{"x.txt", "old"}, {"y.txt", "other"}}));

  // Agreed: replaced in the open zip, which goes on taking files.
  zip->onExistInZip = nullptr;
  ASSERT_TRUE(zip->OpenZipFile(scratch.Path(), zipPath, false, false, 6));
  EXPECT_TRUE(zip->AddFilesAndDirectorys(zipPath, scratch / L"x.txt", L"", 0)) << LSU8(owner.TakeError());
  EXPECT_TRUE(zip->AddFilesAndDirectorys(zipPath, scratch / L"z.txt", L"", 0));
  // The replacement and the new file both count as added.
  EXPECT_EQ(zip->AddedCount(), 2u);
  EXPECT_TRUE(zip->CloseZipFile(L"the comment"));
  zip->Release();
  EXPECT_EQ(ReadArchive(zipPath), (std::map<std::string, std::string>{
                                      {"x.txt", "new and longer"}, {"y.txt", "other"}, {"z.txt", "added"}}));
  // The replacement kept the archive's attributes and comment, and left nothing beside it.
  EXPECT_EQ(GetFileAttributesW(zipPath.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  TLSZip* reader = new TLSZip(owner.get());
  std::wstring comment;
  bool hasComment = false;
  EXPECT_TRUE(reader->GetGlobalComment(zipPath, &comment, &hasComment));
  EXPECT_EQ(comment, L"the comment");
  EXPECT_TRUE(reader->DeleteInZipFile(zipPath, L"Y.TXT"));  // names compare as Windows compares them
  // The deletion rewrote the archive, and its comment must still be there.
  EXPECT_TRUE(reader->GetGlobalComment(zipPath, &comment, &hasComment));
  EXPECT_EQ(comment, L"the comment");
  reader->Release();
  EXPECT_EQ(ReadArchive(zipPath),
            (std::map<std::string, std::string>{{"x.txt", "new and longer"}, {"z.txt", "added"}}));
  // No temporary file of the replacement or of the deletion may remain anywhere in the scratch
  // folder.
  for (const auto& [name, content] : Tree(scratch.Path()))
    EXPECT_EQ(name.find(L".~"), std::wstring::npos) << LSU8(name);
}

TEST(ZipLayer, AnEntryTwoFoldersDeepUnpacksIntoNewFolders) {
  TTestOwner owner;
  TScratch scratch(L"deep");
  // The archive holds only the file entry, so both folders must be created for it.
  ASSERT_TRUE(UnpackCrafted(owner.get(), scratch, {{"one/two/file.txt", "deep", true}}))
      << LSU8(owner.TakeError());
  EXPECT_EQ(Tree(scratch / L"target"),
            (std::map<std::wstring, std::string>{
                {L"one\\", ""}, {L"one\\two\\", ""}, {L"one\\two\\file.txt", "deep"}}));
}

TEST(ZipLayer, AnArchiveWithoutEntriesOpensForReadingAndAdding) {
  TTestOwner owner;
  TScratch scratch(L"noentries");
  // The archive is only the end record, with no entries; unpacking it succeeds and writes nothing.
  ASSERT_TRUE(UnpackCrafted(owner.get(), scratch, {})) << LSU8(owner.TakeError());
  EXPECT_TRUE(Tree(scratch / L"target").empty());
  // A zip of nothing but an empty file is such an archive; adding to it works.
  const std::wstring zipPath = scratch / L"z.zip";
  ASSERT_TRUE(WriteText(scratch / L"empty.txt", ""));
  ASSERT_TRUE(WriteText(scratch / L"a.txt", "a"));
  ASSERT_TRUE(ZipPaths(owner.get(), scratch.Path(), zipPath, {scratch / L"empty.txt"}));
  // The empty file is not added, so the archive has no entries.
  EXPECT_TRUE(ReadArchive(zipPath).empty());
  ASSERT_TRUE(ZipPaths(owner.get(), scratch.Path(), zipPath, {scratch / L"a.txt"}))
      << LSU8(owner.TakeError());
  EXPECT_EQ(ReadArchive(zipPath), (std::map<std::string, std::string>{{"a.txt", "a"}}));
}

TEST(ZipLayer, AnExistingTargetIsReplacedOrKeptAsAsked) {
  TTestOwner owner;
  TScratch scratch(L"exists");
  const std::wstring zipPath = scratch / L"z.zip";
  ASSERT_TRUE(WriteText(zipPath, CraftZip({{"a.txt", "from zip"}, {"b.txt", "from zip"}})));
  ASSERT_TRUE(WriteText(scratch / L"a.txt", "mine"));
  ASSERT_TRUE(WriteText(scratch / L"b.txt", "mine"));
  TTestZip* zip = new TTestZip(owner.get());
  // Answers yes only for b.txt, so a.txt keeps the local content and b.txt gets the archive's.
  zip->onExistOnDisk = [](const std::wstring& target, bool*) { return target.ends_with(L"b.txt"); };
  EXPECT_TRUE(zip->ExtractAll(zipPath, scratch.Path(), false));
  EXPECT_EQ(ReadText(scratch / L"a.txt"), "mine");
  EXPECT_EQ(ReadText(scratch / L"b.txt"), "from zip");
  // Setting stop ends the whole extraction at the first existing file, so the call returns false
  // and WasStopped is set.
  zip->onExistOnDisk = [](const std::wstring&, bool* stop) {
    *stop = true;
    return false;
  };
  EXPECT_FALSE(zip->ExtractAll(zipPath, scratch.Path(), false));
  EXPECT_TRUE(zip->WasStopped());
  zip->Release();
}

TEST(ZipLayer, AZipThatStaysReadOnlyCannotBeOpened) {
  TTestOwner owner;
  TScratch scratch(L"readonly");
  const std::wstring zipPath = scratch / L"z.zip";
  ASSERT_TRUE(WriteText(scratch / L"a.txt", "a"));
  ASSERT_TRUE(ZipPaths(owner.get(), scratch.Path(), zipPath, {scratch / L"a.txt"}));
  ASSERT_TRUE(SetFileAttributesW(zipPath.c_str(), FILE_ATTRIBUTE_READONLY));

  // Another writer lets it go within the wait: it opens.
  TLSZip* zip = new TLSZip(owner.get());
  // Clears the flag after 700 ms, while OpenZipFile on this thread is still waiting, so the open
  // succeeds.
  std::thread other([&] {
    Sleep(700);
    SetFileAttributesW(zipPath.c_str(), FILE_ATTRIBUTE_NORMAL);
  });
  EXPECT_TRUE(zip->OpenZipFile(scratch.Path(), zipPath, false, false, 6));
  other.join();
  // While it is written it is read-only for the others.
  EXPECT_NE(GetFileAttributesW(zipPath.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_TRUE(zip->CloseZipFile());
  // Closing clears the read-only flag that the open set.
  EXPECT_EQ(GetFileAttributesW(zipPath.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);

  // It stays read-only: after about two seconds the open fails with the read-only text.
  ASSERT_TRUE(SetFileAttributesW(zipPath.c_str(), FILE_ATTRIBUTE_READONLY));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(zip->OpenZipFile(scratch.Path(), zipPath, false, false, 6));
  // 1900 ms leaves some slack below the wait of about two seconds.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
  // The error must begin with the read-only text, formatted with the archive's path.
  EXPECT_EQ(owner.TakeError().find(LSFormatText(XLS_ERR_ZIP_READ_ONLY(owner.get()), zipPath)), 0u);
  zip->Release();
}

TEST(ZipLayer, WithoutTheLibraryZippingFailsWithTheMissingModuleTextAndLeavesNoZip) {
  TScratch scratch(L"nolib");
  // The tool runs from the scratch folder, where the library that sits beside the test program is
  // absent.
  const std::wstring tool = scratch / L"zip_tool.exe";
  ASSERT_TRUE(CopyFileW((LSProgramFolder() + L"\\zip_tool.exe").c_str(), tool.c_str(), FALSE));
  ASSERT_TRUE(WriteText(scratch / L"a.txt", "a"));
  const std::wstring zipPath = scratch / L"z.zip";
  const std::wstring errors = scratch / L"errors.txt";
  // The handle is inheritable and CreateProcessW passes TRUE for inheritance, so the tool's
  // standard error goes to errors.txt.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE errorFile =
      CreateFileW(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  std::wstring command = L"\"" + tool + L"\" zip \"" + scratch.Path() + L"\" \"" + zipPath + L"\" 6 \"" +
                         (scratch / L"a.txt") + L"\"";
  STARTUPINFOW si{sizeof si};
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdError = errorFile;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(
      CreateProcessW(tool.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
  // The parent closes its own copy once the child holds one, so the file is not kept open here.
  CloseHandle(errorFile);
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  // A tool still running after the wait reports STILL_ACTIVE, not 1, so this check fails as well
  // on a timeout.
  EXPECT_EQ(code, 1u);
  const std::wstring expected =
      LSFormatText(XLS_ERR_MODULE_MISSING(nullptr),
                   {L"ZIP-API", sizeof(void*) == 8 ? L"KVRPCpr32X64.DLL" : L"KVRPCpr32.dll"});
  EXPECT_EQ(ReadText(errors).find(LSU8(expected)), 0u) << ReadText(errors);
  // Only the three files remain: no z.zip and no temporary file.
  EXPECT_EQ(Tree(scratch.Path()),
            (std::map<std::wstring, std::string>{
                {L"a.txt", "a"}, {L"errors.txt", ReadText(errors)}, {L"zip_tool.exe", ReadText(tool)}}));
}

TEST(ZipLayer, AStoppedZipLeavesNoArchiveOrTheOldOne) {
  TTestOwner owner;
  TScratch scratch(L"stopped");
  ASSERT_TRUE(MakeTree(scratch.Path(), {{L"src\\1.txt", "1"}, {L"src\\2.txt", "2"}, {L"src\\3.txt", "3"}}));
  const std::wstring zipPath = scratch / L"z.zip";
  auto stoppedZip = [&](bool append) {
    TTestZip* zip = new TTestZip(owner.get());
    // Carries on while the index is below 3, so the add of src stops part-way.
    zip->onZipFile = [](const std::wstring&, uint64_t index) { return index < 3; };
    EXPECT_TRUE(zip->OpenZipFile(scratch.Path(), zipPath, false, append, 6));
    EXPECT_FALSE(zip->AddFilesAndDirectorys(zipPath, scratch / L"src", L"", 3));
    EXPECT_TRUE(zip->WasStopped());
    // The zip is abandoned, not closed: a new archive must vanish, and an appended one must stay
    // as it was.
    EXPECT_TRUE(zip->AbandonZipFile());
    zip->Release();
  };
  stoppedZip(false);
  // Without append, the abandoned zip leaves no file at all.
  EXPECT_FALSE(Exists(zipPath));
  ASSERT_TRUE(WriteText(scratch / L"old.txt", "old"));
  ASSERT_TRUE(ZipPaths(owner.get(), scratch.Path(), zipPath, {scratch / L"old.txt"}));
  const std::string before = ReadText(zipPath);
  stoppedZip(true);
  // With append, the earlier archive stays byte for byte as it was.
  EXPECT_EQ(ReadText(zipPath), before);
  // The read-only flag set during writing must also be cleared after abandoning.
  EXPECT_EQ(GetFileAttributesW(zipPath.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  for (const auto& [name, content] : Tree(scratch.Path()))
    EXPECT_EQ(name.find(L".~"), std::wstring::npos) << LSU8(name);
}

TEST(ZipLayer, TheZipItselfAndItsTemporaryFileAreNotAddedToIt) {
  TTestOwner owner;
  TScratch scratch(L"self");
  ASSERT_TRUE(WriteText(scratch / L"a.txt", "a"));
  const std::wstring zipPath = scratch / L"self.zip";
  // The root is the scratch folder's parent, and the scratch folder itself is added, so self.zip
  // and its temporary file lie inside what is being zipped.
  ASSERT_TRUE(ZipPaths(owner.get(), LSSplitPath(scratch.Path()).folder, zipPath, {scratch.Path()}));
  auto entries = ReadArchive(zipPath);
  EXPECT_EQ(entries.size(), 2u);  // the folder and a.txt
  // Entry names begin with the scratch folder's own name, because the root is its parent.
  EXPECT_EQ(entries.count(LSU8(LSSplitPath(scratch.Path()).name) + "/a.txt"), 1u);
}

TEST(ZipLayer, AFolderOutsideTheRootKeepsItsStructure) {
  TTestOwner owner;
  TScratch scratch(L"outside");
  ASSERT_TRUE(MakeTree(scratch.Path(), {{L"root\\in.txt", "in"}, {L"elsewhere\\x\\sub\\f.txt", "f"}}));
  const std::wstring zipPath = scratch / L"z.zip";
  // elsewhere\x lies outside the root and is stored from its own name down: x/ and everything
  // below it.
  ASSERT_TRUE(ZipPaths(owner.get(), scratch / L"root", zipPath,
                       {scratch / L"root\\in.txt", scratch / L"elsewhere\\x"}));
  EXPECT_EQ(ReadArchive(zipPath), (std::map<std::string, std::string>{
                                      {"in.txt", "in"}, {"x/", ""}, {"x/sub/", ""}, {"x/sub/f.txt", "f"}}));
}

TEST(CompressionLibrary, NamesCompareAsWindowsComparesThem) {
  TCprLibrary library;
  ASSERT_TRUE(library);
  // The export is looked up by name; if it is missing, the test fails instead of calling a null
  // pointer.
  auto compare = library.Get<kvrUnzStringFileNameCompareFn>("unzStringFileNameCompare");
  ASSERT_NE(compare, nullptr);
  const struct {
    const char* a;
    const char* b;
    bool sameIgnoringCase;
  } cases[] = {
      {"dir/a.txt", "DIR/A.TXT", true},
      {"Gr\xc3\xbc\xc3\x9f \xce\xa9.txt", "GR\xc3\x9c\xc3\x9f \xcf\x89.TXT", true},  // u-umlaut, omega
      {"stra\xc3\x9f"
       "e",
       "STRASSE", false},  // no folding beyond one character for one
      {"a.txt", "a.txt ", false},
      {"a/b", "a\\b", false},
      {"\xff\xfe", "\xff\xfe", true},  // not UTF-8: compared as bytes
      {"\xff\xfe", "\xff\xfd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a);
    // Ignored case and the default give the same answer in every case here.
    EXPECT_EQ(compare(c.a, c.b, KVRZ_CASE_IGNORED) == 0, c.sameIgnoringCase);
    EXPECT_EQ(compare(c.a, c.b, KVRZ_CASE_DEFAULT) == 0, c.sameIgnoringCase);
    // The case-sensitive comparison matches only identical bytes.
    EXPECT_EQ(compare(c.a, c.b, KVRZ_CASE_SENSITIVE) == 0, std::string(c.a) == c.b);
    // An order: the reverse comparison has the other sign.
    EXPECT_EQ(compare(c.a, c.b, KVRZ_CASE_IGNORED) > 0, compare(c.b, c.a, KVRZ_CASE_IGNORED) < 0);
  }
}

TEST(ZipLayer, TheArchiveNameOfASelectionLosesACryptExtensionAndEndsInZip) {
  const struct {
    const wchar_t* proposed;
    const wchar_t* name;
  } cases[] = {
      {L"C:\\work\\report.doc", L"C:\\work\\report.doc.zip"},
      {L"a.zip", L"a.zip"},
      {L"A.ZIP", L"A.ZIP"},
      {L"x.zip.cr2", L"x.zip"},
      {L"x.txt.SGN", L"x.txt.zip"},
      {L"x.sme.sgn", L"x.zip"},      // ".sgn" first, ".sme" last
      {L"x.sgn.sme", L"x.sgn.zip"},  // each is looked for once, in order
      {L"x.vsp7", L"x.zip"},
      {L".sgn", L".sgn.zip"},  // nothing would be left of the name
  };
  for (const auto& c : cases) EXPECT_EQ(LSZipNameForSelection(c.proposed), c.name) << LSU8(c.proposed);
}

TEST(ZipLayer, ASelectionIsNamedFromTheFolderThatHoldsItAll) {
  const struct {
    std::vector<std::wstring> selection;
    const wchar_t* target;
    const wchar_t* root;
    const wchar_t* proposal;
  } cases[] = {
      {{L"C:\\work\\report.doc"}, L"", L"C:\\work", L"C:\\work\\report.doc"},
      {{L"C:\\work\\docs\\"}, L"", L"C:\\work", L"C:\\work\\docs"},
      {{L"C:\\work\\a.txt", L"C:\\work\\sub\\b"}, L"", L"C:\\work", L"C:\\work\\work"},
      {{L"C:\\work\\x\\a", L"c:/WORK/y/b"}, L"", L"C:\\work", L"C:\\work\\work"},
      {{L"C:\\work\\ab", L"C:\\work\\a"}, L"", L"C:\\work", L"C:\\work\\work"},  // not by text
      {{L"C:\\a.txt", L"C:\\b"}, L"", L"C:\\", L"C:\\a.txt"},  // a drive: the first entry's name
      {{L"C:\\a.txt", L"D:\\b.txt"}, L"", L"", L"C:\\a.txt"},
      {{L"C:\\work\\a.txt", L"C:\\work\\b.txt"}, L"E:\\out", L"C:\\work", L"E:\\out\\work"},
  };
  for (const auto& c : cases) {
    // The common root and the proposed archive path are both checked for each selection.
    EXPECT_EQ(LSZipRootOfSelection(c.selection), c.root) << LSU8(c.selection.back());
    EXPECT_EQ(LSZipProposalForSelection(c.selection, c.target), c.proposal) << LSU8(c.selection.back());
  }
}

TEST(ZipLayer, ASelectionIsZippedWholeOrLeavesNoArchive) {
  TTestOwner owner;
  TScratch scratch(L"selection");
  ASSERT_TRUE(MakeTree(scratch.Path(), {{L"a.txt", "a"},
                                        {L"empty.txt", ""},
                                        {L"dir\\b.txt", "b"},
                                        {L"dir\\locked.txt", "locked"},
                                        {L"free\\c.txt", "c"}}));
  // Another program holds this file open without sharing: it cannot be read.
  HANDLE locked = CreateFileW((scratch / L"dir\\locked.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
  // Share mode 0 refuses every other open, and the handle stays open until all cases have run, so
  // each case finds the file locked.
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  const struct {
    const char* what;
    std::vector<std::wstring> selection;
    uint64_t stopAt;  // the file number at which the notification says stop; 0 never
    TLSZipOutcome outcome;
  } cases[] = {
      {"files and folders", {scratch / L"a.txt", scratch / L"free"}, 0, TLSZipOutcome::Done},
      {"only an empty file", {scratch / L"empty.txt"}, 0, TLSZipOutcome::NothingAdded},
      {"stopped at the second", {scratch / L"a.txt", scratch / L"free"}, 2, TLSZipOutcome::Cancelled},
      {"a path that is not there", {scratch / L"a.txt", scratch / L"gone.txt"}, 0, TLSZipOutcome::Failed},
      {"a file in a folder that cannot be read",
       {scratch / L"a.txt", scratch / L"dir"},
       0,
       TLSZipOutcome::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring zipPath = scratch / L"out.zip";
    TTestZip* zip = new TTestZip(owner.get());
    // Refuses only at the file whose number is stopAt.
    zip->onZipFile = [&](const std::wstring&, uint64_t index) { return index != c.stopAt; };
    EXPECT_EQ(zip->ZipSelection(scratch.Path(), zipPath, c.selection, 6, L"", 3), c.outcome);
    // WasStopped is set exactly for the cancelled outcome.
    EXPECT_EQ(zip->WasStopped(), c.outcome == TLSZipOutcome::Cancelled);
    zip->Release();
    const std::wstring error = owner.TakeError();
    // Only Failed records an error; NothingAdded and Cancelled leave none.
    EXPECT_EQ(error.empty(), c.outcome != TLSZipOutcome::Failed) << LSU8(error);
    if (c.outcome == TLSZipOutcome::Done) {
      EXPECT_EQ(ReadArchive(zipPath),
                (std::map<std::string, std::string>{{"a.txt", "a"}, {"free/", ""}, {"free/c.txt", "c"}}));
    }
    // An archive remains only when the outcome is Done.
    EXPECT_EQ(Exists(zipPath), c.outcome == TLSZipOutcome::Done);
    // Removed after each case, so the next case starts without out.zip.
    DeleteFileW(zipPath.c_str());
    for (const auto& [name, content] : Tree(scratch.Path()))
      EXPECT_EQ(name.find(L".~"), std::wstring::npos) << LSU8(name);
  }
  CloseHandle(locked);
}

TEST(ZipLayer, TheDestructorWaitsForBusySlots) {
  TTestOwner owner;
  TLSZip* zip = new TLSZip(owner.get());
  std::vector<int> slots;
  for (int i = 0; i < TLSZip::kSlotCount; ++i) slots.push_back(zip->AcquireSlot());
  // With all kSlotCount slots taken, one more request returns -1.
  EXPECT_EQ(zip->AcquireSlot(), -1);
  for (int slot : slots) {
    // Every slot except 5 is given back, so the destructor has one busy slot to wait for.
    if (slot != 5) zip->ReleaseSlot(slot);
  }
  std::thread worker([&] {
    // Another thread frees slot 5 after 400 ms.
    Sleep(400);
    zip->ReleaseSlot(5);
  });
  const auto start = std::chrono::steady_clock::now();
  zip->Release();
  // Release must block until the worker frees slot 5; 300 ms leaves slack below the 400 ms sleep.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  worker.join();
}

}  // namespace
