#include "cryptzip.h"

#include "ls/file.h"
#include "ls/strings.h"

namespace kvrcrypt {

TCryptZip::TCryptZip(TLSOwner* owner, TCryptLayer& layer) : TLSZip(owner), layer_(layer) {}

// The layer numbers every entry, folders too; the form and the log count the
// files, as the count before the zip did (maximum).
bool TCryptZip::OnCurrentToZipFile(const std::wstring& file, uint64_t index, uint64_t maximum) {
  const DWORD attributes = GetFileAttributesW(LSLongPath(file).c_str());
  const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (!folder) ++files_;
  const bool goOn =
      TLSZip::OnCurrentToZipFile(file, index, maximum) && layer_.Progress().ReportFile(file, files_, maximum);
  if (goOn && !folder && layer_.SecureLog()) {
    layer_.SecureLog()->Write("zip file '%s' number '%llu' from '%llu'! | STATUS: %d", LSU8(file).c_str(),
                              static_cast<unsigned long long>(files_),
                              static_cast<unsigned long long>(maximum), 1);
  }
  return goOn;
}

bool TCryptZip::OnCurrentToUnZipFile(const std::wstring& target, uint64_t index, uint64_t count) {
  const bool goOn = TLSZip::OnCurrentToUnZipFile(target, index, count) &&
                    layer_.Progress().ReportFile(target, index, count);
  if (goOn && layer_.SecureLog()) {
    layer_.SecureLog()->Write("unzip file '%s' number '%llu' from '%llu'! | STATUS: %d", LSU8(target).c_str(),
                              static_cast<unsigned long long>(index), static_cast<unsigned long long>(count),
                              1);
  }
  return goOn;
}

bool TCryptZip::OnUnZipAskExistFile(const std::wstring& target, bool* stop) {
  if (layer_.Targets().AskExistFile(target)) return true;
  if (layer_.Run().cancel) *stop = true;
  return false;
}

// The old file goes at the operation's wipe level, once the new one is whole.
bool TCryptZip::OnUnZipReplaceFile(const std::wstring& target, const std::function<bool()>& moveIn) {
  return layer_.Targets().Replace(target, moveIn);
}

bool TCryptZip::OnUnZipBytes(const std::wstring&, uint64_t, uint64_t) {
  layer_.Progress().UpdateDisplay();
  return !layer_.Run().cancel;
}

}  // namespace kvrcrypt
