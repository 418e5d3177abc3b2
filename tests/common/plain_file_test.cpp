// The Windows plain file of a decryption: a password file whose last piece was
// changed decrypts every earlier piece before its content tag fails, and a
// stored file whose last chunk was changed fails only there; afterwards
// nothing of the plaintext is left under any name, and an existing file
// stays as it was.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ambrel/cr2.h"
#include "ambrel/stream.h"
#include "../core/test_streams.h"
#include "files.h"
#include "ls/atomic_file.h"
#include "ls/strings.h"
#include "test_owner.h"

namespace {

using Bytes = std::vector<uint8_t>;

using teststreams::BoxKey;
using teststreams::Pattern;

// One input to decrypt; authentic says whether the whole input should pass, and cr2 picks the
// password-file decryption or the stored-file one.
struct Input {
  const char* what;
  bool cr2;  // else a stored file
  Bytes bytes;
  bool authentic;
};

class PlainFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ambrel::CryptoInit();
    // One full piece plus 5000 bytes makes two pieces, so the changed byte below lands in the
    // second and last one.
    plain_ = new Bytes(Pattern(ambrel::kCr2PieceSize + 5000, 3));  // two pieces
    ambrel::Cr2PasswordKey key;
    ASSERT_EQ(ambrel::Cr2PasswordKey::Create({"Brückenpfeiler 7", {}}, {1, 8 * 1024, 1}, &key),
              ambrel::Cr2Error::Ok);
    Bytes cr2, stream;
    ASSERT_TRUE(
        ambrel::EncryptCr2Buffer(key, {"C:\\Bericht.doc", "01.02.2026 10:11:12"}, *plain_, &cr2).ok());
    ASSERT_TRUE(ambrel::EncryptBuffer(BoxKey(), *plain_, &stream).ok());
    // The record is the file's last kCr2RecordSize bytes; the file key opened from it serves every
    // password-file input.
    ambrel::Cr2Record record;
    ASSERT_EQ(ambrel::ParseCr2Record(ambrel::ByteView(cr2).last(ambrel::kCr2RecordSize), &record),
              ambrel::Cr2Error::Ok);
    fileKey_ = new ambrel::Cr2FileKey;
    ASSERT_EQ(ambrel::Cr2FileKey::Open(record, key, fileKey_), ambrel::Cr2Error::Ok);

    Bytes lastPiece = cr2, lastChunk = stream;
    // A single bit flipped 10 bytes before the record lies in the last piece; 10 bytes before the
    // stream's tag, it lies in the last chunk.
    lastPiece[cr2.size() - ambrel::kCr2RecordSize - 10] ^= 0x01;
    lastChunk[stream.size() - ambrel::kStreamTagSize - 10] ^= 0x01;
    inputs_ = new std::vector<Input>{
        {"password file", true, cr2, true},
        {"password file, last piece changed", true, lastPiece, false},
        {"stored file", false, stream, true},
        {"stored file, last chunk changed", false, lastChunk, false},
    };
  }
  static void TearDownTestSuite() {
    delete inputs_;
    delete fileKey_;
    delete plain_;
  }

  // Runs the decryption that the input's kind needs, writing into sink, and returns whether it
  // ended ok.
  static bool Decrypt(const Input& input, ambrel::PlainSink& sink) {
    ambrel::MemorySource source(input.bytes);
    return input.cr2 ? ambrel::DecryptCr2(*fileKey_, source, &sink).ok()
                     : ambrel::DecryptStream(BoxKey(), source, sink).ok();
  }

  static Bytes* plain_;
  static ambrel::Cr2FileKey* fileKey_;
  static std::vector<Input>* inputs_;
};

Bytes* PlainFileTest::plain_ = nullptr;
ambrel::Cr2FileKey* PlainFileTest::fileKey_ = nullptr;
std::vector<Input>* PlainFileTest::inputs_ = nullptr;

