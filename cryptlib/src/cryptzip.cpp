#include "cryptzip.h"

#include "ls/file.h"
#include "ls/strings.h"

namespace kvrcrypt {

TCryptZip::TCryptZip(TLSOwner* owner, TLSCryptDir& dir) : TLSZip(owner), dir_(dir) {}

// The layer numbers every entry, folders too; the form and the log count the
// files, as the count before the zip did (maximum).
bool TCryptZip::OnCurrentToZipFile(const std::wstring& file, uint64_t index, uint64_t maximum) {
  const DWORD attributes = GetFileAttributesW(LSLongPath(file).c_str());
  const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (!folder) ++files_;
  const bool goOn =
      TLSZip::OnCurrentToZipFile(file, index, maximum) && dir_.ReportFile(file, files_, maximum);
  if (goOn && !folder && dir_.SecureLog()) {
    dir_.SecureLog()->Write("zip file '%s' number '%llu' from '%llu'! | STATUS: %d", LSU8(file).c_str(),
                            static_cast<unsigned long long>(files_), static_cast<unsigned long long>(maximum),
                            1);
  }
  return goOn;
}

bool TCryptZip::OnCurrentToUnZipFile(const std::wstring& target, uint64_t index, uint64_t count) {
  const bool goOn =
      TLSZip::OnCurrentToUnZipFile(target, index, count) && dir_.ReportFile(target, index, count);
  if (goOn && dir_.SecureLog()) {
    dir_.SecureLog()->Write("unzip file '%s' number '%llu' from '%llu'! | STATUS: %d", LSU8(target).c_str(),
                            static_cast<unsigned long long>(index), static_cast<unsigned long long>(count),
                            1);
  }
  return goOn;
}

bool TCryptZip::OnUnZipAskExistFile(const std::wstring& target, bool* stop) {
  if (dir_.LSAskExistFile(target)) return true;
  if (dir_.Cancelled()) *stop = true;
  return false;
}

// The old file goes at the operation's wipe level, once the new one is whole.
bool TCryptZip::OnUnZipReplaceFile(const std::wstring& target, const std::function<bool()>& moveIn) {
  return dir_.LSReplaceTarget(target, moveIn);
}

bool TCryptZip::OnUnZipBytes(const std::wstring&, uint64_t, uint64_t) {
  dir_.UpdateDisplay();
  return !dir_.Cancelled();
}

}  // namespace kvrcrypt
