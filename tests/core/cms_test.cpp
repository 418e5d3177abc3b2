// CMS messages against OpenSSL as the peer, both ways, and the refusals:
// a message that was changed, cut, signed by someone untrusted or meant for
// someone else leaves nothing in the plain sink.
#include "ambrel/cms.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cms_testkit.h"
#include "test_streams.h"

// libksba 1.6 leaves its decoder's nodes behind when a certificate does not
// parse (a damaged one, or one inside a damaged message): its leak, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libksba.so\n"; }

namespace {

using cmstest::Bytes;
using cmstest::Identity;
using cmstest::Pki;
using cmstest::ReadFile;
using cmstest::WriteFile;

// gtest's ASSERT macros need a void function, so this one can only record a failure. Each test
// then asserts ok() itself before going on.
const Pki& World() {
  const Pki& pki = Pki::Get();
  EXPECT_TRUE(pki.ok()) << "openssl could not make the test certificates";
  return pki;
}

// A fresh file name in the test folder.
std::string Temp(const std::string& what) {
  // The static counter spans the whole test program, so names run t1, t2 and so on. No two OpenSsl
  // calls ever share an input or output file.
  static int counter = 0;
  return World().Path("t" + std::to_string(++counter) + "." + what);
}

// Runs openssl inside the Pki folder, so bare names such as alice.pem, alice.key and root.pem in
// the arguments resolve there.
std::string Ssl(const std::string& args) { return "cd '" + World().dir() + "' && openssl " + args; }

// A failed write is recorded as a test failure, but the bytes written so far are still returned.
// Callers check for an empty message themselves.
Bytes Sign(const Identity& signer, const Bytes& content, ambrel::CmsOptions options = {}) {
  Bytes out;
  ambrel::MemorySource source(content);
  ambrel::VectorSink sink(&out);
  EXPECT_EQ(ambrel::CmsSign(source, sink, signer.Signer(), options), ambrel::CmsError::Ok);
  return out;
}

// One certificate per identity goes into the recipient list, so each of them can decrypt the same
// message.
Bytes Encrypt(const std::vector<const Identity*>& to, const Bytes& content) {
  std::vector<ambrel::Der> certs;
  for (const Identity* id : to) certs.push_back(id->certDer);
  Bytes out;
  ambrel::MemorySource source(content);
  ambrel::VectorSink sink(&out);
  EXPECT_EQ(ambrel::CmsEncrypt(source, sink, certs), ambrel::CmsError::Ok);
  return out;
}

// The result is an enveloped message around a signed one, which Open reports as the layers
// {kEnveloped, kSigned}.
Bytes SignAndEncrypt(const Identity& signer, const Identity& to, const Bytes& content) {
  const std::vector<ambrel::Der> certs{to.certDer};
  Bytes out;
  ambrel::MemorySource source(content);
  ambrel::VectorSink sink(&out);
  EXPECT_EQ(ambrel::CmsSignAndEncrypt(source, sink, signer.Signer(), certs), ambrel::CmsError::Ok);
  return out;
}

// committed is copied from the sink after the read, so a test can show both that no bytes arrived
// and that nothing was released.
struct Opened {
  ambrel::CmsReadResult result;
  Bytes plain;
  bool committed = false;
};

// openWrapped: as a mail container is unpacked, messages carried as plain
// content are opened too.
Opened Open(const Bytes& message, const std::vector<const Identity*>& keys = {}, bool openWrapped = true) {
  std::vector<ambrel::CmsRecipientKey> recipientKeys;
  // Each identity gives its certificate and private key as one recipient key. An empty list means
  // no layer can be decrypted.
  for (const Identity* id : keys) recipientKeys.push_back(id->Recipient());
  Opened o;
  ambrel::MemorySource source(message);
  ambrel::PlainBuffer sink(&o.plain);
  ambrel::CmsOptions options;
  // With false, an enveloped message whose plain content is itself a CMS message stops after the
  // first layer and hands out the inner message as bytes.
  options.openWrappedMessages = openWrapped;
  o.result = ambrel::CmsRead(source, recipientKeys, sink, options);
  // Read after CmsRead returns, so it shows the sink's final state, including a discard after a
  // failure.
  o.committed = sink.committed();
  return o;
}

// Runs openssl on `input` (written to a file named IN in args) and returns the
// file named OUT; empty when openssl failed.
Bytes OpenSsl(std::string args, const Bytes& input) {
  // Fresh names on every call keep an earlier run's output file from being read back when this run
  // fails.
  const std::string in = Temp("in"), out = Temp("out");
  WriteFile(in, input);
  // Every IN and OUT in args is replaced by its quoted path. For example, with the counter at 2,
  // "-in IN -out OUT" gets the quoted paths of t3.in and t4.out.
  for (auto [key, value] : {std::pair<std::string, std::string>{"IN", in}, {"OUT", out}})
    for (size_t at; (at = args.find(key)) != std::string::npos;)
      args.replace(at, key.size(), "'" + value + "'");
  // On failure the output file is never read, so a stale or partial file cannot pass as a result.
  if (!cmstest::Run(Ssl(args))) return {};
  return ReadFile(out);
}

// The test root alone is trusted, so alice and bob chain to it while mallory's self-signed
// certificate does not.
std::vector<ambrel::Der> Roots() { return {World().root().certDer}; }

// Expects exactly one signer, whose certificate was found in the message and equals who's. Its
// chain, built with the message's own certificates as intermediates, must reach the test root now.
void ExpectSignedBy(const Opened& o, const Identity& who) {
  ASSERT_EQ(o.result.signers.size(), 1u);
  const ambrel::CmsSignerResult& s = o.result.signers[0];
  EXPECT_EQ(s.error, ambrel::CmsError::Ok);
  ASSERT_TRUE(s.certificateFound);
  EXPECT_EQ(s.certificate.der, who.certDer);
  EXPECT_EQ(ambrel::CheckCmsChain(s.certificate.der, o.result.certificates, Roots(), std::time(nullptr)),
            ambrel::CmsChainError::Ok);
}

using Layers = std::vector<ambrel::CmsKind>;
constexpr auto kSigned = ambrel::CmsKind::Signed;
constexpr auto kEnveloped = ambrel::CmsKind::Enveloped;

// ------------------------------------------------------------------ interop

struct InteropCase {
  // Shown in the trace with the content size, so a failure names both the case and the size.
  const char* name;
  // Builds a message from the content, with our code or with openssl.
  std::function<Bytes(const Bytes& content)> make;
  // Checks a made message; the content must come out of it.
  std::function<void(const Bytes& message, const Bytes& content)> check;
};

// Every case runs for each content size. make builds a message one way, and check opens it the
// other way or both ways and compares the content.
TEST(CmsInterop, BothWaysWithOpenSsl) {
  const Pki& pki = World();
  ASSERT_TRUE(pki.ok());
  const Identity& alice = pki["alice"];
  const Identity& bob = pki["bob"];
  // Makes a check that opens with our reader. key null means no recipient keys, and signer null
  // means the message must report no signers. layers are outermost first.
  auto ourRead = [&](Layers layers, const Identity* key, const Identity* signer) {
    return [=](const Bytes& message, const Bytes& content) {
      const Opened o =
          Open(message, key ? std::vector<const Identity*>{key} : std::vector<const Identity*>{});
      ASSERT_EQ(o.result.error, ambrel::CmsError::Ok) << ambrel::CmsErrorText(o.result.error);
      EXPECT_TRUE(o.committed);
      EXPECT_EQ(o.plain, content);
      EXPECT_EQ(o.result.plainBytes, content.size());
      EXPECT_EQ(o.result.layers, layers);
      if (signer)
        ExpectSignedBy(o, *signer);
      else
        EXPECT_TRUE(o.result.signers.empty());
    };
  };
  // Makes a make function that runs openssl with args on the content. An empty result fails the
  // case there, not later in check.
  auto theirs = [](std::string args) {
    return [=](const Bytes& content) {
      const Bytes m = OpenSsl(args, content);
      EXPECT_FALSE(m.empty()) << args;
      return m;
    };
  };
  // Decrypts with who's certificate and key from the Pki folder, writing the inner bytes to OUT.
  auto theirDecrypt = [](const Identity& who) {
    return "cms -decrypt -binary -inform DER -in IN -recip " + who.certPem + " -inkey " + who.keyPem +
           " -out OUT";
  };
  // Verifies against root.pem and writes the embedded content to OUT. openssl fails, and OUT stays
  // unread, when the signature or chain does not hold.
  const std::string theirVerify = "cms -verify -binary -inform DER -in IN -CAfile root.pem -out OUT";
  // -nodetach embeds the content in the message, as our reader expects from a signed message.
  auto theirSign = [](const std::string& md) {
    return "cms -sign -binary -nodetach -md " + md +
           " -signer alice.pem -inkey alice.key -in IN -outform DER -out OUT";
  };
  // Encrypts for bob alone with the named cipher, so only bob's key can open these messages.
  auto theirEncrypt = [](const std::string& cipher) {
    return "cms -encrypt -binary -" + cipher + " -in IN -outform DER -out OUT bob.pem";
  };

  // The cases cover each direction, several digests and ciphers, both nestings of sign and
  // encrypt, a wrapped message and two recipients.
  const std::vector<InteropCase> cases = {
      {"our signed data verifies with openssl", [&](const Bytes& c) { return Sign(alice, c); },
       [&](const Bytes& m, const Bytes& c) { EXPECT_EQ(OpenSsl(theirVerify, m), c); }},
      {"openssl's signed data verifies with ours", theirs(theirSign("sha256")),
       ourRead({kSigned}, nullptr, &alice)},
      {"openssl's signature without signed attributes verifies with ours",
       theirs(
           "cms -sign -binary -nodetach -noattr -signer alice.pem -inkey alice.key -in IN -outform DER -out OUT"),
       ourRead({kSigned}, nullptr, &alice)},
      {"openssl's SHA-1 signed data verifies with ours", theirs(theirSign("sha1")),
       ourRead({kSigned}, nullptr, &alice)},
      {"openssl's SHA-512 signed data verifies with ours", theirs(theirSign("sha512")),
       ourRead({kSigned}, nullptr, &alice)},
      {"our enveloped data decrypts with openssl", [&](const Bytes& c) { return Encrypt({&bob}, c); },
       [&](const Bytes& m, const Bytes& c) { EXPECT_EQ(OpenSsl(theirDecrypt(bob), m), c); }},
      {"openssl's AES-256 enveloped data decrypts with ours", theirs(theirEncrypt("aes256")),
       ourRead({kEnveloped}, &bob, nullptr)},
      {"openssl's AES-128 enveloped data decrypts with ours", theirs(theirEncrypt("aes128")),
       ourRead({kEnveloped}, &bob, nullptr)},
      {"openssl's AES-192 enveloped data decrypts with ours", theirs(theirEncrypt("aes192")),
       ourRead({kEnveloped}, &bob, nullptr)},
      {"openssl's 3DES enveloped data decrypts with ours", theirs(theirEncrypt("des3")),
       ourRead({kEnveloped}, &bob, nullptr)},
      {"our signed-then-enveloped data opens with openssl (decrypt, then verify)",
       [&](const Bytes& c) { return SignAndEncrypt(alice, bob, c); },
       [&](const Bytes& m, const Bytes& c) {
         // openssl opens one layer per run: decrypting yields the signed message, which is then
         // verified separately.
         const Bytes inner = OpenSsl(theirDecrypt(bob), m);
         ASSERT_FALSE(inner.empty());
         EXPECT_EQ(OpenSsl(theirVerify, inner), c);
       }},
      {"openssl's signed-then-enveloped data opens with ours",
       [&](const Bytes& c) { return OpenSsl(theirEncrypt("aes256"), OpenSsl(theirSign("sha256"), c)); },
       ourRead({kEnveloped, kSigned}, &bob, &alice)},
      {"openssl's enveloped-then-signed data (the signature outside) opens with ours",
       [&](const Bytes& c) { return OpenSsl(theirSign("sha256"), OpenSsl(theirEncrypt("aes256"), c)); },
       ourRead({kSigned, kEnveloped}, &bob, &alice)},
      {"our own signed-then-enveloped data opens with ours",
       [&](const Bytes& c) { return SignAndEncrypt(alice, bob, c); },
       ourRead({kEnveloped, kSigned}, &bob, &alice)},
      {"a message encrypted as a user's file comes back whole unless wrapped messages are asked for",
       [&](const Bytes& c) { return Encrypt({&bob}, Sign(alice, c)); },
       [&](const Bytes& m, const Bytes& c) {
         const Bytes inner = OpenSsl(theirDecrypt(bob), m);
         ASSERT_FALSE(inner.empty());
         // With wrapped messages off, only the envelope is opened, so the plain output must equal
         // openssl's decrypted inner signed message, not the content.
         const Opened o = Open(m, {&bob}, false);
         ASSERT_EQ(o.result.error, ambrel::CmsError::Ok);
         EXPECT_EQ(o.plain, inner);
         EXPECT_EQ(o.result.layers, Layers{kEnveloped});
         // The same message opened the default way goes through both layers down to the content.
         ourRead({kEnveloped, kSigned}, &bob, &alice)(m, c);
       }},
      {"two recipients each decrypt, with openssl and with ours",
       [&](const Bytes& c) {
         // Both alice and bob are recipients, and each must open the message alone.
         return Encrypt({&alice, &bob}, c);
       },
       [&](const Bytes& m, const Bytes& c) {
         EXPECT_EQ(OpenSsl(theirDecrypt(alice), m), c);
         EXPECT_EQ(OpenSsl(theirDecrypt(bob), m), c);
         // Each of our reads is given one key only, so each recipient's own entry in the message
         // is what gets used.
         ourRead({kEnveloped}, &alice, nullptr)(m, c);
         ourRead({kEnveloped}, &bob, nullptr)(m, c);
       }},
  };
  // Empty, one byte, a whole number of cipher blocks, and more than one piece.
  for (size_t size : {size_t{0}, size_t{1}, size_t{32}, size_t{200001}}) {
    // The pattern's seed comes from the size, so each size uses different bytes.
    const Bytes content = teststreams::Pattern(size, static_cast<uint8_t>(size));
    for (const InteropCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
      const Bytes message = c.make(content);
      // An empty message means make already failed. Stopping here keeps check from reporting a
      // second, misleading failure.
      ASSERT_FALSE(message.empty());
      c.check(message, content);
    }
  }
}

// ------------------------------------------------------------------ refusals

struct Refusal {
  // Opened with the keys listed, the message must fail with expected and leave the plain sink
  // untouched.
  const char* name;
  Bytes message;
  std::vector<const Identity*> keys;
  ambrel::CmsError expected;
};

// Each refusal is opened and must fail with its own error, with no commit, no plain bytes and no
// counted plainBytes.
TEST(CmsRefusals, NothingReachesThePlainSink) {
  const Pki& pki = World();
  ASSERT_TRUE(pki.ok());
  const Identity& alice = pki["alice"];
  const Identity& bob = pki["bob"];
  // 100000 bytes, enough that a cut at half size lands in the content.
  const Bytes content = teststreams::Pattern(100000, 7);
  const Bytes sgn = Sign(alice, content);
  const Bytes crp = Encrypt({&bob}, content);
  const Bytes sme = SignAndEncrypt(alice, bob, content);
  // openssl's default signing includes signed attributes, so the content digest is checked apart
  // from the signature.
  const Bytes theirs = OpenSsl(
      "cms -sign -binary -nodetach -signer alice.pem -inkey alice.key -in IN -outform DER -out OUT", content);
  const Bytes noAttributes = OpenSsl(
      "cms -sign -binary -nodetach -noattr -signer alice.pem -inkey alice.key -in IN -outform DER -out OUT",
      content);
  // Takes the bytes by value, so each case changes its own copy. at() throws on an offset past the
  // end instead of writing outside the vector.
  auto changed = [](Bytes b, size_t at, uint8_t mask = 0x01) {
    b.at(at) ^= mask;
    return b;
  };
  // Keeps the first size bytes, as if the message stopped there.
  auto cut = [](const Bytes& b, size_t size) {
    return Bytes(b.begin(), b.begin() + static_cast<long>(size));
  };
  // std::search returns end when nothing matches, so a missing needle gives hay.size(). The check
  // after the call rules that out for our signed message.
  auto find = [](const Bytes& hay, const Bytes& needle) {
    return static_cast<size_t>(std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) -
                               hay.begin());
  };
  // Our messages end in end-of-content marks: 3 after the signer infos, 5
  // after the encrypted content; the signature is the last 256 bytes before.
  const size_t sigEnd = sgn.size() - 6;
  // The content inside the signed data, found by its first bytes.
  const size_t contentAt = find(sgn, Bytes(content.begin(), content.begin() + 64));
  // Without this, a failed search would put contentAt at the end, and the changed offsets would
  // point outside the message.
  ASSERT_LT(contentAt, sgn.size());
  // The byte before the last cipher block: it flips the padding's last byte to >= 0x80.
  const size_t padFlip = crp.size() - 10 - 16 - 1;