TEST_F(PlainFileTest, NothingIsLeftUnderAnyNameUnlessTheWholeInputAuthenticated) {
  const testfiles::TScratchFolder folder(L"plain file");
  ASSERT_TRUE(folder.Ready());
  const TTestOwner owner(L"PlainFileTest.exe");
  const std::wstring target = folder.Path(L"Bericht.doc");
  const Bytes old = Pattern(777, 9);
  // Three situations: no file at the target, an old file replaced by plain rename (the default
  // empty TReplace), or one replaced through LSReplaceKeepingOld.
  enum class Over { Nothing, AFileByRename, AFileKeepingTheOldOne };
  for (const Input& input : *inputs_) {
    for (const Over over : {Over::Nothing, Over::AFileByRename, Over::AFileKeepingTheOldOne}) {
      SCOPED_TRACE(testing::Message() << input.what << ", over " << static_cast<int>(over));
      if (over != Over::Nothing) {
        // The 777-byte old file that a failed decryption must leave untouched.
        ASSERT_TRUE(testfiles::WriteBytes(target, old));
      }
      TLSPlainFile::TReplace replace;
      if (over == Over::AFileKeepingTheOldOne) {
        replace = [&](const std::function<bool()>& moveIn) {
          return LSReplaceKeepingOld(owner, target, 0, moveIn);
        };
      }
      {
        TLSPlainFile sink(target, replace);
        ASSERT_TRUE(sink.Open(input.bytes.size()));
        EXPECT_EQ(Decrypt(input, sink), input.authentic);
        // Only an input that authenticates to its end is committed; the sink's scope ends before
        // the folder is checked.
        EXPECT_EQ(sink.committed(), input.authentic);
      }
      // A committed result leaves only the target with the plaintext. A failure over an old file
      // leaves that file as it was, and a failure with no old file leaves the folder empty, with
      // no temporary name either.
      if (input.authentic || over != Over::Nothing) {
        EXPECT_EQ(testfiles::NamesIn(folder.Path()), std::vector<std::wstring>{L"Bericht.doc"});
        EXPECT_TRUE(testfiles::ReadBytes(target) == (input.authentic ? *plain_ : old));
      } else {
        EXPECT_TRUE(testfiles::NamesIn(folder.Path()).empty());
      }
      // Each round starts from an empty folder.
      DeleteFileW(target.c_str());
    }
  }
}

TEST_F(PlainFileTest, AReplaceThatFailsLeavesNothingAndTellsWhy) {
  const testfiles::TScratchFolder folder(L"plain file replace");
  ASSERT_TRUE(folder.Ready());
  const TTestOwner owner(L"PlainFileTest.exe");
  const std::wstring target = folder.Path(L"Bericht.doc");
  // Because the target is a folder, the final replace fails with access denied; the decryption
  // reports WriteFailed, nothing is committed, and only the folder remains.
  ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));  // a folder is never replaced
  for (const Input& input : *inputs_) {
    // Only authentic inputs get as far as the final replace.
    if (!input.authentic) continue;
    SCOPED_TRACE(input.what);
    TLSPlainFile sink(target, [&](const std::function<bool()>& moveIn) {
      return LSReplaceKeepingOld(owner, target, 0, moveIn);
    });
    ASSERT_TRUE(sink.Open());
    ambrel::MemorySource source(input.bytes);
    const bool writeFailed =
        input.cr2 ? ambrel::DecryptCr2(*fileKey_, source, &sink).error == ambrel::Cr2Error::WriteFailed
                  : ambrel::DecryptStream(BoxKey(), source, sink).error == ambrel::StreamError::WriteFailed;
    EXPECT_TRUE(writeFailed);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(sink.committed());
    EXPECT_EQ(testfiles::NamesIn(folder.Path()), std::vector<std::wstring>{L"Bericht.doc"});
  }
  RemoveDirectoryW(target.c_str());
}

}  // namespace
