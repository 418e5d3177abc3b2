// Program-wide values of Ambrel.exe, alive while the entry function runs.
#pragma once

#include "ls/owner.h"

namespace AmbrelProgram {

inline constexpr wchar_t kModuleName[] = L"Ambrel.exe";
inline constexpr wchar_t kSettingsKey[] = L"software\\ostrel\\AMBREL";
inline constexpr char kTraceModuleName[] = "KVRPCaller.exe";

// The owner handle of the process, or null before the entry created it.
TLSOwner* Owner();

}  // namespace AmbrelProgram
