/*
 * Tests the chunked authenticated file format end to end, through the buffer calls, the stream
 * calls and the size formulas. StreamTest seals with key_ and opens again. DamagedStreamTest
 * builds one four-chunk file and damages copies of it. Each damaged copy must fail with the
 * expected StreamError. Fixed salts go through detail::EncryptStreamWithSalt, so that whole files
 * can be compared byte for byte with stored hex vectors. The sources and sinks from test_streams.h
 * record how much each read asked for, or fail every call.
 */
#include "ambrel/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "stored_file_fixture.h"
#include "test_streams.h"

namespace {

using ambrel::StreamError;
using Bytes = std::vector<uint8_t>;

// Header bytes come before the first chunk. The damage cases read bytes 0 to 7 as fixed fields, 8
// to 39 as the salt and 40 to 55 as the key id.
constexpr size_t kHeader = ambrel::kStreamHeaderSize;
constexpr size_t kChunk = 65536;
// Size of one full 64 KiB chunk once sealed: its plaintext plus one tag. The tags in these tests
// are 16 bytes each.
constexpr size_t kSealedChunk = kChunk + ambrel::kStreamTagSize;

// The key bytes are first, first + 1, ..., first + 31, wrapping at 256. So KeyFrom(0), KeyFrom(1)
// and KeyFrom(100) are three distinct keys.
ambrel::BoxKey KeyFrom(uint8_t first) {
  uint8_t bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return ambrel::BoxKey::FromBytes(bytes);
}

Bytes Pattern(size_t size) {
  Bytes out(size);
  // i * 131 alone would repeat every 256 bytes. Adding i >> 9 shifts the pattern every 512 bytes,
  // so equal-looking chunks at different offsets are unlikely.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  return out;
}

class StreamTest : public ::testing::Test {
 protected:
  Bytes Seal(const Bytes& plain, const ambrel::StreamOptions& options = {}) {
    Bytes sealed;
    const ambrel::StreamResult r = ambrel::EncryptBuffer(key_, plain, &sealed, options);
    // EXPECT rather than ASSERT, so a failed seal still returns what was written and the calling
    // test carries on.
    EXPECT_EQ(r.error, StreamError::Ok);
    EXPECT_EQ(r.plainBytes, plain.size());
    return sealed;
  }
  // Only the error is returned. The plaintext is kept only when the caller passes somewhere to put
  // it.
  StreamError Open(const Bytes& sealed, Bytes* plain = nullptr) {
    Bytes out;
    const StreamError error = ambrel::DecryptBuffer(key_, sealed, &out).error;
    if (plain) *plain = std::move(out);
    return error;
  }

  // Byte i is i % 251.
  static Bytes Mod251(size_t size) {
    Bytes out(size);
    // 251 is odd, so it shares no factor with any power-of-two chunk size, and no two chunks hold
    // the same bytes.
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i % 251);
    return out;
  }
  // Sealed through the test-vector seam with salt bytes saltFirst, saltFirst + 1, ...
  Bytes SealWithSalt(const Bytes& plain, uint8_t saltFirst, unsigned exponent) {
    uint8_t salt[ambrel::kStreamSaltSize];
    for (size_t i = 0; i < sizeof salt; ++i) salt[i] = static_cast<uint8_t>(saltFirst + i);
    ambrel::StreamOptions options;
    options.chunkExponent = exponent;
    Bytes sealed;
    ambrel::MemorySource source(plain);
    ambrel::VectorSink sink(&sealed);
    // The fixed salt makes the output depend only on key_, plain and the exponent, which the
    // vector tests need.
    EXPECT_TRUE(ambrel::detail::EncryptStreamWithSalt(key_, salt, source, sink, options).ok());
    return sealed;
  }

  const ambrel::BoxKey key_ = KeyFrom(0);
};

