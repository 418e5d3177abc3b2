// The write-back of an opened file's changes ended by force at each named
// moment: the password file is then the old version or the new one, whole
// and decryptable, never neither; beside it at most the stopped write's own
// temporary file.
#include <windows.h>

#include <gtest/gtest.h>

#include "ambrel/cr2.h"
#include "files.h"
#include "ls/strings.h"
#include "ls/trace.h"
#include "test_child.h"

namespace {

constexpr char kPassword[] = "Sieben Brücken 2026!";
// 32u << 20 is 33554432 bytes, and the new content is 5 bytes longer, so a cut-off or mixed result
// also fails the comparison.
constexpr size_t kOldSize = 32u << 20, kNewSize = kOldSize + 5;  // a few pieces each

std::vector<uint8_t> Content(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  // The seed goes into every byte, so seeds 1 and 2 make the old and new contents differ at each
  // position; the i >> 16 term changes the pattern every 64 KiB.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + seed + (i >> 16));
  return bytes;
}

TEST(OpenWatchFault, AWriteBackStoppedAtAnyMomentLeavesTheOldOrTheNewFile) {
  ambrel::CryptoInit();
  const testfiles::TScratchFolder folder(L"open watch");
  ASSERT_TRUE(folder.Ready());
  const std::wstring file = folder.Path(L"Bericht.doc.cr2"), original = folder.Path(L"original"),
                     copy = folder.Path(L"Bericht.doc");
  const std::vector<uint8_t> oldPlain = Content(kOldSize, 1), newPlain = Content(kNewSize, 2);
  {
    ambrel::Cr2PasswordKey key;
    // These low cost values keep creating the key quick in the test.
    ASSERT_EQ(ambrel::Cr2PasswordKey::Create({kPassword, {}}, {1, 8 * 1024, 1}, &key), ambrel::Cr2Error::Ok);
    std::vector<uint8_t> sealed;
    ASSERT_TRUE(
        ambrel::EncryptCr2Buffer(key, {"C:\\Bericht.doc", "01.02.2026 10:11:12"}, oldPlain, &sealed).ok());
    ASSERT_TRUE(testfiles::WriteBytes(original, sealed));
  }
  ASSERT_TRUE(testfiles::WriteBytes(copy, newPlain));

  struct Case {
    const wchar_t* moment;
    bool isNew;  // what the file must be afterwards
  };
  // The moments follow the order of the write, so only a stop at "replaced" or later may leave the
  // new content; "none" lets the child run to the end.
  const Case cases[] = {{L"target opened", false}, {L"first piece", false}, {L"further piece", false},
                        {L"written", false},       {L"replaced", true},     {L"none", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(LSU8(c.moment));
    // Each case starts again from the old sealed file, because an earlier case may have replaced
    // it.
    ASSERT_TRUE(CopyFileW(original.c_str(), file.c_str(), FALSE));
    TTestChild child(L"open_watch_child.exe", L"\"" + file + L"\" \"" + copy + L"\" \"" + LSW(kPassword) +
                                                  L"\" \"" + c.moment + L"\"");
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(WaitForSingleObject(child.Process(), 120000), WAIT_OBJECT_0);
    DWORD exit = 0;
    GetExitCodeProcess(child.Process(), &exit);
    // 9 is the exit code the child passes to TerminateProcess at its probe, so 0 at any other
    // moment means the probe never fired.
    EXPECT_EQ(exit, std::wstring(c.moment) == L"none" ? 0u : 9u) << "the moment was not reached";

    std::vector<uint8_t> plain;
    const ambrel::Cr2Result result =
        ambrel::DecryptCr2Buffer({kPassword, {}}, testfiles::ReadBytes(file), &plain);
    ASSERT_TRUE(result.ok()) << ambrel::Cr2ErrorText(result.error);
    EXPECT_TRUE(plain == (c.isNew ? newPlain : oldPlain));
    for (const std::wstring& name : testfiles::FilesIn(folder.Path())) {
      if (name == L"Bericht.doc.cr2" || name == L"original" || name == L"Bericht.doc" ||
          name == L"Bericht.doc.opened") {
        continue;
      }
      // Any other file must be the stopped write's temporary file, named after the password file
      // followed by ".~"; deleting it keeps the next case's listing clean.
      EXPECT_EQ(name.rfind(L"Bericht.doc.cr2.~", 0), 0u) << LSU8(name);
      DeleteFileW(folder.Path(name).c_str());
    }
  }
}

}  // namespace