  // With signed attributes, a changed content byte breaks the digest check (BadDigest). Without
  // them, the signature covers the content directly (BadSignature). Offset 99999 past the found
  // start is the last content byte of 100000. Flipping 0x80 at padFlip sets the padding's last
  // byte to at least 0x80, which no valid padding length has. Cuts at each part of a message give
  // Truncated, and a cut on a block boundary is not mistaken for a clean end.
  const std::vector<Refusal> cases = {
      {"a content byte changed", changed(sgn, contentAt + 5000), {}, ambrel::CmsError::BadDigest},
      {"a content byte of openssl's message changed",
       changed(theirs, find(theirs, Bytes(content.begin(), content.begin() + 64)) + 99999),
       {},
       ambrel::CmsError::BadDigest},
      {"a content byte of a message without signed attributes changed",
       changed(noAttributes, find(noAttributes, Bytes(content.begin(), content.begin() + 64)) + 10),
       {},
       ambrel::CmsError::BadSignature},
      {"the signature changed", changed(sgn, sigEnd - 20), {}, ambrel::CmsError::BadSignature},
      {"the signature's first byte changed", changed(sgn, sigEnd - 256), {}, ambrel::CmsError::BadSignature},
      {"encrypted for someone else", crp, {&alice}, ambrel::CmsError::NotRecipient},
      {"signed and encrypted for someone else", sme, {&alice}, ambrel::CmsError::NotRecipient},
      {"no key at all", crp, {}, ambrel::CmsError::NotRecipient},
      {"the padding changed", changed(crp, padFlip, 0x80), {&bob}, ambrel::CmsError::Corrupt},
      {"signed, cut in the content", cut(sgn, sgn.size() / 2), {}, ambrel::CmsError::Truncated},
      {"signed, cut in the signer infos", cut(sgn, sgn.size() - 100), {}, ambrel::CmsError::Truncated},
      {"signed, cut in the header", cut(sgn, 40), {}, ambrel::CmsError::Truncated},
      {"encrypted, cut in the content", cut(crp, crp.size() / 2), {&bob}, ambrel::CmsError::Truncated},
      {"encrypted, cut on a block boundary before the end",
       cut(crp, crp.size() - 10 - 16),
       {&bob},
       ambrel::CmsError::Truncated},
      {"signed and encrypted, cut", cut(sme, sme.size() - 30), {&bob}, ambrel::CmsError::Truncated},
      {"not a message at all", content, {&bob}, ambrel::CmsError::NotCms},
      {"empty", {}, {&bob}, ambrel::CmsError::NotCms},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const Opened o = Open(c.message, c.keys);
    // The error text is printed too, so a wrong refusal shows what our reader said instead.
    EXPECT_EQ(o.result.error, c.expected) << ambrel::CmsErrorText(o.result.error);
    // Not committed and nothing written: a refused message must not leave even part of its content
    // behind.
    EXPECT_FALSE(o.committed);
    EXPECT_TRUE(o.plain.empty());
    EXPECT_EQ(o.result.plainBytes, 0u);
  }
}

