// What the file commands see of the box window: its list and selection,
// progress form, message boxes, file picker, busy state and refresh.
#pragma once

#include "frm_ambrel.h"
#include "ls/errors.h"
#include "ls/texts.h"

// Adapter that hands each TBoxCommandHost call to the window's view, progress form, owner messages
// and file picker; it holds only a reference, so it must not outlive the window.
class TfrmAmbrel::TCommandHost final : public TBoxCommandHost {
 public:
  explicit TCommandHost(TfrmAmbrel& window) : window_(window) {}

  HWND Window() const override { return window_.frmAmbrel.Handle(); }
  std::wstring ShownFolder() const override { return window_.view_->CurrentFolder(); }
  int RowCount() const override { return window_.view_->List().ItemCount(); }
  // An index that is negative or not below the entry count gives null; for example, index 5 with 5
  // entries gives null.
  const TKVRExplorerItem* Row(int index) const override {
    const std::vector<TKVRExplorerItem>& entries = window_.view_->Entries();
    return index >= 0 && static_cast<size_t>(index) < entries.size() ? &entries[index] : nullptr;
  }
  std::vector<TBoxRow> SelectedRows() const override {
    std::vector<TBoxRow> rows;
    // Selected indices without an entry are skipped, so the result can be shorter than the list's
    // selection.
    for (int index : window_.view_->List().SelectedRows()) {
      if (const TKVRExplorerItem* entry = Row(index)) rows.push_back({index, *entry});
    }
    return rows;
  }
  void RowRenamed(int index, const std::wstring& storedPath, const std::wstring& shownName) override {
    window_.view_->RenameEntry(index, storedPath, shownName);
  }
  void OpenProgress(int kind, const std::wstring& text, bool& cancelled) override {
    window_.OpenProgress(kind, text, cancelled);
  }
  void ShowProgress(const TLSUpdateData& record, bool& cancelled) override {
    // Without a progress form nothing happens and cancelled keeps its value.
    if (window_.progress_) window_.progress_->UpdateForm(record, cancelled);
  }
  void CloseProgress(int kind) override { window_.CloseProgress(kind); }
  int ShowMessage(TLSMsgKind kind, const std::wstring& text) override {
    TLSOwner* owner = window_.owner_.get();
    const std::wstring title = XLS_TXT_BZN_AMBREL(owner);
    // Error, and any kind not listed, reaches the error box below.
    switch (kind) {
      case TLSMsgKind::Ask:
        return TLSError::StdAskMsg(owner, Window(), title, text);
      case TLSMsgKind::Warning:
        return TLSError::StdWarningMsg(owner, Window(), title, text);
      case TLSMsgKind::Hint:
        return TLSError::StdHinweisMsg(owner, Window(), title, text);
      case TLSMsgKind::Error:
        break;
    }
    return TLSError::StdErrorMsg(owner, Window(), title, text);
  }
  void ShowRecordedError() override { TLSError::ShowLSError(window_.owner_.get(), Window()); }
  bool ChooseFiles(TLSStringList* files, bool& cancelled) override {
    // Cleared first, so a failed or cancelled pick leaves it empty; false also when the picker
    // returns no files or there is no dynamic helper.
    files->clear();
    return window_.dyn_ &&
           window_.dyn_->DYN_LSAskSelectFiles(Window(), XLS_TXT_ADD_FILES(window_.owner_.get()),
                                              std::wstring(), files, cancelled) &&
           !files->empty();
  }
  // Busy disables the controls; not busy enables them.
  void SetBusy(bool busy) override { window_.DoEnableControls(!busy); }
  void Refresh(bool soon) override {
    // Soon only starts the refresh timer, so the update runs later on the window's thread.
    if (soon) {
      window_.tmrLSUpdate.SetEnabled(true);
      return;
    }
    window_.DoEnableControls(true);
    if (!window_.closing_) window_.DoLSUpdate();
    // Enabled again after the update, so the controls end up enabled whatever the update left.
    window_.DoEnableControls(true);
  }

 private:
  TfrmAmbrel& window_;
};
