/*
 * Implements the COM objects that an OLE drag of files or text gives to DoDragDrop: two data
 * objects that render into global memory, an enumerator over their formats, and a drop source. The
 * shared base checks each request against its list of clipboard formats, and every format is
 * offered only as TYMED_HGLOBAL. The file object renders CF_HDROP only after the drop source has
 * set the drag source's accepted flag when the button is released. Reference counts are plain in
 * the file object and the enumerator, and interlocked in the text object and the drop source.
 */
#include "dragdrop/dragobjects.h"

#include <shlobj.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "dragdrop/clipfiles.h"
#include "ls/droplist.h"
#include "dragdrop/dragsrc.h"
#include "ls/owner.h"
#include "ls/strings.h"
#include "medium.h"

namespace {

// Every pointer handed out takes a reference, as COM requires of QueryInterface; only IUnknown and
// the one given interface are answered.
template <class Interface>
HRESULT QueryOne(Interface* self, REFIID own, REFIID iid, void** object) {
  if (!object) return E_INVALIDARG;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, own)) {
    *object = self;
    self->AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// Plain counting: a release without a reference is a fatal programming error.
ULONG CheckedRelease(LONG& refs, const wchar_t* className) {
  if (refs <= 0) LSFatalDecrement(className);
  // The count after the decrement is returned, so a count of 1 gives 0 and the caller deletes the
  // object.
  return static_cast<ULONG>(--refs);
}

// The text in the system's ANSI code page, with its zero.
std::string AnsiText(const std::wstring& text) { return LSToAnsi(text) + '\0'; }

}  // namespace

// ---- shared by both data objects ----

HRESULT TLSGlobalDataObject::QueryInterface(REFIID iid, void** object) {
  return QueryOne<IDataObject>(this, IID_IDataObject, iid, object);
}

HRESULT TLSGlobalDataObject::QueryGetData(FORMATETC* format) {
  if (!format) return E_INVALIDARG;
  // The format is checked first: CF_TEXT asked on TYMED_ISTREAM of the text object gives
  // DV_E_TYMED, while an unlisted format gives DV_E_FORMATETC whatever its medium.
  if (std::find(formats_.begin(), formats_.end(), format->cfFormat) == formats_.end()) return DV_E_FORMATETC;
  if (!(format->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
  return S_OK;
}

HRESULT TLSGlobalDataObject::EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) {
  if (!formats) return E_INVALIDARG;
  *formats = nullptr;
  // Only the get direction is offered; the new enumerator starts at the first format.
  if (direction != DATADIR_GET) return E_NOTIMPL;
  *formats = new (std::nothrow) TLSEnum(formats_);
  return *formats ? S_OK : E_OUTOFMEMORY;
}

HRESULT TLSGlobalDataObject::CheckRequest(FORMATETC* format, STGMEDIUM* medium) {
  if (!format || !medium) return E_INVALIDARG;
  // Any refusal by QueryGetData, DV_E_TYMED included, is reported as DV_E_FORMATETC.
  return QueryGetData(format) == S_OK ? S_OK : DV_E_FORMATETC;
}

// ---- file list ----

TLSFileDataObject::TLSFileDataObject(TLSDragSrc* source) : TLSGlobalDataObject({CF_HDROP}), source_(source) {}

ULONG TLSFileDataObject::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG TLSFileDataObject::Release() {
  const ULONG left = CheckedRelease(refs_, L"TLSFileDataObject");
  if (left == 0) delete this;
  return left;
}

HRESULT TLSFileDataObject::GetData(FORMATETC* format, STGMEDIUM* medium) {
  if (HRESULT hr = CheckRequest(format, medium); hr != S_OK) return hr;
  // While the mouse still moves, receivers that look at the data get nothing:
  // no plain copy exists before the drop.
  if (!source_ || !source_->GetDropAccepted()) return DV_E_FORMATETC;
  // The drag source prepares its entries only once per drag, so a second GetData reuses the copies
  // made by the first.
  source_->PrepareDragFiles();

  std::vector<std::wstring> paths;
  for (const auto& entry : source_->GetDragFiles()) {
    // Entries marked skip are duplicates of an earlier path, so each path is listed once.
    if (!entry.skip) paths.push_back(entry.dragPath);
  }
  return LSGiveMedium(LSMakeDropList(paths), medium);
}

HRESULT TLSFileDataObject::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) {
  if (!format || !medium) return E_INVALIDARG;
  DWORD effect = DROPEFFECT_NONE;
  // Only the shell's performed-effect and paste-succeeded notifications are taken, and only when
  // an effect can be read from the medium.
  if ((format->cfFormat != LSClipFormat(CFSTR_PERFORMEDDROPEFFECT) &&
       format->cfFormat != LSClipFormat(CFSTR_PASTESUCCEEDED)) ||
      !LSEffectOfMedium(medium, &effect)) {
    return E_NOTIMPL;
  }
  // The medium is freed only after its effect has been read.
  if (release) ReleaseStgMedium(medium);
  // DoDragFileList reads this flag to report a move that DoDragDrop did not report as an effect.
  if (effect & DROPEFFECT_MOVE) movedByReceiver_ = true;
  return S_OK;
}

