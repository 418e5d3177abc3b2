// The lock that refuses re-entry, and progress blocks posted to a window.
#include <gtest/gtest.h>

#include <thread>

#include "ls/critical.h"
#include "ls/tools.h"

namespace {

TEST(TLSCritical, RefusesTheHolderAgainAndWaitsForOthers) {
  TLSCritical lock;
  ASSERT_TRUE(lock.Lock(TLSCritical::kNoWait, "test", 1));
  // Work that dispatches messages must not run twice on its own thread,
  // whatever the wait.
  for (int wait : {TLSCritical::kNoWait, 0, 50, TLSCritical::kInfinite}) {
    EXPECT_FALSE(lock.Lock(wait, "test", 2)) << wait;
  }
  bool other = true;
  std::thread([&] { other = lock.Lock(TLSCritical::kNoWait, "test", 3); }).join();
  EXPECT_FALSE(other);
  std::thread waiter([&] { other = lock.Lock(2000, "test", 4); });
  Sleep(50);
  lock.Unlock();
  waiter.join();
  EXPECT_TRUE(other);
  EXPECT_TRUE(lock.Locked());
}

TEST(TLSToolsIPC, ABlockIsRecognisedOnceAndOnlyWhenThisProcessPostedIt) {
  HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  const char payload[] = "progress";
  ASSERT_TRUE(TLSTools::LSIPCPostMessage(window, 4, payload, sizeof payload));
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, window, TLSTools::LSIPCMessage(), TLSTools::LSIPCMessage(), PM_REMOVE));
  const void* data = nullptr;
  size_t size = 0;
  int kind = -1;
  ASSERT_TRUE(TLSTools::LSIPCGetMessage(msg.message, msg.wParam, msg.lParam, &data, &size, &kind));
  EXPECT_EQ(kind, 4);
  EXPECT_EQ(size, sizeof payload);
  EXPECT_STREQ(static_cast<const char*>(data), payload);
  TLSTools::LSIPCFreeMessage(msg.lParam);
  EXPECT_FALSE(TLSTools::LSIPCGetMessage(msg.message, msg.wParam, msg.lParam, &data, &size, &kind));
  TLSTools::LSIPCFreeMessage(msg.lParam);  // a second free does nothing
  // The same message number with any other parameter carries nothing.
  char forged[64] = {};
  EXPECT_FALSE(TLSTools::LSIPCGetMessage(TLSTools::LSIPCMessage(), 0, reinterpret_cast<LPARAM>(forged), &data,
                                         &size, &kind));
  EXPECT_FALSE(TLSTools::LSIPCGetMessage(WM_USER, 0, msg.lParam, &data, &size, &kind));
  DestroyWindow(window);
}

}  // namespace
