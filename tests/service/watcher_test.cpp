// The running service end to end: a box with a key file and a handed-over key
// session; plain files dropped into its watch folder become stored files, the
// explorer's notification arrives, the busy lock holds the watcher back, the
// real pipe answers an administrator, and only a session of the box's own key
// stores files.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "harness.h"
#include "ls/trace.h"
#include "kvr/keymgmt.h"
#include "kvr/notify.h"
#include "ls/reg.h"
#include "ls/system.h"

namespace {

using svctest::Exists;
using svctest::WaitUntil;

std::atomic<int> g_boxChanged{0};
bool OnNotify(TLSOwner*, DWORD* events, HWND) {
  if (*events & LS_NOTIFY_BOX_CHANGED) ++g_boxChanged;
  *events &= ~LS_NOTIFY_BOX_CHANGED;
  return true;
}

class ServiceWatcher : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(svctest::ServiceManagers(), 1) << svctest::kTwoManagers;
    box_ = new svctest::TTestBox(L"C:\\ambrel-service-test\\Ambrel");
    ASSERT_TRUE(box_->Ready());
    // A plain copy left behind in the temporary area by an earlier run.
    CreateDirectoryW((box_->Root() + L"\\TEMPBOX").c_str(), nullptr);
    CreateDirectoryW((box_->Root() + L"\\TEMPBOX\\OPEN").c_str(), nullptr);
    ASSERT_TRUE(svctest::WriteFileBytes(box_->Root() + L"\\TEMPBOX\\OPEN\\left.txt", {1, 2, 3}));
    ASSERT_TRUE(DoStartLSNotifyThread(box_->Owner(), &OnNotify, nullptr, nullptr));
    ASSERT_TRUE(svctest::InstallAndStart());
  }
  static void TearDownTestSuite() {
    svctest::RemoveService();
    DoCloseLSNotifyThread(box_->Owner(), nullptr);
    delete box_;
  }

  static std::wstring Watched(const std::wstring& name) { return box_->WatchFolder() + L"\\" + name; }
  static bool Stored(const std::wstring& name) {
    return Exists(Watched(name) + L".amb") && !Exists(Watched(name));
  }

  static svctest::TTestBox* box_;
};

svctest::TTestBox* ServiceWatcher::box_ = nullptr;

TEST_F(ServiceWatcher, DroppedFilesBecomeStoredFiles) {
  const size_t sizes[] = {0,     1,      15,     16,      4095,   65535,   65536,
                          65537, 100000, 131072, 200003,  500000, 1048576, 1048577,
                          7,     3000,   2 << 20, 3 << 20, 12345,  999999};
  std::vector<std::pair<std::wstring, std::vector<uint8_t>>> files;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    files.emplace_back(L"file " + std::to_wstring(i) + L".dat", svctest::RandomBytes(sizes[i]));
  }
  // Left alone: stored files, temporary files, "~" names, folders and open files.
  const std::vector<uint8_t> other = svctest::RandomBytes(100);
  for (const wchar_t* name : {L"kept.amb", L"kept.tmp", L"~$report.docx", L"a~b.txt"}) {
    ASSERT_TRUE(svctest::WriteFileBytes(Watched(name), other));
  }
  ASSERT_TRUE(CreateDirectoryW(Watched(L"folder").c_str(), nullptr));
  ASSERT_TRUE(svctest::WriteFileBytes(Watched(L"open.txt"), other));
  HANDLE writer = CreateFileW(Watched(L"open.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const int notified = g_boxChanged;

  for (const auto& [name, data] : files) ASSERT_TRUE(svctest::WriteFileBytes(Watched(name), data));
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const auto& file : files) {
          if (!Stored(file.first)) return false;
        }
        return true;
      },
      90000));
  for (const auto& [name, data] : files) {
    EXPECT_TRUE(box_->Holds(Watched(name) + L".amb", data)) << LSU8(name);
    EXPECT_FALSE(Exists(Watched(name))) << LSU8(name);
  }
  for (const wchar_t* name : {L"kept.amb", L"kept.tmp", L"~$report.docx", L"a~b.txt"}) {
    EXPECT_EQ(svctest::ReadFileBytes(Watched(name)), other) << LSU8(name);
    EXPECT_FALSE(Exists(Watched(name) + L".amb")) << LSU8(name);
  }
  EXPECT_FALSE(Exists(Watched(L"folder.amb")));
  EXPECT_TRUE(WaitUntil([&] { return g_boxChanged > notified; }, 5000));

  // The open file waits until its writer is done.
  EXPECT_FALSE(Exists(Watched(L"open.txt.amb")));
  CloseHandle(writer);
  EXPECT_TRUE(WaitUntil([] { return Stored(L"open.txt"); }, 15000));
  EXPECT_TRUE(box_->Holds(Watched(L"open.txt.amb"), other));

  // The first check marked the key file active and wiped the temporary area.
  EXPECT_EQ(TKeyMgmt::GetParaFromXML(nullptr, box_->KeyFile(), L"K_ACTIVE_STATUS"), 1);
  EXPECT_FALSE(Exists(box_->Root() + L"\\TEMPBOX\\OPEN\\left.txt"));
}

