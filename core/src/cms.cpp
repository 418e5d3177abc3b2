// CMS messages: SignedData and EnvelopedData written and read in pieces with
// libksba, hashed and encrypted with libgcrypt (ambrel/cms.h).
//
// libksba pulls a message it parses from a reader and pushes the content to a
// writer; building, it pushes everything to a writer and lets us write the
// content between its header and trailer. So writing nests naturally (the
// signed layer's output is the enveloped layer's input). Reading a message
// inside another needs both to pull: the inner one runs on a second thread
// that reads the outer one's content through a bounded pipe.
#include "ambrel/cms.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "cms_ksba.h"
#include "plain_sink_run.h"

namespace ambrel {

using namespace cms;

namespace {

// A multiple of 16, so full pieces encrypt in CBC without padding; CbcDecryptor also flushes at
// this size.
constexpr size_t kPiece = 64 * 1024;         // content read and encrypted at a time
// The outer layer's writes block while this much content waits for the inner reader.
constexpr size_t kPipeSize = 1024 * 1024;    // between an outer and an inner layer
// 1 << 20 bytes.
constexpr uint64_t kProgressStep = 1 << 20;  // progress calls at most once a MiB
// ContentRoute nests only while depth + 1 stays below this, so only a top-level layer gets an
// inner reader; content of the inner one goes straight to the output.
constexpr int kMaxDepth = 2;                 // signed inside enveloped, or the other way round
constexpr size_t kMaxSigners = 64;
constexpr size_t kMaxCertificates = 256;

constexpr char kOidSha256[] = "2.16.840.1.101.3.4.2.1";
constexpr char kOidAes256Cbc[] = "2.16.840.1.101.3.4.1.42";
constexpr char kOidContentType[] = "1.2.840.113549.1.9.3";

// ---------------------------------------------------------------- plumbing

// A ByteSource as libksba's reader, read in pieces of its own.
class SourceFeed {
 public:
  // Only the outermost layer reports progress, so input bytes are not counted twice.
  SourceFeed(ByteSource& source, const CmsOptions& options, bool reportProgress)
      : source_(source), options_(options), report_(reportProgress), buffer_(kPiece) {}

  static int Callback(void* arg, char* buffer, size_t count, size_t* nread) {
    return static_cast<SourceFeed*>(arg)->Read(reinterpret_cast<uint8_t*>(buffer), count, nread);
  }

  bool failed() const { return failed_; }
  bool cancelled() const { return cancelled_; }
  // Lets LayerParser::Next tell a cut input (Truncated) from damaged content.
  bool atEnd() const { return end_ && at_ == filled_; }
  uint64_t consumed() const { return consumed_; }

 private:
  // Every refusal returns -1, the same as the end of input, so failed_ and cancelled_ tell
  // libksba's caller which it was.
  int Read(uint8_t* out, size_t count, size_t* nread) {
    *nread = 0;
    if (!out || failed_ || cancelled_) return -1;
    if (count == 0) return 0;
    if (at_ == filled_) {
      // After a short read drained from the buffer, each later call reports the end without
      // reading the source again.
      if (end_) return -1;
      // Cancel is checked only when refilling, once per kPiece bytes.
      if (options_.cancel && options_.cancel->load()) {
        cancelled_ = true;
        return -1;
      }
      size_t got = 0;
      if (!source_.Read(buffer_.data(), buffer_.size(), &got)) {
        failed_ = true;
        return -1;
      }
      // A short read marks the end; a read of zero bytes ends at once.
      end_ = got < buffer_.size();
      at_ = 0;
      filled_ = got;
      if (got == 0) return -1;
    }
    // A request larger than what is buffered gets a short count; the next call refills.
    const size_t n = std::min(count, filled_ - at_);
    std::memcpy(out, buffer_.data() + at_, n);
    at_ += n;
    consumed_ += n;
    *nread = n;
    // Calls progress when consumed crosses a MiB boundary: going from 1,040,000 to 1,105,536 bytes
    // crosses 1,048,576, so one call.
    if (report_ && options_.progress && consumed_ / kProgressStep != (consumed_ - n) / kProgressStep)
      options_.progress(consumed_);
    return 0;
  }

  ByteSource& source_;
  const CmsOptions& options_;
  bool report_;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0, filled_ = 0;
  uint64_t consumed_ = 0;
  bool end_ = false, failed_ = false, cancelled_ = false;
};

// libksba's writer into a ByteSink that may be chosen later (when a parsed
// message tells what its content is).
class SinkFeed {
 public:
  explicit SinkFeed(ByteSink* sink = nullptr) : sink_(sink) {}
  void set(ByteSink* sink) { sink_ = sink; }
  bool failed() const { return failed_; }

  static int Callback(void* arg, const void* data, size_t size) {
    auto* self = static_cast<SinkFeed*>(arg);
    // Empty writes succeed even before a sink is set.
    if (size == 0) return 0;
    // failed_ lets LayerWriter::WriteError and LayerParser::Next tell an output failure from a
    // libksba one.
    if (!self->sink_ || !self->sink_->Write(static_cast<const uint8_t*>(data), size)) {
      self->failed_ = true;
      return -1;
    }
    return 0;
  }

 private:
  ByteSink* sink_;
  bool failed_ = false;
};

// With no feed, the reader always reports the end: EnvelopedWriter needs a reader set while
// writing the content itself. The owner frees the reader on each early return.
ReaderPtr NewReader(SourceFeed* feed) {
  ksba_reader_t r = nullptr;
  if (ksba_reader_new(&r)) return nullptr;
  ReaderPtr owner(r);
  if (feed ? ksba_reader_set_cb(r, &SourceFeed::Callback, feed)
           : ksba_reader_set_cb(
                 r,
                 [](void*, char*, size_t, size_t* n) {
                   *n = 0;
                   return -1;
                 },
                 nullptr))
    return nullptr;
  return owner;
}

WriterPtr NewWriter(SinkFeed* feed) {
  ksba_writer_t w = nullptr;
  if (ksba_writer_new(&w)) return nullptr;
  WriterPtr owner(w);
  if (ksba_writer_set_cb(w, &SinkFeed::Callback, feed)) return nullptr;
  return owner;
}

CmsPtr NewCms() {
  ksba_cms_t c = nullptr;
  if (ksba_cms_new(&c)) return nullptr;
  return CmsPtr(c);
}

// Adapts libksba's hash callback to a libgcrypt handle passed as arg.
void HashInto(void* md, const void* data, size_t size) {
  gcry_md_write(static_cast<gcry_md_hd_t>(md), data, size);
}

Md OpenMd(int algo) {
  gcry_md_hd_t md = nullptr;
  if (gcry_md_open(&md, algo, 0)) return nullptr;
  return Md(md);
}

// Room that holds plaintext: wiped when it goes.
class WipedBuffer {
 public:
  explicit WipedBuffer(size_t size) : bytes_(size) {}
  ~WipedBuffer() { WipeMemory(bytes_.data(), bytes_.size()); }
  uint8_t* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

// Reads a ByteSource piece by piece, checking the cancel flag and reporting
// progress. False on a read error or cancel (see error()).
class PieceReader {
 public:
  PieceReader(ByteSource& source, const CmsOptions& options) : source_(source), options_(options) {}
  // *got == 0 at the end.
  bool Next(uint8_t* data, size_t size, size_t* got) {
    *got = 0;
    // After a short read, later calls return 0 bytes without touching the source.
    if (end_) return true;
    if (options_.cancel && options_.cancel->load()) {
      error_ = CmsError::Cancelled;
      return false;
    }
    if (!source_.Read(data, size, got)) {
      error_ = CmsError::ReadFailed;
      return false;
    }
    end_ = *got < size;
    done_ += *got;
    // Reports the running total after each non-empty piece.
    if (options_.progress && *got) options_.progress(done_);
    return true;
  }
  CmsError error() const { return error_; }

