// The box watcher: every plain file put into the box's watch folder
// (DATABOX\AUTOCRYPT) is encrypted into "{name}.amb" beside it with the key
// session that the explorer handed over, the plain file is wiped, and the
// explorer is told that the box changed (notification bit 0x400).
//
// A file is stored safely: it is encrypted into a temporary sibling, the result
// is read back and checked, renamed to "{name}.amb", and only then is the plain
// file renamed aside and wiped. A crash at any point leaves the plain file or a
// complete stored file. Files still open in another program wait for a later walk.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "ambrel/keyrecord.h"
#include "kvr/symmcrypt.h"
#include "serapi.h"

// Run by the work routine once per turn: waits for a user, prepares the box and
// starts the watcher thread when none runs. True when nothing failed.
bool LSWatcherCheck(TLSOwner* owner, TLSSer* service, std::atomic<bool>* stop);

// Service stop: an encryption in progress is abandoned (its plain file stays),
// the running watcher thread gets up to waitMs to end, and the cached key
// record is wiped.
void LSWatcherShutdown(DWORD waitMs);

// Stores one plain file as described above. False when the file was left as
// it is (open elsewhere, gone, or the encryption failed).
bool LSStorePlainFile(TLSOwner* owner, TLSCryptAPI* context, const ambrel::LS_DEVICE_KEY_TAG& key,
                      const std::wstring& plain, std::atomic<bool>* cancel);

// Whether a name is one the watcher leaves alone: empty, ".amb" or ".tmp", or
// with "~" anywhere in the path.
bool LSWatcherSkipsName(const std::wstring& path);

// Removes what an interrupted store left in a folder (temporary files named
// "*.~XXXXXXXX.tmp"); plain content in them is wiped.
void LSWatcherCleanLeftovers(TLSOwner* owner, const std::wstring& folder);
