/*
 * Tests the trace scope. With a log opened at level 3, each scope writes an IN line with its
 * formatted arguments and an OUT line with its result; with a log at level 2 it writes nothing,
 * and with no log it does nothing. Messages strips each line's time and thread prefix before
 * comparing.
 */
#include "ls/trace.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "ls/owner.h"

namespace {

// The text of each line after "{date} {time} [{pid}:{tid}] ".
std::vector<std::string> Messages(const std::wstring& path) {
  std::istringstream in(testfiles::ReadText(path));
  std::vector<std::string> messages;
  for (std::string line; std::getline(in, line);) {
    // Lines end in CR LF; the CR is dropped, and the text after the first "] " is kept, or the
    // whole line when there is none.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t end = line.find("] ");
    messages.push_back(end == std::string::npos ? line : line.substr(end + 2));
  }
  return messages;
}

TEST(TraceScope, WritesTheInAndOutLinesWithTheResult) {
  TLSOwnerRef owner(GetLSOwnerHandle(L"TraceScopeTest.exe", nullptr, nullptr, false, L"x"), false);
  EXPECT_EQ(LSLog(owner), nullptr);
  EXPECT_EQ(LSErr(owner), owner->ErrHandler());
  EXPECT_EQ(LSLog(nullptr), nullptr);
  EXPECT_EQ(LSErr(nullptr), nullptr);

  struct Case {
    int level;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {3,
       {"3 IN: TfrmAmbrel::DoCopyFile: bCut = 1, pFile = C:\\Gr\xC3\xBC\xC3\x9F"
        "e",
        "3 OUT: TfrmAmbrel::DoCopyFile: RetVal = 1", "3 IN: TX::Early", "3 OUT: TX::Early: RetVal = 0",
        "3 IN: TX::Count: n = 2", "3 OUT: TX::Count: RetVal = 7"}},
      {2, {}},  // below the scope's level: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    TLSTrace* log = LS_TRACE_INIT(owner.get(), nullptr, c.level, L"TraceScopeTest.log", false);
    ASSERT_NE(log, nullptr);
    ASSERT_EQ(LSLog(owner), log);
    const std::wstring path = LS_TRACE_PATH(log);
    {
      TLSTraceScope scope(LSLog(owner), "TfrmAmbrel::DoCopyFile", "bCut = %d, pFile = %s", 1,
                          LSU8(L"C:\\Grüße").c_str());
      // Set before the scope ends, this must still be the last error after the OUT line has been
      // written.
      SetLastError(ERROR_ACCESS_DENIED);
      EXPECT_TRUE(scope.Result(true));
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));  // survives the OUT line
    { TLSTraceScope early(LSLog(owner), "TX::Early"); }
    {
      TLSTraceScope count(LSLog(owner), "TX::Count", "n = %d", 2);
      EXPECT_EQ(count.Result(7), 7);
    }
    {
      TLSTraceScope none(nullptr, "TX::NoLog", "n = %d", 3);
      none.Result(false);
    }
    // Closed before reading so every line is in the file; the file is then deleted so the next
    // case starts empty.
    LS_TRACE_CLOSE(owner.get());
    EXPECT_EQ(Messages(path), c.lines);
    DeleteFileW(path.c_str());
  }
}

}  // namespace
