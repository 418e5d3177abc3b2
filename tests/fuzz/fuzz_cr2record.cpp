// Any bytes, taken as a whole ".cr2" file: finding, converting, parsing and
// opening its record each give a definite answer, a record that parses has
// its fields within their bounds, and a file that decrypts is exactly its
// plain size plus the record. The seeds are sealed with the password "fuzz",
// salt 00 01 .. 1F and the cheapest cost; only records with that salt and
// cost are opened, with the one key kept here, so that no input makes the
// target run Argon2 again.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ambrel/cr2.h"
#include "ambrel/keyfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ambrel::Cr2Error;
  static const ambrel::Cr2PasswordKey key = [] {
    uint8_t salt[ambrel::kCr2SaltSize];
    for (int i = 0; i < 32; ++i) salt[i] = static_cast<uint8_t>(i);
    ambrel::Cr2PasswordKey made;
    if (ambrel::detail::PasswordKeyWithSalt({"fuzz"}, {1, 8192, 1}, salt, &made) != Cr2Error::Ok)
      std::abort();
    return made;
  }();

  ambrel::ByteView file(data, size);
  ambrel::Cr2Found found;
  Cr2Error error = ambrel::FindCr2Record(file.last(std::min(size, ambrel::kCr2TailSize)), size, &found);
  if (error == Cr2Error::Truncated || error == Cr2Error::Extended) {
    if (ambrel::Cr2LengthMessage(size, found.plainSize).size() < 60) std::abort();
    return 0;
  }
  std::vector<uint8_t> converted;
  if (error == Cr2Error::Ok && found.old) {
    uint8_t record[ambrel::kCr2RecordSize];
    error = ambrel::ConvertOldCr2Record(file.last(ambrel::kCr2OldRecordSize), size, record);
    if (error != Cr2Error::Ok) return 0;
    converted.assign(data, data + size - ambrel::kCr2OldRecordSize);
    converted.insert(converted.end(), record, record + sizeof record);
    file = converted;
  }
  if (error != Cr2Error::Ok) return 0;

  ambrel::Cr2Record record;
  if (ambrel::ParseCr2Record(file.last(ambrel::kCr2RecordSize), &record) != Cr2Error::Ok) return 0;
  if (record.recordSize != ambrel::kCr2RecordSize || record.scheme != ambrel::kCr2Scheme ||
      (record.flags & ~ambrel::kCr2KnownFlags) || record.plainSize > ambrel::kCr2MaxPlainSize ||
      !ambrel::KdfParamsAcceptable({record.check.passes, record.check.memoryKib, record.check.lanes}))
    std::abort();
  if (ambrel::CheckCr2FileSize(record, file.size()) != Cr2Error::Ok) return 0;
  if (file.size() != record.plainSize + ambrel::kCr2RecordSize) std::abort();
  if (!key.Fits(record)) return 0;

  ambrel::Cr2FileKey fileKey;
  error = ambrel::Cr2FileKey::Open(record, key, &fileKey);
  if ((error == Cr2Error::Ok) != fileKey.valid()) std::abort();
  if (error != Cr2Error::Ok) return 0;
  if (fileKey.info().path.size() > ambrel::kCr2MaxPathBytes ||
      fileKey.info().timeStamp.size() > ambrel::kCr2MaxTimeStampBytes)
    std::abort();

  std::vector<uint8_t> plain;
  ambrel::MemorySource source(file);
  ambrel::PlainBuffer sink(&plain);
  ambrel::Cr2Options options;
  options.threads = 1;
  const ambrel::Cr2Result r = ambrel::DecryptCr2(fileKey, source, &sink, options);
  // Plaintext comes out whole, or none at all.
  if (r.ok() ? r.plainBytes != plain.size() || plain.size() != record.plainSize : !plain.empty())
    std::abort();
  return 0;
}
