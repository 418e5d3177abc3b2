// Which process made something. Process ids are reused once a process has
// ended; together with the process's start time the pair names one process for
// good, so that what a process left behind can be told from what a running
// process still uses.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

struct TLSProcessStamp {
  DWORD processId = 0;
  uint64_t startTime = 0;  // the process's creation time (FILETIME, 100 ns since 1601)

  bool operator==(const TLSProcessStamp&) const = default;
};

// The calling process's stamp.
TLSProcessStamp LSCurrentProcessStamp();

// The stamp of a process given by its handle (any access that allows
// PROCESS_QUERY_LIMITED_INFORMATION); a zero stamp when it cannot be read.
TLSProcessStamp LSProcessStampOf(HANDLE process);

// Whether the process that the stamp names still runs: a process with that id
// exists, has not ended and started at that time. A process that exists but may
// not be asked (access denied) counts as running: nothing of it is taken away
// on a guess.
bool LSProcessRuns(const TLSProcessStamp& stamp);

// "{process id}-{start time}" in decimal, and back: false for any other text.
std::wstring LSProcessStampText(const TLSProcessStamp& stamp);
bool LSParseProcessStamp(const std::wstring& text, TLSProcessStamp* stamp);
