// The window's file list: the wiring of its mouse, caption editing, drops and
// menus to the file commands, and the start of a drag.
#include <windows.h>
#include <windowsx.h>

#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "explorer/ambrel_drag.h"
#include "explorer/frm_ambrel.h"
#include "frm_ambrel_host.h"
#include "ls/errors.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace {

constexpr int kDragDistance = 10;  // pixels the mouse moves before a drag starts

}  // namespace

// The order matters: the box commands take references to the host and the workers, and the drag
// takes the commands, so each object must exist before the next one is made; box_ must already be
// set.
void TfrmAmbrel::CreateCommands(TLSOwner* owner) {
  host_ = std::make_unique<TCommandHost>(*this);
  workers_ = std::make_unique<TOpenWorkers>(owner, frmAmbrel.Handle());
  commands_ = std::make_unique<TBoxCommands>(owner, *box_, *host_, *workers_);
  drag_ = std::make_unique<TAmbrelDrag>(owner, *commands_);
}

// Tears down in the reverse order of CreateCommands, so no object outlives one it holds a
// reference to. The drop window is detached first, while drag_ still exists.
void TfrmAmbrel::DeleteCommands() {
  if (drag_) drag_->SetDropWindow(nullptr);
  drag_.reset();
  commands_.reset();  // this window's clipboard list stays as plain data
  workers_.reset();   // waits for the programs of opened files
  host_.reset();
}

// --- Menus and keys ---

// The keys Windows Explorer users expect. The first key of an item is shown
// beside it in the menus; the list and the tree handle them (an edit field
// keeps its own Ctrl+C, Del and Backspace).
const TfrmAmbrel::TListKey TfrmAmbrel::kListKeys[] = {
    {{'O', FCONTROL, false}, &TListCommands::add, true},
    {{'C', FCONTROL, false}, &TListCommands::copy, false},
    {{'X', FCONTROL, false}, &TListCommands::cut, false},
    {{'V', FCONTROL, false}, &TListCommands::paste, true},
    {{VK_F2, 0, false}, &TListCommands::rename, false},
    {{VK_DELETE, 0, false}, &TListCommands::remove, false},
    {{'N', FCONTROL, false}, &TListCommands::newFolder, true},
    {{VK_RETURN, 0, false}, &TListCommands::open, false},
    {{'A', FCONTROL, false}, &TListCommands::selectAll, false},
    {{VK_BACK, 0, false}, &TListCommands::parent, true},
    {{VK_UP, FALT, false}, &TListCommands::parent, true},
    {{VK_F5, 0, false}, &TListCommands::refresh, true},
};

// Adds the file commands to a menu and returns the id of each item. An item's shortcut is the
// first kListKeys entry with the same member pointer, or an empty shortcut if there is none. So
// the parent-folder item shows Backspace, not Alt+Up.
TfrmAmbrel::TListCommands TfrmAmbrel::AddListCommands(TLSMenu& menu) {
  TLSOwner* texts = owner_.get();
  auto key = [](UINT TListCommands::*item) {
    for (const TListKey& k : kListKeys) {
      if (k.item == item) return k.key;
    }
    return TLSShortcut{};
  };
  TListCommands ids{};
  ids.add = menu.Add(
      XLS_BTN_ADD(texts), [this] { commands_->DoAddFile(); }, key(&TListCommands::add));
  menu.AddSeparator();
  ids.copy = menu.Add(
      XLS_BTN_KOPIEREN(texts), [this] { commands_->DoCopyFile(false); }, key(&TListCommands::copy));
  ids.cut = menu.Add(
      XLS_BTN_AUSSCHNEIDEN(texts), [this] { commands_->DoCopyFile(true); }, key(&TListCommands::cut));
  ids.paste = menu.Add(
      XLS_BTN_EINFUEGEN(texts), [this] { commands_->DoPasteFile(); }, key(&TListCommands::paste));
  menu.AddSeparator();
  ids.rename = menu.Add(
      XLS_BTN_RENAME(texts), [this] { DoRenameFile(); }, key(&TListCommands::rename));
  ids.remove = menu.Add(
      XLS_BTN_REMOVE(texts), [this] { commands_->DoRemoveFile(true); }, key(&TListCommands::remove));
  ids.newFolder = menu.Add(
      XLS_BTN_NEW_FOLDER(texts), [this] { commands_->DoCreateFolder(); }, key(&TListCommands::newFolder));
  menu.AddSeparator();
  ids.open = menu.Add(
      XLS_BTN_OPEN_ENTRY(texts), [this] { view_->lvAmbrelDblClick(); }, key(&TListCommands::open));
  ids.selectAll = menu.Add(
      XLS_BTN_SELECT_ALL(texts), [this] { view_->List().SelectAll(); }, key(&TListCommands::selectAll));
  ids.parent = menu.Add(
      XLS_BTN_PARENT_FOLDER(texts), [this] { ShowParentFolder(); }, key(&TListCommands::parent));
  ids.refresh = menu.Add(
      XLS_BTN_UPDATEVIEW(texts), [this] { DoLSUpdate(); }, key(&TListCommands::refresh));
  return ids;
}

