// The file commands without a window: a host plays the list, the selection,
// the questions and the file picker, over a box in a folder of this program's
// own. What the user would see is what the host was asked to show.
#include "explorer/box_commands.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cwchar>
#include <deque>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "box/temp_area.h"
#include "files.h"
#include "kvr/keymgmt.h"
#include "kvr/settings.h"
#include "dlgload/dyn.h"
#include "ls/file.h"
#include "handles/handle.h"
#include "ls/path.h"
#include "ls/reg.h"
#include "ls/strings.h"
#include "ls/texts.h"
#include "ls/system.h"
#include "ls/trace.h"
#include "ls/walk.h"

namespace {

using testfiles::Exists;
using testfiles::FilesBelow;
using testfiles::ReadText;
using testfiles::WriteText;

constexpr wchar_t kSettingsRoot[] = L"software\\ostrel\\AMBRELCOMMANDSTEST";
constexpr wchar_t kPassword[] = L"Tr0ub4dor&3-Zebra-Quilt";

int WINAPI GivePassword(void*, KVRDlgRequest* request) {
  if (!request->password) return KVRDLG_CANCEL;
  wcscpy(request->password, kPassword);
  return KVRDLG_OK;
}

// What the commands see of a window, with no window at all.
class TListHost final : public TBoxCommandHost {
 public:
  // Lists folder as the explorer lists it: its folders and stored files.
  void Show(const std::wstring& folder) {
    shown_ = folder;
    rows_.clear();
    selected_.clear();
    LSForEachEntry(folder, [this](const TLSDirEntry& entry) {
      const bool stored = !entry.IsFolder() && LSEndsWithNoCase(entry.name, kStoredFileExtension);
      if (!entry.IsFolder() && !stored) return true;
      TKVRExplorerItem& row = rows_.emplace_back();
      row.isFolder = entry.IsFolder();
      row.storedPath = entry.path;
      row.shownName = stored ? entry.name.substr(0, entry.name.size() - 4) : entry.name;
      row.unusableName = !IsValidEntryName(row.shownName);
      return true;
    });
  }
  void Select(std::initializer_list<std::wstring> names) {
    selected_.clear();
    for (const std::wstring& name : names) selected_.push_back(IndexOf(name));
  }
  int IndexOf(const std::wstring& name) const {
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].shownName == name) return static_cast<int>(i);
    }
    ADD_FAILURE() << "no row " << LSU8(name);
    return -1;
  }

  HWND Window() const override { return nullptr; }
  std::wstring ShownFolder() const override { return shown_; }
  int RowCount() const override { return static_cast<int>(rows_.size()); }
  const TKVRExplorerItem* Row(int index) const override {
    return index >= 0 && index < RowCount() ? &rows_[index] : nullptr;
  }
  std::vector<TBoxRow> SelectedRows() const override {
    std::vector<TBoxRow> rows;
    for (int index : selected_) {
      if (const TKVRExplorerItem* row = Row(index)) rows.push_back({index, *row});
    }
    return rows;
  }
  void RowRenamed(int index, const std::wstring& storedPath, const std::wstring& shownName) override {
    rows_[index].storedPath = storedPath;
    rows_[index].shownName = shownName;
  }
  void OpenProgress(int, const std::wstring&, bool&) override {}
  void ShowProgress(const TLSUpdateData&, bool&) override {}
  void CloseProgress(int) override {}
  int ShowMessage(TLSMsgKind kind, const std::wstring& text) override {
    told.push_back(kind);
    texts.push_back(text);
    if (answers.empty()) return kind == TLSMsgKind::Ask ? IDYES : IDOK;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void ShowRecordedError() override { told.push_back(TLSMsgKind::Error); }
  bool ChooseFiles(TLSStringList* files, bool&) override {
    *files = chosen;
    return !files->empty();
  }
  void SetBusy(bool on) override { busy = on; }
  void Refresh(bool soon) override {
    if (!soon) busy = false;
  }

  std::deque<int> answers;  // to the questions; yes when none is left
  std::vector<TLSMsgKind> told;
  std::vector<std::wstring> texts;
  TLSStringList chosen;  // what the file picker gives
  bool busy = false;

 private:
  std::wstring shown_;
  std::vector<TKVRExplorerItem> rows_;
  std::vector<int> selected_;
};

class BoxCommandsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    owner_ = GetLSOwnerHandle(L"CommandsTest.exe", nullptr, nullptr, false, kSettingsRoot);
    dialogs_ = new TOstrelDyn(owner_);
    dialogs_->DYN_SetAnswerProvider(&GivePassword, nullptr);
    OleInitialize(nullptr);  // the clipboard
    folder_ = testfiles::TestFolder(L"AmbrelCommandsTest");
    TLSFile(owner_).CreateDir(folder_);
    TOstrelReg::KVRSetOstrelAmbrel(owner_, folder_ + L"\\Box");
    box_ = new TAmbrelBox(owner_);
    box_->Open(folder_ + L"\\Box", true);
  }
  static void TearDownTestSuite() {
    delete box_;
    dialogs_->DYN_SetAnswerProvider(nullptr, nullptr);
    delete dialogs_;
    TLSTree(owner_).DoRemoveDirs(folder_, 0, true);
    TLSReg(owner_).DelRegKey(HKEY_CURRENT_USER, kSettingsRoot);
    owner_->Release();
    OleUninitialize();
  }
  void SetUp() override { ASSERT_TRUE(box_->SessionOpen()); }
  void TearDown() override { EXPECT_FALSE(host_.busy) << "the window was left without input"; }

  static std::wstring Data(const std::wstring& relative) { return box_->Paths().dataArea + L"\\" + relative; }
  static std::wstring Plain(const std::wstring& relative) { return folder_ + L"\\Plain\\" + relative; }
  // A stored file with the given plain content.
  static void Store(const std::wstring& relative, const std::string& content) {
    ASSERT_TRUE(TLSFile(owner_).CreateDir(LSSplitPath(Data(relative)).folder));
    ASSERT_TRUE(TLSFile(owner_).CreateDir(Plain(L"")));
    ASSERT_TRUE(WriteText(Plain(L"store.tmp"), content));
    TLSCryptAPI context;
    DoSymmCryptInit(owner_, &context);
    EXPECT_TRUE(DoSessionCrypt(owner_, &context, box_->Session(), KVR_CMD_ENCRYPT, Plain(L"store.tmp"),
                               Data(relative + kStoredFileExtension)));
    DoSymmCryptClose(owner_, KVR_CLOSE_RELEASE, &context);
    DeleteFileW(Plain(L"store.tmp").c_str());
  }
  // The plain content of a stored file ("<missing>" when it does not decrypt).
  static std::string Stored(const std::wstring& relative) {
    TLSCryptAPI context;
    DoSymmCryptInit(owner_, &context);
    const bool ok = DoSessionCrypt(owner_, &context, box_->Session(), KVR_CMD_DECRYPT,
                                   Data(relative + kStoredFileExtension), Plain(L"read.tmp"));
    DoSymmCryptClose(owner_, KVR_CLOSE_RELEASE, &context);
    ClearLSError(LSErr(owner_));
    const std::string text = ok ? ReadText(Plain(L"read.tmp")) : "<missing>";
    DeleteFileW(Plain(L"read.tmp").c_str());
    return text;
  }

  static inline TLSOwner* owner_ = nullptr;
  static inline TOstrelDyn* dialogs_ = nullptr;
  static inline TAmbrelBox* box_ = nullptr;
  static inline std::wstring folder_;
  TListHost host_;
  TOpenWorkers workers_{owner_, nullptr};
  TBoxCommands commands_{owner_, *box_, host_, workers_};
};

