/*
 * Signs, encrypts and packs files into CMS messages, and verifies, decrypts and unpacks such
 * messages back into plain files. Each *Entry method walks a path and hands every file to a
 * per-file method. That method picks the target name, then streams the file through the ambrel CMS
 * functions: WriteMessage and WriteInto for writing, ReadFile and ReadMessage for reading, which
 * also accept PEM or S/MIME armour. TCertPaths keeps the signer key, the user's decryption keys
 * and the system root and CA certificates across the files of one run, and SetCertificates fills
 * the chosen recipients and signer from records. OpenForWatch must run before StoreBack, which
 * writes an edited copy back in the same form by using opened_ and openedRecipients_.
 */
#include "cert_paths.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

#include "cryptdir.h"
#include "handles/handle.h"
#include "open_watch.h"
#include "ls/atomic_file.h"
#include "ls/errors.h"
#include "ls/file.h"
#include "ls/file_reader.h"
#include "ls/path.h"
#include "ls/strings.h"
#include "ls/texts.h"
#include "ls/trace.h"
#include "ls/zone_mark.h"
#include "dlgload/dyn.h"
#include "kvrdlg/dlgapi.h"
#include "status.h"

namespace kvrcrypt {
namespace {

using ambrel::CmsError;
using ambrel::Der;

constexpr wchar_t kSource[] = L"certcrypt";
// Headline of every error this file records; the detail text comes with each call.
constexpr wchar_t kFailed[] = L"TLSCryptDir certificate operation failed!";
// The record's last byte: what the certificate in it is for.
constexpr size_t kRoleByte = sizeof(KVRCryptCert::data) - 1;

// Endings taken as signed messages. SignFile re-signs a file with one of these in place, and
// ReadFile verifies only these unless discard is set.
const wchar_t* const kSignedEndings[] = {L".sgn", L".p7s", L".pk7", L".asc", L".tbs"};
// Endings taken as encrypted messages. EncryptFile skips such files and ReadFile decrypts only
// these; .pk7 and .asc appear in both lists.
const wchar_t* const kEncryptedEndings[] = {L".crp", L".pk7", L".asc", L".tbe", L".vsp7", L".p7m"};
// Either signed or encrypted: the content tells.
const wchar_t* const kEitherEndings[] = {L".pk7", L".asc"};

// N is deduced from the array, so each ending list is passed without a count; each match ignores
// case.
template <size_t N>
bool EndsWithAny(const std::wstring& path, const wchar_t* const (&endings)[N]) {
  return std::any_of(std::begin(endings), std::end(endings),
                     [&](const wchar_t* ending) { return LSEndsWithNoCase(path, ending); });
}

// The length of a DER element from its header; 0 when it is none.
size_t DerLength(const uint8_t* data, size_t size) {
  // Only a SEQUENCE tag (0x30) counts, so an empty record or any other tag gives 0.
  if (size < 2 || data[0] != 0x30) return 0;
  // Short form: a header of 30 05 gives 2 + 5 = 7 bytes in all.
  if (data[1] < 0x80) return 2 + data[1];
  const size_t bytes = data[1] & 0x7f;
  // Long form with one to three length bytes. Indefinite length (no length bytes) and longer
  // lengths give 0, so a result always stays below 2 + 3 + 2^24.
  if (bytes == 0 || bytes > 3 || size < 2 + bytes) return 0;
  size_t length = 0;
  // Big-endian length. For example, 30 82 01 2C gives two length bytes, a length of 0x012C = 300
  // and a total of 2 + 2 + 300 = 304; the caller compares this with the space it has.
  for (size_t i = 0; i < bytes; ++i) length = (length << 8) | data[2 + i];
  return 2 + bytes + length;
}

// The certificates of a system store; none when it does not open.
std::vector<Der> StoreCertificates(DWORD location, const wchar_t* name) {
  std::vector<Der> certs;
  // Opened read-only and only if the store exists, so enumerating never creates a store.
  const TLSCertStore store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                         location | CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG,
                                         name));
  if (!store) return certs;
  PCCERT_CONTEXT cert = nullptr;
  // Each call releases the context passed in and returns the next one. The encoded bytes are
  // copied out, so nothing refers to the store after it closes.
  while ((cert = CertEnumCertificatesInStore(store.get(), cert)) != nullptr)
    certs.emplace_back(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
  return certs;
}

// The certificates of the user's and the machine's stores of that name.
std::vector<Der> UserAndMachineStores(const wchar_t* name) {
  // User certificates come first, then the machine's; a certificate in both stores appears twice.
  std::vector<Der> certs = StoreCertificates(CERT_SYSTEM_STORE_CURRENT_USER, name);
  for (Der& der : StoreCertificates(CERT_SYSTEM_STORE_LOCAL_MACHINE, name)) certs.push_back(std::move(der));
  return certs;
}

// A message in PEM or S/MIME armour read as the DER it carries; DER (or BER)
// passes as it is. The armour's base64 ends at the first '-' (the END line
// or a MIME boundary).
class TArmouredSource : public ambrel::ByteSource {
 public:
  // Holds in by reference, so the underlying reader must outlive this source.
  explicit TArmouredSource(ambrel::ByteSource& in) : in_(in) {}

  // The first call peeks at the input through Start. Raw input is served from that peeked head and
  // then straight from in_; armoured input goes through the base64 decoder.
  bool Read(uint8_t* data, size_t want, size_t* got) override {
    *got = 0;
    if (!started_ && !Start()) return false;
    if (raw_) {
      const size_t n = std::min(want, head_.size() - headAt_);
      std::memcpy(data, head_.data() + headAt_, n);
      headAt_ += n;
      *got = n;
      // Returns as soon as the request is filled or the head still holds bytes. in_ is read only
      // once the head has run out, so a call may return fewer bytes than wanted while more remain.
      if (n == want || headAt_ < head_.size()) return true;
      size_t more = 0;
      if (!in_.Read(data + n, want - n, &more)) return false;
      *got += more;
      return true;
    }
    // Decodes until enough bytes are buffered or the base64 has ended; after that, a short count
    // means the end of the message.
    while (decoded_.size() - decodedAt_ < want && !ended_) {
      if (!Decode()) return false;
    }
    const size_t n = std::min(want, decoded_.size() - decodedAt_);
    std::memcpy(data, decoded_.data() + decodedAt_, n);
    decodedAt_ += n;
    *got = n;
    // The buffer is emptied once drained, so it does not grow over a long message.
    if (decodedAt_ == decoded_.size()) decoded_.clear(), decodedAt_ = 0;
    return true;
  }

