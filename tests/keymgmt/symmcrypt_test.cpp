// The file transform on real files: round trips, folders, and every way a call
// can fail without leaving a partial target or touching the source.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "ambrel/keyrecord.h"
#include "files.h"
#include "kvr/symmcrypt.h"
#include "ls/file.h"
#include "ls/trace.h"
#include "test_owner.h"

namespace {

// Builds a key record for the stream method from a key made by BoxKey::Generate, after CryptoInit
// has run. A second Session gives the key that the "another box's key" case expects to be refused.
struct Session {
  ambrel::LS_DEVICE_KEY_TAG record{};
  Session() {
    ambrel::CryptoInit();
    ambrel::PackKeyMaterial(ambrel::BoxKey::Generate(), &record);
    // Set after packing: Run passes keyLength together with keyMaterial, so the transform uses 32
    // bytes of the material.
    record.keyLength = 32;
    record.method = ambrel::kMethodAmbrelStream;
    record.marker = ambrel::kKeyRecordMarker;
  }
};

// Each test gets its own owner, a context initialised in the constructor and released with
// KVR_CLOSE_RELEASE in the destructor, a key and a scratch folder. dir is declared after folder,
// so it is initialised from a folder that already exists.
struct SymmCrypt : ::testing::Test {
  TTestOwner owner{L"SymmTest.exe", L"x"};
  TLSCryptAPI context;
  Session box;
  testfiles::TScratchFolder folder{L"AmbrelSymm"};
  const std::wstring dir = folder.Path();

  SymmCrypt() { DoSymmCryptInit(owner, &context); }
  ~SymmCrypt() override { DoSymmCryptClose(owner, KVR_CLOSE_RELEASE, &context); }