TEST_F(StreamTest, RoundTripsAcrossChunkAndBatchBoundaries) {
  struct Case {
    unsigned exponent;
    size_t size;
  };
  // The sealed size is expected to be kHeader + size + one tag per chunk. An empty input still
  // counts as one chunk. For example, 2^16 with kChunk + 1 bytes gives two chunks and two tags.
  const Case cases[] = {
      {16, 0},
      {16, 1},
      {16, kChunk - 1},
      {16, kChunk},
      {16, kChunk + 1},
      {16, 3 * kChunk},
      {16, 1 << 20},
      {16, (1 << 20) + 3},
      {12, 300 * 4096 + 5},  // more than one batch of 4 KiB chunks
      {20, (1 << 20) + 1},   // one chunk a batch
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "2^" << c.exponent << ", " << c.size << " bytes");
    const Bytes plain = Pattern(c.size);
    ambrel::StreamOptions options;
    options.chunkExponent = c.exponent;
    const Bytes sealed = Seal(plain, options);
    const size_t chunk = size_t{1} << c.exponent;
    // Round-up division, floored at one so that the empty input still carries a tag.
    const size_t chunks = std::max<size_t>(1, (c.size + chunk - 1) / chunk);
    EXPECT_EQ(sealed.size(), kHeader + c.size + chunks * ambrel::kStreamTagSize);
    // Byte 6 of the header holds the chunk exponent itself.
    EXPECT_EQ(sealed[6], c.exponent);
    Bytes back;
    ASSERT_EQ(Open(sealed, &back), StreamError::Ok);
    EXPECT_TRUE(back == plain);
  }
}

TEST_F(StreamTest, MatchesTheDocumentedVectors) {
  struct Case {
    const char* plain;
    const char* sealed;
  };
  const Case cases[] = {
      {"Ambrel test vector\n",
       "414D421A01011000202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F"
       "C3E7803D85F0C2689BBDAF8C82FDD45C31C71DF2E15BAA9B3BE936B6C44C2D19FBDE6EEACCDEC878"
       "09093E74473AF3BFE68838"},
      {"",
       "414D421A01011000202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F"
       "C3E7803D85F0C2689BBDAF8C82FDD45CE53B9C9FCC389A006DAA8A5E918D9D85"},
  };
  uint8_t salt[ambrel::kStreamSaltSize];
  for (size_t i = 0; i < sizeof salt; ++i) salt[i] = static_cast<uint8_t>(0x20 + i);
  // Key KeyFrom(0), salt 0x20, 0x21, ..., default options. Each vector must come out exactly and
  // also open back to its text. The empty text still yields a header and one tag.
  for (const Case& c : cases) {
    Bytes sealed;
    ambrel::MemorySource source(ambrel::AsBytes(c.plain));
    ambrel::VectorSink sink(&sealed);
    ASSERT_TRUE(ambrel::detail::EncryptStreamWithSalt(key_, salt, source, sink, {}).ok());
    EXPECT_EQ(ambrel::ToHex(sealed), c.sealed);
    Bytes plain;
    ASSERT_EQ(Open(sealed, &plain), StreamError::Ok);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), c.plain);
  }
}

// 257 chunks of 4 KiB: the counter's byte order, its second byte and more than
// one batch in each direction.
TEST_F(StreamTest, MatchesTheDocumentedManyChunkVector) {
  // Plaintext is 256 full 4 KiB chunks plus a 100-byte last chunk, so 257 chunks. That is more
  // than one 256-chunk batch, and 257 chunks take the chunk counter past one byte.
  constexpr size_t kSmallChunk = 4096, kSealed = kSmallChunk + ambrel::kStreamTagSize;
  const Bytes plain = Mod251(256 * kSmallChunk + 100);
  const Bytes sealed = SealWithSalt(plain, 0x20, 12);
  // 56-byte header + 256 * (4096 + 16) + 100 + 16 = 1052844.
  ASSERT_EQ(sealed.size(), 1052844u);

  const auto hex = [&](size_t at, size_t size) {
    return ambrel::ToHex(ambrel::ByteView(sealed).subspan(at, size));
  };
  EXPECT_EQ(hex(0, kHeader),
            "414D421A01010C00202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F"
            "C3E7803D85F0C2689BBDAF8C82FDD45C");
  // A chunk's tag sits right after its 4096 plaintext-sized bytes. The tag of the short last chunk
  // is instead taken as the final 16 bytes.
  const auto tagOf = [&](size_t chunk) { return hex(kHeader + chunk * kSealed + kSmallChunk, 16); };
  EXPECT_EQ(tagOf(0), "61B862979B6139A6F1B0A5CE786F1CA2");
  EXPECT_EQ(tagOf(1), "F8D73C345935D2DCE7940926AC2CD7D3");
  EXPECT_EQ(tagOf(255), "45049CBD89AF7A6762D19D8FF62520A5");
  EXPECT_EQ(hex(sealed.size() - 16, 16), "D04C87A608D8877F0A7BEAB8A035A531");
  uint8_t digest[ambrel::kSha256Size];
  // The digest pins every byte of the file, not only the sampled tags.
  ambrel::Sha256(sealed, digest);
  EXPECT_EQ(ambrel::ToHex(digest), "F75AEF09B66DE5F43625C2941F789AB6676B6C5F4BD046380804842879C441AD");

  Bytes back;
  ASSERT_EQ(Open(sealed, &back), StreamError::Ok);
  EXPECT_TRUE(back == plain);
}

