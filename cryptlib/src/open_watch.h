// Opening a protected file for viewing and editing: its plain content goes
// into a working copy in a folder of the user's alone (the target folder, else
// this process's folder in "kvr\exec" below the user's temporary folder, see
// kvr_temp.h), the copy is shown in the
// program registered for it, and a watch thread writes every saved change back
// into the protected file while the program runs (a new file that replaces the
// old one in one step). When the program has let go of the copy, a change the
// watch has not written yet is written back, and the copy is wiped. A change
// that cannot be written back is never wiped: the copy is kept and the user is
// told where.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "handles/handle.h"

class TLSOwner;

namespace kvrcrypt {

class TCryptLayer;

// What opening hands to the world outside; tests replace each (an empty
// function brings the default back).
struct TOpenWatchSeams {
  // Shows the working copy; process: the program, when the system names one.
  // Default: the file type's "open".
  std::function<bool(TLSOwner* owner, const std::wstring& copy, TLSHandle* process)> show;
  // The protected file's folder is gone: a name to save the changed copy
  // under, false for none. Default: the save-as dialog.
  std::function<bool(TCryptLayer& layer, std::wstring* name)> saveAs;
  // Ends the session for a logoff that waited for the opened file (16 or 32).
  std::function<void(int code)> logoff;
};
void SetOpenWatchSeams(TOpenWatchSeams seams);

// A logoff that the host postponed while a file is open: 16 disconnects a
// remote session (logs off a local one), 32 logs off; 0 none. It runs when the
// open file has been written back and wiped.
constexpr int kLogoffDisconnect = 16, kLogoffEnd = 32;
void PostponeLogoff(int code);
int PostponedLogoff();

// What one opening did, for its caller's messages and for tests.
struct TOpenWatchResult {
  int writeBacks = 0;     // changes written into the protected file
  std::wstring keptCopy;  // a changed copy that could not be written back
  bool copyLeft = false;  // the copy stayed held by its program and is not wiped yet
};

// Opens file with a watch: open makes its plain content in the working copy
// (named plainName in the working folder), storeBack writes a changed copy
// back into file. False (recorded, the user told) when it could not be opened
// or a change could not be written back.
bool OpenFileWithWatch(TCryptLayer& layer, const std::wstring& file, const std::wstring& plainName,
                       const std::function<bool(const std::wstring& copy)>& open,
                       const std::function<bool(const std::wstring& copy)>& storeBack,
                       TOpenWatchResult* result = nullptr);

// Opens the password file (".cr2") file with a watch. False (recorded, the
// user told) when it could not be opened or a change could not be written back.
bool OpenPasswordFileWithWatch(TCryptLayer& layer, const std::wstring& file,
                               TOpenWatchResult* result = nullptr);

// The working folder of an opening: the target folder when one is set, else
// this process's folder in "kvr\exec" below the user's temporary folder
// (KvrOwnFolder); made when missing, for the user alone. Empty (recorded) when
// it cannot be made or is refused.
std::wstring OpenWorkingFolder(TCryptLayer& layer);

}  // namespace kvrcrypt
