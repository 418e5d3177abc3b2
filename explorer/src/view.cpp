/*
 * Ties a folder tree and an owner-data file list into one browser over a data area. The tree is
 * built from shell enumerations of subfolders: SetPath and PopulateIDList fill items_, and
 * DoShowFolderInAmbrel turns them into nodes. Selecting a node fills the list from a plain
 * directory walk that keeps folders and stored files, and the list asks back for row texts and
 * icons. Long steps pump messages, so each keeps a copy of the shared alive_ flag and stops once
 * the view is destroyed. treeBusy_, expanding_ and fillGeneration_ keep nested calls made during
 * those pumps from rebuilding the same data twice. Follow-up work from control events is queued
 * through Defer and run later by a timer.
 */
#include "explorer/view.h"

#include <shlwapi.h>

#include <algorithm>
#include <optional>

#include "box/box_store.h"
#include "ls/errors.h"
#include "ls/file.h"
#include "handles/handle.h"
#include "ls/path.h"
#include "ls/slots.h"
#include "ls/strings.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace {

// The source name given with each error this view reports.
constexpr wchar_t kSource[] = L"ExplorerView";
// The tree's state image list holds this many copies of the folder icon, so any state index below
// it has an image.
constexpr int kFolderStateImages = 10;
// While a folder is listed, messages are pumped at most once per this many milliseconds.
constexpr ULONGLONG kPumpIntervalMs = 50;

// Comparisons of the sort rules: negative, zero or positive.
int CompareName(const TKVRExplorerItem& a, const TKVRExplorerItem& b) {
  // CompareStringEx returns CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN (1, 2, 3); subtracting
  // CSTR_EQUAL gives -1, 0 or 1.
  return CompareStringEx(LOCALE_NAME_USER_DEFAULT, NORM_IGNORECASE, a.shownName.c_str(),
                         static_cast<int>(a.shownName.size()), b.shownName.c_str(),
                         static_cast<int>(b.shownName.size()), nullptr, nullptr, 0) -
         CSTR_EQUAL;
}

// Explicit comparisons rather than a subtraction, which could overflow an int for large sizes.
int CompareSize(const TKVRExplorerItem& a, const TKVRExplorerItem& b) {
  return a.size < b.size ? -1 : a.size > b.size ? 1 : 0;
}

int CompareType(const TKVRExplorerItem& a, const TKVRExplorerItem& b) {
  return LSCompareNoCase(a.typeText, b.typeText);
}

// Compares the last-write times; CompareFileTime already returns -1, 0 or 1.
int CompareDate(const TKVRExplorerItem& a, const TKVRExplorerItem& b) {
  return CompareFileTime(&a.changeTime, &b.changeTime);
}

}  // namespace

// How a column sorts. The shared direction flag is toggled by every click; a
// rule sorts ascending when the flag's new value equals ascendingWhenSet. With
// foldersApart, folders come first when ascending and last when descending.
struct TExplorerView::TSortRule {
  LSText caption;
  // Returns negative, zero or positive, as the Compare functions above; SortLess turns that into a
  // strict ordering for std::sort.
  int (*compare)(const TKVRExplorerItem&, const TKVRExplorerItem&);
  bool ascendingWhenSet;
  bool foldersApart;
};

// Tested in this order by caption; the last rule (name) takes any other caption.
const TExplorerView::TSortRule TExplorerView::kSortRules[] = {
    {LSText::TXT_ADD_CHANGED, CompareDate, false, false},
    {LSText::TXT_TYPE, CompareType, false, false},
    {LSText::TXT_SIZE, CompareSize, true, false},
    {LSText::TXT_FILENAME, CompareName, true, true},
};