// The promised memory bound: a batch starts with one chunk and never asks for
// more than 1 MiB of whole chunks (or one chunk, where that is larger) and
// the byte of look-ahead.
TEST_F(StreamTest, NeverAsksTheSourceForMoreThanOneBatch) {
  constexpr size_t kMiB = 1 << 20;
  const Bytes plain = Pattern(3 * kMiB + 5);
  for (unsigned exponent : {12u, 16u, 20u}) {
    ambrel::StreamOptions options;
    options.chunkExponent = exponent;
    const Bytes sealed = Seal(plain, options);
    for (bool encrypting : {true, false}) {
      SCOPED_TRACE(testing::Message() << "2^" << exponent << (encrypting ? " encrypting" : " decrypting"));
      // Decrypting reads sealed chunks, so one unit is a chunk plus its tag. The bound is 1 MiB or
      // one unit, whichever is larger, plus one byte of look-ahead. For example, 2^20 decrypting
      // gives 2^20 + 16 + 1.
      const size_t unit = (size_t{1} << exponent) + (encrypting ? 0 : ambrel::kStreamTagSize);
      const size_t bound = std::max(kMiB, unit) + 1;
      CountingSource source(encrypting ? plain : sealed);
      Bytes out;
      ambrel::VectorSink sink(&out);
      // Both sinks append to out. Only one of them is used in each pass.
      ambrel::PlainBuffer plainSink(&out);
      ASSERT_TRUE((encrypting ? ambrel::EncryptStream(key_, source, sink, options)
                              : ambrel::DecryptStream(key_, source, plainSink, options))
                      .ok());
      std::vector<size_t>& wants = source.wants;
      if (!encrypting) {
        // The header is read on its own before any batch. It is dropped so that the first
        // remaining read is the first batch.
        ASSERT_EQ(wants.front(), kHeader);
        wants.erase(wants.begin());
      }
      EXPECT_LE(wants.front(), unit + 1);  // small files cost little
      const size_t largest = *std::max_element(wants.begin(), wants.end());
      EXPECT_LE(largest, bound);
      // The largest read must exceed half the bound, so batches grow past their one-chunk start
      // instead of staying small.
      EXPECT_GT(largest, bound / 2);  // the batches do grow
    }
  }
}

TEST_F(StreamTest, EveryWriteHasAFreshSalt) {
  const Bytes plain = Pattern(100);
  const Bytes a = Seal(plain), b = Seal(plain);
  // Bytes 8 to 39 are the salt. Two seals of the same plaintext under the same key must differ
  // there, and also in everything after the header.
  EXPECT_FALSE(std::equal(a.begin() + 8, a.begin() + 40, b.begin() + 8));
  EXPECT_FALSE(std::equal(a.begin() + kHeader, a.end(), b.begin() + kHeader));
}