  // Clears the owner's recorded error first, so Detail() and the error code show only this call.
  // The key's method, material and length come from the session record, and a null cancel means
  // the call cannot be cancelled.
  bool Run(DWORD cmd, const std::wstring& from, const std::wstring& to, const Session& key,
           std::atomic<bool>* cancel = nullptr) {
    owner->ErrHandler()->Clear();
    return DoSymmCrypt(owner, &context, cmd, key.record.method, from, to, 1, 1, key.record.keyMaterial,
                       key.record.keyLength, true, cancel);
  }
  std::wstring Detail() { return owner->ErrHandler()->Get().detail; }
  std::wstring P(const std::wstring& name) const { return folder.Path(name); }
};

using testfiles::Exists;
using testfiles::NamesIn;
using testfiles::ReadText;
using testfiles::WriteText;

// 3 * 65536 + 17 = 196625 bytes, so the content does not end on a 65536-byte boundary. The
// non-ASCII name exercises wide paths. The existing .amb target must be replaced, and the final
// listing shows that no temporary file is left behind.
TEST_F(SymmCrypt, FilesRoundTripAndReplaceTheirTarget) {
  const std::string content(3 * 65536 + 17, 'x');
  WriteText(P(L"Grüße Ω 日本.txt"), content);
  WriteText(P(L"Grüße Ω 日本.txt.amb"), "an older stored version");
  ASSERT_TRUE(Run(KVR_CMD_ENCRYPT, P(L"Grüße Ω 日本.txt"), P(L"Grüße Ω 日本.txt.amb"), box));
  EXPECT_NE(ReadText(P(L"Grüße Ω 日本.txt.amb")), "an older stored version");
  EXPECT_EQ(ReadText(P(L"Grüße Ω 日本.txt")), content);  // the source stays
  ASSERT_TRUE(Run(KVR_CMD_DECRYPT, P(L"Grüße Ω 日本.txt.amb"), P(L"back.txt"), box));
  EXPECT_EQ(ReadText(P(L"back.txt")), content);
  EXPECT_EQ(NamesIn(dir),
            (std::vector<std::wstring>{L"Grüße Ω 日本.txt", L"Grüße Ω 日本.txt.amb", L"back.txt"}));
}

// Encrypting a folder mirrors its subtree and adds .amb to each file, including the empty one. On
// decrypt, stray.txt has no stored form and no out\stray.txt is made.
TEST_F(SymmCrypt, FoldersKeepTheirTree) {
  GetTLSFile(owner)->CreateDir(P(L"plain\\sub\\Ω"));
  WriteText(P(L"plain\\a.txt"), "a");
  WriteText(P(L"plain\\sub\\Ω\\b.doc"), "");
  ASSERT_TRUE(Run(KVR_CMD_ENCRYPT, P(L"plain"), P(L"stored"), box));
  EXPECT_TRUE(Exists(P(L"stored\\a.txt.amb")));
  EXPECT_TRUE(Exists(P(L"stored\\sub\\Ω\\b.doc.amb")));
  WriteText(P(L"stored\\stray.txt"), "not a stored file");
  ASSERT_TRUE(Run(KVR_CMD_DECRYPT, P(L"stored"), P(L"out"), box));
  EXPECT_EQ(ReadText(P(L"out\\a.txt")), "a");
  EXPECT_TRUE(Exists(P(L"out\\sub\\Ω\\b.doc")));
  EXPECT_FALSE(Exists(P(L"out\\stray.txt")));
}

// A cancel that comes while a folder is under way fails the call, and the
// files after it are not made.
TEST_F(SymmCrypt, AFolderCancelledBetweenItsFilesFails) {
  // The progress callback raises the cancel flag at its first report, so the transform stops
  // between files and exactly one entry is found in the stored folder.
  GetTLSFile(owner)->CreateDir(P(L"plain"));
  WriteText(P(L"plain\\a.txt"), "a");
  WriteText(P(L"plain\\b.txt"), "b");
  std::atomic<bool> cancel{false};
  context.progress = [&cancel](const std::wstring&, uint64_t, uint64_t) { cancel = true; };
  EXPECT_FALSE(Run(KVR_CMD_ENCRYPT, P(L"plain"), P(L"stored"), box, &cancel));
  EXPECT_EQ(NamesIn(P(L"stored")).size(), 1u);
}

// A batch ends with what it set on the context: its progress report (which may
// refer to what is gone by then) and its extension; the context stays ready.
TEST_F(SymmCrypt, ClosingABatchEndsWhatItSetAndKeepsTheContext) {
  // Replaces the default extension and adds a progress callback. After KVR_CLOSE_BATCH the
  // callback is empty, the extension is ".amb" again and initialised is still true, so the next
  // Run works without a new DoSymmCryptInit.
  int reports = 0;
  context.extension = L".box";
  context.progress = [&reports](const std::wstring&, uint64_t, uint64_t) { ++reports; };
  WriteText(P(L"a.txt"), "a");
  ASSERT_TRUE(Run(KVR_CMD_ENCRYPT, P(L"a.txt"), P(L"a.txt.box"), box));
  EXPECT_GT(reports, 0);
  ASSERT_TRUE(DoSymmCryptClose(owner, KVR_CLOSE_BATCH, &context));
  EXPECT_FALSE(context.progress);
  EXPECT_EQ(std::wstring(context.extension), L".amb");
  EXPECT_TRUE(context.initialised);

  GetTLSFile(owner)->CreateDir(P(L"plain"));
  WriteText(P(L"plain\\b.txt"), "b");
  ASSERT_TRUE(Run(KVR_CMD_ENCRYPT, P(L"plain"), P(L"stored"), box));  // no new init
  EXPECT_TRUE(Exists(P(L"stored\\b.txt.amb")));
  // An unknown close code and a null context are both refused.
  EXPECT_FALSE(DoSymmCryptClose(owner, 99, &context));
  EXPECT_FALSE(DoSymmCryptClose(owner, KVR_CLOSE_BATCH, nullptr));
}

// Stores one file, then derives damaged copies: one with a single bit flipped at offset 100000 and
// one holding only a prefix of the stored file. noKey has zeroed key material, and the cancelled
// flag is already true before its call. "PLAIN.TXT" differs from the source only in case.
TEST_F(SymmCrypt, FailuresLeaveNoTargetAndKeepTheSource) {
  WriteText(P(L"plain.txt"), std::string(200000, 'p'));
  ASSERT_TRUE(Run(KVR_CMD_ENCRYPT, P(L"plain.txt"), P(L"good.amb"), box));
  const std::string sealed = ReadText(P(L"good.amb"));
  std::string flipped = sealed;
  flipped[100000] ^= 0x01;
  WriteText(P(L"flipped.amb"), flipped);
  WriteText(P(L"cut.amb"), sealed.substr(0, 65536 + 56 + 16));

  Session otherBox;
  Session noKey;
  std::memset(noKey.record.keyMaterial, 0, sizeof noKey.record.keyMaterial);
  std::atomic<bool> cancelled{true};

  const struct Case {
    const char* what;
    DWORD cmd;
    std::wstring from, to;
    const Session* key;
    std::atomic<bool>* cancel;
    const wchar_t* detailPart;  // in the recorded error, or null
  } cases[] = {
      {"another box's key", KVR_CMD_DECRYPT, P(L"good.amb"), P(L"t1.txt"), &otherBox, nullptr,
       L"another box"},
      {"a flipped bit", KVR_CMD_DECRYPT, P(L"flipped.amb"), P(L"t2.txt"), &box, nullptr, nullptr},
      {"a cut file", KVR_CMD_DECRYPT, P(L"cut.amb"), P(L"t3.txt"), &box, nullptr, nullptr},
      {"not a stored file", KVR_CMD_DECRYPT, P(L"plain.txt"), P(L"t4.txt"), &box, nullptr, nullptr},
      {"no session key", KVR_CMD_ENCRYPT, P(L"plain.txt"), P(L"t5.amb"), &noKey, nullptr, L"not unlocked"},
      {"target folder missing", KVR_CMD_ENCRYPT, P(L"plain.txt"), P(L"missing\\t6.amb"), &box, nullptr,
       nullptr},
      {"source missing", KVR_CMD_ENCRYPT, P(L"nothing.txt"), P(L"t7.amb"), &box, nullptr, nullptr},
      {"source is target", KVR_CMD_ENCRYPT, P(L"plain.txt"), P(L"PLAIN.TXT"), &box, nullptr, nullptr},
      {"cancelled", KVR_CMD_ENCRYPT, P(L"plain.txt"), P(L"t8.amb"), &box, &cancelled, nullptr},
  };
  // Taken once, after the damaged copies are written, so every case must leave exactly this
  // listing: no target and no temporary file.
  const auto before = NamesIn(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Run(c.cmd, c.from, c.to, *c.key, c.cancel));
    if (c.detailPart) {
      EXPECT_NE(Detail().find(c.detailPart), std::wstring::npos) << LSU8(Detail());
    }
    EXPECT_EQ(NamesIn(dir), before);  // no target, no temporary file
  }
  EXPECT_EQ(ReadText(P(L"plain.txt")), std::string(200000, 'p'));
}

