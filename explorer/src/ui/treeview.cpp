/*
 * Wraps a common-controls tree view whose items can each carry a TLSTreeData object. The raw
 * pointer sits in the item's lParam, while the object is owned by data_, keyed by that pointer, so
 * DeleteChildren forgets descendants before the control drops them. Traversal helpers build on
 * TVM_GETNEXTITEM, and NextInOrder walks the tree depth-first regardless of expansion. Tree
 * notifications reach Reflected from the parent window and become the onExpanding, onCollapsing,
 * onSelChanged and onDblClick callbacks.
 */
#include "explorer/ui/treeview.h"

bool TLSTreeView::Create(TLSWindow* parent, DWORD style, DWORD exStyle) {
  return CreateControl(parent, WC_TREEVIEWW, WS_VISIBLE | WS_TABSTOP | style, exStyle);
}

HTREEITEM TLSTreeView::Add(HTREEITEM parent, const std::wstring& text, std::unique_ptr<TLSTreeData> data,
                           int stateIndex, bool hasChildren) {
  TVINSERTSTRUCTW insert{};
  insert.hParent = parent ? parent : TVI_ROOT;
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_STATE | TVIF_CHILDREN;
  insert.item.pszText = const_cast<wchar_t*>(text.c_str());
  insert.item.lParam = reinterpret_cast<LPARAM>(data.get());
  // The state index lands in bits 12-15 of the item state; StateIndex reads it back the same way.
  insert.item.state = INDEXTOSTATEIMAGEMASK(stateIndex);
  insert.item.stateMask = TVIS_STATEIMAGEMASK;
  // 1 shows an expand button before any child exists, so children can be added when onExpanding
  // runs.
  insert.item.cChildren = hasChildren ? 1 : 0;
  auto node = reinterpret_cast<HTREEITEM>(
      SendMessageW(Handle(), TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
  // Ownership moves to data_ only when the item was inserted; otherwise data is freed on return.
  if (node && data) {
    TLSTreeData* key = data.get();
    data_.emplace(key, std::move(data));
  }
  return node;
}

void TLSTreeView::ForgetData(HTREEITEM node) {
  // Removes the data of all descendants, depth-first; the node's own data stays.
  for (HTREEITEM child = FirstChild(node); child; child = NextSibling(child)) {
    data_.erase(Data(child));
    ForgetData(child);
  }
}

void TLSTreeView::DeleteChildren(HTREEITEM node) {
  if (!Handle()) return;
  // A null or root node clears every item and all data at once.
  if (!node || node == TVI_ROOT) {
    SendMessageW(Handle(), TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    data_.clear();
    return;
  }
  // Done before deleting, while the items' lParam values can still be read.
  ForgetData(node);
  // Deletes the first child until none is left; each deletion also removes that child's subtree.
  while (HTREEITEM child = FirstChild(node)) {
    SendMessageW(Handle(), TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(child));
  }
}

TLSTreeData* TLSTreeView::Data(HTREEITEM node) const {
  TVITEMW item{TVIF_PARAM | TVIF_HANDLE};
  item.hItem = node;
  if (!node || !SendMessageW(Handle(), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) {
    return nullptr;
  }
  return reinterpret_cast<TLSTreeData*>(item.lParam);
}

std::wstring TLSTreeView::NodeText(HTREEITEM node) const {
  // Text longer than 511 characters is cut to fit the buffer.
  wchar_t text[512] = L"";
  TVITEMW item{TVIF_TEXT | TVIF_HANDLE};
  item.hItem = node;
  item.pszText = text;
  item.cchTextMax = 512;
  if (!node || !SendMessageW(Handle(), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) {
    return {};
  }
  return text;
}

int TLSTreeView::StateIndex(HTREEITEM node) const {
  const auto state = static_cast<UINT>(
      SendMessageW(Handle(), TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(node), TVIS_STATEIMAGEMASK));
  return static_cast<int>((state & TVIS_STATEIMAGEMASK) >> 12);
}

bool TLSTreeView::IsExpanded(HTREEITEM node) const {
  return SendMessageW(Handle(), TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(node), TVIS_EXPANDED) &
         TVIS_EXPANDED;
}

HTREEITEM TLSTreeView::Next(HTREEITEM node, UINT relation) const {
  if (!Handle()) return nullptr;
  return reinterpret_cast<HTREEITEM>(
      SendMessageW(Handle(), TVM_GETNEXTITEM, relation, reinterpret_cast<LPARAM>(node)));
}

HTREEITEM TLSTreeView::NextInOrder(HTREEITEM node) const {
  if (HTREEITEM child = FirstChild(node)) return child;
  // With no child, climbs ancestors until one has a next sibling; past the last node of the tree
  // it returns null.
  for (HTREEITEM up = node; up; up = ParentOf(up)) {
    if (HTREEITEM sibling = NextSibling(up)) return sibling;
  }
  return nullptr;
}

int TLSTreeView::Count() const {
  return Handle() ? static_cast<int>(SendMessageW(Handle(), TVM_GETCOUNT, 0, 0)) : 0;
}

void TLSTreeView::Select(HTREEITEM node) {
  SendMessageW(Handle(), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(node));
}

void TLSTreeView::Expand(HTREEITEM node, bool expand) {
  SendMessageW(Handle(), TVM_EXPAND, expand ? TVE_EXPAND : TVE_COLLAPSE, reinterpret_cast<LPARAM>(node));
}

void TLSTreeView::ExpandAll() {
  // Children added while a node expands are visited next, since NextInOrder reads them after
  // Expand.
  for (HTREEITEM node = Top(); node; node = NextInOrder(node)) Expand(node);
}

void TLSTreeView::EnsureVisible(HTREEITEM node) {
  SendMessageW(Handle(), TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(node));
}

void TLSTreeView::SortChildren(HTREEITEM node, bool recurse) {
  // wParam asks the control to sort every level below as well.
  SendMessageW(Handle(), TVM_SORTCHILDREN, recurse, reinterpret_cast<LPARAM>(node ? node : TVI_ROOT));
}

void TLSTreeView::SetImageList(HIMAGELIST list, int which) {
  SendMessageW(Handle(), TVM_SETIMAGELIST, which, reinterpret_cast<LPARAM>(list));
}

void TLSTreeView::SetColors(COLORREF background, COLORREF text) {
  SendMessageW(Handle(), TVM_SETBKCOLOR, 0, background);
  SendMessageW(Handle(), TVM_SETTEXTCOLOR, 0, text);
}

void TLSTreeView::SetIndent(int indent) {
  indent_ = indent;
  // The unscaled indent is kept so SetDpi can scale it again.
  SendMessageW(Handle(), TVM_SETINDENT, Scaled(indent), 0);
}

void TLSTreeView::SetDpi(UINT dpi) {
  TLSWindow::SetDpi(dpi);
  if (indent_ > 0) SetIndent(indent_);
}

bool TLSTreeView::Reflected(UINT msg, WPARAM, LPARAM lParam, LRESULT* result) {
  if (msg != WM_NOTIFY) return false;
  const auto* header = reinterpret_cast<NMHDR*>(lParam);
  const auto* tree = reinterpret_cast<NMTREEVIEWW*>(lParam);
  *result = 0;
  switch (header->code) {
    case TVN_ITEMEXPANDINGW:
      if (tree->action == TVE_EXPAND && onExpanding) {
        *result = onExpanding(tree->itemNew.hItem) ? FALSE : TRUE;
      } else if (tree->action == TVE_COLLAPSE && onCollapsing) {
        onCollapsing(tree->itemNew.hItem);
      }
      return true;
    case TVN_SELCHANGEDW:
      if (onSelChanged) {
        // The flag is true only for changes the user made with mouse or keyboard.
        onSelChanged(tree->itemNew.hItem, tree->action == TVC_BYMOUSE || tree->action == TVC_BYKEYBOARD);
      }
      return true;
    case NM_DBLCLK:
      if (onDblClick) onDblClick();
      return false;  // the tree still expands or collapses the node
    default:
      return false;
  }
}
