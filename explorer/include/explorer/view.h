// The explorer view: the box's data area as a folder tree (tvAmbrel), built from
// the shell namespace, and the selected folder's content as an owner-data file
// list (lvAmbrel): its folders and its stored files (".amb"), shown under their
// plain names. Double-click, Enter, Delete and F5 reach the window through the
// callbacks below.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kvr/settings.h"
#include "ls/owner.h"
#include "ls/tools.h"
#include "ls/walk.h"
#include "explorer/shellitems.h"
#include "explorer/ui/imagelist.h"
#include "explorer/ui/listview.h"
#include "explorer/ui/timer.h"
#include "explorer/ui/treeview.h"

// One folder found by the shell enumeration (the tree's item list).
struct TShellItem {
  TLSPidl pidl;              // relative to the enumerated folder
  std::wstring displayName;  // the shell's normal name: the node text
  std::wstring parsingPath;  // the full file-system path; all tree operations use it
};
using TShellItemList = std::vector<TShellItem>;

// What a tree node carries: the names of its folder.
struct TShellNode : TLSTreeData {
  TShellNode(std::wstring display, std::wstring parsing)
      : displayName(std::move(display)), parsingPath(std::move(parsing)) {}
  std::wstring displayName;
  std::wstring parsingPath;
};

// One row of the file list.
struct TKVRExplorerItem {
  bool needsIcon = true;  // until its icon is in the list's image list
  bool isFolder = false;
  std::wstring shownName;     // folder name, or the stored name without ".amb"
  bool unusableName = false;  // a name Windows would turn into another one ("." from
                              // "..amb", "x." that means "x"): shown flagged, never acted on
  std::wstring folderText;    // folder part of the path (a folder entry: its own path)
  std::wstring storedPath;    // full path on disk; always fits a path slot
  std::wstring typeText;
  std::wstring changeTimeText;
  int iconIndex = -1;  // into the list's image list; -1 until loaded
  uint64_t size = 0;   // bytes on disk; 0 for a folder
  FILETIME changeTime{};
};

// Columns of the file list, in order.
enum TExplorerColumn { COL_NAME, COL_SIZE, COL_TYPE, COL_DATE, COL_COUNT };

class TExplorerView {
 public:
  static constexpr int kColumnMinWidth = 100;
  static constexpr int kColumnMaxWidth = 300;
  static constexpr int kColumnWidths[COL_COUNT] = {200, 150, 150, 150};
  static constexpr wchar_t kStoredExtension[] = L".amb";

  // Creates the tree in treeParent and the list in listParent, each filling its
  // parent. The calling thread becomes a COM apartment for the view's lifetime.
  TExplorerView(TLSOwner* owner, TLSWindow* treeParent, TLSWindow* listParent);
  ~TExplorerView();
  TExplorerView(const TExplorerView&) = delete;
  TExplorerView& operator=(const TExplorerView&) = delete;

  TLSTreeView& Tree() { return tvAmbrel_; }
  TLSListView& List() { return lvAmbrel_; }

  // Design: colours from the skin, a single border with visual styles, none without.
  void ApplySkin(const TLSSkin& skin, bool visualStyles);
  // Removes all list columns and adds the four columns.
  void CreateColumns();
  // The tree and the list have taken another DPI: their images come at its size.
  void DpiChanged();

  // --- Folder tree ---
  // Makes the subfolders of the data area the top level of the tree.
  bool DoShowAmbrelFolder(const std::wstring& dataArea);
  // Turns the item list into nodes: the children of node, or the top level.
  void DoShowFolderInAmbrel(TShellItemList& items, HTREEITEM node);
  // Parses the folder with the desktop folder and fills items with its subfolders.
  bool SetPath(TShellItemList& items, const std::wstring& folder);
  // The same for an identifier already parsed (relative to the desktop).
  bool SetPath(TShellItemList& items, const std::wstring& folder, LPCITEMIDLIST pidl);
  // Empties items and fills it with the folder's subfolders.
  bool PopulateIDList(TShellItemList& items, IShellFolder* folder);
  // The shell's display name of an identifier, normal or for parsing (the full path).
  static bool GetDisplayName(IShellFolder* folder, LPCITEMIDLIST pidl, bool forParsing, std::wstring* name);
  static void ClearIDList(TShellItemList& items);
  static void DisposePIDL(TLSPidl& pidl) { pidl.reset(); }
  // Opens the tree along a full path down to its last folder; true when the
  // node of the last folder was found.
  bool SetFullPath(const std::wstring& path);
  // Rebuilds the children of a node that is being expanded.
  void DoAmbrelExpanding(HTREEITEM node);
  // The node's parsing path (empty for a node without record); false without a node.
  bool DoGetSelPath(HTREEITEM node, std::wstring* path) const;
  // First node from start (or the top) in tree order whose text equals text
  // ignoring case, or contains it in substring mode.
  HTREEITEM DoFindTreeNode(const std::wstring& text, bool substring, HTREEITEM start) const;

