// Opening stored files with a program that plays the application: what it does
// to the plain copy decides what reaches the box, and no plaintext stays behind
// unless it holds changes that could not be stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <new>
#include <iterator>

#include "box/open_copy.h"
#include "box/temp_area.h"
#include "ls/file.h"
#include "handles/handle.h"
#include "ls/trace.h"

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, because the
// stream iterators then start at the end.
std::string Read(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Counts files below the folder at every depth. A subfolder adds only what it holds, so empty
// subfolders count 0, and a missing folder also gives 0.
int CountFiles(const std::wstring& folder) {
  int count = 0;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    const std::wstring name = data.cFileName;
    // The owner marker stays in the process's own folder while it holds it, so counting it would
    // make an emptied open folder count 1.
    if (name == L"." || name == L".." || name == kBoxOwnerMarker) continue;
    count += (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? CountFiles(folder + L"\\" + name) : 1;
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return count;
}

// Each test gets a scratch folder named after the process id, this process's open folder inside
// it, a new key, and one stored file holding "original".
struct OpenCopy : ::testing::Test {
  TLSOwner* owner = GetLSOwnerHandle(L"OpenCopyTest.exe", nullptr, nullptr, false, L"x");
  TLSCryptAPI context;
  TBoxKeySession session;
  std::wstring dir, openFolder, stored, app;

  OpenCopy() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    dir = std::wstring(temp) + L"AmbrelOpen " + std::to_wstring(GetCurrentProcessId());
    openFolder = OwnTempFolder(owner, TBoxPaths::For(dir, L"Ambrel"), kBoxOpenFolder);
    GetTLSFile(owner)->CreateDir(dir + L"\\DATABOX");
    stored = dir + L"\\DATABOX\\Grüße Ω.txt.amb";
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    app = std::wstring(self);
    // The fake application is expected in the same folder as the test program.
    app = app.substr(0, app.find_last_of(L'\\')) + L"\\fake_app.exe";

    ambrel::CryptoInit();
    // The record is filled in by hand: packed key material, then a key length of 32, the method
    // and the marker. Store and StoredPlain pass the same 32.
    ambrel::PackKeyMaterial(ambrel::BoxKey::Generate(), &session.record);
    session.record.keyLength = 32;
    session.record.method = ambrel::kMethodAmbrelStream;
    session.record.marker = ambrel::kKeyRecordMarker;
    DoSymmCryptInit(owner, &context);
    // Encryption needs the crypt context, so this must follow DoSymmCryptInit.
    Store("original");
  }
  ~OpenCopy() override {
    // The owner marker cannot be deleted while this process holds the folder, so the folder is
    // released before the tree is removed.
    ReleaseOwnTempFolder(TBoxPaths::For(dir, L"Ambrel"), kBoxOpenFolder);
    SetFileAttributesW(stored.c_str(), FILE_ATTRIBUTE_NORMAL);
    TLSTree(owner).DoRemoveDirs(dir, 0, true);
    owner->Release();
  }

  // Goes through a plaintext file next to the box and replaces the stored file, then deletes the
  // plaintext.
  void Store(const std::string& content) {
    const std::wstring plain = dir + L"\\plain.txt";
    std::ofstream(plain.c_str(), std::ios::binary) << content;
    ASSERT_TRUE(DoSymmCrypt(owner, &context, KVR_CMD_ENCRYPT, session.method, plain, stored, 1, 1,
                            session.record.keyMaterial, 32, true, nullptr));
    DeleteFileW(plain.c_str());
  }
  std::string StoredPlain() {
    const std::wstring back = dir + L"\\back.txt";
    EXPECT_TRUE(DoSymmCrypt(owner, &context, KVR_CMD_DECRYPT, session.method, stored, back, 1, 1,
                            session.record.keyMaterial, 32, true, nullptr));
    const std::string content = Read(back);
    DeleteFileW(back.c_str());
    return content;
  }
  // A copy of the fake application named "<mode>.exe" gets only the file as its argument. It then
  // takes its mode from its own name and locks for 2 seconds.
  TOpenCopyResult OpenWith(const std::wstring& mode, const std::wstring& keptFolder = L"") {
    // The fake application does what its file name says.
    const std::wstring program = dir + L"\\" + mode + L".exe";
    CopyFileW(app.c_str(), program.c_str(), FALSE);
    TBoxFileOpener opener(owner, &context, session);
    // The retries are kept short, so a copy held by the lockchild child outlasts them.
    opener.SetWipeRetries(3, 100);
    opener.SetKeptFolder(keptFolder);
    return opener.Open(openFolder, stored, L"Grüße Ω.txt", program, nullptr);
  }
};

TEST_F(OpenCopy, WhatTheApplicationDidReachesTheBox) {
  const struct {
    const wchar_t* mode;
    bool changed;
    const char* content;
  } cases[] = {
      {L"view", false, "original"},
      {L"edit", true, "original edited"},
      {L"office", true, "office save"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LSU8(c.mode));
    // Each case writes "original" again, because the case before it changed the stored file.
    Store("original");
    TLSFilAttr before{};
    GetTLSFile(owner)->GetFilAttr(stored, &before);
    const auto result = OpenWith(c.mode);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.changed, c.changed);
    EXPECT_EQ(result.storedBack, c.changed);
    EXPECT_FALSE(result.copyLeft);
    EXPECT_EQ(StoredPlain(), c.content);
    if (!c.changed) {  // only viewed: the stored file is not touched
      TLSFilAttr after{};
      GetTLSFile(owner)->GetFilAttr(stored, &after);
      EXPECT_EQ(CompareFileTime(&before.ftLastWriteTime, &after.ftLastWriteTime), 0);
    }
    EXPECT_EQ(CountFiles(openFolder), 0);  // no plaintext left
  }
}

