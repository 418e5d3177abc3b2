// minizip's file layer on the wide Win32 file calls, with a buffer: minizip
// reads and writes headers a few bytes at a time, which would otherwise cost a
// system call each. The "file name" minizip passes through is a wchar_t* full
// path (see LongPath in text.h).
#pragma once

#include "minizip/ioapi.h"

namespace kvrcpr {

void FillWideFileFunctions(zlib_filefunc64_def* functions);

}  // namespace kvrcpr
