// The password-encrypted file (".cr2"): the encrypted data, exactly as long as
// the plain file, followed by a 1072-byte record, so a file is always its plain
// size plus 1072 bytes. docs/formats.md has the byte layout and test vectors.
//
//   password(s) --Argon2id, salt and cost from the record--> password key
//   password key --HKDF--> key-encryption key and key-check value
//   random 256-bit file key, stored only wrapped (AES key wrap)
//   file key --HKDF--> data key, name key, MAC key
//   data: pieces of 10 MiB, each AES-256-GCM under the data key with the
//         piece index as nonce; the GCM tags are not stored (the data keeps
//         the plain size) but go into the content tag (HMAC over the piece
//         tags and the record), which sits in the record
//   path and time stamp: AES-256-CTR under the name key, covered by the
//         record tag (HMAC over the record)
//
// Reading a file, step by step (the Windows side runs the same steps around
// its password dialog):
//   1. FindCr2Record on the file's last bytes: where the record is, or why
//      there is none (an older 808-byte trailer is converted in memory by
//      ConvertOldCr2Record; the file is rewritten in the new form only after
//      the converted record opened with the password in step 3);
//   2. ParseCr2Record and CheckCr2FileSize: everything that needs no key;
//   3. Cr2PasswordKey::ForRecord (Argon2id, about half a second) unless a key
//      the caller kept Fits(); Cr2FileKey::Open tells a wrong password from a
//      damaged record and hands out the path and time stamp;
//   4. DecryptCr2 over the whole file into a PlainSink (ambrel/plain_sink.h),
//      e.g. a temporary sibling of the plain file. Its verdict comes at the
//      end: plaintext exists before the content tag is checked, so DecryptCr2
//      commits the sink (the sibling takes the plain file's name) only when
//      the whole file authenticated and discards it (wiped) otherwise. (One
//      pass, not verify-then-decrypt: reading a large file twice would double
//      the time; with a sink of nullptr DecryptCr2 only verifies.)
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ambrel/crypto.h"
#include "ambrel/plain_sink.h"
#include "ambrel/stream.h"

