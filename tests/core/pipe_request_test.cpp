// The service pipe's registry request record in both layouts, damaged records,
// the record a client writes, and which keys an ordinary caller and an
// administrator may touch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ambrel/pipe_request.h"
#include "../support/pipe_wire.h"

namespace {

using ambrel::pipe::Caller;
using ambrel::pipe::kClassesRoot;
using ambrel::pipe::kCurrentUser;
using ambrel::pipe::kLayout32;
using ambrel::pipe::kLayout64;
using ambrel::pipe::kLocalMachine;
using ambrel::pipe::kTextSize;
using ambrel::pipe::kUsers;
using ambrel::pipe::ParseRegRequest;
using ambrel::pipe::RegRequest;
using ambrel::pipe::RequestLayout;
using ambrel::pipe::WriteRegRequest;

// Root written into the record and expected back unchanged from the parser.
constexpr uint32_t kHKLM = 0x80000002;

using pipewire::kWire32;
using pipewire::kWire64;
using pipewire::Record;
using pipewire::TWire;

// Chooses the parser layout from the helper's wire description: a 1552-byte total is read as
// kLayout32 and any other total as kLayout64, so the two wire descriptions must keep different
// totals.
const RequestLayout& LayoutOf(const TWire& wire) { return wire.total == 1552 ? kLayout32 : kLayout64; }

TEST(PipeRecord, BothLayoutsAreRead) {
  // Every check runs once per layout; field offsets and the root's width come from the wire
  // description, never from constants in the test.
  for (const TWire& wire : {kWire32, kWire64}) {
    const RequestLayout& layout = LayoutOf(wire);
    std::vector<uint8_t> bytes = Record(wire, kHKLM, "Software\\X", "Name", "Value", 1, 6);
    RegRequest rq;
    ASSERT_TRUE(ParseRegRequest(bytes.data(), bytes.size(), layout, &rq)) << wire.total;
    EXPECT_EQ(rq.root, kHKLM);
    EXPECT_EQ(rq.s1, "Software\\X");
    EXPECT_EQ(rq.s2, "Name");
    EXPECT_EQ(rq.s3, "Value");
    EXPECT_EQ(rq.type, 1u);
    EXPECT_EQ(rq.length, 6u);
    // One byte short, a text without its end, or a root that is no handle: refused.
    EXPECT_FALSE(ParseRegRequest(bytes.data(), bytes.size() - 1, layout, &rq));
    std::vector<uint8_t> unterminated = bytes;
    // Fills all 513 bytes of the second text's field with a letter, so no terminator is left
    // inside the field; the parser must refuse rather than read on into the next field.
    std::memset(&unterminated[wire.s2], 'A', 513);
    EXPECT_FALSE(ParseRegRequest(unterminated.data(), unterminated.size(), layout, &rq));
    // Only an 8-byte root has a high half. Byte 5 lies inside it, and 0x12 makes that half neither
    // zero nor all ones.
    if (wire.rootSize == 8) {
      std::vector<uint8_t> wide = bytes;
      wide[5] = 0x12;
      EXPECT_FALSE(ParseRegRequest(wide.data(), wide.size(), layout, &rq));
    }
  }
}

TEST(PipeRecord, FieldsAtAndPastTheirBounds) {
  // kTextSize - 1 letters plus their terminator exactly fill a text field.
  const std::string longest(kTextSize - 1, 'k');
  for (const TWire& wire : {kWire32, kWire64}) {
    const RequestLayout& layout = LayoutOf(wire);
    // Each text at its longest, the third field read whole with what follows
    // its zero, type and length little-endian, trailing bytes ignored.
    std::vector<uint8_t> bytes = Record(wire, kUsers, longest, longest, "ab", 0x04030201, 0xA0B0C0D0);
    // Bytes after the third text's terminator get marker values. s3 stops at the zero, but s3Bytes
    // keeps the whole field, so the markers must come back at the same positions.
    bytes[wire.s3 + 3] = 0x7E;
    bytes[wire.s3 + kTextSize - 1] = 0x7F;
    bytes.push_back(0x55);
    RegRequest rq;
    ASSERT_TRUE(ParseRegRequest(bytes.data(), bytes.size(), layout, &rq)) << wire.total;
    EXPECT_EQ(rq.s1, longest);
    EXPECT_EQ(rq.s2, longest);
    EXPECT_EQ(rq.s3, "ab");
    ASSERT_EQ(rq.s3Bytes.size(), kTextSize);
    EXPECT_EQ(rq.s3Bytes[3], 0x7E);
    EXPECT_EQ(rq.s3Bytes[kTextSize - 1], 0x7F);
    // Every byte of both values differs, so any byte written or read in the wrong place changes
    // the number.
    EXPECT_EQ(rq.type, 0x04030201u);
    EXPECT_EQ(rq.length, 0xA0B0C0D0u);

    // One corruption: count bytes starting at at are set to value, and refused says whether the
    // parser must then reject the record.
    struct TDamage {
      const char* what;
      size_t at;
      uint8_t value;
      size_t count;
      bool refused;
    };
    // Filling a whole text field removes its zero and must be refused. Filling all but the last
    // byte leaves a zero in that last byte, so the text just fits and is accepted.
    std::vector<TDamage> damages = {
        {"first text without its zero", wire.s1, 'x', kTextSize, true},
        {"third text without its zero", wire.s3, 'x', kTextSize, true},
        {"third text ends in its last byte", wire.s3, 'x', kTextSize - 1, false},
    };
    // Bytes 4 to 7 are the high half of an 8-byte root. 0x7F in byte 7 breaks the all-ones
    // pattern, while zeroing all four still leaves an acceptable half, and the root reads back as
    // kUsers.
    if (wire.rootSize == 8) {
      damages.push_back({"high half of the root neither zero nor all ones", 7, 0x7F, 1, true});
      damages.push_back({"high half of the root zero", 4, 0, 4, false});
    }
    for (const TDamage& d : damages) {
      // Built afresh for each damage, so each case tests one corruption alone.
      std::vector<uint8_t> damaged = Record(wire, kUsers, "k", "n", "v", 1);
      std::memset(&damaged[d.at], d.value, d.count);
      ASSERT_EQ(ParseRegRequest(damaged.data(), damaged.size(), layout, &rq), !d.refused)
          << d.what << ", " << wire.total;
      if (!d.refused) {
        EXPECT_EQ(rq.root, kUsers) << d.what;
      }
    }
    // A null buffer is refused even when the stated size equals the layout's total.
    EXPECT_FALSE(ParseRegRequest(nullptr, wire.total, layout, &rq));
  }
}

// Each request written in either layout must have exactly the layout's total size and must parse
// back to the same root, texts, type and length.
TEST(PipeRecord, WhatAClientWritesReadsBack) {
  RegRequest text;
  text.root = kCurrentUser;
  text.s1 = "software\\ostrel\\X";
  text.s2 = std::string(kTextSize - 1, 'n');
  text.s3 = "Value";
  text.type = 1;
  text.length = 6;
  RegRequest binary = text;
  binary.root = 7;  // no predefined root: not sign-extended
  // A non-empty s3Bytes is written as the raw third field instead of s3. Byte 1 stays zero, so s3
  // reads back as "b", while the 0xFF at byte 5 checks that bytes past the zero are kept.
  binary.s3Bytes.assign(kTextSize, 0);
  binary.s3Bytes[0] = 'b';
  binary.s3Bytes[5] = 0xFF;
  for (const TWire& wire : {kWire32, kWire64}) {
    const RequestLayout& layout = LayoutOf(wire);
    for (const RegRequest& written : {text, binary}) {
      std::vector<uint8_t> record;
      ASSERT_TRUE(WriteRegRequest(written, layout, &record));
      ASSERT_EQ(record.size(), wire.total);
      // The high bytes of the root must be 0xFF when bit 31 is set and zero otherwise; for a
      // 4-byte root the loop runs no times.
      const uint8_t high = written.root & 0x80000000 ? 0xFF : 0;
      for (size_t i = 4; i < wire.rootSize; ++i) EXPECT_EQ(record[i], high) << i;
      RegRequest read;
      ASSERT_TRUE(ParseRegRequest(record.data(), record.size(), layout, &read));
      EXPECT_EQ(read.root, written.root);
      EXPECT_EQ(read.s1, written.s1);
      EXPECT_EQ(read.s2, written.s2);
      EXPECT_EQ(read.type, written.type);
      EXPECT_EQ(read.length, written.length);
      // For a text request the writer fills the third field itself, so the bytes read back must
      // equal those 513 bytes of the record, whatever follows the terminator.
      if (written.s3Bytes.empty()) {
        EXPECT_EQ(read.s3, written.s3);
        EXPECT_EQ(read.s3Bytes,
                  std::vector<uint8_t>(record.begin() + wire.s3, record.begin() + wire.s3 + 513));
      } else {
        EXPECT_EQ(read.s3, "b");
        EXPECT_EQ(read.s3Bytes, written.s3Bytes);
      }
    }
  }
  // What does not fit a field is refused, never cut, and the record is left alone.
  struct TUnfit {
    const char* what;
    RegRequest request;
  };
  // Five copies of the valid text request, each then broken in one way.
  std::vector<TUnfit> unfit(5, {"", text});
  unfit[0].what = "first text as long as its field";
  unfit[0].request.s1.assign(kTextSize, 'x');
  unfit[1].what = "second text holding a zero";
  // An embedded zero would cut the text short on reading, so the writer must refuse such a string.
  unfit[1].request.s2 = std::string("a\0b", 3);
  unfit[2].what = "third text as long as its field";
  unfit[2].request.s3.assign(kTextSize, 'x');
  unfit[3].what = "binary data longer than its field";
  unfit[3].request.s3Bytes.assign(kTextSize + 1, 0);
  unfit[4].what = "binary data without a zero";
  // Raw data with no zero would leave the third text without its end, which the parser refuses as
  // the damage cases above show.
  unfit[4].request.s3Bytes.assign(kTextSize, 'x');
  for (const TUnfit& u : unfit) {
    // The output starts non-empty, so a writer that cleared or partly filled it before failing
    // would be caught.
    std::vector<uint8_t> record{1, 2, 3};
    EXPECT_FALSE(WriteRegRequest(u.request, kLayout64, &record)) << u.what;
    EXPECT_EQ(record, (std::vector<uint8_t>{1, 2, 3})) << u.what;
  }
}

// Pins the exact bytes of a 64-bit record. The texts contain bytes above 0x7F, which must be
// copied unchanged, with no conversion.
TEST(PipeRecord, MatchesTheDocumentedVector) {
  RegRequest rq;
  rq.root = kLocalMachine;
  // The literal is split after \xDF because a hex escape swallows every following hex digit, and e
  // is one; the same split appears in s3 below.
  rq.s1 =
      "software\\ostrel\\X\\Gr\xF6\xDF"
      "e";
  rq.s2 = "\xC4rger";
  rq.s3 =
      "Gr\xF6\xDF"
      "e \xC4rger";
  rq.type = 1;
  std::vector<uint8_t> record;
  ASSERT_TRUE(WriteRegRequest(rq, kLayout64, &record));
  ASSERT_EQ(record.size(), 1560u);
  const auto at = [&](size_t offset, size_t size) {
    return std::vector<uint8_t>(record.begin() + static_cast<long>(offset),
                                record.begin() + static_cast<long>(offset + size));
  };
  // The root fills the first eight bytes: its low half little-endian, its high half 0xFF because
  // bit 31 is set.
  EXPECT_EQ(at(0, 8), (std::vector<uint8_t>{0x02, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(at(8, 24),
            (std::vector<uint8_t>{0x73, 0x6F, 0x66, 0x74, 0x77, 0x61, 0x72, 0x65, 0x5C, 0x6F, 0x73, 0x74,
                                  0x72, 0x65, 0x6C, 0x5C, 0x58, 0x5C, 0x47, 0x72, 0xF6, 0xDF, 0x65, 0x00}));
  // The second text starts at 521, which is 513 bytes after the first one at 8; the third starts
  // 513 further on at 1034. Each check runs through the terminator.
  EXPECT_EQ(at(521, 6), (std::vector<uint8_t>{0xC4, 0x72, 0x67, 0x65, 0x72, 0x00}));
  EXPECT_EQ(at(1034, 12),
            (std::vector<uint8_t>{0x47, 0x72, 0xF6, 0xDF, 0x65, 0x20, 0xC4, 0x72, 0x67, 0x65, 0x72, 0x00}));
  EXPECT_EQ(at(1548, 4), (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00}));
  RegRequest read;
  ASSERT_TRUE(ParseRegRequest(record.data(), record.size(), kLayout64, &read));
  EXPECT_EQ(read.s1, rq.s1);
  EXPECT_EQ(read.s3, rq.s3);
}

// Each key is tried as an ordinary caller and as an administrator. The caller's SID decides which
// hive under kUsers, and which SID-named subkey, count as the caller's own.
TEST(PipePolicy, OrdinaryCallersKeepToTheFamilysKeys) {
  const Caller user{L"S-1-5-21-1-2-3-1001", false};
  const Caller admin{L"S-1-5-21-1-2-3-500", true};
  struct TCase {
    uint32_t root;
    const wchar_t* key;
    bool user, admin;
  } const cases[] = {
      {kLocalMachine, L"software\\ostrel", true, true},
      {kLocalMachine, L"SOFTWARE\\Ostrel\\AMBREL\\SETTINGS", true, true},
      {kLocalMachine, L"System\\WOW6432Common\\software\\ostrel\\AMBREL", true, true},
      {kLocalMachine, L"System\\WOW6432Common\\KVR64TO32\\software\\ostrel\\X", true, true},
      {kLocalMachine, L"System\\WOW6432Common\\KVR64TO32\\S-1-5-21-1-2-3-1001\\Software\\Ostrel", true, true},
      {kLocalMachine, L"System\\WOW6432Common\\KVR64TO32\\S-1-5-21-1-2-3-500\\software\\ostrel", false, true},
      {kLocalMachine, L"System\\WOW6432Common\\KVR64TO32\\x", false, true},
      {kLocalMachine, L"System\\WOW6432Common\\KVR64TO32", false, true},
      {kLocalMachine, L"System\\WOW6432Common\\Services\\software\\ostrel", false, true},
      {kUsers,
       L"S-1-5-21-1-2-3-1001\\System\\WOW6432Common\\KVR64TO32\\S-1-5-21-1-2-3-1001\\software\\ostrel", true,
       true},
      {kUsers, L"S-1-5-21-1-2-3-1001\\System\\WOW6432Common\\x", false, true},
      {kLocalMachine, L"software\\ostrelX", false, true},
      {kLocalMachine, L"software", false, true},
      {kLocalMachine, L"Software\\X", false, true},
      {kLocalMachine, L"SYSTEM\\CurrentControlSet\\Services\\Ambrel", false, true},
      {kUsers, L"S-1-5-21-1-2-3-1001\\software\\ostrel\\AMBREL", true, true},
      {kUsers, L"S-1-5-21-1-2-3-1001\\Environment", false, true},
      {kUsers, L"S-1-5-21-1-2-3-500\\software\\ostrel", false, true},
      {kUsers, L".DEFAULT\\software\\ostrel", false, true},
      {kUsers, L"software\\ostrel", false, true},
      {kClassesRoot, L"software\\ostrel", false, true},
      {kLocalMachine, L"software\\ostrel\\\\x", false, false},
      {kLocalMachine, L"\\software\\ostrel", false, false},
      {kLocalMachine, L"", false, false},
  };
  // In this table the administrator reaches every well-formed key under a predefined root, and the
  // ordinary caller only the family's keys. A doubled or leading separator, or an empty path, is
  // refused for both.
  for (const TCase& c : cases) {
    EXPECT_EQ(ambrel::pipe::IsRegKeyAllowed(user, c.root, c.key), c.user) << c.key;
    EXPECT_EQ(ambrel::pipe::IsRegKeyAllowed(admin, c.root, c.key), c.admin) << c.key;
  }
}

// Edge cases of the same policy: root values just outside the predefined ones, exact SID matching,
// ASCII-only case folding, and path parts that merely share a prefix with an allowed name.
TEST(PipePolicy, RootsCaseAndLookAlikes) {
  const Caller user{L"S-1-5-21-1-2-3-1001", false};
  const Caller admin{L"S-1-5-21-1-2-3-500", true};
  // A caller with an empty SID owns no hive, yet still reaches the family keys whose path names no
  // SID.
  const Caller nobody{L"", false};
  struct TCase {
    const Caller& caller;
    uint32_t root;
    const wchar_t* key;
    bool allowed;
  } const cases[] = {
      // Only the four predefined roots, for everyone.
      {admin, 0, L"software\\ostrel", false},
      {admin, kClassesRoot - 1, L"software\\ostrel", false},
      {admin, kUsers + 1, L"software\\ostrel", false},
      {admin, kCurrentUser, L"software", true},
      {user, kCurrentUser, L"software\\ostrel", false},
      // The caller's own hive whatever the case of its SID; no hive without one.
      {user, kUsers, L"s-1-5-21-1-2-3-1001\\SOFTWARE\\OSTREL\\a", true},
      {user, kUsers, L"S-1-5-21-1-2-3-10010\\software\\ostrel", false},
      {user, kUsers, L"S-1-5-21-1-2-3-100\\software\\ostrel", false},
      {nobody, kLocalMachine, L"System\\WOW6432Common\\KVR64TO32\\software\\ostrel", true},
      // A trailing separator is an empty part.
      {user, kLocalMachine, L"software\\ostrel\\", false},
      {admin, kLocalMachine, L"software\\", false},
      // Only ASCII letters fold: characters that upper-case to one elsewhere do not.
      {user, kLocalMachine, L"\u017Foftware\\ostrel", false},
      {user, kLocalMachine, L"\u017Fystem\\WOW6432Common\\software\\ostrel", false},
      {user, kLocalMachine, L"System\\WOW6432Common\\\u212AVR64TO32\\software\\ostrel", false},
      {user, kLocalMachine, L"software\\ostrel\\\u017F", true},
      // A name that only starts like a part of the path is another name.
      {user, kLocalMachine, L"System\\WOW6432CommonX\\software\\ostrel", false},
      {user, kLocalMachine, L"Syste\\WOW6432Common\\software\\ostrel", false},
      {user, kLocalMachine, L"System\\WOW6432Common\\KVR64TO3\\software\\ostrel", false},
      {user, kLocalMachine, L"System\\WOW6432Common\\KVR64TO32\\S-1-5-21-1-2-3-10010\\software\\ostrel",
       false},
      {user, kLocalMachine, L"System\\WOW6432Common\\S-1-5-21-1-2-3-1001\\software\\ostrel", true},
      {user, kLocalMachine, L"System\\WOW6432Common\\S-1-5-21-1-2-3-1001\\KVR64TO32\\software\\ostrel",
       false},
      {user, kLocalMachine, L"System\\WOW6432Common\\KVR64TO32\\KVR64TO32\\software\\ostrel", false},
  };
  for (const TCase& c : cases) {
    // The root is printed in hex so a failing root case shows its value next to the key.
    EXPECT_EQ(ambrel::pipe::IsRegKeyAllowed(c.caller, c.root, c.key), c.allowed)
        << std::hex << c.root << " " << c.key;
  }
}

}  // namespace
