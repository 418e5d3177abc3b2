// The explorer window on a box in the temporary folder, under Wine and Xvfb:
// created as the programs create it, driven by window messages, read back
// through the controls' own messages. Dialogs are answered by the dialog
// library's answer provider, or by window messages where the real one shows.
// Screenshots of the main states land in screenshots/ beside the program.
#include "explorer/frm_ambrel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kvr/keymgmt.h"
#include "kvr/notify.h"
#include "ls/dirpicker.h"
#include "dragdrop/dragsrc.h"
#include "ls/errors.h"
#include "ls/file.h"
#include "ls/path.h"
#include "ls/reg.h"
#include "ls/texts.h"
#include "ls/trace.h"
#include "list_probe.h"
#include "screenshot.h"
#include "test_owner.h"
#include "text_fit.h"
#include "window_probe.h"
#include "window_support.h"

namespace {

constexpr wchar_t kSettingsRoot[] = L"software\\ostrel\\AMBRELWINDOWTEST";

// The info strip of a box: where it is, and why the watch folder cannot run
// from this program's folder (under Wine every folder is its user's).
std::wstring InfoStrip(TLSOwner* owner, const std::wstring& root) {
  return LSFormatText(XLS_INFO_AMBREL_WARNING(owner), root) + L"\n" + XLS_INFO_SERVICE_NEEDS_INSTALL(owner);
}

// One window for the suite (Wine waits two seconds whenever a shown window
// goes); the cases that need a window of their own make one.
class ExplorerWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    owner_ = GetLSOwnerHandle(L"WindowTest.exe", nullptr, nullptr, false, kSettingsRoot);
    dialogs_ = new TOstrelDyn(owner_);
    dialogs_->DYN_SetAnswerProvider(&Answers::Answer, &answers_);
    root_ = TempFolder(L"Box");
    TOstrelReg::KVRSetOstrelAmbrel(owner_, root_);
  }
  static void TearDownTestSuite() { EndWindowSuite(window_, dialogs_, owner_, kSettingsRoot); }
  void SetUp() override {
    answers_ = Answers{};
    owner_->SetFlag(LS_OWNER_CLOSING, false);
  }

  // An owner of a case's own, released also when an assertion ends the case.
  static TTestOwner NewOwner() { return TTestOwner(L"WindowTest.exe", kSettingsRoot); }
  static TfrmAmbrel& Window() { return *window_; }
  static TfrmAmbrelProbe Inside() { return TfrmAmbrelProbe(*window_); }
  static TExplorerView& View() { return window_->View(); }
  static HWND List() { return View().List().Handle(); }
  static HWND Tree() { return View().Tree().Handle(); }

  static std::wstring Cell(int row, int column) { return ListCell(List(), row, column); }
  static std::vector<std::wstring> Column(int column) { return ListColumn(List(), column); }
  // The texts of the tree's nodes below parent (TVI_ROOT: the top level), read
  // through the tree's messages.
  static std::vector<std::wstring> Nodes(HTREEITEM parent = TVI_ROOT) {
    std::vector<std::wstring> texts;
    HTREEITEM node = reinterpret_cast<HTREEITEM>(
        SendMessageW(Tree(), TVM_GETNEXTITEM, parent == TVI_ROOT ? TVGN_ROOT : TVGN_CHILD,
                     reinterpret_cast<LPARAM>(parent == TVI_ROOT ? nullptr : parent)));
    for (; node; node = reinterpret_cast<HTREEITEM>(
                     SendMessageW(Tree(), TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(node)))) {
      wchar_t text[260] = L"";
      TVITEMW item{TVIF_TEXT};
      item.hItem = node;
      item.pszText = text;
      item.cchTextMax = 260;
      SendMessageW(Tree(), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
      texts.push_back(text);
    }
    return texts;
  }
  static std::wstring SelectedNode() {
    HTREEITEM node = TreeView_GetSelection(Tree());
    return node ? View().Tree().NodeText(node) : L"";
  }
  // A key as a user presses it in a control.
  static void Press(HWND control, UINT key) {
    SendMessageW(control, WM_KEYDOWN, key, 1);
    SendMessageW(control, WM_KEYUP, key, 0xC0000001);
    Pump(150);
  }
  static void ClickColumn(int column) { ClickListColumn(List(), column); }
  static void Click(HWND control) {
    SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    SendMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  }
  static std::wstring Data(const std::wstring& relative) {
    return root_ + L"\\DATABOX" + (relative.empty() ? L"" : L"\\" + relative);
  }

  static inline TLSOwner* owner_ = nullptr;
  static inline TOstrelDyn* dialogs_ = nullptr;
  static inline Answers answers_;
  static inline std::wstring root_;
  static inline TfrmAmbrel* window_ = nullptr;
};

