#include "ambrel/stream.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "pipeline.h"
#include "plain_sink_run.h"

namespace ambrel {

namespace {

constexpr uint8_t kMagic[4] = {'A', 'M', 'B', 0x1A};
constexpr size_t kNonceSize = 12;
constexpr size_t kBatchBytes = 1 << 20;  // input read at a time

// Header offsets.
constexpr size_t kVersionAt = 4, kAlgorithmAt = 5, kExponentAt = 6, kReservedAt = 7;
constexpr size_t kSaltAt = 8, kKeyIdAt = 40;

constexpr size_t kWorkers = 2;  // batches sealed or opened at once; two sets of them are in memory

// Room for a batch: grown when a larger one comes (the content is not kept
// then), touched only as far as asked for, and wiped that far when it goes.
class Buffer {
 public:
  Buffer() = default;
  ~Buffer() { Release(); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  uint8_t* Get(size_t size) {
    if (size > capacity_) {
      Release();
      bytes_ = std::make_unique_for_overwrite<uint8_t[]>(size);
      capacity_ = size;
    }
    used_ = std::max(used_, size);
    return bytes_.get();
  }
  uint8_t* data() const { return bytes_.get(); }

 private:
  void Release() {
    if (bytes_) WipeMemory(bytes_.get(), used_);
    bytes_.reset();
    capacity_ = used_ = 0;
  }

  std::unique_ptr<uint8_t[]> bytes_;
  size_t capacity_ = 0, used_ = 0;
};

// The file key: HKDF of the box key with the header's salt.
bool DeriveFileKey(const BoxKey& key, const uint8_t header[kStreamHeaderSize], SecureBytes* fileKey) {
  *fileKey = SecureBytes(32);
  return HkdfSha256(ByteView(key.key(), BoxKey::kKeySize), ByteView(header + kSaltAt, kStreamSaltSize),
                    AsBytes("ambrel stream v1"), fileKey->data(), fileKey->size());
}

// An AES-256-GCM handle keyed with the file key; each batch worked on at once
// has its own.
class ChunkCipher {
 public:
  // Keys the handle on first use.
  bool Ready(const SecureBytes& fileKey, const uint8_t header[kStreamHeaderSize]) {
    if (keyed_) return true;
    header_ = header;
    keyed_ = handle_.Open() && !gcry_cipher_setkey(h(), fileKey.data(), fileKey.size());
    return keyed_;
  }

  // plain (size bytes) -> out (size + tag).
  bool Seal(uint64_t counter, bool last, const uint8_t* plain, size_t size, uint8_t* out) {
    return Start(counter, last) && !gcry_cipher_encrypt(h(), out, size, plain, size) &&
           !gcry_cipher_gettag(h(), out + size, kStreamTagSize);
  }

  // sealed (size bytes, tag included) -> out (size - tag); true when authentic.
  bool Open(uint64_t counter, bool last, const uint8_t* sealed, size_t size, uint8_t* out) {
    const size_t n = size - kStreamTagSize;
    return Start(counter, last) && !gcry_cipher_decrypt(h(), out, n, sealed, n) &&
           !gcry_cipher_checktag(h(), sealed + n, kStreamTagSize);
  }

 private:
  // Nonce: 11-byte big-endian chunk counter, then the last-chunk flag.
  bool Start(uint64_t counter, bool last) {
    uint8_t nonce[kNonceSize] = {};
    for (int i = 10; i >= 0 && counter; --i, counter >>= 8) nonce[i] = static_cast<uint8_t>(counter);
    nonce[11] = last ? 1 : 0;
    return !gcry_cipher_setiv(h(), nonce, sizeof nonce) &&
           !gcry_cipher_authenticate(h(), header_, kStreamHeaderSize);
  }
  gcry_cipher_hd_t h() const { return handle_.get(); }

  GcmHandle handle_;
  bool keyed_ = false;
  const uint8_t* header_ = nullptr;
};

// Hands out the input in batches of whole units and keeps one byte of
// look-ahead, so that it is known whether a batch ends the input: a batch that
// does not end it holds only whole units; the last batch holds the rest.
// Batches start at one unit and double up to maxUnits, so that small inputs
// cost little memory.
class BatchReader {
 public:
  BatchReader(ByteSource& source, size_t unit, size_t maxUnits)
      : source_(source), unit_(unit), maxUnits_(maxUnits) {}

