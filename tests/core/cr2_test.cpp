/*
 * Exercises the CR2 container, where a file is the encrypted data followed by one fixed-size
 * record, through encryption, decryption, record parsing, size checks and conversion of the older
 * record layout. Most tests build files with VectorFile, which fixes both the salt and the file
 * key so that the same inputs always give the same bytes. Most files are opened through Open,
 * which wraps DecryptCr2Buffer and also checks that a failed decryption leaves no plain output
 * behind. Cr2DamageTest builds one 25 MiB file for its whole suite, and each case damages its own
 * copy. Cr2LastPassword is process-wide state, so its test clears it before checking it.
 */
#include "ambrel/cr2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "test_streams.h"

#include "ambrel/keyfile.h"

namespace {

using ambrel::Cr2Error;
using Bytes = std::vector<uint8_t>;

// Size of the record that ends every file in the current layout; the damage table treats it as
// 1072 bytes ("cut by 1072 bytes" removes exactly kRecord).
constexpr size_t kRecord = ambrel::kCr2RecordSize;
// Data is processed in pieces of this size, so kPiece plain bytes make one piece and kPiece + 1
// make two.
constexpr size_t kPiece = ambrel::kCr2PieceSize;
// The cheapest cost the bounds allow, so that the tests stay quick.
constexpr ambrel::KdfParams kQuick{1, 8192, 1};
// Shared default password: VectorFile seals with it and Open tries it unless the caller passes
// another.
constexpr char kPassword[] = "correct horse battery staple";
// The path ends in a two-byte non-ASCII sequence, so the round trip has to keep bytes above 0x7F
// unchanged.
constexpr char kPath[] = "C:\\Users\\Ann\\Documents\\Bericht \xC3\xA4.txt";
// Its year also serves as a search needle: it must not appear anywhere in a sealed file.
constexpr char kTimeStamp[] = "16.01.2012 20:45:07";

// Byte i is the low 8 bits of i * 131 + (i >> 9) + seed. For example i = 1 gives 131, i = 2 gives
// 262 mod 256 = 6, and i = 512 gives 0 + 1 = 1. The i >> 9 term shifts the values every 512 bytes,
// so two 10 MiB pieces never hold the same bytes and swapping them is noticed. A different seed
// (other_ uses 7) gives different data of the same length.
Bytes Pattern(size_t size, unsigned seed = 0) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 131 + (i >> 9) + seed);
  return out;
}

// Repeats every 251 bytes, a period that does not line up with the power-of-two piece and part
// sizes.
Bytes Counting(size_t size) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i % 251);
  return out;
}

// Only path and time stamp are set; the first test shows that these defaults come back with
// restCrypt set and secure and smartCard clear.
ambrel::Cr2Info Info() {
  ambrel::Cr2Info info;
  info.path = kPath;
  info.timeStamp = kTimeStamp;
  return info;
}

// Hashes a whole sealed file, so comparing with a fixed value catches a change to any single byte
// of data or record.
std::string Sha256Hex(const Bytes& bytes) {
  uint8_t digest[ambrel::kSha256Size];
  ambrel::Sha256(bytes, digest);
  return ambrel::ToHex(digest);
}

// Hex of bytes [at, at + size), used to pick single fields out of a record by their offsets.
std::string Hex(const Bytes& bytes, size_t at, size_t size) {
  return ambrel::ToHex(ambrel::ByteView(bytes).subspan(at, size));
}

// The salt counts up from firstSaltByte, so 0x40 and 0x41 give salts that differ in every byte.
// EXPECT_EQ is used instead of ASSERT_EQ because gtest's ASSERT macros only work in functions that
// return void.
ambrel::Cr2PasswordKey KeyWithSalt(const ambrel::Cr2Password& password, uint8_t firstSaltByte) {
  uint8_t salt[ambrel::kCr2SaltSize];
  for (size_t i = 0; i < sizeof salt; ++i) salt[i] = static_cast<uint8_t>(firstSaltByte + i);
  ambrel::Cr2PasswordKey key;
  EXPECT_EQ(ambrel::detail::PasswordKeyWithSalt(password, kQuick, salt, &key), Cr2Error::Ok);
  return key;
}

// The documented vectors: password kPassword, salt 40..5F, file key 60..7F.
Bytes VectorFile(const Bytes& plain, const ambrel::Cr2Password& password = {kPassword},
                 bool oldLayout = false, unsigned threads = 0) {
  // A fixed file key, together with the fixed salt from KeyWithSalt, takes all randomness out of
  // the output. This lets files made with different thread counts be compared byte for byte.
  uint8_t fileKey[32];
  for (int i = 0; i < 32; ++i) fileKey[i] = static_cast<uint8_t>(0x60 + i);
  const ambrel::Cr2PasswordKey key = KeyWithSalt(password, 0x40);
  Bytes file;
  ambrel::MemorySource source(plain);
  ambrel::VectorSink sink(&file);
  ambrel::Cr2Options options;
  // Passed through as given; the threads test compares runs with 1, 3 and 64.
  options.threads = threads;
  // With oldLayout set, the result ends in the older record of kCr2OldRecordSize bytes instead of
  // kRecord.
  const ambrel::Cr2Result r =
      ambrel::detail::EncryptCr2WithFileKey(key, fileKey, Info(), source, sink, options, oldLayout);
  EXPECT_EQ(r.error, Cr2Error::Ok);
  // A successful run must report exactly the number of plain bytes it consumed.
  EXPECT_EQ(r.plainBytes, plain.size());
  return file;
}

// The password defaults to kPassword, and a null plain throws the output away. The returned error
// is the only result callers compare.
Cr2Error Open(const Bytes& file, Bytes* plain = nullptr, const ambrel::Cr2Password& password = {kPassword},
              ambrel::Cr2Info* info = nullptr) {
  // The output starts with one byte, so a failure that merely leaves the buffer untouched is
  // caught by the check below.
  Bytes out = {0x55};  // must be emptied on failure
  const ambrel::Cr2Result r = ambrel::DecryptCr2Buffer(password, file, &out, info);
  // Every failing decryption must leave the output empty, whatever its error.
  if (!r.ok()) {
    EXPECT_TRUE(out.empty()) << "plain output kept after " << static_cast<int>(r.error);
  }
  // The buffer is moved out even after a failure, so callers see the emptied result.
  if (plain) *plain = std::move(out);
  return r.error;
}

