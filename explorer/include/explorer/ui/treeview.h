// The tree view: nodes with text, a state image and data of their own that the
// wrapper owns and frees with the node; expanding, collapsing, selection and
// double-click callbacks.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "explorer/ui/window.h"

// Base of the data a node carries.
struct TLSTreeData {
  virtual ~TLSTreeData() = default;
};

class TLSTreeView : public TLSWindow {
 public:
  // style: TVS_* flags beyond WS_CHILD | WS_VISIBLE.
  bool Create(TLSWindow* parent, DWORD style, DWORD exStyle = 0);

  // Adds a node as the last child of parent (TVI_ROOT for the top level).
  HTREEITEM Add(HTREEITEM parent, const std::wstring& text, std::unique_ptr<TLSTreeData> data,
                int stateIndex = 0, bool hasChildren = false);
  // Removes the children of a node (TVI_ROOT: every node) and their data.
  void DeleteChildren(HTREEITEM node);
  void Clear() { DeleteChildren(TVI_ROOT); }

  TLSTreeData* Data(HTREEITEM node) const;
  std::wstring NodeText(HTREEITEM node) const;
  int StateIndex(HTREEITEM node) const;
  bool IsExpanded(HTREEITEM node) const;

  HTREEITEM Selected() const { return Next(nullptr, TVGN_CARET); }
  HTREEITEM Top() const { return Next(nullptr, TVGN_ROOT); }
  HTREEITEM FirstChild(HTREEITEM node) const { return Next(node, TVGN_CHILD); }
  HTREEITEM NextSibling(HTREEITEM node) const { return Next(node, TVGN_NEXT); }
  HTREEITEM ParentOf(HTREEITEM node) const { return Next(node, TVGN_PARENT); }
  // The node after node in tree order (children first, then siblings, then the
  // parents' siblings), whether expanded or not; null after the last.
  HTREEITEM NextInOrder(HTREEITEM node) const;
  int Count() const;

  void Select(HTREEITEM node);
  void Expand(HTREEITEM node, bool expand = true);
  void ExpandAll();
  void EnsureVisible(HTREEITEM node);
  // Sorts the children of node (TVI_ROOT: the top level) by text, optionally all levels.
  void SortChildren(HTREEITEM node, bool recurse);

  void SetImageList(HIMAGELIST list, int which);  // TVSIL_NORMAL or TVSIL_STATE
  void SetColors(COLORREF background, COLORREF text);
  // The indent of a level, of a 96-DPI design.
  void SetIndent(int indent);
  void SetDpi(UINT dpi) override;

  // Expanding: false keeps the node closed.
  std::function<bool(HTREEITEM)> onExpanding;
  std::function<void(HTREEITEM)> onCollapsing;
  // The selection changed; byUser is false for a change the program made.
  std::function<void(HTREEITEM node, bool byUser)> onSelChanged;
  std::function<void()> onDblClick;

 protected:
  bool Reflected(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 private:
  HTREEITEM Next(HTREEITEM node, UINT relation) const;
  void ForgetData(HTREEITEM node);

  std::unordered_map<TLSTreeData*, std::unique_ptr<TLSTreeData>> data_;
  int indent_ = 0;
};
