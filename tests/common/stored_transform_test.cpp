// The transform between plain and stored files that DoSymmCrypt and
// LSDoSymmCrypt share: a file and a folder tree both ways, and every way an
// item ends early, which must leave no partial file under any name and an
// existing target as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "ambrel/stream.h"
#include "files.h"
#include "ls/file.h"
#include "ls/stored_transform.h"
#include "test_owner.h"

namespace {

using testfiles::Exists;
using testfiles::FilesBelow;
using testfiles::NamesIn;
using testfiles::ReadText;
using testfiles::WriteText;

struct StoredTransform : ::testing::Test {
  TTestOwner owner{L"StoredTest.exe", L"x"};
  testfiles::TScratchFolder folder{L"AmbrelStored"};
  ambrel::BoxKey key = (ambrel::CryptoInit(), ambrel::BoxKey::Generate());
  std::atomic<bool> cancel{false};
  std::vector<TLSStoreFailure> failures;
  std::vector<std::wstring> done;
  bool goOn = true;  // what the sink answers to a failure
  TLSStoreSink sink;

  StoredTransform() {
    sink.cancel = &cancel;
    sink.failed = [this](const TLSStoreFailure& failure) {
      failures.push_back(failure);
      return goOn;
    };
    sink.done = [this](const std::wstring& source, const std::wstring&) { done.push_back(source); };
  }
  TLSStoreResult Run(TLSStoreWay way, const std::wstring& from, const std::wstring& to,
                     const ambrel::BoxKey* with = nullptr) {
    failures.clear();
    done.clear();
    return LSTransformStored(owner, way, with ? *with : key, P(from), P(to), TLSStoreOptions(), sink);
  }
  std::wstring P(const std::wstring& name) const { return folder.Path(name); }
};

TEST_F(StoredTransform, AFolderTreeGoesThereAndBack) {
  GetTLSFile(owner)->CreateDir(P(L"plain\\Grüße Ω\\日本\\leer"));
  WriteText(P(L"plain\\a.txt"), "a");
  WriteText(P(L"plain\\Grüße Ω\\日本\\b ü.doc"), std::string(200000, 'b'));
  WriteText(P(L"plain\\Grüße Ω\\empty.txt"), "");
  ASSERT_EQ(Run(TLSStoreWay::Encrypt, L"plain", L"stored"), TLSStoreResult::Done);
  EXPECT_EQ(
      FilesBelow(P(L"stored")),
      (std::vector<std::wstring>{L"Grüße Ω\\empty.txt.amb", L"Grüße Ω\\日本\\b ü.doc.amb", L"a.txt.amb"}));
  EXPECT_TRUE(Exists(P(L"stored\\Grüße Ω\\日本\\leer")));
  EXPECT_EQ(done.size(), 3u);

  // Decrypting takes only stored files, and not one named just by the extension.
  WriteText(P(L"stored\\stray.txt"), "not a stored file");
  WriteText(P(L"stored\\.amb"), "no name of its own");
  ASSERT_EQ(Run(TLSStoreWay::Decrypt, L"stored", L"back"), TLSStoreResult::Done);
  EXPECT_EQ(FilesBelow(P(L"back")), FilesBelow(P(L"plain")));
  EXPECT_EQ(ReadText(P(L"back\\Grüße Ω\\日本\\b ü.doc")), std::string(200000, 'b'));
  EXPECT_TRUE(Exists(P(L"back\\Grüße Ω\\日本\\leer")));
  EXPECT_TRUE(failures.empty());
}

// Each way an item ends early, on a file over an existing target: the target
// keeps its content, nothing else appears, the source stays, and the failure
// names the item and why.
TEST_F(StoredTransform, AnItemThatEndsEarlyLeavesTheTargetAsItWas) {
  const std::string content(300000, 'p');  // several batches: a cancel lands midway
  WriteText(P(L"plain.txt"), content);
  ASSERT_EQ(Run(TLSStoreWay::Encrypt, L"plain.txt", L"good.amb"), TLSStoreResult::Done);
  std::string damaged = ReadText(P(L"good.amb"));
  damaged[damaged.size() - 20] ^= 0x01;  // in the last chunk: everything before it decrypts
  WriteText(P(L"damaged.amb"), damaged);
  WriteText(P(L"old.txt"), "the old plain file");
  WriteText(P(L"old.amb"), "the old stored file");
  const ambrel::BoxKey otherKey = ambrel::BoxKey::Generate();

  const struct Case {
    const char* what;
    TLSStoreWay way;
    const wchar_t *from, *to;
    const ambrel::BoxKey* key;
    bool cancelMidway;
    TLSStoreResult result;
    const wchar_t* at;  // the path the failure names (null: no failure reported)
    ambrel::StreamError stream;
    DWORD code;
  } cases[] = {
      {"another key", TLSStoreWay::Decrypt, L"good.amb", L"old.txt", &otherKey, false, TLSStoreResult::Failed,
       L"good.amb", ambrel::StreamError::WrongBox, 0},
      {"a damaged last chunk", TLSStoreWay::Decrypt, L"damaged.amb", L"old.txt", nullptr, false,
       TLSStoreResult::Failed, L"damaged.amb", ambrel::StreamError::Corrupt, 0},
      {"not a stored file", TLSStoreWay::Decrypt, L"plain.txt", L"old.txt", nullptr, false,
       TLSStoreResult::Failed, L"plain.txt", ambrel::StreamError::NotAmbrel, 0},
      {"cancelled while encrypting", TLSStoreWay::Encrypt, L"plain.txt", L"old.amb", nullptr, true,
       TLSStoreResult::Cancelled, nullptr, ambrel::StreamError::Ok, 0},
      {"cancelled while decrypting", TLSStoreWay::Decrypt, L"good.amb", L"old.txt", nullptr, true,
       TLSStoreResult::Cancelled, nullptr, ambrel::StreamError::Ok, 0},
      {"source is target", TLSStoreWay::Encrypt, L"old.amb", L"OLD.AMB", nullptr, false,
       TLSStoreResult::Failed, L"OLD.AMB", ambrel::StreamError::Ok, ERROR_INVALID_PARAMETER},
      {"source missing", TLSStoreWay::Encrypt, L"nothing.txt", L"old.amb", nullptr, false,
       TLSStoreResult::Failed, L"nothing.txt", ambrel::StreamError::Ok, ERROR_FILE_NOT_FOUND},
  };
  const auto before = NamesIn(folder.Path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cancel = false;
    int reports = 0;
    sink.progress = [&](const std::wstring&, uint64_t, uint64_t) {
      cancel = c.cancelMidway && ++reports == 1;
    };
    EXPECT_EQ(Run(c.way, c.from, c.to, c.key), c.result);
    EXPECT_EQ(NamesIn(folder.Path()), before);  // no target, no temporary file
    EXPECT_EQ(ReadText(P(L"old.txt")), "the old plain file");
    EXPECT_EQ(ReadText(P(L"old.amb")), "the old stored file");
    EXPECT_TRUE(done.empty());
    if (c.cancelMidway) {
      EXPECT_EQ(reports, 1);
    }
    ASSERT_EQ(failures.size(), c.at ? 1u : 0u);
    if (c.at) {
      EXPECT_EQ(failures[0].path, P(c.at));
      EXPECT_EQ(failures[0].stream, c.stream);
      EXPECT_EQ(failures[0].code, c.code);
    }
  }
  EXPECT_EQ(ReadText(P(L"plain.txt")), content);
}

// In a folder, the sink decides whether the rest is still tried after a
// failure; a cancel ends the folder before its next item.
TEST_F(StoredTransform, AFolderGoesOnOrEndsAsTheSinkSays) {
  GetTLSFile(owner)->CreateDir(P(L"plain"));
  for (const wchar_t* name : {L"1.txt", L"2.txt", L"3.txt"})
    WriteText(P(std::wstring(L"plain\\") + name), "x");
  ASSERT_EQ(Run(TLSStoreWay::Encrypt, L"plain", L"stored"), TLSStoreResult::Done);
  WriteText(P(L"stored\\2.txt.amb"), "damaged");

  goOn = true;
  EXPECT_EQ(Run(TLSStoreWay::Decrypt, L"stored", L"all"), TLSStoreResult::Failed);
  EXPECT_EQ(failures.size(), 1u);
  EXPECT_EQ(NamesIn(P(L"all")), (std::vector<std::wstring>{L"1.txt", L"3.txt"}));

  goOn = false;
  EXPECT_EQ(Run(TLSStoreWay::Decrypt, L"stored", L"first"), TLSStoreResult::Failed);
  EXPECT_EQ(failures.size(), 1u);
  EXPECT_LT(done.size(), 2u);  // what the listing gave before the damaged file, and nothing after it
  EXPECT_EQ(NamesIn(P(L"first")).size(), done.size());

  sink.done = [this](const std::wstring& source, const std::wstring&) {
    done.push_back(source);
    cancel = true;
  };
  EXPECT_EQ(Run(TLSStoreWay::Encrypt, L"plain", L"cut"), TLSStoreResult::Cancelled);
  EXPECT_EQ(done.size(), 1u);
  EXPECT_EQ(NamesIn(P(L"cut")).size(), 1u);
  EXPECT_TRUE(failures.empty());
}

}  // namespace
