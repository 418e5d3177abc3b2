// The pipe server in this process, on its own pipe, with the caller's identity
// played by the test: every operation, both record layouts, broken records,
// and what an ordinary caller may not do.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "kvr/paths.h"
#include "pipe_wire.h"
#include "kvr/service_control.h"
#include "kvr/settings.h"
#include "ls/reg.h"
#include "ls/strings.h"
#include "ls/trace.h"
#include "service/pipe_server.h"
#include "service/user_session.h"
#include "test_child.h"
#include "test_owner.h"

namespace {

constexpr uint32_t kHKCU = 0x80000001, kHKLM = 0x80000002, kHKU = 0x80000003;
constexpr wchar_t kTestKey[] = L"software\\ostrel\\PIPETEST";
constexpr wchar_t kMirrorOfTestKey[] = L"System\\WOW6432Common\\KVR64TO32\\software\\ostrel\\PIPETEST";

using pipewire::kWire32;
using pipewire::kWire64;
using pipewire::Record;
using pipewire::TWire;
constexpr TWire kWire = sizeof(void*) == 8 ? kWire64 : kWire32;

// The key a 64-bit record names when a 32-bit service reads it as its own:
// its first text starts at the root handle's high half, all ones.
std::wstring MisreadKey() { return LSFromAnsi("\xFF\xFF\xFF\xFF") + kTestKey; }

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

// A pipe server of this process on its own thread, ended when it goes.
class TTestServer {
 public:
  explicit TTestServer(const wchar_t* settingsRoot) {
    owner_ = GetLSOwnerHandle(L"PipeTest.exe", nullptr, nullptr, false, settingsRoot);
    service_ = new TLSSer(owner_, nullptr, false, false);
    thread_ = new TSerThread(owner_, service_);
    thread_->pStop = &running_;
    started_ = LSStartSerThread(thread_, &LSPipeServerThread);
  }
  ~TTestServer() {
    running_ = false;
    WaitForSingleObject(thread_->hThread.get(), 10000);
    thread_->Release();
    service_->Release();
    owner_->Release();
  }
  bool Started() const { return started_; }
  HANDLE Thread() const { return thread_->hThread.get(); }

 private:
  TLSOwner* owner_;
  TLSSer* service_;
  TSerThread* thread_;
  std::atomic<bool> running_{true};
  bool started_ = false;
};

// Opens the test server's pipe, waiting up to timeoutMs while it is busy or
// not there yet.
HANDLE OpenPipe(DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    HANDLE pipe = CreateFileW(L"\\\\.\\pipe\\kvrctrl", GENERIC_READ | FILE_WRITE_DATA, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE || GetTickCount64() >= end) return pipe;
    if (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeW(L"\\\\.\\pipe\\kvrctrl", 100)) Sleep(50);
  }
}

std::vector<std::wstring> g_events;
void RecordEvent(WORD, const std::wstring& text) { g_events.push_back(text); }

