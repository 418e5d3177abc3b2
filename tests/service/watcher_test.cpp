// The running service end to end: a box with a key file and a handed-over key
// session; plain files dropped into its watch folder become stored files, the
// explorer's notification arrives, the busy lock holds the watcher back, the
// real pipe answers an administrator, and only a session of the box's own key
// stores files.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <thread>

#include "box/open_copy.h"
#include "box/temp_area.h"
#include "harness.h"
#include "kvr/service_control.h"
#include "dlgload/dyn.h"
#include "ls/file.h"
#include "handles/handle.h"
#include "ls/process_stamp.h"
#include "ls/trace.h"
#include "ls/walk.h"
#include "kvr/keymgmt.h"
#include "kvr/notify.h"
#include "kvr/settings.h"
#include "ls/reg.h"
#include "ls/system.h"
#include "test_child.h"

namespace {

using svctest::WaitUntil;
using testfiles::Exists;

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
    // Plain copies in the temporary area: left behind by an earlier build and by
    // a program that has ended, kept (changes that could not be stored back),
    // and the copy of a program that runs (this one).
    const TBoxPaths paths = TBoxPaths::For(box_->Root(), L"Ambrel");
    const TLSProcessStamp self = LSCurrentProcessStamp();
    const std::wstring ended = paths.TempFolder(kBoxOpenFolder) + L"\\" +
                               LSProcessStampText(TLSProcessStamp{self.processId, self.startTime - 1});
    const std::wstring kept = paths.TempFolder(kBoxOpenFolder) + L"\\" +
                              LSProcessStampText(TLSProcessStamp{self.processId, self.startTime - 2});
    ASSERT_TRUE(TLSFile(nullptr).CreateDir(ended));
    ASSERT_TRUE(TLSFile(nullptr).CreateDir(kept));
    const std::wstring running = OwnTempFolder(box_->Owner(), paths, kBoxOpenFolder);
    ASSERT_FALSE(running.empty());
    leftovers_ = {paths.TempFolder(kBoxOpenFolder) + L"\\left.txt", ended + L"\\copy.txt"};
    survivors_ = {kept + L"\\changed.txt", running + L"\\open.txt"};
    for (const std::wstring& copy : leftovers_) ASSERT_TRUE(testfiles::WriteBytes(copy, {1, 2, 3}));
    for (const std::wstring& copy : survivors_) ASSERT_TRUE(testfiles::WriteBytes(copy, {4, 5, 6}));
    ASSERT_TRUE(MarkKeptCopy(kept + L"\\changed.txt"));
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

  // How many times the service's trace says that the watch folder's files stay
  // plain for this reason (its trace file is shared with its writes).
  static size_t Refusals(const std::string& reason) {
    const std::wstring log =
        LSTraceFolder() + L"\\KVRPCtrlSer-" + std::to_wstring(svctest::ServiceProcessId()) + L".log";
    const std::string text = testfiles::ReadText(log);
    const std::string line = "Watcher: files stay plain: " + reason;
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  }

  static svctest::TTestBox* box_;
  static inline std::vector<std::wstring> leftovers_, survivors_;
};

svctest::TTestBox* ServiceWatcher::box_ = nullptr;