TEST_F(BoxCommandsTest, AddEncryptsIntoTheShownFolderOrTheSelectedFolderRowAndReportsWhatFailed) {
  ASSERT_TRUE(TLSFile(owner_).CreateDir(Plain(L"Pics")));
  ASSERT_TRUE(WriteText(Plain(L"a.txt"), "alpha"));
  ASSERT_TRUE(WriteText(Plain(L"b.txt"), "beta"));
  ASSERT_TRUE(WriteText(Plain(L"Pics\\x.jpg"), "x"));
  ASSERT_TRUE(TLSFile(owner_).CreateDir(Data(L"Add\\Inbox")));
  host_.Show(Data(L"Add"));

  // One chosen file is not there: the others still go in, and the failure is told once.
  host_.chosen = {Plain(L"a.txt"), Plain(L"missing.txt"), Plain(L"b.txt")};
  EXPECT_FALSE(commands_.DoAddFile());
  EXPECT_EQ(Stored(L"Add\\a.txt"), "alpha");
  EXPECT_EQ(Stored(L"Add\\b.txt"), "beta");
  EXPECT_FALSE(Exists(Data(L"Add\\missing.txt.amb")));
  EXPECT_EQ(host_.told, std::vector<TLSMsgKind>{TLSMsgKind::Error});
  EXPECT_TRUE(Exists(Plain(L"a.txt"))) << "the plain sources stay";

  // Nothing chosen: nothing happens and nothing is told.
  host_.told.clear();
  host_.chosen.clear();
  EXPECT_FALSE(commands_.DoAddFile());
  EXPECT_TRUE(host_.told.empty());

  // A selected folder row takes a folder with its content, as a drop does.
  TLSCryptAPI context;
  DoSymmCryptInit(owner_, &context);
  host_.Select({L"Inbox"});
  EXPECT_EQ(commands_.AddTargetFolder(), Data(L"Add\\Inbox"));
  EXPECT_TRUE(commands_.AddPaths({Plain(L"Pics"), Plain(L"a.txt")}, &context));
  EXPECT_EQ(Stored(L"Add\\Inbox\\Pics\\x.jpg"), "x");
  EXPECT_EQ(Stored(L"Add\\Inbox\\a.txt"), "alpha");

  // A name that is stored already is replaced only when the user says so; a
  // folder never goes into itself.
  host_.Select({});
  ASSERT_TRUE(WriteText(Plain(L"a.txt"), "changed"));
  host_.told.clear();
  host_.answers = {IDNO};
  EXPECT_FALSE(commands_.AddPaths({Plain(L"a.txt")}, &context));
  EXPECT_EQ(Stored(L"Add\\a.txt"), "alpha");
  host_.answers = {IDYES};
  EXPECT_TRUE(commands_.AddPaths({Plain(L"a.txt")}, &context));
  EXPECT_EQ(Stored(L"Add\\a.txt"), "changed");
  EXPECT_EQ(host_.told, (std::vector<TLSMsgKind>{TLSMsgKind::Ask, TLSMsgKind::Ask}));
  EXPECT_FALSE(commands_.AddPaths({Data(L"Add")}, &context));
  EXPECT_FALSE(Exists(Data(L"Add\\Add")));
  DoSymmCryptClose(owner_, KVR_CLOSE_RELEASE, &context);
}

