#include "ls/dragsrc.h"

#include <ole2.h>
#include <shellapi.h>

#include <new>

#include "ls/dragobjects.h"
#include "ls/droplist.h"
#include "ls/errors.h"
#include "ls/file.h"
#include "ls/slots.h"
#include "ls/strings.h"
#include "ls/trace.h"

namespace {

constexpr wchar_t kSource[] = L"dragsrc";

}  // namespace

TLSDragSrc::TLSDragSrc(TLSOwner* owner, TLSDragSrcCallback* callback) : owner_(owner), callback_(callback) {
  // DoDragDrop needs OLE on this thread; a thread already in the multithreaded
  // apartment cannot drag (DoDragDrop then fails and the drag is not done).
  oleInitialized_ = SUCCEEDED(OleInitialize(nullptr));
}

TLSDragSrc::~TLSDragSrc() {
  ClearDragFiles();
  DisableDropTarget();
  if (oleInitialized_) OleUninitialize();
}

bool TLSDragSrc::PrepareFile(const std::wstring& dragPath, const std::wstring& originText, int index,
                             int count) {
  if (dragPath.empty()) return false;
  return callback_ ? callback_->PrepareFile(dragPath, originText, index, count) : true;
}

bool TLSDragSrc::OnDuplicateFile(const std::wstring& dragPath) {
  if (dragPath.empty()) return false;
  return callback_ ? callback_->OnDuplicateFile(dragPath) : true;
}

bool TLSDragSrc::DropFiles(const std::vector<std::wstring>& paths) {
  return callback_ ? callback_->DropFiles(paths) : true;
}

bool TLSDragSrc::EnableDropTarget() {
  if (dropWindow_) DragAcceptFiles(dropWindow_, TRUE);
  return true;
}

bool TLSDragSrc::DisableDropTarget() {
  if (dropWindow_) DragAcceptFiles(dropWindow_, FALSE);
  return true;
}

void TLSDragSrc::SetDropWindow(HWND window) {
  DisableDropTarget();
  dropWindow_ = window && IsWindow(window) ? window : nullptr;
  EnableDropTarget();
}

void TLSDragSrc::OnAppMessage(MSG& msg, bool& handled) {
  handled = false;
  // Only the drop window's drops are ours: another window's drop handle is left
  // to that window.
  if (msg.message != WM_DROPFILES || !dropWindow_ || msg.hwnd != dropWindow_) return;
  HDROP drop = reinterpret_cast<HDROP>(msg.wParam);
  std::vector<std::wstring> names;
  // A list that cannot be read whole gives no names at all.
  LSReadDropList(reinterpret_cast<HGLOBAL>(drop), &names);
  TLSTraceScope scope(LSLog(owner_), "TLSDragSrc::OnAppMessage", "WM_DROPFILES, %zu names", names.size());
  droppedFiles_.clear();
  if (!names.empty()) {
    TLSFile file(owner_.get());
    for (std::wstring& name : names) {
      // A name longer than a slot is refused whole, never cut into another path.
      if (name.size() >= LS_SLOT_CHARS) continue;
      if (file.FileExists(name) || file.DirExist(name)) droppedFiles_.push_back(std::move(name));
    }
    DropFiles(droppedFiles_);
  }
  // The handle is finished here, so no window may see it any more.
  DragFinish(drop);
  handled = true;
  scope.Result(droppedFiles_.size());
}

void TLSDragSrc::ClearDragFiles() { entries_.clear(); }

bool TLSDragSrc::AddDragFile(const std::wstring& dragPath, const std::wstring& originText) {
  if (!LSSlotFits(dragPath) || originText.size() >= LS_SLOT_CHARS) return false;
  entries_.push_back(TLSDragEntry{false, dragPath, originText});
  return true;
}

void TLSDragSrc::PrepareDragFiles() {
  if (prepared_) return;
  bool preparing = true;
  // The callbacks get copies: they may change the entry list.
  for (size_t i = 0; i < entries_.size(); ++i) {
    const std::wstring path = entries_[i].dragPath;
    const std::wstring origin = entries_[i].originText;
    bool prepare = preparing;
    for (size_t j = i + 1; j < entries_.size(); ++j) {
      if (!LSEqualNoCase(path, entries_[j].dragPath)) continue;
      entries_[j].skip = true;
      if (preparing && !OnDuplicateFile(entries_[j].dragPath)) prepare = false;
    }
    // After a failure the duplicates are still marked, so every name is listed once.
    if (prepare && !PrepareFile(path, origin, static_cast<int>(i), static_cast<int>(entries_.size())))
      preparing = false;
  }
  prepared_ = true;
}

int TLSDragSrc::DoDragFileList() {
  auto* data = entries_.empty() ? nullptr : new (std::nothrow) TLSFileDataObject(this);
  int result = RunDrag(data, L"DoDragFileList");
  if (data) {
    // Moved by the receiver itself: DoDragDrop may report no effect for that.
    if (result == LS_DRAG_NOT_DONE && data->MovedByReceiver()) {
      result = LS_DRAG_MOVED;
      LS_TRACE_LOG(LSLog(owner_), 3, "TLSDragSrc::DoDragFileList: moved by the receiver");
    }
    // A receiver that keeps the data object must not reach this object later.
    data->Detach();
    data->Release();
  }
  return result;
}

int TLSDragSrc::DoDragText(const std::wstring& text) {
  auto* data = text.empty() ? nullptr : new (std::nothrow) TLSTextDataObject(text);
  const int result = RunDrag(data, L"DoDragText");
  if (data) data->Release();
  return result;
}

int TLSDragSrc::RunDrag(IDataObject* data, const wchar_t* operation) {
  prepared_ = dropAccepted_ = false;
  auto* source = data ? new (std::nothrow) TLSDropSource(this) : nullptr;
  if (!source) return LS_DRAG_NONE;
  const std::string name = "TLSDragSrc::" + LSU8(operation);
  TLSTraceScope scope(LSLog(owner_), name.c_str());
  DWORD effect = DROPEFFECT_NONE;
  const HRESULT hr = DoDragDrop(data, source, DROPEFFECT_MOVE, &effect);
  source->Release();
  if (FAILED(hr)) {
    SetDefError(LSErr(owner_), false, kSource, __LINE__, static_cast<DWORD>(hr),
                std::wstring(L"TLSDragSrc::") + operation + L" failed!");
  }
  const int result = hr == DRAGDROP_S_DROP && effect == DROPEFFECT_MOVE ? LS_DRAG_MOVED : LS_DRAG_NOT_DONE;
  LS_TRACE_LOG(LSLog(owner_), 3, "%s: 0x%08lx, effect %lu", name.c_str(), static_cast<unsigned long>(hr),
               static_cast<unsigned long>(effect));
  scope.Result(result);
  prepared_ = dropAccepted_ = false;
  return result;
}

TLSDragSrcIF* CreateDragSrcIFInstance(TLSOwner* owner, TLSAppMessageHook* hook, bool withHook,
                                      TLSDragSrcCallback* callback) {
  auto* object = new (std::nothrow) TLSDragSrc(owner, callback);
  if (object && withHook && hook) {
    *hook = [object](MSG& msg, bool& handled) { object->OnAppMessage(msg, handled); };
  }
  return object;
}

bool FreeDragSrcIFInstance(TLSDragSrcIF* object) {
  delete object;
  return object != nullptr;
}