TEST(Cr2, MatchesTheDocumentedVectors) {
  // 19 bytes, so the record starts at offset 19 in this file's vectors.
  const std::string text = "Ambrel test vector\n";
  const Bytes plain(text.begin(), text.end());
  const Bytes file = VectorFile(plain);
  // Expected bytes of the whole file: the first 19 bytes are the encrypted data, the rest is the
  // record.
  EXPECT_EQ(ambrel::ToHex(file),
            "A371A58FA1BEA17750CC763F9FAD1B9ABEB3FA23250000300400006B000000200000000200000001"
            "0000001300000000000000E5F5CA8399596526D54447305E04E82C8624775CC8093536B45007C5FD"
            "A4839800F46B53D163875AF95B2456E2A1604CF29B858B706F3F24A0BF69F5632515F2A6430B8944"
            "444983552BE29CB4BE4FF4C3037B971E56C925E10D7747F3AEBC3A167E2753F9B1056B7529C56641"
            "9FCECD769B8B5C7F34494DB0756F207C883D6EC0946010A5C9EFCCE5208333E671DF4CE15BF017F2"
            "77A5401D84736C56165009132522F643C71CE404207429BF3F8B7FC9274D0CD7AFAF1F9BB753CEC3"
            "A6D03D8DA035B3B5477AA8916488ED18D9307132C79EF46EF29113DEFB6DD612E0A627155059A859"
            "9081C5ED1D0C89E2CA06294D9918BE831C3BB62D0FE6B9411AAEA27248E32D8046277C3D829EAE67"
            "0EB4BB8F13FFF39137B103F18BD138E771CA5C3966B92F927408171E88A0AAE7A8947603ABB0B94D"
            "D2054E495CA97732C7A13DFB36B41AF5702013FEBA240623077173C26F940AD5983597408EC8AC22"
            "FE50D806B29AFDD13F09B6DBFFD5F12F3CF6E90306AAAB488268B39615FA787C275168910D95DBCA"
            "A4A614C37C7570AC778DD821DDE0F3436017DC04B61A236B717572F2611A0BB102D0330AA0E8A8A2"
            "9ABBA408C6FCFC7B095BBEA57BB0B1873BD15C51DD8C4784BE7F8C04B72600910706CFCD4F132074"
            "E0D71E19060A6016AB70F8AF51A4962417D35949424202EF82C4FA4F80DE86967F50CF253AD17CDA"
            "3A8D28C3F5A029791F337D9D408EFD1276E01537F08CDCAA08DC32DF3E294B58E6C9CD872D366388"
            "09564F08D41DCCAA5D09E1867AE1AF91CB50E015F403167B3A2D266981C475CEB3174C640DD49C23"
            "ADD9FA17574943A33372F382FBB769E8463C007FD427DFB8839B7DDCCF550EFC07F785031B677E82"
            "93716DE8EE6C7F520ACAA71CB1D1D13018412EA10F4EF7606E325801000000010000000020000001"
            "000000404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F0000000000"
            "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
            "0000000000000000000000000000000000000010000000207E028B9956B8A64B7C3FEE0077D63021"
            "356A13945E75CB19C94BEB8659DE546D81F0EA4D820AF35DB3EC30D4F4A66CC64F0649D01ADFD706"
            "0D605F3A7245A57CA9FEBA405F8F500DADA42A6FB0D385AA4B23A3F66697496A6532BFAEBF52C883"
            "3F22E08F5DAAF3000000000000000000000000000000000000000000000000000000000000000000"
            "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
            "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
            "00000000000000000000000000000000000000000000000000000000000000000000000000000028"
            "0000000000000000000000");
  Bytes back;
  ambrel::Cr2Info info;
  ASSERT_EQ(Open(file, &back, {kPassword}, &info), Cr2Error::Ok);
  EXPECT_TRUE(back == plain);
  EXPECT_EQ(info.path, kPath);
  EXPECT_EQ(info.timeStamp, kTimeStamp);
  // Info() leaves the flags at their defaults, and restCrypt comes back set.
  EXPECT_TRUE(info.restCrypt);
  EXPECT_FALSE(info.secure || info.smartCard);

  struct Case {
    const char* what;
    Bytes plain;
    ambrel::Cr2Password password;
    const char* sha256;
  };
  // The empty case seals to a file that is the record alone; the two-piece case ends in a one-byte
  // piece; the four-eye case seals the same text under two passwords.
  const Case cases[] = {
      {"empty", {}, {kPassword}, "808006857596CAFB09D01EEC08E5FD7649C50F713AF5134D64D98998FC558316"},
      {"two pieces",
       Counting(kPiece + 1),
       {kPassword},
       "7556528325872877DC8F61AFE9143882E5B583F6D341CEF7B6567336AE48BAAF"},
      {"four-eye",
       plain,
       {"first person", "second person"},
       "6FB214B32707355EC9DC27B81F0B1E6D5169C23EAAD228EE7C4D815B022EEE90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is sealed and opened with the same password pair, so a four-eye file is checked
    // with both parts in order.
    const Bytes sealed = VectorFile(c.plain, c.password);
    EXPECT_EQ(Sha256Hex(sealed), c.sha256);
    Bytes opened;
    ASSERT_EQ(Open(sealed, &opened, c.password), Cr2Error::Ok);
    EXPECT_TRUE(opened == c.plain);
  }
}

TEST(Cr2, VectorsShowTheirInnerValues) {
  // An empty plain gives a file of exactly one record, so its record offsets are also file
  // offsets.
  const Bytes empty = VectorFile({});
  ASSERT_EQ(empty.size(), kRecord);
  // 804 + 40 = 844 is the record tag and 804 + 72 = 876 is the content tag, as the damage table
  // labels those offsets.
  EXPECT_EQ(Hex(empty, 804 + 40, 32), "54B49CD0E8A9D2AB8346A0406DF0A6157207F01CA5F7FC7C2255354E0886CB86");
  EXPECT_EQ(Hex(empty, 804 + 72, 32), "CA3EC75D3844FEEFDFC1C85B5F9CB9B1F730238A0062A5ECDD2FE5741326D0D3");

  // kPiece + 1 plain bytes give a second piece of one byte at offset kPiece, followed by the
  // record at kPiece + 1.
  const Bytes twoPieces = VectorFile(Counting(kPiece + 1));
  ASSERT_EQ(twoPieces.size(), kPiece + 1 + kRecord);
  EXPECT_EQ(Hex(twoPieces, kPiece, 1), "67");
  EXPECT_EQ(Hex(twoPieces, kPiece + 1 + 804 + 72, 32),
            "A4D35E02D91DD40E2FA8D92688488FDF193FEC0BE56DA1F6F028CAE1A546EACD");

  const std::string text = "Ambrel test vector\n";
  const Bytes fourEye = VectorFile(Bytes(text.begin(), text.end()), {"first person", "second person"});
  // The flags field sits 16 bytes into the record, which starts at 19. "06000000" is 6 = 0x02 |
  // 0x04, rest-crypt and four-eye, the bit values the damage table flips.
  EXPECT_EQ(Hex(fourEye, 19 + 16, 4), "06000000");
  // The 16-byte check value starts 672 bytes into the record.
  EXPECT_EQ(Hex(fourEye, 19 + 672, 16), "FF322836F45C5EF944442FFEC72444AB");
}

// The same file key gives the same file however many threads work on it.
TEST(Cr2, RoundTripsAcrossPieceBoundariesWithAnyNumberOfThreads) {
  // The sizes cover one AES block (16) and its neighbours 15 and 17, both edges of a piece, and
  // five pieces with a short last one.
  for (size_t size :
       {size_t{1}, size_t{15}, size_t{16}, size_t{17}, kPiece - 1, kPiece, kPiece + 1, 4 * kPiece + 5}) {
    SCOPED_TRACE(size);
    const Bytes plain = Pattern(size);
    const Bytes one = VectorFile(plain, {kPassword}, false, 1);
    // Encryption adds exactly one record, whatever the size.
    EXPECT_EQ(one.size(), size + kRecord);
    // With the file key and salt fixed, three threads must produce the same bytes as one.
    EXPECT_TRUE(VectorFile(plain, {kPassword}, false, 3) == one);
    // Only the five-piece size is large enough for 64 threads to run into the cap of four pieces
    // at a time.
    if (size > 4 * kPiece) {
      EXPECT_TRUE(VectorFile(plain, {kPassword}, false, 64) == one);  // at most 4 pieces at a time
    }
    Bytes back;
    ASSERT_EQ(Open(one, &back), Cr2Error::Ok);
    EXPECT_TRUE(back == plain);
  }
}

TEST(Cr2, EveryFileHasItsOwnFileKeyAndHidesItsPath) {
  ambrel::Cr2PasswordKey key;
  // Create draws a fresh salt; both files below are sealed with this one derived key.
  ASSERT_EQ(ambrel::Cr2PasswordKey::Create({kPassword}, kQuick, &key), Cr2Error::Ok);
  const Bytes plain = Pattern(100);
  Bytes a, b;
  ASSERT_TRUE(ambrel::EncryptCr2Buffer(key, Info(), plain, &a).ok());
  ASSERT_TRUE(ambrel::EncryptCr2Buffer(key, Info(), plain, &b).ok());
  // One password key: the same salt and check value, but data and wrapped keys differ.
  EXPECT_TRUE(std::equal(a.begin() + 100 + 672, a.begin() + 100 + 800, b.begin() + 100 + 672));
  // Each file gets its own file key, so the same 100 plain bytes encrypt differently.
  EXPECT_FALSE(std::equal(a.begin(), a.begin() + 100, b.begin()));
  // Bytes 804 to 843 of the record hold the wrapped file key, so they differ too.
  EXPECT_FALSE(std::equal(a.begin() + 100 + 804, a.begin() + 100 + 844, b.begin() + 100 + 804));
  // Parts of the path and the time stamp's year must not appear as plain text anywhere in the
  // file.
  for (const std::string& needle : {std::string("Bericht"), std::string("Users"), std::string("2012")})
    EXPECT_EQ(std::search(a.begin(), a.end(), needle.begin(), needle.end()), a.end()) << needle;

  // A fresh key has a fresh salt.
  ambrel::Cr2PasswordKey other;
  ASSERT_EQ(ambrel::Cr2PasswordKey::Create({kPassword}, kQuick, &other), Cr2Error::Ok);
  // Two Create calls with the same password and cost still draw different salts.
  EXPECT_NE(std::memcmp(key.salt(), other.salt(), ambrel::kCr2SaltSize), 0);
}

TEST(Cr2, KeepsPathTimeStampAndFlagsUpToTheirLimits) {
  ambrel::Cr2PasswordKey key = KeyWithSalt({kPassword}, 0x40);
  struct Case {
    std::string path, timeStamp;
    bool secure, restCrypt, smartCard;
    Cr2Error expected;
  };
  // A path may hold up to 510 bytes and a time stamp up to 128. One byte more, or an embedded NUL
  // in either, is refused with InfoDoesNotFit before anything is written. Empty strings are
  // accepted.
  const Case cases[] = {
      {std::string(510, 'p'), std::string(128, 't'), true, false, true, Cr2Error::Ok},
      {"", "", false, false, false, Cr2Error::Ok},
      {std::string(511, 'p'), "t", false, true, false, Cr2Error::InfoDoesNotFit},
      {"p", std::string(129, 't'), false, true, false, Cr2Error::InfoDoesNotFit},
      {std::string("a\0b", 3), "t", false, true, false, Cr2Error::InfoDoesNotFit},
      {"p", std::string("1\0", 2), false, true, false, Cr2Error::InfoDoesNotFit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path.size() << " / " << c.timeStamp.size());
    // Aggregate order: path, time stamp, then the secure, rest-crypt and smart-card flags.
    ambrel::Cr2Info info{c.path, c.timeStamp, c.secure, c.restCrypt, c.smartCard};
    Bytes file;
    ASSERT_EQ(ambrel::EncryptCr2Buffer(key, info, Pattern(7), &file).error, c.expected);
    // Refused cases write no file, so there is nothing to open.
    if (c.expected != Cr2Error::Ok) continue;
    ambrel::Cr2Info back;
    Bytes plain;
    ASSERT_EQ(Open(file, &plain, {kPassword}, &back), Cr2Error::Ok);
    EXPECT_EQ(back.path, c.path);
    EXPECT_EQ(back.timeStamp, c.timeStamp);
    EXPECT_EQ(back.secure, c.secure);
    EXPECT_EQ(back.restCrypt, c.restCrypt);
    EXPECT_EQ(back.smartCard, c.smartCard);
  }
}

TEST(Cr2, PasswordsAndCostsAreCheckedBeforeAnyWork) {
  struct Case {
    ambrel::Cr2Password password;
    ambrel::KdfParams params;
    Cr2Error expected;
  };
  // An empty password, a NUL inside either part, and an empty first part with a filled second part
  // are all refused. So are no passes, memory below 8192 KiB, and more than 16 lanes.
  const Case cases[] = {
      {{""}, kQuick, Cr2Error::InvalidPassword},
      {{std::string_view("a\0b", 3)}, kQuick, Cr2Error::InvalidPassword},
      {{"first", std::string_view("\0", 1)}, kQuick, Cr2Error::InvalidPassword},
      {{"", "second"}, kQuick, Cr2Error::InvalidPassword},
      {{kPassword}, {0, 8192, 1}, Cr2Error::InvalidParameters},
      {{kPassword}, {1, 8191, 1}, Cr2Error::InvalidParameters},
      {{kPassword}, {1, 8192, 17}, Cr2Error::InvalidParameters},
      {{kPassword}, kQuick, Cr2Error::Ok},
  };
  for (const Case& c : cases) {
    ambrel::Cr2PasswordKey key;
    EXPECT_EQ(ambrel::Cr2PasswordKey::Create(c.password, c.params, &key), c.expected)
        << c.password.first.size() << " " << c.params.t_cost << " " << c.params.m_cost_kib;
    // A failed Create leaves the key invalid, so a refused key cannot be used by mistake.
    EXPECT_EQ(key.valid(), c.expected == Cr2Error::Ok);
  }
}

// A file may ask a reader for at most four times our own work: beyond that it
// is refused from its record alone, before any derivation (the cost the
// review found, t = 64 and 2 GiB in 16 lanes, would take minutes per try).
TEST(Cr2, AFileAskingForMoreWorkIsRefusedBeforeAnyDerivation) {
  const Bytes plain = Pattern(100);
  // Offset of the record's check struct: the record starts kRecord bytes before the end of the
  // file.
  const size_t at = VectorFile(plain).size() - kRecord + offsetof(ambrel::Cr2Record, check);
  // Overwrites three consecutive 32-bit fields starting at passes; the damage table puts passes,
  // memory and lanes at 692, 696 and 700.
  const auto costing = [&](uint32_t t, uint32_t m, uint32_t p) {
    Bytes file = VectorFile(plain);
    const uint32_t fields[3] = {t, m, p};
    std::memcpy(file.data() + at + offsetof(ambrel::Cr2PasswordCheck, passes), fields, sizeof fields);
    return file;
  };
  // Each cost breaks a different bound. 41 passes at 64 MiB is 41 × 65536 = 2,686,976 KiB-passes,
  // above 40 × 65536 = 320 × 8192 = 2,621,440, the largest product the parse test accepts. 512 MiB
  // is above the 256 MiB memory limit, and 5 lanes are above the limit of 4.
  for (const ambrel::KdfParams cost :
       {ambrel::KdfParams{64, 2 * 1024 * 1024, 16}, ambrel::KdfParams{41, 64 * 1024, 1},
        ambrel::KdfParams{1, 512 * 1024, 1}, ambrel::KdfParams{1, 8192, 5}}) {
    // Made before the clock starts: making it derives a key at our own cost.
    const Bytes file = costing(cost.t_cost, cost.m_cost_kib, cost.parallelism);
    const auto start = std::chrono::steady_clock::now();
    Bytes back;
    EXPECT_EQ(ambrel::DecryptCr2Buffer({kPassword}, file, &back).error, Cr2Error::TooCostly)
        << cost.t_cost << " " << cost.m_cost_kib << " " << cost.parallelism;
    // Refusal within a second shows the record alone decided, with no derivation at the cost it
    // asked for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  // The message for TooCostly must mention the extra work being asked of the reader.
  EXPECT_NE(std::string(ambrel::Cr2ErrorText(Cr2Error::TooCostly)).find("more work"), std::string::npos);
}

// The derivation runs on a worker while the caller waits; a cancel ends the
// wait at once, and the worker finishes alone without touching the caller's
// memory (the waiter's objects are gone before the worker ends).
TEST(Cr2, ACancelEndsTheWaitForADerivationWithinASecond) {
  const Bytes file = VectorFile(Pattern(10));
  ambrel::Cr2Record record;
  // ForRecord takes its salt and cost from this parsed record.
  ASSERT_EQ(ambrel::ParseCr2Record(ambrel::ByteView(file).last(kRecord), &record), Cr2Error::Ok);

  // Uncancelled, the waiting caller gets the same key as a direct derivation.
  {
    std::atomic<bool> cancel{false};
    int ticks = 0;
    ambrel::Cr2PasswordKey key;
    // The third argument is the cancel flag and a callback that is run while the caller waits.
    ASSERT_EQ(ambrel::Cr2PasswordKey::ForRecord({kPassword}, record, &key, {&cancel, [&] { ++ticks; }}),
              Cr2Error::Ok);
    ambrel::Cr2FileKey opened;
    // Opening the file key shows that the key derived through the waiting path fits the record.
    EXPECT_EQ(ambrel::Cr2FileKey::Open(record, key, &opened), Cr2Error::Ok);
    // The callback has to run at least once during a derivation, since cancelling depends on it.
    EXPECT_GT(ticks, 0);
  }
  // The largest cost a file may ask for takes seconds; the cancel comes after 100 ms.
  record.check.passes = 40;
  record.check.memoryKib = 64 * 1024;
  // Two runs, so a second wait starts while the first derivation may still be working.
  for (int run = 0; run < 2; ++run) {
    // The flag lives on the heap so that it can be destroyed at the end of the loop while the
    // derivation may still be running.
    auto cancel = std::make_unique<std::atomic<bool>>(false);
    const auto begun = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point cancelledAt = begun;
    // Sets the flag once, after 100 ms, and records the moment, so the check below measures from
    // the cancel and not from the start.
    const auto tick = [&] {
      if (!*cancel && std::chrono::steady_clock::now() - begun > std::chrono::milliseconds(100)) {
        cancelledAt = std::chrono::steady_clock::now();
        *cancel = true;
      }
    };
    ambrel::Cr2PasswordKey key;
    EXPECT_EQ(ambrel::Cr2PasswordKey::ForRecord({kPassword}, record, &key, {cancel.get(), tick}),
              Cr2Error::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(1));
    // A cancelled wait must not hand out a key.
    EXPECT_FALSE(key.valid());
    cancel.reset();  // the worker still runs; nothing of this wait is left for it
  }
}

// Four-eye: two passwords in a fixed order; neither alone nor the two swapped open.
TEST(Cr2, FourEyeFilesOpenOnlyWithBothPasswordsInOrder) {
  const ambrel::Cr2Password both{"first person", "second person"};
  const Bytes file = VectorFile(Pattern(50), both);
  EXPECT_EQ(Open(file, nullptr, both), Cr2Error::Ok);
  // Besides the swapped and single parts, two near misses are tried. One is a single 26-byte
  // string that joins both parts with a NUL. The other moves the split by one character: "first
  // persons" plus "econd person" has the same 25 characters as the right pair but still fails.
  const ambrel::Cr2Password wrong[] = {{"second person", "first person"},
                                       {"first person"},
                                       {"second person"},
                                       {std::string_view("first person\0second person", 26)},
                                       {"first persons", "econd person"}};
  for (const ambrel::Cr2Password& p : wrong)
    EXPECT_EQ(Open(file, nullptr, p), Cr2Error::WrongPassword) << p.first << " / " << p.second;
}

// A kept password key opens every file made with it without a new derivation.
TEST(Cr2, AKeptPasswordKeyFitsFilesOfTheSameSaltAndCost) {
  const ambrel::Cr2PasswordKey key = KeyWithSalt({kPassword}, 0x40);
  const Bytes file = VectorFile(Pattern(10));
  ambrel::Cr2Record record;
  ASSERT_EQ(ambrel::ParseCr2Record(ambrel::ByteView(file).last(kRecord), &record), Cr2Error::Ok);
  // Fits compares the key's salt and cost with the record, and the key made with salt 0x40 matches
  // the VectorFile record.
  EXPECT_TRUE(key.Fits(record));
  ambrel::Cr2FileKey fileKey;
  EXPECT_EQ(ambrel::Cr2FileKey::Open(record, key, &fileKey), Cr2Error::Ok);

  const ambrel::Cr2PasswordKey otherSalt = KeyWithSalt({kPassword}, 0x41);
  EXPECT_FALSE(otherSalt.Fits(record));
  // A key with another salt is reported as WrongPassword, the same as a mistyped password.
  EXPECT_EQ(ambrel::Cr2FileKey::Open(record, otherSalt, &fileKey), Cr2Error::WrongPassword);
  ambrel::Cr2Record costlier = record;
  // One more pass than the key was made with makes the record no longer fit.
  costlier.check.passes = 2;
  EXPECT_FALSE(key.Fits(costlier));
  // A default-constructed key fits no record.
  EXPECT_FALSE(ambrel::Cr2PasswordKey().Fits(record));
}

// Pieces of 10 MiB: exactly 10,485,760 bytes are one piece, one byte more two;
// no read asks for more than a piece (or the record and one byte after it).
// Pieces of 10 MiB go through in parts of 1 MiB: no read asks for more than
// a part, progress comes once per piece, with and without the helper thread.
TEST(Cr2, WorksInPiecesOfTenMebibytesReadInParts) {
  const ambrel::Cr2PasswordKey key = KeyWithSalt({kPassword}, 0x40);
  // Data is read in parts of this size, several to a piece.
  constexpr size_t kPart = ambrel::kCr2PartSize;
  struct Case {
    size_t size, pieces;
  };
  for (const unsigned threads : {1u, 2u}) {
    // Each Case pairs a plain size with its piece count: 0 bytes give no pieces, anything up to
    // kPiece gives one, and 2 × kPiece + 3 × kPart gives three.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{kPart, 1}, Case{kPart + 7, 1}, Case{kPiece, 1},
                         Case{kPiece + 1, 2}, Case{2 * kPiece + 3 * kPart, 3}}) {
      SCOPED_TRACE(testing::Message() << c.size << " bytes, threads " << threads);
      const Bytes plain = Pattern(c.size);
      // Rounds up: kPart + 7 bytes need 2 parts and 0 bytes need none.
      const size_t parts = (c.size + kPart - 1) / kPart;
      std::vector<uint64_t> reports;
      ambrel::Cr2Options options;
      options.threads = threads;
      // Called once per finished piece with the total bytes done so far, so the last report equals
      // the plain size.
      options.progress = [&](uint64_t done) { reports.push_back(done); };
      // The test reads the source's wants list as the size requested by each read.
      CountingSource source(plain);
      Bytes file;
      ambrel::VectorSink sink(&file);
      ASSERT_TRUE(ambrel::EncryptCr2(key, Info(), source, sink, options).ok());
      // The number of progress reports must match the piece count with one thread and with two.
      EXPECT_EQ(reports.size(), c.pieces);
      if (!reports.empty()) {
        EXPECT_EQ(reports.back(), c.size);
      }
      EXPECT_LE(*std::max_element(source.wants.begin(), source.wants.end()), kPart);
      // A short read ends the data; only after a full last part is one more read needed.
      EXPECT_EQ(source.wants.size(), parts + (c.size % kPart == 0 ? 1 : 0));

      // Decryption below takes a file key that was opened separately from the parsed record.
      ambrel::Cr2Record record;
      ambrel::Cr2FileKey fileKey;
      ASSERT_EQ(ambrel::ParseCr2Record(ambrel::ByteView(file).last(kRecord), &record), Cr2Error::Ok);
      ASSERT_EQ(ambrel::Cr2FileKey::Open(record, key, &fileKey), Cr2Error::Ok);
      reports.clear();
      CountingSource sealed(file);
      Bytes back;
      ambrel::PlainBuffer out(&back);
      ASSERT_TRUE(ambrel::DecryptCr2(fileKey, sealed, &out, options).ok());
      EXPECT_TRUE(back == plain);
      EXPECT_EQ(reports.size(), c.pieces);
      // Decryption makes one read per part plus a final read of kRecord + 1 bytes, the record and
      // one byte after it. For example, kPart + 7 bytes give 2 part reads and then that final
      // read.
      EXPECT_EQ(sealed.wants.size(), parts + 1);
      EXPECT_EQ(sealed.wants.back(), kRecord + 1);
      // Even the final read stays within a part, so kRecord + 1 cannot exceed kPart.
      EXPECT_LE(*std::max_element(sealed.wants.begin(), sealed.wants.end()), kPart);
    }
  }
}