// ---- text ----

TLSTextDataObject::TLSTextDataObject(std::wstring text)
    : TLSGlobalDataObject({CF_UNICODETEXT, CF_TEXT}), text_(std::move(text)) {}

ULONG TLSTextDataObject::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

ULONG TLSTextDataObject::Release() {
  const LONG left = InterlockedDecrement(&refs_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT TLSTextDataObject::GetData(FORMATETC* format, STGMEDIUM* medium) {
  if (HRESULT hr = CheckRequest(format, medium); hr != S_OK) return hr;
  if (format->cfFormat == CF_TEXT) {
    // The zero is part of the string, so the copied size counts it.
    const std::string ansi = AnsiText(text_);
    return LSGiveMedium(LSGlobalCopy(ansi.data(), ansi.size()), medium);
  }
  // The size counts the terminating zero: "abc" gives (3 + 1) * 2 = 8 bytes.
  return LSGiveMedium(LSGlobalCopy(text_.c_str(), (text_.size() + 1) * sizeof(wchar_t)), medium);
}

// ---- format enumerator ----

HRESULT TLSEnum::QueryInterface(REFIID iid, void** object) {
  return QueryOne<IEnumFORMATETC>(this, IID_IEnumFORMATETC, iid, object);
}

ULONG TLSEnum::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG TLSEnum::Release() {
  const ULONG left = CheckedRelease(refs_, L"TLSEnum");
  if (left == 0) delete this;
  return left;
}

HRESULT TLSEnum::Next(ULONG count, FORMATETC* formats, ULONG* fetched) {
  if (!formats) return E_INVALIDARG;
  ULONG given = 0;
  // With the formats {CF_UNICODETEXT, CF_TEXT}, position 1 and count 2, one format is given and
  // S_FALSE is returned; a count of 0 also gives S_FALSE.
  for (; given < count && position_ < formats_.size(); ++given, ++position_) {
    formats[given] = FORMATETC{formats_[position_], nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  }
  if (fetched) *fetched = given;
  return given == count && count > 0 ? S_OK : S_FALSE;
}

HRESULT TLSEnum::Skip(ULONG count) {
  // Past the end the position stays at the end, whatever is skipped.
  const ULONG left = position_ < formats_.size() ? static_cast<ULONG>(formats_.size()) - position_ : 0;
  if (count > left) {
    position_ = static_cast<ULONG>(formats_.size());
    return S_FALSE;
  }
  position_ += count;
  return S_OK;
}

HRESULT TLSEnum::Reset() {
  position_ = 0;
  return S_OK;
}

HRESULT TLSEnum::Clone(IEnumFORMATETC** copy) {
  if (!copy) return E_INVALIDARG;
  *copy = new (std::nothrow) TLSEnum(formats_, position_);
  return *copy ? S_OK : E_OUTOFMEMORY;
}

// ---- drop source ----

HRESULT TLSDropSource::QueryInterface(REFIID iid, void** object) {
  return QueryOne<IDropSource>(this, IID_IDropSource, iid, object);
}

ULONG TLSDropSource::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

ULONG TLSDropSource::Release() {
  const LONG left = InterlockedDecrement(&refs_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT TLSDropSource::QueryContinueDrag(BOOL escapePressed, DWORD keyState) {
  // The flag is cleared on every call, so the data is withheld while the button is held and after
  // a cancel.
  source_->SetDropAccepted(false);
  if (escapePressed) return DRAGDROP_S_CANCEL;
  if (keyState & MK_LBUTTON) return S_OK;
  // Released over a receiver: from now on the data object renders the files.
  source_->SetDropAccepted(true);
  return DRAGDROP_S_DROP;
}

HRESULT TLSDropSource::GiveFeedback(DWORD) { return DRAGDROP_S_USEDEFAULTCURSORS; }
