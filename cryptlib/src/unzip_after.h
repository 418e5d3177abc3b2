// Unzip after: the plain result of a decryption, verification or unpacking is
// unpacked when the operation says so (the unzip-after flag) and it is a zip.
#pragma once

#include <cstdint>
#include <string>

namespace kvrcrypt {

class TCryptLayer;

class TUnzipAfter {
 public:
  explicit TUnzipAfter(TCryptLayer& layer) : layer_(layer) {}

  // Whether file is unpacked after its operation.
  bool Wanted(const std::wstring& file) const;
  // Unpacks zip into folder (both must exist) through the zip layer; the zip
  // then goes through LSDoKill (code 101) unless keepZip. A zip that did not
  // unpack whole stays; the error record names each entry left out.
  bool UnZip(const std::wstring& zip, const std::wstring& folder, bool keepZip);
  // The plain result (maximum files in the operation) is unpacked when Wanted
  // says so and it is the only file: into the target folder when one is set,
  // else into one the user chooses (a caller without a person: the zip's own
  // folder). The zip is wiped once every entry is out; one that did not
  // unpack whole stays. True also when there is nothing to unpack.
  bool After(const std::wstring& plain, uint64_t maximum);

 private:
  TCryptLayer& layer_;
};

}  // namespace kvrcrypt
