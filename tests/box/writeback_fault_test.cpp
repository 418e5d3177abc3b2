// A write-back ended by force (TerminateProcess) at several moments while it
// replaces a stored file of 200 MB: afterwards the stored file is the old or the
// new version, whole, and decrypts cleanly. What a stopped write leaves beside
// it is only its own temporary file, never something listed as stored.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ambrel/crypto.h"
#include "ambrel/keyrecord.h"
#include "box/box_store.h"
#include "kvr/symmcrypt.h"
#include "ls/file.h"
#include "ls/slots.h"
#include "ls/trace.h"

namespace {

// kSize is 200 << 20 = 209,715,200 bytes, large enough that a write-back is still running when
// most of the delays run out. kChunk is 1 << 20, so a whole file takes 200 chunks.
constexpr uint64_t kSize = 200ull << 20;
constexpr size_t kChunk = 1 << 20;

// Creates or truncates path and writes kSize bytes of fill in kChunk pieces. A failed or short
// write ends the loop and returns false. Because kSize is an exact multiple of kChunk, the loop
// stops at exactly kSize.
bool WriteFilled(const std::wstring& path, char fill) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const std::string chunk(kChunk, fill);
  bool ok = true;
  for (uint64_t done = 0; done < kSize && ok; done += kChunk) {
    DWORD written = 0;
    ok = WriteFile(file, chunk.data(), kChunk, &written, nullptr) && written == kChunk;
  }
  CloseHandle(file);
  return ok;
}

// The fill byte when the file is kSize bytes of one byte, else 0.
char FilledWith(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  std::vector<char> chunk(kChunk);
  uint64_t total = 0;
  char fill = 0;
  bool uniform = true;
  DWORD read = 0;
  // The first byte read sets fill, and reading stops at the first byte that differs. A file of one
  // byte that is shorter or longer than kSize still yields 0 through the total check.
  while (uniform && ReadFile(file, chunk.data(), kChunk, &read, nullptr) && read > 0) {
    if (!fill) fill = chunk[0];
    for (DWORD i = 0; i < read && uniform; ++i) uniform = chunk[i] == fill;
    total += read;
  }
  CloseHandle(file);
  return uniform && total == kSize ? fill : 0;
}

TEST(WriteBackFault, AStoredFileIsOldOrNewWheneverTheWriteBackIsStopped) {
  TLSOwner* owner = GetLSOwnerHandle(L"WriteBackFault.exe", nullptr, nullptr, false, L"x");
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // The process id keeps the folders of concurrent test runs apart.
  const std::wstring dir = std::wstring(temp) + L"AmbrelWriteBack " + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(TLSFile(owner).CreateDir(dir + L"\\DATABOX"));
  const std::wstring stored = dir + L"\\DATABOX\\big.bin.amb";
  const std::wstring oldStored = dir + L"\\old.amb";
  const std::wstring plain = dir + L"\\plain.bin";
  const std::wstring check = dir + L"\\check.bin";

  ambrel::CryptoInit();
  ambrel::LS_DEVICE_KEY_TAG record{};
  // The key record is filled by hand with a fresh box key, and the child receives this same record
  // in text form.
  ambrel::PackKeyMaterial(ambrel::BoxKey::Generate(), &record);
  record.keyLength = 32;
  record.method = ambrel::kMethodAmbrelStream;
  record.marker = ambrel::kKeyRecordMarker;
  TLSCryptAPI context;
  ASSERT_TRUE(DoSymmCryptInit(owner, &context));
  auto crypt = [&](DWORD command, const std::wstring& from, const std::wstring& to) {
    return DoSymmCrypt(owner, &context, command, record.method, from, to, 1, 1, record.keyMaterial,
                       record.keyLength, true, nullptr);
  };
  // plain is encrypted once as the old version ('o') into oldStored, then overwritten with 'n' as
  // the new version that every child stores.
  ASSERT_TRUE(WriteFilled(plain, 'o'));
  ASSERT_TRUE(crypt(KVR_CMD_ENCRYPT, plain, oldStored));
  ASSERT_TRUE(WriteFilled(plain, 'n'));

  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring child(self);
  child = child.substr(0, child.find_last_of(L'\\')) + L"\\writeback_child.exe";
  const std::wstring recordText = LSW(ambrel::KeyRecordToText(record));

  int stoppedMidway = 0;
  // Delays are in milliseconds. Short ones stop the child midway, while later ones may let it
  // finish, which is allowed.
  for (DWORD delay : {50u, 300u, 700u, 1200u, 2000u, 3500u}) {
    SCOPED_TRACE(delay);
    // FALSE lets the copy overwrite, so every round starts from the whole old version.
    ASSERT_TRUE(CopyFileW(oldStored.c_str(), stored.c_str(), FALSE));
    std::wstring commandLine =
        L"\"" + child + L"\" " + recordText + L" \"" + plain + L"\" \"" + stored + L"\"";
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(child.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    // WAIT_TIMEOUT means the child was still writing when the delay ran out.
    if (WaitForSingleObject(pi.hProcess, delay) == WAIT_TIMEOUT) {
      ++stoppedMidway;
      TerminateProcess(pi.hProcess, 9);
    }
    // TerminateProcess returns before the process has ended, so the files are checked only after
    // this wait.
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hProcess);

    // This is an assertion, because without a decryption the content check below would mean
    // nothing.
    ASSERT_TRUE(crypt(KVR_CMD_DECRYPT, stored, check)) << "the stored file no longer decrypts";
    const char fill = FilledWith(check);
    EXPECT_TRUE(fill == 'o' || fill == 'n') << "neither version";
    DeleteFileW(check.c_str());
    // Beside it at most the stopped write's own temporary file.
    std::vector<wchar_t> slots;
    int count = 0;
    ASSERT_TRUE(TLSFile(owner).GetFolderItems(dir + L"\\DATABOX", &slots, &count, true));
    for (const std::wstring& item : LSReadSlots(slots)) {
      if (item == stored) continue;
      // Any other entry must contain ".~" and must not carry the stored-file extension. It is then
      // deleted so the next round starts clean.
      EXPECT_NE(item.find(L".~"), std::wstring::npos) << LSU8(item);
      EXPECT_NE(item.substr(item.size() - 4), std::wstring(kStoredFileExtension)) << LSU8(item);
      DeleteFileW(item.c_str());
    }
  }
  // If all six children finished inside their delays, no stop happened midway.
  EXPECT_GT(stoppedMidway, 0) << "every write-back ended before it was stopped: nothing was tested";
  DoSymmCryptClose(owner, KVR_CLOSE_RELEASE, &context);
  TLSTree(owner).DoRemoveDirs(dir, LS_WIPE_DELETE, true);
  owner->Release();
}

}  // namespace
