/*
 * Tests the crypto layer against published vectors and its own limits: HKDF-SHA256 with RFC 5869
 * cases and its longest output, Argon2id with the reference vector and its smallest parameters,
 * AES key wrap with RFC 3394 and tampered input, SHA-256, BoxKey creation, and nonce uniqueness.
 * Unhex and Range build the byte inputs. The last test also forks, so its second half runs only
 * where fork exists.
 */
#include "ambrel/crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using ambrel::ByteView;
using Bytes = std::vector<uint8_t>;

// Sizes the buffer at two hex digits per byte, so 64 digits give 32 bytes; a failed parse is
// reported with the string, and the test goes on with the buffer.
Bytes Unhex(std::string_view hex) {
  Bytes out(hex.size() / 2);
  EXPECT_TRUE(ambrel::FromHex(hex, out.data(), out.size())) << hex;
  return out;
}

// The range is half-open, so Range(0xb0, 0x100) gives the 80 bytes 0xb0 through 0xff.
Bytes Range(int from, int to) {
  Bytes out;
  for (int b = from; b < to; ++b) out.push_back(static_cast<uint8_t>(b));
  return out;
}

TEST(Crypto, HkdfSha256MatchesRfc5869) {
  struct Case {
    Bytes ikm, salt, info;
    const char* okm;
  };
  // RFC 5869's SHA-256 cases: short inputs, 80-byte inputs with an 82-byte output, and an empty
  // salt and info.
  const Case cases[] = {
      {Bytes(22, 0x0b), Range(0x00, 0x0d), Range(0xf0, 0xfa),
       "3CB25F25FAACD57A90434F64D0362F2A2D2D0A90CF1A5A4C5DB02D56ECC4C5BF34007208D5B887185865"},
      {Range(0x00, 0x50), Range(0x60, 0xb0), Range(0xb0, 0x100),
       "B11E398DC80327A1C8E7F78C596A49344F012EDA2D4EFAD8A050CC4C19AFA97C59045A99CAC7827271CB41C65E"
       "590E09DA3275600C2F09B8367793A9ACA3DB71CC30C58179EC3E87C14C01D5C1F3434F1D87"},
      {Bytes(22, 0x0b),
       {},
       {},
       "8DA4E775A563C18F715F802A063C5A31B8A11F5C5EE1879EC3454E5F3C738D2D9D201395FAA4B61A96C8"},
  };
  for (const Case& c : cases) {
    // The requested length comes from the expected text, so 84 hex digits ask for 42 bytes.
    Bytes okm(std::string_view(c.okm).size() / 2);
    ASSERT_TRUE(ambrel::HkdfSha256(c.ikm, c.salt, c.info, okm.data(), okm.size()));
    EXPECT_EQ(ambrel::ToHex(okm), c.okm);
  }
}

// RFC 5869 allows 255 blocks: the 255th (its counter byte 0xFF) is the last
// one, a byte more is refused. The expected block was computed with Python's
// hmac module.
TEST(Crypto, HkdfSha256GivesExactlyTheLongestOutput) {
  // 255 blocks of 32 bytes give 8160 bytes.
  constexpr size_t kLongest = 255 * 32;
  const Bytes ikm(22, 0x0b), salt = Range(0x00, 0x0d), info = Range(0xf0, 0xfa);
  // The extra byte after the requested length keeps its 0xEE only if nothing is written past the
  // end.
  Bytes okm(kLongest + 1, 0xEE);
  ASSERT_TRUE(ambrel::HkdfSha256(ikm, salt, info, okm.data(), kLongest));
  EXPECT_EQ(ambrel::ToHex(ByteView(okm).subspan(kLongest - 32, 32)),
            "76A3F78BCFFE95FECF91923C22AD6EE64D48A6D1B981D7E523D5C0F22154EE88");
  EXPECT_EQ(okm[kLongest], 0xEE);  // nothing written past the end
  // HKDF output only grows by appending blocks, so the longest output starts with the 42 bytes of
  // the first RFC case.
  EXPECT_EQ(ambrel::ToHex(ByteView(okm).first(42)),
            "3CB25F25FAACD57A90434F64D0362F2A2D2D0A90CF1A5A4C5DB02D56ECC4C5BF34007208D5B887185865");
  // 8161 bytes would need a 256th block.
  EXPECT_FALSE(ambrel::HkdfSha256(ikm, salt, info, okm.data(), kLongest + 1));
}

TEST(Crypto, Argon2idMatchesReferenceVector) {
  // The Argon2 reference implementation's test: m=64 MiB, t=2, p=1.
  uint8_t out[32];
  // The parameters are passes, memory in KiB and lanes: 65536 KiB is the 64 MiB of the reference
  // test.
  ASSERT_TRUE(ambrel::Argon2id(ambrel::AsBytes("password"), ambrel::AsBytes("somesalt"), {2, 65536, 1}, out));
  EXPECT_EQ(ambrel::ToHex(out), "09316115D5CF24ED5A15A31A3BA326E5CF32EDC24702987C02B6566F61913CF7");
  // Refused: zero passes, zero lanes, and memory under 8 KiB per lane (7 with one lane, 31 with
  // four, which needs 32).
  const ambrel::KdfParams belowMinimum[] = {{0, 65536, 1}, {1, 65536, 0}, {1, 7, 1}, {1, 31, 4}};
  for (const ambrel::KdfParams& p : belowMinimum)
    EXPECT_FALSE(ambrel::Argon2id(ambrel::AsBytes("password"), ambrel::AsBytes("somesalt"), p, out));
  // An empty password is refused even with parameters that are accepted.
  EXPECT_FALSE(ambrel::Argon2id({}, ambrel::AsBytes("somesalt"), {1, 8192, 1}, out));
}

