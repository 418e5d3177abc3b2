#include "ambrel/cr2.h"

#include <gcrypt.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "ambrel/keyfile.h"
#include "pipeline.h"
#include "plain_sink_run.h"

namespace ambrel {

namespace {

constexpr std::string_view kPasswordInfo = "ambrel cr2 password v1";
constexpr std::string_view kFileInfo = "ambrel cr2 file v1";
// HKDF of the password key: key-encryption key, then key-check value.
constexpr size_t kKekAt = 0, kCheckAt = 32, kPasswordKeysSize = 48;
// HKDF of the file key: data key, name key, MAC key.
constexpr size_t kDataKeyAt = 0, kNameKeyAt = 32, kMacKeyAt = 64, kFileKeysSize = 96;
// First byte of every MAC input, so that no two kinds of input can be equal.
constexpr uint8_t kContentDomain = 1, kRecordDomain = 2;
constexpr size_t kPieceTagSize = 16;  // the GCM tag of a piece
// Path and time stamp are adjacent and encrypted as one 640-byte run.
constexpr size_t kNamesAt = offsetof(Cr2Record, path);
constexpr size_t kPathSize = sizeof(Cr2Record::path);
constexpr size_t kNamesSize = kPathSize + sizeof(Cr2Record::timeStamp);
constexpr size_t kOldPathSize = sizeof(Cr2OldRecord::path);

uint32_t LoadU32(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

uint64_t LoadU64(const uint8_t* at) {
  uint64_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <size_t N>
bool AllZero(const uint8_t (&bytes)[N]) {
  return std::all_of(bytes, bytes + N, [](uint8_t b) { return b == 0; });
}

// Tags are compared in constant time.
bool SameBytes(const uint8_t* a, const uint8_t* b, size_t size) {
  uint8_t diff = 0;
  for (size_t i = 0; i < size; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

// The first 16 bytes of every record this program writes.
void RecordHead(uint8_t head[16]) {
  const uint32_t fields[4] = {kCr2Version, kCr2RecordSize, kCr2Algorithm, kCr2KeyLength};
  std::memcpy(head, fields, sizeof fields);
}

KdfParams KdfOf(const Cr2Record& record) {
  return {record.check.passes, record.check.memoryKib, record.check.lanes};
}

bool PasswordAcceptable(std::string_view password) {
  return !password.empty() && password.find('\0') == std::string_view::npos;
}

Cr2Error SizeVerdict(uint64_t plainSize, size_t trailerSize, uint64_t fileSize) {
  if (fileSize < trailerSize || fileSize - trailerSize < plainSize) return Cr2Error::Truncated;
  return fileSize - trailerSize == plainSize ? Cr2Error::Ok : Cr2Error::Extended;
}

// The tags' HMAC under the mac key, each message opened by its domain byte.
class Hmac {
 public:
  bool Init(const uint8_t key[32]) { return mac_.SetKey(ByteView(key, 32)); }
  void Start(uint8_t domain) {
    mac_.Restart();
    mac_.Write(domain);
  }
  void Write(const void* data, size_t size) { mac_.Write(data, size); }
  void Final(uint8_t tag[kCr2TagSize]) { mac_.Final(tag); }

 private:
  HmacSha256Stream mac_;
};

// AES-256-CTR from counter block 0, for the path and time stamp run.
class Ctr {
 public:
  ~Ctr() { gcry_cipher_close(h_); }
  bool Init(const uint8_t key[32]) {
    return CryptoInit() &&
           !gcry_cipher_open(&h_, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_CTR, GCRY_CIPHER_SECURE) &&
           !gcry_cipher_setkey(h_, key, 32);
  }
  // XORs the key stream into data, in place.
  bool Apply(uint8_t* data, size_t size) {
    const uint8_t counter[16] = {};
    return !gcry_cipher_setctr(h_, counter, sizeof counter) &&
           !gcry_cipher_encrypt(h_, data, size, nullptr, 0);
  }

 private:
  gcry_cipher_hd_t h_ = nullptr;
};

// AES-256-GCM of one piece under the data key, without associated data. The
// nonce is the piece index as 8 bytes little-endian and 4 zero bytes: unique
// per piece, and the file key (so the data key) is new for every file written.
// A piece goes through in parts, in order; the handle is keyed once and
// started again for every piece.
class PieceCipher {
 public:
  bool Init(const uint8_t key[32]) { return handle_.Open() && !gcry_cipher_setkey(handle_.get(), key, 32); }
  bool Start(uint64_t index) {
    uint8_t nonce[12] = {};
    std::memcpy(nonce, &index, sizeof index);
    return !gcry_cipher_reset(handle_.get()) && !gcry_cipher_setiv(handle_.get(), nonce, sizeof nonce);
  }
  // Encrypts or decrypts the next part of the piece in place.
  bool Run(bool seal, uint8_t* data, size_t size) {
    if (size == 0) return true;
    return !(seal ? gcry_cipher_encrypt(handle_.get(), data, size, nullptr, 0)
                  : gcry_cipher_decrypt(handle_.get(), data, size, nullptr, 0));
  }
  // The piece's tag, once all of its parts went through.
  bool Tag(uint8_t tag[kPieceTagSize]) { return !gcry_cipher_gettag(handle_.get(), tag, kPieceTagSize); }

 private:
  GcmHandle handle_;
};

bool DeriveFileKeys(const uint8_t fileKey[kCr2KeyLength], SecureBytes* keys) {
  *keys = SecureBytes(kFileKeysSize);
  return HkdfSha256(ByteView(fileKey, kCr2KeyLength), {}, AsBytes(kFileInfo), keys->data(), keys->size());
}

bool DerivePasswordKeys(const Cr2PasswordKey& key, SecureBytes* keys) {
  *keys = SecureBytes(kPasswordKeysSize);
  return HkdfSha256(ByteView(key.key(), 32), {}, AsBytes(kPasswordInfo), keys->data(), keys->size());
}

// The record tag: HMAC over the record with both tags zero.
bool RecordTag(const uint8_t* keys, const Cr2Record& record, uint8_t tag[kCr2TagSize]) {
  Cr2Record copy = record;
  std::memset(copy.key.recordTag, 0, kCr2TagSize);
  std::memset(copy.key.contentTag, 0, kCr2TagSize);
  Hmac mac;
  if (!mac.Init(keys + kMacKeyAt)) return false;
  mac.Start(kRecordDomain);
  mac.Write(&copy, sizeof copy);
  mac.Final(tag);
  return true;
}

// The content tag: HMAC over the piece tags in order, then the record with
// its content tag zero. Fed piece by piece.
class ContentTag {
 public:
  bool Init(const uint8_t* keys) {
    if (!mac_.Init(keys + kMacKeyAt)) return false;
    mac_.Start(kContentDomain);
    return true;
  }
  void AddPiece(const uint8_t tag[kPieceTagSize]) { mac_.Write(tag, kPieceTagSize); }
  void Finish(const Cr2Record& record, uint8_t tag[kCr2TagSize]) {
    Cr2Record copy = record;
    std::memset(copy.key.contentTag, 0, kCr2TagSize);
    mac_.Write(&copy, sizeof copy);
    mac_.Final(tag);
  }

 private:
  Hmac mac_;
};

// Room for one part: allocated when first used, touched only as far as
// filled, and wiped that far when it goes.
class PartBuffer {
 public:
  ~PartBuffer() { WipeMemory(bytes_.get(), used_); }
  uint8_t* Get() {
    if (!bytes_) bytes_ = std::make_unique_for_overwrite<uint8_t[]>(kCr2PartSize);
    return bytes_.get();
  }
  void Used(size_t size) { used_ = std::max(used_, size); }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t used_ = 0;
};

// Sealing encrypts a piece, opening decrypts it (also when only checking:
// the GCM tag is taken while decrypting); both give its tag.
enum class PieceWork { Seal, Open };

// One part of a piece. The part that ends its piece carries the piece's tag;
// when the input ends on a part boundary, that part is an empty one.
struct Part {
  PartBuffer buffer;
  size_t size = 0;
  uint64_t piece = 0;
  bool first = false, last = false;
  uint8_t tag[kPieceTagSize] = {};
};

// Where the next part falls: its piece, and how far into it.
class PartCursor {
 public:
  // Marks a part that starts at the cursor and holds size bytes; it ends its
  // piece when the piece is full or the input ends with it.
  void Place(Part* part, size_t size, bool inputEnds) {
    part->piece = piece_;
    part->first = offset_ == 0;
    part->size = size;
    offset_ += size;
    part->last = offset_ == kCr2PieceSize || inputEnds;
    if (part->last) {
      ++piece_;
      offset_ = 0;
    }
  }
  // The input ended: the piece begun (if any) ends with this empty part.
  bool Close(Part* part) {
    if (offset_ == 0) return false;
    part->piece = piece_++;
    part->first = false;
    part->size = 0;
    part->last = true;
    offset_ = 0;
    return true;
  }
  size_t RoomInPiece() const { return kCr2PieceSize - offset_; }

 private:
  uint64_t piece_ = 0;
  size_t offset_ = 0;
};

// Reads up to max parts into a set: Ok with the count (0 at the end), or why not.
using ReadSet = std::function<Cr2Error(Part* set, size_t max, size_t* count)>;
// Writes a worked set in order.
using WriteSet = std::function<Cr2Error(Part* set, size_t count)>;

// The parts through the pipeline (pipeline.h): read and written on the
// calling thread, encrypted or decrypted beside it, one part after the other
// (a piece's parts share one cipher), so only two parts are in memory.
Cr2Error RunParts(const uint8_t* keys, PieceWork work, unsigned helpers, const ReadSet& read,
                  const WriteSet& write) {
  PieceCipher cipher;
  if (!cipher.Init(keys + kDataKeyAt)) return Cr2Error::CryptoFailure;
  Part sets[2][1];
  return detail::RunPipeline<Part, 1, Cr2Error>(
      sets, 1, helpers, read,
      [&](Part& part, uint64_t) {
        const bool ok = (!part.first || cipher.Start(part.piece)) &&
                        cipher.Run(work == PieceWork::Seal, part.buffer.Get(), part.size) &&
                        (!part.last || cipher.Tag(part.tag));
        return ok ? Cr2Error::Ok : Cr2Error::CryptoFailure;
      },
      write);
}

// One thread beside the calling one, when asked for or when there are more
// than two processors. With two, the system's own work of reading and writing
// (the page cache, the write-back) needs the second: encrypting beside the
// reads and writes measured slower than encrypting between them, as the
// cipher runs at several times the disk's speed.
unsigned HelperThreads(const Cr2Options& options) {
  if (options.threads == 1) return 0;
  return options.threads > 1 || std::thread::hardware_concurrency() > 2 ? 1 : 0;
}

bool Cancelled(const Cr2Options& options) {
  return options.cancel && options.cancel->load(std::memory_order_relaxed);
}

void Report(const Cr2Options& options, uint64_t done) {
  if (options.progress) options.progress(done);
}

// Hands worked parts on in order (out may be none: a check alone), feeds the
// content tag with each finished piece's tag and reports the progress.
template <typename Sink>
Cr2Error WriteParts(Part* set, size_t count, Sink* out, ContentTag& content, const Cr2Options& options,
                    uint64_t* done) {
  for (size_t i = 0; i < count; ++i) {
    Part& part = set[i];
    if (out && part.size > 0 && !out->Write(part.buffer.Get(), part.size)) return Cr2Error::WriteFailed;
    *done += part.size;
    if (part.last) {
      content.AddPiece(part.tag);
      Report(options, *done);
    }
  }
  return Cr2Error::Ok;
}

Cr2Result Fail(Cr2Error error, uint64_t plainBytes = 0) { return {error, plainBytes}; }

// Path and time stamp, zero-terminated, as one run of plaintext.
bool PackNames(const Cr2Info& info, size_t pathLimit, uint8_t names[kNamesSize]) {
  auto fits = [](const std::string& text, size_t limit) {
    return text.size() <= limit && text.find('\0') == std::string::npos;
  };
  if (!fits(info.path, pathLimit) || !fits(info.timeStamp, kCr2MaxTimeStampBytes)) return false;
  std::memcpy(names, info.path.data(), info.path.size());
  std::memcpy(names + kPathSize, info.timeStamp.data(), info.timeStamp.size());
  return true;
}

bool UnpackNames(const uint8_t names[kNamesSize], Cr2Info* info) {
  auto text = [](const uint8_t* field, size_t size, std::string* out) {
    const uint8_t* end = std::find(field, field + size, 0);
    if (end == field + size) return false;
    out->assign(field, end);
    return true;
  };
  return text(names, kPathSize, &info->path) &&
         text(names + kPathSize, kNamesSize - kPathSize, &info->timeStamp);
}

void ToOldLayout(const Cr2Record& record, Cr2OldRecord* old) {
  *old = {};
  old->version = record.version;
  old->recordSize = kCr2OldRecordSize;
  old->algorithm = record.algorithm;
  old->keyLength = record.keyLength;
  old->flags = record.flags;
  old->plainSize = static_cast<uint32_t>(record.plainSize);
  std::memcpy(old->path, record.path, kOldPathSize);
  std::memcpy(old->timeStamp, record.timeStamp, sizeof old->timeStamp);
  std::memcpy(old->check, &record.check, sizeof old->check);
  old->checkLength = record.checkLength;
  std::memcpy(old->key, &record.key, sizeof old->key);
  old->wrappedKeyLength = record.wrappedKeyLength;
  old->smartCard = record.smartCard;
}

// Everything of a new record but the plain size and the two tags.
Cr2Error StartRecord(const Cr2PasswordKey& key, const uint8_t fileKey[kCr2KeyLength], const Cr2Info& info,
                     const uint8_t* fileKeys, bool oldLayout, Cr2Record* record) {
  SecureBytes names(kNamesSize);
  if (!PackNames(info, oldLayout ? kOldPathSize - 1 : kCr2MaxPathBytes, names.data()))
    return Cr2Error::InfoDoesNotFit;
  SecureBytes passwordKeys;
  Ctr nameCipher;
  if (!DerivePasswordKeys(key, &passwordKeys) || !nameCipher.Init(fileKeys + kNameKeyAt) ||
      !nameCipher.Apply(names.data(), names.size()))
    return Cr2Error::CryptoFailure;

  Cr2Record& r = *record;
  r = {};
  r.version = kCr2Version;
  r.recordSize = kCr2RecordSize;
  r.algorithm = kCr2Algorithm;
  r.keyLength = kCr2KeyLength;
  r.scheme = kCr2Scheme;
  r.flags = (info.secure ? kCr2FlagSecure : 0) | (info.restCrypt ? kCr2FlagRestCrypt : 0) |
            (key.fourEye() ? kCr2FlagFourEye : 0);
  std::memcpy(r.path, names.data(), kNamesSize);  // and the time stamp after it
  // The older layout has no room for the path field's second part.
  if (oldLayout) std::memset(r.path + kOldPathSize, 0, kPathSize - kOldPathSize);
  std::memcpy(r.check.value, passwordKeys.data() + kCheckAt, kCr2CheckLength);
  r.check.kdf = kCr2KdfArgon2id;
  r.check.passes = key.params().t_cost;
  r.check.memoryKib = key.params().m_cost_kib;
  r.check.lanes = key.params().parallelism;
  std::memcpy(r.check.salt, key.salt(), kCr2SaltSize);
  r.checkLength = kCr2CheckLength;
  if (!AesKeyWrap(passwordKeys.data() + kKekAt, ByteView(fileKey, kCr2KeyLength), r.key.wrappedKey))
    return Cr2Error::CryptoFailure;
  r.wrappedKeyLength = kCr2WrappedKeyLength;
  r.smartCard = info.smartCard ? 1 : 0;
  return Cr2Error::Ok;
}

Cr2Result Encrypt(const Cr2PasswordKey& key, const uint8_t fileKey[kCr2KeyLength], const Cr2Info& info,
                  ByteSource& plain, ByteSink& out, const Cr2Options& options, bool oldLayout) {
  if (!key.valid()) return Fail(Cr2Error::InvalidPassword);
  SecureBytes keys;
  if (!DeriveFileKeys(fileKey, &keys)) return Fail(Cr2Error::CryptoFailure);
  Cr2Record record;
  if (const Cr2Error error = StartRecord(key, fileKey, info, keys.data(), oldLayout, &record);
      error != Cr2Error::Ok)
    return Fail(error);
  ContentTag content;
  if (!content.Init(keys.data())) return Fail(Cr2Error::CryptoFailure);

  const uint64_t limit = oldLayout ? UINT32_MAX : kCr2MaxPlainSize;
  uint64_t done = 0, read = 0;
  bool end = false;
  PartCursor cursor;
  const ReadSet readSet = [&](Part* set, size_t max, size_t* count) {
    while (*count < max && !end) {
      if (Cancelled(options)) return Cr2Error::Cancelled;
      Part& part = set[*count];
      size_t got = 0;
      if (!plain.Read(part.buffer.Get(), kCr2PartSize, &got)) return Cr2Error::ReadFailed;
      part.buffer.Used(got);
      if (got > limit - read) return Cr2Error::TooLarge;
      read += got;
      end = got < kCr2PartSize;  // a short read ends the input
      if (got > 0) {
        cursor.Place(&part, got, end);
      } else if (!cursor.Close(&part)) {
        break;
      }
      ++*count;
    }
    return Cr2Error::Ok;
  };
  const WriteSet writeSet = [&](Part* set, size_t count) {
    return WriteParts(set, count, &out, content, options, &done);
  };
  if (const Cr2Error error =
          RunParts(keys.data(), PieceWork::Seal, HelperThreads(options), readSet, writeSet);
      error != Cr2Error::Ok)
    return Fail(error, done);

  record.plainSize = done;
  if (!RecordTag(keys.data(), record, record.key.recordTag)) return Fail(Cr2Error::CryptoFailure, done);
  content.Finish(record, record.key.contentTag);
  bool written;
  if (oldLayout) {
    Cr2OldRecord old;
    ToOldLayout(record, &old);
    written = out.Write(reinterpret_cast<const uint8_t*>(&old), sizeof old);
  } else {
    written = out.Write(reinterpret_cast<const uint8_t*>(&record), sizeof record);
  }
  if (!written) return Fail(Cr2Error::WriteFailed, done);
  return {Cr2Error::Ok, done};
}

Cr2Result Decrypt(const Cr2FileKey& key, ByteSource& file, ByteSink* plain, const Cr2Options& options) {
  if (!key.valid()) return Fail(Cr2Error::WrongPassword);
  const Cr2Record& record = key.record();
  ContentTag content;
  if (!content.Init(key.keys())) return Fail(Cr2Error::CryptoFailure);

  uint64_t done = 0, remaining = record.plainSize;
  PartCursor cursor;
  const ReadSet readSet = [&](Part* set, size_t max, size_t* count) {
    for (; *count < max && remaining > 0; ++*count) {
      if (Cancelled(options)) return Cr2Error::Cancelled;
      Part& part = set[*count];
      const size_t want =
          static_cast<size_t>(std::min<uint64_t>(std::min(kCr2PartSize, cursor.RoomInPiece()), remaining));
      size_t got = 0;
      if (!file.Read(part.buffer.Get(), want, &got)) return Cr2Error::ReadFailed;
      part.buffer.Used(got);
      if (got < want) return Cr2Error::Truncated;
      remaining -= got;
      cursor.Place(&part, got, remaining == 0);
    }
    return Cr2Error::Ok;
  };
  const WriteSet writeSet = [&](Part* set, size_t count) {
    return WriteParts(set, count, plain, content, options, &done);
  };
  if (const Cr2Error error = RunParts(key.keys(), PieceWork::Open, HelperThreads(options), readSet, writeSet);
      error != Cr2Error::Ok)
    return Fail(error, done);

  // The record that was opened, and nothing after it.
  uint8_t trailer[kCr2RecordSize + 1];
  size_t got = 0;
  if (!file.Read(trailer, sizeof trailer, &got)) return Fail(Cr2Error::ReadFailed, done);
  if (got < kCr2RecordSize) return Fail(Cr2Error::Truncated, done);
  if (got > kCr2RecordSize) return Fail(Cr2Error::Extended, done);
  if (std::memcmp(trailer, &record, kCr2RecordSize) != 0) return Fail(Cr2Error::Corrupt, done);
  uint8_t tag[kCr2TagSize];
  content.Finish(record, tag);
  if (!SameBytes(tag, record.key.contentTag, kCr2TagSize)) return Fail(Cr2Error::Corrupt, done);
  return {Cr2Error::Ok, done};
}

// Memory for a batch of pieces may run short; no exception leaves the library.
template <typename Run>
Cr2Result Guarded(Run run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    return Fail(Cr2Error::CryptoFailure);
  }
}

}  // namespace

const char* Cr2ErrorText(Cr2Error error) {
  switch (error) {
    case Cr2Error::Ok:
      return "The file was processed successfully.";
    case Cr2Error::NotCr2:
      return "The file is not a password-encrypted file: it has no valid record.";
    case Cr2Error::Unsupported:
      return "The file was encrypted by another program or another version, in a form this version does not read.";
    case Cr2Error::Damaged:
      return "The file is damaged: its record was changed.";
    case Cr2Error::Truncated:
      return "The file is incomplete: it is shorter than its record says.";
    case Cr2Error::Extended:
      return "The file is damaged: it is longer than its record says.";
    case Cr2Error::WrongPassword:
      return "The password is not correct.";
    case Cr2Error::Corrupt:
      return "The file is damaged: its content was changed or does not belong to its record.";
    case Cr2Error::InvalidPassword:
      return "The password is empty or holds a zero character.";
    case Cr2Error::InvalidParameters:
      return "The key derivation parameters are out of bounds.";
    case Cr2Error::InfoDoesNotFit:
      return "The file's path or time stamp is too long for the record or holds a zero character.";
    case Cr2Error::TooLarge:
      return "The file is too large to be encrypted.";
    case Cr2Error::Cancelled:
      return "The operation was cancelled.";
    case Cr2Error::ReadFailed:
      return "The file could not be read.";
    case Cr2Error::WriteFailed:
      return "The result could not be written.";
    case Cr2Error::CryptoFailure:
      return "The cryptographic library failed or memory ran short.";
    case Cr2Error::TooCostly:
      return "The file asks for more work to check a password than this program allows "
             "(at most 256 MiB of memory and four times its own time).";
  }
  return "Unknown error.";
}

std::string Cr2LengthMessage(uint64_t fileSize, uint64_t plainSize) {
  char text[128];
  std::snprintf(text, sizeof text,
                "WRONG FILELENGHT! Size should be: %lld BYTES | Internalsize is: %lld BYTES!",
                static_cast<long long>(static_cast<int64_t>(fileSize - kCr2RecordSize)),
                static_cast<long long>(static_cast<int64_t>(plainSize)));
  return text;
}

Cr2Error FindCr2Record(ByteView tail, uint64_t fileSize, Cr2Found* found) {
  if (tail.size() > fileSize) return Cr2Error::NotCr2;
  const uint8_t* end = tail.data() + tail.size();
  if (tail.size() >= kCr2RecordSize &&
      LoadU32(end - kCr2RecordSize + offsetof(Cr2Record, recordSize)) == kCr2RecordSize) {
    *found = {false, LoadU64(end - kCr2RecordSize + offsetof(Cr2Record, plainSize))};
    return Cr2Error::Ok;
  }
  if (tail.size() >= kCr2OldRecordSize &&
      LoadU32(end - kCr2OldRecordSize + offsetof(Cr2OldRecord, recordSize)) == kCr2OldRecordSize) {
    *found = {true, LoadU32(end - kCr2OldRecordSize + offsetof(Cr2OldRecord, plainSize))};
    return Cr2Error::Ok;
  }
  // A record that starts anywhere else, with its plain size: the file was
  // cut inside its record, or bytes follow it.
  uint8_t head[16];
  RecordHead(head);
  constexpr size_t kNeeded = offsetof(Cr2Record, path);  // head and plain size
  for (size_t at = tail.size() >= kNeeded ? tail.size() - kNeeded + 1 : 0; at-- > 0;) {
    if (std::memcmp(tail.data() + at, head, sizeof head) != 0) continue;
    *found = {false, LoadU64(tail.data() + at + offsetof(Cr2Record, plainSize))};
    const uint64_t start = fileSize - tail.size() + at;
    return fileSize - start < kCr2RecordSize ? Cr2Error::Truncated : Cr2Error::Extended;
  }
  return Cr2Error::NotCr2;
}

Cr2Error ConvertOldCr2Record(ByteView old, uint64_t fileSize, uint8_t out[kCr2RecordSize]) {
  Cr2OldRecord o;
  if (old.size() != sizeof o) return Cr2Error::NotCr2;
  std::memcpy(&o, old.data(), sizeof o);
  if (o.recordSize != kCr2OldRecordSize) return Cr2Error::NotCr2;
  if (!AllZero(o.reserved)) return Cr2Error::Unsupported;
  if (const Cr2Error error = SizeVerdict(o.plainSize, kCr2OldRecordSize, fileSize); error != Cr2Error::Ok)
    return error;
  Cr2Record r{};
  r.version = o.version;
  r.recordSize = kCr2RecordSize;
  r.algorithm = o.algorithm;
  r.keyLength = o.keyLength;
  r.scheme = kCr2Scheme;  // the older layout has no room for it; only this scheme writes it
  r.flags = o.flags;
  r.plainSize = o.plainSize;
  std::memcpy(r.path, o.path, sizeof o.path);
  std::memcpy(r.timeStamp, o.timeStamp, sizeof o.timeStamp);
  std::memcpy(&r.check, o.check, sizeof o.check);
  r.checkLength = o.checkLength;
  std::memcpy(&r.key, o.key, sizeof o.key);
  r.wrappedKeyLength = o.wrappedKeyLength;
  r.smartCard = o.smartCard;
  std::memcpy(out, &r, sizeof r);
  return Cr2Error::Ok;
}

Cr2Error ParseCr2Record(ByteView bytes, Cr2Record* record) {
  Cr2Record r;
  if (bytes.size() != sizeof r) return Cr2Error::NotCr2;
  std::memcpy(&r, bytes.data(), sizeof r);
  if (r.recordSize != kCr2RecordSize) return Cr2Error::NotCr2;
  if (r.version != kCr2Version || r.algorithm != kCr2Algorithm || r.keyLength != kCr2KeyLength ||
      (r.flags & ~kCr2KnownFlags) != 0 || r.scheme != kCr2Scheme || r.checkLength != kCr2CheckLength ||
      r.check.kdf != kCr2KdfArgon2id || r.wrappedKeyLength != kCr2WrappedKeyLength ||
      !AllZero(r.check.unused) || !AllZero(r.key.unused) || !AllZero(r.reserved2))
    return Cr2Error::Unsupported;
  // Bounds before any work: a changed or foreign record never makes a reader
  // spend more than the largest cost a key file may ask for.
  if (!KdfParamsAboveMinimum(KdfOf(r)) || r.plainSize > kCr2MaxPlainSize) return Cr2Error::Damaged;
  if (KdfParamsTooCostly(KdfOf(r))) return Cr2Error::TooCostly;
  *record = r;
  return Cr2Error::Ok;
}

Cr2Error CheckCr2FileSize(const Cr2Record& record, uint64_t fileSize) {
  return SizeVerdict(record.plainSize, kCr2RecordSize, fileSize);
}

namespace {

// One Argon2id run that the caller may stop waiting for. The worker and the
// caller share it: whichever lets go last frees it, the input and the key
// wiped with it (secure memory), so an abandoned worker never writes into
// memory that went with the caller.
struct Derivation {
  SecureBytes input;
  uint8_t salt[kCr2SaltSize] = {};
  KdfParams params;
  SecureBytes key{32};
  std::mutex lock;
  std::condition_variable finished;
  bool done = false, ok = false;

  void Run() {
    const bool result = Argon2id(input.view(), ByteView(salt, kCr2SaltSize), params, key.data());
    std::lock_guard<std::mutex> hold(lock);
    ok = result;
    done = true;
    finished.notify_all();
  }
};

// A worker left running after a cancel runs this module's code until it ends:
// the module (the crypt library in the shell's process) stays loaded for the
// rest of the process rather than be unloaded under it.
void KeepModuleLoaded() {
#ifdef _WIN32
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&KeepModuleLoaded), &module);
#endif
}

// Runs the derivation on a worker and waits for it while the caller may cancel:
// Ok (job->ok tells the result), or Cancelled as soon as *wait.cancel is set.
Cr2Error RunCancellable(const std::shared_ptr<Derivation>& job, const Cr2Wait& wait) {
  try {
    std::thread([job] { job->Run(); }).detach();
  } catch (const std::system_error&) {
    job->Run();  // no thread to be had: derive here, not cancellable
    return Cr2Error::Ok;
  }
  std::unique_lock<std::mutex> hold(job->lock);
  while (!job->done) {
    if (wait.cancel->load()) {
      KeepModuleLoaded();
      return Cr2Error::Cancelled;  // the worker ends alone; the last owner wipes its key
    }
    if (wait.tick) {
      hold.unlock();
      wait.tick();
      hold.lock();
    }
    job->finished.wait_for(hold, std::chrono::milliseconds(50));
  }
  return Cr2Error::Ok;
}

}  // namespace

Cr2Error detail::PasswordKeyWithSalt(const Cr2Password& password, const KdfParams& params,
                                     const uint8_t* salt, Cr2PasswordKey* out, const Cr2Wait& wait) {
  if (!PasswordAcceptable(password.first) || (password.fourEye() && !PasswordAcceptable(password.second)))
    return Cr2Error::InvalidPassword;
  if (!KdfParamsAcceptable(params)) return Cr2Error::InvalidParameters;
  if (wait.cancel && wait.cancel->load()) return Cr2Error::Cancelled;
  // Two passwords enter as first | 0 | second: no single password has a zero
  // byte, so no single password and no other pair give the same input.
  auto job = std::make_shared<Derivation>();
  const size_t size = password.first.size() + (password.fourEye() ? 1 + password.second.size() : 0);
  job->input = SecureBytes(size);
  std::memcpy(job->input.data(), password.first.data(), password.first.size());
  if (password.fourEye())
    std::memcpy(job->input.data() + password.first.size() + 1, password.second.data(),
                password.second.size());
  std::memcpy(job->salt, salt, kCr2SaltSize);
  job->params = params;
  if (!wait.cancel) {
    job->Run();
  } else if (const Cr2Error error = RunCancellable(job, wait); error != Cr2Error::Ok) {
    return error;
  }
  if (!job->ok) return Cr2Error::CryptoFailure;
  Cr2PasswordKey key;
  key.key_ = std::move(job->key);
  std::memcpy(key.salt_, salt, kCr2SaltSize);
  key.params_ = params;
  key.fourEye_ = password.fourEye();
  *out = std::move(key);
  return Cr2Error::Ok;
}

Cr2Error Cr2PasswordKey::Create(const Cr2Password& password, const KdfParams& params, Cr2PasswordKey* out) {
  uint8_t salt[kCr2SaltSize];
  RandomBytes(salt, sizeof salt);
  return detail::PasswordKeyWithSalt(password, params, salt, out);
}

Cr2Error Cr2PasswordKey::ForRecord(const Cr2Password& password, const Cr2Record& record, Cr2PasswordKey* out,
                                   const Cr2Wait& wait) {
  return detail::PasswordKeyWithSalt(password, KdfOf(record), record.check.salt, out, wait);
}

bool Cr2PasswordKey::Fits(const Cr2Record& record) const {
  const KdfParams kdf = KdfOf(record);
  return valid() && std::memcmp(salt_, record.check.salt, kCr2SaltSize) == 0 &&
         kdf.t_cost == params_.t_cost && kdf.m_cost_kib == params_.m_cost_kib &&
         kdf.parallelism == params_.parallelism;
}

Cr2Error Cr2FileKey::Open(const Cr2Record& record, const Cr2PasswordKey& key, Cr2FileKey* out) {
  if (!key.Fits(record)) return Cr2Error::WrongPassword;
  SecureBytes passwordKeys, fileKey(kCr2KeyLength);
  if (!DerivePasswordKeys(key, &passwordKeys)) return Cr2Error::CryptoFailure;
  // The check value tells a wrong password; a right one whose wrapped key
  // does not open (or whose check value alone changed) means a damaged record.
  const bool unwrapped = AesKeyUnwrap(passwordKeys.data() + kKekAt,
                                      ByteView(record.key.wrappedKey, kCr2WrappedKeyLength), fileKey.data());
  const bool checked = SameBytes(passwordKeys.data() + kCheckAt, record.check.value, kCr2CheckLength);
  if (!checked) return unwrapped ? Cr2Error::Damaged : Cr2Error::WrongPassword;
  if (!unwrapped) return Cr2Error::Damaged;

  SecureBytes keys;
  uint8_t tag[kCr2TagSize];
  if (!DeriveFileKeys(fileKey.data(), &keys) || !RecordTag(keys.data(), record, tag))
    return Cr2Error::CryptoFailure;
  if (!SameBytes(tag, record.key.recordTag, kCr2TagSize)) return Cr2Error::Damaged;

  SecureBytes names(kNamesSize);
  std::memcpy(names.data(), reinterpret_cast<const uint8_t*>(&record) + kNamesAt, kNamesSize);
  Ctr nameCipher;
  if (!nameCipher.Init(keys.data() + kNameKeyAt) || !nameCipher.Apply(names.data(), names.size()))
    return Cr2Error::CryptoFailure;
  Cr2Info info;
  if (!UnpackNames(names.data(), &info)) return Cr2Error::Damaged;
  info.secure = record.flags & kCr2FlagSecure;
  info.restCrypt = record.flags & kCr2FlagRestCrypt;
  info.smartCard = record.smartCard != 0;

  out->keys_ = std::move(keys);
  out->record_ = record;
  out->info_ = std::move(info);
  return Cr2Error::Ok;
}

Cr2Result detail::EncryptCr2WithFileKey(const Cr2PasswordKey& key, const uint8_t fileKey[kCr2KeyLength],
                                        const Cr2Info& info, ByteSource& plain, ByteSink& out,
                                        const Cr2Options& options, bool oldLayout) {
  return Guarded([&] { return Encrypt(key, fileKey, info, plain, out, options, oldLayout); });
}

Cr2Result EncryptCr2(const Cr2PasswordKey& key, const Cr2Info& info, ByteSource& plain, ByteSink& out,
                     const Cr2Options& options) {
  SecureBytes fileKey(kCr2KeyLength);
  RandomBytes(fileKey.data(), fileKey.size());
  return detail::EncryptCr2WithFileKey(key, fileKey.data(), info, plain, out, options);
}

Cr2Result DecryptCr2(const Cr2FileKey& key, ByteSource& file, PlainSink* plain, const Cr2Options& options) {
  if (!plain) return Guarded([&] { return Decrypt(key, file, nullptr, options); });
  detail::PlainSinkRun run(*plain);
  Cr2Result result = Guarded([&] { return Decrypt(key, file, &run, options); });
  if (!run.Finish(result.ok()) && result.ok()) result.error = Cr2Error::WriteFailed;
  return result;
}

Cr2Result EncryptCr2Buffer(const Cr2PasswordKey& key, const Cr2Info& info, ByteView plain,
                           std::vector<uint8_t>* file, const Cr2Options& options) {
  MemorySource source(plain);
  VectorSink sink(file);
  return EncryptCr2(key, info, source, sink, options);
}

Cr2Result DecryptCr2Buffer(const Cr2Password& password, ByteView file, std::vector<uint8_t>* plain,
                           Cr2Info* info, const Cr2Options& options) {
  plain->clear();
  Cr2Found found;
  const size_t tail = std::min(file.size(), kCr2TailSize);
  if (const Cr2Error error = FindCr2Record(file.last(tail), file.size(), &found); error != Cr2Error::Ok)
    return Fail(error);
  std::vector<uint8_t> converted;
  if (found.old) {
    uint8_t record[kCr2RecordSize];
    if (const Cr2Error error = ConvertOldCr2Record(file.last(kCr2OldRecordSize), file.size(), record);
        error != Cr2Error::Ok)
      return Fail(error);
    converted.assign(file.begin(), file.end() - kCr2OldRecordSize);
    converted.insert(converted.end(), record, record + kCr2RecordSize);
    file = converted;
  }
  Cr2Record record;
  Cr2Error error = ParseCr2Record(file.last(kCr2RecordSize), &record);
  if (error == Cr2Error::Ok) error = CheckCr2FileSize(record, file.size());
  Cr2PasswordKey passwordKey;
  if (error == Cr2Error::Ok) error = Cr2PasswordKey::ForRecord(password, record, &passwordKey);
  // No file is ever made with an unusable password.
  if (error == Cr2Error::InvalidPassword) error = Cr2Error::WrongPassword;
  Cr2FileKey fileKey;
  if (error == Cr2Error::Ok) error = Cr2FileKey::Open(record, passwordKey, &fileKey);
  if (error != Cr2Error::Ok) return Fail(error);

  MemorySource source(file);
  PlainBuffer sink(plain, record.plainSize);  // room up front: no copies left behind by growing
  const Cr2Result result = DecryptCr2(fileKey, source, &sink, options);
  if (result.ok() && info) *info = fileKey.info();
  return result;
}

namespace {

std::mutex& LastPasswordLock() {
  static std::mutex lock;
  return lock;
}

SecureBytes& LastPassword() {
  static SecureBytes password;
  return password;
}

}  // namespace

void Cr2LastPassword::Set(std::string_view password) {
  SecureBytes copy(password.size());
  if (!password.empty()) std::memcpy(copy.data(), password.data(), password.size());
  std::lock_guard<std::mutex> hold(LastPasswordLock());
  LastPassword() = std::move(copy);
}

bool Cr2LastPassword::Get(SecureBytes* password) {
  std::lock_guard<std::mutex> hold(LastPasswordLock());
  const SecureBytes& last = LastPassword();
  if (last.size() == 0) return false;
  SecureBytes copy(last.size());
  std::memcpy(copy.data(), last.data(), last.size());
  *password = std::move(copy);
  return true;
}

void Cr2LastPassword::Clear() {
  std::lock_guard<std::mutex> hold(LastPasswordLock());
  LastPassword() = SecureBytes();
}

}  // namespace ambrel