 private:
  ByteSource& source_;
  const CmsOptions& options_;
  uint64_t done_ = 0;
  bool end_ = false;
  CmsError error_ = CmsError::Ok;
};

// ---------------------------------------------------------------- writing

// Builds one layer: Begin writes the header, Write the content, Finish the rest.
class LayerWriter : public ByteSink {
 public:
  // feed_ wraps the output; each subclass makes its libksba writer on feed_, so WriteError can see
  // output failures.
  explicit LayerWriter(ByteSink& out) : feed_(&out) {}
  virtual CmsError Finish() = 0;

 protected:
  CmsError WriteError() const { return feed_.failed() ? CmsError::WriteFailed : CmsError::CryptoFailure; }

  // Runs the builder until it stops for `expected`.
  CmsError Build(ksba_cms_t cms, ksba_stop_reason_t expected) {
    ksba_stop_reason_t reason = KSBA_SR_NONE;
    // Build stops at READY even when another stop was expected; that counts as a failure unless
    // READY was expected.
    do {
      if (ksba_cms_build(cms, &reason)) return WriteError();
    } while (reason != expected && reason != KSBA_SR_READY);
    return reason == expected ? CmsError::Ok : CmsError::CryptoFailure;
  }

  SinkFeed feed_;
};

class SignedWriter : public LayerWriter {
 public:
  // signer and options are held by reference and must outlive the writer.
  SignedWriter(ByteSink& out, const CmsSignerKey& signer, ksba_content_type_t inner,
               const CmsOptions& options)
      : LayerWriter(out), signer_(signer), inner_(inner), options_(options) {}

  // Order matters: certificate checks, then objects, then the message setup, then Build writes the
  // header up to BEGIN_DATA, after which Write takes content.
  CmsError Begin() {
    if (!signer_.key) return CmsError::KeyFailed;
    cert_ = LoadCert(signer_.certificate);
    CmsCertificate view;
    // The signer's certificate must allow digital signature or non-repudiation.
    if (!cert_ || !ParseCert(cert_.get(), &view) ||
        !(view.AllowsUsage(kCmsUsageDigitalSignature) || view.AllowsUsage(kCmsUsageNonRepudiation)))
      return CmsError::BadCertificate;
    for (const Der& der : signer_.chain) {
      chain_.push_back(LoadCert(der));
      if (!chain_.back()) return CmsError::BadCertificate;
    }
    writer_ = NewWriter(&feed_);
    cms_ = NewCms();
    md_ = OpenMd(GCRY_MD_SHA256);
    if (!writer_ || !cms_ || !md_) return CmsError::CryptoFailure;
    ksba_cms_t c = cms_.get();
    ksba_isotime_t now{};
    // A negative signingTime means the current time.
    UnixToIso(options_.signingTime >= 0 ? options_.signingTime : static_cast<int64_t>(std::time(nullptr)),
              now);
    if (ksba_cms_set_reader_writer(c, nullptr, writer_.get()) ||
        ksba_cms_set_content_type(c, 0, KSBA_CT_SIGNED_DATA) || ksba_cms_set_content_type(c, 1, inner_) ||
        ksba_cms_add_digest_algo(c, kOidSha256) || ksba_cms_add_signer(c, cert_.get()) ||
        ksba_cms_add_cert(c, cert_.get()) || ksba_cms_set_signing_time(c, 0, now))
      return CmsError::CryptoFailure;
    // Chain certificates travel in the message after the signer's own.
    for (const CertPtr& extra : chain_)
      if (ksba_cms_add_cert(c, extra.get())) return CmsError::CryptoFailure;
    return Build(KSBA_SR_BEGIN_DATA);
  }

  // Hashes each piece and writes it as one chunk of a constructed OCTET STRING; flag 1 in Finish
  // closes it.
  bool Write(const uint8_t* data, size_t size) override {
    if (size == 0) return true;
    gcry_md_write(md_.get(), data, size);
    any_ = true;
    return ksba_writer_write_octet_string(writer_.get(), data, size, 0) == 0;
  }

  // Order: close the content, set the SHA-256 of all content as the signed digest, build to
  // NEED_SIG, sign, then build the rest.
  CmsError Finish() override {
    // An empty content still needs its (empty) OCTET STRING.
    static const uint8_t kEmptyOctets[2] = {0x04, 0x00};
    if (!any_ && ksba_writer_write(writer_.get(), kEmptyOctets, 2)) return WriteError();
    if (ksba_writer_write_octet_string(writer_.get(), nullptr, 0, 1)) return WriteError();
    if (ksba_cms_set_message_digest(cms_.get(), 0, gcry_md_read(md_.get(), 0), kSha256Size))
      return CmsError::CryptoFailure;
    if (CmsError e = Build(KSBA_SR_NEED_SIG); e != CmsError::Ok) return e;
    if (CmsError e = SetSignature(); e != CmsError::Ok) return e;
    return Build(KSBA_SR_READY);
  }

 private:
  CmsError Build(ksba_stop_reason_t expected) { return LayerWriter::Build(cms_.get(), expected); }

  // libksba feeds the encoded signed attributes into attrs; the key signs that digest, not the
  // content's.
  CmsError SetSignature() {
    Md attrs = OpenMd(GCRY_MD_SHA256);
    if (!attrs) return CmsError::CryptoFailure;
    ksba_cms_set_hash_function(cms_.get(), HashInto, attrs.get());
    if (ksba_cms_hash_signed_attrs(cms_.get(), 0)) return CmsError::CryptoFailure;
    std::vector<uint8_t> signature;
    if (!signer_.key->SignDigest(CmsHash::Sha256, ByteView(gcry_md_read(attrs.get(), 0), kSha256Size),
                                 &signature) ||
        signature.empty())
      return CmsError::KeyFailed;
    gcry_sexp_t s = nullptr;
    // Wraps the raw signature as an RSA sig-val S-expression, then hands libksba its canonical
    // form.
    if (gcry_sexp_build(&s, nullptr, "(sig-val(rsa(s %b)))", static_cast<int>(signature.size()),
                        signature.data()))
      return CmsError::CryptoFailure;
    Sexp owner(s);
    const std::vector<uint8_t> canon = ToCanon(s);
    if (canon.empty() || ksba_cms_set_sig_val(cms_.get(), 0, canon.data())) return CmsError::CryptoFailure;
    return CmsError::Ok;
  }