TEST(Crypto, AesKeyWrapMatchesRfc3394AndRefusesChanges) {
  const Bytes kek = Range(0, 32);
  const Bytes key = Unhex("00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F");
  // A 32-byte key wraps to 40 bytes, as the expected 80 hex digits show.
  Bytes wrapped(key.size() + ambrel::kKeyWrapOverhead);
  ASSERT_TRUE(ambrel::AesKeyWrap(kek.data(), key, wrapped.data()));
  EXPECT_EQ(ambrel::ToHex(wrapped),
            "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21");

  Bytes back(key.size());
  ASSERT_TRUE(ambrel::AesKeyUnwrap(kek.data(), wrapped, back.data()));
  EXPECT_EQ(back, key);
  Bytes otherKek = kek;
  otherKek[31] ^= 1;
  EXPECT_FALSE(ambrel::AesKeyUnwrap(otherKek.data(), wrapped, back.data()));
  // A flipped bit in the integrity block, the first key block or the last byte must fail the
  // unwrap.
  for (size_t at : {size_t{0}, size_t{8}, wrapped.size() - 1}) {
    Bytes changed = wrapped;
    changed[at] ^= 0x40;
    EXPECT_FALSE(ambrel::AesKeyUnwrap(kek.data(), changed, back.data())) << at;
  }
  // 20 bytes is not a whole number of 8-byte blocks.
  EXPECT_FALSE(ambrel::AesKeyUnwrap(kek.data(), ByteView(wrapped).first(20), back.data()));
}

TEST(Crypto, Sha256OfAbc) {
  uint8_t digest[ambrel::kSha256Size];
  ambrel::Sha256(ambrel::AsBytes("abc"), digest);
  EXPECT_EQ(ambrel::ToHex(digest), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

TEST(Crypto, BoxKeysAreFreshAndCarryTheirId) {
  const ambrel::BoxKey a = ambrel::BoxKey::Generate(), b = ambrel::BoxKey::Generate();
  ASSERT_TRUE(a.valid() && b.valid());
  EXPECT_NE(ambrel::ToHex(ByteView(a.key(), 32)), ambrel::ToHex(ByteView(b.key(), 32)));
  // A key rebuilt from its bytes has the same id, so the id depends on the key alone.
  const ambrel::BoxKey copy = ambrel::BoxKey::FromBytes(a.key());
  EXPECT_EQ(ambrel::ToHex(ByteView(copy.id(), 16)), ambrel::ToHex(ByteView(a.id(), 16)));
  EXPECT_FALSE(ambrel::BoxKey().valid());
}

// Nonces (stored-file salts, temporary names) are drawn ahead per thread:
// none is handed out twice, across threads, across the reserve's refills,
// and in a child process forked after its parent drew some.
TEST(Crypto, NoncesAreNeverHandedOutTwice) {
  constexpr size_t kEach = 700;  // 16-byte nonces: more than one refill per thread
  std::vector<std::string> drawn[2];
  auto draw = [](std::vector<std::string>* into) {
    for (size_t i = 0; i < kEach; ++i) {
      uint8_t nonce[16];
      ambrel::RandomBytes(nonce, sizeof nonce, ambrel::RandomKind::Nonce);
      into->push_back(ambrel::ToHex(ByteView(nonce, sizeof nonce)));
    }
  };
  std::thread other(draw, &drawn[1]);
  draw(&drawn[0]);
  other.join();
  std::set<std::string> all(drawn[0].begin(), drawn[0].end());
  all.insert(drawn[1].begin(), drawn[1].end());
  EXPECT_EQ(all.size(), 2 * kEach);

#ifndef _WIN32
  uint8_t first[16];
  // This draw fills the reserve before the fork, so the child inherits a copy of unused nonces.
  ambrel::RandomBytes(first, sizeof first, ambrel::RandomKind::Nonce);  // the reserve is filled now
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  uint8_t next[16];
  // Parent and child each draw once after the fork; the child sends its nonce back through the
  // pipe.
  ambrel::RandomBytes(next, sizeof next, ambrel::RandomKind::Nonce);
  if (child == 0) {
    // _exit leaves the child without running the test framework's exit handlers.
    _exit(write(pipeEnds[1], next, sizeof next) == sizeof next ? 0 : 1);
  }
  uint8_t childNext[16] = {};
  EXPECT_EQ(read(pipeEnds[0], childNext, sizeof childNext), ssize_t{sizeof childNext});
  int status = 0;
  waitpid(child, &status, 0);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  // Equal nonces would mean both processes handed out the same reserve copied by the fork.
  EXPECT_NE(ambrel::ToHex(ByteView(next, 16)), ambrel::ToHex(ByteView(childNext, 16)));
#endif
}

}  // namespace
