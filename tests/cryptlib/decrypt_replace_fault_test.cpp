// A decryption over an existing plain file ended by force at each moment of
// its replace: the name holds the old file or the new one, whole, never
// neither; beside it at most the stopped run's own temporary names.
#include <windows.h>

#include <gtest/gtest.h>

#include "ambrel/cr2.h"
#include "files.h"
#include "ls/trace.h"
#include "test_child.h"

namespace {

constexpr char kPassword[] = "Vier Brücken 2026!";

std::vector<uint8_t> Content(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + seed + (i >> 16));
  return bytes;
}

TEST(DecryptReplaceFault, ADecryptionStoppedAtAnyMomentLeavesTheOldOrTheNewFile) {
  ambrel::CryptoInit();
  const testfiles::TScratchFolder folder(L"decrypt replace");
  ASSERT_TRUE(folder.Ready());
  const std::wstring file = folder.Path(L"Bericht.doc.cr2"), target = folder.Path(L"Bericht.doc");
  const std::vector<uint8_t> oldPlain = Content(300000, 1), newPlain = Content(700000, 2);
  {
    ambrel::Cr2PasswordKey key;
    ASSERT_EQ(ambrel::Cr2PasswordKey::Create({kPassword, {}}, {1, 8 * 1024, 1}, &key), ambrel::Cr2Error::Ok);
    std::vector<uint8_t> sealed;
    ASSERT_TRUE(
        ambrel::EncryptCr2Buffer(key, {"C:\\Bericht.doc", "01.02.2026 10:11:12"}, newPlain, &sealed).ok());
    ASSERT_TRUE(testfiles::WriteBytes(file, sealed));
  }

  struct Case {
    const wchar_t* moment;
    bool isNew;  // what the target must be afterwards
  };
  const Case cases[] = {
      {L"plain written", false}, {L"aside", false}, {L"moved", true}, {L"old wiped", true}, {L"none", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(LSU8(c.moment));
    ASSERT_TRUE(testfiles::WriteBytes(target, oldPlain));
    TTestChild child(L"decrypt_replace_child.exe", L"\"" + file + L"\" \"" + target + L"\" \"" +
                                                       LSW(kPassword) + L"\" \"" + c.moment + L"\"");
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(WaitForSingleObject(child.Process(), 120000), WAIT_OBJECT_0);
    DWORD exit = 0;
    GetExitCodeProcess(child.Process(), &exit);
    EXPECT_EQ(exit, std::wstring(c.moment) == L"none" ? 0u : 9u) << "the moment was not reached";

    EXPECT_TRUE(testfiles::ReadBytes(target) == (c.isNew ? newPlain : oldPlain));
    std::vector<std::wstring> leftovers;
    for (const std::wstring& name : testfiles::FilesIn(folder.Path())) {
      if (name == L"Bericht.doc.cr2" || name == L"Bericht.doc") continue;
      EXPECT_EQ(name.rfind(L"Bericht.doc.~", 0), 0u) << LSU8(name);
      leftovers.push_back(name);
      DeleteFileW(folder.Path(name).c_str());
    }
    // Past the wipe of the old content nothing is left beside the file.
    if (c.moment == std::wstring(L"old wiped") || c.moment == std::wstring(L"none")) {
      EXPECT_TRUE(leftovers.empty());
    }
  }
}

}  // namespace