TEST_F(ServiceWatcher, DroppedFilesBecomeStoredFiles) {
  const size_t sizes[] = {0,      1,      15,      16,      4095, 65535, 65536,   65537,   100000, 131072,
                          200003, 500000, 1048576, 1048577, 7,    3000,  2 << 20, 3 << 20, 12345,  999999};
  std::vector<std::pair<std::wstring, std::vector<uint8_t>>> files;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    files.emplace_back(L"file " + std::to_wstring(i) + L".dat", svctest::RandomBytes(sizes[i]));
  }
  // Left alone: stored files, temporary files, "~" names, folders and open files.
  const std::vector<uint8_t> other = svctest::RandomBytes(100);
  for (const wchar_t* name : {L"kept.amb", L"kept.tmp", L"~$report.docx", L"a~b.txt"}) {
    ASSERT_TRUE(testfiles::WriteBytes(Watched(name), other));
  }
  ASSERT_TRUE(CreateDirectoryW(Watched(L"folder").c_str(), nullptr));
  ASSERT_TRUE(testfiles::WriteBytes(Watched(L"open.txt"), other));
  HANDLE writer = CreateFileW(Watched(L"open.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const int notified = g_boxChanged;

  for (const auto& [name, data] : files) ASSERT_TRUE(testfiles::WriteBytes(Watched(name), data));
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
    EXPECT_EQ(testfiles::ReadBytes(Watched(name)), other) << LSU8(name);
    EXPECT_FALSE(Exists(Watched(name) + L".amb")) << LSU8(name);
  }
  EXPECT_FALSE(Exists(Watched(L"folder.amb")));
  EXPECT_TRUE(WaitUntil([&] { return g_boxChanged > notified; }, 5000));

  // The open file waits until its writer is done.
  EXPECT_FALSE(Exists(Watched(L"open.txt.amb")));
  CloseHandle(writer);
  EXPECT_TRUE(WaitUntil([] { return Stored(L"open.txt"); }, 15000));
  EXPECT_TRUE(box_->Holds(Watched(L"open.txt.amb"), other));

  // The first check marked the key file active and wiped what ended programs
  // left in the temporary area, and nothing else.
  EXPECT_EQ(TKeyMgmt::GetParaFromXML(nullptr, box_->KeyFile(), L"K_ACTIVE_STATUS"), 1);
  for (const std::wstring& copy : leftovers_) EXPECT_FALSE(Exists(copy)) << LSU8(copy);
  for (const std::wstring& copy : survivors_) {
    EXPECT_EQ(testfiles::ReadBytes(copy), (std::vector<uint8_t>{4, 5, 6})) << LSU8(copy);
  }
}

// A file open in its program while the service restarts (the window's service
// button): the copy with the user's saved edit is not the service's to wipe,
// and the edit reaches the box when the program ends.
TEST_F(ServiceWatcher, AnOpenCopyWithSavedEditsOutlivesAServiceRestart) {
  TLSOwner* owner = box_->Owner();
  const TBoxPaths paths = TBoxPaths::For(box_->Root(), L"Ambrel");
  TBoxKeySession session;
  ASSERT_TRUE(ReadHandOver(owner, &session.record));
  TLSCryptAPI context;
  ASSERT_TRUE(DoSymmCryptInit(owner, &context));
  const std::wstring stored = paths.dataArea + L"\\doc.txt.amb";
  const std::wstring plain = box_->Root() + L"\\doc.txt";
  ASSERT_TRUE(testfiles::WriteBytes(plain, {'o', 'r', 'i', 'g', 'i', 'n', 'a', 'l'}));
  ASSERT_TRUE(DoSymmCrypt(owner, &context, KVR_CMD_ENCRYPT, session.method, plain, stored, 1, 1,
                          session.record.keyMaterial, session.keyLength, true, nullptr));
  DeleteFileW(plain.c_str());

  // The program that shows the copy saves an edit and stays open until released.
  const std::wstring app = box_->Root() + L"\\editwait.exe";
  ASSERT_TRUE(CopyFileW((LSProgramFolder() + L"\\fake_app.exe").c_str(), app.c_str(), FALSE));
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, L"AmbrelFakeApp.Release");
  const std::wstring openFolder = OwnTempFolder(owner, paths, kBoxOpenFolder);
  TOpenCopyResult result;
  std::thread worker([&] {
    TLSCryptAPI own;
    DoSymmCryptInit(owner, &own);
    TBoxFileOpener opener(owner, &own, session);
    result = opener.Open(openFolder, stored, L"doc.txt", app, nullptr);
    DoSymmCryptClose(owner, KVR_CLOSE_RELEASE, &own);
  });
  const std::wstring copy = openFolder + L"\\doc.txt";
  EXPECT_TRUE(WaitUntil([&] { return testfiles::ReadBytes(copy).size() == 15; }, 30000))
      << "the edit is saved";

  ASSERT_TRUE(IsCTRLServiceStarted(owner));
  EXPECT_TRUE(DoStopCTRLService(owner));
  EXPECT_TRUE(DoStartCTRLService(owner));
  // The restarted service has made its first check once it stores a dropped file.
  ASSERT_TRUE(testfiles::WriteBytes(Watched(L"after restart.txt"), {7}));
  EXPECT_TRUE(WaitUntil([] { return Stored(L"after restart.txt"); }, 60000));
  EXPECT_TRUE(Exists(copy));

  SetEvent(release);
  worker.join();
  CloseHandle(release);
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.storedBack);
  const std::wstring back = box_->Root() + L"\\back.txt";
  ASSERT_TRUE(DoSymmCrypt(owner, &context, KVR_CMD_DECRYPT, session.method, stored, back, 1, 1,
                          session.record.keyMaterial, session.keyLength, true, nullptr));
  const std::vector<uint8_t> content = testfiles::ReadBytes(back);
  EXPECT_EQ(std::string(content.begin(), content.end()), "original edited");
  EXPECT_FALSE(Exists(copy));
  DeleteFileW(back.c_str());
  DoSymmCryptClose(owner, KVR_CLOSE_RELEASE, &context);
}

