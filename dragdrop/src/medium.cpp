/*
 * Turns a filled global memory owner into an HGLOBAL medium that the receiver frees.
 */
#include "medium.h"

HRESULT LSGiveMedium(TLSGlobal memory, STGMEDIUM* medium) {
  if (!memory) return GetLastError() == ERROR_INVALID_PARAMETER ? E_INVALIDARG : E_OUTOFMEMORY;
  medium->tymed = TYMED_HGLOBAL;
  medium->hGlobal = memory.release();
  medium->pUnkForRelease = nullptr;
  return S_OK;
}