TEST(Cr2, CancelStopsBetweenPiecesAndFailuresAreReported) {
  const ambrel::Cr2PasswordKey key = KeyWithSalt({kPassword}, 0x40);
  // Three pieces, so a cancel set after the first piece still leaves pieces to skip.
  const Bytes plain = Pattern(3 * kPiece);
  const Bytes file = VectorFile(plain);
  ambrel::Cr2Record record;
  ambrel::Cr2FileKey fileKey;
  ASSERT_EQ(ambrel::ParseCr2Record(ambrel::ByteView(file).last(kRecord), &record), Cr2Error::Ok);
  ASSERT_EQ(ambrel::Cr2FileKey::Open(record, key, &fileKey), Cr2Error::Ok);

  std::atomic<bool> cancel{false};
  ambrel::Cr2Options options;
  options.threads = 1;
  options.cancel = &cancel;
  // The first progress report raises the flag, so the run stops between pieces and returns
  // Cancelled.
  options.progress = [&](uint64_t) { cancel = true; };
  Bytes out;
  ambrel::VectorSink sink(&out);
  ambrel::MemorySource plainSource(plain), fileSource(file);
  EXPECT_EQ(ambrel::EncryptCr2(key, Info(), plainSource, sink, options).error, Cr2Error::Cancelled);
  // The flag is lowered again so decryption starts uncancelled and is stopped by its own first
  // report.
  cancel = false;
  CountingPlainSink plainSink;
  EXPECT_EQ(ambrel::DecryptCr2(fileKey, fileSource, &plainSink, options).error, Cr2Error::Cancelled);

  FailingSource badSource;
  FailingSink badSink;
  FailingPlainSink badPlainSink;
  ambrel::MemorySource again(plain), againFile(file);
  // The failing source, sink and plain sink map to ReadFailed or WriteFailed for each direction.
  EXPECT_EQ(ambrel::EncryptCr2(key, Info(), badSource, sink).error, Cr2Error::ReadFailed);
  EXPECT_EQ(ambrel::DecryptCr2(fileKey, badSource, &plainSink).error, Cr2Error::ReadFailed);
  EXPECT_EQ(ambrel::EncryptCr2(key, Info(), again, badSink).error, Cr2Error::WriteFailed);
  EXPECT_EQ(ambrel::DecryptCr2(fileKey, againFile, &badPlainSink).error, Cr2Error::WriteFailed);
  // A write that fails once, early, fails the run even when every later write works.
  for (const unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    struct FailingFirstWrite : ambrel::ByteSink {
      size_t writes = 0;
      // Refuses only the first write; every later write succeeds.
      bool Write(const uint8_t*, size_t) override { return writes++ > 0; }
    };
    ambrel::Cr2Options each;
    each.threads = threads;
    FailingFirstWrite early;
    CountingPlainSink earlyPlain;
    // Fails only the write with index 0, the plain sink's counterpart of the sink above.
    earlyPlain.failWrite = [](size_t index) { return index == 0; };
    ambrel::MemorySource plainAgain(plain), fileAgain(file);
    // The early failure must still fail the whole run, with the helper thread as well as without.
    EXPECT_EQ(ambrel::EncryptCr2(key, Info(), plainAgain, early, each).error, Cr2Error::WriteFailed);
    EXPECT_EQ(ambrel::DecryptCr2(fileKey, fileAgain, &earlyPlain, each).error, Cr2Error::WriteFailed);
  }
  // An invalid password key is refused as InvalidPassword, but an empty file key is refused as
  // WrongPassword.
  EXPECT_EQ(ambrel::EncryptCr2(ambrel::Cr2PasswordKey(), Info(), again, sink).error,
            Cr2Error::InvalidPassword);
  EXPECT_EQ(ambrel::DecryptCr2(ambrel::Cr2FileKey(), againFile, &plainSink).error, Cr2Error::WrongPassword);

  // A check alone reads everything and writes nothing.
  ambrel::MemorySource check(file);
  // With no plain sink the data is still read and checked, and plainBytes reports the full length.
  const ambrel::Cr2Result verified = ambrel::DecryptCr2(fileKey, check, nullptr);
  EXPECT_TRUE(verified.ok());
  EXPECT_EQ(verified.plainBytes, plain.size());
}

