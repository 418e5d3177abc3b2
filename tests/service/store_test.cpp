// The watcher's parts in this process: storing one plain file (never over a
// stored file, never while someone else holds the plain file) and the key
// session it stores with (only the user's own, only of the box's key).
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "ambrel/stream.h"
#include "harness.h"
#include "ls/file.h"
#include "ls/trace.h"
#include "service/watcher.h"
#include "test_owner.h"

namespace {

using testfiles::Exists;
using testfiles::ReadBytes;
using testfiles::WriteBytes;

bool SameRecord(const ambrel::LS_DEVICE_KEY_TAG& a, const ambrel::LS_DEVICE_KEY_TAG& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

class StorePlainFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.Ready()); }

  std::wstring Path(const std::wstring& name) const { return folder_.Path(name); }
  bool Store(const std::wstring& name) { return LSStorePlainFile(owner_, record_, Path(name), nullptr); }
  bool Holds(const std::wstring& name, const std::vector<uint8_t>& plain) const {
    std::vector<uint8_t> back;
    return ambrel::DecryptBuffer(key_, ReadBytes(Path(name)), &back).ok() && back == plain;
  }

  testfiles::TScratchFolder folder_{L"AmbrelStore"};
  TTestOwner owner_{L"StoreTest.exe", L"software\\ostrel\\AMBREL"};
  ambrel::BoxKey key_ = ambrel::BoxKey::Generate();
  ambrel::LS_DEVICE_KEY_TAG record_ = svctest::SessionRecord(key_);
};