  const CmsSignerKey& signer_;
  ksba_content_type_t inner_;
  const CmsOptions& options_;
  CertPtr cert_;
  std::vector<CertPtr> chain_;
  WriterPtr writer_;
  CmsPtr cms_;
  Md md_;
  bool any_ = false;
};

// The DER header of a primitive OCTET STRING of `size` bytes.
size_t OctetStringHeader(size_t size, uint8_t out[6]) {
  out[0] = 0x04;
  if (size < 0x80) {
    out[1] = static_cast<uint8_t>(size);
    return 2;
  }
  size_t bytes = 0;
  for (size_t v = size; v; v >>= 8) ++bytes;
  out[1] = static_cast<uint8_t>(0x80 | bytes);
  for (size_t i = 0; i < bytes; ++i) out[2 + i] = static_cast<uint8_t>(size >> (8 * (bytes - 1 - i)));
  return 2 + bytes;
}

class EnvelopedWriter : public LayerWriter {
 public:
  // recipients is a view and must outlive the writer.
  EnvelopedWriter(ByteSink& out, std::span<const Der> recipients, ksba_content_type_t inner)
      : LayerWriter(out), recipients_(recipients), inner_(inner), plain_(kPiece) {}

  CmsError Begin() {
    if (recipients_.empty()) return CmsError::BadCertificate;
    writer_ = NewWriter(&feed_);
    reader_ = NewReader(nullptr);  // the content is written by us, between the builder's steps
    cms_ = NewCms();
    if (!writer_ || !reader_ || !cms_) return CmsError::CryptoFailure;
    // A new random content key and IV for each message; AES-256-CBC runs in libgcrypt's secure
    // memory.
    SecureBytes key(32);
    uint8_t iv[16];
    RandomBytes(key.data(), key.size(), RandomKind::Key);
    RandomBytes(iv, sizeof iv, RandomKind::Nonce);
    gcry_cipher_hd_t h = nullptr;
    if (gcry_cipher_open(&h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_CBC, GCRY_CIPHER_SECURE))
      return CmsError::CryptoFailure;
    cipher_.reset(h);
    if (gcry_cipher_setkey(h, key.data(), key.size()) || gcry_cipher_setiv(h, iv, sizeof iv))
      return CmsError::CryptoFailure;
    ksba_cms_t c = cms_.get();
    if (ksba_cms_set_reader_writer(c, reader_.get(), writer_.get()) ||
        ksba_cms_set_content_type(c, 0, KSBA_CT_ENVELOPED_DATA) || ksba_cms_set_content_type(c, 1, inner_) ||
        ksba_cms_set_content_enc_algo(c, kOidAes256Cbc, iv, sizeof iv))
      return CmsError::CryptoFailure;
    // Recipient i is added as index i, so its wrapped key goes to the same index.
    for (size_t i = 0; i < recipients_.size(); ++i)
      if (CmsError e = AddRecipient(static_cast<int>(i), recipients_[i], key.view()); e != CmsError::Ok)
        return e;
    return Build(KSBA_SR_BEGIN_DATA);
  }

  // Buffers content and encrypts each full kPiece; the CBC state carries over in the cipher
  // handle, and a partial piece waits for Finish.
  bool Write(const uint8_t* data, size_t size) override {
    while (size) {
      const size_t n = std::min(size, plain_.size() - filled_);
      std::memcpy(plain_.data() + filled_, data, n);
      filled_ += n;
      data += n;
      size -= n;
      if (filled_ == plain_.size() && !Emit(filled_)) return false;
    }
    return true;
  }

  CmsError Finish() override {
    // filled_ 100 gives pad 12 and 112 bytes; filled_ 0 gives one block of sixteen 16s. As filled_
    // stays below kPiece, the padded size still fits.
    const size_t pad = 16 - filled_ % 16;  // PKCS#7 padding: 1..16 bytes; plain_ holds a multiple of 16
    std::memset(plain_.data() + filled_, static_cast<int>(pad), pad);
    if (!Emit(filled_ + pad)) return WriteError();
    // The padded last piece is written before the builder closes the content.
    if (CmsError e = Build(KSBA_SR_END_DATA); e != CmsError::Ok) return e;
    return Build(KSBA_SR_READY);
  }

 private:
  CmsError Build(ksba_stop_reason_t expected) { return LayerWriter::Build(cms_.get(), expected); }

  // The certificate must allow key encipherment and carry an RSA key.
  CmsError AddRecipient(int index, const Der& der, ByteView key) {
    CertPtr cert = LoadCert(der);
    CmsCertificate view;
    if (!cert || !ParseCert(cert.get(), &view) || !view.AllowsUsage(kCmsUsageKeyEncipherment))
      return CmsError::BadCertificate;
    gcry_sexp_t pk = nullptr, data = nullptr, result = nullptr;
    if (gcry_sexp_sscan(&pk, nullptr, reinterpret_cast<const char*>(view.publicKey.data()),
                        view.publicKey.size()))
      return CmsError::BadCertificate;
    Sexp pkOwner(pk);
    if (!IsRsaKey(pk)) return CmsError::BadCertificate;
    // Encrypts the content key with PKCS#1 v1.5 padding.
    if (gcry_sexp_build(&data, nullptr, "(data(flags pkcs1)(value %b))", static_cast<int>(key.size()),
                        key.data()))
      return CmsError::CryptoFailure;
    Sexp dataOwner(data);
    if (gcry_pk_encrypt(&result, data, pk)) return CmsError::CryptoFailure;
    Sexp resultOwner(result);
    std::vector<uint8_t> a = SexpValue(result, "a");
    // The value comes back without leading zeros: for a 2048-bit modulus, 255 bytes get one zero
    // in front to make 256.
    const size_t modulus = (gcry_pk_get_nbits(pk) + 7) / 8;
    if (a.empty() || a.size() > modulus) return CmsError::CryptoFailure;
    a.insert(a.begin(), modulus - a.size(), 0);  // as long as the modulus
    gcry_sexp_t enc = nullptr;
    if (gcry_sexp_build(&enc, nullptr, "(enc-val(rsa(a %b)))", static_cast<int>(a.size()), a.data()))
      return CmsError::CryptoFailure;
    Sexp encOwner(enc);
    const std::vector<uint8_t> canon = ToCanon(enc);
    // certs_ holds each certificate for the writer's lifetime.
    certs_.push_back(std::move(cert));
    if (canon.empty() || ksba_cms_add_recipient(cms_.get(), certs_.back().get()) ||
        ksba_cms_set_enc_val(cms_.get(), index, canon.data()))
      return CmsError::CryptoFailure;
    return CmsError::Ok;
  }