// A valid signature says who signed; whether to trust them is the chain's
// question, asked with the trusted roots and a time.
TEST(CmsRefusals, ChainsThatDoNotReachATrustedRootInTime) {
  const Pki& pki = World();
  ASSERT_TRUE(pki.ok());
  const Identity& alice = pki["alice"];
  const Identity& mallory = pki["mallory"];
  // mallory signs with a self-signed certificate. Reading still succeeds, since the signature
  // itself holds; trust is decided only by the chain check.
  const Opened byMallory = Open(Sign(mallory, {1, 2, 3}));
  ASSERT_EQ(byMallory.result.error, ambrel::CmsError::Ok);  // the signature itself holds
  ASSERT_EQ(byMallory.result.signers.size(), 1u);
  const int64_t now = std::time(nullptr);
  // alice's certificate is parsed to read notBefore and notAfter, so the expiry cases can sit one
  // second outside them.
  ambrel::CmsCertificate a;
  ASSERT_TRUE(ambrel::ParseCmsCertificate(alice.certDer, &a));

  // when is the time the chain is checked at. intermediates and roots are the certificates the
  // check may build on.
  struct Case {
    const char* name;
    ambrel::Der leaf;
    std::vector<ambrel::Der> intermediates, roots;
    int64_t when;
    ambrel::CmsChainError expected;
  };
  // "a root of the same name" starts with no roots; the loop puts the fake root in once it exists.
  // "issued by a user" offers bob's certificate as the root, which the chain must refuse because a
  // user certificate cannot issue.
  const std::vector<Case> cases = {
      {"issued by the trusted root", alice.certDer, {}, Roots(), now, ambrel::CmsChainError::Ok},
      {"self-signed stranger", byMallory.result.signers[0].certificate.der, byMallory.result.certificates,
       Roots(), now, ambrel::CmsChainError::Untrusted},
      {"no trusted roots at all", alice.certDer, {}, {}, now, ambrel::CmsChainError::Untrusted},
      {"expired", alice.certDer, {}, Roots(), a.notAfter + 1, ambrel::CmsChainError::Expired},
      {"not yet valid", alice.certDer, {}, Roots(), a.notBefore - 1, ambrel::CmsChainError::Expired},
      // A root of the same name with another key: the signature shows the fake.
      {"a root of the same name", alice.certDer, {}, {}, now, ambrel::CmsChainError::BadSignature},
      // A user certificate cannot issue another one.
      {"issued by a user", alice.certDer, {}, {pki["bob"].certDer}, now, ambrel::CmsChainError::Untrusted},
      {"damaged",
       Bytes{0x30, 0x03, 0x02, 0x01, 0x00},
       {},
       Roots(),
       now,
       ambrel::CmsChainError::BadCertificate},
  };
  // The fake root: a self-signed certificate with the real root's name.
  const std::string fake = Temp("pem");
  // The fake root uses mallory's key but the real root's subject and CA:TRUE. Only alice's
  // signature, made by the real root, can then tell the two apart.
  ASSERT_TRUE(
      cmstest::Run(Ssl("req -x509 -new -key mallory.key -days 30 -subj '/CN=Ambrel Test Root/O=Ambrel Tests' "
                       "-addext basicConstraints=critical,CA:TRUE -outform DER -out '" +
                       fake + "'")));
  // Case is copied so its roots can be replaced for the fake-root case without touching the table.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "a root of the same name") c.roots = {ReadFile(fake)};
    // The second call runs only to print the error text when the expectation fails.
    EXPECT_EQ(ambrel::CheckCmsChain(c.leaf, c.intermediates, c.roots, c.when), c.expected)
        << ambrel::CmsChainErrorText(ambrel::CheckCmsChain(c.leaf, c.intermediates, c.roots, c.when));
  }
}