TEST_F(BoxCommandsTest, RenameChangesOnlyTheRowItNamesOrTellsWhyNot) {
  Store(L"Rename\\a.txt", "a");
  Store(L"Rename\\c.txt", "c");
  ASSERT_TRUE(TLSFile(owner_).CreateDir(Data(L"Rename\\Folder")));
  Store(L"Rename\\Folder\\inner.txt", "inner");
  host_.Show(Data(L"Rename"));
  struct Case {
    const wchar_t* row;
    const wchar_t* text;
    bool renamed;
    bool told;  // the user hears why not
  } const cases[] = {
      {L"a.txt", L"b.txt", true, false},    {L"b.txt", L"b.txt", false, false},  // unchanged: nothing to do
      {L"b.txt", L"bad?name", false, true}, {L"b.txt", L"CON", false, true},
      {L"b.txt", L"c.txt", false, true},  // taken
      {L"b.txt", L"", false, true},         {L"Folder", L"Grüße Ω", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LSU8(c.row) + " -> " + LSU8(c.text));
    host_.told.clear();
    host_.texts.clear();
    const int index = host_.IndexOf(c.row);
    const std::vector<std::wstring> before = FilesBelow(Data(L"Rename"));
    EXPECT_EQ(commands_.DoRenameEntry(index, c.text), c.renamed);
    EXPECT_EQ(host_.told, c.told ? std::vector<TLSMsgKind>{TLSMsgKind::Error} : std::vector<TLSMsgKind>{});
    if (c.told) {
      EXPECT_NE(host_.texts[0].find(std::wstring(L"'") + c.text + L"'"), std::wstring::npos);
    }
    const TKVRExplorerItem& row = *host_.Row(index);
    if (c.renamed) {
      // The row names the new stored path: later commands act on it.
      EXPECT_EQ(row.shownName, c.text);
      EXPECT_EQ(row.storedPath, Data(std::wstring(L"Rename\\") + c.text + (row.isFolder ? L"" : L".amb")));
      EXPECT_FALSE(Exists(Data(std::wstring(L"Rename\\") + c.row + (row.isFolder ? L"" : L".amb"))));
    } else {
      EXPECT_EQ(row.shownName, c.row);
      EXPECT_EQ(FilesBelow(Data(L"Rename")), before);
    }
  }
  EXPECT_EQ(Stored(L"Rename\\b.txt"), "a");
  EXPECT_EQ(Stored(L"Rename\\c.txt"), "c");
  EXPECT_EQ(Stored(L"Rename\\Grüße Ω\\inner.txt"), "inner");
  // A row that is no longer in the list renames nothing.
  EXPECT_FALSE(commands_.DoRenameEntry(host_.RowCount(), L"x.txt"));
}

TEST_F(BoxCommandsTest, RemoveTakesExactlyTheSelectionAfterAskingAndNeverReportsAFailureAsDone) {
  Store(L"Remove\\a.txt", "a");
  Store(L"Remove\\c.txt", "c");
  Store(L"Remove\\Sub\\inner.txt", "inner");
  host_.Show(Data(L"Remove"));

  // Nothing selected: no question, nothing removed.
  EXPECT_FALSE(commands_.DoRemoveFile(true));
  EXPECT_TRUE(host_.told.empty());

  // "No" keeps everything; "yes" removes the selected file and folder with its content.
  host_.Select({L"a.txt", L"Sub"});
  host_.answers = {IDNO};
  EXPECT_FALSE(commands_.DoRemoveFile(true));
  EXPECT_EQ(FilesBelow(Data(L"Remove")).size(), 3u);
  host_.answers = {IDYES};
  EXPECT_TRUE(commands_.DoRemoveFile(true));
  EXPECT_EQ(host_.told, (std::vector<TLSMsgKind>{TLSMsgKind::Ask, TLSMsgKind::Ask}));
  EXPECT_EQ(FilesBelow(Data(L"Remove")), std::vector<std::wstring>{L"c.txt.amb"});
  EXPECT_FALSE(Exists(Data(L"Remove\\Sub")));

  // A file another program holds stays, and the user hears that it could not go.
  host_.Show(Data(L"Remove"));
  host_.Select({L"c.txt"});
  host_.told.clear();
  const HANDLE holder =
      CreateFileW(Data(L"Remove\\c.txt.amb").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(commands_.DoRemoveFile(false));
  CloseHandle(holder);
  EXPECT_EQ(host_.told, std::vector<TLSMsgKind>{TLSMsgKind::Error});
  EXPECT_EQ(Stored(L"Remove\\c.txt"), "c");

  // Without asking, once it is free.
  host_.told.clear();
  EXPECT_TRUE(commands_.DoRemoveFile(false));
  EXPECT_TRUE(host_.told.empty());
  EXPECT_TRUE(FilesBelow(Data(L"Remove")).empty());
}

// Another program (the service, a second window) holding the busy lock delays
// nothing and is no failure: the work runs and nobody hears of the lock.
TEST_F(BoxCommandsTest, RemovalsWhileTheBusyLockIsHeldElsewhereRunAndTellNoFailure) {
  Store(L"Busy\\a.txt", "a");
  host_.Show(Data(L"Busy"));
  const std::wstring copies = OwnTempFolder(owner_, box_->Paths(), kBoxCopyFolder);
  ASSERT_FALSE(copies.empty());
  struct Case {
    const char* name;
    std::function<bool()> run;
    std::wstring gone;
  } const cases[] = {
      {"remove",
       [this] {
         host_.Select({L"a.txt"});
         return commands_.DoRemoveFile(false);
       },
       Data(L"Busy\\a.txt.amb")},
      {"wipe of the temporary area",
       [&] {
         EXPECT_TRUE(WriteText(copies + L"\\copy.txt", "plain"));
         return commands_.DoRemoveTempFiles(false);
       },
       copies + L"\\copy.txt"},
  };
  ASSERT_TRUE(TLSSystem::SetGlobalSemaLock(owner_, LS_AMBREL_BUSY_LOCK));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.told.clear();
    EXPECT_TRUE(c.run());
    EXPECT_FALSE(Exists(c.gone));
    EXPECT_TRUE(host_.told.empty()) << "a failure was told";
    EXPECT_FALSE(LSErr(owner_)->HasError());
  }
  EXPECT_TRUE(TLSSystem::RmvGlobalSemaLock(owner_, LS_AMBREL_BUSY_LOCK));
}

