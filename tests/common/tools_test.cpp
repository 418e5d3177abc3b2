/*
 * Tests the TLSTools helpers: hex text both ways, path splitting and extensions, parameter
 * trimming, substring search, size and file time texts, a message-pumping sleep and the user name.
 * A conversion that fails must leave its output untouched and record a summary on the owner's
 * error handler.
 */
#include "ls/tools.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

class ToolsTest : public ::testing::Test {
 protected:
  TLSOwnerRef owner_{GetLSOwnerHandle(L"tools_test", nullptr, nullptr, false, nullptr), false};
  std::unique_ptr<TLSTools> tools_ = GetTLSTools(owner_.get());
};

TEST_F(ToolsTest, HexRoundTripInBothCases) {
  std::vector<uint8_t> bytes(256);
  std::iota(bytes.begin(), bytes.end(), 0);
  // 256 bytes give 512 characters, two per byte in upper case; byte 0xAB starts at offset 2 * 0xAB
  // = 342, and the last three bytes fill offsets 506 to 511.
  const std::wstring text = TLSTools::Bin2Text(bytes.data(), bytes.size());
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(text.substr(0, 6), L"000102");
  EXPECT_EQ(text.substr(2 * 0xAB, 2), L"AB");
  EXPECT_EQ(text.substr(506), L"FDFEFF");

  std::vector<uint8_t> back;
  ASSERT_TRUE(tools_->Text2Bin(text, &back));
  EXPECT_EQ(back, bytes);
  ASSERT_TRUE(tools_->Text2Bin(L"00ab7fFf", &back));
  EXPECT_EQ(back, (std::vector<uint8_t>{0x00, 0xAB, 0x7F, 0xFF}));
  ASSERT_TRUE(tools_->Text2Bin(L"", &back));
  EXPECT_TRUE(back.empty());
}

TEST_F(ToolsTest, BadHexIsRefusedAndRecorded) {
  // Odd length, non-hex letters, a leading space, a 0x prefix, non-ASCII characters and a trailing
  // newline must all be refused.
  const wchar_t* cases[] = {L"0", L"ABC", L"0G", L"zz", L" 0A", L"0x1F", L"\uFF11\uFF12", L"AB\n"};
  for (const wchar_t* text : cases) {
    ClearLSError(owner_->ErrHandler());
    // Seeded with one byte, so the check below shows that a refused text leaves the output vector
    // exactly as it was.
    std::vector<uint8_t> out{0x55};
    EXPECT_FALSE(tools_->Text2Bin(text, &out)) << text;
    EXPECT_EQ(out, std::vector<uint8_t>{0x55}) << text;
    TLSErrorInfo error;
    ASSERT_TRUE(GetLSError(owner_->ErrHandler(), &error)) << text;
    EXPECT_EQ(error.summary, L"TLSTools::Text2Bin failed!");
  }
}

struct SplitCase {
  std::wstring path, drive, dir, name, ext;
};