// A name that someone else holds: the server tries a few seconds, says so in
// the event log and ends, rather than trying for ever without a word.
TEST(PipeServerName, ATakenNameIsGivenUpAndReported) {
  HANDLE squatter =
      CreateNamedPipeW(L"\\\\.\\pipe\\kvrctrl", PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                       PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
  g_events.clear();
  LSSetEventReporter(&RecordEvent);
  {
    TTestServer server(L"software\\ostrel\\AMBRELPIPETEST");
    ASSERT_TRUE(server.Started());
    EXPECT_EQ(WaitForSingleObject(server.Thread(), 20000), WAIT_OBJECT_0);
  }
  LSSetEventReporter(nullptr);
  CloseHandle(squatter);
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_NE(g_events[0].find(L"\\\\.\\pipe\\kvrctrl"), std::wstring::npos) << LSU8(g_events[0]);
}

class PipeServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LSSetPipeCallerSource(&PlayedCaller);
    server_ = new TTestServer(L"software\\ostrel\\AMBRELPIPETEST");
    ASSERT_TRUE(server_->Started());
  }
  static void TearDownTestSuite() {
    delete server_;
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
    reg.DelRegKey(HKEY_LOCAL_MACHINE, MisreadKey());
    reg.DelRegKey(HKEY_CURRENT_USER, kTestKey);
    reg.DelRegKey(HKEY_CURRENT_USER, L"System\\WOW6432Common\\KVR64TO32");
    reg.DelRegKey(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\AmbrelPipeTest");
    reg.DelRegKey(HKEY_LOCAL_MACHINE, kMirrorOfTestKey);
    reg.DelRegKey(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\kvrctrl");
  }

  // One request: the header, then `body` cut to `send` bytes; the reply if any.
  static TReply Send(uint32_t command, const std::vector<uint8_t>& body,
                     size_t send = static_cast<size_t>(-1), size_t headerBytes = 8) {
    TReply reply;
    HANDLE pipe = OpenPipe(5000);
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
  static TReply Send32(uint32_t root, const std::string& s1, const std::string& s2, const std::string& s3,
                       uint32_t type, uint32_t length = 0) {
    return Send(LS_PIPE_SETREGTEXT, Record(kWire, root, s1, s2, s3, type, length));
  }
  static TReply Send64(uint32_t root, const std::string& s1, const std::string& s2, const std::string& s3,
                       uint32_t type) {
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

  static TTestServer* server_;
};

TTestServer* PipeServer::server_ = nullptr;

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
  const std::wstring mirror = L"System\\WOW6432Common\\KVR64TO32\\" + g_caller.sid + L"\\" + kTestKey;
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
  // The other build's layout, also from an administrator (whom no key policy
  // holds back): a 64-bit service finds a 32-bit record short, a 32-bit
  // service finds a 64-bit record too long. Read as its own, the latter would
  // write under a key named after the high half of the root handle.
  g_caller.admin = true;
  const TWire& otherWire = kWire.total == 1560 ? kWire32 : kWire64;
  EXPECT_NE(Send(LS_PIPE_SETREGTEXT, Record(otherWire, kHKLM, LSU8(kTestKey), "Name", "Value", REG_SZ)).text,
            "OK");
  EXPECT_FALSE(Text(HKEY_LOCAL_MACHINE, kTestKey, L"Name"));
  EXPECT_FALSE(TLSReg(nullptr).KeyExists(HKEY_LOCAL_MACHINE, MisreadKey()));
  // The server goes on serving: one request per connection.
  EXPECT_EQ(Send(LS_PIPE_SETREGTEXT, write).text, "OK");
}

// An ordinary caller may still write the family's values, ROOTPATH among them,
// machine-wide, in its own hive and in the 64-to-32 mirror; nothing of it
// moves the folder that AmbrelSetup.exe, the service program and the root
// certificates are taken from. Keys beside the family's stay closed.
TEST_F(PipeServer, NoSettingMovesWhereProgramsAndCertificatesComeFrom) {
  const std::string settings = "software\\ostrel\\AMBREL\\SETTINGS";
  const std::string mirror = "System\\WOW6432Common\\KVR64TO32\\" + settings;
  const std::string planted = "C:\\Users\\Public\\x";
  const struct {
    const char* what;
    uint32_t command, root;
    std::string key, name;
    uint32_t type;
    bool allowed;
  } cases[] = {
      {"machine settings", 32, kHKLM, settings, "ROOTPATH", REG_SZ, true},
      {"machine settings, command 0x4000", 0x4000, kHKLM, settings, "ROOTPATH", 503, true},
      {"own settings", 0x4000, kHKCU, settings, "ROOTPATH", 503, true},
      {"64-to-32 mirror", 0x4000, kHKLM, mirror, "ROOTPATH", 503, true},
      {"mirror beside the family", 0x4000, kHKLM, "System\\WOW6432Common\\KVR64TO32\\Other", "ROOTPATH", 503,
       false},
      {"beside the mirror", 32, kHKLM, "System\\WOW6432Common\\Other", "ROOTPATH", REG_SZ, false},
      {"service image", 32, kHKLM, "SYSTEM\\CurrentControlSet\\Services\\AmbrelPipeTest", "ImagePath",
       REG_EXPAND_SZ, false},
  };
  TTestOwner product(L"Ambrel.exe", L"software\\ostrel\\AMBREL");
  TLSReg reg(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Send(c.command, Record(kWire, c.root, c.key, c.name, planted, c.type)).text == "OK", c.allowed);
    const HKEY root = c.root == kHKLM ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    EXPECT_EQ(Text(root, LSW(c.key), LSW(c.name)), c.allowed);
    std::wstring folder;
    ASSERT_TRUE(TOstrelReg::KVRGetOstrelRootPath(product, &folder, nullptr));
    EXPECT_EQ(folder, KVRProgramFolder());
    EXPECT_EQ(KVRServiceProgramPath().rfind(KVRProgramFolder() + L"\\", 0), 0u);
  }
  reg.DelRegVal(HKEY_LOCAL_MACHINE, LSW(settings), L"ROOTPATH");
  reg.DelRegVal(HKEY_CURRENT_USER, LSW(settings), L"ROOTPATH");
  reg.DelRegKey(HKEY_LOCAL_MACHINE, L"System\\WOW6432Common\\KVR64TO32\\software\\ostrel\\AMBREL");
}

// Below HKEY_LOCAL_MACHINE an ordinary caller writes no more data than a
// record carries, at most LS_PIPE_MAX_VALUES_PER_KEY values into a key and at
// most LS_PIPE_MAX_NEW_KEYS_PER_MINUTE new keys a minute.
TEST_F(PipeServer, OrdinaryCallersCannotFloodTheMachine) {
  const std::string key = LSU8(kTestKey);
  TLSReg reg(nullptr);
  // A length beyond the data field is refused, never cut to fit.
  std::string data(500, 'x');
  EXPECT_NE(Send32(kHKLM, key, "Big", data, REG_BINARY, 5000).text, "OK");
  EXPECT_NE(Send32(kHKLM, key, "Big", data, REG_BINARY, LS_PIPE_MAX_VALUE_BYTES + 1).text, "OK");
  EXPECT_FALSE(reg.GetBinary(HKEY_LOCAL_MACHINE, kTestKey, L"Big", nullptr));
  EXPECT_EQ(Send32(kHKLM, key, "Big", data, REG_BINARY, 500).text, "OK");

  // A full key takes no new value; its values may still change.
  const std::wstring full = std::wstring(kTestKey) + L"\\Full";
  for (DWORD i = 0; i < LS_PIPE_MAX_VALUES_PER_KEY; ++i) {
    ASSERT_TRUE(reg.SetNumber(HKEY_LOCAL_MACHINE, full, L"v" + std::to_wstring(i), i));
  }
  EXPECT_NE(Send32(kHKLM, LSU8(full), "one more", "x", REG_SZ).text, "OK");
  EXPECT_FALSE(Text(HKEY_LOCAL_MACHINE, full, L"one more"));
  EXPECT_EQ(Send32(kHKLM, LSU8(full), "v0", "changed", REG_SZ).text, "OK");

  // New keys: a caller's allowance runs out, others keep theirs; keys that
  // exist take values still; the caller's own hive is its own business.
  g_caller.sid = L"S-1-5-21-7-7-7-1001";
  const std::wstring flood = std::wstring(kTestKey) + L"\\Flood";
  ASSERT_TRUE(reg.CreateKey(HKEY_LOCAL_MACHINE, flood));
  for (size_t i = 0; i < LS_PIPE_MAX_NEW_KEYS_PER_MINUTE; ++i) {
    ASSERT_EQ(Send32(kHKLM, LSU8(flood) + "\\k" + std::to_string(i), "n", "v", REG_SZ).text, "OK") << i;
  }
  EXPECT_NE(Send32(kHKLM, LSU8(flood) + "\\late", "n", "v", REG_SZ).text, "OK");
  EXPECT_NE(Send64(kHKLM, LSU8(flood) + "\\a\\b", "n", "v", 503).text, "OK");
  EXPECT_FALSE(reg.KeyExists(HKEY_LOCAL_MACHINE, flood + L"\\late"));
  EXPECT_FALSE(reg.KeyExists(HKEY_LOCAL_MACHINE, flood + L"\\a"));
  EXPECT_EQ(Send32(kHKLM, LSU8(flood) + "\\k0", "n", "again", REG_SZ).text, "OK");
  EXPECT_EQ(Send64(kHKCU, key + "\\Own\\a\\b", "n", "v", 503).text, "OK");
  TLSReg(nullptr).DelRegKey(HKEY_USERS, g_caller.sid);
  g_caller.sid = L"S-1-5-21-7-7-7-1002";
  EXPECT_EQ(Send32(kHKLM, LSU8(flood) + "\\other", "n", "v", REG_SZ).text, "OK");
}

// What a caller added below HKEY_LOCAL_MACHINE in all, as the service keeps it.
uint64_t StoredTotal(const std::wstring& sid) {
  uint64_t total = 0;
  DWORD size = sizeof total;
  const std::wstring key = LSPipeQuotaKey(L"software\\ostrel\\AMBRELPIPETEST");
  return RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), sid.c_str(), RRF_RT_QWORD, nullptr, &total, &size) ==
                 ERROR_SUCCESS
             ? total
             : 0;
}
void StoreTotal(const std::wstring& sid, uint64_t total) {
  const std::wstring key = LSPipeQuotaKey(L"software\\ostrel\\AMBRELPIPETEST");
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), sid.c_str(), REG_QWORD, &total, sizeof total),
            ERROR_SUCCESS);
}

