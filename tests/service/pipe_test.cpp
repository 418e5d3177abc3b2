// The pipe server in this process, on its own pipe, with the caller's identity
// played by the test: every operation, both record layouts, broken records,
// and what an ordinary caller may not do.
#include <gtest/gtest.h>

#include <cstring>

#include "ls/reg.h"
#include "ls/trace.h"
#include "pipe_server.h"
#include "user_session.h"

namespace {

constexpr uint32_t kHKCU = 0x80000001, kHKLM = 0x80000002, kHKU = 0x80000003;
constexpr wchar_t kTestKey[] = L"software\\ostrel\\PIPETEST";

// Where the fields lie on the wire: root, S1, S2, S3, type, length, total.
struct TWire {
  size_t rootSize, s1, s2, s3, type, length, total;
};
constexpr TWire kWire32{4, 4, 517, 1030, 1544, 1548, 1552};
constexpr TWire kWire64{8, 8, 521, 1034, 1548, 1552, 1560};
constexpr TWire kWire = sizeof(void*) == 8 ? kWire64 : kWire32;

std::vector<uint8_t> Record(const TWire& wire, uint32_t root, const std::string& s1,
                            const std::string& s2, const std::string& s3, uint32_t type,
                            uint32_t length = 0) {
  std::vector<uint8_t> r(wire.total, 0xCC);  // padding is whatever the client had
  // A 64-bit client's predefined key handles are sign-extended.
  const uint64_t handle = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(root)));
  std::memcpy(r.data(), &handle, wire.rootSize);
  for (auto [offset, text] : {std::pair{wire.s1, &s1}, {wire.s2, &s2}, {wire.s3, &s3}}) {
    std::memset(&r[offset], 0, 513);
    std::memcpy(&r[offset], text->data(), text->size());
  }
  std::memcpy(&r[wire.type], &type, 4);
  std::memcpy(&r[wire.length], &length, 4);
  return r;
}

TLSPipeCaller g_caller;
bool PlayedCaller(HANDLE, TLSPipeCaller* caller) {
  *caller = g_caller;
  caller->token = nullptr;
  return true;
}

std::wstring OwnSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  std::wstring sid = LSTokenUserSid(token);
  CloseHandle(token);
  return sid;
}

struct TReply {
  bool replied = false;
  std::string text;
};

class PipeServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    owner_ = GetLSOwnerHandle(L"PipeTest.exe", nullptr, nullptr, false,
                              L"software\\ostrel\\AMBRELPIPETEST");
    service_ = new TLSSer(owner_, nullptr, false, false);
    LSSetPipeCallerSource(&PlayedCaller);
    running_ = true;
    server_ = new TSerThread(owner_, service_);
    server_->pStop = &running_;
    ASSERT_TRUE(LSStartSerThread(server_, &LSPipeServerThread));
  }
  static void TearDownTestSuite() {
    running_ = false;
    WaitForSingleObject(server_->hThread, 10000);
    server_->Release();
    service_->Release();
    owner_->Release();
    LSSetPipeCallerSource(nullptr);
  }
  void SetUp() override {
    g_caller = TLSPipeCaller{OwnSid(), false, nullptr};
    Clean();
  }
  void TearDown() override { Clean(); }
  static void Clean() {
    TLSReg reg(nullptr);
    reg.DelRegKey(HKEY_LOCAL_MACHINE, kTestKey);
    reg.DelRegKey(HKEY_LOCAL_MACHINE, L"Software\\X");
    reg.DelRegKey(HKEY_CURRENT_USER, kTestKey);
    reg.DelRegKey(HKEY_CURRENT_USER, L"System\\WOW6432Common\\KVR64TO32");
    reg.DelRegKey(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\AmbrelPipeTest");
  }

  // One request: the header, then `body` cut to `send` bytes; the reply if any.
  static TReply Send(uint32_t command, const std::vector<uint8_t>& body,
                     size_t send = static_cast<size_t>(-1), size_t headerBytes = 8) {
    TReply reply;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int i = 0; i < 50 && pipe == INVALID_HANDLE_VALUE; ++i) {
      pipe = CreateFileW(L"\\\\.\\pipe\\kvrctrl", GENERIC_READ | FILE_WRITE_DATA, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
      if (pipe == INVALID_HANDLE_VALUE) Sleep(100);
    }
    if (pipe == INVALID_HANDLE_VALUE) return reply;
    std::vector<uint8_t> bytes(8, 0);
    std::memcpy(bytes.data(), &command, 4);
    bytes.resize(headerBytes);
    bytes.insert(bytes.end(), body.begin(), body.begin() + std::min(send, body.size()));
    DWORD n = 0;
    WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    const bool complete = headerBytes == 8 && send >= body.size() && (body.size() || command != 32);
    if (complete) {
      char buffer[512];
      while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        reply.replied = true;
        reply.text.append(buffer, n);
      }
    }
    CloseHandle(pipe);
    if (!reply.text.empty() && reply.text.back() == '\0') reply.text.pop_back();
    return reply;
  }
  static TReply Send32(uint32_t root, const std::string& s1, const std::string& s2,
                       const std::string& s3, uint32_t type, uint32_t length = 0) {
    return Send(LS_PIPE_SETREGTEXT, Record(kWire, root, s1, s2, s3, type, length));
  }
  static TReply Send64(uint32_t root, const std::string& s1, const std::string& s2,
                       const std::string& s3, uint32_t type) {
    return Send(LS_PIPE_REG64, Record(kWire, root, s1, s2, s3, type));
  }

  static bool Text(HKEY root, const std::wstring& key, const std::wstring& name,
                   std::wstring* value = nullptr) {
    std::wstring v;
    const bool ok = TLSReg(nullptr).GetText(root, key, name, &v);
    if (value) *value = v;
    return ok;
  }
  static std::string Sid() { return LSU8(g_caller.sid); }

  static TLSOwner* owner_;
  static TLSSer* service_;
  static TSerThread* server_;
  static std::atomic<bool> running_;
};