// Cipher and digest handles are reused from file to file and thread to
// thread: files sealed side by side under two boxes' keys, each a chunk and a
// bit so that every handle is keyed again, all open under their own key only,
// and the documented vector still comes out afterwards.
TEST_F(StreamTest, ReusedHandlesKeepEveryFileToItsOwnKey) {
  const ambrel::BoxKey keys[2] = {KeyFrom(0), KeyFrom(100)};
  // Each file is kChunk + i bytes, so every file has a second, short chunk. Both keys are used
  // from two threads at once.
  constexpr size_t kFiles = 150;
  std::vector<Bytes> sealed[2];
  auto seal = [&](size_t t) {
    for (size_t i = 0; i < kFiles; ++i) {
      Bytes out;
      EXPECT_TRUE(ambrel::EncryptBuffer(keys[t], Pattern(kChunk + i), &out).ok());
      sealed[t].push_back(std::move(out));
    }
  };
  std::thread other(seal, 1);
  seal(0);
  other.join();
  for (size_t t = 0; t < 2; ++t) {
    // Every seventh file opens under its own key. Under the other key it must fail as WrongBox,
    // not produce plaintext.
    for (size_t i = 0; i < kFiles; i += 7) {
      Bytes plain;
      ASSERT_TRUE(ambrel::DecryptBuffer(keys[t], sealed[t][i], &plain).ok()) << t << " " << i;
      EXPECT_TRUE(plain == Pattern(kChunk + i));
      EXPECT_EQ(ambrel::DecryptBuffer(keys[1 - t], sealed[t][i], &plain).error, StreamError::WrongBox);
    }
  }
  uint8_t salt[ambrel::kStreamSaltSize];
  for (size_t i = 0; i < sizeof salt; ++i) salt[i] = static_cast<uint8_t>(0x20 + i);
  Bytes vector;
  ambrel::MemorySource source(ambrel::AsBytes(""));
  ambrel::VectorSink sink(&vector);
  // Same key, salt and empty text as the second documented vector. It must still match after all
  // the reuse above, so no state from the earlier files carries into a new one.
  ASSERT_TRUE(ambrel::detail::EncryptStreamWithSalt(key_, salt, source, sink, {}).ok());
  EXPECT_EQ(ambrel::ToHex(vector),
            "414D421A01011000202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F"
            "C3E7803D85F0C2689BBDAF8C82FDD45CE53B9C9FCC389A006DAA8A5E918D9D85");
}

TEST_F(StreamTest, TellsWhichBoxAFileBelongsTo) {
  const Bytes sealed = Seal(Pattern(10));
  ambrel::MemorySource source(sealed);
  ambrel::StreamHeader header;
  // PeekHeader must consume the header and nothing more. The next byte read from the same source
  // is the first byte after kHeader.
  ASSERT_EQ(ambrel::PeekHeader(source, &header), StreamError::Ok);
  EXPECT_EQ(header.chunkExponent, 16);
  EXPECT_TRUE(std::equal(header.keyId.begin(), header.keyId.end(), key_.id()));
  uint8_t next;
  size_t got;
  ASSERT_TRUE(source.Read(&next, 1, &got));
  EXPECT_EQ(next, sealed[kHeader]);

  Bytes out;
  EXPECT_EQ(ambrel::DecryptBuffer(KeyFrom(1), sealed, &out).error, StreamError::WrongBox);
  // A default-constructed BoxKey is rejected as NoKey in both directions, and out stays empty.
  EXPECT_EQ(ambrel::DecryptBuffer(ambrel::BoxKey(), sealed, &out).error, StreamError::NoKey);
  EXPECT_EQ(ambrel::EncryptBuffer(ambrel::BoxKey(), sealed, &out).error, StreamError::NoKey);
  EXPECT_TRUE(out.empty());
}

TEST_F(StreamTest, WritesOnlySupportedChunkSizes) {
  // 2^11 and 2^21 lie just outside the 2^12 to 2^20 range used elsewhere. Sealing with either is
  // refused.
  for (unsigned exponent : {11u, 21u}) {
    ambrel::StreamOptions options;
    options.chunkExponent = exponent;
    Bytes out;
    EXPECT_EQ(ambrel::EncryptBuffer(key_, Pattern(10), &out, options).error, StreamError::Unsupported);
  }
}

// A file of four chunks, the last one 100 bytes.
class DamagedStreamTest : public StreamTest {
 protected:
  const Bytes sealed_ = Seal(Pattern(3 * kChunk + 100));
  // Three sealed full chunks follow the header, so kLast + 100 is the last chunk's tag and kLast +
  // 115 is the final byte of the file.
  static constexpr size_t kLast = kHeader + 3 * kSealedChunk;  // start of the last chunk
};

