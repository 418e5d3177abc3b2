// A file list on the clipboard, put there through OLE as the shell puts one:
// CF_HDROP (wide names) and "Preferred DropEffect" (move for a cut, copy
// otherwise). A program that pastes a cut list tells the list so when it is
// done, as Windows Explorer does: SetData of "Paste Succeeded" or "Performed
// DropEffect" with the move effect. A list that was pasted nowhere, or only
// copied, hears nothing. Any program of the session can set those formats, so
// the word is a claim: the owner of the list removes nothing on it alone, but
// looks whether the files have really left (see TBoxCommands::OnCutMoved).
#pragma once

#include <windows.h>
#include <ole2.h>

#include <functional>
#include <string>
#include <vector>

// The shell's registered clipboard formats by name (CFSTR_...).
CLIPFORMAT LSClipFormat(const wchar_t* name);

// The drop effect a receiver hands over with SetData: a DWORD in global memory.
bool LSEffectOfMedium(const STGMEDIUM* medium, DWORD* effect);

class TLSClipboardFileList final : public IDataObject {
 public:
  // onMoved is called each time a cut list is said to be moved; calls reach
  // the object on the thread that put it on the clipboard.
  TLSClipboardFileList(std::vector<std::wstring> paths, bool cut, std::function<void()> onMoved);
  TLSClipboardFileList(const TLSClipboardFileList&) = delete;
  TLSClipboardFileList& operator=(const TLSClipboardFileList&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override;
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override;
  // Takes "Paste Succeeded", "Performed DropEffect" and "Logical Performed
  // DropEffect"; other formats are refused.
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override;
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

  bool Cut() const { return cut_; }
  // Whether a program has said that it moved the list (a claim, see above).
  bool MoveConfirmed() const { return moved_; }

 private:
  ~TLSClipboardFileList() = default;
  void Confirmed(CLIPFORMAT format, DWORD effect);

  LONG refs_ = 1;
  const std::vector<std::wstring> paths_;
  const bool cut_;
  std::function<void()> onMoved_;
  bool moved_ = false;
};

// Puts a new list on the clipboard (OLE runs on the calling thread). The object,
// with one reference for the caller, or null when the clipboard did not take it.
TLSClipboardFileList* LSPutClipboardFileList(std::vector<std::wstring> paths, bool cut,
                                             std::function<void()> onMoved);

// Tells whoever put the clipboard's data there that it was moved here: "Performed
// DropEffect" and then "Paste Succeeded", both with the move effect. S_OK when
// the data object took both.
HRESULT LSConfirmClipboardMove();
HRESULT LSConfirmMove(IDataObject* data);