 private:
  bool Start() {
    started_ = true;
    // At most 4096 bytes are peeked; the armour headers must end inside them.
    head_.resize(4096);
    size_t got = 0;
    if (!in_.Read(head_.data(), head_.size(), &got)) return false;
    head_.resize(got);
    // Raw when the input is empty or begins with 0x30 or 0x80. Empty input counts as raw, so the
    // reader gets zero bytes.
    raw_ = head_.empty() || head_[0] == 0x30 || head_[0] == 0x80;
    if (raw_) return true;
    const std::string text(head_.begin(), head_.end());
    size_t body = 0;
    // PEM: the body starts at the newline ending the BEGIN line; the newline itself is skipped as
    // a non-base64 character.
    if (text.compare(0, 10, "-----BEGIN") == 0) {
      body = text.find('\n');
    } else {
      // S/MIME: the headers end with an empty line.
      body = text.find("\n\n");
      const size_t crlf = text.find("\r\n\r\n");
      // Whichever empty line comes first is used. For "\r\n\r\n" at index k, body becomes k + 2
      // and then k + 3 below, which is the last '\n'. For "\n\n" at k, body becomes k + 1. Either
      // way, decoding starts on a skipped character.
      if (crlf != std::string::npos && (body == std::string::npos || crlf < body)) body = crlf + 2;
      if (body != std::string::npos) ++body;
    }
    // No armour we know: the decoder finds nothing, and the reader says "no message".
    headAt_ = body == std::string::npos ? head_.size() : body;
    return true;
  }

  // Decodes the next piece of base64.
  bool Decode() {
    // Uses the rest of the peeked head first, then reads 64 KiB at a time from in_.
    std::vector<uint8_t> piece;
    if (headAt_ < head_.size()) {
      piece.assign(head_.begin() + static_cast<ptrdiff_t>(headAt_), head_.end());
      headAt_ = head_.size();
    } else {
      piece.resize(65536);
      size_t got = 0;
      if (!in_.Read(piece.data(), piece.size(), &got)) return false;
      piece.resize(got);
      // A zero-byte read is the end of input.
      if (got == 0) ended_ = true;
    }
    for (const uint8_t c : piece) {
      // The first '-' ends the base64 for good: the rest of this piece, and everything after it,
      // is never decoded.
      if (c == '-') {
        ended_ = true;
        break;
      }
      const int value = Value(c);
      // Newlines, '=' padding and any other character outside the alphabet are skipped.
      if (value < 0) continue;
      // Four 6-bit values make 24 bits, written out as three bytes. For example, "TWFu" gives 19,
      // 22, 5 and 46, which is 0x4D616E, and so the bytes 'M', 'a', 'n'.
      quad_ = (quad_ << 6) | static_cast<uint32_t>(value);
      if (++quadSize_ == 4) {
        decoded_.push_back(static_cast<uint8_t>(quad_ >> 16));
        decoded_.push_back(static_cast<uint8_t>(quad_ >> 8));
        decoded_.push_back(static_cast<uint8_t>(quad_));
        quad_ = 0;
        quadSize_ = 0;
      }
    }
    // A single leftover character holds no full byte and is dropped.
    if (ended_ && quadSize_ >= 2) {
      // The end's padding: two or three characters carry one or two bytes.
      quad_ <<= 6 * (4 - quadSize_);
      decoded_.push_back(static_cast<uint8_t>(quad_ >> 16));
      if (quadSize_ == 3) decoded_.push_back(static_cast<uint8_t>(quad_ >> 8));
      quadSize_ = 0;
    }
    return true;
  }

  // The standard base64 alphabet; -1 makes Decode skip the character.
  static int Value(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  }

  ambrel::ByteSource& in_;
  // started_ is set once Start has run, raw_ passes bytes through untouched, and ended_ means no
  // more base64 will be decoded.
  bool started_ = false, raw_ = false, ended_ = false;
  std::vector<uint8_t> head_;
  // Index in head_ of the next byte not yet served or decoded.
  size_t headAt_ = 0;
  std::vector<uint8_t> decoded_;
  size_t decodedAt_ = 0;
  // quad_ collects up to four 6-bit values; quadSize_ counts them.
  uint32_t quad_ = 0;
  int quadSize_ = 0;
};

// Content that is checked and not kept (verify with discard).
class TDiscardSink : public ambrel::PlainSink {
 private:
  // Accepts every write and commit, so a read runs to its end and checks signatures while the
  // content is thrown away.
  bool Write(const uint8_t*, size_t) override { return true; }
  bool Commit() override { return true; }
  void Discard() override {}
};

// What kind of message a file holds, from its first bytes (armour read).
ambrel::CmsKind KindOfFile(const std::wstring& file) {
  TLSFileReader reader(file);
  if (!reader) return ambrel::CmsKind::Unknown;
  TArmouredSource source(reader);
  // 64 decoded bytes are what DetectCmsKind gets; a file that cannot be opened or read gives
  // Unknown.
  uint8_t head[64];
  size_t got = 0;
  if (!source.Read(head, sizeof head, &got)) return ambrel::CmsKind::Unknown;
  return ambrel::DetectCmsKind({head, got});
}

std::wstring DateText(int64_t seconds) {
  // Negative seconds print as "-".
  if (seconds < 0) return L"-";
  // 64-bit time on every build: certificates run past 2038.
  const __time64_t when = seconds;
  tm parts{};
  // Broken down in UTC; for example, 0 prints as "1970-01-01 00:00 UTC".
  _gmtime64_s(&parts, &when);
  wchar_t text[32];
  wcsftime(text, 32, L"%Y-%m-%d %H:%M UTC", &parts);
  return text;
}

}  // namespace

bool CertFromRecord(const KVRCryptCert& record, Der* der, bool* signer) {
  // The DER must fit in front of the role byte. The length comes from the element's own header, so
  // a header claiming more than the record holds is refused.
  const size_t length = DerLength(record.data, kRoleByte);
  if (length == 0 || length > kRoleByte) return false;
  // Only the element itself is copied; bytes after it up to the role byte are left out.
  der->assign(record.data, record.data + length);
  // signer may be null when only the certificate is wanted.
  if (signer) *signer = record.data[kRoleByte] == KVRCRYPT_CERT_SIGNER;
  return true;
}

bool RecordFromCert(ambrel::ByteView der, bool signer, KVRCryptCert* record) {
  *record = KVRCryptCert{};
  // Refused unless der is exactly one complete SEQUENCE that fits in front of the role byte; a
  // certificate followed by extra bytes fails because its header length differs from der.size().
  if (der.size() > kRoleByte || DerLength(der.data(), der.size()) != der.size()) return false;
  std::memcpy(record->data, der.data(), der.size());
  record->data[kRoleByte] = signer ? KVRCRYPT_CERT_SIGNER : KVRCRYPT_CERT_RECIPIENT;
  return true;
}