// ------------------------------------------------------------------ the rest

TEST(CmsDetect, TellsSignedFromEnvelopedByTheFirstBytes) {
  // DetectCmsKind is given only the bytes, never keys, and looks at the outer layer.
  const Pki& pki = World();
  ASSERT_TRUE(pki.ok());
  const Bytes content = {'h', 'i'};
  const Bytes theirSigned = OpenSsl(
      "cms -sign -binary -nodetach -signer alice.pem -inkey alice.key -in IN -outform DER -out OUT", content);
  EXPECT_EQ(ambrel::DetectCmsKind(Sign(pki["alice"], content)), ambrel::CmsKind::Signed);
  // openssl writes definite lengths where ours uses end-of-content marks, and both must be
  // recognised as Signed.
  EXPECT_EQ(ambrel::DetectCmsKind(theirSigned), ambrel::CmsKind::Signed);  // definite lengths
  EXPECT_EQ(ambrel::DetectCmsKind(Encrypt({&pki["bob"]}, content)), ambrel::CmsKind::Enveloped);
  // Sign-and-encrypt has the envelope outside, so it is detected as Enveloped.
  EXPECT_EQ(ambrel::DetectCmsKind(SignAndEncrypt(pki["alice"], pki["bob"], content)),
            ambrel::CmsKind::Enveloped);
  // Ten bytes of a real signed message are not enough to tell its kind.
  EXPECT_EQ(ambrel::DetectCmsKind(Bytes(theirSigned.begin(), theirSigned.begin() + 10)),
            ambrel::CmsKind::Unknown);
  // A certificate is also a DER SEQUENCE, but it is neither kind of message.
  EXPECT_EQ(ambrel::DetectCmsKind(pki["alice"].certDer), ambrel::CmsKind::Unknown);
  EXPECT_EQ(ambrel::DetectCmsKind(content), ambrel::CmsKind::Unknown);
}