  // Encrypts the first `size` bytes of plain_ (a multiple of 16) and writes them as one OCTET STRING.
  bool Emit(size_t size) {
    // Encrypts in place, so plain_ then holds ciphertext; filled_ is reset even when writing
    // fails.
    if (gcry_cipher_encrypt(cipher_.get(), plain_.data(), size, nullptr, 0)) return false;
    uint8_t header[6];
    const size_t headerSize = OctetStringHeader(size, header);
    const bool ok = ksba_writer_write(writer_.get(), header, headerSize) == 0 &&
                    ksba_writer_write(writer_.get(), plain_.data(), size) == 0;
    filled_ = 0;
    return ok;
  }

  std::span<const Der> recipients_;
  ksba_content_type_t inner_;
  WriterPtr writer_;
  ReaderPtr reader_;
  CmsPtr cms_;
  Cipher cipher_;
  std::vector<CertPtr> certs_;
  WipedBuffer plain_;
  size_t filled_ = 0;
};

// On a read error or cancel it returns before Finish, leaving the output unfinished.
CmsError Pump(ByteSource& content, LayerWriter& writer, const CmsOptions& options) {
  WipedBuffer piece(kPiece);
  PieceReader reader(content, options);
  for (;;) {
    size_t got = 0;
    if (!reader.Next(piece.data(), piece.size(), &got)) return reader.error();
    if (got == 0) break;
    if (!writer.Write(piece.data(), got)) return CmsError::WriteFailed;
  }
  return writer.Finish();
}

// ---------------------------------------------------------------- reading

// Content from an outer layer to an inner one running on another thread.
class Pipe : public ByteSource, public ByteSink {
 public:
  Pipe() : ring_(kPipeSize) {}

  // Blocks while the ring is full; fails once the inner reader has closed, so the outer layer
  // stops with a write error that ContentRoute::Finish replaces with the inner cause.
  bool Write(const uint8_t* data, size_t size) override {
    std::unique_lock lock(mutex_);
    while (size) {
      cond_.wait(lock, [&] { return readerClosed_ || used_ < ring_.size(); });
      if (readerClosed_) return false;
      const size_t tail = (head_ + used_) % ring_.size();
      // Limited by free room and by the ring's end: size 1,048,576, head 1,000,000 and used 40,000
      // give tail 1,040,000, so at most 8,576 bytes now and the rest from 0.
      const size_t n = std::min({size, ring_.size() - used_, ring_.size() - tail});
      std::memcpy(ring_.data() + tail, data, n);
      used_ += n;
      data += n;
      size -= n;
      cond_.notify_all();
    }
    return true;
  }

  // Fills the whole request unless the writer has closed.
  bool Read(uint8_t* data, size_t want, size_t* got) override {
    *got = 0;
    std::unique_lock lock(mutex_);
    while (*got < want) {
      cond_.wait(lock, [&] { return writerClosed_ || used_ > 0; });
      // A drained pipe after a complete close ends with a short read, which SourceFeed takes as
      // the end; after an incomplete close it fails, so the inner layer sees ReadFailed.
      if (used_ == 0) return writerComplete_;  // the end (short read), or the writer gave up
      const size_t n = std::min({want - *got, used_, ring_.size() - head_});
      std::memcpy(data + *got, ring_.data() + head_, n);
      head_ = (head_ + n) % ring_.size();
      used_ -= n;
      *got += n;
      cond_.notify_all();
    }
    return true;
  }

  void CloseWrite(bool complete) {
    std::lock_guard lock(mutex_);
    writerClosed_ = true;
    writerComplete_ = complete;
    cond_.notify_all();
  }
  void CloseRead() {
    std::lock_guard lock(mutex_);
    readerClosed_ = true;
    cond_.notify_all();
  }
  ~Pipe() override { WipeMemory(ring_.data(), ring_.size()); }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<uint8_t> ring_;
  size_t head_ = 0, used_ = 0;
  bool writerClosed_ = false, writerComplete_ = false, readerClosed_ = false;
};

// Held by reference everywhere, nested threads included: keys and options must outlive the read.
struct ReadContext {
  std::span<const CmsRecipientKey> keys;
  const CmsOptions& options;
};

CmsReadResult ReadMessage(ByteSource& in, ByteSink& out, const ReadContext& ctx, int depth);

CmsKind KindOf(ksba_content_type_t type) {
  switch (type) {
    case KSBA_CT_DATA:
      return CmsKind::Data;
    case KSBA_CT_SIGNED_DATA:
      return CmsKind::Signed;
    case KSBA_CT_ENVELOPED_DATA:
      return CmsKind::Enveloped;
    default:
      return CmsKind::Unknown;
  }
}

// An inner message read on its own thread from the outer one's content.
class NestedReader {
 public:
  // The thread starts at once and reads pipe_; out and ctx are captured by reference, so they must
  // outlive Join.
  NestedReader(ByteSink& out, const ReadContext& ctx, int depth) {
    thread_ = std::thread([this, &out, &ctx, depth] {
      try {
        result_ = ReadMessage(pipe_, out, ctx, depth);
        // Drains what follows until a short read, so the outer writer never blocks on a full ring.
        if (result_.ok()) {  // whatever follows the inner message is not content
          uint8_t rest[4096];
          size_t got = 0;
          while (pipe_.Read(rest, sizeof rest, &got) && got == sizeof rest) {
          }
        }
      } catch (...) {
        result_.error = CmsError::CryptoFailure;
      }
      // Always closes the read side, so a blocked outer Write returns instead of waiting for ever.
      pipe_.CloseRead();
    });
  }
  // Joining with complete false makes a still-running inner reader see a read failure.
  ~NestedReader() { Join(false); }

  ByteSink& input() { return pipe_; }

  // Ends the outer content (complete or given up) and waits for the inner reader.
  CmsReadResult& Join(bool complete) {
    if (thread_.joinable()) {
      pipe_.CloseWrite(complete);
      thread_.join();
    }
    return result_;
  }

 private:
  Pipe pipe_;
  CmsReadResult result_;
  std::thread thread_;
};

// Decrypts CBC content as it comes, holding the last block back until the end
// shows it carries the padding.
class CbcDecryptor : public ByteSink {
 public:
  // Holds one decrypted block plus up to kPiece ciphertext bytes.
  CbcDecryptor(Cipher cipher, size_t block, ByteSink& out)
      : cipher_(std::move(cipher)), block_(block), out_(out), buffer_(kPiece + 32) {}

  // filled_ counts the ciphertext after the held block; a full kPiece flushes.
  bool Write(const uint8_t* data, size_t size) override {
    while (size) {
      const size_t n = std::min(size, kPiece - filled_);
      std::memcpy(buffer_.data() + held_ + filled_, data, n);
      filled_ += n;
      data += n;
      size -= n;
      if (filled_ == kPiece && !Flush()) return false;
    }
    return true;
  }