bool HasRecipient(const std::vector<KVRCryptCert>& records) {
  return std::any_of(records.begin(), records.end(), [](const KVRCryptCert& record) {
    Der der;
    bool signer = false;
    // Records that do not parse count as neither signer nor recipient.
    return CertFromRecord(record, &der, &signer) && !signer;
  });
}

std::wstring FirstRecipientAddress(const std::vector<KVRCryptCert>& records) {
  for (const KVRCryptCert& record : records) {
    Der der;
    bool signer = false;
    ambrel::CmsCertificate cert;
    // Skips signer records and records whose certificate does not parse. The first match's address
    // is returned even when it is empty; with no match, the result is empty.
    if (CertFromRecord(record, &der, &signer) && !signer && ambrel::ParseCmsCertificate(der, &cert))
      return LSW(cert.email);
  }
  return {};
}

bool ChooseRecipients(TLSOwner* owner, TOstrelDyn& dialogs, std::vector<KVRCryptCert>* records,
                      bool* cancelled) {
  *cancelled = false;
  // In silent mode no dialog is shown: the call fails with the no-recipients error.
  if (owner && owner->IsSilent()) {
    SetLSErrorText(LSErr(owner), 1000, kFailed, XLS_ERR_NO_RECIPIENTS(owner));
    return false;
  }
  std::vector<std::wstring> thumbprints;
  // The dialog returns the chosen thumbprints as text. On cancel, *cancelled is set, records is
  // left untouched and the result is false.
  if (!dialogs.DYN_DoInputDlgCertificateMgr(nullptr, XLS_TXT_CHOOSE_RECIPIENTS(owner),
                                            KVRDLG_CERTMGR_PICK_RECIPIENTS, &thumbprints, *cancelled) ||
      *cancelled)
    return false;
  std::vector<TLSCryptCert> certs;
  // Only the user store is searched for the chosen thumbprints.
  if (!KVRGetRegDatCrt(owner, static_cast<int>(TLSCertStoreKind::User), &certs)) return false;
  for (const std::wstring& thumbprint : thumbprints) {
    for (const TLSCryptCert& cert : certs) {
      // Compared without case against the hex of each certificate's thumbprint. The first match
      // per thumbprint is added, and a thumbprint with no match is dropped without notice.
      if (!LSEqualNoCase(LSW(ambrel::ToHex(cert.cert.thumbprint)), thumbprint)) continue;
      KVRCryptCert record;
      // Appended to whatever records already held; a certificate too large for a record is
      // skipped.
      if (RecordFromCert(cert.cert.der, false, &record)) records->push_back(record);
      break;
    }
  }
  // Success needs a recipient anywhere in records, including ones that were there before the
  // dialog.
  if (HasRecipient(*records)) return true;
  SetLSErrorText(LSErr(owner), 1000, kFailed, XLS_ERR_NO_RECIPIENTS(owner));
  return false;
}

std::wstring LeadingName(const std::string& subject) {
  // Value of the first "CN=", up to the next comma. For example, "CN=Ann,O=Co" gives "Ann"; a
  // subject with no CN is returned whole.
  const size_t at = subject.find("CN=");
  if (at == std::string::npos) return LSW(subject);
  const size_t end = subject.find(',', at);
  return LSW(subject.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3));
}

TCertPaths::TCertPaths(TCryptLayer& layer) : layer_(layer) {}

// Releases own_, which OwnCertificates may have filled through DoGetOwnCert.
TCertPaths::~TCertPaths() { DoFreeOwnCert(&own_); }

void TCertPaths::SetCertificates(const std::vector<KVRCryptCert>& records) {
  // Both lists are replaced, not merged. With several signer records the last one wins, and
  // records that do not parse are skipped.
  recipients_.clear();
  signer_.clear();
  for (const KVRCryptCert& record : records) {
    Der der;
    bool signer = false;
    if (!CertFromRecord(record, &der, &signer)) continue;
    if (signer) {
      signer_ = std::move(der);
    } else {
      recipients_.push_back(std::move(der));
    }
  }
}

// Formats the per-file error from source and why, records it with code, marks the run as having
// shown a failure and shows it in the progress window. It always returns false, so callers can
// return its result directly.
bool TCertPaths::Fail(const std::wstring& source, DWORD code, const std::wstring& why) {
  TLSOwner* owner = layer_.Owner();
  const std::wstring message = LSFormatText(XLS_ERR_CR2_FILE(owner), {source, why});
  LS_FAIL_WITH(LSErr(owner), kSource, code, kFailed, message);
  layer_.Run().failureShown = true;
  layer_.Progress().ShowMessage(TLSMsgKind::Error, message);
  return false;
}

bool TCertPaths::Walk(const std::wstring& path, uint64_t files, uint64_t bytes,
                      const std::function<bool(const std::wstring&, const std::wstring&)>& fn) {
  // Sets the run totals used for progress and clears the list of produced files.
  files_ = files;
  bytes_ = bytes;
  produced_.clear();
  // Only while a folder is walked does ReadFile pass over unsuitable files in silence; a single
  // selected file is reported instead.
  walking_ = TLSFile(layer_.Owner()).DirExist(path);
  // "*" offers every file under path to fn.
  return WalkSelected(layer_, path, L"*", fn);
}

bool TCertPaths::TakeOn(const std::wstring& source, int kind, uint64_t* size) {
  // The size is read first; if that fails, false is returned without a message.
  if (!TLSFile(layer_.Owner()).FileSize(source, size)) return false;
  // The progress window learns which file starts, with its size and the run totals; false from it
  // means stop.
  if (layer_.Progress().OnCurrentCryptFile(source, files_, *size, bytes_, kind)) return true;
  // A refusal that is not a user cancel is reported as a failure; a cancel returns false quietly.
  if (!layer_.Run().cancel) Fail(source, ERROR_CANCELLED, XLS_ERR_EXECUTE_OPERATION(layer_.Owner()));
  return false;
}

// Keys and certificates.

bool TCertPaths::OwnCertificates() {
  // On success the result is kept. A failed fetch leaves ownFetched_ false, so the next call tries
  // again.
  if (!ownFetched_) ownFetched_ = DoGetOwnCert(layer_.Owner(), &own_, true);
  return ownFetched_;
}

