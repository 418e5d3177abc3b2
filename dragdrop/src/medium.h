// Global memory handed to the receiver of a data object as its medium.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstddef>

#include "handles/handle.h"

// memory becomes the medium's, freed by the receiver (no release object). An
// empty owner gives E_INVALIDARG when the content was refused
// (ERROR_INVALID_PARAMETER), E_OUTOFMEMORY otherwise.
HRESULT LSGiveMedium(TLSGlobal memory, STGMEDIUM* medium);
// The memory itself comes from LSGlobalCopy (handles/handle.h) or a drop list.
