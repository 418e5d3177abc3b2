/*
 * Removes the sources a per-file operation leaves behind. The public methods decide whether a file
 * goes. RemoveIf skips missing files and system folders, and Wipe erases at the run's wipe level
 * and writes the audit line. The owner's error is cleared when a file is wiped or deliberately
 * kept.
 */
#include "source_removal.h"

#include "kvr/settings.h"
#include "ls/errors.h"
#include "ls/file.h"
#include "ls/strings.h"
#include "ls/trace.h"
#include "pathrules.h"

namespace kvrcrypt {

TSourceRemoval::TSourceRemoval(TLSOwner* owner, int wipeLevel, bool plain, TLSSecureLog* log)
    : owner_(owner), wipeLevel_(wipeLevel), plain_(plain), log_(log) {}

bool TSourceRemoval::Wipe(const std::wstring& file, const char* logLine) {
  // The audit line is written whether or not the wipe worked. On failure the owner's error stays
  // for the caller.
  const bool ok = TLSFile(owner_).RmvFile(file, wipeLevel_);
  if (log_) log_->Write(logLine, LSU8(file).c_str(), wipeLevel_, ok);
  if (ok) ClearLSError(LSErr(owner_));
  return ok;
}

bool TSourceRemoval::RemovePlainCopy(const std::wstring& file) {
  TLSTraceScope scope(Trace(owner_), "TSourceRemoval::RemovePlainCopy", "pFile = '%s'", LSU8(file).c_str());
  // A copy that is not there counts as removed.
  if (!TLSFile(owner_).FileExists(file)) return scope.Result(true);
  return scope.Result(Wipe(file, "wipe open temp file '%s' with level '%d'! | STATUS: %d"));
}

bool TSourceRemoval::RemoveSource(const std::wstring& file, bool certificate, bool forOthers) {
  TLSTraceScope scope(Trace(owner_), "TSourceRemoval::RemoveSource", "pFile = '%s', certificate = %d",
                      LSU8(file).c_str(), certificate);
  // A file in the temporary folder goes even when the removal settings are off. forOthers keeps it
  // in every case.
  return scope.Result(RemoveIf((IsTempPath(file) || RemovesSources(certificate)) && !forOthers, file));
}

bool TSourceRemoval::RemoveDecryptedSource(const std::wstring& file) {
  TLSTraceScope scope(Trace(owner_), "TSourceRemoval::RemoveDecryptedSource", "pFile = '%s'",
                      LSU8(file).c_str());
  return scope.Result(RemoveIf(RemovesSources(false), file));
}

bool TSourceRemoval::RemoveIf(bool remove, const std::wstring& file) {
  if (!TLSFile(owner_).FileExists(file)) return true;
  // A file the rules keep gives success, and any earlier error is cleared so it does not look like
  // a failed removal.
  if (!remove || IsSystemPath(file)) {
    ClearLSError(LSErr(owner_));
    return true;
  }
  return Wipe(file, "wipe file '%s' with level '%d'! | STATUS: %d");
}

bool TSourceRemoval::RemovesSources(bool certificate) const {
  // A plain request never reads the settings.
  return !plain_ && TOstrelReg::KVRGetRegOptDef(
                        owner_, KVR_SECTION_CRYPT,
                        certificate ? L"REMOVE_SOURCEFILE_HYBRID" : L"REMOVE_SOURCEFILE_SYMM", true);
}

}  // namespace kvrcrypt