TEST_F(OpenCopy, ChangesThatCannotBeStoredStayInTheCopy) {
  // Without a kept folder the copy stays where it was opened; with one it
  // leaves the temporary area, which is wiped whole.
  const std::wstring kept = dir + L"\\KEPT";
  for (const std::wstring& keptFolder : {std::wstring(), kept}) {
    SCOPED_TRACE(LSU8(keptFolder));
    owner->ErrHandler()->Clear();
    // Another program (a backup, a virus scanner) holds the stored file: it can
    // be read but not replaced.
    HANDLE holder = CreateFileW(stored.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const auto result = OpenWith(L"edit", keptFolder);
    CloseHandle(holder);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.changed);
    EXPECT_FALSE(result.storedBack);
    ASSERT_FALSE(result.keptCopy.empty());
    EXPECT_EQ(Read(result.keptCopy), "original edited");
    // rfind(prefix, 0) == 0 is a prefix test: the copy is either in the open folder or in KEPT.
    EXPECT_EQ(result.keptCopy.rfind(keptFolder.empty() ? openFolder : kept, 0), 0u) << LSU8(result.keptCopy);
    // Left in place, its folder is marked: no clean-up takes it.
    const bool markedKept =
        GetFileAttributesW((openFolder + L"\\" + kBoxKeptMarker).c_str()) != INVALID_FILE_ATTRIBUTES;
    EXPECT_EQ(markedKept, keptFolder.empty());
    // Left in place, the copy and the kept marker count 2; the owner marker is skipped.
    EXPECT_EQ(CountFiles(openFolder), keptFolder.empty() ? 2 : 0);
    // The kept copy is not offered as a leftover of the open folder.
    EXPECT_FALSE(HoldsPlainCopies(TempLeftovers(TBoxPaths::For(dir, L"Ambrel"), {kBoxOpenFolder})));
    EXPECT_TRUE(owner->ErrHandler()->HasError());
    EXPECT_EQ(StoredPlain(), "original");
    // Both are removed, so the second round starts with an empty open folder.
    DeleteFileW(result.keptCopy.c_str());
    DeleteFileW((openFolder + L"\\" + kBoxKeptMarker).c_str());
  }

  // The program still holds the changed copy: it cannot be moved, it is copied.
  owner->ErrHandler()->Clear();
  HANDLE holder = CreateFileW(stored.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  // editholdchild appends, then leaves a child holding the copy for 2000 ms with read sharing. The
  // copy can be read but not moved, so it is copied into KEPT.
  const auto result = OpenWith(L"editholdchild", kept);
  CloseHandle(holder);
  EXPECT_TRUE(result.changed);
  EXPECT_EQ(result.keptCopy.rfind(kept, 0), 0u) << LSU8(result.keptCopy);
  EXPECT_EQ(Read(result.keptCopy), "original edited");
  // Waits longer than the child's 2000 ms hold, so the fixture can remove the folder.
  Sleep(2500);  // the child lets go
}

TEST_F(OpenCopy, ACopyHeldPastTheRetriesIsLeftForTheCloseWipe) {
  // The program's child holds the copy until this test lets it go.
  const TLSHandle release(CreateEventW(nullptr, TRUE, FALSE, L"AmbrelFakeApp.Release"));
  ASSERT_TRUE(release);
  // Creating a named event that already exists opens it with its current state. Resetting it makes
  // the lock child wait for SetEvent, up to 10 seconds, instead of 2 seconds.
  ResetEvent(release.get());  // an earlier test's programs may still hold it, set
  const auto result = OpenWith(L"lockchild");
  SetEvent(release.get());
  EXPECT_TRUE(result.ok);
  // The copy was not changed, so the result is still ok. The copy is only left for the close wipe.
  EXPECT_TRUE(result.copyLeft);
  EXPECT_EQ(StoredPlain(), "original");
  Sleep(1000);  // the released child lets go before the folder is removed
}

TEST_F(OpenCopy, DamagedStoredFileStartsNothingAndLeavesNothing) {
  std::string sealed = Read(stored);
  // One bit of the sealed file is flipped. Opening must then fail before any plain copy is made or
  // any program is started.
  sealed[60] ^= 1;
  std::ofstream(stored.c_str(), std::ios::binary) << sealed;
  const auto result = OpenWith(L"edit");
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.changed);
  EXPECT_EQ(CountFiles(openFolder), 0);
}