  // The next batch into `into`, from its start.
  bool Next(Buffer& into, size_t* size, bool* end) {
    const size_t capacity = units_ * unit_ + 1;
    uint8_t* buffer = into.Get(capacity);
    size_t have = 0;
    if (carry_) buffer[have++] = std::exchange(carried_, 0);
    size_t got = 0;
    if (!source_.Read(buffer + have, capacity - have, &got)) return false;
    have += got;
    carry_ = have == capacity;
    if (carry_) {
      carried_ = buffer[capacity - 1];
      units_ = std::min(units_ * 2, maxUnits_);
    }
    *size = carry_ ? capacity - 1 : have;
    *end = !carry_;
    return true;
  }

 private:
  ByteSource& source_;
  const size_t unit_, maxUnits_;
  size_t units_ = 1;
  bool carry_ = false;
  uint8_t carried_ = 0;
};

// One batch on its way through the pipeline (pipeline.h): read into `in`,
// sealed or opened into `out` by a crew thread, written from `out`.
struct Slot {
  Buffer in, out;
  size_t size = 0, outSize = 0;
  uint64_t counter = 0;  // of the batch's first chunk
  bool end = false;      // the batch ends the input
  ChunkCipher cipher;
};

size_t UnitsPerBatch(size_t unit) { return std::max<size_t>(1, kBatchBytes / unit); }

bool Cancelled(const StreamOptions& options) {
  return options.cancel && options.cancel->load(std::memory_order_relaxed);
}

void Report(const StreamOptions& options, uint64_t done) {
  if (options.progress) options.progress(done);
}

StreamResult Fail(StreamError error, uint64_t plainBytes = 0) { return {error, plainBytes}; }

// A chunk failed its tag. When it is full-sized and verifies with the other
// last-chunk flag, the stream was cut right after it (it was not the final
// chunk) or has bytes appended (it was); anything else is damage.
StreamError ClassifyFailure(ChunkCipher& cipher, uint64_t counter, bool last, const uint8_t* sealed,
                            size_t size, size_t fullSize, uint8_t* out) {
  if (size == fullSize && cipher.Open(counter, !last, sealed, size, out))
    return last ? StreamError::Truncated : StreamError::TrailingData;
  return StreamError::Corrupt;
}

// Seals (plain in, sealed out) or opens (sealed in, plain out) the body of a
// stream after its header, in units of a chunk (sealing) or a sealed chunk
// (opening), through the pipeline: batches are read and written here and
// worked on by the crew. The counts are of the batches written: input
// consumed and output made; progress reports the input, from inputBefore on.
struct BodyCounts {
  uint64_t in = 0, out = 0;
};
StreamError RunBody(bool sealing, const SecureBytes& fileKey, const uint8_t header[kStreamHeaderSize],
                    size_t unit, ByteSource& in, ByteSink& out, const StreamOptions& options,
                    uint64_t inputBefore, BodyCounts* counts) {
  BatchReader reader(in, unit, UnitsPerBatch(unit));
  uint64_t counter = 0;
  bool end = false;
  const auto read = [&](Slot* set, size_t max, size_t* count) {
    for (; *count < max && !end; ++*count) {
      if (Cancelled(options)) return StreamError::Cancelled;
      Slot& slot = set[*count];
      if (!reader.Next(slot.in, &slot.size, &end)) return StreamError::ReadFailed;
      // Sealing, an empty input is one empty last chunk; opening, every stream
      // has a last chunk.
      if (!sealing && end && slot.size == 0) return StreamError::Truncated;
      const size_t chunks = std::max<size_t>(sealing ? 1 : 0, (slot.size + unit - 1) / unit);
      slot.counter = counter;
      slot.end = end;
      slot.out.Get(slot.size + (sealing ? chunks * kStreamTagSize : 0));  // here, not on a crew thread
      counter += chunks;
    }
    return StreamError::Ok;
  };
  const auto work = [&](Slot& slot, uint64_t) {
    if (!slot.cipher.Ready(fileKey, header)) return StreamError::CryptoFailure;
    const uint8_t* data = slot.in.data();
    uint8_t* o = slot.out.data();
    uint64_t c = slot.counter;
    size_t pos = 0;
    do {
      if (Cancelled(options)) return StreamError::Cancelled;
      const size_t n = std::min(unit, slot.size - pos);
      const bool last = slot.end && pos + n == slot.size;
      if (sealing) {
        if (!slot.cipher.Seal(c, last, data + pos, n, o)) return StreamError::CryptoFailure;
        o += n + kStreamTagSize;
      } else {
        if (n < kStreamTagSize) return StreamError::Truncated;  // no chunk is shorter than its tag
        if (!slot.cipher.Open(c, last, data + pos, n, o))
          return ClassifyFailure(slot.cipher, c, last, data + pos, n, unit, o);
        o += n - kStreamTagSize;
      }
      pos += n;
      ++c;
    } while (pos < slot.size);
    slot.outSize = static_cast<size_t>(o - slot.out.data());
    return StreamError::Ok;
  };
  const auto write = [&](Slot* set, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      // Also here: a cancel that comes once every batch is read and worked on
      // still stops the stream before its output is complete.
      if (Cancelled(options)) return StreamError::Cancelled;
      if (!out.Write(set[i].out.data(), set[i].outSize)) return StreamError::WriteFailed;
      counts->out += set[i].outSize;
      counts->in += set[i].size;
      Report(options, inputBefore + counts->in);
    }
    return StreamError::Ok;
  };
  Slot sets[2][kWorkers];
  return detail::RunPipeline<Slot, kWorkers, StreamError>(sets, kWorkers, kWorkers, read, work, write);
}

}  // namespace

const char* StreamErrorText(StreamError error) {
  switch (error) {
    case StreamError::Ok:
      return "The file was processed successfully.";
    case StreamError::NotAmbrel:
      return "The file is not an Ambrel file.";
    case StreamError::Unsupported:
      return "The file was written by a newer version of Ambrel or in a form this version does not support.";
    case StreamError::WrongBox:
      return "The file belongs to another box.";
    case StreamError::NoKey:
      return "The box is not unlocked: no key is available for the file.";
    case StreamError::Corrupt:
      return "The file is damaged: its content failed the integrity check.";
    case StreamError::Truncated:
      return "The file is incomplete: it ends before its last part.";
    case StreamError::TrailingData:
      return "The file is damaged: unexpected data follows its end.";
    case StreamError::Cancelled:
      return "The operation was cancelled.";
    case StreamError::ReadFailed:
      return "The file could not be read.";
    case StreamError::WriteFailed:
      return "The result could not be written.";
    case StreamError::CryptoFailure:
      return "The cryptographic library reported an internal failure.";
  }
  return "Unknown error.";
}

bool MemorySource::Read(uint8_t* data, size_t want, size_t* got) {
  *got = std::min(want, bytes_.size());
  if (*got) std::memcpy(data, bytes_.data(), *got);
  bytes_ = bytes_.subspan(*got);
  return true;
}

bool VectorSink::Write(const uint8_t* data, size_t size) {
  out_->insert(out_->end(), data, data + size);
  return true;
}

StreamError ParseStreamHeader(ByteView bytes, StreamHeader* header) {
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    return StreamError::NotAmbrel;
  if (bytes.size() < kStreamHeaderSize) return StreamError::Truncated;
  const uint8_t exponent = bytes[kExponentAt];
  if (bytes[kVersionAt] != kStreamVersion || bytes[kAlgorithmAt] != kStreamAesGcmHkdf ||
      exponent < kMinChunkExponent || exponent > kMaxChunkExponent || bytes[kReservedAt] != 0)
    return StreamError::Unsupported;
  header->version = bytes[kVersionAt];
  header->algorithm = bytes[kAlgorithmAt];
  header->chunkExponent = exponent;
  std::memcpy(header->salt.data(), bytes.data() + kSaltAt, kStreamSaltSize);
  std::memcpy(header->keyId.data(), bytes.data() + kKeyIdAt, BoxKey::kIdSize);
  return StreamError::Ok;
}

namespace {

StreamError ReadHeader(ByteSource& source, uint8_t raw[kStreamHeaderSize], StreamHeader* header) {
  size_t got = 0;
  if (!source.Read(raw, kStreamHeaderSize, &got)) return StreamError::ReadFailed;
  return ParseStreamHeader(ByteView(raw, got), header);
}

}  // namespace

StreamError PeekHeader(ByteSource& source, StreamHeader* header) {
  uint8_t raw[kStreamHeaderSize];
  return ReadHeader(source, raw, header);
}

uint64_t StoredSizeFromPlain(uint64_t plainSize, unsigned chunkExponent) {
  const uint64_t chunk = uint64_t{1} << chunkExponent;
  const uint64_t chunks = std::max<uint64_t>(1, plainSize / chunk + (plainSize % chunk != 0));
  return kStreamHeaderSize + plainSize + chunks * kStreamTagSize;
}

bool PlainSizeFromStored(uint64_t storedSize, unsigned chunkExponent, uint64_t* plainSize) {
  if (chunkExponent < kMinChunkExponent || chunkExponent > kMaxChunkExponent ||
      storedSize < kStreamHeaderSize + kStreamTagSize) {
    return false;
  }
  const uint64_t chunk = uint64_t{1} << chunkExponent;
  const uint64_t sealedChunk = chunk + kStreamTagSize;
  const uint64_t body = storedSize - kStreamHeaderSize;
  // Every chunk but the last is full, so the body says how many there are.
  const uint64_t chunks = body / sealedChunk + (body % sealedChunk != 0);
  const uint64_t plain = body - chunks * kStreamTagSize;
  // Only an empty file has an empty final chunk.
  if (chunks > 1 && plain <= (chunks - 1) * chunk) return false;
  if (plainSize) *plainSize = plain;
  return true;
}

namespace detail {

StreamResult EncryptStreamWithSalt(const BoxKey& key, const uint8_t salt[kStreamSaltSize], ByteSource& plain,
                                   ByteSink& sealed, const StreamOptions& options) {
  if (!key.valid()) return Fail(StreamError::NoKey);
  if (options.chunkExponent < kMinChunkExponent || options.chunkExponent > kMaxChunkExponent)
    return Fail(StreamError::Unsupported);
  uint8_t header[kStreamHeaderSize] = {};
  std::memcpy(header, kMagic, sizeof kMagic);
  header[kVersionAt] = kStreamVersion;
  header[kAlgorithmAt] = kStreamAesGcmHkdf;
  header[kExponentAt] = static_cast<uint8_t>(options.chunkExponent);
  std::memcpy(header + kSaltAt, salt, kStreamSaltSize);
  std::memcpy(header + kKeyIdAt, key.id(), BoxKey::kIdSize);

  SecureBytes fileKey;
  if (!DeriveFileKey(key, header, &fileKey)) return Fail(StreamError::CryptoFailure);
  if (!sealed.Write(header, sizeof header)) return Fail(StreamError::WriteFailed);
  BodyCounts counts;
  const StreamError error =
      RunBody(true, fileKey, header, size_t{1} << options.chunkExponent, plain, sealed, options, 0, &counts);
  return {error, counts.in};
}

}  // namespace detail

StreamResult EncryptStream(const BoxKey& key, ByteSource& plain, ByteSink& sealed,
                           const StreamOptions& options) {
  uint8_t salt[kStreamSaltSize];
  RandomBytes(salt, sizeof salt, RandomKind::Nonce);  // must be unique, need not be a key
  return detail::EncryptStreamWithSalt(key, salt, plain, sealed, options);
}

namespace {

StreamResult Decrypt(const BoxKey& key, ByteSource& sealed, ByteSink& plain, const StreamOptions& options) {
  if (!key.valid()) return Fail(StreamError::NoKey);
  uint8_t raw[kStreamHeaderSize];
  StreamHeader header;
  if (const StreamError error = ReadHeader(sealed, raw, &header); error != StreamError::Ok)
    return Fail(error);
  if (std::memcmp(header.keyId.data(), key.id(), BoxKey::kIdSize) != 0) return Fail(StreamError::WrongBox);

  SecureBytes fileKey;
  if (!DeriveFileKey(key, raw, &fileKey)) return Fail(StreamError::CryptoFailure);
  const size_t unit = (size_t{1} << header.chunkExponent) + kStreamTagSize;
  BodyCounts counts;
  const StreamError error =
      RunBody(false, fileKey, raw, unit, sealed, plain, options, kStreamHeaderSize, &counts);
  return {error, counts.out};
}

}  // namespace

StreamResult DecryptStream(const BoxKey& key, ByteSource& sealed, PlainSink& plain,
                           const StreamOptions& options) {
  detail::PlainSinkRun run(plain);
  StreamResult result = Decrypt(key, sealed, run, options);
  if (!run.Finish(result.ok()) && result.ok()) result.error = StreamError::WriteFailed;
  return result;
}

StreamResult EncryptBuffer(const BoxKey& key, ByteView plain, std::vector<uint8_t>* sealed,
                           const StreamOptions& options) {
  MemorySource source(plain);
  VectorSink sink(sealed);
  return EncryptStream(key, source, sink, options);
}

StreamResult DecryptBuffer(const BoxKey& key, ByteView sealed, std::vector<uint8_t>* plain,
                           const StreamOptions& options) {
  MemorySource source(sealed);
  PlainBuffer sink(plain);
  return DecryptStream(key, source, sink, options);
}

}  // namespace ambrel
