#include "cryptzip.h"

#include "ls/strings.h"

namespace kvrcrypt {

TCryptZip::TCryptZip(TLSOwner* owner, TLSCryptDir& dir) : TLSZip(owner), dir_(dir) {}

bool TCryptZip::OnCurrentToZipFile(const std::wstring& file, uint64_t index, uint64_t maximum) {
  const bool goOn = TLSZip::OnCurrentToZipFile(file, index, maximum) && dir_.ReportFile(file, index, maximum);
  if (goOn && dir_.SecureLog()) {
    dir_.SecureLog()->Write("zip file '%s' number '%llu' from '%llu'! | STATUS: %d", LSU8(file).c_str(),
                            static_cast<unsigned long long>(index), static_cast<unsigned long long>(maximum),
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

bool TCryptZip::OnUnZipBytes(const std::wstring&, uint64_t, uint64_t) {
  dir_.UpdateDisplay();
  return !dir_.Cancelled();
}

}  // namespace kvrcrypt
