#include <gtest/gtest.h>

#include "kvr/tools.h"

namespace {

TEST(Clipboard, FileListsTravelWithTheirCutMark) {
  TLSOwner* owner = GetLSOwnerHandle(L"ClipTest.exe", nullptr, nullptr, false, L"x");
  TOstrelTools tools(owner, false);
  const std::vector<std::wstring> paths = {L"C:\\Box\\TEMPBOX\\COPY\\Grüße Ω.txt",
                                           L"C:\\Box\\TEMPBOX\\COPY\\report.doc"};
  for (bool cut : {false, true}) {
    ASSERT_TRUE(tools.DoPutFileListToCliboard(paths, cut));
    EXPECT_TRUE(tools.IsFileListInCliboard());
    std::vector<std::wstring> read;
    bool readCut = !cut;
    ASSERT_TRUE(tools.DoGetFileListFromCliboard(&read, &readCut));
    EXPECT_EQ(read, paths);
    EXPECT_EQ(readCut, cut);
  }
  ASSERT_TRUE(tools.DoClearCliboard());
  EXPECT_FALSE(tools.IsFileListInCliboard());
  std::vector<std::wstring> none;
  EXPECT_FALSE(tools.DoGetFileListFromCliboard(&none, nullptr));
  owner->Release();
}

}  // namespace
