// The box window's share of progress: the progress form of its own work, the
// records other components post to it (shown in the status line and the work
// animation) and the notification thread's call for a refresh.
#include "explorer/frm_ambrel.h"

#include <algorithm>
#include <cstring>

#include "kvr/notify.h"
#include "ls/texts.h"
#include "ls/trace.h"

// Resets the shared update_ record to a one-step job (current and maximum both 1) with the given
// text, then shows the progress form with it. The form gets the box window as owner only while
// that window is visible. The record is filled even without a progress form, so CloseProgress
// always has one to pass.
void TfrmAmbrel::OpenProgress(int kind, const std::wstring& text, bool& cancelled) {
  update_ = TLSUpdateData{};
  LSSetUpdateText(update_.fileName, text);
  // Type 1 is the value OnLSGaugeInt treats as the start of work.
  update_.updateType = 1;
  update_.displayKind = 7;
  update_.current = 1;
  update_.maximum = 1;
  if (!progress_) return;
  progress_->SetFormState(frmAmbrel.Visible() ? frmAmbrel.Handle() : nullptr, update_, true, kind);
  progress_->UpdateForm(update_, cancelled);
}

// Hides the form opened by OpenProgress, passing the record OpenProgress left in update_.
void TfrmAmbrel::CloseProgress(int kind) {
  if (progress_) progress_->SetFormState(nullptr, update_, false, kind);
}

// --- Notification and progress ---

bool TfrmAmbrel::OnLSNotify(TLSOwner*, DWORD* events, HWND window) {
  // Handles only the box-changed event and clears its bit from the caller's set, leaving any other
  // bits as they were. It returns false only when the event pointer or the window is missing.
  if (!events || !window) return false;
  if (*events & LS_NOTIFY_BOX_CHANGED) {
    // The timer belongs to the window's thread: the window starts it.
    PostMessageW(window, kNotifyMessage, 0, 0);
    *events &= ~LS_NOTIFY_BOX_CHANGED;
  }
  return true;
}

// Subclass procedure of the gauge window: the subclass reference data carries the TfrmAmbrel, and
// without it messages go down the default chain.
LRESULT CALLBACK TfrmAmbrel::GaugeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                       DWORD_PTR data) {
  auto* self = reinterpret_cast<TfrmAmbrel*>(data);
  return self ? self->OnLSGaugeMessage(msg, wParam, lParam) : DefSubclassProc(hwnd, msg, wParam, lParam);
}

// Only an IPC payload exactly the size of TLSUpdateData is handled. It is copied out and its
// buffer freed before locking, so the buffer is released even when the record is then dropped. Any
// other payload is freed and, like non-IPC messages, passed to the default procedure.
LRESULT TfrmAmbrel::OnLSGaugeMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  const void* data = nullptr;
  size_t size = 0;
  int kind = 0;
  if (TLSTools::LSIPCGetMessage(msg, wParam, lParam, &data, &size, &kind)) {
    if (size == sizeof(TLSUpdateData)) {
      TLSUpdateData block;
      std::memcpy(&block, data, sizeof block);
      TLSTools::LSIPCFreeMessage(lParam);
      // The lock does not wait: while another record is being handled, this one is dropped and 0
      // returned.
      TLSCriticalScope lock(msgCritical_, TLSCritical::kNoWait, "DlgAmbrel", 220);
      if (!lock) return 0;
      switch (kind) {
        case LS_GAUGE_OPEN:
        case LS_GAUGE_CLOSE:
          // Open and close records show or hide the progress form with the posted record and kind
          // 105.
          if (progress_) progress_->SetFormState(nullptr, block, kind == LS_GAUGE_OPEN, 105);
          break;
        case LS_GAUGE_UPDATE:
          OnLSGaugeInt(&block);
          break;
        default:
          break;
      }
      return 0;
    }
    TLSTools::LSIPCFreeMessage(lParam);
  }
  return DefSubclassProc(frmAmbrel.Handle(), msg, wParam, lParam);
}

// Shows one record in the status line and the animation. A record that arrives while another holds
// the lock is logged and dropped, and false is returned.
bool TfrmAmbrel::OnLSGaugeInt(const TLSUpdateData* data) {
  TLSCriticalScope lock(m_SubCritical, TLSCritical::kNoWait, "DlgAmbrel", 320);
  if (!lock) {
    LS_TRACE_LOG(LSLog(owner_), 3,
                 "TfrmAmbrel::OnLSGaugeInt: another record is being shown, this one is left out");
    return false;
  }
  TLSTools::ProcessMsg();
  if (data && frmAmbrel.Visible()) {
    // Reads a fixed-size wide field up to its first null, or the whole field if it has none; a
    // field holding "a.txt\0..." yields "a.txt".
    auto text = [](const wchar_t* field, size_t n) {
      return std::wstring(field, std::find(field, field + n, L'\0'));
    };
    const std::wstring fileName = text(data->fileName, std::size(data->fileName));
    const std::wstring detail = text(data->detail, std::size(data->detail));
    switch (data->updateType) {
      // Type 1 starts work: it holds the wait and shows the file name, if one was given.
      case 1:
        if (!gaugeWait_) gaugeWait_.emplace();
        if (!fileName.empty()) lblStatusInfo.SetText(fileName);
        break;
      // Type 6 ends work: the status reads ready, the animation stops and rewinds to frame 0, and
      // the wait is released.
      case 6:
        lblStatusInfo.SetText(XLS_INFO_READY(owner_.get()));
        amProgress.Stop();
        amProgress.Seek(0);
        gaugeWait_.reset();
        TLSTools::ProcessMsg();
        break;
      // Any other type is ongoing work. The first such record starts the animation looping over
      // all its frames and clears both the window's cancel and the owner's closing flag. Every
      // record shows its detail, or the default processing text when the detail is empty.
      default:
        if (amProgress.Visible() && !amProgress.Playing()) {
          amProgress.Play(1, -1, -1);
          if (!gaugeWait_) gaugeWait_.emplace();
          cancel_ = false;
          if (owner_) owner_->SetFlag(LS_OWNER_CLOSING, false);
          TLSTools::ProcessMsg();
        }
        if (!gaugeWait_) gaugeWait_.emplace();
        lblStatusInfo.SetText(detail.empty() ? XLS_INFO_PROCESS_DATA(owner_.get()) : detail);
        break;
    }
  }
  // The window is enabled again whether or not a record was shown.
  if (!frmAmbrel.Enabled()) frmAmbrel.Enable(true);
  TLSTools::ProcessMsg();
  return true;
}
