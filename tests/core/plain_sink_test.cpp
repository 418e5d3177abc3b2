// Decrypting into a plain sink: the output exists only when the whole input
// authenticated. A password file whose last piece was changed decrypts every
// earlier piece before the content tag fails; afterwards nothing of it may be
// left, under the target's name or any other.
#include "ambrel/plain_sink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ambrel/cr2.h"
#include "ambrel/stream.h"
#include "test_streams.h"

#ifndef _WIN32
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

using teststreams::BoxKey;
using teststreams::Pattern;

// Two pieces: all of the first one decrypts before the second one's change shows.
const Bytes& Plain() {
  // One full piece and 5000 bytes more, so the data ends in a short second piece.
  static const Bytes plain = Pattern(ambrel::kCr2PieceSize + 5000, 3);
  return plain;
}

// The password file of Plain() and its opened key.
struct Cr2File {
  Bytes bytes;
  ambrel::Cr2FileKey key;
};
const Cr2File& SealedCr2() {
  // Built once and kept in a static because deriving the key is costly. The trailing record of
  // kCr2RecordSize bytes is then parsed back and opened, giving the file key that DecryptCr2
  // needs.
  static const Cr2File file = [] {
    Cr2File made;
    ambrel::Cr2PasswordKey key;
    EXPECT_EQ(ambrel::Cr2PasswordKey::Create({"Brückenpfeiler 7", {}}, {1, 8 * 1024, 1}, &key),
              ambrel::Cr2Error::Ok);
    EXPECT_TRUE(
        ambrel::EncryptCr2Buffer(key, {"/tmp/Bericht.doc", "01.02.2026 10:11:12"}, Plain(), &made.bytes)
            .ok());
    ambrel::Cr2Record record;
    EXPECT_EQ(ambrel::ParseCr2Record(ambrel::ByteView(made.bytes).last(ambrel::kCr2RecordSize), &record),
              ambrel::Cr2Error::Ok);
    EXPECT_EQ(ambrel::Cr2FileKey::Open(record, key, &made.key), ambrel::Cr2Error::Ok);
    return made;
  }();
  return file;
}

const Bytes& SealedStream() {
  // The stored-file form of the same plaintext, encrypted once with the shared test key.
  static const Bytes sealed = [] {
    Bytes out;
    EXPECT_TRUE(ambrel::EncryptBuffer(BoxKey(), Plain(), &out).ok());
    return out;
  }();
  return sealed;
}

struct Input {
  const char* what;
  bool cr2;  // else a stored file
  Bytes bytes;
  bool authentic;
};

// Each input whole, and changed where a streaming decryption meets the change last.
std::vector<Input> Inputs() {
  const Bytes& cr2 = SealedCr2().bytes;
  const Bytes& stream = SealedStream();
  Bytes lastPiece = cr2, lastChunk = stream;
  // Flips one bit 10 bytes before the trailing record, inside the last piece, so the earlier piece
  // authenticates and is written out before the failure shows.
  lastPiece[cr2.size() - ambrel::kCr2RecordSize - 10] ^= 0x01;
  // The same for the stored form, 10 bytes before its final tag of kStreamTagSize bytes.
  lastChunk[stream.size() - ambrel::kStreamTagSize - 10] ^= 0x01;
  return {
      {"password file", true, cr2, true},
      {"password file, last piece changed", true, lastPiece, false},
      {"password file, record cut off", true, Bytes(cr2.begin(), cr2.end() - ambrel::kCr2RecordSize), false},
      {"stored file", false, stream, true},
      {"stored file, last chunk changed", false, lastChunk, false},
      {"stored file, last chunk cut off", false, Bytes(stream.begin(), stream.end() - 70000), false},
  };
}

// Sends the input to the decrypting call for its format; that call commits or discards the sink,
// so this function only returns whether it succeeded.
bool Decrypt(const Input& input, ambrel::PlainSink& sink) {
  ambrel::MemorySource source(input.bytes);
  return input.cr2 ? ambrel::DecryptCr2(SealedCr2().key, source, &sink).ok()
                   : ambrel::DecryptStream(BoxKey(), source, sink).ok();
}

TEST(PlainSink, ABufferGetsThePlaintextOnlyWhenTheWholeInputAuthenticated) {
  // The buffer starts with three bytes of its own: the plaintext must be appended after them, and
  // a failed run must leave them exactly as they were.
  const Bytes before = {1, 2, 3};
  for (const Input& input : Inputs()) {
    SCOPED_TRACE(input.what);
    Bytes out = before;
    ambrel::PlainBuffer sink(&out);
    EXPECT_EQ(Decrypt(input, sink), input.authentic);
    EXPECT_EQ(sink.committed(), input.authentic);
    Bytes expected = before;
    if (input.authentic) expected.insert(expected.end(), Plain().begin(), Plain().end());
    EXPECT_TRUE(out == expected);
  }
}