TEST_F(DamagedStreamTest, FlippedBitsFail) {
  struct Case {
    size_t at;
    uint8_t mask;
    StreamError expected;
  };
  // Exponent 16 is 0x10 in byte 6. XOR with 0x80 gives 144, 0x01 gives 17, 0x1B gives 11, 0x1C
  // gives 12, 0x04 gives 20 and 0x05 gives 21. Sizes in the supported range get past the header
  // but the chunks then fail as Corrupt. Sizes outside it are Unsupported. A changed salt gives
  // Corrupt, while a changed key id gives WrongBox.
  const Case cases[] = {
      {0, 0x01, StreamError::NotAmbrel},
      {3, 0x10, StreamError::NotAmbrel},
      {4, 0x01, StreamError::Unsupported},  // version
      {5, 0x02, StreamError::Unsupported},  // algorithm
      {6, 0x80, StreamError::Unsupported},  // chunk size 2^144
      {6, 0x01, StreamError::Corrupt},      // chunk size 2^17: chunks no longer verify
      {6, 0x1B, StreamError::Unsupported},  // 2^11, one below the smallest
      {6, 0x1C, StreamError::Corrupt},      // 2^12, the smallest
      {6, 0x04, StreamError::Corrupt},      // 2^20, the largest
      {6, 0x05, StreamError::Unsupported},  // 2^21, one above it
      {7, 0x01, StreamError::Unsupported},  // reserved
      {8, 0x01, StreamError::Corrupt},      // salt
      {39, 0x80, StreamError::Corrupt},
      {40, 0x01, StreamError::WrongBox},  // key id
      {55, 0x80, StreamError::WrongBox},
      {kHeader, 0x01, StreamError::Corrupt},
      {kHeader + kChunk / 2, 0x04, StreamError::Corrupt},
      {kHeader + kChunk, 0x01, StreamError::Corrupt},  // first tag
      {kHeader + kSealedChunk - 1, 0x80, StreamError::Corrupt},
      {kHeader + 2 * kSealedChunk + 7, 0x01, StreamError::Corrupt},
      {kLast, 0x01, StreamError::Corrupt},
      {kLast + 100, 0x01, StreamError::Corrupt},  // last tag
      {kLast + 115, 0x80, StreamError::Corrupt},
  };
  for (const Case& c : cases) {
    Bytes changed = sealed_;
    changed[c.at] ^= c.mask;
    EXPECT_EQ(Open(changed), c.expected) << "byte " << c.at << " ^ " << int{c.mask};
  }
}

TEST_F(DamagedStreamTest, CutFilesFail) {
  struct Case {
    size_t length;
    StreamError expected;
  };
  // A cut of 4 bytes or more, and inside the header, is Truncated. A cut exactly after a full
  // chunk has a length that a shorter file could have, yet it must still be reported as Truncated.
  // Fewer than 16 bytes after a boundary is too short for a tag.
  const Case cases[] = {
      {0, StreamError::NotAmbrel},
      {3, StreamError::NotAmbrel},
      {4, StreamError::Truncated},  // inside the header
      {kHeader - 1, StreamError::Truncated},
      {kHeader, StreamError::Truncated},  // chunk boundaries
      {kHeader + kSealedChunk, StreamError::Truncated},
      {kHeader + 2 * kSealedChunk, StreamError::Truncated},
      {kLast, StreamError::Truncated},
      {kHeader + kSealedChunk + 15, StreamError::Truncated},  // less than a tag left
      {kLast + 1, StreamError::Truncated},
      // A cut that leaves a tag's worth of a chunk cannot be told from damage.
      {kHeader + kSealedChunk + 16, StreamError::Corrupt},
      {kLast + 115, StreamError::Corrupt},
  };
  for (const Case& c : cases) {
    const Bytes cut(sealed_.begin(), sealed_.begin() + static_cast<long>(c.length));
    EXPECT_EQ(Open(cut), c.expected) << c.length << " bytes";
  }
}

TEST_F(DamagedStreamTest, ReorderedChunksFail) {
  Bytes swapped = sealed_;
  // Swaps the first two sealed chunks. Each chunk is intact but in the wrong place.
  std::swap_ranges(swapped.begin() + kHeader, swapped.begin() + kHeader + kSealedChunk,
                   swapped.begin() + kHeader + kSealedChunk);
  EXPECT_EQ(Open(swapped), StreamError::Corrupt);
  // The header followed directly by the last chunk, dropping the middle two. It must fail as
  // Corrupt, not open as a one-chunk file.
  Bytes lastFirst(sealed_.begin(), sealed_.begin() + kHeader);
  lastFirst.insert(lastFirst.end(), sealed_.begin() + kLast, sealed_.end());
  EXPECT_EQ(Open(lastFirst), StreamError::Corrupt);
}

