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

void TfrmAmbrel::CreateCommands(TLSOwner* owner) {
  host_ = std::make_unique<TCommandHost>(*this);
  workers_ = std::make_unique<TOpenWorkers>(owner, frmAmbrel.Handle());
  commands_ = std::make_unique<TBoxCommands>(owner, *box_, *host_, *workers_);
  drag_ = std::make_unique<TAmbrelDrag>(owner, *commands_);
}

void TfrmAmbrel::DeleteCommands() {
  if (drag_) drag_->SetDropWindow(nullptr);
  drag_.reset();
  commands_.reset();  // this window's clipboard list stays as plain data
  workers_.reset();   // waits for the programs of opened files
  host_.reset();
}

// --- Menus ---

TfrmAmbrel::TListCommands TfrmAmbrel::AddListCommands(TLSMenu& menu) {
  TLSOwner* texts = nullptr;  // the texts' language comes with the design pass
  TListCommands ids{};
  ids.add = menu.Add(XLS_BTN_ADD(texts), [this] { commands_->DoAddFile(); });
  menu.AddSeparator();
  ids.copy = menu.Add(XLS_BTN_KOPIEREN(texts), [this] { commands_->DoCopyFile(false); });
  ids.cut = menu.Add(XLS_BTN_AUSSCHNEIDEN(texts), [this] { commands_->DoCopyFile(true); });
  ids.paste = menu.Add(XLS_BTN_EINFUEGEN(texts), [this] { commands_->DoPasteFile(); });
  menu.AddSeparator();
  ids.rename = menu.Add(XLS_BTN_RENAME(texts), [this] { DoRenameFile(); });
  ids.remove = menu.Add(XLS_BTN_REMOVE(texts), [this] { commands_->DoRemoveFile(true); });
  ids.newFolder = menu.Add(XLS_BTN_NEW_FOLDER(texts), [this] { commands_->DoCreateFolder(); });
  return ids;
}

void TfrmAmbrel::puAmbrelPopup() {
  const bool selected = view_ && view_->List().Selected() >= 0;
  const bool paste = commands_ && commands_->CanPaste();
  for (auto [menu, ids] : {std::pair{&puAmbrel, popupItems_}, std::pair{&pmAmbrel, mainItems_}}) {
    for (UINT id : {ids.remove, ids.rename, ids.copy, ids.cut}) menu->Enable(id, selected);
    for (UINT id : {ids.newFolder, ids.add}) menu->Enable(id, !selected);
    menu->Enable(ids.paste, paste);
  }
}

// --- The list's mouse, caption editing, drops and the commands' messages ---

void TfrmAmbrel::WireList() {
  TLSListView& list = view_->List();
  view_->onOpenFile = [this] { commands_->DoOpenFile(nullptr); };
  view_->onRemove = [this] { commands_->DoRemoveFile(true); };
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
  list.OnMessage(WM_DROPFILES, [this](WPARAM wParam, LPARAM lParam, LRESULT* result) {
    MSG msg{view_->List().Handle(), WM_DROPFILES, wParam, lParam};
    bool handled = false;
    if (drag_) drag_->OnAppMessage(msg, handled);
    *result = 0;
    return handled;
  });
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
  frmAmbrel.OnMessage(TBoxCommands::kCutMovedMessage, [this](WPARAM generation, LPARAM, LRESULT* result) {
    OnCutMoved(static_cast<unsigned>(generation));
    *result = 0;
    return true;
  });
  tmrCutMoved.onTimer = [this] {
    tmrCutMoved.SetEnabled(false);
    OnCutMoved(movedGeneration_);
  };
  // The list tells its parent about drags and caption edits.
  pnlList.OnMessage(WM_NOTIFY, [this](WPARAM, LPARAM lParam, LRESULT* result) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header->hwndFrom != view_->List().Handle()) return false;
    switch (header->code) {
      case LVN_BEGINDRAG: {
        POINT at;
        GetCursorPos(&at);
        ScreenToClient(view_->List().Handle(), &at);
        DoDragFiles(GetKeyState(VK_LBUTTON) < 0 ? MK_LBUTTON : 0, at.x, at.y);
        *result = 0;
        return true;
      }
      case LVN_BEGINLABELEDITW:
        *result = busy_ ? TRUE : FALSE;
        return true;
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

void TfrmAmbrel::OnCutMoved(unsigned generation) {
  if (busy_) {
    // After the command that runs now.
    movedGeneration_ = generation;
    tmrCutMoved.SetEnabled(true);
    return;
  }
  commands_->OnCutMoved(generation);
}

bool TfrmAmbrel::DoRenameFile() {
  const int row = view_->List().Selected();
  if (row < 0) {
    cancel_ = true;
    return false;
  }
  view_->List().SetFocus();
  return SendMessageW(view_->List().Handle(), LVM_EDITLABELW, row, 0) != 0;
}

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
  if (!(keys & MK_LBUTTON) || !mouseDown_ || mouseDownX_ < 0 ||
      (std::abs(x - mouseDownX_) < kDragDistance && std::abs(y - mouseDownY_) < kDragDistance)) {
    return LS_DRAG_NONE;
  }
  TLSTraceScope scope(LSLog(owner_), "TfrmAmbrel::DoDragFiles");
  drag_->DisableDropTarget();
  int result = LS_DRAG_NONE;
  if (!drag_->GetDropAccepted()) {
    mouseDownX_ = -1;  // the same press starts no second drag
    drag_->ClearDragFiles();
    const std::vector<std::pair<std::wstring, std::wstring>> copies = commands_->DragCopies();
    for (const auto& [copy, row] : copies) drag_->AddDragFile(copy, row);
    if (!copies.empty()) {
      drag_->SetDragOption(true);
      result = drag_->DoDragFileList();
    }
    drag_->ClearDragFiles();
  }
  drag_->EnableDropTarget();
  mouseDown_ = false;
  return scope.Result(result);
}
