/*
 * Tests the audit log's writer and verifier. The Log helper builds a keyed log as text lines by
 * calling HeaderLine, EntryLine and RestartLine, and keeps the last entry number and chain value
 * in a Tail. Most tests edit a copy of those lines or append crafted ones. They then call Verify
 * with the key and, optionally, a kept Tail as anchor, and check the Finding, the line it names,
 * the entry and unchecked counts, and Describe's text. Other tests cover ReadTail parsing, number
 * overflow, control-character replacement and fixed vectors for the line format and HmacSha256.
 */
#include "ambrel/auditlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace ambrel::audit;

// Holds an in-memory log: key is filled with one byte, lines hold the text without line ends, and
// tail is what the next line must chain onto. Every helper updates tail after pushing a line,
// because each EntryLine call takes tail.chain as its input.
struct Log {
  uint8_t key[kKeySize];
  std::vector<std::string> lines;
  Tail tail;

  // Writes a header, then entries numbered 1 to entries. The seconds digit of each timestamp is i
  // % 10, so entry 12 ends in 2. The message mixes backslashes, non-ASCII bytes, '!' and '|' to
  // show that they pass through unchanged.
  explicit Log(int entries, uint8_t keyByte = 0x42) {
    std::fill(std::begin(key), std::end(key), keyByte);
    std::string line;
    EXPECT_TRUE(HeaderLine(key, &line, &tail.chain));
    lines.push_back(line);
    for (int i = 1; i <= entries; ++i) {
      Entry e{static_cast<uint64_t>(i), "2024-05-02T10:14:0" + std::to_string(i % 10) + ".000Z", 4242,
              "encrypt file 'C:\\Users\\Anna\\Grüße " + std::to_string(i) + ".txt'! | STATUS: 1"};
      Chain next;
      EXPECT_TRUE(EntryLine(key, tail.chain, e, &line, &next));
      lines.push_back(line);
      // Advancing tail here is what makes the next EntryLine chain onto this line and not onto the
      // header.
      tail = {e.number, next};
    }
  }
  // The chain started again with key (the writer's), and entries more entries.
  void Restart(int entries, uint8_t keyByte = 0x42) {
    std::fill(std::begin(key), std::end(key), keyByte);
    std::string line;
    // The test below shows that a restart line starts like a header and contains " restart #". Its
    // chain value becomes the start of the new chain.
    EXPECT_TRUE(RestartLine(key, &line, &tail.chain));
    lines.push_back(line);
    // Entries after a restart count from 1 again. For example, sameKey holds 1, 2, the restart,
    // then 1, 2.
    tail.number = 0;
    for (int i = 1; i <= entries; ++i) {
      const Entry e{static_cast<uint64_t>(i), "2024-05-03T08:00:00.000Z", 77,
                    "after the restart! | STATUS: 1"};
      Chain next;
      EXPECT_TRUE(EntryLine(key, tail.chain, e, &line, &next));
      lines.push_back(line);
      tail = {e.number, next};
    }
  }
  // One more entry, numbered as given and chained correctly onto the last line.
  void Append(uint64_t number, const std::string& message = "m") {
    std::string line;
    Chain next;
    // Any number is accepted here, whether repeated, skipped or zero, and the chain is still
    // valid. This lets tests check numbering apart from chaining.
    EXPECT_TRUE(EntryLine(key, tail.chain, {number, "2024-05-04T09:00:00.000Z", 5, message}, &line, &next));
    lines.push_back(line);
    tail = {number, next};
  }
  // A line of any text, chained correctly onto the last line.
  void AppendText(const std::string& text) {
    Chain next;
    // The chain value is HMAC-SHA256 under the key over the previous chain's raw bytes followed by
    // the line text. It is appended as " #" plus hex, which gives arbitrary text a valid chain.
    const std::string data = std::string(tail.chain.begin(), tail.chain.end()) + text;
    EXPECT_TRUE(ambrel::HmacSha256(ambrel::ByteView(key, kKeySize), ambrel::AsBytes(data), next.data()));
    lines.push_back(text + " #" + ambrel::ToHex(next));
    tail.chain = next;
  }
  // Each line, the last included, ends in CRLF, so an empty lines vector gives an empty text.
  std::string Text() const {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
  }
};