TEST_F(StreamTest, AppendedBytesFail) {
  struct Case {
    size_t plain, extra;
    StreamError expected;
  };
  // After a full last chunk, extra bytes are reported as TrailingData. After a short last chunk,
  // including the empty file's lone tag, the extra bytes become part of that chunk and break its
  // tag.
  const Case cases[] = {
      {kChunk, 1, StreamError::TrailingData},  // a full last chunk is recognised
      {kChunk, kSealedChunk, StreamError::TrailingData},
      {2 * kChunk, 5000, StreamError::TrailingData},
      // A shorter last chunk grows by the bytes and no longer verifies.
      {100, 1, StreamError::Corrupt},
      {0, 16, StreamError::Corrupt},
  };
  for (const Case& c : cases) {
    Bytes sealed = Seal(Pattern(c.plain));
    sealed.insert(sealed.end(), c.extra, 0x55);
    EXPECT_EQ(Open(sealed), c.expected) << c.plain << " + " << c.extra;
  }
}

// Sizes: many batches, and three (all read before the first is written out).
TEST_F(StreamTest, CancelStopsBetweenChunksAndProgressReachesTheInputSize) {
  for (const auto& [size, encrypting] : {std::pair{size_t{3} << 20, true}, std::pair{size_t{3} << 20, false},
                                         std::pair{size_t{300000}, true}, std::pair{size_t{300000}, false}}) {
    SCOPED_TRACE(testing::Message() << size << (encrypting ? " encrypting" : " decrypting"));
    const Bytes plain = Pattern(size);
    const Bytes sealed = Seal(plain);
    const Bytes& input = encrypting ? plain : sealed;
    // The same input and options go through either the encrypt or the decrypt buffer call, so one
    // body covers both directions.
    auto run = [&](const ambrel::StreamOptions& options) {
      Bytes out;
      return encrypting ? ambrel::EncryptBuffer(key_, input, &out, options)
                        : ambrel::DecryptBuffer(key_, input, &out, options);
    };
    std::vector<uint64_t> reports;
    ambrel::StreamOptions options;
    options.progress = [&](uint64_t done) { reports.push_back(done); };
    ASSERT_TRUE(run(options).ok());
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    // Progress counts input bytes. When decrypting, the last report equals the sealed size, not
    // the plaintext size.
    EXPECT_EQ(reports.back(), input.size());

    std::atomic<bool> cancel{false};
    options.cancel = &cancel;
    // Cancel is requested at the first progress report. The run must then stop with Cancelled,
    // before all of the plaintext is processed.
    options.progress = [&](uint64_t) { cancel = true; };
    const ambrel::StreamResult r = run(options);
    EXPECT_EQ(r.error, StreamError::Cancelled);
    EXPECT_LT(r.plainBytes, plain.size());
  }
}

TEST_F(StreamTest, ReportsInputAndOutputFailures) {
  FailingSource badSource;
  FailingSink badSink;
  FailingPlainSink badPlainSink;
  const Bytes sealed = Seal(Pattern(10));
  // Both sources read the sealed bytes. Encrypting simply treats them as plaintext.
  ambrel::MemorySource plainSource(sealed), sealedSource(sealed);
  Bytes out;
  ambrel::VectorSink sink(&out);
  ambrel::PlainBuffer plainSink(&out);
  EXPECT_EQ(ambrel::EncryptStream(key_, badSource, sink).error, StreamError::ReadFailed);
  EXPECT_EQ(ambrel::DecryptStream(key_, badSource, plainSink).error, StreamError::ReadFailed);
  EXPECT_EQ(ambrel::EncryptStream(key_, plainSource, badSink).error, StreamError::WriteFailed);
  EXPECT_EQ(ambrel::DecryptStream(key_, sealedSource, badPlainSink).error, StreamError::WriteFailed);
}

