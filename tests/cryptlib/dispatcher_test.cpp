// The dispatcher (TOstrelThread and TOstrelCrypt) over the whole table of menu
// commands, the plain flag, the drive warning and the mail hand-off rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "ambrel/keyfile.h"
#include "cert_paths.h"
#include "fixture.h"
#include "kvr/tools.h"
#include "ls/path.h"
#include "ls/process_stamp.h"
#include "ostrelcrypt.h"
#include "ostrelthread.h"
#include "password_paths.h"

namespace {

using namespace cryptlib_test;
using kvrcrypt::TOstrelThread;

// Runs while a request takes on a file (the caller's per-file callback).
std::function<void()> g_onFile;
BOOL WINAPI OnFile(const wchar_t*, const wchar_t*, DWORD, DWORD, BOOL*, DWORD, DWORD, BYTE*) {
  if (g_onFile) g_onFile();
  return TRUE;
}

struct Dispatcher : CryptFixture {
  struct Outcome {
    bool ok = true, cancelled = true;
    std::vector<std::wstring> messages;
    std::vector<KVRDlgKind> dialogs;
  };
  Outcome Run(DWORD code, const std::vector<std::wstring>& selection, bool plain = false,
              std::optional<std::wstring> password = std::nullopt) {
    messages.clear();
    dialogs.clear();
    Outcome o;
    TOstrelThread thread(owner);
    o.ok = thread.DoExecuteCrypt(code, selection, {}, password, &o.cancelled, plain, std::nullopt, nullptr);
    o.messages = MessageTexts();
    o.dialogs = dialogs;
    return o;
  }
};

TEST_F(Dispatcher, EveryMenuCommandWithAndWithoutASelection) {
  const std::wstring file = MakeFile(L"Grüße.txt");
  const std::wstring zip = MakeFile(L"Archive.zip");
  // The certificate operations name the file and what is wrong with it (no
  // certificates in this store, no message of theirs); packing asks for
  // recipients first.
  const std::wstring certFailure = file + L": ";
  // Paste with nothing on the clipboard.
  const std::wstring pasteFailed = L"The files could not be pasted.";
  ASSERT_TRUE(TOstrelTools(owner, false).DoClearCliboard());
  // What the user is told with a selection; without one every command fails
  // with nothing shown. (The tools' dialogs, 18 to 20, 30 and 32, below.)
  struct Case {
    DWORD code;
    std::wstring selected;
    std::wstring message;     // the start of the one message shown; empty: none
    bool zipName = false;     // zips first: the zip's name is asked, and that dialog is cancelled here
    bool wipe = false;        // the wipe dialog is shown (also without a selection), and cancelled here
    bool recipients = false;  // the certificate manager asks for recipients, and is cancelled here
  };
  std::vector<Case> cases = {
      {0, file, L""},
      {1, file, L"", false, true},
      {2, file, L"", true},
      {3, file, L"", false, false, true},
      {21, folder.wstring(), pasteFailed},
      {31, file, L"Execute Operation with one or more objects failed!"},
      {31, zip, L"Execute Operation with one or more objects failed!"},  // no zip inside
      {33, folder.wstring(), pasteFailed},
      {34, folder.wstring(), pasteFailed},
      {35, file, L""},
      {99, file, L""},
      {110, file, L""},
  };
  for (DWORD code : {4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 27, 28, 29, 109}) {
    cases.push_back({code, file, certFailure});
  }
  cases.push_back({12, file, L"", false, false, true});  // recipients are chosen first
  for (DWORD code : {14, 16, 24}) cases.push_back({code, file, L"", true});
  for (DWORD code : {14, 16}) {
    cases.push_back({code, zip, zip + L": "});  // a zip already: its base operation runs on it, no zip
  }
  for (DWORD code : {23, 25, 26}) {
    cases.push_back({code, file, L"The current file 'Grüße.txt' is not a valid SYMM-CRYPT-FILE (CR2)"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const Outcome with = Run(c.code, {c.selected});
    EXPECT_FALSE(with.ok);
    EXPECT_EQ(with.cancelled, c.zipName || c.wipe || c.recipients);  // a failure is no cancel
    const std::vector<KVRDlgKind> wipeDialog =
        c.wipe ? std::vector<KVRDlgKind>{KVRDLG_KIND_WIPE} : std::vector<KVRDlgKind>{};
    std::vector<KVRDlgKind> shown = wipeDialog;
    if (c.zipName) shown = {KVRDLG_KIND_SAVE_AS};
    if (c.recipients) shown = {KVRDLG_KIND_CERTIFICATES};
    EXPECT_EQ(with.dialogs, shown);
    if (c.message.empty()) {
      EXPECT_TRUE(with.messages.empty()) << LSU8(with.messages.front());
    } else {
      ASSERT_EQ(with.messages.size(), 1u);  // one message, never a second general one
      EXPECT_EQ(with.messages.front().rfind(c.message, 0), 0u) << LSU8(with.messages.front());
    }

    const Outcome without = Run(c.code, {});
    EXPECT_FALSE(without.ok);
    EXPECT_EQ(without.dialogs, wipeDialog);  // nothing selected: the free space
    EXPECT_TRUE(without.messages.empty());
  }
  // Encrypting with a password asks for one (a new one) first; no answer cancels.
  const Outcome encrypt = Run(22, {file});
  EXPECT_FALSE(encrypt.ok);
  EXPECT_TRUE(encrypt.cancelled);
  EXPECT_EQ(encrypt.dialogs, std::vector<KVRDlgKind>{KVRDLG_KIND_FILE_PASSWORD});
  EXPECT_TRUE(encrypt.messages.empty());
  // A zip already is encrypted with a password as it is: the password comes first.
  const Outcome encryptZip = Run(24, {zip});
  EXPECT_FALSE(encryptZip.ok);
  EXPECT_TRUE(encryptZip.cancelled);
  EXPECT_EQ(encryptZip.dialogs, std::vector<KVRDlgKind>{KVRDLG_KIND_FILE_PASSWORD});
  EXPECT_TRUE(encryptZip.messages.empty());
  // Nothing selected was touched.
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::exists(zip));
}

TEST_F(Dispatcher, TheToolsOpenTheirDialogsAndACancelThereIsNoFailure) {
  const std::wstring file = MakeFile(L"a.txt");
  const struct {
    DWORD code;
    bool selected;
    KVRDlgKind dialog;
  } cases[] = {
      {18, true, KVRDLG_KIND_CRYPT_ASSISTANT},  {19, true, KVRDLG_KIND_CRYPT_ASSISTANT},
      {20, true, KVRDLG_KIND_CRYPT_ASSISTANT},  {18, false, KVRDLG_KIND_CRYPT_ASSISTANT},
      {20, false, KVRDLG_KIND_CRYPT_ASSISTANT}, {30, true, KVRDLG_KIND_FIND_FILE},
      {32, true, KVRDLG_KIND_DUPLICATES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const Outcome o = Run(c.code, c.selected ? std::vector<std::wstring>{file} : std::vector<std::wstring>{});
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(o.cancelled);
    EXPECT_EQ(o.dialogs, std::vector<KVRDlgKind>{c.dialog});
    EXPECT_TRUE(o.messages.empty()) << LSU8(o.messages.front());
  }
}

TEST_F(Dispatcher, AWeakPasswordEndsEncryptionAsCancelledWithAHint) {
  for (DWORD code : {22u, 24u}) {
    const Outcome o = Run(code, {MakeFile(L"a.txt")}, false, L"password1");
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(o.cancelled);
    ASSERT_EQ(o.messages.size(), 1u);
    EXPECT_EQ(o.messages.front().rfind(L"This password is too weak.", 0), 0u);
  }
  // A weak password does not matter where none is set.
  const Outcome decrypt = Run(23, {MakeFile(L"a.txt.cr2")}, false, L"password1");
  EXPECT_EQ(decrypt.messages,
            std::vector<std::wstring>{L"The current file 'a.txt.cr2' is not a valid SYMM-CRYPT-FILE (CR2)"});
}

TEST_F(Dispatcher, AWholeDriveIsWarnedAboutExceptForWiping) {
  answer = IDNO;
  const Outcome sign = Run(5, {L"C:\\"});
  EXPECT_FALSE(sign.ok);
  EXPECT_TRUE(sign.cancelled);
  ASSERT_EQ(sign.messages.size(), 1u);
  EXPECT_EQ(sign.messages.front(), L"You selected the whole drive C:\\. Go on with every file on it?");

  const Outcome wipe = Run(1, {L"C:\\"});
  EXPECT_EQ(wipe.dialogs, std::vector<KVRDlgKind>{KVRDLG_KIND_WIPE});
  for (const std::wstring& text : wipe.messages) EXPECT_EQ(text.find(L"whole drive"), std::wstring::npos);
}

TEST_F(Dispatcher, AMessageIsNeverHiddenBehindTheProgressForm) {
  // The form stays on top of every other window: while a message waits for its
  // answer (and its thread dispatches messages, as a message box does) the form
  // steps aside.
  answer = IDNO;
  const std::pair<DWORD, std::wstring> cases[] = {{7, MakeFile(L"Grüße.txt")}, {5, L"C:\\"}};
  for (const auto& [code, selected] : cases) {
    SCOPED_TRACE(code);
    bool formOpen = false, formShown = true;
    onMessage = [&] {
      HWND form = FindWindowW(KVRDLG_CLASS_PROGRESS, nullptr);
      formOpen = form != nullptr;
      for (const ULONGLONG until = GetTickCount64() + 600; GetTickCount64() < until; Sleep(10)) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      }
      formShown = form && IsWindowVisible(form);
    };
    const Outcome o = Run(code, {selected});
    EXPECT_EQ(o.messages.size(), 1u);
    EXPECT_TRUE(formOpen);
    EXPECT_FALSE(formShown);
  }
}

TEST_F(Dispatcher, APlainRequestRunsPlainWithoutEverWritingTheUsersSettings) {
  // Before: some stored, some not; sources go after an encryption (the default).
  SetCrypt(L"SME_VIA_EMAIL", 1);
  SetCrypt(L"ZIP_FILE", 1);
  SetCrypt(L"UNZIP_FILE", 1);
  SetCrypt(L"REMOVE_SOURCEFILE_HYBRID", 0);
  const wchar_t* names[] = {
      L"SME_VIA_EMAIL",         L"ZIP_FILE", L"UNZIP_FILE", L"OPEN_FILES_ONLY", L"REMOVE_SOURCEFILE_HYBRID",
      L"REMOVE_SOURCEFILE_SYMM"};
  auto values = [&] {
    std::map<std::wstring, std::optional<DWORD>> v;
    for (const wchar_t* name : names) v[name] = Crypt(name);
    return v;
  };
  const auto before = values();
  std::map<std::wstring, std::optional<DWORD>> during;
  onMessage = [&] { during = values(); };

  // A request that fails, on the caller's thread and on a worker.
  for (DWORD thread : {0, 1}) {
    SCOPED_TRACE(thread);
    SetCrypt(L"EXECUTE_AS_THREAD", thread);
    during.clear();
    EXPECT_FALSE(Run(7, {MakeFile(L"a.txt")}, true).ok);
    EXPECT_EQ(during, before);
    EXPECT_EQ(values(), before);
  }
  SetCrypt(L"EXECUTE_AS_THREAD", 1);
  // All six stored now: an ordinary request writes the defaults it reads.
  SetCrypt(L"OPEN_FILES_ONLY", 0);
  SetCrypt(L"REMOVE_SOURCEFILE_SYMM", 1);
  const auto stored = values();

  // A plain encryption keeps its source, while an ordinary one that runs in
  // the middle of it (when it takes on its file) removes its own: the plain
  // request's settings never reach another request.
  kvrcrypt::SetNewPasswordKeyCost({1, 8 * 1024, 1});
  owner->SetFlag(LS_OWNER_FULL_SILENT, true);
  // Outside the temporary folder, whose files always go as plain copies.
  const std::filesystem::path elsewhere = L"C:\\crypt-plain-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring kept = MakeFile(L"plain.txt", 64, elsewhere),
                     removed = MakeFile(L"ordinary.txt", 64, elsewhere);
  const std::wstring password = L"Grüße aus Köln 2026!";
  bool ordinaryOk = false;
  std::map<std::wstring, std::optional<DWORD>> inTheMiddle;
  g_onFile = [&] {
    inTheMiddle = values();
    TOstrelThread other(owner);
    ordinaryOk = other.DoExecuteCrypt(22, {removed}, {}, password, nullptr, false, std::nullopt, nullptr);
  };
  TLSCryptOptions options{};
  options.bThreadAllowed = 1;
  KVRCRYPT_SET_CALLBACK(&options, OnFile);
  TOstrelThread thread(owner);
  const bool plainOk = thread.DoExecuteCrypt(22, {kept}, {}, password, nullptr, true, std::nullopt, &options);
  g_onFile = nullptr;
  owner->SetFlag(LS_OWNER_FULL_SILENT, false);
  kvrcrypt::SetNewPasswordKeyCost(ambrel::kDefaultKdfParams);
  EXPECT_TRUE(plainOk);
  EXPECT_TRUE(ordinaryOk);
  EXPECT_TRUE(std::filesystem::exists(kept + L".cr2"));
  EXPECT_TRUE(std::filesystem::exists(kept));
  EXPECT_TRUE(std::filesystem::exists(removed + L".cr2"));
  EXPECT_FALSE(std::filesystem::exists(removed));
  RemoveTree(elsewhere);
  EXPECT_EQ(inTheMiddle, stored);
  EXPECT_EQ(values(), stored);
}

// What a program prints on its standard output.
std::string OutputOf(std::wstring commandLine) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) return {};
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{sizeof startup};
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = write;
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(write);
  std::string output;
  if (started) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got) output.append(buffer, got);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(read);
  return output;
}

