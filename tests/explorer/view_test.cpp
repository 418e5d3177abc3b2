// The explorer view in its window on a sample box: rows and columns as the list
// control shows them, sorting, icons on demand, the folder tree and its search,
// and the keys that reach the window.
#include "explorer/view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host.h"
#include "list_probe.h"
#include "ls/file.h"
#include "ls/texts.h"
#include "ls/tools.h"
#include "ls/trace.h"
#include "sample_box.h"

namespace {

// One window for the whole suite: under Xvfb without a window manager, Wine
// waits two seconds for every top-level window that is hidden. Each test gets
// a new view in it.
class ExplorerViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    owner_ = GetLSOwnerHandle(L"explorer_test", nullptr, nullptr, false, nullptr);
    box_ = new TSampleBox();
    host_ = new TExplorerHost(owner_);
    ShowWindow(host_->form.Handle(), SW_SHOWNOACTIVATE);
  }
  static void TearDownTestSuite() {
    delete host_;
    delete box_;
    owner_->Release();
  }

  void SetUp() override {
    ASSERT_TRUE(box_->Ok());
    host_->MakeView();
    ASSERT_TRUE(host_->Open(box_->DataArea()));
    Pump();
  }

  TExplorerView& View() { return *host_->view; }
  HWND List() { return View().List().Handle(); }

  void ShowFolder(const std::wstring& relative) {
    ASSERT_TRUE(View().SetFullPath(box_->Path(relative)));
    ASSERT_TRUE(View().tvAmbrelClick());
    Pump();
  }

  std::wstring Cell(int row, int column) { return ListCell(List(), row, column); }
  std::vector<std::wstring> Names() { return ListColumn(List(), COL_NAME); }
  void ClickColumn(int column) { ClickListColumn(List(), column); }
  // Notifications as the list sends them to its parent.
  void Hint(int first, int last) {
    NMLVCACHEHINT hint{{List(), 0, LVN_ODCACHEHINT}, first, last};
    SendMessageW(GetParent(List()), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&hint));
  }

  std::vector<std::wstring> TopLevel() {
    std::vector<std::wstring> names;
    for (HTREEITEM node = View().Tree().Top(); node; node = View().Tree().NextSibling(node)) {
      names.push_back(View().Tree().NodeText(node));
    }
    return names;
  }

  static inline TLSOwner* owner_ = nullptr;
  static inline TSampleBox* box_ = nullptr;
  static inline TExplorerHost* host_ = nullptr;
};

TEST_F(ExplorerViewTest, ListsFoldersAndStoredFilesUnderShownNames) {
  ShowFolder(L"Projects");
  std::vector<std::wstring> names = Names();
  std::sort(names.begin(), names.end());
  // notes.txt is plain: not listed. The folder Budget and the stored Budget.amb both are.
  EXPECT_EQ(names,
            (std::vector<std::wstring>{L"Budget", L"Budget", L"Drafts", L"Grüße Ω.txt", L"report.doc"}));
  EXPECT_EQ(View().CurrentFolder(), box_->Path(L"Projects"));

  const auto& entries = View().Entries();
  const auto row = [&](const std::wstring& name, bool folder) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const TKVRExplorerItem& e) {
      return e.shownName == name && e.isFolder == folder;
    });
    return it == entries.end() ? -1 : static_cast<int>(it - entries.begin());
  };
  const int report = row(L"report.doc", false);
  const int folder = row(L"Budget", true);
  ASSERT_GE(report, 0);
  ASSERT_GE(folder, 0);
  EXPECT_EQ(entries[report].storedPath, box_->Path(L"Projects\\report.doc.amb"));
  EXPECT_EQ(entries[report].size, 3000u);
  EXPECT_EQ(Cell(report, COL_SIZE), TLSTools::ConvertFileSize2String(3000));
  EXPECT_FALSE(Cell(report, COL_TYPE).empty());
  EXPECT_FALSE(Cell(report, COL_DATE).empty());
  EXPECT_EQ(entries[folder].storedPath, box_->Path(L"Projects\\Budget"));
  EXPECT_EQ(Cell(folder, COL_TYPE), XLS_TXT_FILEDIR(nullptr));
  EXPECT_EQ(Cell(folder, COL_SIZE), L"");

  // Columns: captions and widths, and widths held between 100 and 300.
  const std::wstring captions[] = {XLS_TXT_FILENAME(nullptr), XLS_TXT_SIZE(nullptr), XLS_TXT_TYPE(nullptr),
                                   XLS_TXT_ADD_CHANGED(nullptr)};
  for (int column = 0; column < COL_COUNT; ++column) {
    EXPECT_EQ(View().List().ColumnCaption(column), captions[column]);
    EXPECT_EQ(View().List().ColumnWidth(column), TExplorerView::kColumnWidths[column]);
  }
  for (auto [asked, held] : {std::pair{500, 300}, {20, 100}, {180, 180}}) {
    View().List().SetColumnWidth(COL_TYPE, asked);
    EXPECT_EQ(View().List().ColumnWidth(COL_TYPE), held) << asked;
  }
}

