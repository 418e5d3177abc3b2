// The rewrite of an older password file (808-byte trailer) ended by force at
// several moments: afterwards the file is the old or the new form, whole, and
// decrypts to its content; beside it at most the stopped rewrite's own
// temporary file.
#include <windows.h>

#include <gtest/gtest.h>

#include "ambrel/cr2.h"
#include "files.h"
#include "ls/atomic_file.h"
#include "ls/file_reader.h"
#include "ls/trace.h"
#include "test_child.h"

namespace {

// Large enough that a rewrite takes a while, so some of the timed stops below can land while it is
// still running; the test checks that at least one did.
constexpr uint64_t kPlainSize = 96ull << 20;
constexpr char kPassword[] = "Sieben Brücken 2026!";

// A byte pattern that depends on the position, so a missing, repeated or shifted block shows up.
// Only the low 8 bits are kept, and the i >> 16 term moves the pattern every 64 KiB: ByteAt(2) is
// 262 mod 256 = 6, and ByteAt(65536) is 0 + 1 = 1.
uint8_t ByteAt(uint64_t i) { return static_cast<uint8_t>(i * 131 + (i >> 16)); }

// kPlainSize bytes of ByteAt.
class PatternSource : public ambrel::ByteSource {
 public:
  // Gives at most want bytes, continuing from done_. Once all kPlainSize bytes are out it sets
  // *got to 0 and still returns true; a zero count is the only end signal.
  bool Read(uint8_t* data, size_t want, size_t* got) override {
    *got = static_cast<size_t>(std::min<uint64_t>(want, kPlainSize - done_));
    for (size_t i = 0; i < *got; ++i) data[i] = ByteAt(done_ + i);
    done_ += *got;
    return true;
  }

 private:
  uint64_t done_ = 0;
};

// Checks each plain byte against ByteAt.
class PatternCheck : public ambrel::ByteSink {
 public:
  bool Write(const uint8_t* data, size_t size) override {
    // Once one byte differs, same_ stays false for good; later matching bytes cannot reset it.
    for (size_t i = 0; i < size; ++i) same_ = same_ && data[i] == ByteAt(done_ + i);
    done_ += size;
    return true;
  }
  // Also requires the full length, so a plain text that is correct but too short still fails.
  bool Same() const { return same_ && done_ == kPlainSize; }

 private:
  uint64_t done_ = 0;
  bool same_ = true;
};

// The file decrypted through the steps of a reader; false with what failed.
testing::AssertionResult DecryptsWhole(const std::wstring& path, bool* converted) {
  std::vector<uint8_t> bytes = testfiles::ReadBytes(path);
  *converted = bytes.size() == kPlainSize + ambrel::kCr2RecordSize;
  if (!*converted && bytes.size() != kPlainSize + ambrel::kCr2OldRecordSize)
    return testing::AssertionFailure() << "size " << bytes.size();
  std::vector<uint8_t> plain;
  const ambrel::Cr2Result result = ambrel::DecryptCr2Buffer({kPassword, {}}, bytes, &plain);
  if (!result.ok()) return testing::AssertionFailure() << ambrel::Cr2ErrorText(result.error);
  PatternCheck check;
  // The whole plain text goes through one Write, so done_ ends at its full size.
  check.Write(plain.data(), plain.size());
  return check.Same() ? testing::AssertionSuccess() : testing::AssertionFailure() << "other content";
}

TEST(Cr2ConvertFault, AnOlderFileIsOldOrNewWheneverItsRewriteIsStopped) {
  ambrel::CryptoInit();
  const testfiles::TScratchFolder folder(L"cr2 convert");
  ASSERT_TRUE(folder.Ready());
  const std::wstring file = folder.Path(L"old form.bin.cr2"), original = folder.Path(L"original");
  {
    ambrel::Cr2PasswordKey key;
    ASSERT_EQ(ambrel::Cr2PasswordKey::Create({kPassword, {}}, {1, 8 * 1024, 1}, &key), ambrel::Cr2Error::Ok);
    // Only the first byte is 9; the rest are zero. A fixed key makes every round start from the
    // same original bytes.
    const uint8_t fileKey[ambrel::kCr2KeyLength] = {9};
    TLSAtomicFile out(original, false);
    ASSERT_TRUE(out.Open());
    TLSAtomicFileSink sink(&out);
    PatternSource source;
    ASSERT_TRUE(ambrel::detail::EncryptCr2WithFileKey(key, fileKey, {"C:\\old form.bin", "01.02.2012 10:11"},
                                                      source, sink, {}, true)
                    .ok());
    // The original is complete only once Commit returns; each round copies it and never writes to
    // it.
    ASSERT_TRUE(out.Commit());
  }
  int stoppedMidway = 0, converted = 0;
  // Waits in milliseconds before the child is killed. The short ones aim to stop the rewrite
  // partway; 60000 lets the child finish, which is needed for converted to grow.
  for (DWORD delay : {100u, 250u, 400u, 600u, 900u, 1400u, 2500u, 60000u}) {
    SCOPED_TRACE(delay);
    // A fresh copy each round, overwriting the file the previous round left behind.
    ASSERT_TRUE(CopyFileW(original.c_str(), file.c_str(), FALSE));
    // Both arguments are quoted because the path contains a blank.
    TTestChild child(L"cr2_convert_child.exe", L"\"" + file + L"\" \"" + LSW(kPassword) + L"\"");
    ASSERT_TRUE(child.Started());
    // WAIT_TIMEOUT means the child was still running when the wait ran out, so this round stopped
    // it by force.
    if (WaitForSingleObject(child.Process(), delay) == WAIT_TIMEOUT) ++stoppedMidway;
    child.Kill();

    bool isNew = false;
    EXPECT_TRUE(DecryptsWhole(file, &isNew));
    converted += isNew;
    // The only other file allowed is one whose name starts with "old form.bin.cr2.~" (rfind at
    // position 0 checks for that prefix). It is deleted so the next round's check sees only its
    // own leftovers.
    for (const std::wstring& name : testfiles::FilesIn(folder.Path())) {
      if (name == L"old form.bin.cr2" || name == L"original") continue;
      EXPECT_EQ(name.rfind(L"old form.bin.cr2.~", 0), 0u) << LSU8(name);
      DeleteFileW(folder.Path(name).c_str());
    }
  }
  // Without this check the test would pass even if every child finished before its kill, having
  // tested nothing.
  EXPECT_GT(stoppedMidway, 0) << "every rewrite ended before it was stopped: nothing was tested";
  EXPECT_GT(converted, 0) << "no rewrite completed";
}

}  // namespace