bool TCertPaths::SignerKey(ambrel::CmsSignerKey* signer) {
  TLSOwner* owner = layer_.Owner();
  // A signer chosen through SetCertificates takes precedence; otherwise the first of the user's
  // own signing certificates is used.
  Der cert = signer_;
  if (cert.empty() && OwnCertificates() && !own_.sign.empty()) cert = own_.sign.front().cert.der;
  if (cert.empty()) {
    SetLSErrorText(LSErr(owner), 1000, kFailed, XLS_ERR_NO_SIGNATURE_CERT(owner));
    return false;
  }
  // The opened key is reused while the certificate stays the same, so signing many files opens it
  // once. A failed open leaves signerKey_ empty and is tried again on the next call.
  if (!signerKey_ || signerCert_ != cert) {
    signerKey_ = TLSStoreKey::Open(owner, cert);
    signerCert_ = cert;
  }
  if (!signerKey_) return false;
  signer->certificate = std::move(cert);
  // Borrowed: the pointer holds only while this object keeps signerKey_ and the signer certificate
  // does not change.
  signer->key = signerKey_.get();
  return true;
}

std::vector<ambrel::CmsRecipientKey> TCertPaths::RecipientKeys() {
  // Done once per object: every user certificate with a private key that opens is kept. Later
  // calls return the same set even if some keys failed.
  if (!keysOpened_) {
    keysOpened_ = true;
    std::vector<TLSCryptCert> certs;
    KVRGetRegDatCrt(layer_.Owner(), static_cast<int>(TLSCertStoreKind::User), &certs);
    for (TLSCryptCert& cert : certs) {
      if (!cert.hasPrivateKey) continue;
      std::unique_ptr<TLSStoreKey> key = TLSStoreKey::Open(layer_.Owner(), cert.cert.der);
      if (!key) continue;
      keys_.push_back(std::move(key));
      // keyCerts_ runs parallel to keys_: the same index pairs a certificate with its key.
      keyCerts_.push_back(std::move(cert.cert.der));
    }
    ClearLSError(LSErr(layer_.Owner()));  // a certificate without a usable key is no failure here
  }
  std::vector<ambrel::CmsRecipientKey> keys;
  // Each entry borrows a key owned by keys_.
  for (size_t i = 0; i < keys_.size(); ++i) keys.push_back({keyCerts_[i], keys_[i].get()});
  return keys;
}

std::vector<Der> TCertPaths::EncryptionRecipients() {
  // Recipients chosen through SetCertificates win; otherwise the user's own encryption
  // certificates are used.
  if (!recipients_.empty()) return recipients_;
  std::vector<Der> own;
  if (OwnCertificates()) {
    for (const TLSCryptCert& cert : own_.encrypt) own.push_back(cert.cert.der);
  }
  if (own.empty())
    SetLSErrorText(LSErr(layer_.Owner()), 1000, kFailed, XLS_ERR_NO_ENCRYPTION_CERT(layer_.Owner()));
  return own;
}

const std::vector<Der>& TCertPaths::TrustedRoots() {
  // Read once from the user and machine Root stores. rootsRead_ is set even when the stores give
  // nothing, so they are not read again.
  if (!rootsRead_) roots_ = UserAndMachineStores(L"Root");
  rootsRead_ = true;
  return roots_;
}

const std::vector<Der>& TCertPaths::StoreIntermediates() {
  // Read once from the user and machine CA stores, in the same way as TrustedRoots.
  if (!intermediatesRead_) intermediates_ = UserAndMachineStores(L"CA");
  intermediatesRead_ = true;
  return intermediates_;
}

// Writing messages.

CmsError TCertPaths::WriteInto(const std::wstring& source, const std::wstring& target, uint64_t size,
                               const TWriter& write, DWORD* code) {
  TLSAtomicFile out(target, false);
  // Starts as ReadFailed, so a source or target that will not open reports a read failure.
  CmsError error = CmsError::ReadFailed;
  std::atomic<bool> cancel{false};
  {
    TLSFileReader reader(source);
    if (reader && out.Open()) {
      // The message takes more space than the content it wraps, so 8192 bytes are added to the
      // plain size.
      out.Reserve(size + 8192);
      TLSAtomicFileSink sink(&out);
      ambrel::CmsOptions options;
      options.cancel = &cancel;
      // Every progress report goes to the progress window. A refusal there sets cancel, which the
      // writer sees through options.cancel.
      options.progress = [this, size, &cancel](uint64_t done) {
        if (!layer_.Progress().ReportBytes(done, size)) cancel = true;
      };
      error = write(reader, sink, options);
      // A cancel raised during progress replaces whatever error write returned.
      if (cancel) error = CmsError::Cancelled;
    }
    *code = GetLastError();
  }  // the source is closed: a file signed in place is replaced below
  // Committed only after a successful write; a failed commit is reported with its system code.
  if (error == CmsError::Ok && !out.Commit()) {
    error = CmsError::WriteFailed;
    *code = GetLastError();
  }
  return error;  // a file not committed is removed with out
}

bool TCertPaths::WriteMessage(const std::wstring& source, const std::wstring& target, int menuCmd,
                              const TWriter& write, const char* logLine) {
  TLSOwner* owner = layer_.Owner();
  uint64_t size = 0;
  if (!TakeOn(source, menuCmd, &size)) return false;
  layer_.Run().skip = false;  // a skip answers for this file only
  const bool inPlace = LSIsSamePath(source, target);
  // Overwriting is asked about only when the target is a different file, and the read-only
  // question is always asked for the source. A refusal returns Run().skip, so a skip counts as
  // success and anything else as failure.
  if ((!inPlace && !layer_.Targets().AskExistFile(target)) || !layer_.Questions().AskReadOnly(source))
    return layer_.Run().skip;

  DWORD code = ERROR_SUCCESS;
  const CmsError error = WriteInto(source, target, size, write, &code);
  bool ok = error == CmsError::Ok;
  if (error == CmsError::Cancelled) {
    layer_.Run().cancel = true;
  } else if (!ok) {
    const bool system = error == CmsError::ReadFailed || error == CmsError::WriteFailed;
    TLSErrorInfo recorded;
    // Read and write failures are explained by the system code; CMS failures get their own text.
    std::wstring why = system ? LSSystemErrorText(code) : LSW(ambrel::CmsErrorText(error));
    // For a key failure, the detail already recorded by the key layer is appended.
    if (error == CmsError::KeyFailed && GetLSError(LSErr(owner), &recorded) && !recorded.detail.empty())
      why += L" " + recorded.detail;
    // CMS failures are reported with ERROR_INVALID_DATA.
    Fail(source, system ? code : ERROR_INVALID_DATA, why);
  } else {
    // On success a new target takes the source's attributes; a file written in place keeps its
    // own.
    const DWORD attributes = GetFileAttributesW(LSLongPath(source).c_str());
    if (!inPlace && attributes != INVALID_FILE_ATTRIBUTES)
      SetFileAttributesW(LSLongPath(target).c_str(), attributes);
  }
  // Nothing is logged after a cancel; otherwise the outcome is logged as the status.
  if (layer_.SecureLog() && !layer_.Run().cancel)
    layer_.SecureLog()->Write(logLine, LSU8(source).c_str(), ok);
  return ok;
}