// The controls are created before any handler is attached, and the columns last, once the image
// lists exist.
TExplorerView::TExplorerView(TLSOwner* owner, TLSWindow* treeParent, TLSWindow* listParent)
    : owner_(owner), tools_(owner), typeNames_(owner) {
  // The shell folder calls below need COM on this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE counts as success and needs balancing too; a failure such as a different apartment
  // mode leaves it false, so the destructor does not call CoUninitialize.
  comInitialised_ = SUCCEEDED(com);

  tvAmbrel_.Create(treeParent,
                   TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | TVS_TRACKSELECT);
  tvAmbrel_.SetAlign(TLSAlign::Client);
  tvAmbrel_.SetIndent(16);
  tvAmbrel_.onExpanding = [this](HTREEITEM node) {
    DoAmbrelExpanding(node);
    return true;
  };
  // Only changes made by the user refill the list, and only after the tree finishes its own
  // selection handling.
  tvAmbrel_.onSelChanged = [this](HTREEITEM, bool byUser) {
    if (byUser) Defer([this] { tvAmbrelClick(); });
  };
  tvAmbrel_.onDblClick = [this] {
    const TShellNode* node = NodeOf(tvAmbrel_.Selected());
    if (!node) return;
    // The path is copied into the action because the node may be deleted before the timer runs it.
    Defer([this, path = node->parsingPath] { SetFullPath(path); });
  };

  lvAmbrel_.Create(listParent, LVS_OWNERDATA | LVS_SHOWSELALWAYS | LVS_EDITLABELS,
                   LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  lvAmbrel_.SetAlign(TLSAlign::Client);
  CreateImageLists();
  lvAmbrel_.onData = [this](NMLVDISPINFOW& info) { lvAmbrelData(info); };
  lvAmbrel_.onDataHint = [this](int first, int last) { lvAmbrelDataHint(first, last); };
  lvAmbrel_.onColumnClick = [this](int column) { lvAmbrelColumnClick(column); };
  lvAmbrel_.onDblClick = [this] { lvAmbrelDblClick(); };
  // Records that the key went down in the list; lvAmbrelKeyUp acts only when this is set.
  lvAmbrel_.onKeyDown = [this](UINT) { keyDown_ = true; };
  lvAmbrel_.onKeyUp = [this](UINT key) { lvAmbrelKeyUp(key); };

  // Text in the skin's colours, by enabled state.
  for (TLSWindow* control : Controls()) {
    // Switches the text colour whenever a control is enabled or disabled, for example while
    // SetFullPath disables the tree.
    control->OnMessage(WM_ENABLE, [this, control](WPARAM enabled, LPARAM, LRESULT*) {
      const COLORREF text = enabled ? textColor_ : disabledColor_;
      SendMessageW(control->Handle(), control == &tvAmbrel_ ? TVM_SETTEXTCOLOR : LVM_SETTEXTCOLOR, 0, text);
      control->Invalidate();
      return false;
    });
  }

  // Runs the queued actions once per tick and stops the timer first, so an action that calls Defer
  // starts it again for a later tick.
  deferTimer_.onTimer = [this] {
    deferTimer_.SetEnabled(false);
    // The queue is taken before running, so actions queued meanwhile land in a fresh deferred_.
    // clear() is needed because a moved-from vector has no guaranteed contents.
    auto actions = std::move(deferred_);
    deferred_.clear();
    auto alive = alive_;
    for (auto& action : actions) {
      action();
      // An action may destroy the view; the local copy of the flag stays readable afterwards, and
      // the remaining actions are dropped.
      if (!*alive) return;
    }
  };
  CreateColumns();
}

// Clearing the flag first makes every loop still on the stack, waiting in a message pump, return
// without touching members.
TExplorerView::~TExplorerView() {
  *alive_ = false;
  deferTimer_.SetEnabled(false);
  // Shell objects go before the apartment does.
  ClearIDList(items_);
  desktop_.reset();
  if (comInitialised_) CoUninitialize();
}

void TExplorerView::Defer(std::function<void()> action) {
  deferred_.push_back(std::move(action));
  deferTimer_.SetEnabled(true);
}

// Colours follow the current enabled state, as the WM_ENABLE handler does.
void TExplorerView::ApplySkin(const TLSSkin& skin, bool visualStyles) {
  textColor_ = skin.clrText;
  disabledColor_ = skin.clrTextDisabled;
  tvAmbrel_.SetColors(skin.clrWindow, tvAmbrel_.Enabled() ? textColor_ : disabledColor_);
  lvAmbrel_.SetColors(skin.clrWindow, lvAmbrel_.Enabled() ? textColor_ : disabledColor_);
  lvAmbrel_.SetRowTextColor(skin.clrListText);
  for (TLSWindow* control : Controls()) {
    HWND hwnd = control->Handle();
    const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    // A border is shown only with visual styles; the client edge is always removed.
    SetWindowLongW(hwnd, GWL_STYLE, visualStyles ? style | WS_BORDER : style & ~WS_BORDER);
    SetWindowLongW(hwnd, GWL_EXSTYLE, GetWindowLongW(hwnd, GWL_EXSTYLE) & ~WS_EX_CLIENTEDGE);
    // Style bits changed with SetWindowLongW take effect on the frame only after SWP_FRAMECHANGED.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void TExplorerView::CreateColumns() {
  TLSOwner* owner = owner_.get();
  const std::wstring captions[COL_COUNT] = {XLS_TXT_FILENAME(owner), XLS_TXT_SIZE(owner), XLS_TXT_TYPE(owner),
                                            XLS_TXT_ADD_CHANGED(owner)};
  lvAmbrel_.ClearColumns();
  for (int column = 0; column < COL_COUNT; ++column) {
    // Sizes are right-aligned so their digits line up.
    lvAmbrel_.AddColumn(captions[column], kColumnWidths[column], kColumnMinWidth, kColumnMaxWidth,
                        column == COL_SIZE ? LVCFMT_RIGHT : LVCFMT_LEFT);
  }
}

HWND TExplorerView::AppWindow() const { return GetAncestor(tvAmbrel_.Handle(), GA_ROOT); }

const TShellNode* TExplorerView::NodeOf(HTREEITEM node) const {
  // Returns null for a node whose data is not a TShellNode, or has none.
  return dynamic_cast<const TShellNode*>(tvAmbrel_.Data(node));
}

// Called again on DPI changes; every size is scaled from its 96-DPI value.
void TExplorerView::CreateImageLists() {
  const int icon = lvAmbrel_.Scaled(16);
  // The tree's normal image list holds only a 1-pixel-wide spacer, and the folder icons come from
  // the state image list.
  spacer_.Create(1, tvAmbrel_.Scaled(22), 1, 1);
  iltvAmbrel_.Create(tvAmbrel_.Scaled(18), tvAmbrel_.Scaled(18), kFolderStateImages, 1);
  // 64 images at first, growing by 256.
  images_.Create(icon, icon, 64, 256);
  tvAmbrel_.SetImageList(spacer_.Handle(), TVSIL_NORMAL);
  tvAmbrel_.SetImageList(iltvAmbrel_.Handle(), TVSIL_STATE);
  lvAmbrel_.SetImageList(images_.Handle(), LVSIL_SMALL);
  lvAmbrel_.SetImageList(images_.Handle(), LVSIL_NORMAL);
  ResetTreeImages();
  // The rows' icons come again at the new size, as the list asks for them.
  iconIndexes_.clear();
  for (TKVRExplorerItem& entry : entries_) {
    entry.needsIcon = true;
    entry.iconIndex = -1;
  }
  lvAmbrel_.RedrawAll();
}

void TExplorerView::DpiChanged() {
  CreateImageLists();
  // The tree places its rows' texts anew when its font is set.
  tvAmbrel_.SetFont(reinterpret_cast<HFONT>(SendMessageW(tvAmbrel_.Handle(), WM_GETFONT, 0, 0)));
}

void TExplorerView::ResetTreeImages() {
  iltvAmbrel_.Clear();
  // One icon fills every state slot; the copy from LSGetFileIcon is destroyed once it has been
  // added.
  HICON folder = LSGetFileIcon(L"", iltvAmbrel_.ImageSize().cx);
  for (int i = 0; i < kFolderStateImages; ++i) iltvAmbrel_.AddIcon(folder);
  if (folder) DestroyIcon(folder);
}

// --- Folder tree ---

bool TExplorerView::DoShowAmbrelFolder(const std::wstring& dataArea) {
  // Rebuilds the whole tree from the subfolders of dataArea; it returns false while another tree
  // operation is running or once the view is gone.
  TLSTraceScope scope(LSLog(owner_), "TExplorerView::DoShowAmbrelFolder", "pPath = %s",
                      LSU8(dataArea).c_str());
  if (treeBusy_) return false;
  treeBusy_ = true;
  auto alive = alive_;
  // Stored without a trailing separator so it compares equal in other places.
  dataArea_ = LSRemoveTrailingSeparator(dataArea);
  // The data area itself is no node: its subfolders are the top level.
  const bool ok = SetPath(items_, dataArea_);
  // Returns at once without resetting treeBusy_ because members must not be touched once the view
  // is destroyed.
  if (!*alive) return false;
  DoShowFolderInAmbrel(items_, nullptr);
  if (!*alive) return false;
  treeBusy_ = false;
  return scope.Result(ok);
}

void TExplorerView::DoShowFolderInAmbrel(TShellItemList& items, HTREEITEM node) {
  // Replaces the children of node, or the whole tree when node is null, with one node per entry of
  // items.
  HWND tree = tvAmbrel_.Handle();
  // Redraw is off while nodes are added one by one, then turned back on and the tree invalidated.
  SendMessageW(tree, WM_SETREDRAW, FALSE, 0);
  int state = 1;
  if (node) {
    const int parentState = tvAmbrel_.StateIndex(node);
    // Children take state index 3 under a parent whose state is 2 or 3, and 1 otherwise.
    if (parentState == 2 || parentState == 3) state = 3;
    tvAmbrel_.DeleteChildren(node);
  } else {
    tvAmbrel_.Clear();
  }
  auto alive = alive_;
  for (size_t i = 0; i < items.size(); ++i) {
    // Removable, optical and RAM drives and paths without a drive letter are left out.
    if (!LSIsFixedOrNetworkPath(items[i].parsingPath)) continue;
    std::wstring path = items[i].parsingPath;
    // Decides whether the new node shows an expand button before its children are known.
    const bool children = LSHasSubDir(path);
    tvAmbrel_.Add(node ? node : TVI_ROOT, items[i].displayName,
                  std::make_unique<TShellNode>(items[i].displayName, std::move(path)), state, children);
    // Checking a folder for subfolders can be slow on network paths, so messages are handled after
    // each node.
    TLSTools::ProcessMsg();
    if (!*alive) return;
  }
  SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
  tvAmbrel_.Invalidate();
  if (node) {
    tvAmbrel_.EnsureVisible(node);
    tvAmbrel_.Select(node);
  }
}

bool TExplorerView::SetPath(TShellItemList& items, const std::wstring& folder) {
  // The desktop folder is obtained on first use and kept until the destructor.
  if (!desktop_ && FAILED(SHGetDesktopFolder(desktop_.put()))) return false;
  // ParseDisplayName takes a writable string, hence the copy.
  std::wstring name = folder;
  ULONG eaten = 0;
  PIDLIST_RELATIVE raw = nullptr;
  const HRESULT hr = desktop_->ParseDisplayName(AppWindow(), nullptr, name.data(), &eaten, &raw, nullptr);
  // raw is wrapped at once, before the failure check, so the result has a single owner on every
  // return path below.
  TLSPidl pidl(raw);
  if (FAILED(hr) || !pidl) {
    LS_TRACE_LOG(LSLog(owner_), 4, "TExplorerView::SetPath: %s not parsed (0x%08lx)", LSU8(folder).c_str(),
                 static_cast<unsigned long>(hr));
    return false;
  }
  return SetPath(items, folder, pidl.get());
}

bool TExplorerView::SetPath(TShellItemList& items, const std::wstring& folder, LPCITEMIDLIST pidl) {
  if (!desktop_ && FAILED(SHGetDesktopFolder(desktop_.put()))) return false;
  TLSCom<IShellFolder> shellFolder;
  // Binds the identifier, which is relative to the desktop, to a folder that can be enumerated.
  const HRESULT hr = desktop_->BindToObject(pidl, nullptr, IID_IShellFolder, shellFolder.put_void());
  if (FAILED(hr) || !shellFolder) {
    LS_TRACE_LOG(LSLog(owner_), 4, "TExplorerView::SetPath: %s not bound (0x%08lx)", LSU8(folder).c_str(),
                 static_cast<unsigned long>(hr));
    return false;
  }
  return PopulateIDList(items, shellFolder.get());
}

bool TExplorerView::PopulateIDList(TShellItemList& items, IShellFolder* folder) {
  TLSWaitCursor wait;
  // items is emptied first, so on failure the caller sees an empty list.
  ClearIDList(items);
  TLSCom<IEnumIDList> list;
  const HRESULT hr = folder->EnumObjects(AppWindow(), SHCONTF_FOLDERS, list.put());
  // A folder may report S_FALSE and no enumerator when it has no subfolders; that is success with
  // an empty list.
  if (hr != S_OK || !list) return SUCCEEDED(hr);  // S_FALSE: no subfolders
  auto alive = alive_;
  ITEMIDLIST* raw = nullptr;
  while (list->Next(1, &raw, nullptr) == S_OK) {
    TShellItem item;
    item.pidl.reset(raw);
    // Archives that the shell shows as folders are files here.
    SFGAOF attributes = SFGAO_STREAM;
    LPCITEMIDLIST child = raw;
    if (SUCCEEDED(folder->GetAttributesOf(1, &child, &attributes)) && (attributes & SFGAO_STREAM)) {
      continue;
    }
    // The parsing name is the file system path used for every later lookup; the normal name is the
    // node text.
    GetDisplayName(folder, raw, true, &item.parsingPath);
    GetDisplayName(folder, raw, false, &item.displayName);
    items.push_back(std::move(item));
    TLSTools::ProcessMsg();
    if (!*alive) return false;
  }
  return true;
}

bool TExplorerView::GetDisplayName(IShellFolder* folder, LPCITEMIDLIST pidl, bool forParsing,
                                   std::wstring* name) {
  // Returns false and leaves name unchanged when either call fails.
  STRRET ret{};
  if (!folder || !name ||
      FAILED(folder->GetDisplayNameOf(pidl, forParsing ? SHGDN_FORPARSING : SHGDN_NORMAL, &ret))) {
    return false;
  }
  // StrRetToStrW handles all three forms (wide text, offset into the identifier, ANSI).
  wchar_t* text = nullptr;
  if (FAILED(StrRetToStrW(&ret, pidl, &text)) || !text) return false;
  // StrRetToStrW allocates the text with CoTaskMemAlloc; owned holds it until return, after the
  // copy into name.
  const TLSCoTaskMem owned(text);
  *name = text;
  return true;
}

void TExplorerView::ClearIDList(TShellItemList& items) { items.clear(); }

// Looks through every node of the tree, expanded or not, in tree order, ignoring case and a
// trailing separator.
HTREEITEM TExplorerView::FindNodeByPath(const std::wstring& path) const {
  for (HTREEITEM node = tvAmbrel_.Top(); node; node = tvAmbrel_.NextInOrder(node)) {
    const TShellNode* record = NodeOf(node);
    if (record && LSEqualNoCase(LSRemoveTrailingSeparator(record->parsingPath), path)) return node;
  }
  // The path may be given in the short form of its names, or the nodes' paths may be.
  const std::wstring shortPath = LSGetShortFileName(path);
  for (HTREEITEM node = tvAmbrel_.Top(); node; node = tvAmbrel_.NextInOrder(node)) {
    const TShellNode* record = NodeOf(node);
    if (!record) continue;
    const std::wstring nodeShort = LSGetShortFileName(LSRemoveTrailingSeparator(record->parsingPath));
    if (LSEqualNoCase(nodeShort, path) || LSEqualNoCase(nodeShort, shortPath)) return node;
  }
  return nullptr;
}

bool TExplorerView::SetFullPath(const std::wstring& path) {
  TLSTraceScope scope(LSLog(owner_), "TExplorerView::SetFullPath", "pPath = %s", LSU8(path).c_str());
  // Walks the tree down from the drive to path, rebuilding and expanding each level that exists as
  // a node.
  if (treeBusy_) return false;
  // Components from the end until only the drive is left.
  std::vector<std::wstring> parts;
  std::wstring rest = path;
  std::wstring drive;
  for (;;) {
    while (rest.size() > 1 && (rest.back() == L'\\' || rest.back() == L'/')) rest.pop_back();
    std::wstring dir, name, ext;
    TLSTools::SplitPath(rest, &drive, &dir, &name, &ext);
    if (name.empty() && ext.empty()) break;
    parts.push_back(name + ext);
    rest = drive + dir;
    // Example: for C:\A\B\, the first pass gives B and rest C:\A\, the second gives A with dir \,
    // so the loop stops: parts becomes A, B and drive C:.
    if (dir.find_first_not_of(L"\\/") == std::wstring::npos) break;
  }
  std::reverse(parts.begin(), parts.end());

  treeBusy_ = true;
  // The tree is disabled while the levels are rebuilt; the early returns skip re-enabling only
  // when the view is gone.
  tvAmbrel_.Enable(false);
  TLSWaitCursor wait;
  auto alive = alive_;
  std::wstring partial = drive;
  bool found = false;
  for (const std::wstring& part : parts) {
    // Example: with drive C:, partial becomes C:\A and then C:\A\B, each matched against the nodes
    // built so far.
    partial += L"\\" + part;
    HTREEITEM node = FindNodeByPath(partial);
    // The result tells only whether the last component was found; a missing level is skipped, and
    // later levels are still looked for.
    found = node != nullptr;
    if (node) {
      const std::wstring nodePath = NodeOf(node)->parsingPath;
      SetPath(items_, nodePath);
      if (!*alive) return false;
      DoShowFolderInAmbrel(items_, node);
      if (!*alive) return false;
      // Expand fires onExpanding; expanding_ makes DoAmbrelExpanding return at once.
      expanding_ = true;  // the children are fresh: no second rebuild
      tvAmbrel_.Expand(node);
      expanding_ = false;
    }
    TLSTools::ProcessMsg();
    if (!*alive) return false;
  }
  tvAmbrel_.Enable(true);
  treeBusy_ = false;
  return scope.Result(found);
}

void TExplorerView::DoAmbrelExpanding(HTREEITEM node) {
  // Rebuilds a node's children each time it expands, unless another tree operation is running.
  const TShellNode* record = NodeOf(node);
  if (!node || !record || expanding_ || treeBusy_) return;
  expanding_ = treeBusy_ = true;
  auto alive = alive_;
  // Rebuilding can move the selection; comparing with the earlier selection finds out.
  const HTREEITEM selected = tvAmbrel_.Selected();
  const std::wstring path = record->parsingPath;
  SetPath(items_, path);
  if (!*alive) return;
  DoShowFolderInAmbrel(items_, node);
  if (!*alive) return;
  // Both flags are reset only when the view is still alive.
  expanding_ = treeBusy_ = false;
  // The expanded node is selected now: the list follows it.
  if (tvAmbrel_.Selected() != selected) Defer([this] { tvAmbrelClick(); });
}

// A node without shell data yields an empty path and still returns true; only a null node or
// out-pointer gives false.
bool TExplorerView::DoGetSelPath(HTREEITEM node, std::wstring* path) const {
  if (!node || !path) return false;
  const TShellNode* record = NodeOf(node);
  *path = record ? record->parsingPath : std::wstring();
  return true;
}

HTREEITEM TExplorerView::DoFindTreeNode(const std::wstring& text, bool substring, HTREEITEM start) const {
  // The search includes start itself, so a caller continuing a search passes the node after the
  // last match.
  for (HTREEITEM node = start ? start : tvAmbrel_.Top(); node; node = tvAmbrel_.NextInOrder(node)) {
    const std::wstring nodeText = tvAmbrel_.NodeText(node);
    // Substring matching is case-insensitive, since IsSubStringInString is passed false, and so is
    // whole-text matching.
    if (substring ? TLSTools::IsSubStringInString(nodeText, text, false) : LSEqualNoCase(nodeText, text)) {
      return node;
    }
  }
  return nullptr;
}

// --- File list ---

bool TExplorerView::tvAmbrelClick() {
  // Falls back to the data area when the tree has no node at all.
  currentFolder_ = dataArea_;
  HTREEITEM node = tvAmbrel_.Selected();
  // With no selection, the first node is listed.
  if (!node) node = tvAmbrel_.Top();
  if (!node) return false;
  const TShellNode* record = NodeOf(node);
  currentFolder_ = record ? record->parsingPath : std::wstring();
  return FillList(currentFolder_);
}

bool TExplorerView::FillList(const std::wstring& folder) {
  TLSTraceScope scope(LSLog(owner_), "TExplorerView::FillList", "pFolder = %s", LSU8(folder).c_str());
  // A trailing separator is dropped so entry paths join without doubling it.
  const std::wstring base = LSRemoveTrailingSeparator(folder);
  std::optional<TLSWaitCursor> wait;
  // The generation is claimed only when the list is cleared, so a fill that fails on an unreadable
  // folder leaves the current generation untouched.
  const unsigned generation = fillGeneration_ + 1;
  auto alive = alive_;
  bool started = false, ended = false;
  // The list is cleared with the first entry: a folder that cannot be listed
  // leaves the previous list as it was.
  const auto start = [&] {
    started = true;
    wait.emplace();
    // Example: fillGeneration_ is 4; this fill claims 5. A click during a pump starts another
    // fill, which claims 6; back in this fill, 5 differs from 6 and it stops.
    fillGeneration_ = generation;
    DoClearItemList();
    typeNames_.Clear();
    folderType_ = XLS_TXT_FILEDIR(owner_.get());
    // While filling_ is set, column clicks only store pendingSort_.
    filling_ = true;
  };
  // Finding the folder took a while already: the first entry comes after a pump.
  ULONGLONG lastPump = 0;
  unsigned seen = 0;
  const bool listed = !base.empty() && LSForEachEntry(base, [&](const TLSDirEntry& entry) {
    if (!started) start();
    // The window stays responsive: rows so far are shown and messages handled.
    if ((seen++ & 127) == 0 && GetTickCount64() - lastPump >= kPumpIntervalMs) {
      // Shows the rows gathered so far without repainting or scrolling the whole list.
      lvAmbrel_.SetItemCount(static_cast<int>(entries_.size()), LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
      const bool go = TLSTools::ProcessMsg();
      // Gone, or a newer fill owns the list now.
      if (!*alive || generation != fillGeneration_) {
        ended = true;
        return false;
      }
      // ProcessMsg returning false ends the walk, but the rows so far are kept, finished and
      // sorted below.
      if (!go) return false;
      lastPump = GetTickCount64();
    }
    TakeEntry(base, entry);
    return true;
  });
  if (ended) return false;
  // The walk failed before any entry arrived, so the previous list stays and the error is
  // recorded; an empty base path reports path not found.
  if (!listed && !started) {
    SetDefError(LSErr(owner_), false, kSource, __LINE__, base.empty() ? ERROR_PATH_NOT_FOUND : GetLastError(),
                L"TExplorerView::FillList failed!");
    return false;
  }
  // A folder that is listed but holds no entries still clears the list.
  if (!started) start();  // an empty folder
  filling_ = false;
  lvAmbrel_.SetItemCount(static_cast<int>(entries_.size()), LVSICF_NOSCROLL);
  // Sorts by the last column clicked during the fill, with the direction as toggled then.
  if (pendingSort_) {
    SortEntries(*pendingSort_);
    pendingSort_ = nullptr;
  }
  lvAmbrel_.Invalidate();
  LS_TRACE_LOG(LSLog(owner_), 3, "TExplorerView::FillList: %zu entries", entries_.size());
  return scope.Result(true);
}

// Adds one row for a folder, or for a file ending in kStoredExtension.
void TExplorerView::TakeEntry(const std::wstring& folder, const TLSDirEntry& listed) {
  const std::wstring& name = listed.name;
  const size_t length = name.size();
  const bool isFolder = listed.IsFolder();
  // The array's length minus its terminator.
  constexpr size_t kExtLength = std::size(kStoredExtension) - 1;
  // Only stored files are listed; folders always.
  if (!isFolder && (length <= kExtLength || !LSEndsWithNoCase(name, kStoredExtension))) return;
  std::wstring stored = listed.path;
  // Every file operation hands paths on in slots: a path that does not fit is
  // refused here rather than cut into another path later.
  if (!LSSlotFits(stored)) {
    SetDefError(LSErr(owner_), false, kSource, __LINE__, ERROR_FILENAME_EXCED_RANGE,
                L"TExplorerView::FillList failed!");
    LS_TRACE_LOG(LSLog(owner_), 4, "TExplorerView::FillList: too long, not listed: %s", LSU8(stored).c_str());
    return;
  }
  TKVRExplorerItem& entry = entries_.emplace_back();
  entry.isFolder = isFolder;
  entry.storedPath = std::move(stored);
  if (isFolder) {
    entry.shownName = name;
    entry.folderText = entry.storedPath;
    entry.typeText = folderType_;
  } else {
    // Example: with a 4-character extension, a 12-character name shows its first 8 characters.
    entry.shownName = name.substr(0, length - kExtLength);
    // For files, folderText is the folder listed; for folders it is their own path.
    entry.folderText = folder;
    entry.typeText = typeNames_.Get(entry.shownName);
    entry.size = listed.size;
  }
  // Acting on such a name would reach another file or folder: the row says so.
  entry.unusableName = !IsValidEntryName(entry.shownName);
  if (entry.unusableName) entry.typeText = XLS_TXT_NAME_UNUSABLE(owner_.get());
  entry.changeTime = listed.lastWriteTime;
  // A time that cannot be formatted shows an empty cell.
  if (!tools_.GetFileTimeString(entry.changeTime, &entry.changeTimeText)) {
    entry.changeTimeText.clear();
  }
}

void TExplorerView::DoClearItemList() {
  entries_.clear();
  // Images, the icon cache and rows are cleared together, so no cached index points at a missing
  // image.
  images_.Clear();
  iconIndexes_.clear();
  lvAmbrel_.SetItemCount(0);
  ResetTreeImages();
}

// Called with the rows the list is about to show; the range is clamped to existing rows.
void TExplorerView::DoLoadItemIcons(int first, int last) {
  first = std::max(first, 0);
  last = std::min(last, static_cast<int>(entries_.size()) - 1);
  for (int row = first; row <= last; ++row) {
    TKVRExplorerItem& entry = entries_[row];
    if (!entry.needsIcon) continue;
    // The shell's icon for a name it does not open depends on the extension alone.
    const std::wstring key = entry.isFolder ? L"\\" : LSExtensionKey(entry.shownName);
    auto known = iconIndexes_.find(key);
    int index = known != iconIndexes_.end() ? known->second : -1;
    if (index < 0) {
      HICON icon = LSGetFileIcon(entry.isFolder ? std::wstring() : entry.shownName, images_.ImageSize().cx);
      // needsIcon stays set, so a later hint retries this row.
      if (!icon) continue;  // tried again with the next hint
      index = images_.AddIcon(icon);
      DestroyIcon(icon);
      if (index < 0) continue;
      iconIndexes_[key] = index;
    }
    entry.iconIndex = index;
    entry.needsIcon = false;
  }
}

void TExplorerView::lvAmbrelData(NMLVDISPINFOW& info) {
  LVITEMW& item = info.item;
  // The list may ask for a row that a refill has already removed; such requests are ignored.
  if (item.iItem < 0 || static_cast<size_t>(item.iItem) >= entries_.size()) return;
  const TKVRExplorerItem& entry = entries_[item.iItem];
  if ((item.mask & LVIF_TEXT) && item.pszText && item.cchTextMax > 0) {
    std::wstring size;
    const std::wstring* text = &entry.shownName;
    switch (item.iSubItem) {
      case COL_SIZE:
        // Folders show an empty size.
        if (!entry.isFolder) size = TLSTools::ConvertFileSize2String(entry.size);
        text = &size;
        break;
      case COL_TYPE:
        text = &entry.typeText;
        break;
      case COL_DATE:
        text = &entry.changeTimeText;
        break;
      default:
        break;
    }
    // lstrcpynW cuts the text to the buffer and always terminates it.
    lstrcpynW(item.pszText, text->c_str(), item.cchTextMax);
  }
  // -1 until DoLoadItemIcons has found the row's icon.
  if (item.mask & LVIF_IMAGE) item.iImage = entry.iconIndex;
}

void TExplorerView::lvAmbrelDataHint(int first, int last) {
  const auto count = static_cast<int>(entries_.size());
  // Ignores ranges that are empty or reach past the rows.
  if (first < 0 || last < first || first >= count || last >= count) return;
  DoLoadItemIcons(first, last);
}

bool TExplorerView::SortLess(const TSortRule& rule, bool direction, const TKVRExplorerItem& a,
                             const TKVRExplorerItem& b) {
  // Example: a Size click that sets the flag to true sorts ascending; a Date click that sets it to
  // true sorts newest first, as that rule's ascendingWhenSet is false.
  const bool ascending = direction == rule.ascendingWhenSet;
  // A folder and a file are ordered by kind alone: ascending puts the folder first, descending the
  // file.
  if (rule.foldersApart && a.isFolder != b.isFolder) return ascending ? a.isFolder : b.isFolder;
  const int order = rule.compare(a, b);
  return ascending ? order < 0 : order > 0;
}

void TExplorerView::SortEntries(const TSortRule& rule) {
  std::sort(entries_.begin(), entries_.end(), [&](const TKVRExplorerItem& a, const TKVRExplorerItem& b) {
    // The direction is read at sort time, after lvAmbrelColumnClick has toggled it.
    return SortLess(rule, sortDirection_, a, b);
  });
  lvAmbrel_.RedrawAll();
}

void TExplorerView::lvAmbrelColumnClick(int column) {
  // The rule is found by the column's caption text, so reordered columns still sort by their own
  // rule.
  const std::wstring caption = lvAmbrel_.ColumnCaption(column);
  // The last rule is the fallback and is skipped in the search.
  const TSortRule* rule = &kSortRules[std::size(kSortRules) - 1];
  for (const TSortRule& candidate : kSortRules) {
    if (&candidate != rule && caption == XLS(owner_.get(), candidate.caption)) {
      rule = &candidate;
      break;
    }
  }
  // Toggled on every click, even on another column, so the direction alternates across columns.
  sortDirection_ = !sortDirection_;
  // A fill in progress sorts when it is complete.
  if (filling_) {
    pendingSort_ = rule;
    return;
  }
  SortEntries(*rule);
}

const TKVRExplorerItem* TExplorerView::SelectedEntry() const {
  // Rows map one to one to entries_, as the list holds no data of its own.
  const int row = lvAmbrel_.Selected();
  return row >= 0 && static_cast<size_t>(row) < entries_.size() ? &entries_[row] : nullptr;
}

// Updates a row after a rename done elsewhere; false for a row that does not exist.
bool TExplorerView::RenameEntry(int row, const std::wstring& storedPath, const std::wstring& shownName) {
  if (row < 0 || static_cast<size_t>(row) >= entries_.size()) return false;
  TKVRExplorerItem& entry = entries_[row];
  entry.storedPath = storedPath;
  entry.shownName = shownName;
  if (entry.isFolder) {
    // For a folder, only its path and name change, and the type text stays.
    entry.folderText = storedPath;
  } else {
    // The type and the icon follow the extension.
    entry.typeText = typeNames_.Get(shownName);
  }
  // The icon is loaded again when the list next asks for this row.
  entry.needsIcon = true;
  entry.iconIndex = -1;
  ListView_RedrawItems(lvAmbrel_.Handle(), row, row);
  return true;
}

void TExplorerView::lvAmbrelDblClick() {
  const TKVRExplorerItem* entry = SelectedEntry();
  if (!entry) return;
  if (entry->isFolder) {
    // The tree is walked to the folder first, and the list is then filled from the selection that
    // results.
    Defer([this, path = entry->storedPath] {
      SetFullPath(path);
      tvAmbrelClick();
    });
  } else if (onOpenFile) {
    onOpenFile();
  }
}

void TExplorerView::lvAmbrelKeyUp(UINT key) {
  // Only a key pressed in the list acts: not the release of one that a menu
  // shortcut or another window took.
  if (!keyDown_) return;
  // The flag is cleared so one press acts once.
  keyDown_ = false;
  switch (key) {
    case VK_RETURN:
      // Enter acts as a double-click on the selected row.
      lvAmbrelDblClick();
      break;
    case VK_DELETE:
      if (onRemove) onRemove();
      break;
    case VK_F5:
      if (onRefresh) onRefresh();
      break;
    default:
      break;
  }
}