// A 25 MiB file (pieces of 10, 10 and 5 MiB) and every way to damage it.
class Cr2DamageTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the two 25 MiB files are sealed only once. Each test copies
  // file_ before damaging it.
  static void SetUpTestSuite() {
    key_ = new ambrel::Cr2PasswordKey(KeyWithSalt({kPassword}, 0x40));
    plain_ = new Bytes(Pattern(kPlain));
    file_ = new Bytes;
    other_ = new Bytes;
    ASSERT_TRUE(ambrel::EncryptCr2Buffer(*key_, Info(), *plain_, file_).ok());
    // Seed 7 gives other_ the same length as file_ but different data, a different file key and
    // its own record.
    ASSERT_TRUE(ambrel::EncryptCr2Buffer(*key_, Info(), Pattern(kPlain, 7), other_).ok());
  }
  static void TearDownTestSuite() {
    delete key_;
    delete plain_;
    delete file_;
    delete other_;
  }
  // 25 << 20 = 26,214,400 bytes, which makes pieces of 10, 10 and 5 MiB.
  static constexpr size_t kPlain = 25 << 20;
  // The data is exactly as long as the plain text, so the record starts at kPlain.
  static constexpr size_t kAt = kPlain;  // where the record starts
  static inline ambrel::Cr2PasswordKey* key_;
  static inline Bytes *plain_, *file_, *other_;
};