TEST_F(StreamTest, PlainSizeFollowsFromTheStoredSizeAlone) {
  constexpr uint64_t kTag = ambrel::kStreamTagSize;
  struct Case {
    const char* what;
    uint64_t stored;
    unsigned exponent;
    bool valid;
    uint64_t plain;
  };
  // 75 is kHeader + 3 + kTag, for three bytes of plaintext. A full chunk needs no extra tag, but
  // any partial chunk brings one more. A stored size that ends in an empty chunk, or in a piece
  // shorter than a tag, matches no file.
  const Case cases[] = {
      {"empty file", kHeader + kTag, 16, true, 0},
      {"three bytes", 75, 16, true, 3},
      {"exactly one chunk", kHeader + kSealedChunk, 16, true, kChunk},
      {"one chunk and one byte", kHeader + kSealedChunk + 1 + kTag, 16, true, kChunk + 1},
      {"several chunks", kHeader + 3 * kSealedChunk + 5 + kTag, 16, true, 3 * kChunk + 5},
      {"several full chunks", kHeader + 4 * kSealedChunk, 16, true, 4 * kChunk},
      {"small chunks", kHeader + 2 * (4096 + kTag) + 7 + kTag, 12, true, 2 * 4096 + 7},
      {"nothing", 0, 16, false, 0},
      {"header only", kHeader, 16, false, 0},
      {"less than a tag after the header", kHeader + kTag - 1, 16, false, 0},
      {"an empty chunk after a full one", kHeader + kSealedChunk + kTag, 16, false, 0},
      {"a piece shorter than a tag after a full one", kHeader + kSealedChunk + 1, 16, false, 0},
      {"unknown chunk size", 75, 11, false, 0},
      {"unknown chunk size", 75, 21, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << ", " << c.stored << " bytes, 2^" << c.exponent);
    // The starting 12345 is checked only for valid cases, where it must be overwritten.
    uint64_t plain = 12345;
    EXPECT_EQ(ambrel::PlainSizeFromStored(c.stored, c.exponent, &plain), c.valid);
    if (c.valid) {
      EXPECT_EQ(plain, c.plain);
      // Valid cases must also convert back to the same stored size.
      EXPECT_EQ(ambrel::StoredSizeFromPlain(c.plain, c.exponent), c.stored);
    }
  }

  // Over every size up to a few small chunks: a stored size is accepted exactly
  // when some plaintext has it, and then gives that plaintext's size back.
  constexpr unsigned kExponent = 12;
  // Table indexed by stored size, up to kHeader plus five sealed 4 KiB chunks. Each entry holds
  // the plaintext size that produces that stored size, or -1 where none does.
  std::vector<int64_t> plainOf(kHeader + 5 * (4096 + kTag), -1);
  for (uint64_t plain = 0;; ++plain) {
    const uint64_t stored = ambrel::StoredSizeFromPlain(plain, kExponent);
    // The loop ends at the first stored size past the table. This works because
    // StoredSizeFromPlain grows with plain.
    if (stored >= plainOf.size()) break;
    plainOf[stored] = static_cast<int64_t>(plain);
  }
  for (uint64_t stored = 0; stored < plainOf.size(); ++stored) {
    uint64_t plain = 0;
    const bool valid = ambrel::PlainSizeFromStored(stored, kExponent, &plain);
    ASSERT_EQ(valid, plainOf[stored] >= 0) << stored;
    if (valid) {
      ASSERT_EQ(plain, static_cast<uint64_t>(plainOf[stored])) << stored;
    }
  }

  // And the formula is the writer's.
  for (size_t size : {size_t{0}, size_t{1}, size_t{4096}, size_t{4097}, size_t{3 * 4096 + 9}}) {
    ambrel::StreamOptions options;
    options.chunkExponent = kExponent;
    // The real writer's output size must equal the formula, including at the 0, 4096 and 4097
    // edges.
    EXPECT_EQ(Seal(Pattern(size), options).size(), ambrel::StoredSizeFromPlain(size, kExponent)) << size;
  }
}

// A file from before the pipeline opens, and the pipeline writes the same
// bytes from the same key, salt and plaintext: the format did not change.
TEST_F(StreamTest, ReadsAndRewritesAFileWrittenByEarlierCode) {
  std::string hex;
  for (const char* line : kEarlierStoredFileHex) hex += line;
  // Two hex digits per byte. The stored file was sealed with salt 0x40, 0x41, ... and exponent 12.
  Bytes earlier(hex.size() / 2);
  ASSERT_TRUE(ambrel::FromHex(hex, earlier.data(), earlier.size()));
  const Bytes plain = Mod251(2 * 4096 + 10);

  Bytes opened;
  ASSERT_EQ(Open(earlier, &opened), StreamError::Ok);
  EXPECT_TRUE(opened == plain);

  // Resealing with the same salt must reproduce the stored file byte for byte.
  EXPECT_TRUE(SealWithSalt(plain, 0x40, 12) == earlier);
}

}  // namespace
