// The transform between plain files and stored files (the stored-file format
// of ambrel/stream.h, one stored file per plain file, its name ending in an
// extension such as ".amb"): a file, or a whole folder tree recreated below a
// target folder, both ways. The caller brings the key and decides what
// progress, cancel and failures mean to it (TLSStoreSink).
//
// A target takes its name only when its whole content is there: a stored file
// through a temporary sibling renamed over it (TLSAtomicFile), a plain file
// once the whole stored file authenticated (TLSPlainFile). An existing target
// stays as it was when its item fails or is cancelled, and no partial file is
// left under any name. The source is never changed.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "ambrel/crypto.h"
#include "ambrel/stream.h"
#include "ls/file_reader.h"
#include "ls/owner.h"

enum class TLSStoreWay { Encrypt, Decrypt };

// One item that failed.
struct TLSStoreFailure {
  std::wstring path;  // the file or folder at fault (a source, or a target that could not be written)
  DWORD code = 0;     // the system's error code, when the system refused (0 otherwise)
  // What the stream said, when it ended the item: ReadFailed and WriteFailed
  // come with the system's code; any other error is about the stored data.
  ambrel::StreamError stream = ambrel::StreamError::Ok;
  bool SystemRefused() const {
    return stream == ambrel::StreamError::Ok || stream == ambrel::StreamError::ReadFailed ||
           stream == ambrel::StreamError::WriteFailed;
  }
};

// What a transform tells its caller, and what it asks it. Every part may be empty.
struct TLSStoreSink {
  // Checked before every file and every chunk: once set, the transform ends as cancelled.
  const std::atomic<bool>* cancel = nullptr;
  // After each batch of chunks of a file: its bytes done so far, of total (its size).
  std::function<void(const std::wstring& source, uint64_t done, uint64_t total)> progress;
  // An item failed (a cancel is none): true goes on with the rest of a folder,
  // false ends the transform. Empty: ends it.
  std::function<bool(const TLSStoreFailure& failure)> failed;
  // A file went through: target holds its whole new content.
  std::function<void(const std::wstring& source, const std::wstring& target)> done;
};

struct TLSStoreOptions {
  // Of stored files: added when encrypting a folder; decrypting a folder takes
  // only the files whose names end in it (and are longer), and removes it. A
  // folder needs one; a single file is named by the caller.
  std::wstring extension = L".amb";
  // How sources are opened (by default a file that another program is writing does not open) ...
  TLSFileReader::TOptions reader;
  // ... unless this is set: such a file is then read as it stands.
  bool readWhileWritten = false;
};

enum class TLSStoreResult { Done, Failed, Cancelled };

// Encrypts source (a file or a folder) into target, or decrypts it. A folder
// becomes a folder target with the same tree (sub-folders made below it, empty
// ones too); links met below it (files or folders) are left alone, and a
// folder that cannot be listed ends the walk (recorded on the owner's error
// handler). Failed when source and target are the same path, when source does
// not exist or any item failed; Cancelled when sink.cancel ended it.
TLSStoreResult LSTransformStored(TLSOwner* owner, TLSStoreWay way, const ambrel::BoxKey& key,
                                 const std::wstring& source, const std::wstring& target,
                                 const TLSStoreOptions& options, const TLSStoreSink& sink);