  // Checks and strips the padding; Corrupt when the content is no whole
  // number of blocks or the padding is wrong.
  CmsError Finish() {
    // Decrypts the remaining whole blocks first.
    if (!Flush()) return failed_ ? CmsError::WriteFailed : CmsError::CryptoFailure;
    // A partial block left over, or no block at all, as for empty content, is Corrupt.
    if (filled_ != 0 || held_ != block_) return CmsError::Corrupt;
    const uint8_t* last = buffer_.data();
    // Block 16 ending in four 0x04 bytes writes 12 bytes; a last byte of 16 writes none.
    const size_t pad = last[block_ - 1];
    if (pad == 0 || pad > block_) return CmsError::Corrupt;
    for (size_t i = block_ - pad; i < block_; ++i)
      if (last[i] != pad) return CmsError::Corrupt;
    if (pad < block_ && !out_.Write(last, block_ - pad)) return CmsError::WriteFailed;
    return CmsError::Ok;
  }

 private:
  // buffer_: [held block][filled_ ciphertext bytes]. Decrypts the whole blocks
  // and writes all but the last decrypted one.
  bool Flush() {
    // Only newly arrived whole blocks are decrypted in place; the held block was decrypted by an
    // earlier flush.
    const size_t whole = filled_ / block_ * block_;
    if (whole == 0) return true;
    uint8_t* cipher = buffer_.data() + held_;
    if (gcry_cipher_decrypt(cipher_.get(), cipher, whole, nullptr, 0)) return false;
    // First flush of 65536 bytes with block 16: ready 65520. Later flushes: held 16 plus 65536
    // minus 16 gives 65536.
    const size_t ready = held_ + whole - block_;
    if (ready && !out_.Write(buffer_.data(), ready)) {
      failed_ = true;
      return false;
    }
    const size_t rest = filled_ - whole;
    // The new last decrypted block and any undecrypted rest lie side by side, so one move brings
    // them to the front.
    std::memmove(buffer_.data(), buffer_.data() + ready, block_ + rest);
    held_ = block_;
    filled_ = rest;
    return true;
  }

  Cipher cipher_;
  size_t block_;
  ByteSink& out_;
  WipedBuffer buffer_;
  size_t held_ = 0, filled_ = 0;
  bool failed_ = false;
};

struct ContentCipher {
  const char* oid;
  int algo;
  size_t keySize;
};
// Content ciphers accepted when reading; writing uses only AES-256-CBC.
constexpr ContentCipher kContentCiphers[] = {
    {"2.16.840.1.101.3.4.1.2", GCRY_CIPHER_AES128, 16},
    {"2.16.840.1.101.3.4.1.22", GCRY_CIPHER_AES192, 24},
    {"2.16.840.1.101.3.4.1.42", GCRY_CIPHER_AES256, 32},
    {"1.2.840.113549.3.7", GCRY_CIPHER_3DES, 24},
};

// Compares the serials' canonical bytes; an empty serial never matches.
bool SameSerial(ksba_cert_t cert, const unsigned char* serial) {
  KsbaSexp own(ksba_cert_get_serial(cert));
  return !CanonBytes(serial).empty() && CanonBytes(own.get()) == CanonBytes(serial);
}

// Compares the issuer names as libksba renders them; a missing name never matches.
bool SameIssuer(ksba_cert_t cert, const char* issuer) {
  KsbaString own(ksba_cert_get_issuer(cert, 0));
  return issuer && own && std::strcmp(own.get(), issuer) == 0;
}

// One message layer being parsed: the ksba objects and our feeds.
class LayerParser {
 public:
  // Progress is reported only at depth 0.
  LayerParser(ByteSource& in, const ReadContext& ctx, int depth) : feed_(in, ctx.options, depth == 0) {}

  CmsError Open() {
    reader_ = NewReader(&feed_);
    writer_ = NewWriter(&sink_);
    cms_ = NewCms();
    if (!reader_ || !writer_ || !cms_ || ksba_cms_set_reader_writer(cms_.get(), reader_.get(), writer_.get()))
      return CmsError::CryptoFailure;
    return CmsError::Ok;
  }

  // The next stop; an error says why parsing failed.
  CmsError Next(ksba_stop_reason_t* reason, bool started) {
    if (ksba_cms_parse(cms_.get(), reason) == 0) return CmsError::Ok;
    if (feed_.cancelled()) return CmsError::Cancelled;
    if (feed_.failed()) return CmsError::ReadFailed;
    if (sink_.failed()) return CmsError::WriteFailed;
    if (!started)
      return feed_.consumed() == 0 ? CmsError::NotCms
             : feed_.atEnd()       ? CmsError::Truncated
                                   : CmsError::NotCms;
    return feed_.atEnd() ? CmsError::Truncated : CmsError::Corrupt;
  }

  ksba_cms_t cms() { return cms_.get(); }
  // Set to the content route when the data begins; writes before then fail.
  SinkFeed& sink() { return sink_; }

 private:
  SourceFeed feed_;
  SinkFeed sink_;
  ReaderPtr reader_;
  WriterPtr writer_;
  CmsPtr cms_;
};

// The content key of an enveloped message from the first key among its recipients.
CmsError OpenContentKey(ksba_cms_t c, std::span<const CmsRecipientKey> keys, const ContentCipher** cipher,
                        SecureBytes* contentKey) {
  // Index 2 names the content-encryption algorithm.
  const char* oid = ksba_cms_get_content_oid(c, 2);
  *cipher = nullptr;
  for (const ContentCipher& known : kContentCiphers)
    if (oid && std::strcmp(oid, known.oid) == 0) *cipher = &known;
  if (!*cipher) return CmsError::Unsupported;
  bool keyRefused = false;
  // Looks at up to 1024 recipients, stopping at the first index libksba has none for; the owners
  // take both values before the error check, so they are always freed.
  for (int r = 0; r < 1024; ++r) {
    char* issuerRaw = nullptr;
    ksba_sexp_t serialRaw = nullptr;
    const gpg_error_t err = ksba_cms_get_issuer_serial(c, r, &issuerRaw, &serialRaw);
    KsbaString issuer(issuerRaw);
    KsbaSexp serial(serialRaw);
    if (err) break;
    // Each of our keys whose certificate matches the recipient's issuer and serial is tried.
    for (const CmsRecipientKey& key : keys) {
      CertPtr cert = LoadCert(key.certificate);
      if (!key.key || !cert || !SameIssuer(cert.get(), issuer.get()) || !SameSerial(cert.get(), serial.get()))
        continue;
      KsbaSexp encVal(ksba_cms_get_enc_val(c, r));
      const std::vector<uint8_t> canon = CanonBytes(encVal.get());
      gcry_sexp_t s = nullptr;
      // A malformed encrypted value ends the search as Corrupt.
      if (canon.empty() ||
          gcry_sexp_sscan(&s, nullptr, reinterpret_cast<const char*>(canon.data()), canon.size()))
        return CmsError::Corrupt;
      Sexp owner(s);
      const std::vector<uint8_t> encrypted = SexpValue(s, "a");
      SecureBytes unwrapped;
      // A key of the wrong size is treated like a refused key: 16 bytes for AES-256 content fail.
      if (encrypted.empty() || !key.key->DecryptKeyTransport(encrypted, &unwrapped) ||
          unwrapped.size() != (*cipher)->keySize) {
        keyRefused = true;  // maybe another of our keys is a recipient too
        continue;
      }
      *contentKey = std::move(unwrapped);
      return CmsError::Ok;
    }
  }
  // KeyFailed when some matching key could not unwrap; NotRecipient when none matched.
  return keyRefused ? CmsError::KeyFailed : CmsError::NotRecipient;
}

// The layer's content goes to `out`, or to an inner layer's reader: when its
// type says it is a message, and, when the caller asks for it, also when plain
// data turns out to be one by its first bytes (OpenSSL wraps a signed message
// it encrypts, or an encrypted one it signs, as plain data).
class ContentRoute : public ByteSink {
 public:
  ContentRoute(ByteSink& out, const ReadContext& ctx, int depth) : out_(out), ctx_(ctx), depth_(depth) {}

