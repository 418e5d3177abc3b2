/*
 * Tests the file-list clipboard of TOstrelTools: lists put with and without the cut mark read back
 * unchanged, clearing empties the clipboard, a list holding an empty path is refused, and a
 * foreign CF_HDROP block whose names would start past its end is refused without touching the
 * output.
 */
#include <gtest/gtest.h>

#include <shlobj.h>

#include "kvr/tools.h"
#include "handles/handle.h"
#include "test_owner.h"

namespace {

TEST(Clipboard, FileListsTravelWithTheirCutMark) {
  TTestOwner owner(L"ClipTest.exe", L"x");
  TOstrelTools tools(owner, false);
  // Non-ASCII characters check that wide names survive the round trip.
  const std::vector<std::wstring> paths = {L"C:\\Box\\TEMPBOX\\COPY\\Grüße Ω.txt",
                                           L"C:\\Box\\TEMPBOX\\COPY\\report.doc"};
  for (bool cut : {false, true}) {
    ASSERT_TRUE(tools.DoPutFileListToCliboard(paths, cut));
    EXPECT_TRUE(tools.IsFileListInCliboard());
    std::vector<std::wstring> read;
    // Starting at the opposite of cut means a read that never sets the mark fails the check.
    bool readCut = !cut;
    ASSERT_TRUE(tools.DoGetFileListFromCliboard(&read, &readCut));
    EXPECT_EQ(read, paths);
    EXPECT_EQ(readCut, cut);
  }
  ASSERT_TRUE(tools.DoClearCliboard());
  EXPECT_FALSE(tools.IsFileListInCliboard());
  std::vector<std::wstring> none;
  EXPECT_FALSE(tools.DoGetFileListFromCliboard(&none, nullptr));

  // A path that cannot be listed puts nothing there.
  EXPECT_FALSE(tools.DoPutFileListToCliboard({L"C:\\a.txt", L""}, false));
  EXPECT_FALSE(tools.IsFileListInCliboard());
}

// Another program's list whose names would start outside its block is
// refused, not read beyond it.
TEST(Clipboard, AListOutsideItsBlockIsRefused) {
  TTestOwner owner(L"ClipTest.exe", L"x");
  TOstrelTools tools(owner, false);
  DROPFILES header{};
  // The block holds only the header, so an offset of 64 KiB points outside it.
  header.pFiles = 64 * 1024;
  header.fWide = TRUE;
  TLSGlobal memory = LSGlobalCopy(&header, sizeof header);
  ASSERT_TRUE(memory);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  // Once SetClipboardData succeeds the system owns the memory, so it must not be freed here too.
  if (SetClipboardData(CF_HDROP, memory.get())) memory.release();
  CloseClipboard();
  std::vector<std::wstring> read{L"untouched"};
  EXPECT_FALSE(tools.DoGetFileListFromCliboard(&read, nullptr));
  EXPECT_EQ(read, std::vector<std::wstring>{L"untouched"});
  EXPECT_TRUE(tools.DoClearCliboard());
}

}  // namespace
