// The notification between the programs of one user: raised bits reach the
// listener's callback, and without a listener a raise reports that nobody heard.
#include <gtest/gtest.h>

#include <atomic>

#include "kvr/notify.h"
#include "test_owner.h"

namespace {

std::atomic<DWORD> g_seen{0};
std::atomic<int> g_calls{0};
HWND const kWindow = reinterpret_cast<HWND>(0x1234);

bool Remember(TLSOwner*, DWORD* events, HWND window) {
  if (window == kWindow) g_seen |= *events;
  ++g_calls;
  *events &= ~LS_NOTIFY_BOX_CHANGED;
  return true;
}

bool WaitFor(DWORD bits) {
  for (int i = 0; i < 100 && (g_seen & bits) != bits; ++i) Sleep(20);
  return (g_seen & bits) == bits;
}

TEST(Notify, RaisedBitsReachTheListener) {
  TTestOwner owner(L"NotifyTest.exe", L"software\\ostrel\\AMBREL");
  EXPECT_FALSE(DoSetLSNotifyEvent(owner, LS_NOTIFY_BOX_CHANGED, false));  // nobody listens

  HANDLE thread = nullptr;
  ASSERT_TRUE(DoStartLSNotifyThread(owner, &Remember, kWindow, &thread));
  EXPECT_NE(thread, nullptr);
  EXPECT_FALSE(DoStartLSNotifyThread(owner, &Remember, kWindow, nullptr));  // one per process

  EXPECT_TRUE(DoSetLSNotifyEvent(owner, LS_NOTIFY_BOX_CHANGED | 0x1, false));
  EXPECT_TRUE(WaitFor(LS_NOTIFY_BOX_CHANGED | 0x1));
  // Bits raised in quick succession all arrive.
  g_seen = 0;
  for (DWORD bit = 1; bit < 0x10000; bit <<= 1) DoSetLSNotifyEvent(owner, bit, false);
  EXPECT_TRUE(WaitFor(0xFFFF));

  EXPECT_TRUE(DoCloseLSNotifyThread(owner, &thread));
  EXPECT_EQ(thread, nullptr);
  const int calls = g_calls;
  EXPECT_FALSE(DoSetLSNotifyEvent(owner, LS_NOTIFY_BOX_CHANGED, false));
  Sleep(100);
  EXPECT_EQ(g_calls, calls);
  // And it starts again.
  ASSERT_TRUE(DoStartLSNotifyThread(owner, &Remember, kWindow, nullptr));
  EXPECT_TRUE(DoCloseLSNotifyThread(owner, nullptr));
}

}  // namespace
