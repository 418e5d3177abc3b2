// The explorer window's file commands on a box in the temporary folder, under
// Wine and Xvfb: adding, opening with a program that plays the application,
// the clipboard with a second program, paste of a cut list, rename, remove,
// new folder, the temporary area's wipe, the menus and the drag pieces.
// Questions and messages are answered by the common library's message hook.
#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>
#include <shlobj.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "explorer/ambrel_drag.h"
#include "box/temp_area.h"
#include "explorer/frm_ambrel.h"
#include "dragdrop/clipfiles.h"
#include "dragdrop/dragobjects.h"
#include "ls/errors.h"
#include "ls/process_stamp.h"
#include "ls/file.h"
#include "handles/handle.h"
#include "ls/reg.h"
#include "ls/texts.h"
#include "ls/trace.h"
#include "drop_list.h"
#include "files.h"
#include "screenshot.h"
#include "test_owner.h"
#include "window_probe.h"
#include "window_support.h"

namespace {

constexpr wchar_t kSettingsRoot[] = L"software\\ostrel\\AMBRELOPERATIONSTEST";

// Message boxes answered from a queue (yes when it is empty); what was shown is kept.
struct Messages {
  struct Shown {
    TLSMsgKind kind;
    std::wstring text;
  };
  std::deque<int> answers;
  std::vector<Shown> shown;
  int Answer(TLSMsgKind kind, const std::wstring& text) {
    shown.push_back({kind, text});
    if (answers.empty()) return kind == TLSMsgKind::Ask ? IDYES : IDOK;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::vector<TLSMsgKind> Kinds() const {
    std::vector<TLSMsgKind> kinds;
    for (const Shown& s : shown) kinds.push_back(s.kind);
    return kinds;
  }
};

using testfiles::Exists;
using testfiles::ReadText;
using testfiles::WriteText;

// The files below folder, as paths relative to it.
std::vector<std::wstring> FilesBelow(const std::wstring& folder, const std::wstring& prefix = L"") {
  std::vector<std::wstring> files;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return files;
  do {
    const std::wstring name = data.cFileName;
    // A program's marker in its own folder is no copy.
    if (name == L"." || name == L".." || name == kBoxOwnerMarker) continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      for (const std::wstring& inner : FilesBelow(folder + L"\\" + name, prefix + name + L"\\")) {
        files.push_back(inner);
      }
    } else {
      files.push_back(prefix + name);
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return files;
}

// Runs a program of the build's folder and waits for it; its exit code.
DWORD RunProgram(const std::wstring& name, const std::wstring& arguments) {
  const std::wstring program = LSProgramFolder() + L"\\" + name;
  std::wstring commandLine = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW si{sizeof si};
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return static_cast<DWORD>(-1);
  }
  CloseHandle(pi.hThread);
  // The window hands its clipboard list over when the program asks: it is served meanwhile.
  PumpUntil([&] { return WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; }, 30000);
  DWORD code = static_cast<DWORD>(-1);
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return code;
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

class ExplorerOperationsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    owner_ = GetLSOwnerHandle(L"OperationsTest.exe", nullptr, nullptr, false, kSettingsRoot);
    dialogs_ = new TOstrelDyn(owner_);
    dialogs_->DYN_SetAnswerProvider(&Answers::Answer, &answers_);
    SetLSMessageHook([](TLSMsgKind kind, const std::wstring&, const std::wstring& text) {
      return messages_.Answer(kind, text);
    });
    root_ = TempFolder(L"Box");
    plain_ = TempFolder(L"Plain");
    TLSFile(owner_).CreateDir(plain_);
    TOstrelReg::KVRSetOstrelAmbrel(owner_, root_);
    answers_.steps = {{KVRDLG_KIND_NEW_PASSWORD, KVRDLG_OK, kPassword}};
    window_ = new TfrmAmbrel(owner_, nullptr, 0, nullptr, nullptr);
    ShowWindow(window_->Handle(), SW_SHOWNOACTIVATE);
    PumpUntil([] { return owner_->ParentWindow() == window_->Handle(); });
  }
  static void TearDownTestSuite() {
    EndWindowSuite(window_, dialogs_, owner_, kSettingsRoot);
    SetLSMessageHook(nullptr);
  }
  void SetUp() override {
    ASSERT_TRUE(window_ && window_->SessionOpen());
    answers_ = Answers{};
    messages_ = Messages{};
    Pump(150);  // a refresh asked for by the last case
  }

  static TfrmAmbrel& Window() { return *window_; }
  static TfrmAmbrelProbe Inside() { return TfrmAmbrelProbe(*window_); }
  static TExplorerView& View() { return window_->View(); }
  static HWND List() { return View().List().Handle(); }
  static std::wstring Data(const std::wstring& relative) { return root_ + L"\\DATABOX\\" + relative; }
  static std::wstring Temp(const std::wstring& relative) { return root_ + L"\\TEMPBOX\\" + relative; }
  static std::wstring Plain(const std::wstring& relative) { return plain_ + L"\\" + relative; }
  static std::vector<std::wstring> Names() { return ListColumn(List(), COL_NAME); }
  static std::vector<std::wstring> SortedNames() {
    std::vector<std::wstring> names = Names();
    std::sort(names.begin(), names.end());
    return names;
  }

  // A stored file of the box with the given plain content.
  static void Store(const std::wstring& relative, const std::string& content) {
    const std::wstring source = Plain(L"store.tmp");
    ASSERT_TRUE(WriteText(source, content));
    TLSFile(owner_).CreateDir(Data(relative).substr(0, Data(relative).find_last_of(L'\\')));
    TLSCryptAPI context;
    ASSERT_TRUE(DoSymmCryptInit(owner_, &context));
    TAmbrelBox& box = Window().Box();
    ASSERT_TRUE(DoSymmCrypt(owner_, &context, KVR_CMD_ENCRYPT, box.Method(), source, Data(relative + L".amb"),
                            1, 1, box.KeyRecord().keyMaterial, box.KeyLength(), box.RestCrypt(), nullptr));
    DoSymmCryptClose(owner_, KVR_CLOSE_RELEASE, &context);
    DeleteFileW(source.c_str());
  }
  // The plain content of a stored file ("<missing>" when it does not decrypt).
  static std::string Stored(const std::wstring& relative) {
    const std::wstring target = Plain(L"read.tmp");
    TLSCryptAPI context;
    DoSymmCryptInit(owner_, &context);
    TAmbrelBox& box = Window().Box();
    const bool ok =
        DoSymmCrypt(owner_, &context, KVR_CMD_DECRYPT, box.Method(), Data(relative + L".amb"), target, 1, 1,
                    box.KeyRecord().keyMaterial, box.KeyLength(), box.RestCrypt(), nullptr);
    DoSymmCryptClose(owner_, KVR_CLOSE_RELEASE, &context);
    ClearLSError(owner_->ErrHandler());
    const std::string text = ok ? ReadText(target) : "<missing>";
    DeleteFileW(target.c_str());
    return text;
  }
  // Lists a folder of the data area, as a click on its node does.
  static void ShowFolder(const std::wstring& relative) {
    TLSFile(owner_).CreateDir(Data(relative));
    Window().DoLSUpdate();
    ASSERT_TRUE(View().SetFullPath(Data(relative)));
    View().tvAmbrelClick();
    ASSERT_EQ(View().CurrentFolder(), Data(relative));
  }
  static void SelectOnly(std::initializer_list<std::wstring> names) {
    View().List().Select(-1, false);
    const std::vector<std::wstring> shown = Names();
    for (const std::wstring& name : names) {
      const auto at = std::find(shown.begin(), shown.end(), name);
      ASSERT_NE(at, shown.end()) << LSU8(name);
      View().List().Select(static_cast<int>(at - shown.begin()));
    }
  }

