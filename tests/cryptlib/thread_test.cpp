// Operation threads: the start handshake, the worker's least life, a caller
// window that keeps answering, and no progress form for a quiet owner.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fixture.h"
#include "ostrelthread.h"

namespace {

using namespace cryptlib_test;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

struct Threads : CryptFixture {
  // Clears the worker start hook when each test ends. A hook set by one test captures that test's
  // locals by reference, so it must not still be installed when a later test starts a worker.
  ~Threads() override { kvrcrypt::SetWorkerStartHook(nullptr); }
};

TEST_F(Threads, AWorkerThatNeverStartsIsStoppedAndTheRequestRunsInline) {
  std::atomic<DWORD> stuckThread{0};
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The hook records the worker's thread id and then blocks on an event that is never signalled,
  // so the worker never gets past its start.
  kvrcrypt::SetWorkerStartHook([&] {
    stuckThread = GetCurrentThreadId();
    WaitForSingleObject(never, INFINITE);
  });
  bool ran = false;
  const auto start = Clock::now();
  // The start handshake fails, so RunOnWorker returns false without running the request.
  EXPECT_FALSE(kvrcrypt::RunOnWorker(owner, kvrcrypt::kWorkerCrypt, [&] { ran = true; }));
  const long long waited = MsSince(start);
  EXPECT_FALSE(ran);
  // The caller gives up on the stuck worker after at least 2400 ms and well before 6000 ms.
  EXPECT_GE(waited, 2400);
  EXPECT_LT(waited, 6000);
  // The stuck worker is gone.
  HANDLE stuck = OpenThread(SYNCHRONIZE, FALSE, stuckThread);
  // OpenThread returns null when the thread is already gone; then there is nothing to wait for.
  if (stuck) {
    EXPECT_EQ(WaitForSingleObject(stuck, 2000), WAIT_OBJECT_0);
    CloseHandle(stuck);
  }

  // A whole request then runs on the calling thread.
  SetCrypt(L"EXECUTE_AS_THREAD", 1);
  bool cancelled = false;
  kvrcrypt::TOstrelThread thread(owner);
  const std::wstring file = MakeFile(L"a.txt");
  thread.DoExecuteCrypt(7, {file}, {}, std::nullopt, &cancelled, false, std::nullopt, nullptr);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages.front().text, file + L": No Encryption Certificate found!");
  EXPECT_EQ(messages.front().thread, GetCurrentThreadId());
  // The event is closed only after the stuck worker has been waited for.
  CloseHandle(never);
}

TEST_F(Threads, AShortRequestKeepsItsWorkerAboutAHundredMilliseconds) {
  DWORD workerThread = 0;
  Clock::time_point workStart;
  const auto start = Clock::now();
  ASSERT_TRUE(kvrcrypt::RunOnWorker(owner, kvrcrypt::kWorkerCrypt, [&] {
    workerThread = GetCurrentThreadId();
    workStart = Clock::now();
    Sleep(10);
  }));
  EXPECT_NE(workerThread, GetCurrentThreadId());
  const long long lived = std::chrono::duration_cast<milliseconds>(Clock::now() - workStart).count();
  // The work itself sleeps only 10 ms, yet RunOnWorker returns no sooner than about 95 ms after
  // the work began.
  EXPECT_GE(lived, 95);
  EXPECT_LT(MsSince(start), 2000);
}

TEST_F(Threads, TheCallersWindowAnswersWhileALongRequestRuns) {
  HWND window = CreateWindowExW(0, L"STATIC", L"caller", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  std::atomic<bool> running{true}, proberDone{false};
  long long slowest = 0;
  int answered = 0, asked = 0;
  // Every 20 ms the prober sends WM_NULL to a window owned by the test thread, with a 1000 ms
  // timeout. It is answered only while the test thread keeps pumping messages inside RunOnWorker.
  std::thread prober([&] {
    while (running) {
      const auto start = Clock::now();
      DWORD_PTR result = 0;
      ++asked;
      if (SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_BLOCK, 1000, &result)) ++answered;
      slowest = std::max(slowest, MsSince(start));
      std::this_thread::sleep_for(milliseconds(20));
    }
    proberDone = true;
  });
  ASSERT_TRUE(kvrcrypt::RunOnWorker(owner, kvrcrypt::kWorkerCrypt, [] { Sleep(1200); }));
  running = false;
  // A probe still on its way is answered too: the window goes on dispatching.
  while (!proberDone) kvrcrypt::WaitDispatching(nullptr, 5);
  prober.join();
  DestroyWindow(window);
  // A 1200 ms request with about 20 ms per probe round allows roughly 60 probes, and at least 20
  // are required.
  EXPECT_GE(asked, 20);
  EXPECT_EQ(answered, asked);
  EXPECT_LT(slowest, 100);
}

TEST_F(Threads, AQuietOwnerGetsNoProgressFormOnAWorker) {
  SetCrypt(L"EXECUTE_AS_THREAD", 1);
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet);
    owner->SetFlag(LS_OWNER_QUIET, quiet);
    bool formOpen = false;
    // Each reported message samples whether a progress window exists at that moment.
    onMessage = [&] { formOpen = FindWindowW(KVRDLG_CLASS_PROGRESS, nullptr) != nullptr; };
    bool cancelled = false;
    kvrcrypt::TOstrelThread thread(owner);
    thread.DoExecuteCrypt(7, {MakeFile(L"a.txt")}, {}, std::nullopt, &cancelled, false, std::nullopt,
                          nullptr);
    EXPECT_EQ(formOpen, !quiet);
  }
}

}  // namespace