// An ordinary caller adds at most LS_PIPE_MAX_TOTAL_BYTES below
// HKEY_LOCAL_MACHINE in all, whatever the pace, and the count outlives the
// service: a total an earlier run left is where it goes on. Under and at the
// total a write is carried out and counted (a value that grows counts what it
// grew by), over it the write is refused and changes nothing.
TEST_F(PipeServer, OrdinaryCallersTotalOutlivesTheService) {
  constexpr uint64_t kMax = LS_PIPE_MAX_TOTAL_BYTES;
  const std::wstring key = std::wstring(kTestKey) + L"\\Total";
  const struct {
    uint64_t before;
    bool ok;
  } cases[] = {{0, true}, {kMax - 101, true}, {kMax - 100, true}, {kMax - 99, false}, {kMax + 1, false}};
  TLSReg reg(nullptr);
  const std::string grown(110, 'g');
  for (const auto& c : cases) {
    g_caller.sid = L"S-1-5-21-7-7-8-" + std::to_wstring(c.before);
    const uint8_t small[10] = {};
    ASSERT_TRUE(reg.SetBinary(HKEY_LOCAL_MACHINE, key, g_caller.sid, small, sizeof small));
    StoreTotal(g_caller.sid, c.before);
    const TReply reply = Send32(kHKLM, LSU8(key), Sid(), grown, REG_BINARY, 110);
    std::vector<uint8_t> value;
    ASSERT_TRUE(reg.GetBinary(HKEY_LOCAL_MACHINE, key, g_caller.sid, &value));
    EXPECT_EQ(reply.text == "OK", c.ok) << c.before << ": " << reply.text;
    EXPECT_EQ(value.size(), c.ok ? 110u : 10u) << c.before;
    EXPECT_EQ(StoredTotal(g_caller.sid), c.ok ? c.before + 100 : c.before) << c.before;
  }

  // New keys and values count, in the SYSTEM hive's 64-to-32 mirror as well.
  g_caller.sid = L"S-1-5-21-7-7-8-1";
  const std::string mirror = LSU8(kMirrorOfTestKey) + "\\a\\b";
  EXPECT_EQ(Send64(kHKLM, mirror, "n", "v", 503).text, "OK");
  EXPECT_GE(StoredTotal(g_caller.sid), 3 * sizeof(wchar_t) + 2);  // two keys, a name and a text
  StoreTotal(g_caller.sid, kMax);
  EXPECT_NE(Send64(kHKLM, mirror, "n2", "", 503).text, "OK");
  EXPECT_NE(Send32(kHKLM, mirror + "\\c", "n", "v", REG_SZ).text, "OK");
  EXPECT_FALSE(Text(HKEY_LOCAL_MACHINE, LSFromAnsi(mirror), L"n2"));
  EXPECT_FALSE(reg.KeyExists(HKEY_LOCAL_MACHINE, LSFromAnsi(mirror) + L"\\c"));
  EXPECT_EQ(Send64(kHKLM, mirror, "n", "w", 503).text, "OK");  // no growth: nothing to add
  EXPECT_EQ(StoredTotal(g_caller.sid), kMax);
}