TEST_F(Cr2DamageTest, OpensWhenIntact) {
  Bytes back;
  ASSERT_EQ(Open(*file_, &back), Cr2Error::Ok);
  EXPECT_TRUE(back == *plain_);
}

TEST_F(Cr2DamageTest, DamagedFilesAreRefusedEachWithItsOwnError) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    Cr2Error expected;
  };
  // flip XORs one byte with a mask, set32 overwrites four bytes, and add32 adds to a 32-bit field
  // with unsigned wrap-around, so -1 subtracts one.
  const auto flip = [](size_t at, uint8_t mask = 0x01) { return [at, mask](Bytes& f) { f[at] ^= mask; }; };
  const auto set32 = [](size_t at, uint32_t value) {
    return [at, value](Bytes& f) { std::memcpy(f.data() + at, &value, 4); };
  };
  const auto add32 = [](size_t at, int32_t delta) {
    return [at, delta](Bytes& f) {
      uint32_t v;
      std::memcpy(&v, f.data() + at, 4);
      v += static_cast<uint32_t>(delta);
      std::memcpy(f.data() + at, &v, 4);
    };
  };
  // Changed data, a foreign record whose plain size matches, or foreign data under this record
  // give Corrupt. A length that disagrees with the record's plain size gives Truncated or
  // Extended. Removing exactly one record's worth of bytes leaves no record at the end, so the
  // result is NotCr2. Changed flags, path, time stamp, check value, wrapped key or record tag give
  // Damaged. A cost within the bounds but different from the one used gives WrongPassword. Unknown
  // versions, algorithms, bits and reserved bytes give Unsupported.
  const Case cases[] = {
      {"data: first byte", flip(0), Cr2Error::Corrupt},
      {"data: last byte of the first piece", flip(kPiece - 1, 0x80), Cr2Error::Corrupt},
      {"data: first byte of the second piece", flip(kPiece), Cr2Error::Corrupt},
      {"data: last byte", flip(kPlain - 1), Cr2Error::Corrupt},
      {"cut by one byte", [](Bytes& f) { f.pop_back(); }, Cr2Error::Truncated},
      {"one data byte missing", [](Bytes& f) { f.erase(f.begin() + 5); }, Cr2Error::Truncated},
      {"cut by 1072 bytes", [](Bytes& f) { f.resize(f.size() - kRecord); }, Cr2Error::NotCr2},
      {"one byte appended", [](Bytes& f) { f.push_back(0); }, Cr2Error::Extended},
      {"1072 bytes appended", [](Bytes& f) { f.resize(f.size() + kRecord); }, Cr2Error::Extended},
      {"record of another file of the same size",
       [](Bytes& f) { std::copy(other_->end() - kRecord, other_->end(), f.end() - kRecord); },
       Cr2Error::Corrupt},
      {"record of a shorter file",
       [](Bytes& f) {
         // This record claims a plain size of 10, so pasting it onto 25 MiB of data reads as an
         // extended file.
         Bytes small;
         ASSERT_TRUE(ambrel::EncryptCr2Buffer(*key_, Info(), Pattern(10), &small).ok());
         std::copy(small.end() - kRecord, small.end(), f.end() - kRecord);
       },
       Cr2Error::Extended},
      {"data of the other file under this record",
       [](Bytes& f) { std::copy(other_->begin(), other_->end() - kRecord, f.begin()); }, Cr2Error::Corrupt},
      {"two pieces swapped",
       [](Bytes& f) { std::swap_ranges(f.begin(), f.begin() + kPiece, f.begin() + kPiece); },
       Cr2Error::Corrupt},
      // The record, field by field.
      {"version", set32(kAt + 0, 9508), Cr2Error::Unsupported},
      {"record size", set32(kAt + 4, 1071), Cr2Error::NotCr2},
      {"algorithm", set32(kAt + 8, 108), Cr2Error::Unsupported},
      {"key length", set32(kAt + 12, 16), Cr2Error::Unsupported},
      {"flags: secure", flip(kAt + 16, 0x01), Cr2Error::Damaged},
      {"flags: rest-crypt", flip(kAt + 16, 0x02), Cr2Error::Damaged},
      {"flags: four-eye", flip(kAt + 16, 0x04), Cr2Error::Damaged},
      {"flags: unknown bit", flip(kAt + 16, 0x08), Cr2Error::Unsupported},
      {"scheme: the earlier AES-CTR and HMAC pieces", set32(kAt + 20, 0), Cr2Error::Unsupported},
      {"scheme: unknown", set32(kAt + 20, 2), Cr2Error::Unsupported},
      {"plain size + 1", add32(kAt + 24, 1), Cr2Error::Truncated},
      {"plain size - 1", add32(kAt + 24, -1), Cr2Error::Extended},
      {"plain size high byte", flip(kAt + 31, 0x80), Cr2Error::Damaged},
      {"path: first byte", flip(kAt + 32), Cr2Error::Damaged},
      {"path: last byte", flip(kAt + 542), Cr2Error::Damaged},
      {"time stamp", flip(kAt + 543), Cr2Error::Damaged},
      {"check value", flip(kAt + 672), Cr2Error::Damaged},
      {"key derivation", set32(kAt + 688, 2), Cr2Error::Unsupported},
      {"passes", set32(kAt + 692, 2), Cr2Error::WrongPassword},
      {"passes beyond the bounds", set32(kAt + 692, 321), Cr2Error::TooCostly},
      {"memory", set32(kAt + 696, 8193), Cr2Error::WrongPassword},
      {"memory below the bounds", set32(kAt + 696, 8191), Cr2Error::Damaged},
      {"memory beyond the bounds", set32(kAt + 696, 256 * 1024 + 1), Cr2Error::TooCostly},
      {"lanes", set32(kAt + 700, 2), Cr2Error::WrongPassword},
      {"lanes beyond the bounds", set32(kAt + 700, 5), Cr2Error::TooCostly},
      {"salt", flip(kAt + 704), Cr2Error::WrongPassword},
      {"unused check bytes", flip(kAt + 799), Cr2Error::Unsupported},
      {"check length", set32(kAt + 800, 17), Cr2Error::Unsupported},
      {"wrapped key", flip(kAt + 804), Cr2Error::Damaged},
      {"record tag", flip(kAt + 844), Cr2Error::Damaged},
      {"content tag", flip(kAt + 876 + 31), Cr2Error::Corrupt},
      {"unused key bytes", flip(kAt + 908), Cr2Error::Unsupported},
      {"wrapped key length", set32(kAt + 1060, 41), Cr2Error::Unsupported},
      {"smart card", set32(kAt + 1064, 1), Cr2Error::Damaged},
      {"reserved at the end", flip(kAt + 1071), Cr2Error::Unsupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes changed = *file_;
    // Each case damages its own copy, so the shared file stays intact for the next case.
    c.change(changed);
    EXPECT_EQ(Open(changed), c.expected);
  }
  EXPECT_EQ(Open(*file_, nullptr, {"correct horse battery staplE"}), Cr2Error::WrongPassword);
  // Opening with an empty password is WrongPassword, while Create refuses the same password as
  // InvalidPassword.
  EXPECT_EQ(Open(*file_, nullptr, {""}), Cr2Error::WrongPassword);
}

