/*
 * Tests process stamps, a process id paired with its start time: the text form "id-start" and its
 * strict parsing, and whether the stamped process is still the one running. The second test starts
 * the lock_holder helper and uses two named events, one telling that the child has started and one
 * letting it end.
 */
#include "ls/process_stamp.h"

#include <gtest/gtest.h>

#include <string>

#include "test_child.h"
#include "ls/trace.h"

namespace {

TEST(ProcessStamp, TextRoundTripsAndNothingElseParses) {
  const TLSProcessStamp stamp{4242, 133512345678901234ull};
  EXPECT_EQ(LSProcessStampText(stamp), L"4242-133512345678901234");
  TLSProcessStamp back;
  ASSERT_TRUE(LSParseProcessStamp(LSProcessStampText(stamp), &back));
  EXPECT_EQ(back, stamp);
  // The largest values still parse: a full 32-bit id and a full 64-bit time.
  ASSERT_TRUE(LSParseProcessStamp(L"4294967295-18446744073709551615", &back));
  EXPECT_EQ(back, (TLSProcessStamp{0xFFFFFFFFu, ~0ull}));
  // Rejected: empty parts, signs, spaces, leading zeros, a third part, values one past either
  // maximum, and text that is not a stamp at all.
  for (const wchar_t* text : {L"", L"-", L"12", L"12-", L"-34", L"1 2-3", L"12-3x", L"+1-2", L"012-3",
                              L"1-2-3", L"4294967296-1", L"1-18446744073709551616", L"report.doc", L"2"}) {
    EXPECT_FALSE(LSParseProcessStamp(text, &back)) << LSU8(text);
  }
}

TEST(ProcessStamp, RunsOnlyWhileThatVeryProcessRuns) {
  const TLSProcessStamp self = LSCurrentProcessStamp();
  EXPECT_EQ(self.processId, GetCurrentProcessId());
  EXPECT_NE(self.startTime, 0u);
  EXPECT_TRUE(LSProcessRuns(self));
  // The same id with another start: a later process that got the id again.
  EXPECT_FALSE(LSProcessRuns(TLSProcessStamp{self.processId, self.startTime + 1}));
  EXPECT_FALSE(LSProcessRuns(TLSProcessStamp{}));

  // Another process, while it runs and once it has ended (its handle still
  // open, and after that).
  const std::wstring tag = std::to_wstring(GetCurrentProcessId());
  // Each name carries our process id, so two runs at once do not share events.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (L"ambrel-stamp-ready-" + tag).c_str());
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, (L"ambrel-stamp-release-" + tag).c_str());
  TLSProcessStamp other;
  {
    TTestChild child(L"lock_holder.exe", L"ambrel-stamp-lock-" + tag + L" ambrel-stamp-ready-" + tag +
                                             L" ambrel-stamp-release-" + tag);
    ASSERT_TRUE(child.Started());
    // Waiting for ready means the stamp below is taken while the child is still running.
    ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
    other = LSProcessStampOf(child.Process());
    EXPECT_EQ(other.processId, GetProcessId(child.Process()));
    EXPECT_TRUE(LSProcessRuns(other));
    SetEvent(release);
    ASSERT_EQ(WaitForSingleObject(child.Process(), 30000), WAIT_OBJECT_0);
    EXPECT_FALSE(LSProcessRuns(other));
  }
  EXPECT_FALSE(LSProcessRuns(other));
  CloseHandle(ready);
  CloseHandle(release);
}

}  // namespace