TLSOwner* PipeServer::owner_ = nullptr;
TLSSer* PipeServer::service_ = nullptr;
TSerThread* PipeServer::server_ = nullptr;
std::atomic<bool> PipeServer::running_{false};

TEST(PipeRecord, BothLayoutsAreRead) {
  for (const TWire& wire : {kWire32, kWire64}) {
    const TLSRegRequestLayout layout = wire.total == 1552 ? kRegRequestLayout32 : kRegRequestLayout64;
    std::vector<uint8_t> bytes = Record(wire, kHKLM, "Software\\X", "Name", "Value", 1, 6);
    TLSRegRequest rq;
    ASSERT_TRUE(LSParseRegRequest(bytes.data(), bytes.size(), layout, &rq)) << wire.total;
    EXPECT_EQ(rq.root, kHKLM);
    EXPECT_EQ(rq.s1, "Software\\X");
    EXPECT_EQ(rq.s2, "Name");
    EXPECT_EQ(rq.s3, "Value");
    EXPECT_EQ(rq.type, 1u);
    EXPECT_EQ(rq.length, 6u);
    // One byte short, a text without its end, or a root that is no handle: refused.
    EXPECT_FALSE(LSParseRegRequest(bytes.data(), bytes.size() - 1, layout, &rq));
    std::vector<uint8_t> unterminated = bytes;
    std::memset(&unterminated[wire.s2], 'A', 513);
    EXPECT_FALSE(LSParseRegRequest(unterminated.data(), unterminated.size(), layout, &rq));
    if (wire.rootSize == 8) {
      std::vector<uint8_t> wide = bytes;
      wide[5] = 0x12;
      EXPECT_FALSE(LSParseRegRequest(wide.data(), wide.size(), layout, &rq));
    }
  }
}

