// The skin library KVRPSkin.dll as its users see it: loaded by name at run time,
// its exports looked up with GetProcAddress. All exports take no arguments.
#pragma once

#include <cstdint>

namespace ambrel::skin {

inline constexpr wchar_t kLibraryName[] = L"KVRPSkin.dll";

// Results of the exports.
using CanUnloadNowFn = long(__stdcall*)();      // "DllCanUnloadNow": 0 when unreferenced, else 1
using AddRefFn = std::uint32_t(__stdcall*)();   // "DllAddRef": the new reference count
using ReleaseFn = std::uint32_t(__stdcall*)();  // "DllRelease": the count, never below 0
using VersionFn = std::int32_t(__stdcall*)();   // "FLS_KVR_VERSION": kVersion

inline constexpr std::int32_t kVersion = 9507;

// Bitmap identifiers the programs ask the skin for.
inline constexpr int kStartLogo = 1016;       // start-up forms, 400 x 40
inline constexpr int kExplorerBottom = 1045;  // foot of the explorer window, 500 x 30

}  // namespace ambrel::skin
