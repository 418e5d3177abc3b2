// The file transform of a box: a file (or a whole folder tree) encrypted into a
// stored file ".amb" with the session's key record, or decrypted back.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "ls/owner.h"

constexpr DWORD KVR_CMD_ENCRYPT = 111;
constexpr DWORD KVR_CMD_DECRYPT = 112;
constexpr int KVR_CLOSE_BATCH = 3;    // ends the calls of one operation (see DoSymmCryptClose)
constexpr int KVR_CLOSE_RELEASE = 4;  // releases the context for good

// The crypt context of a caller: the extension of stored files, and an optional
// progress report (file being processed, bytes done, bytes of that file).
struct TLSCryptAPI {
  const wchar_t* extension = L".amb";
  std::function<void(const std::wstring& file, uint64_t done, uint64_t total)> progress;
  bool initialised = false;
};

bool DoSymmCryptInit(TLSOwner* owner, TLSCryptAPI* context);

// menuCmd 111: encrypts source into target (a folder source: its whole tree below
// the target folder, files getting the extension); 112: decrypts source into
// target (a folder: every stored file of the tree, the extension removed).
// The source is never changed; an existing target file is replaced atomically,
// and a failed or cancelled call leaves no partial target behind. keyMaterial
// holds the 92 bytes of the session's key record; method and keyLength must be
// those of a complete session. current and maximum place the call in the
// caller's batch (for the progress display). restCrypt, the box's rest-crypt
// flag of the family's signature, changes nothing here: the stored-file format
// has one way to encrypt a whole file, with nothing left over to treat apart.
bool DoSymmCrypt(TLSOwner* owner, TLSCryptAPI* context, DWORD menuCmd, DWORD method,
                 const std::wstring& source, const std::wstring& target, int current, int maximum,
                 const uint8_t* keyMaterial, DWORD keyLength, bool restCrypt, std::atomic<bool>* cancel);

// Ends a batch (KVR_CLOSE_BATCH): what the batch set on the context goes, its
// progress report and its extension (back to ".amb"); the context stays
// initialised for the next batch. KVR_CLOSE_RELEASE does the same and releases
// the context (DoSymmCryptInit again before further use). False for another
// kind, and for KVR_CLOSE_BATCH without a context.
bool DoSymmCryptClose(TLSOwner* owner, int closeKind, TLSCryptAPI* context);