TEST(SplitPath, Table) {
  // The table fixes the rules: a share root or a long-path prefix counts as the drive, only the
  // last dot starts the extension, a lone trailing dot is the extension ".", and a name whose only
  // dot comes first is all extension.
  const SplitCase cases[] = {
      {L"C:\\Box\\DATABOX\\Brief.docx.amb", L"C:", L"\\Box\\DATABOX\\", L"Brief.docx", L".amb"},
      {L"C:\\a.b\\c", L"C:", L"\\a.b\\", L"c", L""},
      {L"C:/x/y.txt", L"C:", L"/x/", L"y", L".txt"},
      {L"c:file.txt", L"c:", L"", L"file", L".txt"},
      {L"\\\\server\\share\\dir\\Grüße Ω.pdf", L"\\\\server\\share", L"\\dir\\", L"Grüße Ω", L".pdf"},
      {L"\\\\server.example\\share", L"\\\\server.example\\share", L"", L"", L""},
      {L"\\\\?\\C:\\long\\n.amb", L"\\\\?\\C:", L"\\long\\", L"n", L".amb"},
      {L"\\\\?\\UNC\\srv\\sh\\f.x", L"\\\\?\\UNC\\srv\\sh", L"\\", L"f", L".x"},
      {L"relative\\name.", L"", L"relative\\", L"name", L"."},
      {L"folder\\", L"", L"folder\\", L"", L""},
      {L".profile", L"", L"", L"", L".profile"},
      {L"archive.tar.gz", L"", L"", L"archive.tar", L".gz"},
      {L"", L"", L"", L"", L""},
  };
  for (const auto& c : cases) {
    std::wstring drive, dir, name, ext;
    TLSTools::SplitPath(c.path, &drive, &dir, &name, &ext);
    EXPECT_EQ(drive, c.drive) << c.path;
    EXPECT_EQ(dir, c.dir) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(ext, c.ext) << c.path;
    // However the parts are cut, joining them must give back the input, so no character is dropped
    // or doubled.
    EXPECT_EQ(drive + dir + name + ext, c.path);
  }
}

TEST(PathTexts, RmvExtensionIsExtensionAndPrepare) {
  const std::pair<std::wstring, std::wstring> removed[] = {
      {L"C:\\Box\\a.txt.amb", L"C:\\Box\\a.txt"},
      {L"C:\\v1.2\\readme", L"C:\\v1.2\\readme"},
      {L"\\\\srv.lan\\share", L"\\\\srv.lan\\share"},
      {L"Grüße.日本", L"Grüße"},
  };
  for (const auto& [path, want] : removed) EXPECT_EQ(TLSTools::RmvExtension(path), want) << path;

  struct ExtCase {
    const wchar_t* path;
    const wchar_t* ext;
    bool is;
  };
  // Matching ignores case and a leading dot on the extension; a bare name equal to the extension,
  // an empty extension and a longer extension do not count.
  const ExtCase extensions[] = {
      {L"C:\\a\\b.txt.AMB", L"amb", true}, {L"b.amb", L".Amb", true},    {L"b.amb.txt", L"amb", false},
      {L"C:\\x.amb\\file", L"amb", false}, {L"amb", L"amb", false},      {L"b.amb", L"", false},
      {L"b.ambx", L"amb", false},          {L"Ärger.ÄÖÜ", L"äöü", true},
  };
  for (const auto& c : extensions) {
    EXPECT_EQ(TLSTools::IsExtension(c.path, c.ext), c.is) << c.path << L" / " << c.ext;
  }

  // Surrounding whitespace and quotes are removed, an unmatched opening quote is dropped, and
  // input of nothing but quotes or spaces becomes empty.
  const std::pair<std::wstring, std::wstring> params[] = {
      {L"\"C:\\a b\"", L"C:\\a b"},
      {L"  \"C:\\a b\"\t", L"C:\\a b"},
      {L"C:\\plain", L"C:\\plain"},
      {L" -SILENT ", L"-SILENT"},
      {L"\"C:\\open", L"C:\\open"},
      {L"\"\"", L""},
      {L"\"", L""},
      {L"   ", L""},
  };
  for (const auto& [arg, want] : params) {
    EXPECT_EQ(TLSTools::PrepareProgamParameter(arg), want) << arg;
  }
}

TEST(SubString, CaseRules) {
  struct Case {
    const wchar_t* haystack;
    const wchar_t* needle;
    bool caseSensitive;
    bool found;
  };
  const Case cases[] = {
      {L"C:\\Users\\Box\\DATABOX", L"databox", false, true},
      {L"C:\\Users\\Box\\DATABOX", L"databox", true, false},
      {L"C:\\Users\\Box\\DATABOX", L"DATABOX", true, true},
      {L"Ärger im Büro", L"äRGER", false, true},
      {L"abc", L"abcd", false, false},
      {L"abc", L"", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TLSTools::IsSubStringInString(c.haystack, c.needle, c.caseSensitive), c.found)
        << c.haystack << L" / " << c.needle;
  }
}