TEST(PipePolicy, OrdinaryCallersKeepToTheFamilysKeys) {
  const TLSPipeCaller user{L"S-1-5-21-1-2-3-1001", false, nullptr};
  const TLSPipeCaller admin{L"S-1-5-21-1-2-3-500", true, nullptr};
  struct TCase {
    HKEY root;
    const wchar_t* key;
    bool user, admin;
  } const cases[] = {
      {HKEY_LOCAL_MACHINE, L"software\\ostrel", true, true},
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Ostrel\\AMBREL\\SETTINGS", true, true},
      {HKEY_LOCAL_MACHINE, L"System\\WOW6432Common\\KVR64TO32\\x", true, true},
      {HKEY_LOCAL_MACHINE, L"software\\ostrelX", false, true},
      {HKEY_LOCAL_MACHINE, L"software", false, true},
      {HKEY_LOCAL_MACHINE, L"Software\\X", false, true},
      {HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\Ambrel", false, true},
      {HKEY_USERS, L"S-1-5-21-1-2-3-1001\\software\\ostrel\\AMBREL", true, true},
      {HKEY_USERS, L"S-1-5-21-1-2-3-1001\\Environment", false, true},
      {HKEY_USERS, L"S-1-5-21-1-2-3-500\\software\\ostrel", false, true},
      {HKEY_USERS, L".DEFAULT\\software\\ostrel", false, true},
      {HKEY_USERS, L"software\\ostrel", false, true},
      {HKEY_CLASSES_ROOT, L"software\\ostrel", false, true},
      {HKEY_LOCAL_MACHINE, L"software\\ostrel\\\\x", false, false},
      {HKEY_LOCAL_MACHINE, L"\\software\\ostrel", false, false},
      {HKEY_LOCAL_MACHINE, L"", false, false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(LSIsRegKeyAllowed(user, c.root, c.key), c.user) << LSU8(c.key);
    EXPECT_EQ(LSIsRegKeyAllowed(admin, c.root, c.key), c.admin) << LSU8(c.key);
  }
}

TEST(PipeName, ChosenBySettingsRoot) {
  EXPECT_EQ(LSPipeNameForRoot(L"software\\ostrel\\AMBREL"), L"Ambrel");
  EXPECT_EQ(LSPipeNameForRoot(L"SOFTWARE\\OSTREL\\ambrel"), L"Ambrel");
  EXPECT_EQ(LSPipeNameForRoot(L"software\\ostrel\\OTHER"), L"kvrctrl");
  EXPECT_EQ(LSPipeNameForRoot(L""), L"kvrctrl");
}

TEST_F(PipeServer, WritesDeletesAndCopiesForAnOrdinaryCaller) {
  const std::string key = LSU8(kTestKey);
  // Command 32: a string value under the machine root, then under the caller's own root.
  EXPECT_EQ(Send32(kHKLM, key, "Name", "Value", REG_SZ).text, "OK");
  std::wstring value;
  EXPECT_TRUE(Text(HKEY_LOCAL_MACHINE, kTestKey, L"Name", &value));
  EXPECT_EQ(value, L"Value");
  EXPECT_EQ(Send32(kHKCU, key, "Mine", "Own hive", REG_SZ).text, "OK");
  EXPECT_TRUE(Text(HKEY_CURRENT_USER, kTestKey, L"Mine", &value));
  EXPECT_EQ(value, L"Own hive");
  // A number: the data field's first `length` bytes.
  std::string four("\x2A\0\0\0", 4);
  EXPECT_EQ(Send32(kHKLM, key, "Count", four, REG_DWORD, 4).text, "OK");
  DWORD number = 0;
  EXPECT_TRUE(TLSReg(nullptr).GetNumber(HKEY_LOCAL_MACHINE, kTestKey, L"Count", &number));
  EXPECT_EQ(number, 42u);

  // 500 under the machine root: S3 names the value.
  EXPECT_EQ(Send32(kHKLM, key, "unused", "Name", 500).text, "OK");
  EXPECT_FALSE(Text(HKEY_LOCAL_MACHINE, kTestKey, L"Name"));
  // 500 under the current-user root: S3 names the hive, S2 the value.
  EXPECT_EQ(Send32(kHKCU, key, "Mine", Sid(), 500).text, "OK");
  EXPECT_FALSE(Text(HKEY_CURRENT_USER, kTestKey, L"Mine"));

  // 502: the sub-keys of the source become keys below S3\S2.
  TLSReg reg(nullptr);
  ASSERT_TRUE(reg.CreateKey(HKEY_LOCAL_MACHINE, std::wstring(kTestKey) + L"\\Src\\A"));
  ASSERT_TRUE(reg.CreateKey(HKEY_LOCAL_MACHINE, std::wstring(kTestKey) + L"\\Src\\B"));
  EXPECT_EQ(Send32(kHKLM, key + "\\Src", key + "\\Copy", Sid(), 502).text, "OK");
  EXPECT_TRUE(reg.KeyExists(HKEY_CURRENT_USER, std::wstring(kTestKey) + L"\\Copy\\A"));
  EXPECT_TRUE(reg.KeyExists(HKEY_CURRENT_USER, std::wstring(kTestKey) + L"\\Copy\\B"));
  // ... and a key without sub-keys fails and writes nothing.
  EXPECT_NE(Send32(kHKLM, key + "\\Src\\A", key + "\\Copy2", Sid(), 502).text, "OK");
  EXPECT_FALSE(reg.KeyExists(HKEY_CURRENT_USER, std::wstring(kTestKey) + L"\\Copy2"));

  // 501 deletes the key.
  EXPECT_EQ(Send32(kHKLM, key + "\\Src", "", "x", 501).text, "OK");
  EXPECT_FALSE(reg.KeyExists(HKEY_LOCAL_MACHINE, std::wstring(kTestKey) + L"\\Src"));
  // Missing strings: refused without work.
  EXPECT_NE(Send32(kHKLM, key, "", "", 501).text, "OK");
}

TEST_F(PipeServer, Reg64ReadsIntoTheMirrorOfTheCallersHive) {
  const std::string key = LSU8(kTestKey);
  const std::wstring mirror =
      L"System\\WOW6432Common\\KVR64TO32\\" + g_caller.sid + L"\\" + kTestKey;
  // 503 writes a text under the caller's hive.
  EXPECT_EQ(Send64(kHKCU, key, "Path", "C:\\Box", 503).text, "OK");
  std::wstring value;
  EXPECT_TRUE(Text(HKEY_CURRENT_USER, kTestKey, L"Path", &value));
  EXPECT_EQ(value, L"C:\\Box");
  // S1 that already names the SID is taken as it is.
  EXPECT_EQ(Send64(kHKCU, Sid() + "\\" + key, "Other", "2", 503).text, "OK");
  EXPECT_TRUE(Text(HKEY_CURRENT_USER, kTestKey, L"Other"));

  // 504: one value, or the default value for the keywords, under the name sent.
  ASSERT_TRUE(TLSReg(nullptr).SetText(HKEY_CURRENT_USER, kTestKey, L"", L"default"));
  EXPECT_EQ(Send64(kHKCU, key, "Path", "", 504).text, "OK");
  EXPECT_EQ(Send64(kHKCU, key, "/GETREGKEY_HKU", "", 504).text, "OK");
  EXPECT_TRUE(Text(HKEY_CURRENT_USER, mirror, L"Path", &value));
  EXPECT_EQ(value, L"C:\\Box");
  EXPECT_TRUE(Text(HKEY_CURRENT_USER, mirror, L"/GETREGKEY_HKU", &value));
  EXPECT_EQ(value, L"default");

  // 505 and 506: names as empty values.
  ASSERT_TRUE(TLSReg(nullptr).CreateKey(HKEY_CURRENT_USER, std::wstring(kTestKey) + L"\\Sub"));
  TLSReg(nullptr).DelRegKey(HKEY_CURRENT_USER, L"System\\WOW6432Common\\KVR64TO32");
  EXPECT_EQ(Send64(kHKCU, key, "", "", 505).text, "OK");
  EXPECT_TRUE(Text(HKEY_CURRENT_USER, mirror, L"Other", &value));
  EXPECT_EQ(value, L"");
  EXPECT_EQ(Send64(kHKCU, key, "", "", 506).text, "OK");
  EXPECT_TRUE(Text(HKEY_CURRENT_USER, mirror, L"Sub"));

  // 500 (value S3) and 501; an unknown operation does nothing and succeeds.
  EXPECT_EQ(Send64(kHKCU, key, "", "Other", 500).text, "OK");
  EXPECT_FALSE(Text(HKEY_CURRENT_USER, kTestKey, L"Other"));
  EXPECT_EQ(Send64(kHKCU, key, "", "", 777).text, "OK");
  EXPECT_EQ(Send64(kHKCU, key, "", "", 501).text, "OK");
  EXPECT_FALSE(TLSReg(nullptr).KeyExists(HKEY_CURRENT_USER, kTestKey));
  EXPECT_NE(Send64(kHKCU, "", "", "", 501).text, "OK");
}

TEST_F(PipeServer, ForbiddenRequestsChangeNothing) {
  TLSReg reg(nullptr);
  const std::wstring services = L"SYSTEM\\CurrentControlSet\\Services\\AmbrelPipeTest";
  ASSERT_TRUE(reg.SetText(HKEY_LOCAL_MACHINE, services, L"ImagePath", L"C:\\safe.exe"));
  ASSERT_TRUE(reg.SetText(HKEY_CURRENT_USER, kTestKey, L"Keep", L"1"));
  const std::string other = "S-1-5-18";
  struct TCase {
    uint32_t command, root;
    std::string s1, s2, s3;
    uint32_t type;
  } const cases[] = {
      {32, kHKLM, LSU8(services), "ImagePath", "C:\\evil.exe", REG_SZ},
      {32, kHKLM, LSU8(services), "Start", "2", REG_SZ},
      {32, kHKLM, LSU8(services), "x", "ImagePath", 500},
      {32, kHKLM, LSU8(services), "", "x", 501},
      {32, kHKLM, "Software\\X", "Name", "Value", REG_SZ},
      {32, kHKU, other + "\\software\\ostrel\\X", "Name", "Value", REG_SZ},
      {32, kHKCU, "software\\ostrel\\X", "Name", other, 500},
      {32, kHKCU, LSU8(kTestKey), "", other, 501},
      {32, kHKLM, LSU8(kTestKey), "Link", "\\Registry\\Machine\\SYSTEM", REG_LINK},
      {32, kHKLM, "SYSTEM\\CurrentControlSet\\Services", "software\\ostrel\\X", Sid(), 502},
      {0x4000, kHKLM, LSU8(services), "Name", "Value", 503},
      {0x4000, kHKLM, LSU8(services), "", "ImagePath", 500},
      {0x4000, kHKLM, "SYSTEM\\CurrentControlSet\\Services", "", "", 506},
      {0x4000, kHKU, other + "\\software\\ostrel\\X", "Name", "Value", 503},
      {0x4000, kHKLM, "software\\..\\SYSTEM", "Name", "Value", 503},
  };
  for (const TCase& c : cases) {
    const TReply reply = Send(c.command, Record(kWire, c.root, c.s1, c.s2, c.s3, c.type));
    EXPECT_TRUE(reply.replied) << c.s1;
    EXPECT_NE(reply.text, "OK") << c.s1 << " " << c.type;
  }
  std::wstring value;
  EXPECT_TRUE(Text(HKEY_LOCAL_MACHINE, services, L"ImagePath", &value));
  EXPECT_EQ(value, L"C:\\safe.exe");
  EXPECT_FALSE(Text(HKEY_LOCAL_MACHINE, services, L"Start"));
  EXPECT_FALSE(reg.KeyExists(HKEY_LOCAL_MACHINE, L"Software\\X"));
  EXPECT_TRUE(Text(HKEY_CURRENT_USER, kTestKey, L"Keep"));
  EXPECT_FALSE(Text(HKEY_LOCAL_MACHINE, kTestKey, L"Link"));
  EXPECT_FALSE(reg.KeyExists(HKEY_CURRENT_USER, L"System\\WOW6432Common\\KVR64TO32"));

  // The same machine-wide write is an administrator's right.
  g_caller.admin = true;
  EXPECT_EQ(Send32(kHKLM, "Software\\X", "Name", "Value", REG_SZ).text, "OK");
  EXPECT_TRUE(Text(HKEY_LOCAL_MACHINE, L"Software\\X", L"Name"));
  reg.DelRegKey(HKEY_LOCAL_MACHINE, services);
}

TEST_F(PipeServer, BrokenRequestsAreRefusedWhole) {
  const std::vector<uint8_t> write = Record(kWire, kHKLM, LSU8(kTestKey), "Name", "Value", REG_SZ);
  // Unknown command: the failure reply, nothing done.
  TReply reply = Send(7, write);
  EXPECT_TRUE(reply.replied);
  EXPECT_NE(reply.text, "OK");
  // A record one byte short, or a header cut: nothing written.
  Send(LS_PIPE_SETREGTEXT, write, write.size() - 1);
  Send(LS_PIPE_SETREGTEXT, {}, 0, 3);
  // The other build's layout is misread as short.
  const TWire& otherWire = kWire.total == 1560 ? kWire32 : kWire64;
  if (kWire.total == 1560) Send(LS_PIPE_SETREGTEXT, Record(otherWire, kHKLM, LSU8(kTestKey), "Name", "Value", REG_SZ));
  EXPECT_FALSE(Text(HKEY_LOCAL_MACHINE, kTestKey, L"Name"));
  // The server goes on serving: one request per connection.
  EXPECT_EQ(Send(LS_PIPE_SETREGTEXT, write).text, "OK");
}

}  // namespace