namespace ambrel {

constexpr uint32_t kCr2Version = 9507;
constexpr uint32_t kCr2Algorithm = 107;  // the crypt library's algorithm value
constexpr uint32_t kCr2KeyLength = 32;   // file key bytes
// How the data is protected: 1 is the AES-256-GCM pieces above. Files with 0,
// AES-256-CTR pieces with HMAC-SHA256 tags, are no longer read (Unsupported).
constexpr uint32_t kCr2Scheme = 1;
constexpr uint32_t kCr2CheckLength = 16;  // key-check value bytes
constexpr uint32_t kCr2WrappedKeyLength = 32 + kKeyWrapOverhead;
constexpr uint32_t kCr2KdfArgon2id = 1;
// Flags: how the password was given. The four-eye flag is set by the writer
// when two passwords made the key; the others are stored as the caller says.
constexpr uint32_t kCr2FlagSecure = 1;
constexpr uint32_t kCr2FlagRestCrypt = 2;
constexpr uint32_t kCr2FlagFourEye = 4;
constexpr uint32_t kCr2KnownFlags = kCr2FlagSecure | kCr2FlagRestCrypt | kCr2FlagFourEye;

constexpr size_t kCr2PieceSize = 10 * 1024 * 1024;  // 10,485,760
// Pieces are read, worked on and written in parts of this size.
constexpr size_t kCr2PartSize = 1024 * 1024;
static_assert(kCr2PieceSize % kCr2PartSize == 0);
constexpr size_t kCr2SaltSize = 32;
constexpr size_t kCr2TagSize = 32;

// The 128-byte check block field: all a reader needs to check a password.
struct Cr2PasswordCheck {
  uint8_t value[16];   // key-check value
  uint32_t kdf;        // kCr2KdfArgon2id
  uint32_t passes;     // Argon2id t
  uint32_t memoryKib;  // Argon2id m
  uint32_t lanes;      // Argon2id p
  uint8_t salt[kCr2SaltSize];
  uint8_t unused[64];  // zero
};
static_assert(sizeof(Cr2PasswordCheck) == 128);

// The 256-byte wrapped-key field: the wrapped file key and the two tags that
// the file key checks.
struct Cr2KeyBlock {
  uint8_t wrappedKey[kCr2WrappedKeyLength];
  uint8_t recordTag[kCr2TagSize];
  uint8_t contentTag[kCr2TagSize];
  uint8_t unused[152];  // zero
};
static_assert(sizeof(Cr2KeyBlock) == 256);

// The record at the end of a ".cr2" file. Integers are little-endian.
struct Cr2Record {
  uint32_t version;        // kCr2Version
  uint32_t recordSize;     // 1072: identifies the layout
  uint32_t algorithm;      // kCr2Algorithm
  uint32_t keyLength;      // kCr2KeyLength
  uint32_t flags;          // kCr2Flag*; other bits zero
  uint32_t scheme;         // kCr2Scheme
  uint64_t plainSize;      // bytes of plain data before the record
  uint8_t path[511];       // encrypted: UTF-8 path at encryption time, a zero byte ends it
  uint8_t timeStamp[129];  // encrypted: UTF-8 time stamp text, a zero byte ends it
  Cr2PasswordCheck check;
  uint32_t checkLength;  // kCr2CheckLength
  Cr2KeyBlock key;
  uint32_t wrappedKeyLength;  // kCr2WrappedKeyLength
  uint32_t smartCard;         // non-zero: the password is kept on a smart card
  uint8_t reserved2[4];       // zero
};
static_assert(sizeof(Cr2Record) == 1072);
static_assert(offsetof(Cr2Record, recordSize) == 4);
static_assert(offsetof(Cr2Record, algorithm) == 8);
static_assert(offsetof(Cr2Record, keyLength) == 12);
static_assert(offsetof(Cr2Record, flags) == 16);
static_assert(offsetof(Cr2Record, scheme) == 20);
static_assert(offsetof(Cr2Record, plainSize) == 24);
static_assert(offsetof(Cr2Record, path) == 32);
static_assert(offsetof(Cr2Record, timeStamp) == 543);
static_assert(offsetof(Cr2Record, check) == 672);
static_assert(offsetof(Cr2Record, checkLength) == 800);
static_assert(offsetof(Cr2Record, key) == 804);
static_assert(offsetof(Cr2Record, wrappedKeyLength) == 1060);
static_assert(offsetof(Cr2Record, smartCard) == 1064);
static_assert(offsetof(Cr2Record, reserved2) == 1068);
static_assert(std::endian::native == std::endian::little);

// The older 808-byte layout of the same record: a shorter path field and a
// 32-bit plain size. It is read only to be converted.
struct Cr2OldRecord {
  uint32_t version;
  uint32_t recordSize;  // 808
  uint32_t algorithm;
  uint32_t keyLength;
  uint32_t flags;
  uint32_t plainSize;
  uint8_t path[256];
  uint8_t timeStamp[129];
  uint8_t check[128];
  uint8_t reserved[3];
  uint32_t checkLength;
  uint8_t key[256];
  uint32_t wrappedKeyLength;
  uint32_t smartCard;
};
static_assert(sizeof(Cr2OldRecord) == 808);
static_assert(offsetof(Cr2OldRecord, plainSize) == 20);
static_assert(offsetof(Cr2OldRecord, path) == 24);
static_assert(offsetof(Cr2OldRecord, timeStamp) == 280);
static_assert(offsetof(Cr2OldRecord, check) == 409);
static_assert(offsetof(Cr2OldRecord, reserved) == 537);
static_assert(offsetof(Cr2OldRecord, checkLength) == 540);
static_assert(offsetof(Cr2OldRecord, key) == 544);
static_assert(offsetof(Cr2OldRecord, wrappedKeyLength) == 800);
static_assert(offsetof(Cr2OldRecord, smartCard) == 804);

constexpr size_t kCr2RecordSize = sizeof(Cr2Record);
constexpr size_t kCr2OldRecordSize = sizeof(Cr2OldRecord);
// How many of a file's last bytes FindCr2Record looks at.
constexpr size_t kCr2TailSize = 2 * kCr2RecordSize;
// The largest plain file: the ".cr2" file must stay below 2^63 bytes.
constexpr uint64_t kCr2MaxPlainSize = (uint64_t{1} << 63) - 1 - kCr2RecordSize;
// The longest path and time stamp the record holds, in UTF-8 bytes.
constexpr size_t kCr2MaxPathBytes = sizeof(Cr2Record::path) - 1;
constexpr size_t kCr2MaxTimeStampBytes = sizeof(Cr2Record::timeStamp) - 1;

enum class Cr2Error {
  Ok,
  NotCr2,       // no record at the end of the file
  Unsupported,  // a record of another scheme or a newer version
  Damaged,      // a record field out of bounds or changed
  Truncated,    // the file is shorter than its plain size plus the record
  Extended,     // the file is longer than that
  WrongPassword,
  Corrupt,            // the content failed its tag: changed, or not this record's data
  InvalidPassword,    // writing: an empty password, or one with a zero byte
  InvalidParameters,  // writing: Argon2id cost out of bounds
  InfoDoesNotFit,     // writing: path or time stamp too long or holding a zero byte
  TooLarge,           // writing: more than kCr2MaxPlainSize bytes
  Cancelled,
  ReadFailed,
  WriteFailed,
  CryptoFailure,  // libgcrypt failed, e.g. could not get the Argon2 memory
  TooCostly,      // reading: the record's Argon2id cost is beyond KdfParamsTooCostly (keyfile.h)
};
// A clear English sentence for messages and logs.
const char* Cr2ErrorText(Cr2Error error);

// "WRONG FILELENGHT! Size should be: %I64d BYTES | Internalsize is: %I64d BYTES!"
// with the file size less 1072 and the record's plain size.
std::string Cr2LengthMessage(uint64_t fileSize, uint64_t plainSize);

struct Cr2Found {
  bool old = false;        // an 808-byte trailer: convert before reading on
  uint64_t plainSize = 0;  // the record's plain size (also for Truncated and Extended)
};
// Where the record of a file is, from the file's last min(fileSize,
// kCr2TailSize) bytes: Ok when the last 1072 bytes have the size field 1072,
// or else the last 808 bytes have 808 (found->old). A record that starts
// elsewhere among those bytes means a cut or extended file: Truncated or
// Extended, with its plain size for the length message. Otherwise NotCr2.
Cr2Error FindCr2Record(ByteView tail, uint64_t fileSize, Cr2Found* found);

// The 1072-byte form of an 808-byte trailer, field by field; nothing else
// changes, so the tags stay valid and no password is needed. fileSize is the
// size of the file that ends with it (its plain size plus 808). Refused:
// NotCr2 (no 808 size field), Unsupported (its reserved bytes are not zero),
// Truncated or Extended (the file size does not fit its plain size). The
// scheme field, which the older layout lacks, is set to kCr2Scheme: a record
// of another scheme then fails its record tag when opened (Damaged). The
// caller rewrites the file (data and new record as a new file that replaces
// the old one atomically) only after the converted record opened with the
// password; a file that does not open is left as it is.
Cr2Error ConvertOldCr2Record(ByteView old, uint64_t fileSize, uint8_t out[kCr2RecordSize]);

// Reads 1072 bytes and checks all that needs no key: NotCr2, Unsupported,
// Damaged (Argon2id cost below the minimum, plain size too large) or TooCostly
// (the cost asks for more work than a reader gives, keyfile.h).
Cr2Error ParseCr2Record(ByteView bytes, Cr2Record* record);

// Truncated or Extended unless fileSize is the plain size plus 1072.
Cr2Error CheckCr2FileSize(const Cr2Record& record, uint64_t fileSize);

// How a caller waits for a derivation it may cancel (Cr2PasswordKey::ForRecord).
struct Cr2Wait {
  const std::atomic<bool>* cancel = nullptr;  // none: the derivation runs on the calling thread
  std::function<void()> tick;                 // while waiting, e.g. to look at a Cancel button
};

struct Cr2Password;
class Cr2PasswordKey;
namespace detail {
Cr2Error PasswordKeyWithSalt(const Cr2Password& password, const KdfParams& params, const uint8_t* salt,
                             Cr2PasswordKey* out, const Cr2Wait& wait = {});
}  // namespace detail

// The password of a file: one, or for four-eye files two (the first and the
// second person's, in this order). UTF-8, no normalisation, never empty, no
// zero bytes.
struct Cr2Password {
  std::string_view first;
  std::string_view second;  // empty unless four-eye
  bool fourEye() const { return !second.empty(); }
};

// The password key: Argon2id over the password(s) with a salt and a cost.
// Deriving takes about half a second, so one key serves all files of an
// operation (they share salt and cost; every file still has its own file
// key), and a reader keeps the keys it made and tries one that Fits() first.
class Cr2PasswordKey {
 public:
  Cr2PasswordKey() = default;  // empty: valid() is false
  // For writing: a fresh random salt. InvalidPassword, InvalidParameters
  // (cost outside the key file's bounds) or CryptoFailure.
  static Cr2Error Create(const Cr2Password& password, const KdfParams& params, Cr2PasswordKey* out);
  // For reading: the salt and cost of a parsed record. With a wait that can
  // cancel, Argon2id runs on a worker thread while the caller waits: wait.tick
  // is called about every 50 ms, and once *wait.cancel is set the call returns
  // Cancelled at once; the worker (libgcrypt cannot be stopped inside a
  // derivation) finishes alone and its key is wiped.
  static Cr2Error ForRecord(const Cr2Password& password, const Cr2Record& record, Cr2PasswordKey* out,
                            const Cr2Wait& wait = {});