// Programs of the family send their strings in the system's ANSI code page,
// and read the reply in it: umlauts in the key, the value's name and its text
// arrive as they were meant, and a failure text goes back the same way.
TEST_F(PipeServer, StringsTravelInTheAnsiCodePage) {
  const std::wstring key = std::wstring(kTestKey) + L"\\Gr\u00F6\u00DFe";
  const std::wstring name = L"\u00C4rger", text = L"Gr\u00F6\u00DFe \u00C4rger";
  ASSERT_EQ(LSFromAnsi(LSToAnsi(text)), text) << "the code page has no umlauts: " << GetACP();
  EXPECT_EQ(Send32(kHKLM, LSToAnsi(key), LSToAnsi(name), LSToAnsi(text), REG_SZ).text, "OK");
  std::wstring value;
  EXPECT_TRUE(Text(HKEY_LOCAL_MACHINE, key, name, &value));
  EXPECT_EQ(value, text);
  EXPECT_EQ(Send64(kHKLM, LSToAnsi(key), LSToAnsi(name + L"2"), LSToAnsi(text), 503).text, "OK");
  EXPECT_TRUE(Text(HKEY_LOCAL_MACHINE, key, name + L"2", &value));
  EXPECT_EQ(value, text);
}

// The reply in the same code page: "OK", the recorded error's text (umlauts
// and all, as a German system's texts have them) or "ERROR" when none was
// recorded; cut to fit, never longer.
TEST(PipeReply, IsAnsiTextCutToFit) {
  const std::wstring umlauts = L"Ung\u00FCltiger Schl\u00FCssel: Gr\u00F6\u00DFe";
  const std::wstring tooLong(LS_PIPE_REPLY_MAX + 20, L'\u00E4');
  const struct {
    bool ok;
    std::wstring recorded;
    std::string reply;
  } cases[] = {
      {true, umlauts, "OK"},
      {false, umlauts, LSToAnsi(umlauts)},
      {false, L"", "ERROR"},
      {false, tooLong, LSToAnsi(tooLong.substr(0, LS_PIPE_REPLY_MAX - 1))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LSPipeReply(c.ok, c.recorded), c.reply) << LSU8(c.recorded);
    EXPECT_LT(LSPipeReply(c.ok, c.recorded).size(), LS_PIPE_REPLY_MAX);
  }
}