// Under Wine every folder is its user's: this is a first start from a folder
// that users can change, as any unzipped or portable copy is.
TEST_F(ExplorerWindowTest, AFreshBoxIsSetUpBeforeTheWindowShows) {
  answers_.steps = {{KVRDLG_KIND_NEW_PASSWORD, KVRDLG_OK, kPassword}};
  std::vector<std::wstring> messages;
  SetLSMessageHook([&](TLSMsgKind, const std::wstring&, const std::wstring& text) {
    messages.push_back(text);
    return IDOK;
  });
  bool result = false;
  window_ = new TfrmAmbrel(owner_, &result, 0, nullptr, nullptr);
  SetLSMessageHook(nullptr);
  ASSERT_TRUE(Window().Handle());
  // The password came first, with no window on screen and no message box.
  EXPECT_EQ(answers_.asked, std::vector<KVRDlgKind>{KVRDLG_KIND_NEW_PASSWORD});
  EXPECT_TRUE(messages.empty()) << LSU8(messages.empty() ? L"" : messages[0]);
  EXPECT_EQ(answers_.windowVisible, std::vector<bool>{false});
  EXPECT_TRUE(Window().SessionOpen());
  EXPECT_TRUE(IsWindowEnabled(Inside().imgChgPass.Handle()));
  EXPECT_FALSE(IsWindowVisible(Window().Handle()));
  // The box is made, its empty data area shows the watch folder.
  EXPECT_TRUE(TLSFile(owner_).DirExist(Data(L"AUTOCRYPT")));
  EXPECT_EQ(Nodes(), std::vector<std::wstring>{L"AUTOCRYPT"});
  EXPECT_EQ(SelectedNode(), L"AUTOCRYPT");
  EXPECT_EQ(Inside().frmAmbrel.Text(), XLS_TXT_BZN_AMBREL(owner_));
  // The info strip says, below the box, why the watch folder cannot run from here.
  EXPECT_EQ(Inside().lblAmbrelInfo.Text(), InfoStrip(owner_, root_));
  EXPECT_EQ(Inside().lblStatusInfo.Text(), XLS_INFO_READY(owner_));
  // The service is not installed here: its button shows the state, disabled,
  // its tooltip saying why.
  EXPECT_EQ(Inside().imgServiceRun.Hint(), XLS_INFO_SERVICE_NEEDS_INSTALL(owner_));
  EXPECT_EQ(Inside().lblService.Text(), XLS_BTN_AUTOCRYPT_START(owner_));
  EXPECT_TRUE(Inside().imgServiceRun.Visible());
  EXPECT_FALSE(Inside().imgServiceStop.Visible());
  EXPECT_FALSE(IsWindowEnabled(Inside().lblService.Handle()));
  Click(Inside().lblService.Handle());
  EXPECT_EQ(Inside().lblService.Text(), XLS_BTN_AUTOCRYPT_START(owner_));
  // The session is handed to the other programs.
  ambrel::LS_DEVICE_KEY_TAG record{};
  EXPECT_TRUE(ReadHandOver(owner_, &record));

  ShowWindow(Window().Handle(), SW_SHOWNOACTIVATE);
  ASSERT_TRUE(PumpUntil([] { return owner_->ParentWindow() == Window().Handle(); }));
  SaveScreenshot(Window().Handle(), "explorer-fresh-box");

  // Selecting the watch folder lists its content, as any folder of the box.
  ASSERT_TRUE(WriteFileAt(Data(L"AUTOCRYPT\\waiting.pdf.amb"), 10, 0));
  View().tvAmbrelClick();
  EXPECT_EQ(Column(COL_NAME), std::vector<std::wstring>{L"waiting.pdf"});
  ASSERT_TRUE(DeleteFileW(Data(L"AUTOCRYPT\\waiting.pdf.amb").c_str()));
  View().tvAmbrelClick();
}

// Moved between monitors of 100, 150 and 200 % scaling (96 straight to 192
// too), the window is laid out and lettered again: every text fits its control,
// and glyphs, columns, the tree and the list's icons are of the scale.
TEST_F(ExplorerWindowTest, EveryTextFitsItsControlAtEachDisplayScale) {
  ASSERT_TRUE(window_);
  ShowWindow(Window().Handle(), SW_SHOWNOACTIVATE);
  Pump(100);
  // The display's own DPI first (96 in the test prefix).
  const UINT startDpi = Inside().frmAmbrel.Dpi();
  UINT dpi = startDpi;
  int nameWidth = View().List().ColumnWidth(COL_NAME);
  int treeWidth = Inside().pnlTree.Extent();
  auto statusFont = [] {
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(Inside().lblStatusInfo.Handle(), WM_GETFONT, 0, 0)),
               sizeof font, &font);
    return std::abs(font.lfHeight);
  };
  const int baseFont = statusFont();
  const struct {
    UINT dpi;
    const char* screenshot;
  } cases[] = {{96, nullptr}, {192, "box-window-192dpi"}, {144, "box-window-144dpi"}, {96, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    if (c.dpi != dpi) SendDpiChange(Window().Handle(), dpi, c.dpi);
    Pump(100);
    EXPECT_EQ(Inside().frmAmbrel.Dpi(), c.dpi);
    EXPECT_NEAR(statusFont(), MulDiv(baseFont, c.dpi, startDpi), 1);
    EXPECT_EQ(TextsCutIn(Window().Handle()), std::vector<std::string>{});
    BITMAP glyph{};
    ASSERT_TRUE(GetObjectW(Inside().updateGlyph.get(), sizeof glyph, &glyph));
    EXPECT_EQ(glyph.bmWidth, MulDiv(32, c.dpi, 96));
    int iconWidth = 0, iconHeight = 0;
    ImageList_GetIconSize(ListView_GetImageList(List(), LVSIL_SMALL), &iconWidth, &iconHeight);
    EXPECT_EQ(iconWidth, MulDiv(16, c.dpi, 96));
    nameWidth = MulDiv(nameWidth, c.dpi, dpi);
    EXPECT_EQ(View().List().ColumnWidth(COL_NAME), nameWidth);
    treeWidth = MulDiv(treeWidth, c.dpi, dpi);
    EXPECT_EQ(Inside().pnlTree.Extent(), treeWidth);
    const RECT client = Inside().frmAmbrel.ClientRect();
    EXPECT_NEAR(client.right, MulDiv(TfrmAmbrel::kClientWidth, c.dpi, 96), 12);  // give or take the frame
    if (c.screenshot) SaveScreenshot(Window().Handle(), c.screenshot);
    dpi = c.dpi;
  }
  // The tree as the user dragged it wide keeps its width through a refresh.
  Inside().pnlTree.SetAlign(TLSAlign::Left, treeWidth + 50);
  Window().DoLSUpdate();
  EXPECT_EQ(Inside().pnlTree.Extent(), treeWidth + 50);
  Inside().pnlTree.SetAlign(TLSAlign::Left, treeWidth);
}