// Decrypting reads the file again from its start: a record that changed
// since it was opened is noticed too.
TEST_F(Cr2DamageTest, TheRecordAtTheEndMustBeTheOneThatWasOpened) {
  ambrel::Cr2Record record;
  ambrel::Cr2FileKey fileKey;
  // The file key comes from the intact record; DecryptCr2 then reads the whole changed file again,
  // record included.
  ASSERT_EQ(ambrel::ParseCr2Record(ambrel::ByteView(*file_).last(kRecord), &record), Cr2Error::Ok);
  ASSERT_EQ(ambrel::Cr2FileKey::Open(record, *key_, &fileKey), Cr2Error::Ok);
  struct Case {
    const char* what;
    Bytes file;
    Cr2Error expected;
  };
  Bytes changedRecord = *file_;
  // The same time-stamp flip that Open reports as Damaged shows up here as Corrupt, because the
  // record at the end no longer matches the one that was opened.
  changedRecord[kAt + 543] ^= 1;
  const Case cases[] = {
      {"a record field", changedRecord, Cr2Error::Corrupt},
      {"cut inside the data", Bytes(file_->begin(), file_->begin() + 15 * (1 << 20)), Cr2Error::Truncated},
      {"cut by one byte", Bytes(file_->begin(), file_->end() - 1), Cr2Error::Truncated},
      {"one byte appended",
       [&] {
         Bytes b = *file_;
         b.push_back(0);
         return b;
       }(),
       Cr2Error::Extended},
  };
  for (const Case& c : cases) {
    ambrel::MemorySource source(c.file);
    EXPECT_EQ(ambrel::DecryptCr2(fileKey, source, nullptr).error, c.expected) << c.what;
  }
}