// The current user of an administrator's request is the administrator, not
// whoever sits at the console.
TEST_F(PipeServer, AnAdministratorsCurrentUserIsTheCaller) {
  const std::wstring admin = L"S-1-5-21-1-2-3-500";
  g_caller = TLSPipeCaller{admin, true, nullptr};
  EXPECT_EQ(Send64(kHKCU, LSU8(kTestKey), "Who", "admin", 503).text, "OK");
  EXPECT_TRUE(Text(HKEY_USERS, admin + L"\\" + kTestKey, L"Who"));
  EXPECT_FALSE(Text(HKEY_CURRENT_USER, kTestKey, L"Who"));
  TLSReg(nullptr).DelRegKey(HKEY_USERS, admin);
}

// A process is served on at most LS_PIPE_MAX_PER_PROCESS connections at a
// time: a request on one more is never answered. A connection that says
// nothing is dropped after LS_PIPE_FIRST_BYTE_TIMEOUT_MS, the ones over the
// share too. Once they are gone the process is served again.
TEST_F(PipeServer, ServesAFewConnectionsOfAProcessAtATime) {
  const ULONGLONG start = GetTickCount64();
  std::vector<HANDLE> held;
  for (int i = 0; i <= LS_PIPE_MAX_PER_PROCESS; ++i) {
    held.push_back(OpenPipe(1500));
    ASSERT_NE(held.back(), INVALID_HANDLE_VALUE) << i;
  }
  Sleep(100);  // the server has seen them all
  std::vector<uint8_t> request(8, 0);
  const uint32_t command = LS_PIPE_SETREGTEXT;
  std::memcpy(request.data(), &command, 4);
  const std::vector<uint8_t> body = Record(kWire, kHKLM, LSU8(kTestKey), "Over", "1", REG_SZ);
  request.insert(request.end(), body.begin(), body.end());
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(held.back(), request.data(), static_cast<DWORD>(request.size()), &n, nullptr));
  for (HANDLE pipe : held) {
    char buffer[8];
    EXPECT_FALSE(ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0);
  }
  const ULONGLONG elapsed = GetTickCount64() - start;
  EXPECT_GE(elapsed, LS_PIPE_FIRST_BYTE_TIMEOUT_MS);
  EXPECT_LT(elapsed, 1000u);
  for (HANDLE pipe : held) CloseHandle(pipe);
  EXPECT_FALSE(Text(HKEY_LOCAL_MACHINE, kTestKey, L"Over"));
  EXPECT_EQ(Send32(kHKLM, LSU8(kTestKey), "After", "1", REG_SZ).text, "OK");
}