// A key session that failed without being cancelled leaves the box open but
// locked: every command that needs the key says so, and none does half its work.
TEST_F(BoxCommandsTest, EveryCommandThatNeedsTheKeySaysWhyWhileTheBoxIsLocked) {
  const std::wstring root = folder_ + L"\\Locked";
  const TBoxPaths paths = TBoxPaths::For(root, BoxName(owner_));
  ASSERT_TRUE(TLSFile(owner_).CreateDir(LSSplitPath(paths.keyFile).folder));
  ASSERT_TRUE(WriteText(paths.keyFile, "not a key file"));
  TAmbrelBox locked(owner_);
  const TAmbrelBox::OpenResult opened = locked.Open(root, true);
  ASSERT_FALSE(opened.sessionOpen);
  ASSERT_FALSE(opened.cancelled);
  ASSERT_TRUE(locked.SessionFailure());
  const std::wstring why = LSFormatText(XLS_ERR_BOX_LOCKED(owner_),
                                        {LSFormatText(XLS_ERR_KEYFILE_DAMAGED(owner_), paths.keyFile)});
  ClearLSError(LSErr(owner_));

  ASSERT_TRUE(TLSFile(owner_).CreateDir(paths.dataArea + L"\\Folder"));
  ASSERT_TRUE(WriteText(paths.dataArea + L"\\a.txt.amb", "stored"));
  ASSERT_TRUE(WriteText(Plain(L"locked.txt"), "plain"));
  TListHost host;
  host.Show(paths.dataArea);
  host.chosen = {Plain(L"locked.txt")};
  TBoxCommands commands(owner_, locked, host, workers_);
  TLSCryptAPI context;
  DoSymmCryptInit(owner_, &context);
  struct Case {
    const char* name;
    std::function<bool()> run;
  } const cases[] = {
      {"add", [&] { return commands.DoAddFile(); }},
      {"drop or paste", [&] { return commands.AddPaths({Plain(L"locked.txt")}, &context); }},
      {"open", [&] { return commands.DoOpenFile(nullptr); }},
      {"copy", [&] { return commands.DoCopyFile(false); }},
      {"cut", [&] { return commands.DoCopyFile(true); }},
      {"drag", [&] { return !commands.DragCopies().empty(); }},
  };
  const std::vector<std::wstring> before = FilesBelow(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.Select({L"a.txt"});
    host.told.clear();
    host.texts.clear();
    EXPECT_FALSE(c.run());
    EXPECT_EQ(host.told, std::vector<TLSMsgKind>{TLSMsgKind::Error});
    EXPECT_EQ(host.texts, std::vector<std::wstring>{why});
    EXPECT_FALSE(host.busy);
    EXPECT_EQ(FilesBelow(root), before) << "nothing added, no plain copy made";
  }
  // A decryption asked for all the same (a drop's copy) fails with the same reason.
  EXPECT_FALSE(commands.PrepareDragCopy(host.IndexOf(L"a.txt"), root + L"\\TEMPBOX\\a.txt", &context, 0, 1));
  TLSErrorInfo recorded;
  ASSERT_TRUE(GetLSError(LSErr(owner_), &recorded));
  EXPECT_EQ(recorded.detail, why);
  DoSymmCryptClose(owner_, KVR_CLOSE_RELEASE, &context);
  ClearLSError(LSErr(owner_));
}