// The table is the one place that says what a command is: every row is found
// under its code, has its handler and a name of its own, and ambrel-crypt
// lists it under that name with its code.
TEST(MenuTable, EveryCommandHasAHandlerAndAmbrelCryptKnowsItsName) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  ASSERT_GT(n, 0u);
  const std::wstring tool = LSJoinPath(LSSplitPath(std::wstring(self, n)).folder, L"ambrel-crypt.exe");
  const std::string help = OutputOf(L"\"" + tool + L"\" --help");
  ASSERT_NE(help.find("operations (menu command):"), std::string::npos) << help;
  std::set<std::wstring> names;
  size_t rows = 0;
  for (const kvrcrypt::TMenuCode* row = kvrcrypt::MenuCodesBegin(); row != kvrcrypt::MenuCodesEnd(); ++row) {
    SCOPED_TRACE(row->code);
    ++rows;
    EXPECT_EQ(kvrcrypt::FindMenuCode(row->code), row);
    EXPECT_NE(row->run, nullptr);
    ASSERT_NE(row->name, nullptr);
    EXPECT_TRUE(names.insert(row->name).second) << LSU8(row->name);
    char line[128];
    std::snprintf(line, sizeof line, "  %-24s %3lu  ", LSU8(row->name).c_str(),
                  static_cast<unsigned long>(row->code));
    EXPECT_NE(help.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(rows, std::size(kvrcrypt::kMenuRows));
  EXPECT_EQ(kvrcrypt::FindMenuCode(0), nullptr);
}

TEST_F(Dispatcher, TheMailHandOffIsOnlyForOneFileAndNeverPlain) {
  struct Case {
    DWORD code;
    size_t selected;
    bool plain, setting, handOff;
  } const cases[] = {
      {3, 1, false, true, true},   {3, 2, false, true, false},  {3, 1, true, true, false},
      {3, 1, false, false, false}, {12, 1, false, true, false}, {7, 1, false, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kvrcrypt::IsSmeForWithEMail(c.code, c.selected, c.plain, c.setting), c.handOff)
        << c.code << " " << c.selected << " " << c.plain << " " << c.setting;
  }
}

TEST_F(Dispatcher, APackingForMailThatFailsLeavesNoPlainCopyInTheTemporaryFolder) {
  const std::wstring file = MakeFile(L"Grüße für Anna.txt", 3000);
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::filesystem::path copy = std::filesystem::path(temp) / L"kvr" / L"mailcrypt" /
                                     LSProcessStampText(LSCurrentProcessStamp()) / L"Grüße für Anna.txt";
  // Someone else's certificate as the recipient; the user has no signing
  // certificate in this store, so the packing of the copy fails.
  std::vector<KVRCryptCert> recipient(1);
  ASSERT_TRUE(kvrcrypt::RecordFromCert(
      testfiles::ReadBytes(testfiles::BesideProgram(L"keymgmt_store_certs\\stranger.der")), false,
      &recipient[0]));
  bool cancelled = true;
  kvrcrypt::TOstrelThread thread(owner);
  EXPECT_FALSE(
      thread.DoExecuteCrypt(3, {file}, recipient, std::nullopt, &cancelled, false, std::nullopt, nullptr));
  EXPECT_FALSE(cancelled);
  const std::vector<std::wstring> texts = MessageTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts.front().find(L"No Signature Certificate found!"), std::wstring::npos)
      << LSU8(texts.front());
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_TRUE(std::filesystem::exists(file));
}