bool TCertPaths::SignEntry(const std::wstring& path, uint64_t files, uint64_t bytes) {
  return Walk(path, files, bytes,
              [this](const std::wstring& f, const std::wstring& r) { return SignFile(f, r); });
}

bool TCertPaths::SignFile(const std::wstring& source, const std::wstring& relative) {
  TLSTraceScope scope(Trace(layer_.Owner()), "TLSCryptDir::LSSigFil", "pFile = '%s'", LSU8(source).c_str());
  const TLSPathParts parts = LSSplitPath(source);
  // A signed file of ours or of another tool is signed anew in its place.
  const bool inPlace = EndsWithAny(source, kSignedEndings) && !layer_.Run().targetDir;
  const std::wstring target =
      inPlace ? source : ResultPath(layer_, parts.name + parts.extension + L".sgn", parts.folder, relative);
  ambrel::CmsSignerKey signer;
  // Without a signer key the file fails before anything is written.
  if (!SignerKey(&signer))
    return scope.Result(Fail(source, ERROR_NOT_FOUND, XLS_ERR_NO_SIGNATURE_CERT(layer_.Owner())));
  const bool ok = WriteMessage(
      source, target, KVRCRYPT_SIGN,
      [&](ambrel::ByteSource& in, ambrel::ByteSink& out, const ambrel::CmsOptions& options) {
        return ambrel::CmsSign(in, out, signer, options);
      },
      "sign file '%s'! | STATUS: %d");
  // The source is handed to LSDoKill only after a separate file was written; in-place signing has
  // already replaced it.
  if (!ok || inPlace || layer_.Run().cancel) return scope.Result(ok);
  return scope.Result(layer_.LSDoKill(static_cast<int>(layer_.Operation().MenuCmd()), source, {}));
}

bool TCertPaths::EncryptEntry(const std::wstring& path, uint64_t files, uint64_t bytes) {
  return Walk(path, files, bytes,
              [this](const std::wstring& f, const std::wstring& r) { return EncryptFile(f, r); });
}

bool TCertPaths::EncryptFile(const std::wstring& source, const std::wstring& relative) {
  TLSTraceScope scope(Trace(layer_.Owner()), "TLSCryptDir::LSEncFil", "pFile = '%s'", LSU8(source).c_str());
  if (EndsWithAny(source, kEncryptedEndings)) return scope.Result(true);  // encrypted already
  // Fetched for each file; the user's own certificates behind it are fetched only once.
  const std::vector<Der> recipients = EncryptionRecipients();
  if (recipients.empty())
    return scope.Result(Fail(source, ERROR_NOT_FOUND, XLS_ERR_NO_ENCRYPTION_CERT(layer_.Owner())));
  const TLSPathParts parts = LSSplitPath(source);
  // For example, "a.txt" becomes "a.txt.crp".
  const std::wstring target =
      ResultPath(layer_, parts.name + parts.extension + L".crp", parts.folder, relative);
  const bool ok = WriteMessage(
      source, target, KVRCRYPT_ENCRYPT_CERT,
      [&](ambrel::ByteSource& in, ambrel::ByteSink& out, const ambrel::CmsOptions& options) {
        return ambrel::CmsEncrypt(in, out, recipients, options);
      },
      "encrypt file '%s'! | STATUS: %d");
  if (!ok || layer_.Run().cancel) return scope.Result(ok);
  return scope.Result(layer_.LSDoKill(static_cast<int>(layer_.Operation().MenuCmd()), source, {}));
}

bool TCertPaths::PackEntry(const std::wstring& path, uint64_t files, uint64_t bytes) {
  return Walk(path, files, bytes,
              [this](const std::wstring& f, const std::wstring& r) { return PackFile(f, r); });
}

bool TCertPaths::PackFile(const std::wstring& source, const std::wstring& relative) {
  TLSOwner* owner = layer_.Owner();
  TLSTraceScope scope(Trace(owner), "TLSCryptDir::LSSmeFilFor", "pFile = '%s'", LSU8(source).c_str());
  // A file that already ends in .sme is passed over as packed.
  if (LSEndsWithNoCase(source, L".sme")) return scope.Result(true);
  // Unlike EncryptFile, only recipients chosen through SetCertificates count; the user's own
  // certificates are not used here.
  if (recipients_.empty())
    return scope.Result(Fail(source, ERROR_NOT_FOUND, XLS_ERR_NO_ENCRYPTION_CERT(owner)));
  // The form names the first recipient.
  ambrel::CmsCertificate first;
  const std::wstring name = ambrel::ParseCmsCertificate(recipients_.front(), &first)
                                ? LeadingName(first.subject)
                                : XLS_TXT_UNKNOWN_RECIPIENT(owner);
  // The name shown is the first recipient's CN, the whole subject, or the unknown-recipient text
  // when the certificate does not parse.
  layer_.Progress().ShowDescription(LSFormatText(XLS_INFO_PACK_FOR(owner), name));
  ambrel::CmsSignerKey signer;
  if (!SignerKey(&signer))
    return scope.Result(Fail(source, ERROR_NOT_FOUND, XLS_ERR_NO_SIGNATURE_CERT(owner)));
  const TLSPathParts parts = LSSplitPath(source);
  const std::wstring target =
      ResultPath(layer_, parts.name + parts.extension + L".sme", parts.folder, relative);
  // Signed and encrypted in one pass: no signed plain file lies on the disk meanwhile.
  const bool ok = WriteMessage(
      source, target, KVRCRYPT_PACK_MAIL,
      [&](ambrel::ByteSource& in, ambrel::ByteSink& out, const ambrel::CmsOptions& options) {
        return ambrel::CmsSignAndEncrypt(in, out, signer, recipients_, options);
      },
      "pack sme file '%s'! | STATUS: %d");
  if (!ok || layer_.Run().cancel) return scope.Result(ok);
  // The source goes only when the user can open the container.
  if (IsPVKInCertList(owner, recipients_))
    return scope.Result(layer_.LSDoKill(KVRCRYPT_PACK_MAIL, source, {}));
  // When the source stays, a hint is shown only if sources would otherwise be removed and the
  // operation is not plain.
  if (layer_.Removal().RemovesSources(true) && !layer_.Operation().Plain())
    layer_.Progress().ShowMessage(TLSMsgKind::Hint,
                                  LSFormatText(XLS_INFO_SOURCE_KEPT_FOR_OTHERS(owner), source));
  return scope.Result(true);
}

