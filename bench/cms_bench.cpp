// The CMS messages' benchmark driver (run by bench/cms_bench.sh): signs,
// verifies, encrypts or decrypts one file through the message layer the way
// the certificate operations will, with the private key in libgcrypt (a
// certificate store's key on Windows). Decrypted and verified content goes
// into a PlainFile (a temporary sibling, renamed once everything checked).
//
//   cms_bench sign IN OUT CERT.der KEY.der
//   cms_bench verify IN OUT
//   cms_bench encrypt IN OUT CERT.der
//   cms_bench decrypt IN OUT CERT.der KEY.der
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../tests/core/cms_gcrypt_key.h"
#include "ambrel/cms.h"
#include "ambrel/plain_sink.h"
#include "stdio_streams.h"

namespace {

using benchio::FileSink;
using benchio::FileSource;

std::vector<uint8_t> Slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int Fail(const char* what) {
  std::fprintf(stderr, "cms_bench: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Fail("usage: cms_bench sign|verify|encrypt|decrypt IN OUT [CERT [KEY]]");
  ambrel::CryptoInit();
  const std::string op = argv[1];
  std::FILE* in = std::fopen(argv[2], "rb");
  if (!in) return Fail("cannot open the input");
  FileSource source(in);
  if (op == "sign" || op == "encrypt") {
    if (argc < (op == "sign" ? 6 : 5)) return Fail("a certificate (and for signing a key) is needed");
    std::FILE* out = std::fopen(argv[3], "wb");
    if (!out) return Fail("cannot create the output");
    FileSink sink(out);
    const ambrel::Der cert = Slurp(argv[4]);
    ambrel::CmsError e;
    if (op == "sign") {
      cmstest::GcryptKey key(Slurp(argv[5]));
      e = ambrel::CmsSign(source, sink, {cert, {}, &key});
    } else {
      const std::vector<ambrel::Der> to{cert};
      e = ambrel::CmsEncrypt(source, sink, to);
    }
    if (std::fclose(out) != 0 && e == ambrel::CmsError::Ok) e = ambrel::CmsError::WriteFailed;
    if (e != ambrel::CmsError::Ok) return Fail(ambrel::CmsErrorText(e));
    return 0;
  }
  if (op == "verify" || op == "decrypt") {
    std::vector<ambrel::CmsRecipientKey> keys;
    cmstest::GcryptKey* key = nullptr;
    if (op == "decrypt") {
      if (argc < 6) return Fail("a certificate and a key are needed");
      key = new cmstest::GcryptKey(Slurp(argv[5]));
      keys.push_back({Slurp(argv[4]), key});
    }
    ambrel::PlainFile plain(argv[3]);
    if (!plain.Open()) return Fail("cannot create the output");
    const ambrel::CmsReadResult r = ambrel::CmsRead(source, keys, plain);
    delete key;
    if (!r.ok()) return Fail(ambrel::CmsErrorText(r.error));
    return 0;
  }
  return Fail("unknown operation");
}