TEST_F(ExplorerWindowTest, RefreshKeepsTheSessionAndTheShownFolder) {
  ASSERT_TRUE(window_);
  // Files put into the box meanwhile: plain ones are not listed.
  ASSERT_TRUE(TLSFile(owner_).CreateDir(Data(L"Projects\\Drafts")));
  ASSERT_TRUE(TLSFile(owner_).CreateDir(Data(L"Zeta")));
  struct File {
    const wchar_t* name;
    size_t size;
    int daysAgo;
  } const files[] = {
      {L"Projects\\report.doc.amb", 3000, 3}, {L"Projects\\budget.xlsx.amb", 120000, 1},
      {L"Projects\\notes.txt", 50, 0},        {L"Projects\\photo.jpg.amb", 900000, 7},
      {L"Projects\\Drafts.amb", 10, 2},
  };
  for (const File& f : files) ASSERT_TRUE(WriteFileAt(Data(f.name), f.size, f.daysAgo)) << f.name;

  Press(List(), VK_F5);
  EXPECT_TRUE(answers_.asked.empty()) << "no second password prompt";
  EXPECT_EQ(Nodes(), (std::vector<std::wstring>{L"AUTOCRYPT", L"Projects", L"Zeta"}));
  // The top level is open: Projects shows its folder.
  HTREEITEM projects = View().DoFindTreeNode(L"Projects", false, nullptr);
  ASSERT_TRUE(projects);
  EXPECT_EQ(Nodes(projects), std::vector<std::wstring>{L"Drafts"});

  // Down to Projects with the keyboard, as a user selects it.
  SetFocus(Tree());
  Press(Tree(), VK_DOWN);
  ASSERT_EQ(SelectedNode(), L"Projects");
  ASSERT_TRUE(PumpUntil([] { return View().CurrentFolder() == Data(L"Projects"); }));
  ClickColumn(COL_DATE);  // newest first
  EXPECT_EQ(Column(COL_NAME),
            (std::vector<std::wstring>{L"Drafts", L"budget.xlsx", L"Drafts", L"report.doc", L"photo.jpg"}));
  EXPECT_EQ(Cell(0, COL_TYPE), XLS_TXT_FILEDIR(owner_));
  SaveScreenshot(Window().Handle(), "explorer-sorted-by-date");

  // F5 again: the same folder is shown, nothing asked.
  Press(List(), VK_F5);
  EXPECT_TRUE(answers_.asked.empty());
  EXPECT_EQ(SelectedNode(), L"Projects");
  EXPECT_EQ(View().CurrentFolder(), Data(L"Projects"));
  EXPECT_EQ(Column(COL_NAME).size(), 5u);

  // Deeper down too: the node is built anew along the path.
  View().SetFullPath(Data(L"Projects\\Drafts"));
  View().tvAmbrelClick();
  Press(List(), VK_F5);
  EXPECT_EQ(SelectedNode(), L"Drafts");
  EXPECT_EQ(View().CurrentFolder(), Data(L"Projects\\Drafts"));
}

TEST_F(ExplorerWindowTest, TheBoxChangedEventRefreshesOnTheWindowThread) {
  ASSERT_TRUE(window_);
  View().SetFullPath(Data(L"Zeta"));
  View().tvAmbrelClick();
  ASSERT_TRUE(Column(COL_NAME).empty());

  // The callback clears only its own bit and leaves the refresh to the window.
  DWORD events = LS_NOTIFY_BOX_CHANGED | 0x1 | 0x800;
  EXPECT_TRUE(TfrmAmbrelProbe::OnLSNotify(owner_, &events, Window().Handle()));
  EXPECT_EQ(events, 0x801u);
  EXPECT_FALSE(TfrmAmbrelProbe::OnLSNotify(owner_, nullptr, Window().Handle()));
  DWORD other = 0x1;
  EXPECT_TRUE(TfrmAmbrelProbe::OnLSNotify(owner_, &other, Window().Handle()));
  EXPECT_EQ(other, 0x1u);
  ASSERT_TRUE(WriteFileAt(Data(L"Zeta\\a.txt.amb"), 1, 0));
  EXPECT_TRUE(PumpUntil([] { return Column(COL_NAME) == std::vector<std::wstring>{L"a.txt"}; }));

  // Raised as the service raises it: through the window's notification thread.
  ASSERT_TRUE(WriteFileAt(Data(L"Zeta\\b.txt.amb"), 1, 0));
  ASSERT_TRUE(DoSetLSNotifyEvent(owner_, LS_NOTIFY_BOX_CHANGED, false));
  EXPECT_TRUE(PumpUntil([] { return Column(COL_NAME).size() == 2; }));
  EXPECT_EQ(View().CurrentFolder(), Data(L"Zeta"));
}