TEST_F(ServiceWatcher, BusyLockHoldsTheWatcherBack) {
  ASSERT_TRUE(TLSSystem::SetGlobalSemaLock(box_->Owner(), LS_AMBREL_BUSY_LOCK, 0));
  const std::vector<uint8_t> data = svctest::RandomBytes(5000);
  ASSERT_TRUE(testfiles::WriteBytes(Watched(L"locked.txt"), data));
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
  ASSERT_TRUE(testfiles::WriteBytes(Watched(L"before.txt"), data));
  ASSERT_TRUE(WaitUntil([] { return Stored(L"before.txt"); }, 20000));  // the old session at work

  ASSERT_TRUE(box_->ReplaceKey());
  ASSERT_TRUE(testfiles::WriteBytes(Watched(L"after.txt"), data));
  const std::string why = "the key session is not the one of the key file " + LSU8(box_->KeyFile());
  EXPECT_TRUE(WaitUntil([&] { return Refusals(why) > 0; }, 20000));
  Sleep(4000);  // several walks' worth
  EXPECT_EQ(testfiles::ReadBytes(Watched(L"after.txt")), data);
  EXPECT_FALSE(Exists(Watched(L"after.txt.amb")));

  ASSERT_TRUE(box_->PublishSession());
  EXPECT_TRUE(WaitUntil([] { return Stored(L"after.txt"); }, 20000));
  EXPECT_TRUE(box_->Holds(Watched(L"after.txt.amb"), data));
}