TEST(SizeText, WholeKilobytesRoundedUp) {
  // Sizes are whole kilobytes rounded up: 1025 bytes give 2, and UINT64_MAX, which is 2^64 - 1,
  // gives 2^64 / 1024 = 2^54 without overflowing.
  const std::pair<uint64_t, std::wstring> cases[] = {
      {0, L"0"},
      {1, L"1"},
      {1024, L"1"},
      {1025, L"2"},
      {999 * 1024, L"999"},
      {1234 * 1024, L"1234"},
      {1234 * 1024 + 1, L"1235"},
      {UINT64_MAX, L"18014398509481984"},
  };
  for (const auto& [bytes, digits] : cases) {
    const std::wstring text = TLSTools::ConvertFileSize2String(bytes);
    ASSERT_TRUE(text.ends_with(L" KB")) << text;
    // The group separator is the user's; the digits and where groups begin are fixed.
    std::wstring plain;
    for (const wchar_t ch : text.substr(0, text.size() - 3)) {
      if (iswdigit(ch)) {
        plain += ch;
      } else {
        // A separator may only stand where the digits still to come are a multiple of three, as in
        // 1,234, where three digits follow the comma.
        EXPECT_EQ((digits.size() - plain.size()) % 3, 0u) << text;
      }
    }
    EXPECT_EQ(plain, digits) << text;
  }
}

TEST_F(ToolsTest, FileTimeTextIsLocalTime) {
  const SYSTEMTIME local{2024, 3, 2, 5, 7, 9, 41, 0};
  SYSTEMTIME utc;
  FILETIME time;
  // A null time zone means the current one, so the FILETIME is the UTC form of this local time,
  // and GetFileTimeString has to convert it back.
  ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc));
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &time));
  std::wstring text;
  ASSERT_TRUE(tools_->GetFileTimeString(time, &text));
  EXPECT_EQ(text, TLSTools::FormatLocalTime(local, LOCALE_NAME_USER_DEFAULT));
}

// The date column speaks the user's locale, as the shell's does: its short date
// and its time without seconds.
TEST(FileTimeText, ShortDateAndTimeOfTheLocale) {
  const SYSTEMTIME local{2024, 11, 1, 25, 14, 9, 41, 0};
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"de-DE", L"25.11.2024 14:09"},
      {L"en-US", L"11/25/2024 2:09 PM"},
      {L"en-GB", L"25/11/2024 14:09"},
  };
  for (const auto& [locale, text] : cases)
    EXPECT_EQ(TLSTools::FormatLocalTime(local, locale), text) << locale;
  EXPECT_EQ(TLSTools::FormatLocalTime(local, L"xx-NOPE"), L"");
}

int g_timerCalls = 0;
void CALLBACK CountTimer(HWND, UINT, UINT_PTR, DWORD) { ++g_timerCalls; }

TEST_F(ToolsTest, SleepKeepsDispatchingMessages) {
  // A thread timer with no window calls back only while messages are dispatched, so the count
  // shows that LSSleep pumps messages while it waits.
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, CountTimer);
  ASSERT_NE(timer, 0u);
  g_timerCalls = 0;
  const ULONGLONG start = GetTickCount64();
  TLSTools::LSSleep(120);
  const ULONGLONG elapsed = GetTickCount64() - start;
  KillTimer(nullptr, timer);
  EXPECT_GE(elapsed, 100u);
  EXPECT_GE(g_timerCalls, 2);
}

TEST_F(ToolsTest, UserName) {
  std::wstring user;
  ASSERT_TRUE(tools_->GetUsrNam(&user));
  EXPECT_FALSE(user.empty());
  EXPECT_EQ(user.find(L'\0'), user.npos);
}

}  // namespace