// The parsed fields are compared with what the Pki made and with openssl's printout of the same
// certificate.
TEST(CmsCertificate, ParsedViewMatchesOpenSsl) {
  const Pki& pki = World();
  ASSERT_TRUE(pki.ok());
  const Identity& alice = pki["alice"];
  ambrel::CmsCertificate c;
  ASSERT_TRUE(ambrel::ParseCmsCertificate(alice.certDer, &c));
  EXPECT_EQ(c.der, alice.certDer);
  EXPECT_NE(c.subject.find("CN=Alice Example"), std::string::npos) << c.subject;
  EXPECT_NE(c.issuer.find("CN=Ambrel Test Root"), std::string::npos) << c.issuer;
  EXPECT_EQ(c.email, "alice@example.com");
  EXPECT_TRUE(c.hasKeyUsage);
  // Exactly these two usages are allowed: any other bit set, or either one missing, fails.
  EXPECT_EQ(c.keyUsage, ambrel::kCmsUsageDigitalSignature | ambrel::kCmsUsageKeyEncipherment);
  EXPECT_FALSE(c.isCa);
  EXPECT_FALSE(c.publicKey.empty());
  const int64_t now = std::time(nullptr);
  EXPECT_TRUE(c.ValidAt(now));
  // The test certificates run one year; 60 seconds of slack allow for rounding of the times.
  EXPECT_NEAR(static_cast<double>(c.notAfter - c.notBefore), 365.0 * 86400, 60);

  // Thumbprint and serial as openssl prints them.
  const Bytes text = OpenSsl("x509 -in alice.pem -noout -fingerprint -sha1 -serial -out OUT", {});
  // s holds openssl's lines: the SHA-1 fingerprint after the first '=', then a serial= line.
  std::string s(text.begin(), text.end()), hex;
  const size_t fp = s.find('=');
  // Copies the fingerprint up to the end of its line, dropping openssl's colons between byte
  // pairs.
  for (size_t i = fp + 1; i < s.size() && s[i] != '\n'; ++i)
    if (s[i] != ':') hex += s[i];
  EXPECT_EQ(hex, ambrel::ToHex(c.thumbprint));
  const size_t serialAt = s.find("serial=");
  ASSERT_NE(serialAt, std::string::npos);
  // Takes the text after "serial=", whose 7 characters are skipped, up to that line's newline.
  std::string serialHex = s.substr(serialAt + 7, s.find('\n', serialAt) - serialAt - 7);
  // DER puts a leading 0 on a serial whose first byte has its high bit set, and openssl does not
  // print it. For example, bytes 00 9F 12 print as 9F12. The zeros are stripped on a copy before
  // comparing.
  std::vector<uint8_t> serial = c.serial;
  while (serial.size() > 1 && serial[0] == 0) serial.erase(serial.begin());  // DER's sign byte
  EXPECT_EQ(ambrel::ToHex(serial), serialHex);

  ambrel::CmsCertificate root;
  ASSERT_TRUE(ambrel::ParseCmsCertificate(pki.root().certDer, &root));
  EXPECT_TRUE(root.isCa);
  EXPECT_TRUE(root.AllowsUsage(ambrel::kCmsUsageKeyCertSign));
  EXPECT_FALSE(root.AllowsUsage(ambrel::kCmsUsageKeyEncipherment));
  // Three bytes are no certificate. Parsing must report failure instead of returning a partial
  // view.
  EXPECT_FALSE(ambrel::ParseCmsCertificate(Bytes{1, 2, 3}, &root));
}

