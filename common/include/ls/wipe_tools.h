// The wipe tools: a selection wiped entry by entry with what stayed named,
// the free space of a drive overwritten, and the whole content of a removable
// drive wiped. The wipe dialog of the dialog library, the administrative
// program and scripts all run them.
//
// The free-space wipe fills the drive with files in a hidden folder of its
// root (LS_FREE_SPACE_FOLDER), each written with the level's patterns and
// flushed, until the drive is full; then it removes them. A run that ended
// without removing them (killed, power lost) leaves that folder, and the next
// free-space wipe of any drive, as well as the program's call of the wipe
// dialog for free space or drives, removes it again (LSRemoveFreeSpaceLeftovers).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ls/owner.h"

// The folder of the fill files in a drive's root: the name is the marker.
#define LS_FREE_SPACE_FOLDER L"~AmbrelFreeSpaceWipe.tmp"

// What a wipe tells its caller on the way.
struct TLSWipeSink {
  // Before each file of a selection (done and total: files), or after each
  // block of fill data (done and total: bytes of the whole run); false stops
  // the wipe (a cancel: the call returns false with ERROR_CANCELLED).
  std::function<bool(const std::wstring& item, uint64_t done, uint64_t total)> step;
  // Each file or folder that could not be wiped, with the system's reason.
  std::function<void(const std::wstring& item, DWORD error)> failed;
};

// Why path must never be wiped, whatever is selected: the Windows folder, the
// system folders (and what lies in them) and the root of the system drive,
// compared by name. Empty when it may be wiped.
std::wstring LSWipeRefusal(TLSOwner* owner, const std::wstring& path);

// Wipes one entry of a selection at level (a file; a folder with all it holds,
// links removed themselves and never entered). Goes on past what cannot be
// wiped (a file another program keeps open, a refused path), names each
// through sink.failed, and then returns false (GetLastError tells the first
// reason). A stop from sink.step returns false with ERROR_CANCELLED.
bool LSWipeEntry(TLSOwner* owner, const std::wstring& path, int level, const TLSWipeSink& sink);

// Overwrites the free space of the drive whose root is given ("E:\") at level
// (at least one pass). Ends cleanly when the drive is full and always removes
// its fill files, also after a stop or a failure. written (may be null) gets
// the bytes one pass filled. A stop returns false with ERROR_CANCELLED.
bool LSWipeFreeSpace(TLSOwner* owner, const std::wstring& root, int level, const TLSWipeSink& sink,
                     uint64_t* written = nullptr);

// Removes the fill folder a free-space wipe left in the root of a drive; true
// when none is left (the folder of a wipe that still runs is no leftover: it
// stays, and that counts as true). The second form does so on every local drive that is ready.
bool LSRemoveFreeSpaceLeftovers(const std::wstring& root);
void LSRemoveFreeSpaceLeftoversOnLocalDrives();

// Why the whole content of the drive at root must not be wiped: only a
// removable drive that is not the system drive may be. Empty when allowed.
std::wstring LSDriveWipeRefusal(TLSOwner* owner, const std::wstring& root);
// The text the user types to confirm the wipe of a whole drive: its letter and
// label, as "E: USBSTICK" (just "E:" without a label).
std::wstring LSDriveWipeConfirmation(const std::wstring& root);
// Wipes every file and folder of the drive (refused as LSDriveWipeRefusal
// says, recorded with ERROR_ACCESS_DENIED), then its free space.
bool LSWipeDriveContents(TLSOwner* owner, const std::wstring& root, int level, const TLSWipeSink& sink);

// Hands the wipe of the whole drives at roots ("E:\\") to the administrative
// program, started elevated from the program's folder with
// "/DESTROYSELDRIVES -WIPEDRIVES:E:F:"; it checks the drives and asks for the
// typed confirmation itself. False with the system's error (ERROR_CANCELLED:
// the user declined the rights; ERROR_INVALID_PARAMETER: a root that is no
// drive root).
bool LSStartDriveWipeAsAdmin(const std::vector<std::wstring>& roots);

// Tests: decides the kind of drive (GetDriveTypeW's answer) that the wipe of
// a whole drive goes by; an empty hook ends it.
void SetLSWipeDriveTypeProbe(std::function<UINT(const std::wstring& root)> probe);
// Tests: takes the elevated start of LSStartDriveWipeAsAdmin (program and
// parameters) instead of the system; an empty hook ends it.
void SetLSAdminStartProbe(
    std::function<bool(const std::wstring& program, const std::wstring& parameters)> probe);