TEST(AuditLog, LinesCarryTheirNumberTimeProcessMessageAndChain) {
  Log log(2);
  // rfind with position 0 returning 0 is a starts-with check.
  EXPECT_EQ(log.lines[0].rfind("#AMBREL-AUDIT 1 key=", 0), 0u);
  EXPECT_EQ(
      log.lines[1].rfind("1 2024-05-02T10:14:01.000Z [4242] encrypt file 'C:\\Users\\Anna\\Grüße 1.txt'! "
                         "| STATUS: 1 #",
                         0),
      0u);
  Tail tail;
  // ReadTail accepts the last line with its CRLF and gives back the number and chain that the
  // writer kept. The header reads as number 0, and a line cut off before its chain is refused.
  ASSERT_TRUE(ReadTail(log.lines.back() + "\r\n", &tail));
  EXPECT_EQ(tail.number, 2u);
  EXPECT_EQ(tail.chain, log.tail.chain);
  ASSERT_TRUE(ReadTail(log.lines[0], &tail));
  EXPECT_EQ(tail.number, 0u);
  EXPECT_FALSE(ReadTail("2 2024 [1] cut off in the midd", &tail));

  // A line break in a message cannot start a line of its own.
  std::string line;
  Chain chain;
  ASSERT_TRUE(EntryLine(log.key, log.tail.chain, {3, "t", 1, "a\r\n4 forged"}, &line, &chain));
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_NE(line.find("a??4 forged"), std::string::npos);
}