// Reading messages.

bool TCertPaths::VerifyEntry(const std::wstring& path, uint64_t files, uint64_t bytes) {
  return Walk(path, files, bytes, [this](const std::wstring& f, const std::wstring& r) {
    // Verify writes the content out as a plain file (discard is false).
    return ReadFile(f, r, TRead::Verify, false);
  });
}

bool TCertPaths::DecryptEntry(const std::wstring& path, uint64_t files, uint64_t bytes) {
  return Walk(path, files, bytes, [this](const std::wstring& f, const std::wstring& r) {
    return ReadFile(f, r, TRead::Decrypt, false);
  });
}

bool TCertPaths::UnpackEntry(const std::wstring& path, uint64_t files, uint64_t bytes) {
  return Walk(path, files, bytes, [this](const std::wstring& f, const std::wstring& r) {
    return ReadFile(f, r, TRead::Unpack, false);
  });
}

bool TCertPaths::VerifyKeepingName(const std::wstring& path) {
  // One file on its own: with walking_ false an unsuitable file is reported. With discard true,
  // any ending is verified and nothing is written.
  files_ = 1;
  produced_.clear();
  walking_ = false;
  TLSFile(layer_.Owner()).FileSize(path, &bytes_);
  return ReadFile(path, L"", TRead::Verify, true);
}

// Only Decrypt can change. KindOfFile reads the file's first bytes, so a file that cannot be read
// keeps Decrypt.
TCertPaths::TRead TCertPaths::KindFor(const std::wstring& source, TRead kind) {
  // A signed ".pk7" or ".asc" is verified, not decrypted.
  if (kind == TRead::Decrypt && EndsWithAny(source, kEitherEndings) &&
      KindOfFile(source) == ambrel::CmsKind::Signed)
    return TRead::Verify;
  return kind;
}

bool TCertPaths::ReadFile(const std::wstring& source, const std::wstring& relative, TRead kind,
                          bool discard) {
  TLSOwner* owner = layer_.Owner();
  TLSTraceScope scope(Trace(owner), "TLSCryptDir::LSReadFil", "pFile = '%s', kind = %d", LSU8(source).c_str(),
                      static_cast<int>(kind));
  kind = KindFor(source, kind);
  // With discard, any file is verified; otherwise the ending must match the kind.
  const bool wanted = kind == TRead::Verify    ? (discard || EndsWithAny(source, kSignedEndings))
                      : kind == TRead::Decrypt ? EndsWithAny(source, kEncryptedEndings)
                                               : LSEndsWithNoCase(source, L".sme");
  if (!wanted) {
    // A file of another kind below a folder is left alone; one selected by itself is named.
    if (walking_) return scope.Result(true);
    // These endings appear in the error text shown to the user.
    const wchar_t* endings = kind == TRead::Verify    ? L".sgn, .p7s, .pk7, .asc, .tbs"
                             : kind == TRead::Decrypt ? L".crp, .p7m, .tbe, .vsp7, .pk7, .asc"
                                                      : L".sme";
    return scope.Result(Fail(source, ERROR_BAD_FORMAT,
                             LSFormatText(XLS_ERR_NOT_CERT_FILE(owner), {LSFileName(source), endings})));
  }
  // Unpacking a file whose outer layer is signed asks first; answering no counts as success and
  // nothing is read.
  if (kind == TRead::Unpack && KindOfFile(source) == ambrel::CmsKind::Signed) {
    // The old layout: the signature outside, the encryption inside.
    const std::wstring question = LSFormatText(XLS_ASK_OLD_SME_FORMAT(owner), LSFileName(source));
    if (TLSError::StdAskMsg(owner, nullptr, XLS_PROGRAM_NAME(owner), question, IDYES) != IDYES)
      return scope.Result(true);
  }
  const int menuCmd = kind == TRead::Verify    ? KVRCRYPT_VERIFY
                      : kind == TRead::Decrypt ? KVRCRYPT_DECRYPT_CERT
                                               : KVRCRYPT_UNPACK_MAIL;
  uint64_t size = 0;
  // Progress uses the operation's own menu command for each kind.
  if (!TakeOn(source, menuCmd, &size)) return scope.Result(false);
  const TLSPathParts parts = LSSplitPath(source);
  // The target drops the last ending; for example, "a.txt.crp" gives "a.txt".
  std::wstring target = ResultPath(layer_, parts.name, parts.folder, relative);
  bool redirected = false;
  if (!discard) {
    // A write-protected target may be redirected; redirected then marks the result read-only later
    // on.
    if (!layer_.Targets().AskWriteProtect(target, &redirected)) return scope.Result(false);
    layer_.Run().skip = false;
    // A skip answer returns true; any other refusal returns false.
    if (!layer_.Targets().AskExistFile(target)) return scope.Result(layer_.Run().skip);
  }
  const bool ok = ReadMessage(source, target, kind, discard, redirected);
  if (layer_.SecureLog() && !layer_.Run().cancel) {
    const char* line = kind == TRead::Verify    ? "verify file '%s'! | STATUS: %d"
                       : kind == TRead::Decrypt ? "decrypt file '%s'! | STATUS: %d"
                                                : "unpack sme file '%s'! | STATUS: %d";
    layer_.SecureLog()->Write(line, LSU8(source).c_str(), ok);
  }
  return scope.Result(ok);
}