// The service stores with a session only while the explorer that handed it
// over offers it: once the hand-over is taken back, or its explorer ended
// without taking it back (a crash), the service's next turn says so and
// dropped files stay plain.
TEST_F(ServiceWatcher, NoFileIsStoredOnceTheHandOverIsGone) {
  struct Republish {
    ~Republish() { box_->PublishSession(); }
  } republish;  // for the tests after this one, also when it fails
  const std::string closed = "no key session is handed over";
  const std::vector<uint8_t> data = svctest::RandomBytes(2000);
  // Waits for the service's next turn to find no session, then drops a file.
  auto staysPlain = [&](size_t refusalsBefore, const std::wstring& name) {
    if (!WaitUntil([&] { return Refusals(closed) > refusalsBefore; }, 20000)) return false;
    if (!testfiles::WriteBytes(Watched(name), data)) return false;
    Sleep(5000);  // several walks' worth
    return testfiles::ReadBytes(Watched(name)) == data && !Exists(Watched(name) + L".amb");
  };
  ASSERT_TRUE(testfiles::WriteBytes(Watched(L"handed over.txt"), data));
  ASSERT_TRUE(WaitUntil([] { return Stored(L"handed over.txt"); }, 20000));

  size_t refusals = Refusals(closed);
  ASSERT_TRUE(box_->ClearSession());
  EXPECT_TRUE(staysPlain(refusals, L"taken back.txt"));

  // An explorer of its own hands the session over and is killed, as a crash ends it.
  const std::wstring ready = L"ambrel-watcher-ready-" + std::to_wstring(GetCurrentProcessId());
  const TLSHandle event(CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
  {
    TTestChild explorer(L"handover_child.exe",
                        L"\"software\\ostrel\\AMBREL\" " + box_->SessionText() + L" " + ready);
    ASSERT_TRUE(explorer.Started());
    ASSERT_EQ(WaitForSingleObject(event.get(), 30000), WAIT_OBJECT_0);
    EXPECT_TRUE(WaitUntil([] { return Stored(L"taken back.txt"); }, 20000));
    refusals = Refusals(closed);
    explorer.Kill();
  }
  EXPECT_TRUE(staysPlain(refusals, L"crashed.txt"));

  ASSERT_TRUE(box_->PublishSession());
  EXPECT_TRUE(WaitUntil([] { return Stored(L"crashed.txt"); }, 20000));
  EXPECT_TRUE(box_->Holds(Watched(L"crashed.txt.amb"), data));
}

// The user switches to a box folder without a key file: no watcher runs for
// it, the session of the box before is not used there, and its watch folder
// stays as it is (nothing stored, wiped or created). Back at the box before,
// its files are stored again.
TEST_F(ServiceWatcher, ABoxFolderWithoutAKeyFileIsLeftAlone) {
  TLSOwner* owner = box_->Owner();
  const std::wstring other = L"C:\\ambrel-service-test\\Without Key";
  const std::wstring watch = other + L"\\DATABOX\\AUTOCRYPT";
  struct Back {
    TLSOwner* owner;
    std::wstring other;
    ~Back() {
      TOstrelReg::KVRSetOstrelAmbrel(owner, box_->Root());
      TLSTree(owner).DoRemoveDirs(other, LS_WIPE_DELETE, true);
    }
  } back{owner, other};
  ASSERT_TRUE(TLSFile(owner).CreateDir(watch));
  const std::vector<uint8_t> data = svctest::RandomBytes(2000);
  ASSERT_TRUE(testfiles::WriteBytes(watch + L"\\plain.txt", data));
  const std::string unreadable = "the key file " + LSU8(other + L"\\KEYBOX\\Ambrel.imk") + " cannot be read";
  ASSERT_TRUE(testfiles::WriteBytes(Watched(L"before switching.txt"), data));
  ASSERT_TRUE(WaitUntil([] { return Stored(L"before switching.txt"); }, 30000));  // a watcher runs
  const size_t refusals = Refusals(unreadable);

  ASSERT_TRUE(TOstrelReg::KVRSetOstrelAmbrel(owner, other));
  EXPECT_TRUE(WaitUntil([&] { return Refusals(unreadable) > refusals; }, 20000));
  Sleep(5000);  // several checks' worth
  EXPECT_EQ(testfiles::ReadBytes(watch + L"\\plain.txt"), data);
  auto namesIn = [](const std::wstring& folder) {
    std::vector<std::wstring> names;
    LSForEachEntry(folder, [&](const TLSDirEntry& entry) {
      names.push_back(entry.name);
      return true;
    });
    return names;
  };
  EXPECT_EQ(namesIn(other), std::vector<std::wstring>{L"DATABOX"});
  EXPECT_EQ(namesIn(watch), std::vector<std::wstring>{L"plain.txt"});

  ASSERT_TRUE(TOstrelReg::KVRSetOstrelAmbrel(owner, box_->Root()));
  ASSERT_TRUE(testfiles::WriteBytes(Watched(L"back again.txt"), data));
  EXPECT_TRUE(WaitUntil([] { return Stored(L"back again.txt"); }, 30000));
  EXPECT_TRUE(box_->Holds(Watched(L"back again.txt.amb"), data));
}

}  // namespace
