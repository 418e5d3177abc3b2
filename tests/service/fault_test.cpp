// The service killed while it stores a 100 MB file, at several points: the
// plain file or a complete stored file is there at every moment, never a half
// stored file and never neither, and after a restart the file ends up stored.
// Stopped in the middle of a burst of small files, it finishes the wipes it
// has queued (nothing waits in its work folder) and leaves every other file
// plain.
#include <gtest/gtest.h>

#include <functional>

#include "ambrel/stream.h"
#include "harness.h"
#include "ls/trace.h"
#include "service/watcher.h"

namespace {

using testfiles::Exists;

constexpr size_t kBigSize = 100u << 20;

uint64_t SizeOf(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

class ServiceFault : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(svctest::ServiceManagers(), 1) << svctest::kTwoManagers;
    box_ = new svctest::TTestBox(L"C:\\ambrel-service-fault\\Ambrel");
    ASSERT_TRUE(box_->Ready());
    original_ = L"C:\\ambrel-service-fault\\original.bin";
    std::vector<uint8_t> data = svctest::RandomBytes(kBigSize);
    ASSERT_TRUE(testfiles::WriteBytes(original_, data));
    ASSERT_TRUE(svctest::InstallAndStart());
  }
  static void TearDownTestSuite() {
    svctest::RemoveService();
    DeleteFileW(original_.c_str());
    delete box_;
    RemoveDirectoryW(L"C:\\ambrel-service-fault");
  }

  static std::wstring Plain() { return box_->WatchFolder() + L"\\big.bin"; }
  static std::wstring StoredName() { return Plain() + L".amb"; }
  static std::wstring WorkFolder() { return box_->WatchFolder() + L"\\" + kWatcherWorkFolder; }

  // The promise: the plain file whole, or a complete stored file.
  static bool Safe() {
    // A stored file that exists must be complete, plain file or not.
    if (Exists(StoredName())) return box_->HoldsFile(StoredName(), original_);
    return SizeOf(Plain()) == kBigSize && testfiles::ReadBytes(Plain()) == testfiles::ReadBytes(original_);
  }

  // Drops the big file, kills the service once `when` holds, checks, restarts.
  static void KillWhen(const char* point, const std::function<bool()>& when) {
    SCOPED_TRACE(point);
    DeleteFileW(StoredName().c_str());
    const std::wstring staging = box_->WatchFolder() + L"\\~staging";
    ASSERT_TRUE(CopyFileW(original_.c_str(), staging.c_str(), FALSE));
    ASSERT_TRUE(MoveFileW(staging.c_str(), Plain().c_str()));
    // Watched closely: some points last only a fraction of a second.
    const ULONGLONG end = GetTickCount64() + 60000;
    bool reached = false;
    while (!(reached = when()) && GetTickCount64() < end) Sleep(2);
    const DWORD pid = svctest::ServiceProcessId();
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    ASSERT_TRUE(process != nullptr);
    TerminateProcess(process, 9);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
    EXPECT_TRUE(reached);
    EXPECT_TRUE(Safe());

    // The control manager notices the end (Wine's only at the next start).
    ASSERT_TRUE(svctest::WaitUntil([] { return svctest::RunService(L"/START").exitCode == 1; }, 30000));
    EXPECT_TRUE(svctest::WaitUntil([] { return !Exists(Plain()) && Exists(StoredName()); }, 120000));
    EXPECT_TRUE(box_->HoldsFile(StoredName(), original_));
    // What the killed run left behind is cleared up by the new one.
    EXPECT_TRUE(svctest::WaitUntil(
        [] {
          for (const std::wstring& name : testfiles::FilesIn(box_->WatchFolder())) {
            if (name != L"big.bin.amb") return false;
          }
          return testfiles::FilesIn(WorkFolder()).empty();
        },
        15000));
  }