// Sets the enable state of the same commands in both the row's popup and the menu bar from the
// current state. A missing view_ or commands_ leaves the items that depend on it disabled.
void TfrmAmbrel::puAmbrelPopup() {
  const bool selected = view_ && view_->List().Selected() >= 0;
  const bool rows = view_ && view_->List().ItemCount() > 0;
  const bool paste = commands_ && commands_->CanPaste();
  // The parent item is enabled only when the selected tree node has a parent, so at the root it
  // stays off.
  const bool parent = view_ && view_->Tree().Selected() && view_->Tree().ParentOf(view_->Tree().Selected());
  for (auto [menu, ids] : {std::pair{&puAmbrel, popupItems_}, std::pair{&pmAmbrel, mainItems_}}) {
    for (UINT id : {ids.remove, ids.rename, ids.copy, ids.cut, ids.open}) menu->Enable(id, selected);
    // The row's menu offers what concerns the row; the menu bar (and the keys) always the folder's.
    for (UINT id : {ids.newFolder, ids.add}) menu->Enable(id, menu == &pmAmbrel || !selected);
    menu->Enable(ids.paste, paste);
    menu->Enable(ids.selectAll, rows);
    menu->Enable(ids.parent, parent);
  }
}

// Modifiers must match exactly: Ctrl+Shift+C matches no entry, because the Ctrl+C entry asks for
// FCONTROL alone. In the tree only entries with inTree set count. Bit 29 of a WM_SYSKEYDOWN's
// flags is the context code and means Alt is held. A match refreshes the enable states, then sends
// the menu bar's id of that item.
bool TfrmAmbrel::OnListKey(bool inTree, UINT msg, WPARAM key, LPARAM flags) {
  BYTE modifiers = 0;
  if (GetKeyState(VK_CONTROL) < 0) modifiers |= FCONTROL;
  if (GetKeyState(VK_SHIFT) < 0) modifiers |= FSHIFT;
  if (GetKeyState(VK_MENU) < 0 || (msg == WM_SYSKEYDOWN && (flags & (1 << 29)))) modifiers |= FALT;
  for (const TListKey& k : kListKeys) {
    if (k.key.key != key || k.key.modifiers != modifiers || (inTree && !k.inTree)) continue;
    LS_TRACE_LOG(LSLog(owner_), 3, "TfrmAmbrel::OnListKey: %s", LSU8(LSShortcutText(k.key)).c_str());
    puAmbrelPopup();
    TLSMenu::DispatchCommand(mainItems_.*k.item);
    return true;
  }
  return false;
}