  // Where content of this type goes.
  ByteSink& For(ksba_content_type_t type) {
    // At depth 1 everything goes to the output.
    if (depth_ + 1 >= kMaxDepth) return out_;
    const CmsKind kind = KindOf(type);
    if (kind == CmsKind::Signed || kind == CmsKind::Enveloped) return Nest();
    // For plain data the route returns itself and buffers the first kHeadSize bytes before
    // deciding.
    if (kind == CmsKind::Data && ctx_.options.openWrappedMessages) {
      sniffing_ = true;
      return *this;
    }
    return out_;
  }

  // Folds the inner layer's outcome into this layer's.
  void Finish(CmsError own, CmsReadResult* result) {
    // Content shorter than kHeadSize is decided on what arrived: 5 bytes of text go to the output.
    if (own == CmsError::Ok && sniffing_ && !Decide()) own = CmsError::WriteFailed;
    CmsError error = own;
    if (nested_) {
      // The inner reader sees a complete end only when this layer succeeded; its layers, signers
      // and certificates follow this layer's.
      CmsReadResult& inner = nested_->Join(own == CmsError::Ok);
      for (CmsKind k : inner.layers) result->layers.push_back(k);
      for (CmsSignerResult& s : inner.signers) result->signers.push_back(std::move(s));
      for (Der& d : inner.certificates) result->certificates.push_back(std::move(d));
      // The inner layer's fault explains an outer write that failed.
      if (inner.error != CmsError::Ok && (own == CmsError::Ok || own == CmsError::WriteFailed))
        error = inner.error;
    }
    WipeMemory(head_, sizeof head_);
    // An error already in result wins.
    if (result->error == CmsError::Ok) result->error = error;
  }

 private:
  static constexpr size_t kHeadSize = 32;  // enough for DetectCmsKind

  // Plain data: the first bytes decide where it goes.
  bool Write(const uint8_t* data, size_t size) override {
    if (target_) return target_->Write(data, size);
    const size_t n = std::min(size, kHeadSize - headSize_);
    std::memcpy(head_ + headSize_, data, n);
    headSize_ += n;
    if (headSize_ < kHeadSize) return true;
    // 20 bytes, then 50: the first call buffers 20; the second copies 12, decides, writes the
    // 32-byte head and then the other 38.
    return Decide() && (n == size || target_->Write(data + n, size - n));
  }

  bool Decide() {
    if (target_) return true;
    const CmsKind kind = DetectCmsKind(ByteView(head_, headSize_));
    target_ = kind == CmsKind::Signed || kind == CmsKind::Enveloped ? &Nest() : &out_;
    // An empty head decides without writing anything.
    return headSize_ == 0 || target_->Write(head_, headSize_);
  }

  ByteSink& Nest() {
    // The inner layer is read one level deeper.
    nested_ = std::make_unique<NestedReader>(out_, ctx_, depth_ + 1);
    return nested_->input();
  }

