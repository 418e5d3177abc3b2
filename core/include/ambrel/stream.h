// The stored-file format (".amb"): a streaming AEAD. A 56-byte header (magic,
// version, algorithm, chunk size, a fresh random salt and the box key's id) is
// followed by the content in chunks of 64 KiB, each sealed with AES-256-GCM
// under a per-file key derived from the box key and the salt. Changed,
// reordered, cut or extended files fail; docs/formats.md has the byte layout.
//
// Memory stays bounded (a few MiB) whatever the file size. Decryption hands a
// chunk's plaintext on only after its tag verified, but an error can come after
// earlier chunks went out: it writes into a PlainSink (ambrel/plain_sink.h),
// which it commits only when the whole stream decrypted without error.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "ambrel/crypto.h"
#include "ambrel/plain_sink.h"

namespace ambrel {

constexpr size_t kStreamHeaderSize = 56;
constexpr size_t kStreamSaltSize = 32;
constexpr size_t kStreamTagSize = 16;
constexpr uint8_t kStreamVersion = 1;
constexpr uint8_t kStreamAesGcmHkdf = 1;        // AES-256-GCM, file key by HKDF-SHA256
constexpr unsigned kDefaultChunkExponent = 16;  // 64 KiB
constexpr unsigned kMinChunkExponent = 12;
constexpr unsigned kMaxChunkExponent = 20;

enum class StreamError {
  Ok,
  NotAmbrel,     // no Ambrel magic, or fewer bytes than it
  Unsupported,   // version, algorithm or chunk size unknown to this program
  WrongBox,      // sealed with another box's key
  NoKey,         // no box key at hand
  Corrupt,       // a chunk failed authentication
  Truncated,     // the stream ends before its final chunk
  TrailingData,  // bytes after the final chunk
  Cancelled,
  ReadFailed,
  WriteFailed,
  CryptoFailure,  // libgcrypt refused to work
};

// A clear English sentence for messages and logs.
const char* StreamErrorText(StreamError error);

struct StreamResult {
  StreamError error = StreamError::Ok;
  uint64_t plainBytes = 0;  // plaintext bytes read (encrypting) or written (decrypting)
  bool ok() const { return error == StreamError::Ok; }
};

// Input of a stream. Read fills up to `want` bytes and sets `got`; got < want
// only at the end of the data (a short read means end). False on an I/O error.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual bool Read(uint8_t* data, size_t want, size_t* got) = 0;
};

// Output of a stream; false on an I/O error.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool Write(const uint8_t* data, size_t size) = 0;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(ByteView bytes) : bytes_(bytes) {}
  bool Read(uint8_t* data, size_t want, size_t* got) override;

 private:
  ByteView bytes_;
};

class VectorSink : public ByteSink {
 public:
  explicit VectorSink(std::vector<uint8_t>* out) : out_(out) {}
  bool Write(const uint8_t* data, size_t size) override;

 private:
  std::vector<uint8_t>* out_;
};

struct StreamOptions {
  // Called after each batch of chunks with the input bytes consumed so far.
  std::function<void(uint64_t bytesDone)> progress;
  // Checked before every chunk is worked on and every batch is written out;
  // when set the stream stops with Cancelled.
  const std::atomic<bool>* cancel = nullptr;
  // Writing only: chunks of 2^chunkExponent bytes (12..20).
  unsigned chunkExponent = kDefaultChunkExponent;
};

struct StreamHeader {
  uint8_t version = 0;
  uint8_t algorithm = 0;
  uint8_t chunkExponent = 0;
  std::array<uint8_t, kStreamSaltSize> salt{};
  std::array<uint8_t, BoxKey::kIdSize> keyId{};
};

// Checks the first bytes of a stream: NotAmbrel, Truncated (magic complete but
// header cut), Unsupported or Ok.
StreamError ParseStreamHeader(ByteView bytes, StreamHeader* header);
// Reads and checks the header from a source (which box a file belongs to);
// the source is left just after the header.
StreamError PeekHeader(ByteSource& source, StreamHeader* header);

// Sizes from the layout alone, without a key: a stored file of a plaintext of
// P bytes in chunks of 2^e bytes is 56 + P + 16 * max(1, ceil(P / 2^e)) bytes.
// StoredSizeFromPlain gives that size (the exponent must be 12..20).
// PlainSizeFromStored goes back: false when no plaintext gives storedSize (the
// file was cut or extended, or is no stored file) or the exponent is unknown.
uint64_t StoredSizeFromPlain(uint64_t plainSize, unsigned chunkExponent);
bool PlainSizeFromStored(uint64_t storedSize, unsigned chunkExponent, uint64_t* plainSize);

StreamResult EncryptStream(const BoxKey& key, ByteSource& plain, ByteSink& sealed,
                           const StreamOptions& options = {});
// Commits plain when the whole stream decrypted, else discards it; a commit
// that fails is WriteFailed.
StreamResult DecryptStream(const BoxKey& key, ByteSource& sealed, PlainSink& plain,
                           const StreamOptions& options = {});

StreamResult EncryptBuffer(const BoxKey& key, ByteView plain, std::vector<uint8_t>* sealed,
                           const StreamOptions& options = {});
// *plain gets the plaintext appended only when the whole stream decrypted.
StreamResult DecryptBuffer(const BoxKey& key, ByteView sealed, std::vector<uint8_t>* plain,
                           const StreamOptions& options = {});

namespace detail {
// Encryption with a given salt, for reproducible test vectors only: a salt
// used twice with the same box key reuses nonces.
StreamResult EncryptStreamWithSalt(const BoxKey& key, const uint8_t salt[kStreamSaltSize], ByteSource& plain,
                                   ByteSink& sealed, const StreamOptions& options);
}  // namespace detail

}  // namespace ambrel