// The threads of this process, by id.
std::set<DWORD> ThreadsOfThisProcess() {
  std::set<DWORD> ids;
  const TLSHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 entry{sizeof entry};
  for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
  }
  return ids;
}

// The worker of an opened file runs at the owner's worker priority, or above
// normal without one (or with one Windows refuses).
TEST_F(BoxCommandsTest, OpenWorkersRunAtTheOwnersWorkerPriority) {
  Store(L"Priority\\doc.txt", "doc");
  host_.Show(Data(L"Priority"));
  host_.Select({L"doc.txt"});
  // The program stays until the test lets it go.
  const std::wstring program = folder_ + L"\\viewwait.exe";
  ASSERT_TRUE(CopyFileW((LSProgramFolder() + L"\\fake_app.exe").c_str(), program.c_str(), FALSE));
  struct Case {
    int setting;
    int priority;
  } const cases[] = {
      {0, THREAD_PRIORITY_ABOVE_NORMAL},
      {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_LOWEST},
      {THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_HIGHEST},
      {7, THREAD_PRIORITY_ABOVE_NORMAL},  // no priority at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    owner_->SetWorkerThreadPriority(c.setting);
    const TLSHandle release(CreateEventW(nullptr, TRUE, FALSE, L"AmbrelFakeApp.Release"));
    const std::set<DWORD> before = ThreadsOfThisProcess();
    ASSERT_TRUE(commands_.DoOpenFile(&program));
    std::vector<int> priorities;
    for (DWORD id : ThreadsOfThisProcess()) {
      if (before.count(id)) continue;
      const TLSHandle thread(OpenThread(THREAD_QUERY_INFORMATION, FALSE, id));
      if (thread) priorities.push_back(GetThreadPriority(thread.get()));
    }
    EXPECT_NE(std::find(priorities.begin(), priorities.end(), c.priority), priorities.end())
        << "the new threads run at " << ::testing::PrintToString(priorities);
    SetEvent(release.get());
    EXPECT_TRUE(workers_.Wait(20000));
    EXPECT_EQ(Stored(L"Priority\\doc.txt"), "doc");
  }
  owner_->SetWorkerThreadPriority(0);
  EXPECT_TRUE(host_.told.empty());
}