TEST(Cr2, FindsTheRecordOrSaysWhyNot) {
  const Bytes file = VectorFile(Pattern(3000));  // 4072 bytes
  const Bytes old = VectorFile(Pattern(3000), {kPassword}, true);
  struct Case {
    const char* what;
    Bytes bytes;
    Cr2Error expected;
    bool isOld;
    uint64_t plainSize;
  };
  // cut removes n bytes from the end; grow appends n bytes of 0xEE.
  auto cut = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.end() - static_cast<long>(n)); };
  auto grow = [](const Bytes& b, size_t n) {
    Bytes out = b;
    out.insert(out.end(), n, 0xEE);
    return out;
  };
  // Cutting kRecord - 32 bytes leaves the record's first 32 bytes, through the plain size at
  // 24..31, so it is Truncated and still reports 3000. One byte more cuts into the plain size and
  // gives NotCr2. Up to kRecord appended bytes are Extended; kRecord + 1 gives NotCr2.
  const Case cases[] = {
      {"intact", file, Cr2Error::Ok, false, 3000},
      {"older layout", old, Cr2Error::Ok, true, 3000},
      {"cut by 1", cut(file, 1), Cr2Error::Truncated, false, 3000},
      {"cut so that head and plain size remain", cut(file, kRecord - 32), Cr2Error::Truncated, false, 3000},
      {"cut into the plain size", cut(file, kRecord - 31), Cr2Error::NotCr2, false, 0},
      {"cut by 1072", cut(file, kRecord), Cr2Error::NotCr2, false, 0},
      {"1 appended", grow(file, 1), Cr2Error::Extended, false, 3000},
      {"1072 appended", grow(file, kRecord), Cr2Error::Extended, false, 3000},
      {"1073 appended", grow(file, kRecord + 1), Cr2Error::NotCr2, false, 0},
      {"empty", {}, Cr2Error::NotCr2, false, 0},
      {"short", Bytes(500, 0), Cr2Error::NotCr2, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ambrel::Cr2Found found;
    // FindCr2Record gets only the last kCr2TailSize bytes, or the whole input if it is shorter,
    // plus the full size.
    const size_t tail = std::min(c.bytes.size(), ambrel::kCr2TailSize);
    EXPECT_EQ(ambrel::FindCr2Record(ambrel::ByteView(c.bytes).last(tail), c.bytes.size(), &found),
              c.expected);
    // A NotCr2 result fills no Cr2Found, so there is nothing to check.
    if (c.expected == Cr2Error::NotCr2) continue;
    EXPECT_EQ(found.old, c.isOld);
    EXPECT_EQ(found.plainSize, c.plainSize);
  }
  // Only a file's last bytes can be its tail.
  ambrel::Cr2Found found;
  // The whole file passed with a size one larger than its bytes is not a tail that ends the file,
  // so no record is found.
  EXPECT_EQ(ambrel::FindCr2Record(file, file.size() - 1, &found), Cr2Error::NotCr2);

  // The length message with the numbers of a file cut by one byte.
  EXPECT_EQ(ambrel::Cr2LengthMessage(3000 + kRecord - 1, 3000),
            "WRONG FILELENGHT! Size should be: 2999 BYTES | Internalsize is: 3000 BYTES!");
  // The expected size is the file size minus kRecord, taken as signed: 5 - 1072 = -1067.
  EXPECT_EQ(ambrel::Cr2LengthMessage(5, 0),
            "WRONG FILELENGHT! Size should be: -1067 BYTES | Internalsize is: 0 BYTES!");
}

TEST(Cr2, FileSizeMustBeThePlainSizePlusTheRecord) {
  ambrel::Cr2Record record{};
  struct Case {
    uint64_t plain, file;
    Cr2Error expected;
  };
  // File size must equal plain size plus kRecord: shorter is Truncated, longer is Extended. For
  // example, UINT64_MAX - kRecord + 1 plus kRecord wraps to 0, which must not count as a match
  // against a file size of 0.
  const Case cases[] = {
      {0, kRecord, Cr2Error::Ok},
      {0, kRecord - 1, Cr2Error::Truncated},
      {0, 0, Cr2Error::Truncated},
      {0, kRecord + 1, Cr2Error::Extended},
      {100, 100 + kRecord, Cr2Error::Ok},
      {100, 99 + kRecord, Cr2Error::Truncated},
      {ambrel::kCr2MaxPlainSize, ambrel::kCr2MaxPlainSize + kRecord, Cr2Error::Ok},
      // Sizes near 2^64 must not wrap into a match.
      {UINT64_MAX, UINT64_MAX, Cr2Error::Truncated},
      {UINT64_MAX - kRecord + 1, 0, Cr2Error::Truncated},
      {0, UINT64_MAX, Cr2Error::Extended},
  };
  for (const Case& c : cases) {
    record.plainSize = c.plain;
    EXPECT_EQ(ambrel::CheckCr2FileSize(record, c.file), c.expected) << c.plain << " in " << c.file;
  }
}

TEST(Cr2, ParsesOnlyRecordsItCanRead) {
  const Bytes file = VectorFile(Pattern(10));
  // ParseCr2Record takes exactly kRecord bytes; both one byte fewer and one byte more give NotCr2.
  const Bytes good(file.end() - kRecord, file.end());
  ambrel::Cr2Record record;
  ASSERT_EQ(ambrel::ParseCr2Record(good, &record), Cr2Error::Ok);
  EXPECT_EQ(record.plainSize, 10u);
  EXPECT_EQ(ambrel::ParseCr2Record(ambrel::ByteView(good).first(kRecord - 1), &record), Cr2Error::NotCr2);
  Bytes longer = good;
  longer.push_back(0);
  EXPECT_EQ(ambrel::ParseCr2Record(longer, &record), Cr2Error::NotCr2);

  // Copies the first width bytes of value over the record at the given offset.
  auto with = [&](size_t at, uint64_t value, size_t width) {
    Bytes b = good;
    std::memcpy(b.data() + at, &value, width);
    return b;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    Cr2Error expected;
  };
  // Bounds: plain size up to kCr2MaxPlainSize, passes 1 to 320, memory up to 256 × 1024 KiB, lanes
  // 1 to 4. Zero passes or lanes are Damaged, while values above a bound are TooCostly. All three
  // known flag bits together are accepted. A different value in the size field at offset 4 is
  // NotCr2.
  const Case cases[] = {
      {"largest plain size", with(24, ambrel::kCr2MaxPlainSize, 8), Cr2Error::Ok},
      {"plain size one more", with(24, ambrel::kCr2MaxPlainSize + 1, 8), Cr2Error::Damaged},
      {"plain size 2^64 - 1", with(24, UINT64_MAX, 8), Cr2Error::Damaged},
      {"most passes at 8 MiB (4 x the default's time)", with(692, 320, 4), Cr2Error::Ok},
      {"one pass more", with(692, 321, 4), Cr2Error::TooCostly},
      {"no passes", with(692, 0, 4), Cr2Error::Damaged},
      {"most memory (4 x the default's)", with(696, 256 * 1024, 4), Cr2Error::Ok},
      {"one KiB more", with(696, 256 * 1024 + 1, 4), Cr2Error::TooCostly},
      {"2 GiB", with(696, 2 * 1024 * 1024, 4), Cr2Error::TooCostly},
      {"most lanes", with(700, 4, 4), Cr2Error::Ok},
      {"one lane more", with(700, 5, 4), Cr2Error::TooCostly},
      {"no lanes", with(700, 0, 4), Cr2Error::Damaged},
      {"every flag", with(16, 7, 4), Cr2Error::Ok},
      {"old size field", with(4, 808, 4), Cr2Error::NotCr2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ambrel::ParseCr2Record(c.bytes, &record), c.expected) << c.what;
  }
}