  // --- File list ---
  // Fills the list with the content of the selected node's folder (or the top
  // node's). Pending messages are processed meanwhile; a fill started by one of
  // them ends this one. False when nothing was listed.
  bool tvAmbrelClick();
  void DoClearItemList();
  void DoLoadItemIcons(int first, int last);
  void lvAmbrelData(NMLVDISPINFOW& info);
  void lvAmbrelDataHint(int first, int last);
  void lvAmbrelColumnClick(int column);
  void lvAmbrelDblClick();

  const std::vector<TKVRExplorerItem>& Entries() const { return entries_; }
  const TKVRExplorerItem* SelectedEntry() const;
  // After a rename on disk: the row names its new stored path and shows the new name.
  bool RenameEntry(int row, const std::wstring& storedPath, const std::wstring& shownName);
  const std::wstring& CurrentFolder() const { return currentFolder_; }
  const std::wstring& DataArea() const { return dataArea_; }
  TShellItemList& Items() { return items_; }
  bool SortDirection() const { return sortDirection_; }
  bool Filling() const { return filling_; }

  // A stored file was chosen (double-click or Enter): open the selected row.
  std::function<void()> onOpenFile;
  // Delete in the list: remove the selection after asking.
  std::function<void()> onRemove;
  // F5 in the list: refresh the window.
  std::function<void()> onRefresh;

 private:
  struct TSortRule;
  static const TSortRule kSortRules[];
  static bool SortLess(const TSortRule& rule, bool direction, const TKVRExplorerItem& a,
                       const TKVRExplorerItem& b);

  std::array<TLSWindow*, 2> Controls() { return {&tvAmbrel_, &lvAmbrel_}; }
  const TShellNode* NodeOf(HTREEITEM node) const;
  HWND AppWindow() const;
  bool FillList(const std::wstring& folder);
  void TakeEntry(const std::wstring& folder, const TLSDirEntry& listed);
  void SortEntries(const TSortRule& rule);
  void ResetTreeImages();
  // The image lists at the controls' DPI, set into them.
  void CreateImageLists();
  void Defer(std::function<void()> action);
  HTREEITEM FindNodeByPath(const std::wstring& path) const;
  void lvAmbrelKeyUp(UINT key);

  TLSOwnerRef owner_;
  TLSTools tools_;
  bool comInitialised_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // The image lists outlive the controls that show them.
  TLSImageList iltvAmbrel_;  // state images of the tree: the folder icon
  TLSImageList spacer_;      // 1 x 22: the tree's row height
  TLSImageList images_;      // the list's icons
  TLSTreeView tvAmbrel_;
  TLSListView lvAmbrel_;
  // Work asked for inside a control's notification runs after it has returned:
  // it rebuilds nodes and lists that the control may still be using.
  TLSTimer deferTimer_{10};
  std::vector<std::function<void()>> deferred_;
  COLORREF textColor_ = GetSysColor(COLOR_WINDOWTEXT);
  COLORREF disabledColor_ = GetSysColor(COLOR_GRAYTEXT);

  TLSCom<IShellFolder> desktop_;
  TShellItemList items_;
  std::wstring dataArea_;
  std::wstring currentFolder_;
  bool treeBusy_ = false;
  bool expanding_ = false;

  std::vector<TKVRExplorerItem> entries_;
  TLSTypeNames typeNames_;
  std::unordered_map<std::wstring, int> iconIndexes_;  // per extension; L"\\" for folders
  bool sortDirection_ = false;
  const TSortRule* pendingSort_ = nullptr;
  bool filling_ = false;
  unsigned fillGeneration_ = 0;
  bool keyDown_ = false;
  std::wstring folderType_;
};