// The holder opens the target with FILE_SHARE_READ only, so no one else may write or delete it.
// The encrypt fails, and the old content and the listing stay as they were.
TEST_F(SymmCrypt, TargetHeldByAnotherProgramStaysAsItWas) {
  WriteText(P(L"plain.txt"), "new content");
  WriteText(P(L"kept.amb"), "the stored version");
  // Readable, but another program (a backup, a scanner) keeps it from being replaced.
  HANDLE holder = CreateFileW(P(L"kept.amb").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(Run(KVR_CMD_ENCRYPT, P(L"plain.txt"), P(L"kept.amb"), box));
  CloseHandle(holder);
  EXPECT_EQ(ReadText(P(L"kept.amb")), "the stored version");
  EXPECT_EQ(NamesIn(dir), (std::vector<std::wstring>{L"kept.amb", L"plain.txt"}));
}

// Share mode 0 blocks every other open. The recorded error code must be ERROR_SHARING_VIOLATION,
// and no target appears.
TEST_F(SymmCrypt, LockedSourceIsRefused) {
  WriteText(P(L"busy.txt"), "being written");
  HANDLE writer = CreateFileW(P(L"busy.txt").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(Run(KVR_CMD_ENCRYPT, P(L"busy.txt"), P(L"busy.txt.amb"), box));
  EXPECT_EQ(owner->ErrHandler()->Get().code, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(writer);
  EXPECT_FALSE(Exists(P(L"busy.txt.amb")));
}

}  // namespace