  ByteSink& out_;
  const ReadContext& ctx_;
  int depth_;
  std::unique_ptr<NestedReader> nested_;
  bool sniffing_ = false;
  ByteSink* target_ = nullptr;
  uint8_t head_[kHeadSize] = {};
  size_t headSize_ = 0;
};

// libksba writes the still-encrypted content to the parser's sink; at BEGIN_DATA the content key
// is opened and the sink becomes a decryptor writing to the route.
CmsError ReadEnveloped(LayerParser& parser, ContentRoute& route, const ReadContext& ctx) {
  ksba_cms_t c = parser.cms();
  std::unique_ptr<CbcDecryptor> decryptor;
  ksba_stop_reason_t reason = KSBA_SR_NONE;
  do {
    if (CmsError e = parser.Next(&reason, true); e != CmsError::Ok) return e;
    if (reason == KSBA_SR_BEGIN_DATA || reason == KSBA_SR_DETACHED_DATA) {
      if (reason == KSBA_SR_DETACHED_DATA) return CmsError::Unsupported;
      const ContentCipher* known = nullptr;
      SecureBytes key;
      if (CmsError e = OpenContentKey(c, ctx.keys, &known, &key); e != CmsError::Ok) return e;
      uint8_t iv[32];
      size_t ivSize = 0;
      const size_t block = gcry_cipher_get_algo_blklen(known->algo);
      gcry_cipher_hd_t h = nullptr;
      // The IV must be one block long: 16 bytes for AES, 8 for 3DES.
      if (ksba_cms_get_content_enc_iv(c, iv, sizeof iv, &ivSize) || ivSize != block) return CmsError::Corrupt;
      if (gcry_cipher_open(&h, known->algo, GCRY_CIPHER_MODE_CBC, GCRY_CIPHER_SECURE))
        return CmsError::CryptoFailure;
      Cipher cipher(h);
      const gcry_error_t keyErr = gcry_cipher_setkey(h, key.data(), key.size());
      // 3DES refuses weak keys; a content key from the wrong key pair looks like any other.
      if ((keyErr && gcry_err_code(keyErr) != GPG_ERR_WEAK_KEY) || gcry_cipher_setiv(h, iv, ivSize))
        return CmsError::CryptoFailure;
      // Content index 1 is the inner content type, which decides where the plaintext goes.
      decryptor = std::make_unique<CbcDecryptor>(std::move(cipher), block,
                                                 route.For(ksba_cms_get_content_type(c, 1)));
      parser.sink().set(decryptor.get());
    }
  } while (reason != KSBA_SR_READY);
  // A message that never began its content is Corrupt; Finish checks the padding.
  if (!decryptor) return CmsError::Corrupt;
  return decryptor->Finish();
}

// Checks one signer after the whole content was hashed into `content`.
CmsSignerResult CheckSigner(ksba_cms_t c, int index, gcry_md_hd_t content,
                            const std::vector<CertPtr>& certs) {
  CmsSignerResult s;
  // The signer's digest algorithm; Unknown when not recognised.
  s.hash = HashFromOid(ksba_cms_get_digest_algo(c, index));
  ksba_isotime_t when{};
  // The signing time is optional: left unset when absent.
  if (!ksba_cms_get_signing_time(c, index, when) && when[0]) IsoToUnix(when, &s.signingTime);

  char* issuerRaw = nullptr;
  ksba_sexp_t serialRaw = nullptr;
  const gpg_error_t idErr = ksba_cms_get_issuer_serial(c, index, &issuerRaw, &serialRaw);
  KsbaString issuer(issuerRaw);
  KsbaSexp serial(serialRaw);
  const CertPtr* signerCert = nullptr;
  // Issuer and serial pick the certificate; with duplicates the last match wins, and none is
  // looked up when libksba could not give them.
  for (const CertPtr& cert : certs)
    if (!idErr && SameIssuer(cert.get(), issuer.get()) && SameSerial(cert.get(), serial.get()))
      signerCert = &cert;
  // Found only when the certificate also parses.
  if (signerCert) s.certificateFound = ParseCert(signerCert->get(), &s.certificate);
  if (s.hash == CmsHash::Unknown) {
    s.error = CmsError::Unsupported;
    return s;
  }
  if (!s.certificateFound) {
    s.error = CmsError::SignerUnknown;
    return s;
  }
  const int algo = HashAlgo(s.hash);
  const size_t size = gcry_md_get_algo_dlen(algo);
  // ReadSigned enables only the message's listed digest algorithms; a signer naming another gets
  // Unsupported.
  const uint8_t* contentDigest = gcry_md_is_enabled(content, algo) ? gcry_md_read(content, algo) : nullptr;
  if (!contentDigest) {
    s.error = CmsError::Unsupported;
    return s;
  }

  char* digestRaw = nullptr;
  size_t digestSize = 0;
  const gpg_error_t attrErr = ksba_cms_get_message_digest(c, index, &digestRaw, &digestSize);
  KsbaString signedDigest(digestRaw);
  if (attrErr) {
    s.error = CmsError::Corrupt;
    return s;
  }
  // libksba answers "no digest" alike for a signer without signed attributes
  // and for signed attributes that lack the digest: the content type, which
  // must be among them, tells the two apart.
  char* typeRaw = nullptr;
  const gpg_error_t typeErr = ksba_cms_get_sigattr_oids(c, index, kOidContentType, &typeRaw);
  KsbaString type(typeRaw);
  // Signed attributes exist when the digest attribute was given or the content-type attribute is
  // present.
  const bool hasSignedAttributes = signedDigest || !typeErr;
  std::vector<uint8_t> signedOver;
  if (hasSignedAttributes) {  // the content's digest is among them, and the signature covers them
    if (!signedDigest || digestSize != size || std::memcmp(signedDigest.get(), contentDigest, size) != 0) {
      s.error = CmsError::BadDigest;
      return s;
    }
    const char* inner = ksba_cms_get_content_oid(c, 1);  // the content type must be the one signed
    const std::string signedType = type ? std::string(type.get()) : std::string();
    // The content-type attribute is compared up to its first newline: "X\nY" is compared as "X".
    if (typeErr || !inner || signedType.substr(0, signedType.find('\n')) != inner) {
      s.error = CmsError::BadSignature;
      return s;
    }
    Md attrs = OpenMd(algo);
    if (!attrs) {
      s.error = CmsError::CryptoFailure;
      return s;
    }
    // libksba feeds the encoded signed attributes into attrs; the signature covers that digest.
    ksba_cms_set_hash_function(c, HashInto, attrs.get());
    if (ksba_cms_hash_signed_attrs(c, index)) {
      s.error = CmsError::Corrupt;
      return s;
    }
    const uint8_t* d = gcry_md_read(attrs.get(), algo);
    signedOver.assign(d, d + size);
  } else {  // no signed attributes: the signature is over the content's digest
    signedOver.assign(contentDigest, contentDigest + size);
  }
  KsbaSexp sigval(ksba_cms_get_sig_val(c, index));
  // Checks against the signer certificate's public key; a failure leaves the signer's other
  // results in place.
  if (!VerifyDigest(s.certificate.publicKey, sigval.get(), s.hash, signedOver.data(), signedOver.size()))
    s.error = CmsError::BadSignature;
  return s;
}

CmsError ReadSigned(LayerParser& parser, ContentRoute& route, CmsReadResult* result) {
  ksba_cms_t c = parser.cms();
  Md content;
  {
    gcry_md_hd_t md = nullptr;
    // Opened with no algorithm; those named in the message are enabled at BEGIN_DATA.
    if (gcry_md_open(&md, 0, 0)) return CmsError::CryptoFailure;
    content.reset(md);
  }
  ksba_stop_reason_t reason = KSBA_SR_NONE;
  bool began = false;
  do {
    if (CmsError e = parser.Next(&reason, true); e != CmsError::Ok) return e;
    // A detached signature stops for a hash of content not in the message.
    if (reason == KSBA_SR_NEED_HASH) return CmsError::Unsupported;  // detached: the content is elsewhere
    if (reason == KSBA_SR_BEGIN_DATA) {
      began = true;
      // Looks at up to 16 digest algorithms; unknown ones are skipped.
      for (int i = 0; i < 16; ++i) {
        const char* oid = ksba_cms_get_digest_algo_list(c, i);
        if (!oid) break;
        const CmsHash hash = HashFromOid(oid);
        if (hash != CmsHash::Unknown && !gcry_md_is_enabled(content.get(), HashAlgo(hash)))
          gcry_md_enable(content.get(), HashAlgo(hash));
      }
      // libksba hashes the content into content while passing it to the sink.
      ksba_cms_set_hash_function(c, HashInto, content.get());
      parser.sink().set(&route.For(ksba_cms_get_content_type(c, 1)));
    }
  } while (reason != KSBA_SR_READY);
  if (!began) return CmsError::Corrupt;
  // Finalized before any digest is read.
  gcry_md_final(content.get());

  std::vector<CertPtr> certs;
  for (int i = 0; i < static_cast<int>(kMaxCertificates); ++i) {
    // Each certificate is owned by certs and reported whether or not it signed.
    ksba_cert_t cert = ksba_cms_get_cert(c, i);  // a new reference
    if (!cert) break;
    certs.emplace_back(cert);
    result->certificates.push_back(CertImage(cert));
  }
  // Signers are counted while a digest algorithm exists at their index, at most kMaxSigners.
  for (int i = 0; i < static_cast<int>(kMaxSigners) && ksba_cms_get_digest_algo(c, i); ++i)
    result->signers.push_back(CheckSigner(c, i, content.get(), certs));
  if (result->signers.empty()) return CmsError::NoSigner;
  // Every signer is reported, but the first failing one decides the layer's error.
  for (const CmsSignerResult& s : result->signers)
    if (s.error != CmsError::Ok) return s.error;
  return CmsError::Ok;
}

CmsReadResult ReadMessage(ByteSource& in, ByteSink& out, const ReadContext& ctx, int depth) {
  CmsReadResult result;
  LayerParser parser(in, ctx, depth);
  ContentRoute route(out, ctx, depth);
  CmsError error = parser.Open();
  ksba_stop_reason_t reason = KSBA_SR_NONE;
  // The first stop must show the content type, or the input is no CMS.
  if (error == CmsError::Ok) error = parser.Next(&reason, false);
  if (error == CmsError::Ok && reason != KSBA_SR_GOT_CONTENT) error = CmsError::NotCms;
  if (error == CmsError::Ok) {
    const CmsKind kind = KindOf(ksba_cms_get_content_type(parser.cms(), 0));
    result.layers.push_back(kind);
    // A top-level plain Data message is refused.
    if (kind == CmsKind::Signed)
      error = ReadSigned(parser, route, &result);
    else if (kind == CmsKind::Enveloped)
      error = ReadEnveloped(parser, route, ctx);
    else
      error = CmsError::NotCms;
  }
  // Always called, so a started inner reader is joined even after an error.
  route.Finish(error, &result);
  return result;
}

// Counts what reaches the plain sink.
class CountingSink : public ByteSink {
 public:
  explicit CountingSink(ByteSink& out) : out_(out) {}
  bool Write(const uint8_t* data, size_t size) override {
    if (!out_.Write(data, size)) return false;
    count_ += size;
    return true;
  }
  uint64_t count() const { return count_; }