  bool valid() const { return key_.size() != 0; }
  // Made with the record's salt and cost: Open can try it without a new derivation.
  bool Fits(const Cr2Record& record) const;
  const uint8_t* key() const { return key_.data(); }
  const uint8_t* salt() const { return salt_; }
  const KdfParams& params() const { return params_; }
  bool fourEye() const { return fourEye_; }

 private:
  friend Cr2Error detail::PasswordKeyWithSalt(const Cr2Password&, const KdfParams&, const uint8_t*,
                                              Cr2PasswordKey*, const Cr2Wait&);
  SecureBytes key_;
  uint8_t salt_[kCr2SaltSize] = {};
  KdfParams params_;
  bool fourEye_ = false;
};

// What a record tells once it is open, and what a writer puts into it.
struct Cr2Info {
  std::string path;       // UTF-8, at most kCr2MaxPathBytes
  std::string timeStamp;  // UTF-8, at most kCr2MaxTimeStampBytes
  bool secure = false;
  bool restCrypt = true;
  bool smartCard = false;
};

// An opened record: the file key's subkeys, the record and what it tells.
class Cr2FileKey {
 public:
  Cr2FileKey() = default;  // empty: valid() is false
  // WrongPassword (also for a key that does not fit the record), Damaged (the
  // password is right but the wrapped key, check value or record tag is not),
  // or CryptoFailure.
  static Cr2Error Open(const Cr2Record& record, const Cr2PasswordKey& key, Cr2FileKey* out);

