// Removal of sources (LSDoKill): the step a per-file operation ends with. A
// source goes after its operation as the settings and the folder rules say; a
// plain copy that an open-only command made for viewing always goes. Removal
// wipes at the operation's wipe level and is written to the audit log.
#pragma once

#include <string>

#include "library.h"
#include "ls/securelog.h"

namespace kvrcrypt {

class TSourceRemoval {
 public:
  // plain: a plain request, which sees the removal settings switched off.
  TSourceRemoval(TLSOwner* owner, int wipeLevel, bool plain, TLSSecureLog* log);

  // A plain copy made for viewing: it goes whatever the settings say.
  bool RemovePlainCopy(const std::wstring& file);
  // A source after its operation: it goes when it lies in a temporary folder
  // or when the removal setting of the mode says so, never from a system or
  // the Windows folder. forOthers: a mail container packed for recipients,
  // whose source stays until the certificate operations tell whether the
  // user can open it. True also when nothing is removed (or nothing is there).
  bool RemoveSource(const std::wstring& file, bool certificate, bool forOthers = false);
  // A password file whose plain file is whole and verified: it goes when
  // REMOVE_SOURCEFILE_SYMM says so, never from a system or the Windows folder.
  // A temporary folder is no reason of its own here: a password file holds
  // nothing plain that could be left behind.
  bool RemoveDecryptedSource(const std::wstring& file);
  // Whether sources go after their operation: REMOVE_SOURCEFILE_HYBRID in
  // certificate mode, else REMOVE_SOURCEFILE_SYMM (both true unless stored
  // otherwise); never for a plain request.
  bool RemovesSources(bool certificate) const;

 private:
  bool Wipe(const std::wstring& file, const char* logLine);
  bool RemoveIf(bool remove, const std::wstring& file);

  TLSOwner* owner_;
  int wipeLevel_;
  bool plain_;
  TLSSecureLog* log_;
};

}  // namespace kvrcrypt