// Rows whose plain copies would share a name (a folder beside a stored file of
// the same shown name, in any case) each get a copy of their own: none
// overwrites another, whether copied to the clipboard or dragged out.
TEST_F(BoxCommandsTest, RowsOfTheSameShownNameGetCopiesOfTheirOwn) {
  ASSERT_TRUE(TLSFile(owner_).CreateDir(Data(L"Same\\Report")));
  Store(L"Same\\Report\\inner.txt", "inner");
  Store(L"Same\\report", "file");
  Store(L"Same\\2", "two");  // a name the numbering must not run into
  host_.Show(Data(L"Same"));
  host_.Select({L"Report", L"report", L"2"});
  // What a receiver finds at each copy: the folder's file or the file itself.
  auto content = [](const std::wstring& copy) {
    return TLSFile(owner_).IsDirectory(copy) ? ReadText(copy + L"\\inner.txt") : ReadText(copy);
  };
  const std::vector<std::string> expected = {"file", "inner", "two"};
  auto check = [&](const std::vector<std::wstring>& copies) {
    std::vector<std::string> found;
    for (const std::wstring& copy : copies) found.push_back(content(copy));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    for (size_t i = 0; i < copies.size(); ++i) {
      for (size_t j = i + 1; j < copies.size(); ++j) {
        EXPECT_FALSE(LSEqualNoCase(copies[i], copies[j])) << "two rows, one copy: " << LSU8(copies[i]);
      }
    }
  };

  ASSERT_TRUE(commands_.DoCopyFile(false));
  ASSERT_TRUE(commands_.ClipboardList());
  TLSStringList pasted;
  bool cut = true;
  ASSERT_TRUE(TOstrelTools(owner_, false).DoGetFileListFromCliboard(&pasted, &cut));
  EXPECT_FALSE(cut);
  check(pasted);

  TLSCryptAPI context;
  DoSymmCryptInit(owner_, &context);
  const auto dragged = commands_.DragCopies();
  std::vector<std::wstring> copies;
  for (size_t i = 0; i < dragged.size(); ++i) {
    EXPECT_TRUE(commands_.PrepareDragCopy(std::stoi(dragged[i].second), dragged[i].first, &context,
                                          static_cast<int>(i), static_cast<int>(dragged.size())));
    copies.push_back(dragged[i].first);
  }
  DoSymmCryptClose(owner_, KVR_CLOSE_RELEASE, &context);
  check(copies);
  EXPECT_TRUE(host_.told.empty());
  commands_.WithdrawClipboardList();
}

// Another program's cut list pasted while a folder row is selected: the files
// land in that folder, and the cut sources are wiped at the configured level,
// leaving no file behind (neither under its old name nor a renamed one).
TEST_F(BoxCommandsTest, ACutListPastedOntoAFolderRowLandsThereAndItsSourcesAreWiped) {
  const std::wstring cutFolder = Plain(L"Cut");
  ASSERT_TRUE(TLSFile(owner_).CreateDir(cutFolder + L"\\Album"));
  ASSERT_TRUE(WriteText(cutFolder + L"\\letter.txt", "letter"));
  ASSERT_TRUE(WriteText(cutFolder + L"\\Album\\photo.jpg", "photo"));
  ASSERT_TRUE(TLSFile(owner_).CreateDir(Data(L"Paste\\Inbox")));
  host_.Show(Data(L"Paste"));
  host_.Select({L"Inbox"});
  const int level = TOstrelReg::KVRGetWipeLevel(owner_);
  ASSERT_TRUE(TOstrelReg::KVRSetWipeLevel(owner_, 3));
  TLSClipboardFileList* list =
      LSPutClipboardFileList({cutFolder + L"\\letter.txt", cutFolder + L"\\Album"}, true, nullptr);
  ASSERT_TRUE(list);

  EXPECT_TRUE(commands_.DoPasteFile());
  TOstrelReg::KVRSetWipeLevel(owner_, level);
  EXPECT_EQ(Stored(L"Paste\\Inbox\\letter.txt"), "letter");
  EXPECT_EQ(Stored(L"Paste\\Inbox\\Album\\photo.jpg"), "photo");
  EXPECT_FALSE(Exists(Data(L"Paste\\letter.txt.amb"))) << "not into the shown folder";
  EXPECT_TRUE(FilesBelow(cutFolder).empty());
  EXPECT_FALSE(Exists(cutFolder + L"\\Album"));
  EXPECT_TRUE(host_.told.empty());
  OleSetClipboard(nullptr);
  list->Release();
}

}  // namespace
