// The background service "Ambrel" as the other programs see it: installed?
// running? start, stop, install and remove. Installing needs administrator
// rights; failures are recorded on the owner.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ls/owner.h"

inline constexpr wchar_t KVR_SERVICE_NAME[] = L"Ambrel";
inline constexpr wchar_t KVR_SERVICE_DISPLAY_NAME[] = L"kvr - Ambrel";
// The service program of this system's bitness, beside the calling program.
inline constexpr wchar_t KVR_SERVICE_PROGRAM_64[] = L"AmbrelSerx64.exe";
inline constexpr wchar_t KVR_SERVICE_PROGRAM_32[] = L"AmbrelSer.exe";

bool IsCTRLServiceInstalled(TLSOwner* owner);
bool IsCTRLServiceStarted(TLSOwner* owner);
// Starts the service and waits (up to 30 s) until it runs.
bool DoStartCTRLService(TLSOwner* owner);
// Stops the service and waits (up to 30 s) until it has stopped.
bool DoStopCTRLService(TLSOwner* owner);

// The service program for this system: "AmbrelSerx64.exe" on 64-bit Windows
// (also asked from a 32-bit program), else "AmbrelSer.exe", in the folder of the
// calling program.
std::wstring KVRServiceProgramPath();
// Whether only administrators, SYSTEM and TrustedInstaller can change a
// program file: neither the file nor its folder grants anyone else a right to
// write, add, delete or re-permission, no folder above it lets anyone else
// delete, rename or re-permission what it holds, and all of them are owned by
// those accounts. A LocalSystem service is installed only from such a place.
// unsafe (may be null) receives the first path that others could change.
bool KVRIsAdminOnlyPath(const std::wstring& program, std::wstring* unsafe);

// Whether the calling program may do what changes the machine on trust of its
// own folder: the root certificates, the file type for all users, the card
// service started from there. Only when KVRIsAdminOnlyPath holds for the
// program (or for file, when given: a file of the program's folder it reads);
// in portable mode too. Otherwise the refusal (ERR_ELEVATED_FOLDER_UNSAFE with
// the first path others could change) is traced and recorded on the owner, and
// refusal (may be null) receives its text.
bool KVRMayChangeMachineFrom(TLSOwner* owner, const std::wstring& file = L"",
                             std::wstring* refusal = nullptr);

// Reads the owner and access list of a file or folder as a self-relative
// security descriptor. The system answers by default; tests put their own
// reader here (null restores the system's).
using TKVRSecurityReader = bool (*)(const std::wstring& path, std::vector<uint8_t>* descriptor);
void KVRSetSecurityReader(TKVRSecurityReader reader);

// Installs the service program beside the calling program when the service is
// missing, and starts it (unless startIt is false). An installed service is
// left as it is. A program that users other than administrators could change
// is not installed: the failure is recorded with the text for the user
// (ERR_SERVICE_FOLDER_UNSAFE), which refusal (may be null) receives as well.
bool CheckAndAddCtrlSer(TLSOwner* owner, bool startIt = true, std::wstring* refusal = nullptr);
// Stops the service when it runs and removes it.
bool CheckAndRmvCtrlSer(TLSOwner* owner);
// How the service starts: SERVICE_AUTO_START, SERVICE_DEMAND_START or
// SERVICE_DISABLED. Reading works for every user, changing needs rights.
bool GetCTRLServiceStartType(TLSOwner* owner, DWORD* startType);
bool SetCTRLServiceStartType(TLSOwner* owner, DWORD startType);