TEST(CmsWrite, SignerDetailsAndFailuresOnTheWay) {
  const Pki& pki = World();
  ASSERT_TRUE(pki.ok());
  const Identity& alice = pki["alice"];
  const Bytes content = teststreams::Pattern(1000, 1);

  ambrel::CmsOptions at;
  at.signingTime = 1767225600;  // 2026-01-01 00:00:00 UTC
  // A fixed signing time chosen in the options must come back from the reader unchanged.
  const Opened o = Open(Sign(alice, content, at));
  ASSERT_EQ(o.result.error, ambrel::CmsError::Ok);
  ASSERT_EQ(o.result.signers.size(), 1u);
  EXPECT_EQ(o.result.signers[0].signingTime, at.signingTime);
  // SHA-256 is the digest our writer uses.
  EXPECT_EQ(o.result.signers[0].hash, ambrel::CmsHash::Sha256);

  // All the failing writes below share this sink, and its content is never checked.
  Bytes out;
  ambrel::VectorSink sink(&out);
  {  // a key that refuses
    // The key is reached through the shared Pki, so refuse is set back to false before the block
    // ends. Otherwise later signing with alice in other tests would fail.
    alice.key->refuse = true;
    ambrel::MemorySource source(content);
    EXPECT_EQ(ambrel::CmsSign(source, sink, alice.Signer()), ambrel::CmsError::KeyFailed);
    alice.key->refuse = false;
  }
  {  // a signer certificate that may not sign: the root's
    ambrel::MemorySource source(content);
    // The test expects signing with the root's certificate to be refused with BadCertificate
    // before anything else happens.
    const ambrel::CmsSignerKey rootSigner{pki.root().certDer, {}, pki.root().key.get()};
    EXPECT_EQ(ambrel::CmsSign(source, sink, rootSigner), ambrel::CmsError::BadCertificate);
  }
  {  // a recipient certificate that may not take keys, and none at all
    ambrel::MemorySource source(content);
    const std::vector<ambrel::Der> rootOnly{pki.root().certDer};
    EXPECT_EQ(ambrel::CmsEncrypt(source, sink, rootOnly), ambrel::CmsError::BadCertificate);
    // An empty recipient list is refused with the same error as an unusable certificate.
    EXPECT_EQ(ambrel::CmsEncrypt(source, sink, {}), ambrel::CmsError::BadCertificate);
  }
  {  // the input fails, the output fails
    FailingSource failing;
    EXPECT_EQ(ambrel::CmsSign(failing, sink, alice.Signer()), ambrel::CmsError::ReadFailed);
    ambrel::MemorySource source(content);
    FailingSink full;
    // A sink that fails must be reported as WriteFailed for signing and for encrypting alike.
    EXPECT_EQ(ambrel::CmsSign(source, full, alice.Signer()), ambrel::CmsError::WriteFailed);
    const std::vector<ambrel::Der> to{alice.certDer};
    EXPECT_EQ(ambrel::CmsEncrypt(source, full, to), ambrel::CmsError::WriteFailed);
  }
  {  // cancelled before the first piece
    // stop is already true, so the signer sees it before reading the first piece.
    std::atomic<bool> stop{true};
    ambrel::CmsOptions cancel;
    cancel.cancel = &stop;
    ambrel::MemorySource source(content);
    EXPECT_EQ(ambrel::CmsSign(source, sink, alice.Signer(), cancel), ambrel::CmsError::Cancelled);
  }
}