// Two programs of a local user that each hold 300 connections without a word
// (and open a new one as soon as one is dropped) keep no one else waiting: a
// third program's request is answered within a second, again and again.
TEST_F(PipeServer, SilentClientsStarveNoOne) {
  TTestChild first(L"pipe_flood.exe", L"\\\\.\\pipe\\kvrctrl 300");
  TTestChild second(L"pipe_flood.exe", L"\\\\.\\pipe\\kvrctrl 300");
  ASSERT_TRUE(first.Started() && second.Started());
  Sleep(1500);  // both hold what they can get and keep asking for more
  for (int run = 0; run < 3; ++run) {
    const ULONGLONG start = GetTickCount64();
    HANDLE pipe = OpenPipe(30000);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    const std::vector<uint8_t> body = Record(kWire, kHKLM, LSU8(kTestKey), "Through", "1", REG_SZ);
    std::vector<uint8_t> bytes(8, 0);
    const uint32_t command = LS_PIPE_SETREGTEXT;
    std::memcpy(bytes.data(), &command, 4);
    bytes.insert(bytes.end(), body.begin(), body.end());
    DWORD n = 0;
    std::string reply;
    char buffer[64];
    if (WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr)) {
      while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) reply.append(buffer, n);
    }
    CloseHandle(pipe);
    const ULONGLONG elapsed = GetTickCount64() - start;
    std::printf("answered after %llu ms\n", elapsed);
    EXPECT_EQ(reply, std::string("OK", 3)) << run;
    EXPECT_LT(elapsed, 1000u) << run;
  }
}

}  // namespace
