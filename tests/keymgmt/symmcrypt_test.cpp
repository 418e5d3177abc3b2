// The file transform on real files: round trips, folders, and every way a call
// can fail without leaving a partial target or touching the source.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "ambrel/keyrecord.h"
#include "kvr/symmcrypt.h"
#include "ls/file.h"
#include "ls/trace.h"

namespace {

struct Session {
  ambrel::LS_DEVICE_KEY_TAG record{};
  Session() {
    ambrel::CryptoInit();
    ambrel::PackKeyMaterial(ambrel::BoxKey::Generate(), &record);
    record.keyLength = 32;
    record.method = ambrel::kMethodAmbrelStream;
    record.marker = ambrel::kKeyRecordMarker;
  }
};

struct SymmCrypt : ::testing::Test {
  TLSOwner* owner = GetLSOwnerHandle(L"SymmTest.exe", nullptr, nullptr, false, L"x");
  TLSCryptAPI context;
  Session box;
  std::wstring dir;

  SymmCrypt() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    dir = std::wstring(temp) + L"AmbrelSymm " + std::to_wstring(GetCurrentProcessId());
    GetTLSFile(owner)->CreateDir(dir);
    DoSymmCryptInit(owner, &context);
  }
  ~SymmCrypt() override {
    DoSymmCryptClose(owner, KVR_CLOSE_RELEASE, &context);
    TLSTree(owner).DoRemoveDirs(dir, 0, true);
    owner->Release();
  }

  bool Run(DWORD cmd, const std::wstring& from, const std::wstring& to, const Session& key,
           std::atomic<bool>* cancel = nullptr) {
    owner->ErrHandler()->Clear();
    return DoSymmCrypt(owner, &context, cmd, key.record.method, from, to, 1, 1,
                       key.record.keyMaterial, key.record.keyLength, true, cancel);
  }
  std::wstring Detail() { return owner->ErrHandler()->Get().detail; }
  std::wstring P(const std::wstring& name) const { return dir + L"\\" + name; }
};

void Write(const std::wstring& path, const std::string& content) {
  std::ofstream(path.c_str(), std::ios::binary) << content;
}

std::string Read(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::wstring> Names(const std::wstring& folder) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (wcscmp(data.cFileName, L".") && wcscmp(data.cFileName, L"..")) names.insert(data.cFileName);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST_F(SymmCrypt, FilesRoundTripAndReplaceTheirTarget) {
  const std::string content(3 * 65536 + 17, 'x');
  Write(P(L"Grüße Ω 日本.txt"), content);
  Write(P(L"Grüße Ω 日本.txt.amb"), "an older stored version");
  ASSERT_TRUE(Run(KVR_CMD_ENCRYPT, P(L"Grüße Ω 日本.txt"), P(L"Grüße Ω 日本.txt.amb"), box));
  EXPECT_NE(Read(P(L"Grüße Ω 日本.txt.amb")), "an older stored version");
  EXPECT_EQ(Read(P(L"Grüße Ω 日本.txt")), content);  // the source stays
  ASSERT_TRUE(Run(KVR_CMD_DECRYPT, P(L"Grüße Ω 日本.txt.amb"), P(L"back.txt"), box));
  EXPECT_EQ(Read(P(L"back.txt")), content);
  EXPECT_EQ(Names(dir), (std::set<std::wstring>{L"Grüße Ω 日本.txt", L"Grüße Ω 日本.txt.amb",
                                                 L"back.txt"}));
}

TEST_F(SymmCrypt, FoldersKeepTheirTree) {
  GetTLSFile(owner)->CreateDir(P(L"plain\\sub\\Ω"));
  Write(P(L"plain\\a.txt"), "a");
  Write(P(L"plain\\sub\\Ω\\b.doc"), "");
  ASSERT_TRUE(Run(KVR_CMD_ENCRYPT, P(L"plain"), P(L"stored"), box));
  EXPECT_TRUE(Exists(P(L"stored\\a.txt.amb")));
  EXPECT_TRUE(Exists(P(L"stored\\sub\\Ω\\b.doc.amb")));
  Write(P(L"stored\\stray.txt"), "not a stored file");
  ASSERT_TRUE(Run(KVR_CMD_DECRYPT, P(L"stored"), P(L"out"), box));
  EXPECT_EQ(Read(P(L"out\\a.txt")), "a");
  EXPECT_TRUE(Exists(P(L"out\\sub\\Ω\\b.doc")));
  EXPECT_FALSE(Exists(P(L"out\\stray.txt")));
}

TEST_F(SymmCrypt, FailuresLeaveNoTargetAndKeepTheSource) {
  Write(P(L"plain.txt"), std::string(200000, 'p'));
  ASSERT_TRUE(Run(KVR_CMD_ENCRYPT, P(L"plain.txt"), P(L"good.amb"), box));
  const std::string sealed = Read(P(L"good.amb"));
  std::string flipped = sealed;
  flipped[100000] ^= 0x01;
  Write(P(L"flipped.amb"), flipped);
  Write(P(L"cut.amb"), sealed.substr(0, 65536 + 56 + 16));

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
      {"no session key", KVR_CMD_ENCRYPT, P(L"plain.txt"), P(L"t5.amb"), &noKey, nullptr,
       L"not unlocked"},
      {"target folder missing", KVR_CMD_ENCRYPT, P(L"plain.txt"), P(L"missing\\t6.amb"), &box,
       nullptr, nullptr},
      {"source missing", KVR_CMD_ENCRYPT, P(L"nothing.txt"), P(L"t7.amb"), &box, nullptr, nullptr},
      {"source is target", KVR_CMD_ENCRYPT, P(L"plain.txt"), P(L"PLAIN.TXT"), &box, nullptr,
       nullptr},
      {"cancelled", KVR_CMD_ENCRYPT, P(L"plain.txt"), P(L"t8.amb"), &box, &cancelled, nullptr},
  };
  const auto before = Names(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Run(c.cmd, c.from, c.to, *c.key, c.cancel));
    if (c.detailPart) {
      EXPECT_NE(Detail().find(c.detailPart), std::wstring::npos) << LSU8(Detail());
    }
    EXPECT_EQ(Names(dir), before);  // no target, no temporary file
  }
  EXPECT_EQ(Read(P(L"plain.txt")), std::string(200000, 'p'));
}

TEST_F(SymmCrypt, TargetHeldByAnotherProgramStaysAsItWas) {
  Write(P(L"plain.txt"), "new content");
  Write(P(L"kept.amb"), "the stored version");
  // Readable, but another program (a backup, a scanner) keeps it from being replaced.
  HANDLE holder = CreateFileW(P(L"kept.amb").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(Run(KVR_CMD_ENCRYPT, P(L"plain.txt"), P(L"kept.amb"), box));
  CloseHandle(holder);
  EXPECT_EQ(Read(P(L"kept.amb")), "the stored version");
  EXPECT_EQ(Names(dir), (std::set<std::wstring>{L"plain.txt", L"kept.amb"}));
}

TEST_F(SymmCrypt, LockedSourceIsRefused) {
  Write(P(L"busy.txt"), "being written");
  HANDLE writer = CreateFileW(P(L"busy.txt").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(Run(KVR_CMD_ENCRYPT, P(L"busy.txt"), P(L"busy.txt.amb"), box));
  EXPECT_EQ(owner->ErrHandler()->Get().code, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(writer);
  EXPECT_FALSE(Exists(P(L"busy.txt.amb")));
}

}  // namespace