// A 3 MiB message must stream: read requests are bounded, the plain content leaves in many writes,
// and each kind of failure leaves no commit.
TEST(CmsRead, StreamsInBoundedPiecesAndFailsCleanly) {
  const Pki& pki = World();
  ASSERT_TRUE(pki.ok());
  const Identity& alice = pki["alice"];
  const Identity& bob = pki["bob"];
  // Three MiB plus 7 bytes, so the content ends in a partial block and takes many pieces.
  const Bytes content = teststreams::Pattern(3 * 1024 * 1024 + 7, 9);
  const Bytes sme = SignAndEncrypt(alice, bob, content);
  const std::vector<ambrel::CmsRecipientKey> keys{bob.Recipient()};

  {  // the input is asked for in pieces, and the content leaves in pieces
    // CountingSource records how many bytes each read asked for.
    CountingSource source(sme);
    CountingPlainSink sink;
    uint64_t lastProgress = 0;
    ambrel::CmsOptions options;
    options.progress = [&](uint64_t done) { lastProgress = done; };
    const ambrel::CmsReadResult r = ambrel::CmsRead(source, keys, sink, options);
    ASSERT_EQ(r.error, ambrel::CmsError::Ok);
    EXPECT_EQ(r.plainBytes, content.size());
    EXPECT_EQ(sink.commits, 1u);
    // More than ten writes show the content leaves in pieces rather than all at once at the end.
    EXPECT_GT(sink.writes, 10u);
    // No single read may ask for more than 64 KiB, however large the message.
    for (size_t want : source.wants) EXPECT_LE(want, 64u * 1024);
    // Progress must have reported past the content's midpoint by the time the read finishes.
    EXPECT_GT(lastProgress, content.size() / 2);
  }
  {  // a key that refuses to decrypt
    // As with alice above, bob's shared key is reset at the end of the block.
    bob.key->refuse = true;
    ambrel::MemorySource source(sme);
    CountingPlainSink sink;
    EXPECT_EQ(ambrel::CmsRead(source, keys, sink).error, ambrel::CmsError::KeyFailed);
    EXPECT_EQ(sink.commits, 0u);
    bob.key->refuse = false;
  }
  {  // the input fails
    FailingSource source;
    CountingPlainSink sink;
    EXPECT_EQ(ambrel::CmsRead(source, keys, sink).error, ambrel::CmsError::ReadFailed);
    EXPECT_EQ(sink.commits, 0u);
  }
  {  // the plain sink fails in the middle, below the inner layer's thread
    ambrel::MemorySource source(sme);
    CountingPlainSink sink;
    // Only the write with index 3 fails. The earlier writes succeed, so the sink holds partial
    // content that must be discarded.
    sink.failWrite = [](size_t index) { return index == 3; };
    EXPECT_EQ(ambrel::CmsRead(source, keys, sink).error, ambrel::CmsError::WriteFailed);
    EXPECT_EQ(sink.commits, 0u);
    EXPECT_EQ(sink.discards, 1u);
  }
  {  // cancelled on the way
    std::atomic<bool> stop{false};
    ambrel::CmsOptions options;
    options.cancel = &stop;
    options.progress = [&](uint64_t done) {
      // After more than 1 MiB, progress sets stop. The content is 3 MiB, so cancellation comes in
      // the middle of the read.
      if (done > 1024 * 1024) stop = true;
    };
    ambrel::MemorySource source(sme);
    CountingPlainSink sink;
    EXPECT_EQ(ambrel::CmsRead(source, keys, sink, options).error, ambrel::CmsError::Cancelled);
    // A cancelled read must not commit the part it had already written.
    EXPECT_EQ(sink.commits, 0u);
  }
}

}  // namespace