// Does nothing when nothing is selected or the selection is a root. Otherwise it moves to the
// parent and runs the tree's click handler, just as a click on that node would.
void TfrmAmbrel::ShowParentFolder() {
  TLSTreeView& tree = view_->Tree();
  HTREEITEM parent = tree.Selected() ? tree.ParentOf(tree.Selected()) : nullptr;
  if (!parent) return;
  tree.Select(parent);
  tree.EnsureVisible(parent);
  view_->tvAmbrelClick();
}

// --- The list's mouse, caption editing, drops and the commands' messages ---

void TfrmAmbrel::WireList() {
  TLSListView& list = view_->List();
  view_->onOpenFile = [this] { commands_->DoOpenFile(nullptr); };
  view_->onRemove = [this] { commands_->DoRemoveFile(true); };
  // The keys of kListKeys, before the controls' own handling.
  for (auto [control, inTree] : {std::pair<TLSWindow*, bool>{&list, false}, {&view_->Tree(), true}}) {
    for (UINT msg : {WM_KEYDOWN, WM_SYSKEYDOWN}) {
      // Returns true only for a key found in kListKeys; any other key goes on to the control.
      control->OnMessage(msg, [this, msg, inTree](WPARAM key, LPARAM flags, LRESULT* result) {
        *result = 0;
        return OnListKey(inTree, msg, key, flags);
      });
    }
  }
  // The mouse handlers only record state and return false, so the list still gets these messages.
  list.OnMessage(WM_LBUTTONDOWN, [this](WPARAM, LPARAM lParam, LRESULT*) {
    lvAmbrelMouseDown(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    return false;
  });
  list.OnMessage(WM_LBUTTONUP, [this](WPARAM, LPARAM, LRESULT*) {
    lvAmbrelMouseUp();
    return false;
  });
  list.OnMessage(WM_MOUSEMOVE, [this](WPARAM keys, LPARAM lParam, LRESULT*) {
    DoDragFiles(static_cast<UINT>(keys), GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    return false;
  });
  // The drop is passed to drag_ as a MSG; without drag_ it stays unhandled.
  list.OnMessage(WM_DROPFILES, [this](WPARAM wParam, LPARAM lParam, LRESULT* result) {
    MSG msg{view_->List().Handle(), WM_DROPFILES, wParam, lParam};
    bool handled = false;
    if (drag_) drag_->OnAppMessage(msg, handled);
    *result = 0;
    return handled;
  });
  // Both the list and the form refresh the enable states whenever one of their menus opens.
  for (TLSWindow* window : std::initializer_list<TLSWindow*>{&list, &frmAmbrel}) {
    window->OnMessage(WM_INITMENUPOPUP, [this](WPARAM, LPARAM, LRESULT*) {
      puAmbrelPopup();
      return false;
    });
  }
  frmAmbrel.OnMessage(TOpenWorkers::kDoneMessage, [this](WPARAM, LPARAM report, LRESULT* result) {
    workers_->OnDone(report);
    *result = 0;
    return true;
  });
  // The generation travels in wParam.
  frmAmbrel.OnMessage(TBoxCommands::kCutMovedMessage, [this](WPARAM generation, LPARAM, LRESULT* result) {
    OnCutMoved(static_cast<unsigned>(generation));
    *result = 0;
    return true;
  });
  // A one-shot retry: the timer turns itself off, then tries again with the stored generation. If
  // the window is still busy, OnCutMoved turns it back on.
  tmrCutMoved.onTimer = [this] {
    tmrCutMoved.SetEnabled(false);
    OnCutMoved(movedGeneration_);
  };
  // The list tells its parent about drags and caption edits.
  pnlList.OnMessage(WM_NOTIFY, [this](WPARAM, LPARAM lParam, LRESULT* result) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header->hwndFrom != view_->List().Handle()) return false;
    switch (header->code) {
      // Goes through the same checks as a mouse move, using the cursor in the list's client
      // coordinates and the current left-button state.
      case LVN_BEGINDRAG: {
        POINT at;
        GetCursorPos(&at);
        ScreenToClient(view_->List().Handle(), &at);
        DoDragFiles(GetKeyState(VK_LBUTTON) < 0 ? MK_LBUTTON : 0, at.x, at.y);
        *result = 0;
        return true;
      }
      // TRUE cancels the edit, so no caption can be edited while a command runs.
      case LVN_BEGINLABELEDITW:
        *result = busy_ ? TRUE : FALSE;
        return true;
      // pszText is null when the user cancels the edit. A nonzero result lets the list keep the
      // new caption.
      case LVN_ENDLABELEDITW: {
        const auto* edit = reinterpret_cast<const NMLVDISPINFOW*>(lParam);
        *result = edit->item.pszText && commands_->DoRenameEntry(edit->item.iItem, edit->item.pszText);
        return true;
      }
      default:
        return false;
    }
  });
}