  static inline TLSOwner* owner_ = nullptr;
  static inline TOstrelDyn* dialogs_ = nullptr;
  static inline Answers answers_;
  static inline Messages messages_;
  static inline std::wstring root_, plain_;
  static inline TfrmAmbrel* window_ = nullptr;
};

TEST_F(ExplorerOperationsTest, AnOpenedFileComesBackAsItsProgramLeftItAndNoPlainCopyStays) {
  // The fake application, under the names that choose what it does.
  const std::wstring apps = TempFolder(L"Apps");
  ASSERT_TRUE(TLSFile(owner_).CreateDir(apps));
  for (const wchar_t* mode : {L"view", L"edit", L"office", L"lockchild"}) {
    ASSERT_TRUE(CopyFileW((LSProgramFolder() + L"\\fake_app.exe").c_str(),
                          (apps + L"\\" + mode + L".exe").c_str(), FALSE));
  }
  Window().Workers().SetWipeRetries(3, 100);
  ShowFolder(L"Open");
  struct Case {
    const wchar_t* mode;
    std::string content;  // of the stored file afterwards
    bool copyLeft;        // the program's child still held the copy
  } const cases[] = {
      {L"view", "original", false},
      {L"edit", "original edited", false},
      {L"office", "office save", false},
      {L"lockchild", "original", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LSU8(c.mode));
    messages_ = Messages{};
    Store(L"Open\\doc.txt", "original");
    const std::wstring stored = Data(L"Open\\doc.txt.amb");
    TLSFilAttr before{};
    ASSERT_TRUE(TLSFile(owner_).GetFilAttr(stored, &before));
    const std::string bytesBefore = ReadText(stored);
    View().tvAmbrelClick();
    SelectOnly({L"doc.txt"});
    const std::wstring app = apps + L"\\" + c.mode + L".exe";
    // The program's child holds the copy until the case lets it go.
    TLSHandle release(c.copyLeft ? CreateEventW(nullptr, TRUE, FALSE, L"AmbrelFakeApp.Release") : nullptr);
    if (release) ResetEvent(release.get());
    ASSERT_TRUE(Window().Commands().DoOpenFile(&app));
    ASSERT_TRUE(PumpUntil([] { return Window().Workers().Running() == 0; }, 20000));
    Pump(50);
    EXPECT_EQ(Stored(L"Open\\doc.txt"), c.content);
    if (c.content == "original") {
      // Only looked at: the stored file is the very same.
      TLSFilAttr after{};
      ASSERT_TRUE(TLSFile(owner_).GetFilAttr(stored, &after));
      EXPECT_EQ(CompareFileTime(&before.ftLastWriteTime, &after.ftLastWriteTime), 0);
      EXPECT_EQ(ReadText(stored), bytesBefore);
    }
    EXPECT_EQ(FilesBelow(Temp(L"OPEN")).empty(), !c.copyLeft);
    EXPECT_TRUE(messages_.shown.empty());
    if (c.copyLeft) {
      // Held past the retries: left for the wipe of the temporary area, once
      // the program's child has let it go.
      SetEvent(release.get());
      release.reset();
      Pump(1000);
      EXPECT_TRUE(Window().Commands().DoRemoveTempFiles(false));
      EXPECT_TRUE(FilesBelow(Temp(L"")).empty());
    }
  }

  // Changes that cannot be stored (another program holds the stored file) are
  // kept outside the temporary area, and the user is told where.
  messages_ = Messages{};
  Store(L"Open\\doc.txt", "original");
  const std::wstring stored = Data(L"Open\\doc.txt.amb");
  HANDLE holder =
      CreateFileW(stored.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  View().tvAmbrelClick();
  SelectOnly({L"doc.txt"});
  const std::wstring edit = apps + L"\\edit.exe";
  ASSERT_TRUE(Window().Commands().DoOpenFile(&edit));
  ASSERT_TRUE(PumpUntil([] { return Window().Workers().Running() == 0 && !messages_.shown.empty(); }, 20000));
  CloseHandle(holder);
  EXPECT_EQ(Stored(L"Open\\doc.txt"), "original");
  const std::wstring kept = root_ + L"\\KEPT\\doc.txt";
  EXPECT_EQ(ReadText(kept), "original edited");
  ASSERT_EQ(messages_.Kinds(), std::vector<TLSMsgKind>{TLSMsgKind::Warning});
  EXPECT_NE(messages_.shown[0].text.find(kept), std::wstring::npos) << LSU8(messages_.shown[0].text);
  EXPECT_TRUE(FilesBelow(Temp(L"OPEN")).empty());
  // No wipe of the temporary area touches it.
  Window().Commands().DoRemoveTempFiles(false);
  EXPECT_EQ(ReadText(kept), "original edited");
  DeleteFileW(kept.c_str());

  // Nothing selected: nothing opens.
  View().List().Select(-1, false);
  EXPECT_FALSE(Window().Commands().DoOpenFile(&edit));
  EXPECT_EQ(Window().Workers().Running(), 0u);
}

TEST_F(ExplorerOperationsTest, AddedFilesAndFoldersLandInTheShownFolderOrTheSelectedFolderRow) {
  ASSERT_TRUE(WriteText(Plain(L"a.txt"), "alpha"));
  ASSERT_TRUE(WriteText(Plain(L"b.txt"), "beta"));
  ASSERT_TRUE(WriteText(Plain(L"locked.txt"), "locked"));
  ASSERT_TRUE(TLSFile(owner_).CreateDir(Plain(L"Pics\\Sub")));
  ASSERT_TRUE(WriteText(Plain(L"Pics\\x.jpg"), "x"));
  ASSERT_TRUE(WriteText(Plain(L"Pics\\Sub\\y.jpg"), "y"));
  ASSERT_TRUE(TLSFile(owner_).CreateDir(Data(L"Add\\Inbox")));
  ShowFolder(L"Add");

  // Chosen files, one of them held by another program: the others still go in.
  HANDLE hold =
      CreateFileW(Plain(L"locked.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(hold, INVALID_HANDLE_VALUE);
  answers_.steps = {{KVRDLG_KIND_SELECT_FILES, KVRDLG_OK,
                     Plain(L"a.txt") + L'\0' + Plain(L"locked.txt") + L'\0' + Plain(L"b.txt") + L'\0'}};
  EXPECT_FALSE(Window().Commands().DoAddFile());
  CloseHandle(hold);
  EXPECT_EQ(answers_.asked, std::vector<KVRDlgKind>{KVRDLG_KIND_SELECT_FILES});
  EXPECT_EQ(Stored(L"Add\\a.txt"), "alpha");
  EXPECT_EQ(Stored(L"Add\\b.txt"), "beta");
  EXPECT_FALSE(Exists(Data(L"Add\\locked.txt.amb")));
  EXPECT_EQ(messages_.Kinds(), std::vector<TLSMsgKind>{TLSMsgKind::Error}) << "the failure is told once";
  EXPECT_TRUE(PumpUntil([] {
    return SortedNames() == std::vector<std::wstring>{L"Inbox", L"a.txt", L"b.txt"};
  }));
  EXPECT_TRUE(Exists(Plain(L"a.txt"))) << "the plain sources stay";

  // Dropped on the list from another program, while a folder row is selected:
  // a folder and a file go into that folder.
  SelectOnly({L"Inbox"});
  PostMessageW(List(), WM_DROPFILES,
               reinterpret_cast<WPARAM>(MakeDropList({Plain(L"Pics"), Plain(L"a.txt")})), 0);
  EXPECT_TRUE(PumpUntil([] { return Exists(Data(L"Add\\Inbox\\a.txt.amb")); }));
  EXPECT_EQ(Stored(L"Add\\Inbox\\Pics\\x.jpg"), "x");
  EXPECT_EQ(Stored(L"Add\\Inbox\\Pics\\Sub\\y.jpg"), "y");
  EXPECT_EQ(Stored(L"Add\\Inbox\\a.txt"), "alpha");

  // With no row selected, a folder and a file go into the shown folder, and
  // the list shows them once the refresh after the drop has run.
  View().List().Select(-1, false);
  const size_t told = messages_.shown.size();
  ASSERT_TRUE(WriteText(Plain(L"c.txt"), "gamma"));
  PostMessageW(List(), WM_DROPFILES,
               reinterpret_cast<WPARAM>(MakeDropList({Plain(L"Pics"), Plain(L"c.txt")})), 0);
  EXPECT_TRUE(PumpUntil([] {
    return SortedNames() == std::vector<std::wstring>{L"Inbox", L"Pics", L"a.txt", L"b.txt", L"c.txt"};
  }));
  EXPECT_EQ(Stored(L"Add\\c.txt"), "gamma");
  EXPECT_EQ(Stored(L"Add\\Pics\\Sub\\y.jpg"), "y");
  EXPECT_EQ(messages_.shown.size(), told);

  // A name that is in the box already is replaced only when the user says so;
  // a folder never goes into itself.
  View().tvAmbrelClick();
  View().List().Select(-1, false);
  messages_ = Messages{};
  ASSERT_TRUE(WriteText(Plain(L"a.txt"), "changed"));
  messages_.answers = {IDNO};
  EXPECT_FALSE(Window().Drag()->DropFiles({Plain(L"a.txt")}));
  EXPECT_EQ(Stored(L"Add\\a.txt"), "alpha");
  messages_.answers = {IDYES};
  EXPECT_TRUE(Window().Drag()->DropFiles({Plain(L"a.txt")}));
  EXPECT_EQ(Stored(L"Add\\a.txt"), "changed");
  EXPECT_FALSE(Window().Drag()->DropFiles({Data(L"Add")}));
  EXPECT_FALSE(Exists(Data(L"Add\\Add")));
}

TEST_F(ExplorerOperationsTest, CopiesReachAnotherProgramAndItsCutListIsTakenInThenWiped) {
  Store(L"Clip\\one.txt", "one");
  Store(L"Clip\\two.txt", "two");
  Store(L"Clip\\keep.txt", "keep");
  ShowFolder(L"Clip");
  const std::wstring taken = TempFolder(L"Taken");

  // Copy: the other program reads a shell file list and gets the plain files.
  SelectOnly({L"one.txt", L"two.txt"});
  ASSERT_TRUE(Window().Commands().DoCopyFile(false));
  ASSERT_TRUE(TLSFile(owner_).CreateDir(taken));
  ASSERT_EQ(RunProgram(L"clipboard_peer.exe", L"take " + Quoted(taken)), 0u);
  EXPECT_EQ(ReadText(taken + L"\\one.txt"), "one");
  EXPECT_EQ(ReadText(taken + L"\\two.txt"), "two");
  EXPECT_EQ(std::stol(ReadText(taken + L"\\effect.txt")) & DROPEFFECT_MOVE, 0);

  // Cut, then "no" to the removal: the stored file stays, its copy is on the clipboard as cut.
  SelectOnly({L"keep.txt"});
  messages_.answers = {IDNO};
  EXPECT_FALSE(Window().Commands().DoCopyFile(true));
  EXPECT_EQ(messages_.Kinds(), std::vector<TLSMsgKind>{TLSMsgKind::Ask});
  EXPECT_EQ(Stored(L"Clip\\keep.txt"), "keep");
  ASSERT_EQ(RunProgram(L"clipboard_peer.exe", L"take " + Quoted(taken)), 0u);
  EXPECT_EQ(ReadText(taken + L"\\keep.txt"), "keep");
  EXPECT_EQ(std::stol(ReadText(taken + L"\\effect.txt")) & DROPEFFECT_MOVE, DROPEFFECT_MOVE);

  // The other program cuts a file and a folder: pasted in, then their sources wiped.
  ASSERT_TRUE(WriteText(Plain(L"s1.txt"), "s1"));
  ASSERT_TRUE(TLSFile(owner_).CreateDir(Plain(L"SF")));
  ASSERT_TRUE(WriteText(Plain(L"SF\\s2.txt"), "s2"));
  ASSERT_EQ(
      RunProgram(L"clipboard_peer.exe", L"cut " + Quoted(Plain(L"s1.txt")) + L" " + Quoted(Plain(L"SF"))),
      0u);
  View().List().Select(-1, false);
  messages_ = Messages{};
  EXPECT_TRUE(Window().Commands().DoPasteFile());
  EXPECT_EQ(Stored(L"Clip\\s1.txt"), "s1");
  EXPECT_EQ(Stored(L"Clip\\SF\\s2.txt"), "s2");
  EXPECT_FALSE(Exists(Plain(L"s1.txt")));
  EXPECT_FALSE(Exists(Plain(L"SF")));
  EXPECT_TRUE(messages_.shown.empty());

  // One item of a cut list cannot be added: no source is wiped.
  ASSERT_TRUE(WriteText(Plain(L"s3.txt"), "s3"));
  ASSERT_TRUE(WriteText(Plain(L"s4.txt"), "s4"));
  ASSERT_EQ(
      RunProgram(L"clipboard_peer.exe", L"cut " + Quoted(Plain(L"s3.txt")) + L" " + Quoted(Plain(L"s4.txt"))),
      0u);
  HANDLE hold = CreateFileW(Plain(L"s4.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_FALSE(Window().Commands().DoPasteFile());
  CloseHandle(hold);
  EXPECT_EQ(ReadText(Plain(L"s3.txt")), "s3");
  EXPECT_EQ(ReadText(Plain(L"s4.txt")), "s4");
  EXPECT_EQ(Stored(L"Clip\\s3.txt"), "s3");
}

TEST_F(ExplorerOperationsTest, ACutTakesTheStoredFileOnlyWhenThePasteConfirmsTheMove) {
  for (const wchar_t* name : {L"a", L"b", L"c", L"d"})
    Store(std::wstring(L"Cut\\") + name + L".txt", LSU8(name));
  ShowFolder(L"Cut");
  const std::wstring taken = TempFolder(L"TakenCut");
  ASSERT_TRUE(TLSFile(owner_).CreateDir(taken));

  // Pasted nowhere: the stored file stays, also once the window's copies are
  // wiped (as when it closes).
  SelectOnly({L"a.txt"});
  EXPECT_TRUE(Window().Commands().DoCopyFile(true));
  EXPECT_EQ(messages_.Kinds(), std::vector<TLSMsgKind>{TLSMsgKind::Ask});
  Pump(300);
  EXPECT_TRUE(Window().Commands().DoRemoveTempFiles(false));
  Pump(300);
  EXPECT_EQ(Stored(L"Cut\\a.txt"), "a");
  EXPECT_EQ(Window().Commands().ClipboardList(), nullptr) << "the list of wiped copies left the clipboard";

  // Another program copies the plain copy and says it moved it (any program of
  // the session can say so): the copy is still in the copy folder, so nothing
  // was moved, and both the stored file and the copy stay. (Wine's clipboard
  // does not pass a program's word on to the list, so the test hands it over
  // as that program.)
  SelectOnly({L"b.txt"});
  ASSERT_TRUE(Window().Commands().DoCopyFile(true));
  ASSERT_EQ(RunProgram(L"clipboard_peer.exe", L"take " + Quoted(taken)), 0u);
  EXPECT_EQ(ReadText(taken + L"\\b.txt"), "b");
  EXPECT_EQ(std::stol(ReadText(taken + L"\\effect.txt")), DROPEFFECT_MOVE);
  Pump(300);
  EXPECT_EQ(Stored(L"Cut\\b.txt"), "b") << "taken is not yet moved";
  ASSERT_TRUE(Window().Commands().ClipboardList());
  EXPECT_EQ(LSConfirmMove(Window().Commands().ClipboardList()), S_OK);
  Pump(500);
  const std::wstring ownCopies = Temp(L"COPY\\" + LSProcessStampText(LSCurrentProcessStamp()));
  EXPECT_EQ(Stored(L"Cut\\b.txt"), "b") << "a bare word takes no stored file";
  EXPECT_EQ(ReadText(ownCopies + L"\\b.txt"), "b") << "nor wipes the plain copy";

  // The program really moves the copy away, as Windows Explorer does, and says
  // so: now the stored file goes.
  ASSERT_TRUE(Window().Commands().ClipboardList()) << "the list waits for a real move";
  ASSERT_TRUE(DeleteFileW((taken + L"\\b.txt").c_str()));
  ASSERT_EQ(RunProgram(L"clipboard_peer.exe", L"move " + Quoted(taken)), 0u);
  EXPECT_FALSE(Exists(ownCopies + L"\\b.txt"));
  EXPECT_EQ(LSConfirmMove(Window().Commands().ClipboardList()), S_OK);
  EXPECT_TRUE(PumpUntil([] { return !Exists(Data(L"Cut\\b.txt.amb")); }));
  EXPECT_EQ(ReadText(taken + L"\\b.txt"), "b");
  EXPECT_TRUE(PumpUntil([] {
    return SortedNames() == std::vector<std::wstring>{L"a.txt", L"c.txt", L"d.txt"};
  }));

  // A copied list that a program claims to have moved takes nothing.
  SelectOnly({L"a.txt"});
  ASSERT_TRUE(Window().Commands().DoCopyFile(false));
  EXPECT_EQ(LSConfirmMove(Window().Commands().ClipboardList()), S_OK);
  Pump(300);
  EXPECT_EQ(Stored(L"Cut\\a.txt"), "a");

  // Moved inside the box: cut here, pasted into another folder of the window.
  SelectOnly({L"c.txt"});
  ASSERT_TRUE(Window().Commands().DoCopyFile(true));
  ShowFolder(L"Cut\\Inner");
  View().List().Select(-1, false);
  EXPECT_TRUE(Window().Commands().DoPasteFile());
  EXPECT_TRUE(PumpUntil([] { return !Exists(Data(L"Cut\\c.txt.amb")); }));
  EXPECT_EQ(Stored(L"Cut\\Inner\\c.txt"), "c");

  // Pasted back into its own folder, replacing itself: what is stored now is the
  // pasted file, and it stays.
  ShowFolder(L"Cut");
  SelectOnly({L"d.txt"});
  ASSERT_TRUE(Window().Commands().DoCopyFile(true));
  View().List().Select(-1, false);
  messages_ = Messages{};
  EXPECT_TRUE(Window().Commands().DoPasteFile());
  EXPECT_EQ(messages_.Kinds(), std::vector<TLSMsgKind>{TLSMsgKind::Ask}) << "replace?";
  Pump(500);
  EXPECT_EQ(Stored(L"Cut\\d.txt"), "d");
  EXPECT_FALSE(Exists(ownCopies + L"\\d.txt"));
}

// Names that Windows turns into other names: "..amb" and "...amb" list as "."
// and "..", a folder "x." means its sibling "x". Every command refuses them, and
// nothing outside the operation's folder is touched.
TEST_F(ExplorerOperationsTest, NamesWindowsWouldChangeAreFlaggedAndRefused) {
  Store(L"Odd\\x\\inside.txt", "inside");
  Store(L"Odd\\ok.txt", "ok");
  const std::wstring odd = LSLongPath(Data(L"Odd"));
  ASSERT_TRUE(CopyFileW(LSLongPath(Data(L"Odd\\ok.txt.amb")).c_str(), (odd + L"\\..amb").c_str(), TRUE));
  ASSERT_TRUE(CopyFileW(LSLongPath(Data(L"Odd\\ok.txt.amb")).c_str(), (odd + L"\\...amb").c_str(), TRUE));
  ASSERT_TRUE(CreateDirectoryW((odd + L"\\x.").c_str(), nullptr));
  ShowFolder(L"Odd");
  // A copy of this window's in its copy folder, as an earlier copy leaves one.
  const std::wstring own = OwnTempFolder(owner_, Window().Box().Paths(), kBoxCopyFolder);
  ASSERT_TRUE(WriteText(own + L"\\earlier.txt", "earlier"));
  const std::vector<std::wstring> before = FilesBelow(root_);

  const std::vector<std::wstring> names = Names();
  for (const wchar_t* name : {L".", L"..", L"x."}) {
    SCOPED_TRACE(LSU8(name));
    const auto row = std::find(names.begin(), names.end(), name);
    ASSERT_NE(row, names.end());
    EXPECT_EQ(ListCell(List(), static_cast<int>(row - names.begin()), COL_TYPE),
              XLS_TXT_NAME_UNUSABLE(owner_));
    const std::vector<std::function<void()>> commands = {
        [] { Window().Commands().DoCopyFile(false); },
        [] { Window().Commands().DoCopyFile(true); },
        [] { Window().Commands().DoRemoveFile(true); },
        [] { Window().Commands().DoOpenFile(nullptr); },
        [] { Window().Commands().DoRenameEntry(View().List().Selected(), L"renamed"); },
        [] {
          Inside().lvAmbrelMouseDown(10, 10);
          Inside().DoDragFiles(MK_LBUTTON, 40, 40);
          Inside().lvAmbrelMouseUp();
        },
    };
    for (const auto& command : commands) {
      if (&command == &commands[3] && std::wstring(name) == L"x.") continue;  // a folder opens nothing
      SelectOnly({name});
      messages_ = Messages{};
      command();
      Pump(100);
      EXPECT_EQ(messages_.Kinds(), std::vector<TLSMsgKind>{TLSMsgKind::Error});
      EXPECT_EQ(FilesBelow(root_), before);
    }
  }
  // The row of the valid name beside them still works.
  SelectOnly({L"ok.txt"});
  EXPECT_TRUE(Window().Commands().DoCopyFile(false));
  EXPECT_EQ(ReadText(own + L"\\ok.txt"), "ok");
  EXPECT_EQ(ReadText(own + L"\\earlier.txt"), "earlier");
}

TEST_F(ExplorerOperationsTest, TheEndOfTheSessionTakesTheKeyAndThePlainCopies) {
  Store(L"Session\\s.txt", "s");
  ShowFolder(L"Session");
  SelectOnly({L"s.txt"});
  ASSERT_TRUE(Window().Commands().DoCopyFile(false));
  const std::wstring copy = Temp(L"COPY\\" + LSProcessStampText(LSCurrentProcessStamp()) + L"\\s.txt");
  ASSERT_EQ(ReadText(copy), "s");
  ambrel::LS_DEVICE_KEY_TAG record{};
  ASSERT_TRUE(ReadHandOver(owner_, &record));

  EXPECT_EQ(SendMessageW(Window().Handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  SendMessageW(Window().Handle(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_FALSE(ReadHandOver(owner_, &record));
  EXPECT_FALSE(Exists(copy));
  EXPECT_EQ(Window().Commands().ClipboardList(), nullptr);
  EXPECT_EQ(Stored(L"Session\\s.txt"), "s");
  Window().Box().PublishHandOver();  // the suite's window goes on
}

TEST_F(ExplorerOperationsTest, RenameRemoveAndNewFolderChangeOnlyWhatTheySay) {
  Store(L"Names\\a.txt", "a");
  Store(L"Names\\c.txt", "c");
  ShowFolder(L"Names");

  // Renamed through the caption editor, as the user types it.
  SelectOnly({L"a.txt"});
  ASSERT_TRUE(Inside().DoRenameFile());
  HWND edit = reinterpret_cast<HWND>(SendMessageW(List(), LVM_GETEDITCONTROL, 0, 0));
  ASSERT_TRUE(edit);
  SetWindowTextW(edit, L"b.txt");
  SaveScreenshot(Window().Handle(), "explorer-rename");
  SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
  SendMessageW(edit, WM_CHAR, VK_RETURN, 0);
  Pump(100);
  EXPECT_FALSE(Exists(Data(L"Names\\a.txt.amb")));
  EXPECT_EQ(Stored(L"Names\\b.txt"), "a");
  EXPECT_EQ(SortedNames(), (std::vector<std::wstring>{L"b.txt", L"c.txt"}));
  EXPECT_EQ(View().SelectedEntry()->storedPath, Data(L"Names\\b.txt.amb"))
      << "later commands act on the new name";

  // Names the file system refuses change nothing and say why.
  for (const wchar_t* name : {L"bad?name", L"CON", L"c.txt", L""}) {
    SCOPED_TRACE(LSU8(name));
    messages_ = Messages{};
    EXPECT_FALSE(Window().Commands().DoRenameEntry(0, name));
    ASSERT_EQ(messages_.Kinds(), std::vector<TLSMsgKind>{TLSMsgKind::Error});
    EXPECT_NE(messages_.shown[0].text.find(std::wstring(L"'") + name + L"'"), std::wstring::npos);
    EXPECT_EQ(FilesBelow(Data(L"Names")), (std::vector<std::wstring>{L"b.txt.amb", L"c.txt.amb"}));
  }

  // New folders take the next free name.
  View().List().Select(-1, false);
  EXPECT_TRUE(Window().Commands().DoCreateFolder());
  EXPECT_TRUE(Window().Commands().DoCreateFolder());
  EXPECT_EQ(SortedNames(), (std::vector<std::wstring>{L"New folder", L"New folder (2)", L"b.txt", L"c.txt"}));

  // Removal asks; "no" keeps everything, "yes" removes exactly the selection.
  SelectOnly({L"New folder", L"b.txt"});
  messages_ = Messages{};
  messages_.answers = {IDNO};
  EXPECT_FALSE(Window().Commands().DoRemoveFile(true));
  EXPECT_TRUE(Exists(Data(L"Names\\b.txt.amb")));
  SelectOnly({L"New folder", L"b.txt"});
  messages_.answers = {IDYES};
  EXPECT_TRUE(Window().Commands().DoRemoveFile(true));
  EXPECT_EQ(messages_.Kinds(), (std::vector<TLSMsgKind>{TLSMsgKind::Ask, TLSMsgKind::Ask}));
  EXPECT_EQ(SortedNames(), (std::vector<std::wstring>{L"New folder (2)", L"c.txt"}));
}

TEST_F(ExplorerOperationsTest, TheTemporaryAreaIsWipedOnlyWhenItHoldsFilesAndTheUserAgrees) {
  Window().Commands().DoRemoveTempFiles(false);
  ASSERT_TRUE(TLSFile(owner_).CreateDir(Temp(L"OPEN")));  // empty folders are nothing to wipe
  EXPECT_FALSE(Window().Commands().DoRemoveTempFiles(true));
  EXPECT_TRUE(messages_.shown.empty());

  ASSERT_TRUE(TLSFile(owner_).CreateDir(Temp(L"COPY")));
  ASSERT_TRUE(WriteText(Temp(L"COPY\\left.txt"), "plain"));
  messages_.answers = {IDNO, IDYES};
  EXPECT_FALSE(Window().Commands().DoRemoveTempFiles(true));
  EXPECT_TRUE(Exists(Temp(L"COPY\\left.txt")));
  EXPECT_TRUE(Window().Commands().DoRemoveTempFiles(true));
  EXPECT_TRUE(FilesBelow(Temp(L"")).empty());
  ASSERT_EQ(messages_.Kinds(), (std::vector<TLSMsgKind>{TLSMsgKind::Ask, TLSMsgKind::Ask}));
  EXPECT_EQ(messages_.shown[0].text, L"Wipe the plain copies left in '" + root_ + L"\\TEMPBOX'?");
}

// The enabled state of the item with caption text, shown with or without its
// key (searched through submenus); the key shown beside it in *key.
int ItemState(HMENU menu, const std::wstring& text, std::wstring* key = nullptr) {
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t caption[128] = L"";
    MENUITEMINFOW info{sizeof info, MIIM_STRING | MIIM_STATE | MIIM_SUBMENU};
    info.dwTypeData = caption;
    info.cch = 128;
    GetMenuItemInfoW(menu, i, TRUE, &info);
    const std::wstring shown = caption;
    const size_t tab = shown.find(L'\t');
    if (info.hSubMenu) {
      const int inner = ItemState(info.hSubMenu, text, key);
      if (inner >= 0) return inner;
    } else if (text == shown.substr(0, tab)) {
      if (key) *key = tab == std::wstring::npos ? L"" : shown.substr(tab + 1);
      return (info.fState & MFS_DISABLED) ? 0 : 1;
    }
  }
  return -1;
}

TEST_F(ExplorerOperationsTest, MenusOfferWhatTheSelectionAndTheClipboardAllow) {
  Store(L"Menu\\row.txt", "row");
  ShowFolder(L"Menu");
  TOstrelTools clipboard(owner_, false);
  struct Case {
    bool rowSelected;
    bool listOnClipboard;
    const char* screenshot;  // the popup as the user sees it
  } const cases[] = {
      {true, true, "explorer-popup-on-row"},
      {false, false, "explorer-popup-on-empty-space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screenshot);
    if (c.rowSelected) {
      SelectOnly({L"row.txt"});
    } else {
      View().List().Select(-1, false);
    }
    if (c.listOnClipboard) {
      ASSERT_TRUE(clipboard.DoPutFileListToCliboard({Data(L"Menu\\row.txt.amb")}, false));
    } else {
      ASSERT_TRUE(clipboard.DoClearCliboard());
    }
    // Shown as a right click shows it; looked at while it is open.
    std::vector<int> popup;
    TLSTimer look(200);
    look.onTimer = [&] {
      HWND menu = FindWindowW(L"#32768", nullptr);
      if (!menu || !IsWindowVisible(menu)) return;
      look.SetEnabled(false);
      for (const std::wstring& text :
           {XLS_BTN_REMOVE(owner_), XLS_BTN_RENAME(owner_), XLS_BTN_KOPIEREN(owner_),
            XLS_BTN_AUSSCHNEIDEN(owner_), XLS_BTN_NEW_FOLDER(owner_), XLS_BTN_ADD(owner_),
            XLS_BTN_EINFUEGEN(owner_)}) {
        popup.push_back(ItemState(Inside().puAmbrel.Handle(), text));
      }
      SaveScreenshot(menu, c.screenshot);
      EndMenu();
    };
    look.SetEnabled(true);
    RECT list;
    GetWindowRect(List(), &list);
    Inside().puAmbrel.Popup(List(), POINT{list.left + 60, list.top + 40});
    const int row = c.rowSelected, none = !c.rowSelected, paste = c.listOnClipboard;
    EXPECT_EQ(popup, (std::vector<int>{row, row, row, row, none, none, paste}));
    // The main menu's file menu follows the same rules.
    EXPECT_EQ(ItemState(Inside().pmAmbrel.Handle(), XLS_BTN_REMOVE(owner_)), row);
    EXPECT_EQ(ItemState(Inside().pmAmbrel.Handle(), XLS_BTN_EINFUEGEN(owner_)), paste);
  }
}

// A key as the window's message loop passes it on: first to the form's
// shortcuts, then to the control; modifiers held down meanwhile.
void PressKey(TLSForm& form, HWND control, UINT key, BYTE modifiers) {
  BYTE state[256];
  GetKeyboardState(state);
  BYTE held[256];
  std::copy(std::begin(state), std::end(state), held);
  for (auto [flag, vk] :
       {std::pair{FCONTROL, VK_CONTROL}, std::pair{FALT, VK_MENU}, std::pair{FSHIFT, VK_SHIFT}}) {
    held[vk] = (modifiers & flag) ? 0x80 : 0;
  }
  SetKeyboardState(held);
  const bool alt = modifiers & FALT;
  const LPARAM context = alt ? (1 << 29) : 0;
  MSG msg{control, alt ? UINT(WM_SYSKEYDOWN) : UINT(WM_KEYDOWN), key, 1 | context};
  if (!form.PreTranslate(msg)) DispatchMessageW(&msg);
  SendMessageW(control, alt ? WM_SYSKEYUP : WM_KEYUP, key, static_cast<LPARAM>(0xC0000001 | context));
  SetKeyboardState(state);
}

bool ClipboardHasFiles() {
  if (!OpenClipboard(nullptr)) return false;
  const bool files = IsClipboardFormatAvailable(CF_HDROP);
  CloseClipboard();
  return files;
}

// Each key of the list runs the command of its menu item, with rows selected
// as a user selects them before pressing it; the menus show the keys.
TEST_F(ExplorerOperationsTest, EachKeyOfTheListRunsTheCommandOfItsMenuItem) {
  Store(L"Keys\\a.txt", "a");
  Store(L"Keys\\b.txt", "b");
  ASSERT_TRUE(TLSFile(owner_).CreateDir(Data(L"Keys\\Sub")));
  ShowFolder(L"Keys");
  TOstrelTools clipboard(owner_, false);
  HWND tree = View().Tree().Handle();
  auto rows = [] { return View().List().SelectedRows().size(); };
  auto editing = [] { return SendMessageW(List(), LVM_GETEDITCONTROL, 0, 0) != 0; };
  struct Case {
    const char* name;
    HWND control;
    UINT key;
    BYTE modifiers;
    std::vector<std::wstring> selected;
    std::function<void()> before;
    std::function<bool()> ran;
  } const cases[] = {
      {"Ctrl+A", List(), 'A', FCONTROL, {L"a.txt"}, [] {}, [&] { return rows() == 3; }},
      {"Ctrl+C", List(), 'C', FCONTROL, {L"a.txt"}, [&] { clipboard.DoClearCliboard(); }, ClipboardHasFiles},
      {"Ctrl+X",
       List(),
       'X',
       FCONTROL,
       {L"b.txt"},
       [&] {
         clipboard.DoClearCliboard();
         messages_.answers = {IDNO};  // the cut asks before the stored file goes
       },
       [&] { return ClipboardHasFiles() && messages_.Kinds() == std::vector<TLSMsgKind>{TLSMsgKind::Ask}; }},
      {"Ctrl+V",
       List(),
       'V',
       FCONTROL,
       {L"a.txt"},
       [&] {
         WriteText(Plain(L"pasted.txt"), "p");
         clipboard.DoPutFileListToCliboard({Plain(L"pasted.txt")}, false);
       },
       [] { return Stored(L"Keys\\pasted.txt") == "p"; }},
      {"F2", List(), VK_F2, 0, {L"a.txt"}, [] {}, editing},
      {"Del",
       List(),
       VK_DELETE,
       0,
       {L"pasted.txt"},
       [] { messages_.answers = {IDYES}; },
       [] { return !Exists(Data(L"Keys\\pasted.txt.amb")); }},
      {"Ctrl+N", List(), 'N', FCONTROL, {L"a.txt"}, [] {}, [] { return Exists(Data(L"Keys\\New folder")); }},
      {"Ctrl+O",
       List(),
       'O',
       FCONTROL,
       {L"a.txt"},
       [] {},
       [] { return answers_.asked == std::vector<KVRDlgKind>{KVRDLG_KIND_SELECT_FILES}; }},
      {"F5",
       List(),
       VK_F5,
       0,
       {L"a.txt"},
       [] { Store(L"Keys\\c.txt", "c"); },
       [] { return ListColumn(List(), COL_NAME).size() == 5; }},  // New folder, Sub, a, b, c
      {"Enter",
       List(),
       VK_RETURN,
       0,
       {L"Sub"},
       [] {},
       [] { return View().CurrentFolder() == Data(L"Keys\\Sub"); }},
      {"Backspace", List(), VK_BACK, 0, {}, [] {}, [] { return View().CurrentFolder() == Data(L"Keys"); }},
      {"Alt+Up",
       List(),
       VK_UP,
       FALT,
       {},
       [] { ShowFolder(L"Keys\\Sub"); },
       [] { return View().CurrentFolder() == Data(L"Keys"); }},
      {"Backspace in the tree",
       tree,
       VK_BACK,
       0,
       {},
       [] { ShowFolder(L"Keys\\Sub"); },
       [] { return View().CurrentFolder() == Data(L"Keys"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages_ = Messages{};
    answers_ = Answers{};
    SelectOnly({});
    for (const std::wstring& name : c.selected) SelectOnly({name});
    c.before();
    EXPECT_FALSE(c.ran()) << "before the key";
    PressKey(Inside().frmAmbrel, c.control, c.key, c.modifiers);
    EXPECT_TRUE(PumpUntil(c.ran, 5000));
    if (editing()) SendMessageW(List(), LVM_CANCELEDITLABEL, 0, 0);
  }

  // Keys that act on the selected rows do nothing in the tree.
  ShowFolder(L"Keys");
  SelectOnly({L"a.txt"});
  messages_ = Messages{};
  PressKey(Inside().frmAmbrel, tree, VK_DELETE, 0);
  Pump(150);
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_TRUE(Exists(Data(L"Keys\\a.txt.amb")));

  // The menus show the keys beside their items.
  const struct {
    std::wstring item, key;
  } shown[] = {{XLS_BTN_KOPIEREN(owner_), L"Ctrl+C"},  {XLS_BTN_AUSSCHNEIDEN(owner_), L"Ctrl+X"},
               {XLS_BTN_EINFUEGEN(owner_), L"Ctrl+V"}, {XLS_BTN_RENAME(owner_), L"F2"},
               {XLS_BTN_REMOVE(owner_), L"Del"},       {XLS_BTN_NEW_FOLDER(owner_), L"Ctrl+N"},
               {XLS_BTN_ADD(owner_), L"Ctrl+O"},       {XLS_BTN_SELECT_ALL(owner_), L"Ctrl+A"},
               {XLS_BTN_OPEN_ENTRY(owner_), L"Enter"}, {XLS_BTN_PARENT_FOLDER(owner_), L"Backspace"},
               {XLS_BTN_UPDATEVIEW(owner_), L"F5"}};
  for (const auto& s : shown) {
    for (TLSMenu* menu : {&Inside().pmAmbrel, &Inside().puAmbrel}) {
      std::wstring key;
      EXPECT_GE(ItemState(menu->Handle(), s.item, &key), 0) << LSU8(s.item);
      EXPECT_EQ(key, s.key) << LSU8(s.item);
    }
  }
}

// ambrel-cli adds into the folder a fresh box's window selects (the watch
// folder, see the window tests): after a refresh the file is listed there.
TEST_F(ExplorerOperationsTest, AFileAddedByTheCommandLineToolShowsInTheFolderTheWindowSelects) {
  ASSERT_TRUE(WriteText(Plain(L"password.txt"), LSU8(kPassword) + "\n"));
  ASSERT_TRUE(WriteText(Plain(L"from the tool.txt"), "cli"));
  ASSERT_EQ(
      RunProgram(L"ambrel-cli.exe", L"add " + Quoted(root_) + L" " + Quoted(Plain(L"from the tool.txt")) +
                                        L" --password-file " + Quoted(Plain(L"password.txt"))),
      0u);
  Window().DoLSUpdate();
  TLSTreeView& tree = View().Tree();
  HTREEITEM watchFolder = View().DoFindTreeNode(L"AUTOCRYPT", false, nullptr);
  ASSERT_TRUE(watchFolder);
  tree.Select(watchFolder);
  View().tvAmbrelClick();
  EXPECT_EQ(View().CurrentFolder(), Data(L"AUTOCRYPT"));
  const std::vector<std::wstring> names = Names();
  EXPECT_NE(std::find(names.begin(), names.end(), L"from the tool.txt"), names.end());
  EXPECT_EQ(Stored(L"AUTOCRYPT\\from the tool.txt"), "cli");
}

// Tab moves the focus through the tree, the list and the buttons, Shift+Tab back.
TEST_F(ExplorerOperationsTest, TabMovesThroughTreeListAndButtons) {
  SetForegroundWindow(Window().Handle());
  View().Tree().SetFocus();
  ASSERT_EQ(GetFocus(), View().Tree().Handle());
  auto tab = [](BYTE modifiers) {
    PressKey(Inside().frmAmbrel, GetFocus(), VK_TAB, modifiers);
    return GetFocus();
  };
  EXPECT_EQ(tab(0), List());
  EXPECT_EQ(tab(0), Inside().imgUpdate.Handle());
  EXPECT_EQ(tab(FSHIFT), List());
  EXPECT_EQ(tab(FSHIFT), View().Tree().Handle());
  // Backwards from the first control: the last one that can take the focus.
  EXPECT_EQ(tab(FSHIFT), Inside().imgClose.Handle());
  EXPECT_EQ(tab(0), View().Tree().Handle());
}

TEST_F(ExplorerOperationsTest, DraggedRowsAreOfferedLastFirstAndDecryptedOnlyAtTheDrop) {
  Store(L"Drag\\a.txt", "a");
  Store(L"Drag\\b.txt", "b");
  Store(L"Drag\\c.txt", "c");
  ShowFolder(L"Drag");
  Window().Commands().DoRemoveTempFiles(false);
  SelectOnly({L"a.txt", L"b.txt", L"c.txt"});
  // The entries as DoDragFiles lists them, handed to the data object a receiver sees.
  TAmbrelDrag& drag = *Window().Drag();
  const std::wstring folder = Temp(L"DRAG");
  for (int row : {2, 1, 0}) drag.AddDragFile(folder + L"\\" + Names()[row], std::to_wstring(row));
  auto* data = new TLSFileDataObject(&drag);
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  // Hovering: nothing rendered, nothing decrypted.
  EXPECT_EQ(data->GetData(&format, &medium), DV_E_FORMATETC);
  EXPECT_TRUE(FilesBelow(Temp(L"")).empty());
  // The drop: every copy made, named last row first.
  drag.SetDropAccepted(true);
  ASSERT_EQ(data->GetData(&format, &medium), S_OK);
  std::vector<std::wstring> names;
  const UINT count = DragQueryFileW(static_cast<HDROP>(medium.hGlobal), 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    wchar_t name[MAX_PATH];
    DragQueryFileW(static_cast<HDROP>(medium.hGlobal), i, name, MAX_PATH);
    names.push_back(name);
  }
  ReleaseStgMedium(&medium);
  data->Release();
  EXPECT_EQ(names,
            (std::vector<std::wstring>{folder + L"\\c.txt", folder + L"\\b.txt", folder + L"\\a.txt"}));
  for (const wchar_t* name : {L"a", L"b", L"c"}) {
    EXPECT_EQ(ReadText(folder + L"\\" + name + L".txt"), LSU8(name));
  }
  drag.ClearDragFiles();
  drag.SetDropAccepted(false);
  drag.SetPrepared(false);
  EXPECT_TRUE(IsWindowEnabled(List())) << "usable again after the last copy";
  Window().Commands().DoRemoveTempFiles(false);

  // A press that has not moved 10 pixels, or no press at all, starts no drag.
  Inside().lvAmbrelMouseDown(50, 50);
  EXPECT_EQ(Inside().DoDragFiles(MK_LBUTTON, 55, 55), LS_DRAG_NONE);
  EXPECT_EQ(Inside().DoDragFiles(0, 80, 80), LS_DRAG_NONE);
  Inside().lvAmbrelMouseUp();
  EXPECT_EQ(Inside().DoDragFiles(MK_LBUTTON, 80, 80), LS_DRAG_NONE);
  EXPECT_TRUE(FilesBelow(Temp(L"")).empty());
}

void SendMouse(DWORD flags) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  SendInput(1, &input, sizeof input);
}

// Presses Escape in g_keyWindow on the third tick (and gives up on the 60th).
int g_ticks = 0;
HWND g_keyWindow = nullptr;
void CALLBACK PressEscapeSoon(HWND, UINT, UINT_PTR, DWORD) {
  if (++g_ticks == 3 || g_ticks == 60) PostMessageW(g_keyWindow, WM_KEYDOWN, VK_ESCAPE, 0);
}

TEST_F(ExplorerOperationsTest, EscapeDuringADragEndsItWithoutAnyPlainCopy) {
  Store(L"Escape\\a.txt", "a");
  ShowFolder(L"Escape");
  Window().Commands().DoRemoveTempFiles(false);
  SelectOnly({L"a.txt"});
  // The button held down as the user holds it (over a label that does nothing with it).
  RECT label;
  GetWindowRect(Inside().lblInfo.Handle(), &label);
  SetCursorPos(label.left + 20, label.top + 10);
  SendMouse(MOUSEEVENTF_LEFTDOWN);
  ASSERT_TRUE(PumpUntil([] { return GetKeyState(VK_LBUTTON) < 0; }, 2000));
  // Escape while the drag runs its loop.
  g_ticks = 0;
  g_keyWindow = List();
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, PressEscapeSoon);
  Inside().lvAmbrelMouseDown(20, 20);
  const int result = Inside().DoDragFiles(MK_LBUTTON, 45, 20);
  KillTimer(nullptr, timer);
  SendMouse(MOUSEEVENTF_LEFTUP);
  PumpUntil([] { return GetKeyState(VK_LBUTTON) >= 0; }, 2000);
  EXPECT_LT(g_ticks, 60) << "the drag did not end on the first Escape";
  EXPECT_EQ(result, LS_DRAG_NOT_DONE);
  EXPECT_TRUE(FilesBelow(Temp(L"")).empty());
  EXPECT_TRUE(GetWindowLongPtrW(List(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES) << "drops are taken again";
}

// The shell's "Add to box": Ambrel.exe creates the window with the files it
// was given. These cases run last: a second window of this process shares the
// suite window's temporary area and hand-over.
class ExplorerAddGivenFilesTest : public ExplorerOperationsTest {
 protected:
  // "0 Given" sorts first: a window that just opened shows it.
  static std::wstring Shown(const std::wstring& name) { return Data(L"0 Given\\" + name); }
  void TearDown() override { Window().Box().PublishHandOver(); }  // the suite's window goes on
};

TEST_F(ExplorerAddGivenFilesTest, TheyGoIntoTheShownFolderOnceTheBoxIsUnlockedAsTheAddCommandAddsThem) {
  Store(L"0 Given\\again.txt", "stored before");
  ASSERT_TRUE(WriteText(Plain(L"given.txt"), "given"));
  ASSERT_TRUE(WriteText(Plain(L"again.txt"), "again"));
  ASSERT_TRUE(TLSFile(owner_).CreateDir(Plain(L"GivenFolder\\Sub")));
  ASSERT_TRUE(WriteText(Plain(L"GivenFolder\\Sub\\deep.txt"), "deep"));
  const TLSStringList files = {Plain(L"given.txt"), Plain(L"again.txt"), Plain(L"GivenFolder"),
                               L"not counted"};
  TTestOwner owner(L"OperationsTest.exe", kSettingsRoot);
  answers_.steps = {{KVRDLG_KIND_PASSWORD, KVRDLG_OK, kPassword}};
  messages_.answers = {IDNO};  // again.txt is in the box already
  {
    TfrmAmbrel window(owner, nullptr, 3, &files, nullptr);
    ASSERT_TRUE(window.SessionOpen());
    EXPECT_EQ(window.View().CurrentFolder(), Data(L"0 Given"));
    EXPECT_FALSE(Exists(Shown(L"given.txt.amb"))) << "nothing before the window is on screen";
    ShowWindow(window.Handle(), SW_SHOWNOACTIVATE);
    const HWND list = window.View().List().Handle();
    EXPECT_TRUE(PumpUntil([&] {
      std::vector<std::wstring> names = ListColumn(list, COL_NAME);
      std::sort(names.begin(), names.end());
      return names == std::vector<std::wstring>{L"GivenFolder", L"again.txt", L"given.txt"};
    }));
    EXPECT_EQ(answers_.asked, std::vector<KVRDlgKind>{KVRDLG_KIND_PASSWORD});
    ASSERT_EQ(messages_.Kinds(), std::vector<TLSMsgKind>{TLSMsgKind::Ask});
    EXPECT_EQ(messages_.shown[0].text, LSFormatText(XLS_ASK_REPLACE_STORED(owner), {L"again.txt"}));
  }
  EXPECT_EQ(Stored(L"0 Given\\given.txt"), "given");
  EXPECT_EQ(Stored(L"0 Given\\GivenFolder\\Sub\\deep.txt"), "deep");
  EXPECT_EQ(Stored(L"0 Given\\again.txt"), "stored before");
  EXPECT_FALSE(Exists(Shown(L"not counted.amb")));
  EXPECT_TRUE(Exists(Plain(L"given.txt"))) << "the plain sources stay";
}

TEST_F(ExplorerAddGivenFilesTest, ALockedBoxAddsNothing) {
  ASSERT_TRUE(WriteText(Plain(L"late.txt"), "late"));
  const TLSStringList files = {Plain(L"late.txt")};
  TTestOwner owner(L"OperationsTest.exe", kSettingsRoot);
  // A wrong password, then the prompt cancelled: the window ends unseen.
  answers_.steps = {{KVRDLG_KIND_PASSWORD, KVRDLG_OK, kNewPassword}};
  bool result = false;
  EXPECT_TRUE(STA_DoInputAmbrel(owner, nullptr, &files, 1, &result));
  EXPECT_EQ(answers_.asked, (std::vector<KVRDlgKind>{KVRDLG_KIND_PASSWORD, KVRDLG_KIND_PASSWORD}));
  EXPECT_FALSE(Exists(Shown(L"late.txt.amb")));
  EXPECT_TRUE(messages_.shown.empty());

  // A key file nobody can read now: the window opens locked and says why once.
  answers_ = Answers{};
  const TLSHandle hold(CreateFileW(Window().Box().Paths().keyFile.c_str(), GENERIC_READ, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(hold) << GetLastError();
  {
    TfrmAmbrel window(owner, nullptr, 1, &files, nullptr);
    ASSERT_FALSE(window.SessionOpen());
    ShowWindow(window.Handle(), SW_SHOWNOACTIVATE);
    ASSERT_TRUE(PumpUntil([&] { return owner->ParentWindow() == window.Handle(); }));
    Pump(500);
  }
  EXPECT_TRUE(answers_.asked.empty());
  EXPECT_EQ(messages_.Kinds(), std::vector<TLSMsgKind>{TLSMsgKind::Error}) << "the session's failure alone";
  EXPECT_FALSE(Exists(Shown(L"late.txt.amb")));
}

TEST(ExplorerProgram, ExportsTheDragSourceFactoryByName) {
  HMODULE program = GetModuleHandleW(nullptr);
  using Create = TLSDragSrcIF* (*)(TLSOwner*, TLSAppMessageHook*, bool, TLSDragSrcCallback*);
  using Free = bool (*)(TLSDragSrcIF*);
  auto create =
      reinterpret_cast<Create>(reinterpret_cast<void*>(GetProcAddress(program, "CreateDragSrcIFInstance")));
  auto release =
      reinterpret_cast<Free>(reinterpret_cast<void*>(GetProcAddress(program, "FreeDragSrcIFInstance")));
  ASSERT_TRUE(create);
  ASSERT_TRUE(release);
  TTestOwner owner(L"OperationsTest.exe", kSettingsRoot);
  TLSAppMessageHook hook;
  TLSDragSrcIF* source = create(owner, &hook, true, nullptr);
  ASSERT_TRUE(source);
  EXPECT_TRUE(hook);
  hook = nullptr;
  EXPECT_TRUE(release(source));
  EXPECT_FALSE(release(nullptr));
}

}  // namespace