TEST(AuditLog, VerifyNamesTheFirstLineThatWasChangedRemovedOrInserted) {
  const Log original(6);
  struct Case {
    const char* what;
    void (*edit)(std::vector<std::string>&);
    bool withAnchor;
    Finding finding;
    size_t line;
  };
  const Case cases[] = {
      {"intact", [](std::vector<std::string>&) {}, true, Finding::Intact, 0},
      {"one byte of a message", [](std::vector<std::string>& l) { l[3][40] ^= 0x01; }, true, Finding::Changed,
       4},
      {"one byte of a number", [](std::vector<std::string>& l) { l[3][0] = '7'; }, true, Finding::Changed, 4},
      {"one byte of a chain value", [](std::vector<std::string>& l) { l[5].back() ^= 0x01; }, true,
       Finding::Changed, 6},
      {"one byte of the last line", [](std::vector<std::string>& l) { l[6][30] = 'X'; }, true,
       Finding::Changed, 7},
      {"one byte of the header", [](std::vector<std::string>& l) { l[0][25] ^= 0x01; }, true,
       Finding::OtherKey, 1},
      {"a line removed", [](std::vector<std::string>& l) { l.erase(l.begin() + 3); }, true, Finding::Removed,
       4},
      {"two lines removed", [](std::vector<std::string>& l) { l.erase(l.begin() + 2, l.begin() + 4); }, true,
       Finding::Removed, 3},
      {"a line copied in", [](std::vector<std::string>& l) { l.insert(l.begin() + 4, l[2]); }, true,
       Finding::Inserted, 5},
      {"a line made up",
       [](std::vector<std::string>& l) { l.insert(l.begin() + 2, "2 x [1] y #" + std::string(64, 'A')); },
       true, Finding::Inserted, 3},
      {"two lines swapped", [](std::vector<std::string>& l) { std::swap(l[2], l[3]); }, true,
       Finding::Inserted, 3},
      {"the end cut off", [](std::vector<std::string>& l) { l.resize(5); }, true, Finding::Truncated, 5},
      {"the end cut off, no anchor", [](std::vector<std::string>& l) { l.resize(5); }, false, Finding::Intact,
       0},
      {"a torn last line", [](std::vector<std::string>& l) { l.back().resize(20); }, true, Finding::Changed,
       7},
      {"no header", [](std::vector<std::string>& l) { l.erase(l.begin()); }, true, Finding::NotALog, 1},
      {"everything removed", [](std::vector<std::string>& l) { l.clear(); }, true, Finding::Truncated, 0},
      {"a line appended", [](std::vector<std::string>& l) { l.push_back(l[1]); }, true, Finding::Changed, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The copy carries key, lines and tail; only its lines are edited, while the anchor comes from
    // the untouched original.
    Log log = original;
    c.edit(log.lines);
    const Verdict v = Verify(log.key, log.Text(), c.withAnchor ? &original.tail : nullptr);
    EXPECT_EQ(v.finding, c.finding) << Describe(v);
    EXPECT_EQ(v.line, c.line) << Describe(v);
  }
  const Verdict intact = Verify(original.key, original.Text(), &original.tail);
  // The count covers entries only, not the header.
  EXPECT_EQ(intact.entries, 6u);
  EXPECT_EQ(Describe(intact), "intact: 6 entries");
}

// A writer that could not vouch for what came before (its key or kept tail was
// gone) starts the chain again: verification names that line and still checks
// every line it can; a restart never hides a change.
TEST(AuditLog, ARestartedChainIsNamedByItsLine) {
  Log sameKey(2);
  sameKey.Restart(2);  // lines 1-3, the restart at 4, then 5-6
  // Restart's default key byte replaces 0x43, so log.key passed to Verify is the key after the
  // restart.
  Log newKey(2, 0x43);
  newKey.Restart(2);  // the old key's lines 1-3 cannot be checked with the new one
  struct Case {
    const char* what;
    const Log& log;
    void (*edit)(std::vector<std::string>&);
    Finding finding;
    size_t line, unchecked;
    uint64_t entries;
  };
  const auto none = [](std::vector<std::string>&) {};
  const Case cases[] = {
      {"the same key", sameKey, none, Finding::Restarted, 4, 0, 4},
      {"a new key", newKey, none, Finding::Restarted, 4, 3, 2},
      {"everything before the restart removed", sameKey,
       [](std::vector<std::string>& l) { l.erase(l.begin(), l.begin() + 3); }, Finding::Restarted, 1, 0, 2},
      {"a change before the restart", sameKey, [](std::vector<std::string>& l) { l[1][30] ^= 0x01; },
       Finding::Changed, 2, 0, 0},
      {"a change after the restart", sameKey, [](std::vector<std::string>& l) { l[5][30] ^= 0x01; },
       Finding::Changed, 6, 0, 3},
      {"a change after a new key", newKey, [](std::vector<std::string>& l) { l[4][30] ^= 0x01; },
       Finding::Changed, 5, 3, 0},
      {"the restart line changed", sameKey, [](std::vector<std::string>& l) { l[3][25] ^= 0x01; },
       Finding::Changed, 4, 0, 2},
      {"the header copied into the middle", sameKey, [](std::vector<std::string>& l) { l[3] = l[0]; },
       Finding::Changed, 4, 0, 2},
      {"the restart line taken out", sameKey, [](std::vector<std::string>& l) { l.erase(l.begin() + 3); },
       Finding::Changed, 4, 0, 2},
      {"the end after the restart cut off", sameKey, [](std::vector<std::string>& l) { l.pop_back(); },
       Finding::Truncated, 5, 0, 3},
      {"another key's lines after this key's", newKey,
       [](std::vector<std::string>& l) { std::swap(l[1], l[4]); }, Finding::Changed, 5, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log log = c.log;
    c.edit(log.lines);
    // The anchor is the unedited log's tail, so edits that cut the end are caught as Truncated.
    const Verdict v = Verify(log.key, log.Text(), &c.log.tail);
    EXPECT_EQ(v.finding, c.finding) << Describe(v);
    EXPECT_EQ(v.line, c.line) << Describe(v);
    EXPECT_EQ(v.unchecked, c.unchecked) << Describe(v);
    EXPECT_EQ(v.entries, c.entries) << Describe(v);
  }
  EXPECT_EQ(
      Describe(Verify(newKey.key, newKey.Text(), &newKey.tail)),
      "the chain was restarted at line 4: the 3 lines before it were written with another key and cannot "
      "be checked; 2 entries intact");
  EXPECT_EQ(newKey.lines[3].rfind("#AMBREL-AUDIT 1 key=", 0), 0u);
  EXPECT_NE(newKey.lines[3].find(" restart #"), std::string::npos);
}

// Every line chains, yet the numbers do not count on one by one: the chain
// alone does not make a log intact.
TEST(AuditLog, EntriesThatChainButAreNumberedWrongly) {
  const struct {
    std::vector<uint64_t> numbers;
    Finding finding;
    size_t line;
    uint64_t entries;
  } cases[] = {
      {{1, 2, 3}, Finding::Intact, 0, 3},  {{2}, Finding::Removed, 2, 0},
      {{1, 3, 4}, Finding::Removed, 3, 1}, {{1, 2, 4}, Finding::Removed, 4, 2},
      {{1, 1}, Finding::Changed, 3, 1},    {{1, 2, 2}, Finding::Changed, 4, 2},
      {{0}, Finding::Changed, 2, 0},       {{1, 0}, Finding::Changed, 3, 1},
      {{1, 3, 3}, Finding::Changed, 3, 1}, {{1, 5, 4}, Finding::Changed, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.numbers));
    Log log(0);
    for (uint64_t n : c.numbers) log.Append(n);
    const Verdict v = Verify(log.key, log.Text(), nullptr);
    EXPECT_EQ(v.finding, c.finding) << Describe(v);
    EXPECT_EQ(v.line, c.line) << Describe(v);
    EXPECT_EQ(v.entries, c.entries) << Describe(v);
  }
}

// An intact file, and a kept tail that does not match it: the tail's entry is
// checked by its chain value, not only by its number.
TEST(AuditLog, AnAnchorIsCheckedByItsChainValue) {
  Log log(0);
  // chains[n] is the chain value after entry n, and chains[0] is the header's.
  std::vector<Chain> chains = {log.tail.chain};  // chains[n]: entry n's (0: the header's)
  for (uint64_t n = 1; n <= 4; ++n) {
    log.Append(n);
    chains.push_back(log.tail.chain);
  }
  Chain other = chains[4];
  other[31] ^= 0x01;
  const struct {
    const char* what;
    Tail anchor;
    Finding finding;
    size_t line;
  } cases[] = {
      {"the last entry", {4, chains[4]}, Finding::Intact, 0},
      {"an earlier entry (the file went on after the tail was kept)", {2, chains[2]}, Finding::Intact, 0},
      {"the header", {0, chains[0]}, Finding::Intact, 0},
      {"the last number with the one before's chain", {4, chains[3]}, Finding::Changed, 5},
      {"the last number with one bit of its chain changed", {4, other}, Finding::Changed, 5},
      {"an earlier number with a later chain", {2, chains[3]}, Finding::Changed, 3},
      {"the header with an entry's chain", {0, chains[1]}, Finding::Changed, 1},
      {"no chain at all", {3, Chain{}}, Finding::Changed, 4},
      {"one entry more than the file", {5, chains[4]}, Finding::Truncated, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Verdict v = Verify(log.key, log.Text(), &c.anchor);
    EXPECT_EQ(v.finding, c.finding) << Describe(v);
    EXPECT_EQ(v.line, c.line) << Describe(v);
  }
  // After a restart the anchor counts in the new chain.
  Log restarted(3);
  restarted.Restart(2);                              // the restart at line 5, its entries at 6 and 7
  const Tail inFirstChain = {2, Log(2).tail.chain};  // entry 2 of the first chain
  const Verdict v = Verify(restarted.key, restarted.Text(), &inFirstChain);
  EXPECT_EQ(v.finding, Finding::Changed) << Describe(v);
  EXPECT_EQ(v.line, 7u) << Describe(v);
}

// An entry number past 2^64 - 1 does not wrap to a small one.
TEST(AuditLog, EntryNumbersThatOverflowAreRefused) {
  const struct {
    const char* number;
    bool read;
  } cases[] = {
      {"18446744073709551609", true},     {"18446744073709551616", false},  // 2^64: would wrap to 0
      {"18446744073709551617", false},                                      // would wrap to 1
      {"36893488147419103233", false},                                      // 2^65 + 1
      {"99999999999999999999999", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    Log log(0);
    // AppendText gives the oversized number a valid chain, so only number parsing decides whether
    // the line is read.
    log.AppendText(std::string(c.number) + " 2024-05-04T09:00:00.000Z [5] m");
    Tail tail;
    EXPECT_EQ(ReadTail(log.lines.back(), &tail), c.read);
    if (c.read) {
      EXPECT_EQ(std::to_string(tail.number), c.number);
    }
    // As the first entry it is never entry 1.
    const Verdict v = Verify(log.key, log.Text(), nullptr);
    EXPECT_NE(v.finding, Finding::Intact) << Describe(v);
    EXPECT_EQ(v.line, 2u) << Describe(v);
  }
}

// Every control character, DEL among them, is written as "?"; the blank, the
// printable characters and the bytes of UTF-8 stay as they are.
TEST(AuditLog, ControlCharactersInAMessageBecomeQuestionMarks) {
  // Bytes below 0x20 and 0x7F are replaced. Bytes 0x20, 0x7E and every byte from 0x80 up, lone or
  // invalid UTF-8 bytes included, are kept.
  const struct {
    std::string message;
    std::string written;
  } cases[] = {
      {std::string("a\0b", 3), "a?b"},
      {"a\x01\x1F"
       "b",
       "a??b"},
      {"a\x7F"
       "b",
       "a?b"},
      {"a\x20\x7E"
       "b",
       "a ~b"},
      {"\xC3\xBC\xE2\x82\xAC\x80\xFF", "\xC3\xBC\xE2\x82\xAC\x80\xFF"},
      {"\t\r\n", "???"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.message));
    Log log(0);
    log.Append(1, c.message);
    EXPECT_NE(log.lines.back().find("[5] " + c.written + " #"), std::string::npos) << log.lines.back();
    // The line still verifies after replacement, so the chain value is computed over the written
    // text, question marks included.
    EXPECT_EQ(Verify(log.key, log.Text(), &log.tail).finding, Finding::Intact);
  }
}

// These fixed strings pin the header text, the field layout and the chain input for a key of 0x42
// bytes. Any change to EntryLine or HeaderLine output breaks them.
TEST(AuditLog, MatchesTheVectorOfTheFormatPage) {
  uint8_t key[kKeySize];
  std::fill(std::begin(key), std::end(key), 0x42);
  std::string header, entry;
  Chain chain, next;
  ASSERT_TRUE(HeaderLine(key, &header, &chain));
  ASSERT_TRUE(EntryLine(
      key, chain, {1, "2024-05-02T10:14:03.123Z", 77, "wipe file 'C:\\a.txt' with level '1'! | STATUS: 1"},
      &entry, &next));
  EXPECT_EQ(
      header,
      "#AMBREL-AUDIT 1 key=C13A24D5F74B4208 #CDDA9215E7EE9DF8A28210DD0C7965934FF8DC031C16B7EFBBF5D1207270EEA7");
  EXPECT_EQ(entry,
            "1 2024-05-02T10:14:03.123Z [77] wipe file 'C:\\a.txt' with level '1'! | STATUS: 1 "
            "#5BAF27D82E65B93B882BDA70D217EE1D1556A64E7E8F95DDBD1EB982E6A16E60");
}

TEST(AuditLog, AnotherKeyCannotCheckOrExtendTheLog) {
  const Log log(3);
  uint8_t other[kKeySize];
  std::fill(std::begin(other), std::end(other), 0x43);
  // With the wrong key, the header's chain fails first, and the finding is OtherKey rather than
  // Changed.
  EXPECT_EQ(Verify(other, log.Text(), nullptr).finding, Finding::OtherKey);
  // A line chained with another key does not fit.
  Log extended = log;
  std::string line;
  Chain chain;
  ASSERT_TRUE(EntryLine(other, log.tail.chain, {4, "t", 1, "forged"}, &line, &chain));
  extended.lines.push_back(line);
  const Verdict v = Verify(log.key, extended.Text(), nullptr);
  EXPECT_EQ(v.finding, Finding::Changed);
  EXPECT_EQ(v.line, 5u);
}

// Checks HmacSha256 against two fixed test vectors: a 20-byte key, and a key shorter than the hash
// block.
TEST(AuditLog, HmacSha256MatchesRfc4231) {
  const std::vector<uint8_t> key(20, 0x0b);
  uint8_t mac[32];
  ASSERT_TRUE(ambrel::HmacSha256(key, ambrel::AsBytes("Hi There"), mac));
  EXPECT_EQ(ambrel::ToHex(ambrel::ByteView(mac, 32)),
            "B0344C61D8DB38535CA8AFCEAF0BF12B881DC200C9833DA726E9376C2E32CFF7");
  ASSERT_TRUE(
      ambrel::HmacSha256(ambrel::AsBytes("Jefe"), ambrel::AsBytes("what do ya want for nothing?"), mac));
  EXPECT_EQ(ambrel::ToHex(ambrel::ByteView(mac, 32)),
            "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843");
}

}  // namespace
