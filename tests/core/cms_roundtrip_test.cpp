// CMS messages written and read back by our own code alone, wherever core
// runs (natively and under Wine): the fuzz target's small key signs and is
// the recipient. The OpenSSL peer tests are cms_test.cpp (natively).
#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "../fuzz/fuzz_cms_key.inc"
#include "ambrel/cms.h"
#include "cms_gcrypt_key.h"
#include "test_streams.h"

namespace {

using cmstest::Bytes;

// The small fuzz-target key and its certificate act as signer, recipient and trusted root at once.
struct Me {
  // The comma operator runs CryptoInit before the key bytes are built, and key is the first member
  // initialised, so libgcrypt is set up before GcryptKey parses the key.
  Me()
      : key((ambrel::CryptoInit(), Bytes(kFuzzKey, kFuzzKey + sizeof kFuzzKey))),
        cert(kFuzzCert, kFuzzCert + sizeof kFuzzCert) {}
  cmstest::GcryptKey key;
  ambrel::Der cert;
};

TEST(CmsRoundTrip, SignEncryptAndBothOpenAgain) {
  Me me;
  ASSERT_TRUE(me.key.valid());
  // The same certificate is the recipient list for writing and the trusted roots for the chain
  // check.
  const std::vector<ambrel::Der> to{me.cert};
  const std::vector<ambrel::CmsRecipientKey> keys{{me.cert, &me.key}};
  const ambrel::CmsSignerKey signer{me.cert, {}, &me.key};
  using Kinds = std::vector<ambrel::CmsKind>;
  const ambrel::CmsKind S = ambrel::CmsKind::Signed, E = ambrel::CmsKind::Enveloped;

  // Sizes are empty, one short of a 16-byte block, exactly one block, and large enough to span
  // many pieces.
  for (size_t size : {size_t{0}, size_t{15}, size_t{16}, size_t{150001}}) {
    SCOPED_TRACE(size);
    const Bytes content = teststreams::Pattern(size, 4);
    struct Way {
      Kinds layers;
      ambrel::CmsError (*write)(ambrel::ByteSource&, ambrel::ByteSink&, const ambrel::CmsSignerKey&,
                                const std::vector<ambrel::Der>&);
    };
    // Layers are listed outermost first. Each writer lambda ignores the arguments its call does
    // not take.
    const Way ways[] = {
        {{S}, [](auto& in, auto& out, auto& s, auto&) { return ambrel::CmsSign(in, out, s); }},
        {{E}, [](auto& in, auto& out, auto&, auto& r) { return ambrel::CmsEncrypt(in, out, r); }},
        {{E, S},
         [](auto& in, auto& out, auto& s, auto& r) { return ambrel::CmsSignAndEncrypt(in, out, s, r); }},
    };
    for (const Way& way : ways) {
      Bytes message, plain;
      ambrel::MemorySource in(content);
      ambrel::VectorSink out(&message);
      ASSERT_EQ(way.write(in, out, signer, to), ambrel::CmsError::Ok);
      // Detection sees only the outer layer, so a sign-and-encrypt message counts as Enveloped.
      EXPECT_EQ(ambrel::DetectCmsKind(message), way.layers.front());

      ambrel::MemorySource back(message);
      ambrel::PlainBuffer sink(&plain);
      const ambrel::CmsReadResult r = ambrel::CmsRead(back, keys, sink);
      ASSERT_EQ(r.error, ambrel::CmsError::Ok) << ambrel::CmsErrorText(r.error);
      EXPECT_EQ(r.layers, way.layers);
      EXPECT_EQ(plain, content);
      // A signer is reported only when the innermost layer is Signed, so encrypt-only expects
      // none.
      const bool signedWay = way.layers.back() == S;
      ASSERT_EQ(r.signers.size(), signedWay ? 1u : 0u);
      if (signedWay) {
        EXPECT_EQ(r.signers[0].certificate.der, me.cert);
        // A self-signed certificate is trusted when it is itself a trusted root.
        EXPECT_EQ(ambrel::CheckCmsChain(me.cert, r.certificates, to, std::time(nullptr)),
                  ambrel::CmsChainError::Ok);
      }
    }
  }
}

// Flips one bit at three points of a signed-and-encrypted message. Reading must fail and the plain
// sink must end discarded, never committed.
TEST(CmsRoundTrip, AChangedMessageLeavesNoPlaintext) {
  Me me;
  const std::vector<ambrel::Der> to{me.cert};
  const std::vector<ambrel::CmsRecipientKey> keys{{me.cert, &me.key}};
  const Bytes content = teststreams::Pattern(70000, 5);
  Bytes message;
  ambrel::MemorySource in(content);
  ambrel::VectorSink out(&message);
  ASSERT_EQ(ambrel::CmsSignAndEncrypt(in, out, {me.cert, {}, &me.key}, to), ambrel::CmsError::Ok);
  // Any changed cipher block garbles the signed message inside: refused, nothing kept.
  for (size_t at : {message.size() / 3, message.size() / 2, message.size() - 40}) {
    SCOPED_TRACE(at);
    Bytes changed = message;
    // 0x20 flips a single bit, so every other byte of the message stays intact.
    changed[at] ^= 0x20;
    CountingPlainSink sink;
    ambrel::MemorySource back(changed);
    EXPECT_NE(ambrel::CmsRead(back, keys, sink).error, ambrel::CmsError::Ok);
    // One discard and no commit means the partly decrypted content was dropped instead of kept.
    EXPECT_EQ(sink.commits, 0u);
    EXPECT_EQ(sink.discards, 1u);
  }
}

}  // namespace
