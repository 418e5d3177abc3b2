// The OLE objects of a drag: the data objects that hand over a file list or a
// text, the enumerator of their formats, and the drop source.
//
// Each starts with one reference, which its maker releases. QueryInterface knows
// IUnknown and the object's own interface. The file data object and the
// enumerator count with plain operations and treat a release without a
// reference as fatal (LSFatalDecrement); the text data object and the drop
// source count with interlocked operations.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <string>
#include <utility>
#include <vector>

class TLSDragSrc;

// What both data objects share: their formats, best first, read-only, in
// global memory. Only GetData, QueryGetData and EnumFormatEtc (get direction)
// do something.
class TLSGlobalDataObject : public IDataObject {
 public:
  explicit TLSGlobalDataObject(std::vector<CLIPFORMAT> formats) : formats_(std::move(formats)) {}
  TLSGlobalDataObject(const TLSGlobalDataObject&) = delete;
  TLSGlobalDataObject& operator=(const TLSGlobalDataObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override;
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override;
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

 protected:
  virtual ~TLSGlobalDataObject() = default;
  // Whether GetData may answer this request: one of the object's formats in global memory.
  HRESULT CheckRequest(FORMATETC* format, STGMEDIUM* medium);

 private:
  const std::vector<CLIPFORMAT> formats_;
};

// The drag source's entries as a file list (CF_HDROP, wide names). Nothing is
// rendered before the drop was accepted; then the entries are prepared once.
class TLSFileDataObject final : public TLSGlobalDataObject {
 public:
  explicit TLSFileDataObject(TLSDragSrc* source);

  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override;
  // A receiver that moved the files itself says so with "Performed DropEffect"
  // or "Paste Succeeded" (and may answer DoDragDrop with no effect at all).
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;

  // The drag is over: a receiver that kept the object gets nothing any more and
  // the drag source may go.
  void Detach() { source_ = nullptr; }
  // Whether the receiver said it moved the files.
  bool MovedByReceiver() const { return movedByReceiver_; }

 private:
  ~TLSFileDataObject() override = default;

  LONG refs_ = 1;
  TLSDragSrc* source_;
  bool movedByReceiver_ = false;
};

// A text: CF_UNICODETEXT first, and CF_TEXT in the system's ANSI code page for
// receivers that take only that (characters it lacks become '?').
class TLSTextDataObject final : public TLSGlobalDataObject {
 public:
  explicit TLSTextDataObject(std::wstring text);

  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override;

 private:
  ~TLSTextDataObject() override = default;

  LONG refs_ = 1;
  const std::wstring text_;
};

// Enumerates formats in their order (no target device, content aspect, index
// -1, global memory). Position 0 is before the first, formats.size() after the last.
class TLSEnum final : public IEnumFORMATETC {
 public:
  explicit TLSEnum(std::vector<CLIPFORMAT> formats, ULONG position = 0)
      : formats_(std::move(formats)), position_(position) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Next(ULONG count, FORMATETC* formats, ULONG* fetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumFORMATETC** copy) override;

 private:
  ~TLSEnum() = default;

  LONG refs_ = 1;
  const std::vector<CLIPFORMAT> formats_;
  ULONG position_;
};

// Ends the drag on Escape, drops when the left button is released (and tells
// the drag source that the drop was accepted), goes on while it is held.
class TLSDropSource final : public IDropSource {
 public:
  explicit TLSDropSource(TLSDragSrc* source) : source_(source) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escapePressed, DWORD keyState) override;
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD effect) override;

 private:
  ~TLSDropSource() = default;

  LONG refs_ = 1;
  TLSDragSrc* const source_;
};