  bool valid() const { return keys_.size() != 0; }
  const Cr2Record& record() const { return record_; }
  const Cr2Info& info() const { return info_; }
  const uint8_t* keys() const { return keys_.data(); }  // data, name and MAC key

 private:
  SecureBytes keys_;
  Cr2Record record_{};
  Cr2Info info_;
};

struct Cr2Options {
  // Called after each piece with the plain bytes done so far.
  std::function<void(uint64_t plainDone)> progress;
  // Checked before every part; when set the run stops with Cancelled.
  const std::atomic<bool>* cancel = nullptr;
  // 1: the calling thread does all the work. Otherwise (0: when there are
  // more than two processors) a thread of its own encrypts or decrypts each
  // part while the calling thread writes the part before it and reads the one
  // after it. Memory is two parts of 1 MiB either way.
  unsigned threads = 0;
};

struct Cr2Result {
  Cr2Error error = Cr2Error::Ok;
  uint64_t plainBytes = 0;  // plain bytes read (encrypting) or handed to the sink (decrypting)
  bool ok() const { return error == Cr2Error::Ok; }
};

// Encrypts plain (read to its end) with a fresh random file key and writes the
// data and then the record to out.
Cr2Result EncryptCr2(const Cr2PasswordKey& key, const Cr2Info& info, ByteSource& plain, ByteSink& out,
                     const Cr2Options& options = {});

// Reads a whole ".cr2" file from its start: the plain size's worth of data,
// then the very record that was opened, then nothing. Plaintext goes to the
// sink piece by piece (nothing when plain is nullptr: a check only); the
// result is Ok only when the content tag verified at the end and the sink
// then committed. Otherwise the sink is discarded: Truncated, Extended,
// Corrupt (content or trailing record changed), Cancelled, ReadFailed,
// WriteFailed (also a failed commit), CryptoFailure.
Cr2Result DecryptCr2(const Cr2FileKey& key, ByteSource& file, PlainSink* plain,
                     const Cr2Options& options = {});

// Whole files in memory, for tests and small tools.
Cr2Result EncryptCr2Buffer(const Cr2PasswordKey& key, const Cr2Info& info, ByteView plain,
                           std::vector<uint8_t>* file, const Cr2Options& options = {});
// Every step of reading in one: find (converting an 808-byte trailer),
// parse, size, password, open, decrypt. On any error *plain is left empty.
Cr2Result DecryptCr2Buffer(const Cr2Password& password, ByteView file, std::vector<uint8_t>* plain,
                           Cr2Info* info = nullptr, const Cr2Options& options = {});

// The process-wide last password: the single password that last opened or
// made a ".cr2" file, tried first for the next one (never for four-eye or
// smart-card files). Kept in libgcrypt's secure memory and wiped by Clear(),
// which every crypt-layer object calls when it ends. Thread-safe.
class Cr2LastPassword {
 public:
  static void Set(std::string_view password);
  static bool Get(SecureBytes* password);  // false when empty
  static void Clear();
};

namespace detail {
// PasswordKeyWithSalt (declared above) takes a given salt of kCr2SaltSize
// bytes; with a fixed file key below, for reproducible test vectors only: a
// file key used twice reuses the key stream.
// oldLayout writes the 808-byte trailer (path of at most 255 bytes, plain size
// below 4 GiB), as older files have it.
Cr2Result EncryptCr2WithFileKey(const Cr2PasswordKey& key, const uint8_t fileKey[kCr2KeyLength],
                                const Cr2Info& info, ByteSource& plain, ByteSink& out,
                                const Cr2Options& options, bool oldLayout = false);
}  // namespace detail

}  // namespace ambrel