TEST(Cr2, ConvertsTheOlderLayoutWithoutAPassword) {
  const std::string text = "Ambrel test vector\n";
  const Bytes plain(text.begin(), text.end());
  const Bytes old = VectorFile(plain, {kPassword}, true);
  // An older file is the plain data followed by kCr2OldRecordSize bytes.
  ASSERT_EQ(old.size(), plain.size() + ambrel::kCr2OldRecordSize);
  EXPECT_EQ(Sha256Hex(old), "CA43C6542E431A13439973D59C4A42BD95681A5A3697957EB1B75CC8153A24FA");

  uint8_t record[kRecord];
  const ambrel::ByteView trailer = ambrel::ByteView(old).last(ambrel::kCr2OldRecordSize);
  // Conversion needs only the older record and the file size, with no password, and writes a
  // current record of kRecord bytes.
  ASSERT_EQ(ambrel::ConvertOldCr2Record(trailer, old.size(), record), Cr2Error::Ok);
  Bytes converted(old.begin(), old.end() - ambrel::kCr2OldRecordSize);
  // Data plus the converted record must open like any current file and return the same path and
  // time stamp.
  converted.insert(converted.end(), record, record + kRecord);
  EXPECT_EQ(Sha256Hex(converted), "14E916D0B5E2C25A965C48E196518B7CEAFACB1ACB5E581002A1ECF5C5ECABD4");
  Bytes back;
  ambrel::Cr2Info info;
  ASSERT_EQ(Open(converted, &back, {kPassword}, &info), Cr2Error::Ok);
  EXPECT_TRUE(back == plain);
  EXPECT_EQ(info.path, kPath);
  EXPECT_EQ(info.timeStamp, kTimeStamp);
  // The whole chain converts on its own.
  ASSERT_EQ(Open(old, &back), Cr2Error::Ok);
  EXPECT_TRUE(back == plain);

  auto changed = [&](size_t at, uint8_t mask) {
    Bytes b(trailer.begin(), trailer.end());
    b[at] ^= mask;
    return b;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    uint64_t fileSize;
    Cr2Error expected;
  };
  // A changed size field or a short trailer gives NotCr2, reserved bytes give Unsupported, and a
  // file size one off gives Truncated or Extended.
  const Case cases[] = {
      {"size field", changed(4, 0x01), old.size(), Cr2Error::NotCr2},
      {"reserved byte", changed(537, 0x01), old.size(), Cr2Error::Unsupported},
      {"last reserved byte", changed(539, 0x80), old.size(), Cr2Error::Unsupported},
      {"file cut", Bytes(trailer.begin(), trailer.end()), old.size() - 1, Cr2Error::Truncated},
      {"file extended", Bytes(trailer.begin(), trailer.end()), old.size() + 1, Cr2Error::Extended},
      {"too short", Bytes(trailer.begin() + 1, trailer.end()), old.size(), Cr2Error::NotCr2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ambrel::ConvertOldCr2Record(c.bytes, c.fileSize, record), c.expected) << c.what;
  }
  // A changed field of the older layout is found after converting, like any other.
  Bytes damaged = old;
  // Offset 280 of the older record is the time stamp, so the change is found only when the
  // converted record is checked, as Damaged.
  damaged[plain.size() + 280] ^= 1;  // time stamp
  EXPECT_EQ(Open(damaged), Cr2Error::Damaged);
  damaged = old;
  damaged[plain.size()] ^= 1;  // version 9506
  EXPECT_EQ(Open(damaged), Cr2Error::Unsupported);
}

// Older files at the layout's edges: an empty one is the record alone, plain
// sizes use all 32 bits, the smart-card flag comes along, paths end at 255 bytes.
TEST(Cr2, ConvertsOlderFilesAtTheirLimits) {
  const ambrel::Cr2PasswordKey key = KeyWithSalt({kPassword}, 0x40);
  // The first byte is 1 and the rest are zero; only the round trip matters here.
  uint8_t fileKey[32] = {1};
  struct Case {
    size_t plainSize, pathSize;
    bool smartCard;
    Cr2Error written;
  };
  // 70000 is above 16 bits, so the plain size needs more than two bytes. The older layout accepts
  // paths of up to 255 bytes and refuses 256 with InfoDoesNotFit.
  const Case cases[] = {
      {0, 10, false, Cr2Error::Ok},
      {70000, 255, true, Cr2Error::Ok},
      {5, 256, false, Cr2Error::InfoDoesNotFit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.plainSize << " bytes, path of " << c.pathSize);
    const Bytes plain = Pattern(c.plainSize);
    ambrel::Cr2Info info;
    info.path = std::string(c.pathSize, 'p');
    info.smartCard = c.smartCard;
    Bytes old;
    ambrel::MemorySource source(plain);
    ambrel::VectorSink sink(&old);
    // {} leaves every option at its default, and true writes the older layout.
    ASSERT_EQ(ambrel::detail::EncryptCr2WithFileKey(key, fileKey, info, source, sink, {}, true).error,
              c.written);
    if (c.written != Cr2Error::Ok) continue;
    ASSERT_EQ(old.size(), c.plainSize + ambrel::kCr2OldRecordSize);
    ambrel::Cr2Found found;
    const size_t tail = std::min(old.size(), ambrel::kCr2TailSize);
    // FindCr2Record must recognise the older layout from the tail and report its plain size.
    ASSERT_EQ(ambrel::FindCr2Record(ambrel::ByteView(old).last(tail), old.size(), &found), Cr2Error::Ok);
    EXPECT_TRUE(found.old);
    EXPECT_EQ(found.plainSize, c.plainSize);
    Bytes back;
    ambrel::Cr2Info opened;
    ASSERT_EQ(Open(old, &back, {kPassword}, &opened), Cr2Error::Ok);
    EXPECT_TRUE(back == plain);
    EXPECT_EQ(opened.path, info.path);
    EXPECT_EQ(opened.smartCard, c.smartCard);
  }
}

TEST(Cr2, TheLastPasswordIsKeptUntilCleared) {
  ambrel::SecureBytes password;
  // The stored password is process-wide, so it is cleared first in case an earlier test left one
  // behind.
  ambrel::Cr2LastPassword::Clear();
  EXPECT_FALSE(ambrel::Cr2LastPassword::Get(&password));
  ambrel::Cr2LastPassword::Set(kPassword);
  ASSERT_TRUE(ambrel::Cr2LastPassword::Get(&password));
  EXPECT_EQ(std::string(password.data(), password.data() + password.size()), kPassword);
  // Set replaces the stored password; its 5 bytes are the length of "other".
  ambrel::Cr2LastPassword::Set("other");
  ASSERT_TRUE(ambrel::Cr2LastPassword::Get(&password));
  EXPECT_EQ(password.size(), 5u);
  ambrel::Cr2LastPassword::Clear();
  // After Clear, Get reports that nothing is stored.
  EXPECT_FALSE(ambrel::Cr2LastPassword::Get(&password));
}

}  // namespace
