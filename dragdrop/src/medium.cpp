#include "medium.h"

#include <cstring>

HRESULT LSGiveMedium(TLSGlobal memory, STGMEDIUM* medium) {
  if (!memory) return GetLastError() == ERROR_INVALID_PARAMETER ? E_INVALIDARG : E_OUTOFMEMORY;
  medium->tymed = TYMED_HGLOBAL;
  medium->hGlobal = memory.release();
  medium->pUnkForRelease = nullptr;
  return S_OK;
}

TLSGlobal LSGlobalCopy(const void* data, size_t bytes) {
  TLSGlobal memory(GlobalAlloc(GMEM_MOVEABLE, bytes));
  TLSGlobalLock lock(memory.get());
  if (!lock) return {};
  std::memcpy(lock.data(), data, bytes);
  return memory;
}
