// File lists in the shell's drop format (CF_HDROP on the clipboard and in drag
// and drop, WM_DROPFILES): a DROPFILES header, then the names, each with its
// terminating zero, then one more zero. We write wide lists; readers take wide
// and ANSI ones.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "handles/handle.h"

// A wide list of paths in new moveable global memory, ready for the clipboard
// or a data medium (hand it over with release()). Empty on failure: a path that
// is empty or holds a zero character cannot be listed (ERROR_INVALID_PARAMETER),
// or there is no memory.
TLSGlobal LSMakeDropList(const std::vector<std::wstring>& paths);

// The names of a list in global memory (an HDROP is one), wide or ANSI (ANSI in
// the system code page). Nothing is read outside the block: a block too small
// for its header, a name list that starts outside it or runs to its end without
// the final zero, is refused with ERROR_INVALID_DATA and paths stays as it was.
bool LSReadDropList(HGLOBAL block, std::vector<std::wstring>* paths);
// The same over bytes at hand.
bool LSParseDropList(const void* data, size_t size, std::vector<std::wstring>* paths);