// Only the latest generation is kept: a second one that arrives while busy replaces the one still
// waiting.
void TfrmAmbrel::OnCutMoved(unsigned generation) {
  if (busy_) {
    // After the command that runs now.
    movedGeneration_ = generation;
    tmrCutMoved.SetEnabled(true);
    return;
  }
  commands_->OnCutMoved(generation);
}

// Without a selected row it sets cancel_ and returns false. Otherwise LVM_EDITLABELW returns the
// edit field's handle, which is nonzero when the edit has started.
bool TfrmAmbrel::DoRenameFile() {
  const int row = view_->List().Selected();
  if (row < 0) {
    cancel_ = true;
    return false;
  }
  view_->List().SetFocus();
  return SendMessageW(view_->List().Handle(), LVM_EDITLABELW, row, 0) != 0;
}

// mouseDownX_ is set to -1 once a drag has used this press.
void TfrmAmbrel::lvAmbrelMouseDown(int x, int y) {
  mouseDownX_ = x;
  mouseDownY_ = y;
  mouseDown_ = true;
}

void TfrmAmbrel::lvAmbrelMouseUp() { mouseDown_ = false; }

int TfrmAmbrel::DoDragFiles(UINT keys, int x, int y) {
  // A locked box is no reason to stay silent: the commands say why nothing can be dragged.
  if (!drag_ || busy_ || view_->List().Selected() < 0 || drag_->GetDropAccepted()) {
    return LS_DRAG_NONE;
  }
  // Example: a press at (100,100) followed by a move to (105,109) is under kDragDistance on both
  // axes, so no drag starts; a move to (110,100) gives dx = 10 and starts one.
  if (!(keys & MK_LBUTTON) || !mouseDown_ || mouseDownX_ < 0 ||
      (std::abs(x - mouseDownX_) < kDragDistance && std::abs(y - mouseDownY_) < kDragDistance)) {
    return LS_DRAG_NONE;
  }
  TLSTraceScope scope(LSLog(owner_), "TfrmAmbrel::DoDragFiles");
  // The list stops taking drops during its own drag, so it cannot receive its own files. The flag
  // is checked again after this.
  drag_->DisableDropTarget();
  int result = LS_DRAG_NONE;
  if (!drag_->GetDropAccepted()) {
    mouseDownX_ = -1;  // the same press starts no second drag
    drag_->ClearDragFiles();
    // Each pair is a copy's path and its row, as handed to the drag; with no copies, nothing is
    // dragged and the result stays LS_DRAG_NONE.
    const std::vector<std::pair<std::wstring, std::wstring>> copies = commands_->DragCopies();
    for (const auto& [copy, row] : copies) drag_->AddDragFile(copy, row);
    if (!copies.empty()) {
      drag_->SetDragOption(true);
      result = drag_->DoDragFileList();
    }
    drag_->ClearDragFiles();
  }
  drag_->EnableDropTarget();
  // The press is spent whatever the drag's outcome; a new drag needs a new mouse-down.
  mouseDown_ = false;
  return scope.Result(result);
}
