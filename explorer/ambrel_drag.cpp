#include "ambrel_drag.h"

#include <cwctype>

#include "drag_factory.h"
#include "frm_ambrel.h"
#include "ls/errors.h"
#include "ls/trace.h"

TAmbrelDrag::TAmbrelDrag(TLSOwner* owner, TfrmAmbrel& window)
    : TLSDragSrc(owner, nullptr), window_(window) {
  cryptReady_ = DoSymmCryptInit(owner, &crypt_);
}

TAmbrelDrag::~TAmbrelDrag() {
  if (cryptReady_) DoSymmCryptClose(Owner(), KVR_CLOSE_RELEASE, &crypt_);
}

bool TAmbrelDrag::PrepareFile(const std::wstring& dragPath, const std::wstring& originText,
                              int index, int count) {
  TLSTrace* log = Owner() ? Owner()->Trace() : nullptr;
  LS_TRACE_LOG(log, 3, "IN: TAmbrelDrag::PrepareFile: DragFile = '%s', OrginalFile = '%s'",
               LSU8(dragPath).c_str(), LSU8(originText).c_str());
  ClearLSError(Owner() ? Owner()->ErrHandler() : nullptr);
  bool ok = !dragPath.empty() && !originText.empty() && count >= index &&
            std::iswdigit(originText.front());
  if (ok) {
    window_.DoEnableControls(false);
    ok = window_.DecryptRow(std::stoi(originText), dragPath, &crypt_, index, count);
    if (index >= count - 1 || !ok) {
      DoSymmCryptClose(Owner(), KVR_CLOSE_BATCH, &crypt_);
      window_.DoEnableControls(true);
    }
  }
  LS_TRACE_LOG(log, 3, "OUT: TAmbrelDrag::PrepareFile: RetVal = %d", ok);
  return ok;
}

bool TAmbrelDrag::DropFiles(const std::vector<std::wstring>& paths) {
  return window_.EncryptPaths(paths, &crypt_);
}

TLSDragSrcIF* LSNewDragSrc(TLSOwner* owner, TLSAppMessageHook* hook, bool withHook,
                           TLSDragSrcCallback* callback) {
  return CreateDragSrcIFInstance(owner, hook, withHook, callback);
}

bool LSFreeDragSrc(TLSDragSrcIF* object) { return FreeDragSrcIFInstance(object); }
