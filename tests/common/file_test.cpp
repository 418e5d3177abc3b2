/*
 * Tests the file layer. TLSFile creates plain and private folders, answers existence, size and
 * attribute queries, renames without replacing, lists folder items into fixed-size slots, and
 * deletes files with optional overwrite passes. TLSTree::DoRemoveDirs removes whole trees, and
 * TLSFileReader reads files in chunks or whole. The FileTest fixture gives each test its own
 * folder and an owner handle. Tests read that owner's error handler through GetLSError and reset
 * it with ClearLSError before each failure they expect. Two hooks let tests act inside the code
 * under test: SetLSWipeProbe inspects a file through the wipe's handle after the last pass, and
 * SetLSFolderOwnerHook replaces the owner reported for a folder.
 */
#include "ls/file.h"

#include <gtest/gtest.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files.h"
#include "ls/file_reader.h"
#include "ls/system.h"
#include "ls/trace.h"

namespace {

// A fresh folder per test in the temporary folder, removed afterwards.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter keeps folder names unique between tests in one process, and the process id keeps
    // separate runs apart.
    static int counter = 0;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    dir_ = std::wstring(temp) + L"ambrel-file-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++counter);
    // Creation fails if the folder already exists, so a test never starts in a folder left over
    // from another run.
    ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), nullptr));
  }
  // The final true also removes the test folder itself, as
  // DoRemoveDirsRemovesTreesAndGoesOnPastFailures shows false keeps the root.
  void TearDown() override { TLSTree(owner_.get()).DoRemoveDirs(dir_, 0, true); }

  std::wstring Path(const std::wstring& name) const { return dir_ + L"\\" + name; }

  static void Write(const std::wstring& path, const std::string& content, bool readOnly = false) {
    // CREATE_NEW fails on an existing file, so each path may be written only once per test.
    HANDLE h = CreateFileW(LSLongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(h);
    // The read-only attribute is set only after the content is written and the handle closed.
    if (readOnly) SetFileAttributesW(LSLongPath(path).c_str(), FILE_ATTRIBUTE_READONLY);
  }

  static std::string Read(const std::wstring& path) {
    // Every sharing mode is allowed so files held open elsewhere can still be read. At most 1 MiB
    // is read, and a missing file yields the marker "<missing>".
    HANDLE h = CreateFileW(LSLongPath(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string content(1 << 20, '\0');
    DWORD got = 0;
    ReadFile(h, content.data(), static_cast<DWORD>(content.size()), &got, nullptr);
    CloseHandle(h);
    content.resize(got);
    return content;
  }

  // Everything a reader gives, asked for in requests of `request` bytes.
  static std::string ReadAll(TLSFileReader& reader, size_t request) {
    std::string all;
    std::string buffer(request, '\0');
    for (;;) {
      size_t got = 0;
      EXPECT_TRUE(reader.Read(reinterpret_cast<uint8_t*>(buffer.data()), request, &got));
      all.append(buffer, 0, got);
      // A short read marks the end. A file whose size is a multiple of the request ends with one
      // further read that returns 0 bytes.
      if (got < request) return all;
    }
  }

  // Names in a folder, sorted, read without the code under test.
  static std::vector<std::wstring> Names(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((LSLongPath(folder) + L"\\*").c_str(), &data);
    // The marker makes a missing folder differ from an empty one in comparisons.
    if (find == INVALID_HANDLE_VALUE) return {L"<no folder>"};
    do {
      const std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
  }

  DWORD RecordedCode(const wchar_t* summary) {
    TLSErrorInfo error;
    // Returns 0 when nothing was recorded. Otherwise it checks the summary text and returns the
    // stored code.
    if (!GetLSError(owner_->ErrHandler(), &error)) return 0;
    EXPECT_EQ(error.summary, summary);
    return error.code;
  }

  // Members are built in declaration order, so owner_ exists before file_ is made from it.
  TLSOwnerRef owner_{GetLSOwnerHandle(L"file_test", nullptr, nullptr, false, nullptr), false};
  std::unique_ptr<TLSFile> file_ = GetTLSFile(owner_.get());
  std::wstring dir_;
};

TEST_F(FileTest, RmvFileLeavesNeitherContentNorName) {
  // Deep enough that the path passes MAX_PATH.
  const std::wstring deep =
      std::wstring(L"deep\\") + std::wstring(120, L'd') + L"\\" + std::wstring(120, L'e');
  struct Case {
    const char* what;
    std::wstring folder;
    std::wstring name;
    size_t size;
    int level;
    bool readOnly;
  };
  const Case cases[] = {
      {"plain delete", L"", L"plain.txt", 10, LS_WIPE_DELETE, false},
      {"plain delete of a read-only file", L"", L"ro.txt", 10, LS_WIPE_DELETE, true},
      {"three passes, Unicode name, several chunks", L"", L"Grüße Ω 日本.txt", 200017, LS_WIPE_THREE, false},
      {"one pass, read-only", L"", L"once.bin", 5000, LS_WIPE_ONCE, true},
      {"three passes, empty file", L"", L"empty", 0, LS_WIPE_THREE, false},
      {"three passes beyond MAX_PATH", deep, L"long.bin", 3000, LS_WIPE_THREE, false},
  };
  // What the file held after the last pass, read through the wipe's own handle.
  std::string overwritten;
  bool probed = false;
  // Reads up to 1 MiB from the start through the wipe's own handle, which covers the largest case
  // of 200017 bytes.
  SetLSWipeProbe([&](HANDLE file) {
    probed = true;
    overwritten.assign(1 << 20, '\0');
    DWORD got = 0;
    LARGE_INTEGER start{};
    SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
    ReadFile(file, overwritten.data(), static_cast<DWORD>(overwritten.size()), &got, nullptr);
    overwritten.resize(got);
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases with no folder share the "wipe" folder, so CreateDir must also succeed when the folder
    // already exists.
    const std::wstring folder = c.folder.empty() ? Path(L"wipe") : Path(c.folder);
    ASSERT_TRUE(file_->CreateDir(folder));
    const std::wstring path = folder + L"\\" + c.name;
    const std::string content(c.size, 'S');
    Write(path, content, c.readOnly);
    probed = false;

    EXPECT_TRUE(file_->RmvFile(path, c.level));
    EXPECT_EQ(Names(folder), std::vector<std::wstring>{});
    // Only levels above zero overwrite, so only they call the probe.
    EXPECT_EQ(probed, c.level > 0);
    if (c.level > 0) {
      // The last pass: zeros after one, random bytes after three.
      EXPECT_EQ(overwritten.size(), std::min<size_t>(c.size, 1 << 20));
      const size_t left = static_cast<size_t>(std::count(overwritten.begin(), overwritten.end(), 'S'));
      if (c.level == LS_WIPE_ONCE) {
        EXPECT_EQ(overwritten, std::string(c.size, '\0'));
      }
      // Random bytes may still contain some 'S' by chance, so up to size/64 are allowed. For
      // 200017 bytes that is 3125, and for an empty file there must be none.
      EXPECT_LT(left, c.size / 64 + 1) << "the content is overwritten";
    }
  }
  SetLSWipeProbe(nullptr);
  EXPECT_FALSE(owner_->ErrHandler()->HasError());
}

TEST_F(FileTest, TreeWipeOfManyFilesOverwritesEachBeforeItsNameGoes) {
  // More files than the removal finishes at a time, in two folders; one file
  // is held open by someone else and stays, with its folder.
  const std::wstring tree = Path(L"many");
  ASSERT_TRUE(file_->CreateDir(tree + L"\\Unterordner Ω"));
  constexpr int kFiles = 150;
  std::wstring held;
  for (int i = 0; i < kFiles; ++i) {
    // Odd-numbered files go into the subfolder, so f77 ends up there.
    const std::wstring folder = i % 2 ? tree + L"\\Unterordner Ω" : tree;
    const std::wstring path = folder + L"\\f" + std::to_wstring(i) + L".txt";
    Write(path, std::string(1000 + i, 'S'));
    if (i == 77) held = path;
  }
  // Opened with read sharing only, so the wipe can neither overwrite nor delete it.
  const TLSHandle other(CreateFileW(LSLongPath(held).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(other);
  // Every file seen after its last pass, while its name is still there.
  std::vector<std::string> seen;
  bool allNamed = true;
  SetLSWipeProbe([&](HANDLE file) {
    // Pre-filled with 1 so that bytes the read misses cannot pass as wiped zeros.
    std::string content(4096, '\1');
    DWORD got = 0;
    LARGE_INTEGER start{};
    SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
    ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &got, nullptr);
    content.resize(got);
    seen.push_back(content);
    wchar_t name[MAX_PATH * 2];
    // GetFinalPathNameByHandleW still giving a ".txt" name shows the file was overwritten before
    // it was renamed or deleted.
    allNamed = allNamed && GetFinalPathNameByHandleW(file, name, MAX_PATH * 2, 0) > 0 &&
               std::wstring(name).ends_with(L".txt");
  });
  // The call returns false because of the held file, yet it carries on with all the others.
  EXPECT_FALSE(TLSTree(owner_.get()).DoRemoveDirs(tree, LS_WIPE_ONCE, true));
  SetLSWipeProbe(nullptr);
  // Every file except the held one reached its last pass.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kFiles - 1));
  for (const std::string& content : seen) EXPECT_EQ(content, std::string(content.size(), '\0'));
  EXPECT_TRUE(allNamed);
  // The subfolder stays because it still holds f77.txt.
  EXPECT_EQ(Names(tree), std::vector<std::wstring>{L"Unterordner Ω"});
  EXPECT_EQ(Names(tree + L"\\Unterordner Ω"), std::vector<std::wstring>{L"f77.txt"});
  EXPECT_EQ(Read(held), std::string(1077, 'S'));
  // Clears the expected failure so it does not carry into later checks.
  ClearLSError(owner_->ErrHandler());
}

TEST_F(FileTest, RmvFileNeverOverwritesContentThatIsNotThisNamesAlone) {
  // A second name of another file's content (a hard link) put where a plain copy
  // was expected: the wipe removes the name, the other file keeps its content.
  const std::wstring victim = Path(L"victim.txt");
  Write(victim, "precious");
  const std::wstring planted = Path(L"planted.txt");
  // The planted name shares the victim's content, so overwriting it would destroy the victim.
  ASSERT_TRUE(CreateHardLinkW(LSLongPath(planted).c_str(), LSLongPath(victim).c_str(), nullptr));
  bool overwritten = false;
  SetLSWipeProbe([&](HANDLE) { overwritten = true; });
  EXPECT_TRUE(file_->RmvFile(planted, LS_WIPE_THREE));
  EXPECT_FALSE(overwritten);
  EXPECT_EQ(Names(dir_), std::vector<std::wstring>{L"victim.txt"});
  EXPECT_EQ(Read(victim), "precious");

  // A folder wiped whole with such a name inside.
  const std::wstring tree = Path(L"tree");
  ASSERT_TRUE(file_->CreateDir(tree));
  ASSERT_TRUE(CreateHardLinkW(LSLongPath(tree + L"\\copy.txt").c_str(), LSLongPath(victim).c_str(), nullptr));
  EXPECT_TRUE(TLSTree(owner_.get()).DoRemoveDirs(tree, LS_WIPE_THREE, true));
  EXPECT_FALSE(overwritten);
  EXPECT_EQ(Read(victim), "precious");

  // The same for a symbolic link to a file, where the system can make one.
  const std::wstring link = Path(L"link.txt");
  // Making the link may need privileges the test lacks. When the link is not made, or is not a
  // reparse point, the test skips.
  const bool made =
      CreateSymbolicLinkW(link.c_str(), victim.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD linkAttributes = GetFileAttributesW(link.c_str());
  if (!made || linkAttributes == INVALID_FILE_ATTRIBUTES ||
      !(linkAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // The probe is reset first because GTEST_SKIP returns from the test.
    SetLSWipeProbe(nullptr);
    DeleteFileW(link.c_str());
    GTEST_SKIP() << "this system cannot make file links";
  }
  EXPECT_TRUE(file_->RmvFile(link, LS_WIPE_THREE));
  SetLSWipeProbe(nullptr);
  EXPECT_FALSE(overwritten);
  EXPECT_EQ(Names(dir_), std::vector<std::wstring>{L"victim.txt"});
  EXPECT_EQ(Read(victim), "precious");
}

TEST_F(FileTest, ListedNamesAreReachedAsTheyStand) {
  // "x." made through the long form beside "x": the system's own form of the
  // name would mean "x".
  ASSERT_TRUE(file_->CreateDir(Path(L"x")));
  Write(Path(L"x\\keep.txt"), "keep");
  // Made through the long form so the trailing dot stays part of the name.
  ASSERT_TRUE(CreateDirectoryW((LSLongPath(dir_) + L"\\x.").c_str(), nullptr));
  EXPECT_EQ(LSLongPathOf(dir_, L"x."), LSLongPath(dir_) + L"\\x.");
  // The removal must reach "x." itself and leave "x" and its file alone.
  EXPECT_TRUE(TLSTree(owner_.get()).DoRemoveDirs(LSLongPathOf(dir_, L"x."), LS_WIPE_DELETE, true));
  EXPECT_EQ(Names(dir_), std::vector<std::wstring>{L"x"});
  EXPECT_EQ(Read(Path(L"x\\keep.txt")), "keep");
}

TEST_F(FileTest, PrivateFoldersAreForTheUserAndSystemAlone) {
  // The access list as the system reports it, in SDDL form.
  auto dacl = [](const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
      return std::wstring(L"<unreadable>");
    }
    wchar_t* text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                         DACL_SECURITY_INFORMATION, &text, nullptr);
    std::wstring result = text ? text : L"";
    LocalFree(text);
    LocalFree(descriptor);
    return result;
  };
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  const std::wstring user = LSTokenUserSid(token);
  CloseHandle(token);
  ASSERT_FALSE(user.empty());
  // A protected list (P) granting full access (FA), inherited by files and folders (OICI), to the
  // current user and to SYSTEM only.
  const std::wstring wanted = L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;SY)";
  EXPECT_EQ(LSPrivateFolderSddl(), wanted);

  const std::wstring fresh = Path(L"parent\\TEMPBOX");  // below a parent that does not exist yet
  const std::wstring found = Path(L"found");            // made before, open to everyone
  // A folder open to everyone (WD), which CreatePrivateDir must lock down in place.
  TLSSecurityAttributes open(L"D:(A;OICI;FA;;;WD)");
  ASSERT_TRUE(CreateDirectoryW(found.c_str(), open.get()));
  // The parent does not exist, so CreatePrivateDir must create it too.
  ASSERT_TRUE(file_->CreatePrivateDir(fresh));
  ASSERT_TRUE(file_->CreatePrivateDir(found));
  EXPECT_TRUE(file_->DirExist(fresh));
  Write(found + L"\\copy.txt", "plain");

  // Read back where the system keeps a folder's list as it was set (Wine keeps
  // neither the protection nor a list set on a folder that exists).
  const std::wstring probe = Path(L"probe");
  TLSSecurityAttributes probeList(wanted);
  ASSERT_TRUE(CreateDirectoryW(probe.c_str(), probeList.get()));
  if (dacl(probe) != wanted) GTEST_SKIP() << "this system does not keep folder access lists as set";
  EXPECT_EQ(dacl(fresh), wanted);
  EXPECT_EQ(dacl(found), wanted);
  // A file in it inherits the list.
  EXPECT_NE(dacl(found + L"\\copy.txt").find(user), std::wstring::npos);
  EXPECT_EQ(dacl(found + L"\\copy.txt").find(L"WD"), std::wstring::npos);
}

// A folder for plain copies that someone else prepared is never used: not one
// of another owner (named by the hook as if another user had made it, before
// or at the very moment we make it), nor a link to a place of our own. SYSTEM
// and the administrators own folders that the user may use.
TEST_F(FileTest, PrivateFoldersRefuseWhatSomeoneElsePrepared) {
  const std::wstring stranger = L"S-1-5-21-1004336348-1177238915-682003330-1001";
  struct Case {
    const wchar_t* name;
    std::wstring owner;  // as the hook names it; empty: as the system reports it
    bool madeBefore;
    bool used;
  };
  const Case cases[] = {
      {L"foreign", stranger, true, false},
      {L"foreign at the same moment", stranger, false, false},
      {L"system", L"S-1-5-18", true, true},
      {L"administrators", L"S-1-5-32-544", true, true},
      {L"own", L"", true, true},
      {L"own and new", L"", false, true},
  };
  std::vector<std::wstring> asked;
  // Reports the case's owner for a known folder and otherwise what the system found, so cases with
  // no owner keep their real one.
  SetLSFolderOwnerHook([&](const std::wstring& folder, const std::wstring& found) {
    asked.push_back(folder);
    for (const Case& c : cases) {
      if (folder == Path(c.name) && !c.owner.empty()) return c.owner;
    }
    return found;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << LSU8(c.name));
    const std::wstring folder = Path(c.name);
    if (c.madeBefore) {
      ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    }
    ClearLSError(owner_->ErrHandler());
    EXPECT_EQ(file_->CreatePrivateDir(folder), c.used);
    // The owner is checked both for a folder made here and for one found already existing.
    EXPECT_EQ(asked.back(), folder);  // checked whether made now or before
    // A refused folder stays in place; it is only left unused.
    EXPECT_TRUE(file_->DirExist(folder));
    if (!c.used) {
      TLSErrorInfo error;
      ASSERT_TRUE(GetLSError(owner_->ErrHandler(), &error));
      EXPECT_NE(error.detail.find(folder), std::wstring::npos) << LSU8(error.detail);
      EXPECT_NE(error.detail.find(L"belongs to another user"), std::wstring::npos) << LSU8(error.detail);
    }
  }
  SetLSFolderOwnerHook(nullptr);
}

TEST_F(FileTest, PrivateFoldersRefuseLinks) {
  const std::wstring elsewhere = Path(L"elsewhere");
  ASSERT_TRUE(file_->CreateDir(elsewhere));
  Write(elsewhere + L"\\keep.txt", "keep");
  const std::wstring link = Path(L"TEMPBOX");
  if (!testfiles::MakeFolderLink(link, elsewhere)) {
    GTEST_SKIP() << "this system cannot make folder links";
  }
  ClearLSError(owner_->ErrHandler());
  EXPECT_FALSE(file_->CreatePrivateDir(link));
  TLSErrorInfo error;
  ASSERT_TRUE(GetLSError(owner_->ErrHandler(), &error));
  EXPECT_NE(error.detail.find(link), std::wstring::npos) << LSU8(error.detail);
  EXPECT_NE(error.detail.find(L"link"), std::wstring::npos) << LSU8(error.detail);
  // The link's target and its contents stay as they were.
  EXPECT_EQ(testfiles::NamesIn(elsewhere), std::vector<std::wstring>{L"keep.txt"});
}

TEST_F(FileTest, RmvFileFailsOnMissingAndOpenFiles) {
  for (int level : {LS_WIPE_DELETE, LS_WIPE_THREE}) {
    SCOPED_TRACE(level);
    ClearLSError(owner_->ErrHandler());
    EXPECT_FALSE(file_->RmvFile(Path(L"missing.txt"), level));
    EXPECT_EQ(RecordedCode(L"TLSFile::RmvFile failed!"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // Open elsewhere without delete sharing: the file stays as it was.
    const std::wstring path = Path(L"open " + std::to_wstring(level) + L".txt");
    // Read-only as well, so a failed delete can be seen to keep that attribute.
    Write(path, "keep me", true);
    // No FILE_SHARE_DELETE, so deleting the file is refused with a sharing violation.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ClearLSError(owner_->ErrHandler());
    EXPECT_FALSE(file_->RmvFile(path, level));
    EXPECT_EQ(RecordedCode(L"TLSFile::RmvFile failed!"), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(h);
    EXPECT_EQ(Read(path), "keep me");
    // The read-only attribute is still set after the failed delete.
    EXPECT_TRUE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY);
  }
}

TEST_F(FileTest, FoldersNamesAndSizes) {
  const std::wstring nested = Path(L"a\\b\\Ω c");
  EXPECT_TRUE(file_->CreateDir(nested));
  // A trailing backslash on an existing folder is accepted too.
  EXPECT_TRUE(file_->CreateDir(nested + L"\\"));
  EXPECT_TRUE(file_->DirExist(nested));
  EXPECT_FALSE(file_->FileExists(nested));

  const std::wstring path = nested + L"\\Grüße.txt";
  Write(path, std::string(12345, 'x'));
  EXPECT_TRUE(file_->FileExists(path));
  EXPECT_FALSE(file_->IsDirectory(path));
  uint64_t size = 0;
  EXPECT_TRUE(file_->FileSize(path, &size));
  EXPECT_EQ(size, 12345u);
  TLSFilAttr attr;
  ASSERT_TRUE(file_->GetFilAttr(path, &attr));
  EXPECT_FALSE(attr.dwAttributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_NE(attr.ftLastWriteTime.dwLowDateTime | attr.ftLastWriteTime.dwHighDateTime, 0u);

  // A file in the way of a folder.
  ClearLSError(owner_->ErrHandler());
  // The path is a file, so no folder can be made below it.
  EXPECT_FALSE(file_->CreateDir(path + L"\\sub"));
  EXPECT_NE(RecordedCode(L"TLSFile::CreateDir failed!"), 0u);

  // Renames never replace.
  const std::wstring other = nested + L"\\other.txt";
  Write(other, "other");
  ClearLSError(owner_->ErrHandler());
  // RenameFile refuses an existing target with ERROR_ALREADY_EXISTS and leaves that target's
  // content alone.
  EXPECT_FALSE(file_->RenameFile(path, other));
  EXPECT_EQ(RecordedCode(L"TLSFile::RenameFile failed!"), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(Read(other), "other");
  EXPECT_TRUE(file_->RenameFile(path, nested + L"\\日本.txt"));
  EXPECT_EQ(Names(nested), (std::vector<std::wstring>{L"other.txt", L"日本.txt"}));
}

TEST_F(FileTest, SlotListLayout) {
  std::vector<wchar_t> list;
  // LS_SLOT_CHARS - 1 characters leave exactly one place for the terminator.
  const std::wstring longest(LS_SLOT_CHARS - 1, L'p');
  EXPECT_TRUE(LSAppendSlot(&list, L"C:\\a.txt"));
  EXPECT_TRUE(LSAppendSlot(&list, longest));
  // One character more does not fit, and an empty name is refused too.
  EXPECT_FALSE(LSAppendSlot(&list, longest + L"q"));
  EXPECT_FALSE(LSAppendSlot(&list, L""));
  ASSERT_EQ(list.size(), 3 * LS_SLOT_CHARS);
  // The longest name's terminator sits in the last character of its slot.
  EXPECT_EQ(list[LS_SLOT_CHARS + longest.size()], L'\0');
  EXPECT_TRUE(std::all_of(list.end() - LS_SLOT_CHARS, list.end(), [](wchar_t c) { return !c; }));
  EXPECT_EQ(LSReadSlots(list), (std::vector<std::wstring>{L"C:\\a.txt", longest}));
  // The same layout seen as the exchanged slot records.
  const auto* slots = reinterpret_cast<const TLSLngFil*>(list.data());
  EXPECT_STREQ(slots[0].szFile, L"C:\\a.txt");
  // Only the first two slots are counted.
  EXPECT_EQ(LSSlotCount(list.data(), 2 * LS_SLOT_CHARS), 2u);
  // A slot without its terminator is no entry.
  std::vector<wchar_t> broken(LS_SLOT_CHARS, L'x');
  // A slot full of characters with no zero counts as no entry.
  EXPECT_EQ(LSSlotCount(broken.data(), broken.size()), 0u);
}

TEST_F(FileTest, GetFolderItemsListsFullPaths) {
  Write(Path(L"a.txt"), "a");
  Write(Path(L"Grüße Ω.amb"), "b");
  ASSERT_TRUE(file_->CreateDir(Path(L"sub")));
  Write(Path(L"sub\\inner.txt"), "c");

  struct Case {
    bool withFolders;
    std::vector<std::wstring> names;
  };
  const Case cases[] = {
      {false, {L"Grüße Ω.amb", L"a.txt"}},
      {true, {L"Grüße Ω.amb", L"a.txt", L"sub"}},
  };
  for (const auto& c : cases) {
    std::vector<wchar_t> slots;
    int count = -1;
    // A trailing backslash is accepted, and paths come back as full paths.
    ASSERT_TRUE(file_->GetFolderItems(dir_ + L"\\", &slots, &count, c.withFolders));
    ASSERT_EQ(count, static_cast<int>(c.names.size()));
    // One slot per item plus the closing slot.
    ASSERT_EQ(slots.size(), (c.names.size() + 1) * LS_SLOT_CHARS);
    std::vector<std::wstring> paths = LSReadSlots(slots);
    // Sorted because the listing's order is not checked.
    std::sort(paths.begin(), paths.end());
    std::vector<std::wstring> want;
    for (const auto& name : c.names) want.push_back(Path(name));
    EXPECT_EQ(paths, want);
    int onlyCount = -1;
    // With no slot vector only the count is returned.
    EXPECT_TRUE(file_->GetFolderItems(dir_, nullptr, &onlyCount, c.withFolders));
    EXPECT_EQ(onlyCount, count);
  }

  std::vector<wchar_t> slots;
  int count = -1;
  ASSERT_TRUE(file_->GetFolderItems(Path(L"sub\\"), &slots, &count, true));
  // The listing is not recursive: sub's own listing holds inner.txt, while the listing of its
  // parent does not.
  EXPECT_EQ(LSReadSlots(slots), std::vector<std::wstring>{Path(L"sub\\inner.txt")});

  ClearLSError(owner_->ErrHandler());
  EXPECT_FALSE(file_->GetFolderItems(Path(L"missing"), &slots, &count, true));
  EXPECT_NE(RecordedCode(L"TLSFile::GetFolderItems failed!"), 0u);
}

TEST_F(FileTest, GetFolderItemsRefusesPathsThatDoNotFit) {
  // A folder deep enough that a file name can make the full path 510 or 511 long.
  const std::wstring folder = dir_ + L"\\" + std::wstring(150, L'f') + L"\\" + std::wstring(150, L'g');
  ASSERT_TRUE(file_->CreateDir(folder));
  // Chosen so folder, backslash and name come to LS_SLOT_CHARS - 1 characters, the longest path a
  // slot holds with its terminator.
  const size_t nameLength = LS_SLOT_CHARS - 1 - folder.size() - 1;
  // A single file name must stay short enough for the file system to create it.
  ASSERT_LE(nameLength, 250u);
  const std::wstring fits = folder + L"\\" + std::wstring(nameLength, L'n');
  Write(fits, "fits");
  std::vector<wchar_t> slots;
  int count = -1;
  ASSERT_TRUE(file_->GetFolderItems(folder, &slots, &count, false));
  EXPECT_EQ(LSReadSlots(slots), std::vector<std::wstring>{fits});

  // One character too long for a slot.
  Write(fits + L"x", "too long");
  // The 7 'z' characters and the count of -1 show that a failed listing changes neither output.
  slots.assign(7, L'z');
  count = -1;
  ClearLSError(owner_->ErrHandler());
  EXPECT_FALSE(file_->GetFolderItems(folder, &slots, &count, false));
  // Counting only fails as well, because the count would include an item that cannot be listed.
  EXPECT_FALSE(file_->GetFolderItems(folder, nullptr, &count, false));
  EXPECT_EQ(RecordedCode(L"TLSFile::GetFolderItems failed!"), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(slots, std::vector<wchar_t>(7, L'z'));
  EXPECT_EQ(count, -1);
}

TEST_F(FileTest, DoRemoveDirsRemovesTreesAndGoesOnPastFailures) {
  const std::wstring root = Path(L"tree");
  ASSERT_TRUE(file_->CreateDir(root + L"\\sub\\Grüße Ω"));
  ASSERT_TRUE(file_->CreateDir(root + L"\\empty"));
  Write(root + L"\\a.txt", "a");
  Write(root + L"\\sub\\b.txt", "b", true);
  Write(root + L"\\sub\\Grüße Ω\\日本.txt", std::string(70000, 'c'));
  TLSTree tree(owner_.get());

  // Everything below goes, the root stays.
  EXPECT_TRUE(tree.DoRemoveDirs(root + L"\\", LS_WIPE_THREE, false));
  EXPECT_EQ(Names(root), std::vector<std::wstring>{});

  // An open file stays, with the folders on its way; everything else goes.
  ASSERT_TRUE(file_->CreateDir(root + L"\\x\\y"));
  ASSERT_TRUE(file_->CreateDir(root + L"\\z"));
  Write(root + L"\\x\\y\\open.txt", "open");
  Write(root + L"\\x\\gone.txt", "gone");
  Write(root + L"\\z\\gone.txt", "gone");
  // Opened without delete sharing, so this file and the folders on its way cannot be removed.
  HANDLE h = CreateFileW((root + L"\\x\\y\\open.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ClearLSError(owner_->ErrHandler());
  // Fails with a sharing violation but still removes z and x\gone.txt.
  EXPECT_FALSE(tree.DoRemoveDirs(root, LS_WIPE_DELETE, true));
  EXPECT_EQ(RecordedCode(L"TLSTree::DoRemoveDirs failed!"), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(h);
  EXPECT_EQ(Names(root), std::vector<std::wstring>{L"x"});
  EXPECT_EQ(Names(root + L"\\x"), std::vector<std::wstring>{L"y"});
  EXPECT_EQ(Read(root + L"\\x\\y\\open.txt"), "open");

  // With the handle closed, the rest of the tree goes.
  EXPECT_TRUE(tree.DoRemoveDirs(root, LS_WIPE_DELETE, true));
  EXPECT_FALSE(file_->DirExist(root));
  ClearLSError(owner_->ErrHandler());
  // A root that no longer exists is a failure.
  EXPECT_FALSE(tree.DoRemoveDirs(root, LS_WIPE_DELETE, true));
  EXPECT_NE(RecordedCode(L"TLSTree::DoRemoveDirs failed!"), 0u);
}

TEST_F(FileTest, DoRemoveDirsLeavesLinkTargetsAlone) {
  const std::wstring outside = Path(L"outside");
  const std::wstring root = Path(L"tree");
  ASSERT_TRUE(file_->CreateDir(outside));
  ASSERT_TRUE(file_->CreateDir(root));
  Write(outside + L"\\keep.txt", "keep");
  const std::wstring link = root + L"\\link";
  // Skips when the link cannot be made or is not a reparse point.
  if (!CreateSymbolicLinkW(link.c_str(), outside.c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      !(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) ||
      GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "this system cannot make folder links";
  }
  // Removing the tree removes the link but not the folder it points to.
  EXPECT_TRUE(TLSTree(owner_.get()).DoRemoveDirs(root, LS_WIPE_THREE, true));
  EXPECT_FALSE(file_->DirExist(root));
  EXPECT_EQ(Read(outside + L"\\keep.txt"), "keep");
}

// Content that differs from one position to the next over a long stretch.
std::string Pattern(size_t size) {
  std::string content(size, '\0');
  // The i/251 term shifts the repeating i*31 values, so the bytes do not recur every 256 positions
  // and a misplaced chunk shows up.
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 31 + i / 251);
  return content;
}

TEST_F(FileTest, ReaderGivesTheWholeFileWhateverTheRequestAndChunkSizes) {
  struct Case {
    size_t size, chunk, request;
  };
  const Case cases[] = {
      {0, 1 << 20, 16},                   // empty
      {1000, 7, 64},                      // many small reads make up one request
      {1000, 1 << 20, 1000},              // a request ends exactly at the end
      {1000, 1000, 999},                  // the end falls inside the second request
      {(3 << 20) + 5, 1 << 20, 5 << 20},  // one request larger than the chunk and the file
      {4096, MAXDWORD, 1500},             // no limit below the request
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << ", chunk " << c.chunk << ", request "
                                    << c.request);
    const std::wstring path = Path(L"data" + std::to_wstring(++n));
    Write(path, Pattern(c.size));
    TLSFileReader::TOptions options;
    // The largest amount each underlying read asks for; MAXDWORD sets no limit below the request.
    options.chunk = c.chunk;
    TLSFileReader reader(path, options);
    ASSERT_TRUE(reader) << GetLastError();
    EXPECT_EQ(ReadAll(reader, c.request), Pattern(c.size));
    size_t got = 1;
    uint8_t more;
    // A read past the end succeeds and returns 0 bytes.
    EXPECT_TRUE(reader.Read(&more, 1, &got));  // past the end: nothing, and no failure
    EXPECT_EQ(got, 0u);
  }
}

TEST_F(FileTest, ReaderSharingDecidesWhoMayWriteOrRename) {
  const std::wstring path = Path(L"shared.bin");
  Write(path, "shared content");
  {
    // A file that another program still writes stays closed to the default reader.
    HANDLE writer =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    TLSFileReader refused(path);
    EXPECT_FALSE(refused);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    TLSFileReader::TOptions tolerant;
    tolerant.share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // A reader that also shares writing can open beside the writer.
    EXPECT_TRUE(TLSFileReader(path, tolerant));
    CloseHandle(writer);
  }
  {
    // While the default reader holds the file, nobody writes or renames it.
    TLSFileReader reader(path);
    ASSERT_TRUE(reader);
    HANDLE writer =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    // The default reader shares neither writing nor deleting, so other writers and renames are
    // refused.
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_FALSE(MoveFileW(path.c_str(), Path(L"moved.bin").c_str()));
  }
  {
    TLSFileReader::TOptions renamable;
    renamable.share = FILE_SHARE_READ | FILE_SHARE_DELETE;
    renamable.longPath = false;
    TLSFileReader reader(path, renamable);
    ASSERT_TRUE(reader);
    // With FILE_SHARE_DELETE the file can be renamed while open, and the handle still reads the
    // content afterwards.
    EXPECT_TRUE(MoveFileW(path.c_str(), Path(L"moved.bin").c_str()));
    EXPECT_EQ(ReadAll(reader, 4), "shared content");
  }
}

TEST_F(FileTest, ReaderOpenFailureKeepsItsReason) {
  struct Case {
    std::wstring path;
    DWORD code;
  };
  const Case cases[] = {
      {Path(L"missing.bin"), ERROR_FILE_NOT_FOUND},
      {Path(L"no folder\\missing.bin"), ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    for (bool longPath : {true, false}) {
      TLSFileReader::TOptions options;
      options.longPath = longPath;
      SetLastError(0);
      TLSFileReader reader(c.path, options);
      EXPECT_FALSE(reader);
      // The system's reason for the failed open survives in both path forms.
      EXPECT_EQ(GetLastError(), c.code) << LSU8(c.path) << ", long path " << longPath;
    }
  }
}

TEST_F(FileTest, ReaderReadsSmallFilesWholeUpToALimit) {
  struct Case {
    size_t size;
    uint64_t maxBytes;
    DWORD error;  // 0: read
  };
  const Case cases[] = {
      {0, 0, 0},
      {4096, 4096, 0},
      {4097, 4096, ERROR_FILE_TOO_LARGE},
      {(1 << 20) + 3, 1 << 21, 0},  // more than one read
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << ", limit " << c.maxBytes);
    const std::wstring path = Path(L"whole" + std::to_wstring(++n));
    Write(path, Pattern(c.size));
    TLSFileReader reader(path);
    ASSERT_TRUE(reader);
    std::string content;
    SetLastError(0);
    // Succeeds only when the file is no larger than maxBytes; 4097 bytes against a 4096 limit
    // fails with ERROR_FILE_TOO_LARGE.
    EXPECT_EQ(reader.ReadWhole(&content, c.maxBytes), c.error == 0);
    if (c.error) {
      EXPECT_EQ(GetLastError(), c.error);
    } else {
      EXPECT_EQ(content, Pattern(c.size));
    }
  }
}

TEST_F(FileTest, ReaderReadsBeyondMaxPath) {
  const std::wstring folder = Path(std::wstring(120, L'a') + L"\\" + std::wstring(120, L'b'));
  ASSERT_TRUE(file_->CreateDir(folder));
  const std::wstring path = folder + L"\\deep.bin";
  // Makes sure the path really is longer than MAX_PATH.
  ASSERT_GT(path.size(), static_cast<size_t>(MAX_PATH));
  Write(path, Pattern(3000));
  TLSFileReader reader(path);
  ASSERT_TRUE(reader) << GetLastError();
  EXPECT_EQ(ReadAll(reader, 1024), Pattern(3000));
}

}  // namespace