 private:
  ByteSink& out_;
  uint64_t count_ = 0;
};

// The OID bytes (after tag and length) of the content types we tell apart.
constexpr uint8_t kOidPkcs7[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07};

// Skips a BER tag and length at p; false when they do not fit or are malformed.
bool SkipHeader(ByteView head, size_t* at, uint8_t tag, size_t* length) {
  // Needs the tag and first length byte within head.
  if (*at + 2 > head.size() || head[*at] != tag) return false;
  const uint8_t first = head[*at + 1];
  *at += 2;
  *length = 0;
  // Short form gives the length itself, 0x80 marks indefinite, else up to 8 length bytes: 82 01 00
  // gives 256.
  if (first < 0x80) {
    *length = first;
  } else if (first == 0x80) {
    *length = SIZE_MAX;  // indefinite
  } else {
    const size_t bytes = first & 0x7F;
    if (bytes > 8 || *at + bytes > head.size()) return false;
    for (size_t i = 0; i < bytes; ++i) *length = (*length << 8) | head[(*at)++];
  }
  return true;
}

}  // namespace

const char* CmsErrorText(CmsError error) {
  switch (error) {
    case CmsError::Ok:
      return "The operation completed successfully.";
    case CmsError::NotCms:
      return "The file is no signed or encrypted message.";
    case CmsError::Unsupported:
      return "The message uses an algorithm or a form this program does not read.";
    case CmsError::Corrupt:
      return "The message is damaged.";
    case CmsError::Truncated:
      return "The message is incomplete: the file was cut.";
    case CmsError::BadCertificate:
      return "A certificate is damaged or cannot be used for this.";
    case CmsError::NoSigner:
      return "The message carries no signature.";
    case CmsError::SignerUnknown:
      return "The message does not carry the signer's certificate.";
    case CmsError::BadDigest:
      return "The content was changed after it was signed.";
    case CmsError::BadSignature:
      return "The signature is not valid.";
    case CmsError::NotRecipient:
      return "The message is encrypted for someone else.";
    case CmsError::KeyFailed:
      return "The private key could not be used.";
    case CmsError::Cancelled:
      return "The operation was cancelled.";
    case CmsError::ReadFailed:
      return "The message could not be read.";
    case CmsError::WriteFailed:
      return "The output could not be written.";
    case CmsError::CryptoFailure:
      return "The cryptographic library failed.";
  }
  // Reached only for a value outside the enumeration.
  return "Unknown error.";
}

CmsError CmsSign(ByteSource& content, ByteSink& out, const CmsSignerKey& signer, const CmsOptions& options) {
  // libgcrypt is set up before any key or hash is made.
  if (!CryptoInit()) return CmsError::CryptoFailure;
  SignedWriter writer(out, signer, KSBA_CT_DATA, options);
  if (CmsError e = writer.Begin(); e != CmsError::Ok) return e;
  return Pump(content, writer, options);
}

CmsError CmsEncrypt(ByteSource& content, ByteSink& out, std::span<const Der> recipients,
                    const CmsOptions& options) {
  if (!CryptoInit()) return CmsError::CryptoFailure;
  EnvelopedWriter writer(out, recipients, KSBA_CT_DATA);
  if (CmsError e = writer.Begin(); e != CmsError::Ok) return e;
  return Pump(content, writer, options);
}

CmsError CmsSignAndEncrypt(ByteSource& content, ByteSink& out, const CmsSignerKey& signer,
                           std::span<const Der> recipients, const CmsOptions& options) {
  if (!CryptoInit()) return CmsError::CryptoFailure;
  EnvelopedWriter envelope(out, recipients, KSBA_CT_SIGNED_DATA);
  // The envelope begins first, because the signed layer's header is written into its content; Pump
  // finishes only the signed layer, so the envelope is finished after it.
  if (CmsError e = envelope.Begin(); e != CmsError::Ok) return e;
  SignedWriter signedLayer(envelope, signer, KSBA_CT_DATA, options);
  if (CmsError e = signedLayer.Begin(); e != CmsError::Ok) return e;
  if (CmsError e = Pump(content, signedLayer, options); e != CmsError::Ok) return e;
  return envelope.Finish();
}

CmsKind DetectCmsKind(ByteView head) {
  size_t at = 0, length = 0;
  // A ContentInfo SEQUENCE, then an OID; length then holds the OID's length.
  if (!SkipHeader(head, &at, 0x30, &length) || !SkipHeader(head, &at, 0x06, &length)) return CmsKind::Unknown;
  // The OID must be the known 8 bytes plus one final byte, all within head.
  if (length != sizeof kOidPkcs7 + 1 || at + length > head.size() ||
      std::memcmp(head.data() + at, kOidPkcs7, sizeof kOidPkcs7) != 0)
    return CmsKind::Unknown;
  // The final byte tells the kind: 2 signed, 3 enveloped.
  switch (head[at + sizeof kOidPkcs7]) {
    case 2:
      return CmsKind::Signed;
    case 3:
      return CmsKind::Enveloped;
    default:
      return CmsKind::Unknown;
  }
}

CmsReadResult CmsRead(ByteSource& in, std::span<const CmsRecipientKey> keys, PlainSink& plain,
                      const CmsOptions& options) {
  // run must be finished on every path, telling the plain sink whether the read succeeded.
  detail::PlainSinkRun run(plain);
  if (!CryptoInit()) {
    run.Finish(false);
    CmsReadResult failed;
    failed.error = CmsError::CryptoFailure;
    return failed;
  }
  CountingSink counted(run);
  const ReadContext ctx{keys, options};
  CmsReadResult result = ReadMessage(in, counted, ctx, 0);
  // A plain sink that cannot finish turns a good read into WriteFailed.
  if (!run.Finish(result.ok()) && result.ok()) result.error = CmsError::WriteFailed;
  // Zero on failure, even when bytes reached the sink.
  result.plainBytes = result.ok() ? counted.count() : 0;
  return result;
}

}  // namespace ambrel