TEST_F(StorePlainFile, NeverReplacesAStoredFile) {
  const std::vector<uint8_t> older = svctest::RandomBytes(700), newer = svctest::RandomBytes(900);
  struct {
    const wchar_t* plain;
    std::vector<const wchar_t*> taken;  // stored names already there
    const wchar_t* stored;              // where the new one goes
  } const cases[] = {
      {L"report.docx", {}, L"report.docx.amb"},
      {L"report.docx", {L"report.docx.amb"}, L"report (2).docx.amb"},
      {L"report.docx", {L"report.docx.amb", L"report (2).docx.amb"}, L"report (3).docx.amb"},
      {L"README", {L"README.amb"}, L"README (2).amb"},
      {L".profile", {L".profile.amb"}, L".profile (2).amb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LSU8(c.stored));
    for (const wchar_t* name : c.taken) ASSERT_TRUE(WriteBytes(Path(name), older));
    ASSERT_TRUE(WriteBytes(Path(c.plain), newer));
    EXPECT_TRUE(Store(c.plain));
    EXPECT_FALSE(Exists(Path(c.plain)));
    EXPECT_TRUE(Holds(c.stored, newer));
    for (const wchar_t* name : c.taken) {
      EXPECT_EQ(ReadBytes(Path(name)), older) << LSU8(name);
      DeleteFileW(Path(name).c_str());
    }
    DeleteFileW(Path(c.stored).c_str());
  }
}

// A store cut short after its stored file was in place: the next one finds
// this very content there and only puts the plain file away.
TEST_F(StorePlainFile, AStoredFileOfTheSameContentIsNotDoubled) {
  const std::vector<uint8_t> plain = svctest::RandomBytes(70000);
  ASSERT_TRUE(WriteBytes(Path(L"twice.bin"), plain));
  ASSERT_TRUE(Store(L"twice.bin"));
  const std::vector<uint8_t> stored = ReadBytes(Path(L"twice.bin.amb"));
  ASSERT_TRUE(WriteBytes(Path(L"twice.bin"), plain));
  EXPECT_TRUE(Store(L"twice.bin"));
  EXPECT_FALSE(Exists(Path(L"twice.bin")));
  EXPECT_FALSE(Exists(Path(L"twice (2).bin.amb")));
  EXPECT_EQ(ReadBytes(Path(L"twice.bin.amb")), stored);
}

// The plain file is held with the right to rename it: a program that has it
// open without letting others rename it keeps it plain, and nothing is stored
// that its later writes would leave behind.
TEST_F(StorePlainFile, AFileHeldElsewhereStaysPlain) {
  const std::vector<uint8_t> plain = svctest::RandomBytes(5000);
  ASSERT_TRUE(WriteBytes(Path(L"open.txt"), plain));
  HANDLE reader = CreateFileW(Path(L"open.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(Store(L"open.txt"));
  EXPECT_FALSE(Exists(Path(L"open.txt.amb")));
  CloseHandle(reader);
  EXPECT_EQ(ReadBytes(Path(L"open.txt")), plain);
  EXPECT_TRUE(Store(L"open.txt"));
  EXPECT_TRUE(Holds(L"open.txt.amb", plain));
}

// The temporary files of a store (its sealed copy, the plain file put aside)
// lie in a work folder of the same drive: the stored file still lands beside
// the plain file and nothing stays behind. A work folder that cannot take them
// leaves the plain file as it was.
TEST_F(StorePlainFile, TheTemporaryFilesLieInTheWorkFolder) {
  const std::vector<uint8_t> plain = svctest::RandomBytes(3000);
  const std::wstring work = Path(kWatcherWorkFolder);
  ASSERT_TRUE(CreateDirectoryW(work.c_str(), nullptr));
  const struct {
    std::wstring folder;
    bool stored;
  } cases[] = {{work, true}, {Path(L"missing"), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(LSU8(c.folder));
    ASSERT_TRUE(WriteBytes(Path(L"doc.txt"), plain));
    EXPECT_EQ(LSStorePlainFile(owner_, record_, Path(L"doc.txt"), nullptr, nullptr, LS_WIPE_ONCE, c.folder),
              c.stored);
    if (c.stored) {
      EXPECT_TRUE(Holds(L"doc.txt.amb", plain));
      EXPECT_FALSE(Exists(Path(L"doc.txt")));
    } else {
      EXPECT_EQ(ReadBytes(Path(L"doc.txt")), plain);
      EXPECT_FALSE(Exists(Path(L"doc.txt.amb")));
    }
    EXPECT_EQ(testfiles::NamesIn(work), std::vector<std::wstring>{});
    DeleteFileW(Path(L"doc.txt.amb").c_str());
  }
}

// What a store cut short leaves ("*.~XXXXXXXX.tmp", in the watch folder or its
// work folder) goes when the watcher starts; everything else stays.
TEST_F(StorePlainFile, LeftoversOfAStoreCutShortGo) {
  const std::wstring work = Path(kWatcherWorkFolder);
  ASSERT_TRUE(CreateDirectoryW(work.c_str(), nullptr));
  const struct {
    std::wstring path;
    bool goes;
  } files[] = {
      {Path(L"a.txt.amb.~0123ABCD.tmp"), true},
      {work + L"\\b.txt.amb.~89abcdef.tmp", true},
      {work + L"\\c.txt.~00000000.tmp", true},
      {Path(L"a.txt"), false},
      {Path(L"d.~12.tmp"), false},
      {work + L"\\notes.txt", false},
  };
  for (const auto& file : files) ASSERT_TRUE(WriteBytes(file.path, {1, 2, 3}));
  LSWatcherCleanLeftovers(owner_, folder_.Path());
  for (const auto& file : files) EXPECT_EQ(Exists(file.path), !file.goes) << LSU8(file.path);
}

// The watcher's key session: a user's own hand-over, of the key that the box's
// key file holds, and only while it is handed over; another user of the same
// box gets none of it.
TEST(WatcherKeyCache, OnlyTheUsersSessionOfTheBoxsKey) {
  const ambrel::BoxKey oldKey = ambrel::BoxKey::Generate(), newKey = ambrel::BoxKey::Generate();
  const ambrel::LS_DEVICE_KEY_TAG oldRecord = svctest::SessionRecord(oldKey),
                                  newRecord = svctest::SessionRecord(newKey);
  const std::wstring first = L"S-1-5-21-1-2-3-1001", second = L"S-1-5-21-1-2-3-1002";
  const std::wstring root = L"D:\\Shared\\Ambrel";
  std::map<std::wstring, ambrel::LS_DEVICE_KEY_TAG> handOvers;  // per user
  std::wstring asking;
  auto handOver = [&](ambrel::LS_DEVICE_KEY_TAG* record) {
    const auto it = handOvers.find(asking);
    if (it == handOvers.end()) return false;
    *record = it->second;
    return true;
  };
  using R = TWatcherKeyCache::TResult;
  TWatcherKeyCache cache;
  const struct {
    const char* what;
    const std::wstring* user;
    const wchar_t* root;
    const ambrel::BoxKey* keyFile;                // whose id the key file holds
    const ambrel::LS_DEVICE_KEY_TAG* handedOver;  // the user's hand-over, or none
    R result;
    const ambrel::LS_DEVICE_KEY_TAG* record;
  } steps[] = {
      {"the first user's session", &first, root.c_str(), &oldKey, &oldRecord, R::Ok, &oldRecord},
      {"gone with the explorer's hand-over", &first, root.c_str(), &oldKey, nullptr, R::NoSession, nullptr},
      {"handed over again", &first, root.c_str(), &oldKey, &oldRecord, R::Ok, &oldRecord},
      {"a second user of the same box", &second, root.c_str(), &oldKey, nullptr, R::NoSession, nullptr},
      {"the first user's hand-over still there", &first, root.c_str(), &oldKey, &oldRecord, R::Ok,
       &oldRecord},
      {"another session handed over in its place", &first, root.c_str(), &oldKey, &newRecord, R::WrongKey,
       nullptr},
      {"key file replaced, old session at hand", &first, root.c_str(), &newKey, &oldRecord, R::WrongKey,
       nullptr},
      {"key file replaced, nothing at hand", &first, root.c_str(), &newKey, nullptr, R::NoSession, nullptr},
      {"the new key's session", &first, root.c_str(), &newKey, &newRecord, R::Ok, &newRecord},
      {"another box, nothing at hand", &first, L"E:\\Other\\Ambrel", &newKey, nullptr, R::NoSession, nullptr},
      {"back again: dropped with the switch", &first, root.c_str(), &newKey, nullptr, R::NoSession, nullptr},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    asking = *step.user;
    handOvers.erase(asking);
    if (step.handedOver) handOvers[asking] = *step.handedOver;
    ambrel::LS_DEVICE_KEY_TAG record = svctest::SessionRecord(newKey);  // whatever was there before
    EXPECT_EQ(cache.Take(*step.user, step.root, step.keyFile->id(), handOver, &record), step.result);
    const ambrel::LS_DEVICE_KEY_TAG none{};
    EXPECT_TRUE(SameRecord(record, step.record ? *step.record : none));
  }
}

}  // namespace