TEST_F(ExplorerViewTest, ColumnClicksSortByTheRulesOfEachColumn) {
  ShowFolder(L"Projects");
  const auto& entries = View().Entries();
  // The name column, clicked twice, spelled out; then each other column's order
  // as a check over neighbouring rows. The direction flag is shared: it is set
  // after the first, third and fifth click.
  ClickColumn(COL_NAME);
  EXPECT_EQ(Names(),
            (std::vector<std::wstring>{L"Budget", L"Drafts", L"Budget", L"Grüße Ω.txt", L"report.doc"}));
  EXPECT_TRUE(entries[0].isFolder && entries[1].isFolder && !entries[2].isFolder);
  ClickColumn(COL_NAME);
  EXPECT_EQ(Names(),
            (std::vector<std::wstring>{L"report.doc", L"Grüße Ω.txt", L"Budget", L"Drafts", L"Budget"}));
  EXPECT_TRUE(!entries[2].isFolder && entries[4].isFolder);

  auto bySize = [](const TKVRExplorerItem& a, const TKVRExplorerItem& b) { return a.size < b.size; };
  auto byType = [](const TKVRExplorerItem& a, const TKVRExplorerItem& b) {
    return CompareStringOrdinal(a.typeText.c_str(), -1, b.typeText.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  };
  auto byDate = [](const TKVRExplorerItem& a, const TKVRExplorerItem& b) {
    return CompareFileTime(&a.changeTime, &b.changeTime) < 0;
  };
  struct Case {
    int column;
    bool (*less)(const TKVRExplorerItem&, const TKVRExplorerItem&);
    bool ascending;
  } const cases[] = {
      {COL_SIZE, bySize, true},   // flag set: smallest first
      {COL_SIZE, bySize, false},  // flag clear
      {COL_TYPE, byType, false},  // flag set: type descending
      {COL_TYPE, byType, true},   // flag clear
      {COL_DATE, byDate, false},  // flag set: newest first
      {COL_DATE, byDate, true},   // flag clear
  };
  for (const Case& c : cases) {
    ClickColumn(c.column);
    for (size_t i = 1; i < entries.size(); ++i) {
      const auto& earlier = entries[i - 1];
      const auto& later = entries[i];
      EXPECT_FALSE(c.ascending ? c.less(later, earlier) : c.less(earlier, later))
          << "column " << c.column << (c.ascending ? " ascending" : " descending") << " row " << i;
    }
    EXPECT_EQ(Cell(0, COL_NAME), entries[0].shownName);  // the control shows the new order
  }
  // Newest first: the folders, made last; the oldest file, Budget.amb, at the end.
  ClickColumn(COL_DATE);
  EXPECT_TRUE(entries[0].isFolder && entries[1].isFolder);
  EXPECT_EQ(entries.back().shownName, L"Budget");
  EXPECT_FALSE(entries.back().isFolder);
}

TEST_F(ExplorerViewTest, IconsLoadOnlyForHintedRowsInsideTheList) {
  ShowFolder(L"Projects");
  auto needsIcon = [&] {
    std::vector<bool> flags;
    for (const auto& entry : View().Entries()) flags.push_back(entry.needsIcon);
    return flags;
  };
  // Drop what painting loaded, then hint past the end: nothing is loaded.
  const int count = static_cast<int>(View().Entries().size());
  View().DoClearItemList();
  ASSERT_TRUE(View().tvAmbrelClick());
  const std::vector<bool> before = needsIcon();
  ASSERT_EQ(std::count(before.begin(), before.end(), true), count);
  Hint(0, count);
  Hint(count, count + 3);
  EXPECT_EQ(needsIcon(), before);

  Hint(1, 2);
  const std::vector<bool> after = needsIcon();
  EXPECT_EQ(after, (std::vector<bool>{true, false, false, true, true}));
  for (int row : {1, 2}) {
    LVITEMW item{LVIF_IMAGE};
    item.iItem = row;
    SendMessageW(List(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(item.iImage, View().Entries()[row].iconIndex);
    EXPECT_GE(item.iImage, 0);
  }
}

TEST_F(ExplorerViewTest, TreeShowsTheDataAreaAndOpensAlongPaths) {
  // The data area itself is no node: its subfolders are the top level.
  EXPECT_EQ(TopLevel(), (std::vector<std::wstring>{L"AUTOCRYPT", L"Projects", L"Zeta"}));
  HTREEITEM projects = View().DoFindTreeNode(L"Projects", false, nullptr);
  ASSERT_TRUE(projects);
  EXPECT_EQ(View().Tree().StateIndex(projects), 1);
  std::wstring path;
  EXPECT_TRUE(View().DoGetSelPath(projects, &path));
  EXPECT_EQ(path, box_->Path(L"Projects"));
  EXPECT_FALSE(View().DoGetSelPath(nullptr, &path));

  // Any spelling of a nested path opens the tree down to its last folder.
  const std::wstring old = box_->Path(L"Projects\\Drafts\\Old");
  for (const std::wstring& spelling : {old, old + L"\\", LSGetShortFileName(old),
                                       std::wstring(box_->DataArea()) + L"\\PROJECTS\\drafts\\old"}) {
    ASSERT_TRUE(host_->Open(box_->DataArea()));
    ASSERT_FALSE(View().DoFindTreeNode(L"Old", false, nullptr)) << "closed before";
    EXPECT_TRUE(View().SetFullPath(spelling)) << spelling;
    HTREEITEM node = View().DoFindTreeNode(L"Old", false, nullptr);
    ASSERT_TRUE(node) << spelling;
    EXPECT_EQ(View().Tree().Selected(), node);
    EXPECT_TRUE(View().Tree().IsExpanded(View().Tree().ParentOf(node)));
    EXPECT_TRUE(View().tvAmbrelClick());
    EXPECT_EQ(View().CurrentFolder(), old);
  }
  // Search in tree order, exact or substring, ignoring case, from a start node.
  HTREEITEM drafts = View().DoFindTreeNode(L"Drafts", false, nullptr);
  ASSERT_TRUE(drafts);
  struct Case {
    const wchar_t* text;
    bool substring;
    HTREEITEM start;
    const wchar_t* found;  // null: none
  } const cases[] = {
      {L"drafts", false, nullptr, L"Drafts"}, {L"RAF", true, nullptr, L"Drafts"},
      {L"raf", false, nullptr, nullptr},      {L"o", true, nullptr, L"AUTOCRYPT"},
      {L"o", true, drafts, L"Old"},           {L"autocrypt", false, drafts, nullptr},
  };
  for (const Case& c : cases) {
    HTREEITEM node = View().DoFindTreeNode(c.text, c.substring, c.start);
    EXPECT_EQ(node ? View().Tree().NodeText(node) : L"<none>", c.found ? c.found : L"<none>")
        << c.text << (c.substring ? " (substring)" : "");
  }
  EXPECT_FALSE(View().SetFullPath(box_->Path(L"Projects\\Missing")));
}

TEST_F(ExplorerViewTest, PathsThatDoNotFitASlotAreNotListed) {
  // A folder path of 257 characters (the shell still takes it) whose file of a
  // 255-character name gives a stored path of 513: longer than a slot.
  TSampleBox box;
  const std::wstring parent = box.Path(L"");
  const std::wstring longDir(257 - parent.size(), L'd');
  ASSERT_TRUE(box.MakeDir(longDir));
  ASSERT_TRUE(box.Write(longDir + L"\\" + std::wstring(251, L'f') + L".amb", 1, 0));
  ASSERT_TRUE(box.Write(longDir + L"\\fits.txt.amb", 1, 0));
  ASSERT_TRUE(host_->Open(box.DataArea()));
  HTREEITEM node = View().DoFindTreeNode(longDir, false, nullptr);
  ASSERT_TRUE(node);
  View().Tree().Select(node);
  ASSERT_TRUE(View().tvAmbrelClick());
  EXPECT_EQ(Names(), std::vector<std::wstring>{L"fits.txt"});
}

TEST_F(ExplorerViewTest, AnEmptyFolderEmptiesTheListAndAVanishedOneLeavesItAsItWas) {
  TSampleBox box;
  ASSERT_TRUE(box.MakeDir(L"Empty"));
  ASSERT_TRUE(box.MakeDir(L"Gone"));
  ASSERT_TRUE(box.Write(L"Gone\\inside.txt.amb", 1, 0));
  ASSERT_TRUE(host_->Open(box.DataArea()));
  const auto show = [&](const wchar_t* name) {
    HTREEITEM node = View().DoFindTreeNode(name, false, nullptr);
    EXPECT_TRUE(node) << LSU8(name);
    View().Tree().Select(node);
    return View().tvAmbrelClick();
  };
  ASSERT_TRUE(show(L"Gone"));
  ASSERT_EQ(Names(), std::vector<std::wstring>{L"inside.txt"});
  ASSERT_TRUE(DeleteFileW(box.Path(L"Gone\\inside.txt.amb").c_str()));
  ASSERT_TRUE(RemoveDirectoryW(box.Path(L"Gone").c_str()));
  EXPECT_FALSE(View().tvAmbrelClick());
  EXPECT_EQ(Names(), std::vector<std::wstring>{L"inside.txt"});
  EXPECT_TRUE(show(L"Empty"));
  EXPECT_TRUE(Names().empty());
  EXPECT_TRUE(View().Entries().empty());
}

TEST_F(ExplorerViewTest, KeysAndDoubleClicksReachTheWindow) {
  ShowFolder(L"Projects");
  ClickColumn(COL_NAME);  // Budget\, Drafts\, Budget, Grüße Ω.txt, report.doc
  std::wstring called;
  View().onOpenFile = [&] { called += L"open " + View().SelectedEntry()->shownName + L";"; };
  View().onRemove = [&] { called += L"remove;"; };
  View().onRefresh = [&] { called += L"refresh;"; };
  struct Case {
    int row;
    UINT key;
    bool pressed;  // the key went down in the list, not elsewhere
    const wchar_t* expected;
  } const cases[] = {
      {4, VK_RETURN, true, L"open report.doc;"},
      {4, VK_DELETE, true, L"remove;"},
      {4, VK_F5, true, L"refresh;"},
      {4, VK_DELETE, false, L""},
      {4, 'A', true, L""},
  };
  for (const Case& c : cases) {
    called.clear();
    View().List().Select(c.row);
    if (c.pressed) SendMessageW(List(), WM_KEYDOWN, c.key, 0);
    SendMessageW(List(), WM_KEYUP, c.key, 0xC0000001);
    EXPECT_EQ(called, c.expected) << c.key;
    View().List().Select(c.row, false);
  }

  // A double-click on a folder row opens it in the tree and lists it.
  View().List().Select(1);
  NMITEMACTIVATE dblclk{{List(), 0, NM_DBLCLK}, 1};
  SendMessageW(GetParent(List()), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&dblclk));
  Pump();
  EXPECT_EQ(View().CurrentFolder(), box_->Path(L"Projects\\Drafts"));
  EXPECT_EQ(Names(), std::vector<std::wstring>{L"Old"});
  EXPECT_EQ(View().Tree().NodeText(View().Tree().Selected()), L"Drafts");
}

}  // namespace

namespace {

// Only folders on fixed and network drives become nodes: a data area reached
// without a drive letter (a share name), or on a drive that is not there,
// shows nothing.
TEST_F(ExplorerViewTest, OnlyFixedAndNetworkDrivesGiveNodes) {
  const struct {
    std::wstring path;
    bool taken;
  } cases[] = {
      {box_->DataArea(), true},
      {L"\\\\server\\share\\Ambrel\\DATABOX", false},
      {L"DATABOX\\Projects", false},
      {L"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LSIsFixedOrNetworkPath(c.path), c.taken) << LSU8(c.path);
  // A drive letter that no drive answers to.
  for (wchar_t letter = L'Q'; letter <= L'Y'; ++letter) {
    const wchar_t root[] = {letter, L':', L'\\', 0};
    if (GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) {
      EXPECT_FALSE(LSIsFixedOrNetworkPath(std::wstring(root) + L"Ambrel\\DATABOX"));
      break;
    }
  }
  // A data area on a removable drive stays empty.
  LSSetDriveTypeReader([](const std::wstring&) { return UINT(DRIVE_REMOVABLE); });
  EXPECT_TRUE(View().DoShowAmbrelFolder(box_->DataArea()));
  EXPECT_TRUE(TopLevel().empty());
  LSSetDriveTypeReader(nullptr);
  ASSERT_TRUE(host_->Open(box_->DataArea()));
  EXPECT_EQ(TopLevel(), (std::vector<std::wstring>{L"AUTOCRYPT", L"Projects", L"Zeta"}));
}

}  // namespace
