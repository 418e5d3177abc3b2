/*
 * Tests the fixed-size device key record: packing a box key and its id into the record's key
 * material, writing the record as hex text and reading it back, and unpacking it with its
 * consistency checks. CompleteRecord builds the reference record from key bytes 0..31, and
 * kVectorText is its expected text, so each test either compares against one of them or alters one
 * field of it. Refusals are checked to leave the output record untouched or the output key
 * invalid.
 */
#include "ambrel/keyrecord.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>

namespace {

using ambrel::LS_DEVICE_KEY_TAG;

// Uses the same key bytes 0..31 as the key file vector, so the key id in kVectorText matches the
// K_KEY_ID expected there.
ambrel::BoxKey TestKey() {
  uint8_t bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(i);
  return ambrel::BoxKey::FromBytes(bytes);
}

LS_DEVICE_KEY_TAG CompleteRecord(const ambrel::BoxKey& key) {
  LS_DEVICE_KEY_TAG record;
  // The whole record is zeroed first, so bytes not set here are zero and the round trip can
  // compare the record with memcmp.
  std::memset(&record, 0, sizeof record);
  ambrel::PackKeyMaterial(key, &record);
  record.keyLength = ambrel::kBoxKeyLength;
  record.marker = ambrel::kKeyRecordMarker;
  record.method = ambrel::kMethodAmbrelStream;
  record.restCrypt = 1;
  return record;
}

// The record of docs/formats.md: box key 00..1F, rest-crypt on.
constexpr const char* kVectorText =
    "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"  // box key
    "C3E7803D85F0C2689BBDAF8C82FDD45C"                                  // key id
    "0000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000"  // unused material
    "20000000"                  // 32
    "FFE0F505"                  // 99999999
    "6B000000"                  // 107
    "01000000";                 // rest-crypt, unused

TEST(KeyRecord, TextFormMatchesTheLayout) {
  const ambrel::BoxKey key = TestKey();
  const LS_DEVICE_KEY_TAG record = CompleteRecord(key);
  const std::string text = ambrel::KeyRecordToText(record);
  EXPECT_EQ(text, kVectorText);
  EXPECT_EQ(text.size(), ambrel::kKeyRecordTextSize);

  // Lower-case hex digits must read back to the same record, byte for byte.
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  LS_DEVICE_KEY_TAG back;
  ASSERT_TRUE(ambrel::KeyRecordFromText(lower, &back));
  EXPECT_EQ(std::memcmp(&back, &record, sizeof record), 0);

  ambrel::BoxKey unpacked;
  ASSERT_TRUE(ambrel::UnpackKeyMaterial(back, &unpacked));
  EXPECT_EQ(std::memcmp(unpacked.key(), key.key(), 32), 0);
  EXPECT_EQ(std::memcmp(unpacked.id(), key.id(), 16), 0);
}

TEST(KeyRecord, RefusesTextThatIsNotExactlyTheRecord) {
  const std::string good = kVectorText;
  const std::string bad[] = {
      "",
      good.substr(1),
      good + "0",
      good.substr(2) + "0x",
      good.substr(0, 215) + "G",  // the neighbours of every range of hex digits
      good.substr(0, 215) + "g",
      good.substr(0, 215) + "@",
      good.substr(0, 215) + "`",
      good.substr(0, 215) + "/",
      good.substr(0, 215) + ":",
      good.substr(0, 215) + " ",
      good.substr(0, 214) + "\r\n",
      std::string(ambrel::kKeyRecordTextSize, '-'),
  };
  for (const std::string& text : bad) {
    LS_DEVICE_KEY_TAG record;
    // The 0x5A fill shows whether a refused text wrote anything into the record.
    std::memset(&record, 0x5A, sizeof record);
    EXPECT_FALSE(ambrel::KeyRecordFromText(text, &record)) << text;
    EXPECT_EQ(record.keyMaterial[0], 0x5A) << "record changed by a refused text";
  }
}

TEST(KeyRecord, UnpacksOnlyCompleteConsistentRecords) {
  const ambrel::BoxKey key = TestKey();
  // Each breakage changes one field or byte of an otherwise complete record; unpacking must refuse
  // it and leave the output key invalid.
  const std::function<void(LS_DEVICE_KEY_TAG&)> breakages[] = {
      [](LS_DEVICE_KEY_TAG& r) { r.marker = 0; },
      [](LS_DEVICE_KEY_TAG& r) { r.method = 106; },
      [](LS_DEVICE_KEY_TAG& r) { r.keyLength = 16; },
      [](LS_DEVICE_KEY_TAG& r) { r.keyMaterial[0] ^= 1; },      // key no longer fits its id
      [](LS_DEVICE_KEY_TAG& r) { r.keyMaterial[32] ^= 1; },     // id changed, first byte
      [](LS_DEVICE_KEY_TAG& r) { r.keyMaterial[47] ^= 0x80; },  // and last
      [](LS_DEVICE_KEY_TAG& r) { r.keyMaterial[91] = 1; },      // unused material not zero
  };
  // The id tells which key a record holds.
  const ambrel::BoxKey other = ambrel::BoxKey::Generate();
  EXPECT_TRUE(ambrel::KeyRecordHasId(CompleteRecord(key), key.id()));
  EXPECT_FALSE(ambrel::KeyRecordHasId(CompleteRecord(key), other.id()));
  for (size_t i = 0; i < std::size(breakages); ++i) {
    LS_DEVICE_KEY_TAG record = CompleteRecord(key);
    breakages[i](record);
    ambrel::BoxKey out;
    EXPECT_FALSE(ambrel::UnpackKeyMaterial(record, &out)) << i;
    EXPECT_FALSE(out.valid()) << i;
  }
}

// The unused key material (bytes 48..91) must be zero: every single byte of
// it, with its low or its high bit set, in the record and in its text form.
TEST(KeyRecord, RefusesAnyNonZeroByteOfTheUnusedMaterial) {
  const LS_DEVICE_KEY_TAG good = CompleteRecord(TestKey());
  constexpr size_t kUnusedFrom = 48, kUnusedTo = sizeof good.keyMaterial;
  for (size_t at = kUnusedFrom; at < kUnusedTo; ++at) {
    for (uint8_t bit : {uint8_t{0x01}, uint8_t{0x80}}) {
      LS_DEVICE_KEY_TAG record = good;
      record.keyMaterial[at] = bit;
      ambrel::BoxKey key;
      EXPECT_FALSE(ambrel::UnpackKeyMaterial(record, &key)) << "byte " << at << " = " << int{bit};

      std::string text = kVectorText;
      // Each byte is two hex digits, high digit first: 0x01 sets the second digit to '1' and 0x80
      // sets the first to '8'; for example, byte 48 is digits 96 and 97.
      text[2 * at + (bit == 1 ? 1 : 0)] = bit == 1 ? '1' : '8';
      LS_DEVICE_KEY_TAG fromText;
      // The text form itself is accepted; only unpacking refuses the non-zero byte.
      ASSERT_TRUE(ambrel::KeyRecordFromText(text, &fromText));
      EXPECT_FALSE(ambrel::UnpackKeyMaterial(fromText, &key)) << "text digit " << 2 * at;
      EXPECT_FALSE(key.valid());
    }
  }
}

TEST(KeyRecord, PackingClearsAllTheMaterialAndLeavesTheTail) {
  LS_DEVICE_KEY_TAG record;
  // The 0xFF fill shows that packing overwrites every material byte and leaves everything after
  // the material alone.
  std::memset(&record, 0xFF, sizeof record);
  ambrel::PackKeyMaterial(TestKey(), &record);
  EXPECT_EQ(ambrel::KeyRecordToText(record).substr(0, 2 * sizeof record.keyMaterial),
            std::string(kVectorText).substr(0, 2 * sizeof record.keyMaterial));
  EXPECT_EQ(record.marker, 0xFFFFFFFFu);  // the tail is the caller's

  ambrel::PackKeyMaterial(ambrel::BoxKey(), &record);  // no key: nothing of the old one stays
  for (uint8_t b : record.keyMaterial) ASSERT_EQ(b, 0);
}

}  // namespace