  // The path of a temporary file of the big file in the work folder whose
  // name begins with prefix, or empty.
  static std::wstring WorkFile(const std::wstring& prefix) {
    for (const std::wstring& name : testfiles::FilesIn(WorkFolder())) {
      if (name.rfind(prefix, 0) == 0) return WorkFolder() + L"\\" + name;
    }
    return {};
  }
  // The sealed copy of the big file as it grows: its size + 1, or 0 while there is none.
  static uint64_t SealedSize() {
    const std::wstring sealed = WorkFile(L"big.bin.amb.~");
    return sealed.empty() ? 0 : SizeOf(sealed) + 1;
  }

  static svctest::TTestBox* box_;
  static std::wstring original_;
};

svctest::TTestBox* ServiceFault::box_ = nullptr;
std::wstring ServiceFault::original_;

TEST_F(ServiceFault, KilledAtAnyPointLosesNothing) {
  KillWhen("encryption begun", [] { return SealedSize() > 0; });
  KillWhen("encryption half done", [] { return SealedSize() > kBigSize / 2; });
  KillWhen("result being checked", [] {
    return SealedSize() > ambrel::StoredSizeFromPlain(kBigSize, ambrel::kDefaultChunkExponent);
  });
  KillWhen("stored file in place", [] { return Exists(StoredName()); });
  KillWhen("plain file being wiped", [] { return !WorkFile(L"big.bin.~").empty(); });
}

TEST_F(ServiceFault, StopInABurstFinishesItsWipes) {
  std::vector<std::pair<std::wstring, std::vector<uint8_t>>> files;
  for (int i = 0; i < 300; ++i) {
    files.emplace_back(L"burst-" + std::to_wstring(i) + L".txt", svctest::RandomBytes(1000 + i));
  }
  const std::wstring staging = box_->Root() + L"\\staging";
  CreateDirectoryW(staging.c_str(), nullptr);
  for (const auto& [name, data] : files) {
    ASSERT_TRUE(testfiles::WriteBytes(staging + L"\\" + name, data));
  }
  auto watched = [](const std::wstring& name) { return box_->WatchFolder() + L"\\" + name; };
  for (const auto& file : files) {
    ASSERT_TRUE(MoveFileW((staging + L"\\" + file.first).c_str(), watched(file.first).c_str()));
  }
  // Stopped once the watcher is well into the burst.
  ASSERT_TRUE(svctest::WaitUntil([&] { return Exists(watched(files[20].first) + L".amb"); }, 60000));
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, svctest::ServiceProcessId());
  ASSERT_TRUE(process != nullptr);
  svctest::RunSc(L"stop Ambrel");
  EXPECT_TRUE(svctest::WaitForState(SERVICE_STOPPED, 30000));
  EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
  CloseHandle(process);

  // Each file plain or stored, and nothing half wiped.
  size_t stored = 0;
  for (const auto& [name, data] : files) {
    if (Exists(watched(name) + L".amb")) {
      ++stored;
      EXPECT_TRUE(box_->Holds(watched(name) + L".amb", data)) << LSU8(name);
      EXPECT_FALSE(Exists(watched(name))) << LSU8(name);
    } else {
      EXPECT_EQ(testfiles::ReadBytes(watched(name)), data) << LSU8(name);
    }
  }
  EXPECT_GT(stored, 20u);
  for (const std::wstring& name : testfiles::FilesIn(box_->WatchFolder())) {
    EXPECT_EQ(name.find(L'~'), std::wstring::npos) << LSU8(name);
  }
  EXPECT_EQ(testfiles::FilesIn(WorkFolder()), std::vector<std::wstring>{});

  ASSERT_TRUE(svctest::WaitUntil([] { return svctest::RunService(L"/START").exitCode == 1; }, 30000));
  EXPECT_TRUE(svctest::WaitUntil(
      [&] {
        for (const auto& file : files) {
          if (Exists(watched(file.first))) return false;
        }
        return true;
      },
      120000));
  for (const auto& [name, data] : files) {
    EXPECT_TRUE(box_->Holds(watched(name) + L".amb", data)) << LSU8(name);
    DeleteFileW((watched(name) + L".amb").c_str());
  }
  RemoveDirectoryW(staging.c_str());
}

}  // namespace