// A caller without a person: the zip takes its proposed name, and questions
// have their default answers. Sources may be removed after an operation.
struct ZipDispatcher : Dispatcher {
  ZipDispatcher() {
    owner->SetFlag(LS_OWNER_FULL_SILENT, true);
    SetCrypt(L"REMOVE_SOURCEFILE_SYMM", 1);
    SetCrypt(L"REMOVE_SOURCEFILE_HYBRID", 1);
  }
  ~ZipDispatcher() override { owner->SetFlag(LS_OWNER_FULL_SILENT, false); }
  std::filesystem::path MakeTree() {
    const std::filesystem::path tree = folder / L"Grüße";
    MakeFile(L"a.txt", 10, tree);
    MakeFile(L"b.bin", 300000, tree / L"sub" / L"deeper Ω");
    std::filesystem::create_directories(tree / L"empty");
    return tree;
  }
  static std::vector<std::wstring> Listing(const std::filesystem::path& tree) {
    std::vector<std::wstring> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
      names.push_back(std::filesystem::relative(entry.path(), tree).wstring() + L" " +
                      (entry.is_directory() ? L"-" : std::to_wstring(entry.file_size())));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ZipDispatcher, ACompressedFolderUnzipsEqualIntoTheZipsFolderAndTheZipGoes) {
  const std::filesystem::path tree = MakeTree();
  const std::vector<std::wstring> before = Listing(tree);
  const Outcome zipped = Run(2, {tree.wstring()});
  ASSERT_TRUE(zipped.ok) << (zipped.messages.empty() ? "" : LSU8(zipped.messages.front()));
  const std::filesystem::path zip = folder / L"Grüße.zip";
  ASSERT_TRUE(std::filesystem::exists(zip));
  EXPECT_EQ(Listing(tree), before);  // compressing never removes its sources

  std::filesystem::rename(tree, folder / L"original");
  const Outcome unzipped = Run(31, {zip.wstring()});
  ASSERT_TRUE(unzipped.ok) << (unzipped.messages.empty() ? "" : LSU8(unzipped.messages.front()));
  EXPECT_EQ(Listing(tree), before);
  EXPECT_EQ(testfiles::ReadText((tree / L"a.txt").wstring()), std::string(10, 'x'));
  EXPECT_FALSE(std::filesystem::exists(zip));
}

TEST_F(ZipDispatcher, AnArchiveThatDoesNotUnpackWholeStaysAndItsRefusedEntryIsNamed) {
  const std::filesystem::path tree = MakeTree();
  ASSERT_TRUE(Run(2, {tree.wstring()}).ok);
  const std::filesystem::path zip = folder / L"Grüße.zip";
  // A folder stands where a file of the zip would go: that entry is refused
  // by name, the others are unpacked.
  std::filesystem::remove_all(tree);
  std::filesystem::create_directories(tree / L"a.txt");
  EXPECT_FALSE(Run(31, {zip.wstring()}).ok);
  TLSErrorInfo error;
  ASSERT_TRUE(GetLSError(owner->ErrHandler(), &error));
  EXPECT_NE((error.summary + L" " + error.detail).find(L"a.txt"), std::wstring::npos) << LSU8(error.detail);
  EXPECT_TRUE(std::filesystem::exists(zip));
  EXPECT_TRUE(std::filesystem::exists(tree / L"sub" / L"deeper Ω" / L"b.bin"));
}

TEST_F(ZipDispatcher, AZipFirstCommandThatFailsAfterTheZipKeepsTheSourcesAndLeavesNoZip) {
  const std::filesystem::path tree = MakeTree();
  const std::vector<std::wstring> before = Listing(tree);
  // Encrypting the zip is not possible in this test's installation: it fails
  // after the zip was made.
  const Outcome o = Run(16, {tree.wstring()});
  EXPECT_FALSE(o.ok);
  EXPECT_FALSE(o.cancelled);
  EXPECT_EQ(Listing(tree), before);
  EXPECT_FALSE(std::filesystem::exists(folder / L"Grüße.zip"));
}

TEST_F(ZipDispatcher, ASelectionOfOnlyEmptyFilesLeavesNoZip) {
  const std::wstring empty = MakeFile(L"empty.txt", 0);
  const Outcome o = Run(2, {empty});
  EXPECT_FALSE(o.ok);
  EXPECT_FALSE(std::filesystem::exists(folder / L"empty.txt.zip"));
  EXPECT_TRUE(std::filesystem::exists(empty));
}

// "Yes" to the overwrite question replaces the old zip only with a finished
// one: a zip that holds nothing leaves the old one as it was.
TEST_F(ZipDispatcher, AnOldZipIsReplacedOnlyByAFinishedOne) {
  struct Case {
    const char* what;
    size_t size;  // of the file zipped
    bool ok, replaced;
  } const cases[] = {{"only an empty file", 0, false, false}, {"a file", 10, true, true}};
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring file = MakeFile(L"data.txt", c.size);
    const std::wstring zip = file + L".zip";
    ASSERT_TRUE(testfiles::WriteBytes(zip, old));
    answer = IDYES;
    const Outcome o = Run(2, {file});
    TLSErrorInfo error;
    GetLSError(owner->ErrHandler(), &error);
    EXPECT_EQ(o.ok, c.ok) << LSU8(error.summary + L" " + error.detail);
    EXPECT_EQ(testfiles::ReadBytes(zip) != old, c.replaced);
    EXPECT_EQ(testfiles::FilesBelow(folder.wstring()),
              (std::vector<std::wstring>{L"data.txt", L"data.txt.zip"}));
  }
}

TEST_F(Dispatcher, CompressingNeverRemovesTheSources) {
  SetCrypt(L"REMOVE_SOURCEFILE_SYMM", 1);
  const std::wstring file = MakeFile(L"a.txt");
  const std::wstring temp = MakeFile(L"b.txt");
  Run(2, {file, temp});
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::exists(temp));
}

}  // namespace