TEST(KeySession, EveryHolderWipesItsKeyMaterialWhenItGoes) {
  // Raw storage outlives both objects, so the record bytes can be checked after each destructor
  // has run.
  alignas(TBoxKeySession) unsigned char storage[2][sizeof(TBoxKeySession)];
  auto* original = new (storage[0]) TBoxKeySession;
  std::memset(original->record.keyMaterial, 0xA5, sizeof original->record.keyMaterial);
  auto* copy = new (storage[1]) TBoxKeySession(*original);
  // The copy constructor carried the material over (0xA5). Each destructor must then zero the
  // whole record: the count of zero bytes equals its size.
  EXPECT_EQ(copy->record.keyMaterial[7], 0xA5);
  for (auto* session : {original, copy}) {
    session->~TBoxKeySession();
    const auto* bytes = reinterpret_cast<const unsigned char*>(session) + offsetof(TBoxKeySession, record);
    EXPECT_EQ(std::count(bytes, bytes + sizeof(ambrel::LS_DEVICE_KEY_TAG), 0),
              static_cast<long>(sizeof(ambrel::LS_DEVICE_KEY_TAG)));
  }
}

TEST(PlainCopyPath, SameNameOpenedTwiceGetsTwoCopies) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"AmbrelReserve" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring first = ReservePlainCopyPath(folder, L"report.doc");
  const std::wstring second = ReservePlainCopyPath(folder, L"report.doc");
  EXPECT_EQ(first, folder + L"\\report.doc");
  // The first path is still taken, so the same name is reserved again in a numbered subfolder "2"
  // rather than renamed.
  EXPECT_EQ(second, folder + L"\\2\\report.doc");
  DeleteFileW(first.c_str());
  DeleteFileW(second.c_str());
  // The "2" folder is removed before its parent, since RemoveDirectoryW only removes empty
  // folders.
  RemoveDirectoryW((folder + L"\\2").c_str());
  RemoveDirectoryW(folder.c_str());
}

}  // namespace