bool TCertPaths::ReadMessage(const std::wstring& source, const std::wstring& target, TRead kind, bool discard,
                             bool redirected) {
  TLSOwner* owner = layer_.Owner();
  uint64_t size = 0;
  // The size only feeds progress and the reservation of the waiting file.
  TLSFile(owner).FileSize(source, &size);
  // The plain content waits under a temporary sibling until the signers' chains are checked.
  const std::wstring waiting = target + LSTempFileEnding();
  TLSFileReader reader(source);
  if (!reader) return Fail(source, GetLastError(), LSSystemErrorText(GetLastError()));
  TArmouredSource armoured(reader);
  std::unique_ptr<ambrel::PlainSink> sink;
  if (discard) {
    sink = std::make_unique<TDiscardSink>();
  } else {
    auto file = std::make_unique<TLSPlainFile>(waiting);
    // The waiting file is opened with room for the whole source.
    if (!file->Open(size)) return Fail(source, GetLastError(), LSSystemErrorText(GetLastError()));
    sink = std::move(file);
  }
  std::atomic<bool> cancel{false};
  ambrel::CmsOptions options;
  options.cancel = &cancel;
  options.progress = [this, size, &cancel](uint64_t done) {
    if (!layer_.Progress().ReportBytes(done, size)) cancel = true;
  };
  // OpenSSL carries the signed message of a mail container as plain data.
  options.openWrappedMessages = kind == TRead::Unpack;
  // Verify gets no keys, so the user's decryption keys are never opened for it.
  const std::vector<ambrel::CmsRecipientKey> keys =
      kind == TRead::Verify ? std::vector<ambrel::CmsRecipientKey>{} : RecipientKeys();
  const ambrel::CmsReadResult result = ambrel::CmsRead(armoured, keys, *sink, options);
  // Taken right after the read, before any cleanup can change the last error.
  const DWORD code = GetLastError();
  // Released before the waiting file is removed or moved.
  sink.reset();
  TLSFile file(owner);
  // The waiting file held plain content, so it is removed with the operation's wipe level, never
  // lower than 1.
  auto dropWaiting = [&] {
    if (!discard && file.FileExists(waiting))
      file.RmvFile(waiting, std::max(layer_.Operation().WipeLevel(), 1));
  };
  // A cancel from either the reader or the progress window drops the output and stops the run.
  if (result.error == CmsError::Cancelled || cancel) {
    dropWaiting();
    layer_.Run().cancel = true;
    return false;
  }
  if (!result.ok()) {
    dropWaiting();
    const bool system = result.error == CmsError::ReadFailed || result.error == CmsError::WriteFailed;
    return Fail(source, system ? code : ERROR_INVALID_DATA,
                system ? LSSystemErrorText(code) : LSW(ambrel::CmsErrorText(result.error)));
  }
  // A message that decodes well is still dropped when its signers fail the check or the user stops
  // at the signer dialog.
  if (!CheckSigners(source, result, kind)) {
    dropWaiting();
    return false;
  }
  if (discard) return true;
  // The plain file appears under target only now, replacing any existing file; Replace runs the
  // move.
  const bool moved = layer_.Targets().Replace(target, [&] {
    return MoveFileExW(LSLongPath(waiting).c_str(), LSLongPath(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
  });
  if (!moved) {
    const DWORD error = GetLastError();
    dropWaiting();
    return Fail(source, error, LSSystemErrorText(error));
  }
  DWORD attributes = GetFileAttributesW(LSLongPath(source).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    // A redirected target is also made read-only.
    if (redirected) attributes |= FILE_ATTRIBUTE_READONLY;
    SetFileAttributesW(LSLongPath(target).c_str(), attributes);
  }
  LSCopyZoneMark(source, target);  // a downloaded file's content is as untrusted as it
  // Each file made in this run is listed in produced_.
  produced_.push_back(target);
  return true;
}

// Opening with a watch.

std::vector<Der> TCertPaths::MessageRecipients(const std::wstring& source) {
  // Each certificate of the stores is offered as a key that only notes that
  // the message named it; no key opens, so the reading ends at the envelope.
  std::vector<TLSCryptCert> certs, machine;
  // The user and machine certificates are probed together.
  KVRGetRegDatCrt(layer_.Owner(), static_cast<int>(TLSCertStoreKind::User), &certs);
  KVRGetRegDatCrt(layer_.Owner(), static_cast<int>(TLSCertStoreKind::Machine), &machine);
  certs.insert(certs.end(), machine.begin(), machine.end());
  std::vector<Der> named;
  // A key that never signs or decrypts: when asked to decrypt, it adds its certificate to named
  // once and fails.
  class TProbe : public ambrel::CmsPrivateKey {
   public:
    TProbe(const Der& cert, std::vector<Der>* named) : cert_(cert), named_(named) {}
    bool SignDigest(ambrel::CmsHash, ambrel::ByteView, std::vector<uint8_t>*) override { return false; }
    bool DecryptKeyTransport(ambrel::ByteView, ambrel::SecureBytes*) override {
      if (std::find(named_->begin(), named_->end(), cert_) == named_->end()) named_->push_back(cert_);
      return false;
    }

   private:
    // Refers into certs, which outlives every probe and read here.
    const Der& cert_;
    std::vector<Der>* named_;
  };
  std::vector<TProbe> probes;
  // Reserved so emplace_back never reallocates; keys holds pointers to the probes.
  probes.reserve(certs.size());
  std::vector<ambrel::CmsRecipientKey> keys;
  for (const TLSCryptCert& cert : certs) {
    probes.emplace_back(cert.cert.der, &named);
    keys.push_back({cert.cert.der, &probes.back()});
  }
  TLSFileReader reader(source);
  if (!reader) return named;
  TArmouredSource armoured(reader);
  TDiscardSink nothing;
  ambrel::CmsOptions options;
  options.openWrappedMessages = true;
  // The outcome is ignored; only the certificates the probes noted matter.
  ambrel::CmsRead(armoured, keys, nothing, options);
  // Clears whatever error the probing read recorded.
  ClearLSError(LSErr(layer_.Owner()));
  return named;
}

bool TCertPaths::OpenForWatch(const std::wstring& source, TRead kind, const std::wstring& copy) {
  TLSTraceScope scope(Trace(layer_.Owner()), "TLSCryptDir::LSOpenFil", "pFile = '%s'", LSU8(source).c_str());
  // Sets the state StoreBack relies on: opened_, the kind actually read, and openedRecipients_,
  // taken from the message's envelope.
  files_ = 1;
  produced_.clear();
  opened_ = KindFor(source, kind);
  openedRecipients_.clear();
  // A signed-only message has no recipients to keep.
  if (opened_ != TRead::Verify) openedRecipients_ = MessageRecipients(source);
  uint64_t size = 0;
  // Progress counts the opening as a decryption, whatever the kind.
  if (!TakeOn(source, KVRCRYPT_DECRYPT_CERT, &size)) return scope.Result(false);
  bytes_ = size;
  // The plain content goes into copy, which the watch opens for the user.
  return scope.Result(ReadMessage(source, copy, opened_, false, false));
}

bool TCertPaths::StoreBack(const std::wstring& copy, const std::wstring& source) {
  TLSOwner* owner = layer_.Owner();
  TLSTraceScope scope(Trace(owner), "TLSCryptDir::DoUpdateTmpFil", "pFile = '%s'", LSU8(source).c_str());
  uint64_t size = 0;
  if (!TLSFile(owner).FileSize(copy, &size)) return scope.Result(false);
  if (opened_ == TRead::Unpack && !repackAnswer_) {
    // Asked once per operation: the container is signed anew by the user.
    repackAnswer_ =
        TLSError::StdAskMsg(owner, nullptr, XLS_PROGRAM_NAME(owner),
                            LSFormatText(XLS_ASK_REPACK_MAIL(owner), LSFileName(source)), IDYES) == IDYES;
  }
  // A no fails this write-back and every later write-back of a container in the same operation.
  if (opened_ == TRead::Unpack && !*repackAnswer_) {
    SetLSErrorText(LSErr(owner), 1000, kFailed, XLS_ERR_NOT_REPACKED(owner));
    return scope.Result(false);
  }
  ambrel::CmsSignerKey signer;
  // Decrypt needs no signer; Verify and Unpack need the user's signing key.
  if (opened_ != TRead::Decrypt && !SignerKey(&signer)) return scope.Result(false);
  // Decrypt and Unpack need the recipients found in the envelope; if none were found, storing back
  // fails.
  if (opened_ != TRead::Verify && openedRecipients_.empty()) {
    SetLSErrorText(LSErr(owner), 1000, kFailed, XLS_ERR_NO_ENCRYPTION_CERT(owner));
    return scope.Result(false);
  }
  // Written back as it was made: encrypted again for the same recipients,
  // signed anew by the user, or both.
  const TWriter write = [&](ambrel::ByteSource& in, ambrel::ByteSink& out,
                            const ambrel::CmsOptions& options) {
    switch (opened_) {
      case TRead::Decrypt:
        return ambrel::CmsEncrypt(in, out, openedRecipients_, options);
      case TRead::Verify:
        return ambrel::CmsSign(in, out, signer, options);
      case TRead::Unpack:
        break;
    }
    // Unpack is both signed and encrypted again.
    return ambrel::CmsSignAndEncrypt(in, out, signer, openedRecipients_, options);
  };
  DWORD code = ERROR_SUCCESS;
  // The edited copy is written over the original message.
  const CmsError error = WriteInto(copy, source, size, write, &code);
  if (error != CmsError::Ok) {
    const bool system = error == CmsError::ReadFailed || error == CmsError::WriteFailed;
    // The error is recorded without Fail, so no progress message appears.
    LS_FAIL_WITH(LSErr(owner), kSource, system ? code : ERROR_INVALID_DATA, kFailed,
                 system ? LSSystemErrorText(code) : LSW(ambrel::CmsErrorText(error)));
  }
  return scope.Result(error == CmsError::Ok);
}

bool OpenCertFileWithWatch(TCryptLayer& layer, const std::wstring& file, TCertPaths::TRead kind) {
  // The open callback writes the plain copy and the store callback writes it back. Both use the
  // same TCertPaths, whose opened_ state links them.
  TCertPaths& paths = layer.Certificates();
  return OpenFileWithWatch(
      layer, file, LSSplitPath(file).name,
      [&](const std::wstring& copy) { return paths.OpenForWatch(file, kind, copy); },
      [&](const std::wstring& copy) { return paths.StoreBack(copy, file); });
}

bool TCertPaths::CheckSigners(const std::wstring& source, const ambrel::CmsReadResult& result, TRead kind) {
  TLSOwner* owner = layer_.Owner();
  // Verify and Unpack need at least one signer; Decrypt accepts content that was never signed.
  const bool needsSigner = kind != TRead::Decrypt;
  if (needsSigner && !result.signedBy())
    return Fail(source, ERROR_INVALID_DATA, LSW(ambrel::CmsErrorText(CmsError::NoSigner)));
  // Unpack also needs an enveloped layer somewhere in the message.
  if (kind == TRead::Unpack && std::find(result.layers.begin(), result.layers.end(),
                                         ambrel::CmsKind::Enveloped) == result.layers.end())
    return Fail(source, ERROR_INVALID_DATA, XLS_ERR_NOT_A_MAIL_CONTAINER(owner));
  const int64_t now = static_cast<int64_t>(_time64(nullptr));
  // Certificates carried in the message, together with those of the CA stores, serve as
  // intermediates for the chain check.
  std::vector<Der> intermediates = result.certificates;
  for (const Der& der : StoreIntermediates()) intermediates.push_back(der);
  std::wstring details, firstName, firstFault;
  bool allValid = true;
  for (const ambrel::CmsSignerResult& signer : result.signers) {
    const ambrel::CmsCertificate& cert = signer.certificate;
    // A signer whose certificate is not found counts as having a bad certificate, without a chain
    // check.
    const ambrel::CmsChainError chain =
        signer.certificateFound ? ambrel::CheckCmsChain(cert.der, intermediates, TrustedRoots(), now)
                                : ambrel::CmsChainError::BadCertificate;
    const bool valid = signer.error == CmsError::Ok && chain == ambrel::CmsChainError::Ok;
    // A signature error is shown first; otherwise the valid text, or else the chain error.
    const std::wstring status = signer.error != CmsError::Ok ? LSW(ambrel::CmsErrorText(signer.error))
                                : valid                      ? XLS_INFO_SIGNATURE_VALID(owner)
                                                             : LSW(ambrel::CmsChainErrorText(chain));
    // Names the first signer with a non-empty name, valid or not.
    if (firstName.empty()) firstName = LeadingName(cert.subject);
    if (!valid && firstFault.empty()) firstFault = status;
    // With no signers, allValid stays true, so an unsigned decrypted file passes.
    allValid = allValid && valid;
    details += LSFormatText(XLS_SIGNER_DETAILS(owner),
                            {LSW(cert.subject), LSW(cert.email), LSW(cert.issuer), DateText(cert.notAfter),
                             DateText(signer.signingTime), status}) +
               L"\r\n\r\n";
  }
  LS_TRACE_LOG(Trace(owner), 3, "TLSCryptDir signers of '%s': %s", LSU8(source).c_str(),
               LSU8(details).c_str());
  if (result.signedBy()) {
    // The signer dialog appears only when the message is signed, and it shows the verdict for all
    // signers together.
    TLSSignerInfo info{sizeof info, allValid ? 1 : 0, firstName.c_str(), details.c_str()};
    bool cancelled = false;
    ShowSignerInfo(owner, layer_.Progress().Handle(), &info, &cancelled);
    if (cancelled) {
      // The user stopped at the signers: nothing of the file is kept.
      layer_.Run().cancel = true;
      return false;
    }
  }
  // Otherwise the first signer fault found is the one reported.
  if (allValid) return true;
  return Fail(source, static_cast<DWORD>(CRYPT_E_NO_TRUSTED_SIGNER),
              LSFormatText(XLS_ERR_SIGNER_NOT_TRUSTED(owner), firstFault));
}

}  // namespace kvrcrypt