TEST_F(ExplorerWindowTest, ProgressBlocksOfTheRightSizeAreConsumedOthersPassOn) {
  ASSERT_TRUE(window_);
  // What reaches the window's normal procedure (the handler stays with the window).
  static std::vector<LPARAM> passedOn;
  Inside().frmAmbrel.OnMessage(TLSTools::LSIPCMessage(), [](WPARAM, LPARAM lParam, LRESULT*) {
    const void* data = nullptr;
    size_t size = 0;
    // Only the size is left to see: the block was given back before.
    EXPECT_FALSE(TLSTools::LSIPCGetMessage(TLSTools::LSIPCMessage(), 0, lParam, &data, &size, nullptr));
    passedOn.push_back(lParam);
    return false;
  });
  auto post = [](int kind, size_t size, int updateType, const std::wstring& detail) {
    std::vector<unsigned char> block(size, 0);
    TLSUpdateData data{};
    data.updateType = updateType;
    LSSetUpdateText(data.detail, detail);
    LSSetUpdateText(data.fileName, L"C:\\Users\\Anna\\Documents\\Tax papers 2024.pdf");
    data.current = 3;
    data.maximum = 8;
    std::memcpy(block.data(), &data, std::min(size, sizeof data));
    return TLSTools::LSIPCPostMessage(Window().Handle(), kind, block.data(), block.size());
  };
  struct Case {
    size_t size;
    bool consumed;
  } const cases[] = {{1615, false}, {1617, false}, {1616, true}};
  for (const Case& c : cases) {
    passedOn.clear();
    Inside().lblStatusInfo.SetText(L"-");
    ASSERT_TRUE(post(LS_GAUGE_UPDATE, c.size, 2, L"Encrypting budget.xlsx"));
    Pump(100);
    EXPECT_EQ(passedOn.size(), c.consumed ? 0u : 1u) << c.size;
    EXPECT_EQ(Inside().lblStatusInfo.Text(), c.consumed ? L"Encrypting budget.xlsx" : L"-") << c.size;
  }
  // A forged message of the same number carries nothing and passes on.
  passedOn.clear();
  PostMessageW(Window().Handle(), TLSTools::LSIPCMessage(), 0, 12345);
  Pump(50);
  EXPECT_EQ(passedOn.size(), 1u);

  // A block that arrives while another is shown is dropped.
  ASSERT_TRUE(post(LS_GAUGE_UPDATE, sizeof(TLSUpdateData), 2, L"first"));
  ASSERT_TRUE(post(LS_GAUGE_UPDATE, sizeof(TLSUpdateData), 2, L"second"));
  Pump(100);
  EXPECT_EQ(Inside().lblStatusInfo.Text(), L"first");
  // Ready, and an empty detail while working.
  ASSERT_TRUE(post(LS_GAUGE_UPDATE, sizeof(TLSUpdateData), 6, L""));
  Pump(50);
  EXPECT_EQ(Inside().lblStatusInfo.Text(), XLS_INFO_READY(owner_));
  ASSERT_TRUE(post(LS_GAUGE_UPDATE, sizeof(TLSUpdateData), 2, L""));
  Pump(50);
  EXPECT_EQ(Inside().lblStatusInfo.Text(), XLS_INFO_PROCESS_DATA(owner_));

  // Open and close the progress form.
  ASSERT_TRUE(post(LS_GAUGE_OPEN, sizeof(TLSUpdateData), 1, L"Encrypting budget.xlsx"));
  HWND form = nullptr;
  ASSERT_TRUE(PumpUntil([&] {
    form = FindWindowW(KVRDLG_CLASS_PROGRESS, nullptr);
    return form && IsWindowVisible(form);
  }));
  EXPECT_EQ(SendDlgItemMessageW(form, KVRDLG_ID_BAR, PBM_GETPOS, 0, 0), 3 * 10000 / 8);
  SaveScreenshot(form, "progress-form");
  ASSERT_TRUE(post(LS_GAUGE_CLOSE, sizeof(TLSUpdateData), 1, L""));
  EXPECT_TRUE(PumpUntil([] { return !FindWindowW(KVRDLG_CLASS_PROGRESS, nullptr); }));
  ASSERT_TRUE(post(LS_GAUGE_UPDATE, sizeof(TLSUpdateData), 6, L""));
  Pump(50);
}

