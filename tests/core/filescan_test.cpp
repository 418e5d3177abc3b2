// The file tools' engines: duplicates are exactly the files of equal content
// (never two that differ, however late), names match the patterns a user
// types, a text is found in UTF-8 and UTF-16 files and across chunk
// boundaries, and a search stops at once.
#include "ambrel/filescan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ambrel::scan::Path;

class FileScan : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("filescan-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path Write(const fs::path& relative, const std::string& content) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string Rel(const Path& path) const {
    const auto text = fs::relative(fs::path(path), root_).generic_u8string();
    return std::string(text.begin(), text.end());
  }

  fs::path root_;
};

std::string Bytes(size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  return out;
}

std::string LastByteChanged(std::string text) {
  text.back() = static_cast<char>(text.back() ^ 1);
  return text;
}

TEST_F(FileScan, DuplicatesAreExactlyTheFilesOfEqualContent) {
  const std::string small = "the same few words\n", big = Bytes(200 * 1024, 1), mid = Bytes(70000, 2);
  // Five true groups ...
  Write("a/small1.txt", small);
  Write("b/small2.txt", small);
  Write("a/big1.bin", big);
  Write("b/deep/big2.bin", big);
  Write("c/big3.bin", big);
  Write("a/empty1", "");
  Write("c/empty2", "");
  Write("a/mid1.dat", mid);
  Write("c/mid2.dat", mid);
  Write(u8"a/Grüße ☃.txt", "unicode names\n");
  Write(u8"b/Grüße ☃ copy.txt", "unicode names\n");
  // ... and files that only look alike: the same size with other content, a
  // last byte changed beyond the first 64 KiB, within it and within 4 KiB,
  // and alone.
  Write("a/same-size-1.txt", "abcdefghijklmnopqrs\n");
  Write("b/big-last-byte.bin", LastByteChanged(big));
  Write("c/small-last-byte.txt", LastByteChanged(small));
  Write("c/mid-last-byte.dat", LastByteChanged(mid));
  Write("c/alone.txt", "nothing like it");
  const std::string tenK = Bytes(10000, 3);  // beyond the first 4 KiB, within 64 KiB
  Write("a/ten-k.bin", tenK);
  Write("c/ten-k-last-byte.bin", LastByteChanged(tenK));

  // The root given twice and one of its files on its own: each file counts once.
  const auto scan = ambrel::scan::FindDuplicates(
      {root_.native(), root_.native(), (root_ / "a" / "small1.txt").native()}, true, nullptr);
  std::vector<std::vector<std::string>> groups;
  for (const auto& group : scan.groups) {
    std::vector<std::string> names;
    for (const auto& file : group.files) {
      names.push_back(Rel(file.path));
      EXPECT_EQ(file.size, group.size);
    }
    groups.push_back(names);
  }
  const std::vector<std::vector<std::string>> expected = {
      {"a/Grüße ☃.txt", "b/Grüße ☃ copy.txt"},
      {"a/big1.bin", "b/deep/big2.bin", "c/big3.bin"},
      {"a/empty1", "c/empty2"},
      {"a/mid1.dat", "c/mid2.dat"},
      {"a/small1.txt", "b/small2.txt"},
  };
  EXPECT_EQ(groups, expected);
  EXPECT_EQ(scan.filesSeen, 18u);
  EXPECT_FALSE(scan.stopped);

  // Without sub-folders only the files right below the roots are compared.
  const auto flat =
      ambrel::scan::FindDuplicates({(root_ / "a").native(), (root_ / "b").native()}, false, nullptr);
  std::set<std::string> seen;
  for (const auto& group : flat.groups) {
    for (const auto& file : group.files) seen.insert(Rel(file.path));
  }
  EXPECT_EQ(seen,
            (std::set<std::string>{"a/small1.txt", "b/small2.txt", "a/Grüße ☃.txt", "b/Grüße ☃ copy.txt"}));

  // fdupes' form: one path per line, a blank line after each group.
  const std::string text = ambrel::scan::FormatGroups(scan.groups);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11 + 5);
  EXPECT_NE(text.find(".txt\n\n"), std::string::npos);
}