TEST_F(ServiceWatcher, BusyLockHoldsTheWatcherBack) {
  ASSERT_TRUE(TLSSystem::SetGlobalSemaLock(box_->Owner(), LS_AMBREL_BUSY_LOCK, 0));
  const std::vector<uint8_t> data = svctest::RandomBytes(5000);
  ASSERT_TRUE(svctest::WriteFileBytes(Watched(L"locked.txt"), data));
  Sleep(6000);  // several walks' worth
  EXPECT_TRUE(Exists(Watched(L"locked.txt")));
  EXPECT_FALSE(Exists(Watched(L"locked.txt.amb")));
  ASSERT_TRUE(TLSSystem::RmvGlobalSemaLock(box_->Owner(), LS_AMBREL_BUSY_LOCK));
  EXPECT_TRUE(WaitUntil([] { return Stored(L"locked.txt"); }, 20000));
  EXPECT_TRUE(box_->Holds(Watched(L"locked.txt.amb"), data));
}

// The service's own pipe, with the caller Wine gives every process: an
// elevated administrator.
TEST_F(ServiceWatcher, PipeAnswersItsCallers) {
  auto send = [](uint32_t command, const std::string& s1, uint32_t type, size_t cut = 0) {
    const size_t total = sizeof(void*) == 8 ? 1560 : 1552;
    const size_t s1At = sizeof(void*), s2At = s1At + 513, s3At = s2At + 513;
    const size_t typeAt = sizeof(void*) == 8 ? 1548 : 1544;
    std::vector<uint8_t> bytes(8 + total, 0);
    std::memcpy(&bytes[0], &command, 4);
    const uint64_t root = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(0x80000002)));
    std::memcpy(&bytes[8], &root, sizeof(void*));
    std::memcpy(&bytes[8 + s1At], s1.data(), s1.size());
    std::memcpy(&bytes[8 + s2At], "Name", 4);
    std::memcpy(&bytes[8 + s3At], "Value", 5);
    std::memcpy(&bytes[8 + typeAt], &type, 4);
    bytes.resize(bytes.size() - cut);
    HANDLE pipe = CreateFileW(L"\\\\.\\pipe\\Ambrel", GENERIC_READ | FILE_WRITE_DATA, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return std::string("no pipe");
    DWORD n = 0;
    WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    std::string reply;
    char buffer[512];
    while (!cut && ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) reply.append(buffer, n);
    CloseHandle(pipe);
    return reply;
  };
  TLSReg reg(nullptr);
  EXPECT_EQ(send(32, "Software\\X", REG_SZ), std::string("OK", 3));
  std::wstring value;
  EXPECT_TRUE(reg.GetText(HKEY_LOCAL_MACHINE, L"Software\\X", L"Name", &value));
  EXPECT_EQ(value, L"Value");
  EXPECT_NE(send(7, "Software\\Y", REG_SZ).substr(0, 2), "OK");
  send(32, "Software\\Z", REG_SZ, 1);
  EXPECT_FALSE(reg.KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Y"));
  EXPECT_FALSE(reg.KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Z"));
  reg.DelRegKey(HKEY_LOCAL_MACHINE, L"Software\\X");
}

// The box gets a new key (a forgotten password) while the service still holds
// the old key's session: a dropped file stays plain and the trace says why;
// the box's new session stores it, readable with the new key.
TEST_F(ServiceWatcher, OnlyASessionOfTheBoxsOwnKeyStoresFiles) {
  const std::vector<uint8_t> data = svctest::RandomBytes(3000);
  ASSERT_TRUE(svctest::WriteFileBytes(Watched(L"before.txt"), data));
  ASSERT_TRUE(WaitUntil([] { return Stored(L"before.txt"); }, 20000));  // the old session at work

  ASSERT_TRUE(box_->ReplaceKey());
  ASSERT_TRUE(svctest::WriteFileBytes(Watched(L"after.txt"), data));
  const std::wstring log =
      LSTraceFolder() + L"\\KVRPCtrlSer-" + std::to_wstring(svctest::ServiceProcessId()) + L".log";
  const std::string why = "Watcher: files stay plain: the key session is not the one of the key file " +
                          LSU8(box_->KeyFile());
  EXPECT_TRUE(WaitUntil(
      [&] {
        std::ifstream in(log.c_str(), std::ios::binary);  // shared with the service's writes
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find(why) != std::string::npos;
      },
      20000))
      << LSU8(log);
  Sleep(4000);  // several walks' worth
  EXPECT_EQ(svctest::ReadFileBytes(Watched(L"after.txt")), data);
  EXPECT_FALSE(Exists(Watched(L"after.txt.amb")));

  ASSERT_TRUE(box_->PublishSession());
  EXPECT_TRUE(WaitUntil([] { return Stored(L"after.txt"); }, 20000));
  EXPECT_TRUE(box_->Holds(Watched(L"after.txt.amb"), data));
}

}  // namespace
