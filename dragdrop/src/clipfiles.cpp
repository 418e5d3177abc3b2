/*
 * Puts a file list on the clipboard as an OLE data object and carries the word of a move between
 * the program that pastes and the owner. GetData renders CF_HDROP from the paths, or the preferred
 * drop effect: move for a cut list, copy otherwise. QueryGetData and EnumFormatEtc offer exactly
 * those two formats, in ListFormat's order. SetData accepts the three confirmation formats, reads
 * their DWORD effect and hands it to Confirmed, which marks a cut list moved and calls onMoved.
 * LSConfirmMove plays the pasting side, sending the move effect to any data object through
 * GiveEffect.
 */
#include "dragdrop/clipfiles.h"

#include <shlobj.h>

#include "ls/droplist.h"
#include "medium.h"

namespace {

// The formats the list offers, in the order of preference.
CLIPFORMAT ListFormat(int index) {
  // Index 0 is CF_HDROP and any other index is the preferred drop effect; kListFormats bounds the
  // indices used.
  return index == 0 ? static_cast<CLIPFORMAT>(CF_HDROP) : LSClipFormat(CFSTR_PREFERREDDROPEFFECT);
}
constexpr int kListFormats = 2;

bool Offered(const FORMATETC* format) {
  for (int i = 0; i < kListFormats; ++i) {
    if (format->cfFormat == ListFormat(i)) return true;
  }
  return false;
}

HRESULT GiveEffect(const wchar_t* format, DWORD effect, IDataObject* data) {
  FORMATETC request{LSClipFormat(format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  // The effect travels as a DWORD copied into global memory, the shape LSEffectOfMedium reads
  // back.
  HRESULT hr = LSGiveMedium(LSGlobalCopy(&effect, sizeof effect), &medium);
  if (SUCCEEDED(hr)) hr = data->SetData(&request, &medium, TRUE);
  if (FAILED(hr)) ReleaseStgMedium(&medium);  // not taken: still ours
  return hr;
}

}  // namespace

CLIPFORMAT LSClipFormat(const wchar_t* name) {
  return static_cast<CLIPFORMAT>(RegisterClipboardFormatW(name));
}

bool LSEffectOfMedium(const STGMEDIUM* medium, DWORD* effect) {
  // A block smaller than a DWORD is refused before anything is read, so a short medium never
  // yields an effect.
  if (!medium || medium->tymed != TYMED_HGLOBAL || GlobalSize(medium->hGlobal) < sizeof(DWORD)) return false;
  const auto* value = static_cast<const DWORD*>(GlobalLock(medium->hGlobal));
  if (!value) return false;
  *effect = *value;
  GlobalUnlock(medium->hGlobal);
  return true;
}

TLSClipboardFileList::TLSClipboardFileList(std::vector<std::wstring> paths, bool cut,
                                           std::function<void()> onMoved)
    : paths_(std::move(paths)), cut_(cut), onMoved_(std::move(onMoved)) {}

HRESULT TLSClipboardFileList::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_INVALIDARG;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDataObject)) {
    *object = static_cast<IDataObject*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG TLSClipboardFileList::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

ULONG TLSClipboardFileList::Release() {
  // The decremented count is kept in a local because the object may already be deleted when it is
  // returned.
  const LONG left = InterlockedDecrement(&refs_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT TLSClipboardFileList::QueryGetData(FORMATETC* format) {
  if (!format) return E_INVALIDARG;
  if (!Offered(format)) return DV_E_FORMATETC;
  if (!(format->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
  return S_OK;
}

HRESULT TLSClipboardFileList::GetData(FORMATETC* format, STGMEDIUM* medium) {
  if (!medium) return E_INVALIDARG;
  // This checks both the format and the TYMED_HGLOBAL bit, so only the two offered formats get
  // past it, and anything other than CF_HDROP is the preferred drop effect.
  if (HRESULT hr = QueryGetData(format); hr != S_OK) return hr;
  if (format->cfFormat != CF_HDROP) {
    const DWORD effect = cut_ ? DROPEFFECT_MOVE : DROPEFFECT_COPY;
    return LSGiveMedium(LSGlobalCopy(&effect, sizeof effect), medium);
  }
  return LSGiveMedium(LSMakeDropList(paths_), medium);
}

HRESULT TLSClipboardFileList::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) {
  // Clearing ptd and returning E_NOTIMPL tells the caller that the given format is already
  // canonical.
  if (out) out->ptd = nullptr;
  return E_NOTIMPL;
}

HRESULT TLSClipboardFileList::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) {
  if (!format || !medium) return E_INVALIDARG;
  const CLIPFORMAT known[] = {LSClipFormat(CFSTR_PASTESUCCEEDED), LSClipFormat(CFSTR_PERFORMEDDROPEFFECT),
                              LSClipFormat(CFSTR_LOGICALPERFORMEDDROPEFFECT)};
  bool taken = false;
  for (CLIPFORMAT candidate : known) taken = taken || format->cfFormat == candidate;
  DWORD effect = DROPEFFECT_NONE;
  // A refused medium is not released here, so it stays with the caller.
  if (!taken || !LSEffectOfMedium(medium, &effect)) return DV_E_FORMATETC;
  if (release) ReleaseStgMedium(medium);
  Confirmed(format->cfFormat, effect);
  return S_OK;
}

void TLSClipboardFileList::Confirmed(CLIPFORMAT format, DWORD effect) {
  // The logical effect says what the user asked for, not what was done.
  if (format == LSClipFormat(CFSTR_LOGICALPERFORMEDDROPEFFECT)) return;
  // For example, "Paste Succeeded" carrying DROPEFFECT_COPY, or any word sent to a list put there
  // as a copy, leaves moved_ false.
  if (!cut_ || !(effect & DROPEFFECT_MOVE)) return;
  // Every word is passed on: it is a claim of whoever set it, and the owner
  // looks at what has really moved. A bare early claim must not use up the
  // word of a paste that really moves the files later.
  moved_ = true;
  if (onMoved_) onMoved_();
}

HRESULT TLSClipboardFileList::EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) {
  if (!formats) return E_INVALIDARG;
  *formats = nullptr;
  if (direction != DATADIR_GET) return E_NOTIMPL;
  FORMATETC list[kListFormats];
  for (int i = 0; i < kListFormats; ++i)
    list[i] = FORMATETC{ListFormat(i), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  return SHCreateStdEnumFmtEtc(kListFormats, list, formats);
}

TLSClipboardFileList* LSPutClipboardFileList(std::vector<std::wstring> paths, bool cut,
                                             std::function<void()> onMoved) {
  auto* list = new TLSClipboardFileList(std::move(paths), cut, std::move(onMoved));
  // On failure Release drops the only reference and deletes the list; on success the clipboard
  // holds its own reference beside the caller's.
  if (FAILED(OleSetClipboard(list))) {
    list->Release();
    return nullptr;
  }
  return list;
}

HRESULT LSConfirmMove(IDataObject* data) {
  if (!data) return E_INVALIDARG;
  // Both words are sent even when the first is refused; the result is the first failure, else the
  // second call's result.
  const HRESULT performed = GiveEffect(CFSTR_PERFORMEDDROPEFFECT, DROPEFFECT_MOVE, data);
  const HRESULT pasted = GiveEffect(CFSTR_PASTESUCCEEDED, DROPEFFECT_MOVE, data);
  return FAILED(performed) ? performed : pasted;
}

HRESULT LSConfirmClipboardMove() {
  IDataObject* data = nullptr;
  HRESULT hr = OleGetClipboard(&data);
  if (SUCCEEDED(hr)) {
    hr = LSConfirmMove(data);
    data->Release();
  }
  return hr;
}