TEST(PlainSink, TakesOneRunAndIsFinishedByTheDecryptingCallAlone) {
  const Input good = Inputs()[0];
  CountingPlainSink counted;
  EXPECT_TRUE(Decrypt(good, counted));
  EXPECT_EQ(counted.commits, 1u);
  EXPECT_EQ(counted.discards, 0u);
  // A second run into the finished sink writes nothing and commits nothing.
  const size_t writes = counted.writes;
  // The sink was committed by the first run, so a second run must fail, and the unchanged write
  // count shows it wrote nothing.
  EXPECT_FALSE(Decrypt(good, counted));
  EXPECT_EQ(counted.writes, writes);
  EXPECT_EQ(counted.commits, 1u);

  CountingPlainSink failed;
  EXPECT_FALSE(Decrypt(Inputs()[1], failed));
  EXPECT_GT(failed.writes, 0u);  // the first piece went out before the change showed
  EXPECT_EQ(failed.commits, 0u);
  // A failed run discards exactly once.
  EXPECT_EQ(failed.discards, 1u);
}

#ifndef _WIN32

namespace fs = std::filesystem;

class PlainFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "plainfile.XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the new folder's path, giving
    // each test its own empty folder.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing inside TearDown.
    fs::remove_all(folder_, ec);
  }
  // Lists every entry in the folder, so a temporary file left under any other name shows up too.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.push_back(entry.path().filename().string());
    return names;
  }
  static Bytes Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    Bytes bytes(fs::file_size(path));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }
  static void Write(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  fs::path folder_;
};

TEST_F(PlainFileTest, NothingIsLeftUnderAnyNameUnlessTheWholeInputAuthenticated) {
  const Bytes old = Pattern(777, 9);
  for (const Input& input : Inputs()) {
    // Each input is tried both with nothing at the target and over an existing 777-byte file,
    // which a failed run must leave as it was.
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(testing::Message() << input.what << (existing ? ", over an existing file" : ""));
      const fs::path target = folder_ / "Bericht.doc";
      if (existing) Write(target, old);
      {
        ambrel::PlainFile sink(target.string());
        ASSERT_TRUE(sink.Open());
        EXPECT_EQ(Decrypt(input, sink), input.authentic);
      }
      // A failed run with no earlier file must leave the folder empty. Otherwise only the target
      // name may exist, holding either the plaintext or the old bytes.
      if (input.authentic || existing) {
        EXPECT_EQ(Names(), std::vector<std::string>{"Bericht.doc"});
        EXPECT_TRUE(Read(target) == (input.authentic ? Plain() : old));
      } else {
        EXPECT_TRUE(Names().empty());
      }
      if (input.authentic) {
        struct stat info {};
        ASSERT_EQ(stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);  // readable by the user alone
      }
      // Removed between rounds so the next round starts from the state it sets up itself.
      fs::remove(target);
    }
  }
}

TEST_F(PlainFileTest, ACommitThatFailsLeavesNothingAndIsAWriteFailure) {
  const fs::path target = folder_ / "Bericht.doc";
  // The target is a folder, so the sink's final rename fails after the whole input has
  // authenticated; the run must report WriteFailed, and the folder stays the only entry.
  fs::create_directory(target);
  fs::create_directory(target / "inside");  // a folder that is not empty cannot be renamed over
  for (const bool cr2 : {true, false}) {
    ambrel::PlainFile sink(target.string());
    ASSERT_TRUE(sink.Open());
    ambrel::MemorySource source(cr2 ? SealedCr2().bytes : SealedStream());
    const bool writeFailed =
        cr2 ? ambrel::DecryptCr2(SealedCr2().key, source, &sink).error == ambrel::Cr2Error::WriteFailed
            : ambrel::DecryptStream(BoxKey(), source, sink).error == ambrel::StreamError::WriteFailed;
    EXPECT_TRUE(writeFailed);
    EXPECT_FALSE(sink.committed());
    EXPECT_EQ(Names(), std::vector<std::string>{"Bericht.doc"});
  }
}

// Opening already creates an entry, and destroying the sink without any run must remove it.
TEST_F(PlainFileTest, AnOpenSinkThatNoRunFinishedIsRemovedWhenItGoes) {
  {
    ambrel::PlainFile sink((folder_ / "Bericht.doc").string());
    ASSERT_TRUE(sink.Open());
    EXPECT_EQ(Names().size(), 1u);
  }
  EXPECT_TRUE(Names().empty());
}

#endif

}  // namespace