TEST_F(FileScan, AStopWhileListingEndsTheDuplicateScan) {
  // Files of one size, so that their beginnings are being read while the
  // listing goes on when the stop comes.
  for (int i = 0; i < 1100; ++i) {
    const fs::path folder = fs::path("f").concat(std::to_string(i / 100));
    Write(folder / std::to_string(i), std::to_string(10000 + i));
  }
  ambrel::scan::StopFlag stop{false};
  const auto scan =
      ambrel::scan::FindDuplicates({root_.native()}, true, &stop, [&](int phase, uint64_t, uint64_t) {
        if (phase == 0) stop = true;
      });
  EXPECT_TRUE(scan.stopped);
  EXPECT_TRUE(scan.groups.empty());
}

TEST(FileScanNames, PatternsMatchAsAUserTypesThem) {
  struct Case {
    const char* name;
    const char16_t* patterns;
    bool matches;
  } cases[] = {
      {"Report 2024.DOCX", u"*.docx", true},
      {"report.doc", u"*.docx", false},
      {"a.txt", u"*.doc; *.TXT", true},
      {"notes.md", u"*.doc;*.txt", false},
      {"Q3 report.doc", u"report", true},
      {"Q3 summary.doc", u"report", false},
      {"file1.log", u"file?.log", true},
      {"file12.log", u"file?.log", false},
      {"anything", u"", true},
      {"anything", u" ; ", true},
      {"abc", u"a*b*c*", true},
      {"acb", u"a*b*c", false},
  };
  for (const Case& c : cases) {
    const Path name = ambrel::scan::PathFromUtf8(c.name);
    EXPECT_EQ(ambrel::scan::NameMatches(name, c.patterns), c.matches) << c.name;
  }
}

TEST(FileScanText, FoundInUtf8AndUtf16InAnyCaseAcrossPieces) {
  const std::u16string needle = u"Secret Plan";
  const std::string utf16le = [] {
    std::string out = "\xFF\xFE";
    for (char c : std::string("the secret PLAN is here")) out += std::string{c, '\0'};
    return out;
  }();
  struct Case {
    std::string content;
    bool found;
  } cases[] = {
      {"xx SECRET plan yy", true},
      {"secret\nplan", false},
      {utf16le, true},
      {std::string(100000, 'a') + "secret plan", true},
      {"secret pla", false},
  };
  for (const Case& c : cases) {
    const ambrel::scan::TextNeedle text(needle);
    // Whole, and one byte at a time (every chunk boundary).
    ambrel::scan::TextNeedle::Scanner whole(text), bytes(text);
    EXPECT_EQ(whole.Feed(reinterpret_cast<const uint8_t*>(c.content.data()), c.content.size()), c.found);
    bool found = false;
    for (char b : c.content) found = bytes.Feed(reinterpret_cast<const uint8_t*>(&b), 1) || found;
    EXPECT_EQ(found, c.found) << c.content.substr(0, 30);
  }
}

TEST_F(FileScan, FindStreamsTheMatchesOfPatternAndText) {
  Write("one.txt", "contains the Needle");
  Write("two.TXT", "no such word");
  Write("sub/three.txt", "NEEDLE again");
  Write("sub/four.doc", "needle but wrong name");
  Write("sub/deeper/five.txt", "a needle deep down");
  ambrel::scan::FindQuery query;
  query.roots = {root_.native()};
  query.patterns = u"*.txt";
  query.text = u"needle";
  std::set<std::string> found;
  EXPECT_TRUE(
      ambrel::scan::FindFiles(query, nullptr, [&](const auto& file) { found.insert(Rel(file.path)); }));
  EXPECT_EQ(found, (std::set<std::string>{"one.txt", "sub/three.txt", "sub/deeper/five.txt"}));

  query.recurse = false;
  found.clear();
  EXPECT_TRUE(
      ambrel::scan::FindFiles(query, nullptr, [&](const auto& file) { found.insert(Rel(file.path)); }));
  EXPECT_EQ(found, (std::set<std::string>{"one.txt"}));
}

TEST_F(FileScan, AStopEndsASearchInsideALargeFile) {
  // A sparse file of 4 GiB: reading it through takes seconds.
  const fs::path big = Write("big.bin", "");
  fs::resize_file(big, 4ull << 30);
  ambrel::scan::StopFlag stop{false};
  ambrel::scan::FindQuery query;
  query.roots = {root_.native()};
  query.text = u"never there";
  bool finished = true;
  std::thread worker([&] { finished = ambrel::scan::FindFiles(query, &stop, [](const auto&) {}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const auto asked = std::chrono::steady_clock::now();
  stop = true;
  worker.join();
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
  std::printf("stop took %lld ms\n", static_cast<long long>(took));
  EXPECT_FALSE(finished);
  EXPECT_LT(took, 1000);
}

}  // namespace
