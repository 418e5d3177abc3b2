// The CMS reading path: any input is refused with a definite error or opens,
// and plaintext comes out whole or not at all. The key and certificate of
// fuzz_cms_key.inc open the enveloped seeds (made by fuzz_cms_seeds.sh), so
// mutations reach the key transport, the decryption and the padding, and the
// signed seeds reach the digest and signature checks.
#include <cstdlib>
#include <vector>

#include "ambrel/cms.h"
#include "cms_gcrypt_key.h"
#include "fuzz_cms_key.inc"

// libksba 1.6 leaves its decoder's nodes behind when a certificate does not
// parse: its leak, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libksba\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cmstest::GcryptKey* key = [] {
    ambrel::CryptoInit();
    return new cmstest::GcryptKey(cmstest::Bytes(kFuzzKey, kFuzzKey + sizeof kFuzzKey));
  }();
  static const std::vector<ambrel::CmsRecipientKey> keys{
      {ambrel::Der(kFuzzCert, kFuzzCert + sizeof kFuzzCert), key}};
  const ambrel::ByteView input(data, size);

  std::vector<uint8_t> plain;
  ambrel::MemorySource source(input);
  ambrel::PlainBuffer sink(&plain);
  ambrel::CmsOptions options;
  options.openWrappedMessages = size % 2 == 0;  // both ways of reading plain content
  const ambrel::CmsReadResult r = ambrel::CmsRead(source, keys, sink, options);
  if (r.ok() != sink.committed()) std::abort();
  if (r.ok()) {
    if (r.plainBytes != plain.size() || r.layers.empty()) std::abort();
    for (const ambrel::CmsSignerResult& s : r.signers)
      if (s.error != ambrel::CmsError::Ok || !s.certificateFound) std::abort();
  } else if (!plain.empty() || r.plainBytes != 0) {
    std::abort();
  }
  if (r.ok() && r.layers.front() != ambrel::DetectCmsKind(input)) std::abort();

  ambrel::CmsCertificate cert;  // the certificate parser on the same bytes
  if (ambrel::ParseCmsCertificate(input, &cert) && (cert.der.size() > size || cert.subject.empty()))
    std::abort();
  return 0;
}
