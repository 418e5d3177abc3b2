// The secure log: lines appended whole by several writers, verified with the
// user's key, and every edit to the file named by its line.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ls/reg.h"
#include "ls/securelog.h"
#include "ls/trace.h"

namespace {

constexpr wchar_t kRoot[] = L"software\\ostrel\\AMBRELTEST";
constexpr wchar_t kLogKey[] = L"software\\ostrel\\AMBREL\\SECURELOG";

struct SecureLog : ::testing::Test {
  TLSOwner* owner = GetLSOwnerHandle(L"SecureLogTest.exe", nullptr, nullptr, false, kRoot);
  std::wstring path = LSSecureLogPath(L"SECURELOG-TEST.LOG");
  SecureLog() { Reset(); }
  ~SecureLog() override {
    Reset();
    owner->Release();
  }
  void Reset() {
    DeleteFileW(path.c_str());
    TLSReg(owner).DelRegVal(HKEY_CURRENT_USER, kLogKey, L"KEY:SECURELOG-TEST.LOG");
    TLSReg(owner).DelRegVal(HKEY_CURRENT_USER, kLogKey, L"TAIL:SECURELOG-TEST.LOG");
  }
  std::vector<std::string> Lines() {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void Rewrite(const std::vector<std::string>& lines) {
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) out << line << "\n";
  }
  ambrel::audit::Verdict Check() {
    ambrel::audit::Verdict v;
    EXPECT_TRUE(TLSSecureLog::Verify(owner, path, &v));
    return v;
  }
};

TEST_F(SecureLog, LinesFromSeveralWritersChainAndVerify) {
  ambrel::audit::Verdict v;
  EXPECT_FALSE(TLSSecureLog::Verify(owner, path, &v));  // no key yet: nothing to check with
  auto write = [this](int writer) {
    TLSSecureLog log(owner, path);
    const std::string line = "wipe file '" +
                             LSU8(L"C:\\Users\\Anna\\Grüße " + std::to_wstring(writer) + L".txt") +
                             "' with level '1'! | STATUS: 1";
    // The last writer logs in runs of five lines at once.
    if (writer == 3) {
      for (int run = 0; run < 5; ++run) EXPECT_TRUE(log.WriteLines(std::vector<std::string>(5, line)));
      return;
    }
    for (int i = 0; i < 25; ++i) EXPECT_TRUE(log.Write("%s", line.c_str()));
  };
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) writers.emplace_back(write, w);
  for (auto& t : writers) t.join();
  v = Check();
  EXPECT_EQ(v.finding, ambrel::audit::Finding::Intact) << ambrel::audit::Describe(v);
  EXPECT_EQ(v.entries, 100u);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_NE(lines[1].find("wipe file 'C:\\Users\\Anna\\Grüße "), std::string::npos);
  EXPECT_EQ(lines[1].back(), '\r');
}

TEST_F(SecureLog, EditsAreNamedByLineAndACutLogSaysSoWhenWrittenAgain) {
  TLSSecureLog log(owner, path);
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(log.Write("start operation '%d'! | STATUS: %d", i, 1));
  const std::vector<std::string> original = Lines();

  std::vector<std::string> lines = original;
  lines[3][5] ^= 0x01;  // one byte of line 4
  Rewrite(lines);
  auto v = Check();
  EXPECT_EQ(v.finding, ambrel::audit::Finding::Changed);
  EXPECT_EQ(v.line, 4u);

  lines = original;
  lines.resize(4);  // the last two entries cut off
  Rewrite(lines);
  v = Check();
  EXPECT_EQ(v.finding, ambrel::audit::Finding::Truncated) << ambrel::audit::Describe(v);
  // The next writer notes the cut in the log itself, and the log verifies on from there.
  ASSERT_TRUE(log.Write("start operation '%d'! | STATUS: %d", 6, 1));
  lines = Lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NE(lines[4].find("the log ended at entry '3' instead of entry '5': lines were removed!"),
            std::string::npos);
  v = Check();
  EXPECT_EQ(v.finding, ambrel::audit::Finding::Intact) << ambrel::audit::Describe(v);

  // A removed log starts again, with the same note.
  ASSERT_TRUE(DeleteFileW(path.c_str()));
  EXPECT_EQ(Check().finding, ambrel::audit::Finding::Truncated);
  ASSERT_TRUE(log.Write("start operation '%d'! | STATUS: %d", 7, 1));
  lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find("instead of entry '5'"), std::string::npos);
  EXPECT_EQ(Check().finding, ambrel::audit::Finding::Intact);
}

TEST_F(SecureLog, ALineCutInTheMiddleOfAWriteStaysVisibleAndTheLogGoesOn) {
  TLSSecureLog log(owner, path);
  ASSERT_TRUE(log.Write("first! | STATUS: 1"));
  {
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::app);
    out << "2 2024-05-02T10:14:03.123Z [1] half a li";
  }
  ASSERT_TRUE(log.Write("after the cut! | STATUS: 1"));
  const auto v = Check();
  EXPECT_EQ(v.finding, ambrel::audit::Finding::Changed);
  EXPECT_EQ(v.line, 3u);
  EXPECT_EQ(Lines().size(), 5u);  // header, first, the cut line, a new header, the new entry
}

// Anything running as the user can delete the key or the kept tail. The next
// writer cannot vouch for the lines before: it starts the chain again in the
// same file, says why there, and verification names the restart's line.
TEST_F(SecureLog, ALogWhoseKeyOrKeptEndIsGoneRestartsItsChainAndVerifyingSaysWhere) {
  struct Case {
    const char* what;
    void (*remove)(TLSReg& reg);
    const char* note;
    size_t unchecked;  // lines of the old key
  } const cases[] = {
      {"the key deleted",
       [](TLSReg& reg) { reg.DelRegVal(HKEY_CURRENT_USER, kLogKey, L"KEY:SECURELOG-TEST.LOG"); },
       "the log's key was missing or could not be opened", 2},
      {"the key overwritten",
       [](TLSReg& reg) {
         const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
         reg.SetBinary(HKEY_CURRENT_USER, kLogKey, L"KEY:SECURELOG-TEST.LOG", junk, sizeof junk);
       },
       "the log's key was missing or could not be opened", 2},
      {"the kept end deleted",
       [](TLSReg& reg) { reg.DelRegVal(HKEY_CURRENT_USER, kLogKey, L"TAIL:SECURELOG-TEST.LOG"); },
       "the kept end of the log was missing", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    // One writer throughout: the key it read first is not the one it goes on with.
    TLSSecureLog log(owner, path);
    ASSERT_TRUE(log.Write("start operation '%d'! | STATUS: %d", 1, 1));
    TLSReg reg(owner);
    c.remove(reg);
    ASSERT_TRUE(log.Write("start operation '%d'! | STATUS: %d", 2, 1));
    ASSERT_TRUE(TLSSecureLog(owner, path).Write("start operation '%d'! | STATUS: %d", 3, 1));
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 6u);  // header, 1, the restart, its note, 2, 3
    EXPECT_NE(lines[2].find(" restart #"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find(std::string("the chain was restarted: ") + c.note), std::string::npos)
        << lines[3];
    EXPECT_NE(lines[5].find("start operation '3'!"), std::string::npos);
    const auto v = Check();
    EXPECT_EQ(v.finding, ambrel::audit::Finding::Restarted) << ambrel::audit::Describe(v);
    EXPECT_EQ(v.line, 3u);
    EXPECT_EQ(v.unchecked, c.unchecked);
    EXPECT_EQ(ambrel::audit::Describe(v).rfind("the chain was restarted at line 3", 0), 0u);
  }
}

}  // namespace