TEST_F(ExplorerWindowTest, TheStoredPositionComesBackWithoutItsSize) {
  ASSERT_TRUE(window_);
  RECT before;
  GetWindowRect(Window().Handle(), &before);
  struct Case {
    RECT stored;
    POINT expected;
  } const cases[] = {
      {{40, 30, 40 + 300, 30 + 200}, {40, 30}},
      // Off every screen (a monitor that has gone): kept inside the work area.
      {{5000, 4000, 5000 + 300, 4000 + 200}, {-1, -1}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(TOstrelReg::KVRSetWindowsRect(owner_, KVR_SECTION_AMBREL, c.stored));
    Inside().DoReadWindowPos();
    RECT now;
    GetWindowRect(Window().Handle(), &now);
    EXPECT_EQ(now.right - now.left, before.right - before.left);
    EXPECT_EQ(now.bottom - now.top, before.bottom - before.top);
    if (c.expected.x >= 0) {
      EXPECT_EQ(now.left, c.expected.x);
      EXPECT_EQ(now.top, c.expected.y);
    } else {
      EXPECT_LE(now.right, GetSystemMetrics(SM_CXSCREEN));
      EXPECT_LE(now.bottom, GetSystemMetrics(SM_CYSCREEN));
    }
  }
  Inside().DoSaveWindowPos();
  RECT saved{};
  ASSERT_TRUE(TOstrelReg::KVRGetWindowsRect(owner_, KVR_SECTION_AMBREL, &saved));
  RECT now;
  GetWindowRect(Window().Handle(), &now);
  EXPECT_TRUE(EqualRect(&saved, &now));
  SetWindowPos(Window().Handle(), nullptr, before.left, before.top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

TEST_F(ExplorerWindowTest, ChangingThePasswordKeepsTheSession) {
  ASSERT_TRUE(window_);
  answers_.steps = {{KVRDLG_KIND_CHANGE_PASSWORD, KVRDLG_OK, kNewPassword}};
  ASSERT_TRUE(IsWindowEnabled(Inside().imgChgPass.Handle()));
  Click(Inside().imgChgPass.Handle());
  EXPECT_EQ(answers_.asked, std::vector<KVRDlgKind>{KVRDLG_KIND_CHANGE_PASSWORD});
  EXPECT_TRUE(IsWindowEnabled(Inside().imgChgPass.Handle()));
  EXPECT_TRUE(Window().SessionOpen());
  // The next unlock takes the new password.
  TAmbrelBox box(owner_);
  answers_ = Answers{};
  answers_.steps = {{KVRDLG_KIND_PASSWORD, KVRDLG_OK, kNewPassword}};
  EXPECT_TRUE(box.Open(root_, true).sessionOpen);
}

TEST_F(ExplorerWindowTest, ClosingStopsTheNotificationsAndClearsTheHandOver) {
  ASSERT_TRUE(window_);
  Window().DoLSClose();
  EXPECT_TRUE(Window().Closed());
  EXPECT_TRUE(Window().Cancelled());
  EXPECT_TRUE(owner_->IsClosing());
  EXPECT_FALSE(DoSetLSNotifyEvent(owner_, LS_NOTIFY_BOX_CHANGED, false)) << "nobody listens";
  ambrel::LS_DEVICE_KEY_TAG record{};
  EXPECT_FALSE(ReadHandOver(owner_, &record));
  EXPECT_NE(owner_->ParentWindow(), Window().Handle());
  delete window_;
  window_ = nullptr;
}

// Windows of their own.

bool g_topLevelShown = false;

LRESULT CALLBACK WatchShows(int code, WPARAM wParam, LPARAM lParam) {
  const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
  if (code == HC_ACTION && call->message == WM_SHOWWINDOW && call->wParam && !GetParent(call->hwnd)) {
    g_topLevelShown = true;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(ExplorerWindowTest, SilentModeOpensTheBoxButNeverShowsTheWindow) {
  g_topLevelShown = false;
  HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, WatchShows, nullptr, GetCurrentThreadId());
  TTestOwner owner = NewOwner();
  owner->SetFlag(LS_OWNER_SILENT, true);
  bool result = false;
  EXPECT_TRUE(STA_DoInputAmbrel(owner, nullptr, nullptr, 0, &result));
  EXPECT_TRUE(result);
  EXPECT_FALSE(g_topLevelShown);
  EXPECT_TRUE(answers_.asked.empty()) << "a silent owner shows no dialog";
  UnhookWindowsHookEx(hook);
}

TEST_F(ExplorerWindowTest, ACancelledPasswordPromptEndsTheWindowInOrder) {
  answers_.steps = {{KVRDLG_KIND_PASSWORD, KVRDLG_CANCEL, L""}};
  TTestOwner owner = NewOwner();
  {
    TfrmAmbrel window(owner, nullptr, 0, nullptr, nullptr);
    EXPECT_TRUE(window.Closed());
    EXPECT_TRUE(window.Cancelled());
    EXPECT_TRUE(owner->IsClosing());
    EXPECT_FALSE(window.SessionOpen());
    EXPECT_FALSE(IsWindowVisible(window.Handle()));
  }
  ambrel::LS_DEVICE_KEY_TAG record{};
  EXPECT_FALSE(ReadHandOver(owner, &record));
}

TEST_F(ExplorerWindowTest, TheModalRunClearsTheHandOverAfterwards) {
  answers_.steps = {{KVRDLG_KIND_PASSWORD, KVRDLG_OK, kNewPassword}};
  TTestOwner owner = NewOwner();
  bool handedOver = false;
  TLSTimer closer(100);
  closer.onTimer = [&] {
    HWND window = FindWindowW(L"AmbrelWindow", L"Ambrel");
    if (!window || !IsWindowVisible(window) || owner->ParentWindow() != window) return;
    closer.SetEnabled(false);
    ambrel::LS_DEVICE_KEY_TAG record{};
    handedOver = ReadHandOver(owner, &record);
    PostMessageW(window, WM_CLOSE, 0, 0);
  };
  closer.SetEnabled(true);
  bool result = false;
  EXPECT_TRUE(STA_DoInputAmbrel(owner, nullptr, nullptr, 0, &result));
  EXPECT_TRUE(result);
  EXPECT_TRUE(handedOver);
  ambrel::LS_DEVICE_KEY_TAG record{};
  EXPECT_FALSE(ReadHandOver(owner, &record));
}

TEST_F(ExplorerWindowTest, SwitchingTheBoxFolderFollowsTheBoxNameRule) {
  answers_.steps = {{KVRDLG_KIND_PASSWORD, KVRDLG_OK, kNewPassword}};
  TTestOwner owner = NewOwner();
  TfrmAmbrel window(owner, nullptr, 0, nullptr, nullptr);
  ASSERT_TRUE(window.SessionOpen());
  const std::wstring safe = TempFolder(L"Safe");
  const std::wstring named = TempFolder(L"MyAmbrel2");
  ASSERT_TRUE(TLSFile(owner).CreateDir(safe));
  ASSERT_TRUE(TLSFile(owner).CreateDir(named));
  struct Case {
    std::wstring chosen;
    std::wstring root;
  } const cases[] = {{safe, safe + L"\\Ambrel"}, {named, named}};
  for (const Case& c : cases) {
    answers_ = Answers{};
    answers_.steps = {{KVRDLG_KIND_SELECT_FOLDER, KVRDLG_OK, c.chosen},
                      {KVRDLG_KIND_NEW_PASSWORD, KVRDLG_OK, kPassword}};
    EXPECT_TRUE(TfrmAmbrelProbe(window).DoChangeAmbrelFolder()) << c.chosen;
    EXPECT_EQ(answers_.asked.size(), 2u);
    std::wstring stored;
    ASSERT_TRUE(TOstrelReg::KVRGetOstrelAmbrel(owner, &stored));
    EXPECT_EQ(stored, c.root);
    EXPECT_EQ(TfrmAmbrelProbe(window).lblAmbrelInfo.Text(), InfoStrip(owner, c.root));
    EXPECT_EQ(window.View().Tree().NodeText(window.View().Tree().Top()), L"AUTOCRYPT");
    EXPECT_FALSE(window.Closed());
  }
  // The dialog library's picker fails: the common library's own one asks,
  // with its captions, and starts where it was left the last time.
  answers_ = Answers{};
  answers_.steps = {{KVRDLG_KIND_SELECT_FOLDER, KVRDLG_ERROR, L""}};
  const std::wstring remembered = TOstrelReg::SectionKey(owner, L"SETTINGS\\CONNECTMGR");
  TLSReg(owner).SetText(HKEY_CURRENT_USER, remembered, L"LASTFOLDER", safe);
  TLSDirPickerRequest shown;
  SetLSDirPickerHook([&](const TLSDirPickerRequest& request, std::wstring*) {
    shown = request;
    return IDCANCEL;
  });
  EXPECT_FALSE(TfrmAmbrelProbe(window).DoChangeAmbrelFolder());
  SetLSDirPickerHook(nullptr);
  TLSReg(owner).DelRegKey(HKEY_CURRENT_USER, remembered);
  EXPECT_EQ(shown.title, XLS_TXT_SEL_FILEFOLDER(owner));
  EXPECT_EQ(shown.selectCaption, XLS_TXT_SEL(owner));
  EXPECT_EQ(shown.prompt, XLS_TXT_CURRENT_FOLDER(owner));
  EXPECT_EQ(shown.settingsKey, remembered);
  EXPECT_EQ(shown.startFolder, safe);
  // A cancel ends the window in order.
  EXPECT_TRUE(window.Closed());
  EXPECT_TRUE(owner->IsClosing());
  TOstrelReg::KVRSetOstrelAmbrel(owner, root_);
}

TEST_F(ExplorerWindowTest, ThePasswordPromptIsARealDialogOverNothing) {
  // No provider: the real dialog shows, and a timer answers it as a user would.
  dialogs_->DYN_SetAnswerProvider(nullptr, nullptr);
  bool seen = false, explorerVisible = true;
  TLSTimer typist(100);
  typist.onTimer = [&] {
    HWND dialog = FindWindowW(KVRDLG_CLASS_PASSWORD, nullptr);
    if (!dialog || !IsWindowVisible(dialog)) return;
    typist.SetEnabled(false);
    seen = true;
    HWND explorer = FindWindowW(L"AmbrelWindow", L"Ambrel");
    explorerVisible = explorer && IsWindowVisible(explorer);
    SaveScreenshot(dialog, "password-prompt");
    SendDlgItemMessageW(dialog, KVRDLG_ID_PASSWORD, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(kNewPassword));
    SendDlgItemMessageW(dialog, IDOK, BM_CLICK, 0, 0);
  };
  typist.SetEnabled(true);
  TTestOwner owner = NewOwner();
  {
    TfrmAmbrel window(owner, nullptr, 0, nullptr, nullptr);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(explorerVisible);
    EXPECT_TRUE(window.SessionOpen());
  }
  dialogs_->DYN_SetAnswerProvider(&Answers::Answer, &answers_);
}

// The message box on screen over the window, as a user sees it: photographed,
// its text read, then answered.
struct TMessageBoxReader {
  HWND owner = nullptr;
  std::string screenshot;
  std::vector<std::wstring> texts;  // the static texts of each box seen
  TLSTimer timer{100};

  explicit TMessageBoxReader(HWND window, std::string name) : owner(window), screenshot(std::move(name)) {
    timer.onTimer = [this] {
      HWND box = nullptr;
      EnumThreadWindows(GetCurrentThreadId(), &FindMessageBox, reinterpret_cast<LPARAM>(&box));
      if (!box || GetWindow(box, GW_OWNER) != owner) return;
      timer.SetEnabled(false);
      SaveScreenshot(owner, screenshot);
      std::wstring text;
      for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[16] = L"";
        GetClassNameW(child, name, 16);
        wchar_t content[1024] = L"";
        GetWindowTextW(child, content, 1024);
        if (std::wstring(name) == L"Static" && content[0]) text += content;
      }
      texts.push_back(text);
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    };
    timer.SetEnabled(true);
  }

  // A visible message box of this thread (found: its handle).
  static BOOL CALLBACK FindMessageBox(HWND hwnd, LPARAM found) {
    wchar_t name[16] = L"";
    GetClassNameW(hwnd, name, 16);
    if (std::wstring(name) != L"#32770" || !IsWindowVisible(hwnd)) return TRUE;
    *reinterpret_cast<HWND*>(found) = hwnd;
    return FALSE;
  }
};

TEST_F(ExplorerWindowTest, ALockedBoxStaysOpenTellsWhyOnceAndEveryCommandNeedingTheKeyTellsItAgain) {
  // A key file that is no key file: the session fails, and nobody cancelled it.
  const std::wstring root = TempFolder(L"Locked");
  const TBoxPaths paths = TBoxPaths::For(root, BoxName(owner_));
  ASSERT_TRUE(TLSFile(owner_).CreateDir(paths.dataArea + L"\\Papers"));
  ASSERT_TRUE(TLSFile(owner_).CreateDir(LSSplitPath(paths.keyFile).folder));
  ASSERT_TRUE(WriteFileAt(paths.keyFile, 40, 0));
  ASSERT_TRUE(WriteFileAt(paths.dataArea + L"\\Papers\\tax.pdf.amb", 100, 0));
  ASSERT_TRUE(TOstrelReg::KVRSetOstrelAmbrel(owner_, root));
  const std::wstring damaged = LSFormatText(XLS_ERR_KEYFILE_DAMAGED(owner_), paths.keyFile);
  const std::wstring locked = LSFormatText(XLS_ERR_BOX_LOCKED(owner_), {damaged});
  std::vector<std::wstring> shown;
  SetLSMessageHook([&](TLSMsgKind kind, const std::wstring&, const std::wstring& text) {
    EXPECT_EQ(kind, TLSMsgKind::Error);
    shown.push_back(text);
    return IDOK;
  });
  TTestOwner owner = NewOwner();
  {
    TfrmAmbrel window(owner, nullptr, 0, nullptr, nullptr);
    TfrmAmbrelProbe inside(window);
    EXPECT_FALSE(window.Closed());
    EXPECT_FALSE(window.SessionOpen());
    EXPECT_FALSE(IsWindowEnabled(inside.imgChgPass.Handle()));
    EXPECT_TRUE(shown.empty()) << "nothing is told before the window is on screen";

    ShowWindow(window.Handle(), SW_SHOWNOACTIVATE);
    ASSERT_TRUE(PumpUntil([&] { return owner->ParentWindow() == window.Handle(); }));
    Pump(100);
    EXPECT_EQ(shown, std::vector<std::wstring>{damaged}) << "the session's failure, once";
    window.DoLSUpdate();
    Pump(100);
    EXPECT_EQ(shown.size(), 1u) << "a refresh that fails the same way tells nothing new";
    EXPECT_TRUE(answers_.asked.empty());

    // What the user does with a stored file: each says why it cannot.
    ASSERT_TRUE(window.View().SetFullPath(paths.dataArea + L"\\Papers"));
    window.View().tvAmbrelClick();
    const std::vector<std::function<void()>> commands = {
        [&] { window.View().lvAmbrelDblClick(); },
        [&] { window.Commands().DoCopyFile(false); },
        [&] { window.Commands().DoAddFile(); },
        [&] {
          inside.lvAmbrelMouseDown(10, 10);
          EXPECT_EQ(inside.DoDragFiles(MK_LBUTTON, 40, 40), LS_DRAG_NONE);
          inside.lvAmbrelMouseUp();
        },
    };
    for (size_t i = 0; i < commands.size(); ++i) {
      window.View().List().Select(0);
      shown.clear();
      commands[i]();
      Pump(100);
      EXPECT_EQ(shown, std::vector<std::wstring>{locked}) << "command " << i;
    }
    EXPECT_TRUE(answers_.asked.empty()) << "no file picker for a locked box";
    EXPECT_FALSE(TLSFile(owner).DirExist(root + L"\\TEMPBOX\\OPEN")) << "no plain copy";

    // The real message box, over the window.
    SetLSMessageHook(nullptr);
    {
      TMessageBoxReader reader(window.Handle(), "explorer-box-locked");
      window.View().List().Select(0);
      window.View().lvAmbrelDblClick();
      EXPECT_EQ(reader.texts, std::vector<std::wstring>{locked});
    }
    SetLSMessageHook([&](TLSMsgKind, const std::wstring&, const std::wstring& text) {
      shown.push_back(text);
      return IDOK;
    });
    window.DoLSClose();
  }
  SetLSMessageHook(nullptr);
  TOstrelReg::KVRSetOstrelAmbrel(owner_, root_);
}

// A menu item's text as the menu shows it.
std::wstring MenuText(HMENU menu, int position) {
  wchar_t text[128] = L"";
  GetMenuStringW(menu, static_cast<UINT>(position), text, 128, MF_BYPOSITION);
  return text;
}

std::wstring HeaderText(HWND list, int column) {
  wchar_t text[64] = L"";
  LVCOLUMNW item{LVCF_TEXT};
  item.pszText = text;
  item.cchTextMax = 64;
  SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item));
  return text;
}

// An owner whose configuration names German, as a German user meets the
// program: the real password dialog of a new box, then the window with its
// menus (each access key once in its menu, the keys' German names), the list's
// columns and the info strip, every text fitting at 100, 150 and 200 % scaling.
TEST_F(ExplorerWindowTest, AGermanUsersPromptAndWindowSpeakGerman) {
  dialogs_->DYN_SetAnswerProvider(nullptr, nullptr);
  TTestOwner owner = NewOwner();
  TLSUserConfig config = owner->UserConfig();
  config.language = L"DE";
  owner->SetUserConfig(config, true);
  struct TProgramOwner {  // the program's owner: the menus' key names follow it
    TLSOwner* const before = LSProcessOwner();
    explicit TProgramOwner(TLSOwner* owner) { LSSetProcessOwner(owner); }
    ~TProgramOwner() { LSSetProcessOwner(before); }
  } program(owner);
  const std::wstring root = TempFolder(L"Unterlagen");
  TOstrelReg::KVRSetOstrelAmbrel(owner, root);
  std::wstring title, cancel, shownKey;
  TLSTimer typist(100);
  typist.onTimer = [&] {
    // After the password the new box's recovery key: looked at, kept, its group 3 typed back.
    if (HWND key = FindWindowW(KVRDLG_CLASS_RECOVERY_KEY, nullptr); key && IsWindowVisible(key)) {
      wchar_t text[128] = L"";
      GetDlgItemTextW(key, KVRDLG_ID_RECOVERY_KEY, text, 128);
      shownKey = text;
      SaveScreenshot(key, "de-box-recovery-key");
      SendDlgItemMessageW(key, IDOK, BM_CLICK, 0, 0);
      return;
    }
    if (HWND check = FindWindowW(KVRDLG_CLASS_RECOVERY_CHECK, nullptr); check && IsWindowVisible(check)) {
      typist.SetEnabled(false);
      const std::wstring group = shownKey.size() > 20 ? shownKey.substr(14, 6) : L"";
      SendDlgItemMessageW(check, KVRDLG_ID_PASSWORD, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(group.c_str()));
      SendDlgItemMessageW(check, IDOK, BM_CLICK, 0, 0);
      return;
    }
    HWND dialog = FindWindowW(KVRDLG_CLASS_NEW_PASSWORD, nullptr);
    if (!dialog || !IsWindowVisible(dialog)) return;
    wchar_t text[128] = L"";
    GetWindowTextW(dialog, text, 128);
    title = text;
    GetDlgItemTextW(dialog, IDCANCEL, text, 128);
    cancel = text;
    SendDlgItemMessageW(dialog, KVRDLG_ID_PASSWORD, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(kPassword));
    SendDlgItemMessageW(dialog, KVRDLG_ID_CONFIRM, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(kPassword));
    SaveScreenshot(dialog, "de-box-password");
    SendDlgItemMessageW(dialog, IDOK, BM_CLICK, 0, 0);
  };
  typist.SetEnabled(true);
  {
    TfrmAmbrel window(owner, nullptr, 0, nullptr, nullptr);
    ASSERT_TRUE(window.SessionOpen());
    EXPECT_EQ(shownKey.size(), 8u * 6 + 7);
    EXPECT_EQ(title, L"Ambrel - Kennwort der Box");
    EXPECT_EQ(cancel, L"Abbrechen");

    HMENU bar = GetMenu(window.Handle());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(MenuText(bar, 0), L"&Datei");
    EXPECT_EQ(MenuText(bar, 1), L"&Hilfe");
    HMENU file = GetSubMenu(bar, 0);
    std::wstring keys;
    bool copyShown = false;
    for (int i = 0; i < GetMenuItemCount(file); ++i) {
      const std::wstring text = MenuText(file, i);
      const size_t amp = text.find(L'&');
      if (amp != std::wstring::npos && amp + 1 < text.size()) {
        const wchar_t key = static_cast<wchar_t>(towlower(text[amp + 1]));
        EXPECT_EQ(keys.find(key), std::wstring::npos) << "access key used twice: " << LSU8(text);
        keys += key;
      }
      copyShown = copyShown || text == L"&Kopieren\tStrg+C";
    }
    EXPECT_TRUE(copyShown);

    const HWND list = window.View().List().Handle();
    const wchar_t* const columns[] = {L"Name", L"Gr\u00f6\u00dfe", L"Typ", L"\u00c4nderungsdatum"};
    for (int column = 0; column < 4; ++column) EXPECT_EQ(HeaderText(list, column), columns[column]);
    EXPECT_EQ(TfrmAmbrelProbe(window).lblAmbrelInfo.Text(),
              L"Box: " + root +
                  L". Dateien nur in diesem Fenster hinzuf\u00fcgen, \u00f6ffnen und \u00e4ndern.\n"
                  L"Der \u00dcberwachungsordner erfordert eine Installation von Ambrel unter \"Programme\".");

    // A few stored files for the picture.
    for (const auto& [name, size] :
         {std::pair(L"Steuererkl\u00e4rung 2024.pdf.amb", 248000), std::pair(L"Mietvertrag.docx.amb", 56000),
          std::pair(L"Urlaub am Bodensee.jpg.amb", 2300000)}) {
      ASSERT_TRUE(WriteFileAt(root + L"\\DATABOX\\AUTOCRYPT\\" + name, size, 3));
    }
    window.View().tvAmbrelClick();
    ShowWindow(window.Handle(), SW_SHOWNOACTIVATE);
    ASSERT_TRUE(PumpUntil([&] { return owner->ParentWindow() == window.Handle(); }));
    Pump(300);
    SaveScreenshot(window.Handle(), "de-box-window");
    // The longer German words fit their controls at each display scale too.
    UINT dpi = 96;
    for (const UINT to : {144u, 192u, 96u}) {
      SCOPED_TRACE(to);
      SendDpiChange(window.Handle(), dpi, to);
      Pump(100);
      EXPECT_EQ(TextsCutIn(window.Handle()), std::vector<std::string>{});
      if (to == 144) SaveScreenshot(window.Handle(), "de-box-window-144dpi");
      dpi = to;
    }
    window.DoLSClose();
  }
  TOstrelReg::KVRSetOstrelAmbrel(owner, root_);
  dialogs_->DYN_SetAnswerProvider(&Answers::Answer, &answers_);
}

}  // namespace
