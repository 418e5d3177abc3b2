// The zip layer as the file operations use it: what it zips and unpacks shows
// on the crypt layer's progress form, goes to the secure log, asks the crypt
// layer's questions, and stops when the crypt layer is cancelled.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cryptdir.h"
#include "zip/zip.h"

namespace kvrcrypt {

class TCryptZip : public TLSZip {
 public:
  TCryptZip(TLSOwner* owner, TCryptLayer& layer);

 protected:
  ~TCryptZip() override = default;

  bool OnCurrentToZipFile(const std::wstring& file, uint64_t index, uint64_t maximum) override;
  bool OnCurrentToUnZipFile(const std::wstring& target, uint64_t index, uint64_t count) override;
  bool OnUnZipAskExistFile(const std::wstring& target, bool* stop) override;
  bool OnUnZipBytes(const std::wstring& target, uint64_t done, uint64_t total) override;
  bool OnUnZipReplaceFile(const std::wstring& target, const std::function<bool()>& moveIn) override;

 private:
  TCryptLayer& layer_;
  uint64_t files_ = 0;  // zipped so far
};

// A TCryptZip that is released when it goes.
struct TZipRelease {
  void operator()(TLSZip* zip) const { zip->Release(); }
};
using TCryptZipRef = std::unique_ptr<TCryptZip, TZipRelease>;
inline TCryptZipRef MakeCryptZip(TLSOwner* owner, TCryptLayer& layer) {
  return TCryptZipRef(new TCryptZip(owner, layer));
}

}  // namespace kvrcrypt
