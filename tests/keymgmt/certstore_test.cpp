// The user's certificate store: certificates and ".pfx" files made by openssl
// at build time (make_store_certs.sh) imported into this prefix's user store,
// the store's private key behind the CMS layer, the own-certificate choice.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ambrel/cms.h"
#include "ambrel/plain_sink.h"
#include "ambrel/stream.h"
#include "kvr/certstore.h"
#include "test_owner.h"

namespace {

using ambrel::Der;

std::wstring CertsFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  folder.resize(folder.find_last_of(L'\\') + 1);
  return folder + L"keymgmt_store_certs\\";
}

Der ReadDer(const std::wstring& name) {
  std::ifstream in((CertsFolder() + name).c_str(), std::ios::binary);
  return Der(std::istreambuf_iterator<char>(in), {});
}

bool Holds(const std::vector<TLSCryptCert>& certs, const Der& der) {
  return std::any_of(certs.begin(), certs.end(), [&](const TLSCryptCert& c) { return c.cert.der == der; });
}

// Imports the test's ".pfx" files and leaves the user's stores as they were.
class CertStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ambrel::CryptoInit(); }

  void SetUp() override {
    for (const wchar_t* name : {L"own", L"signonly", L"expired", L"nokey", L"stranger"})
      ders_[name] = ReadDer(std::wstring(name) + L".der");
    ASSERT_FALSE(ders_[L"own"].empty()) << "the test certificates are missing";
  }
  void TearDown() override {
    for (const auto& [name, der] : ders_) EXPECT_TRUE(KVRRemoveCertificate(owner_, der, true));
  }

  void Import(const std::wstring& file, const std::wstring& password = L"test") {
    ASSERT_TRUE(KVRImportCertificate(owner_, CertsFolder() + file, password))
        << std::string(file.begin(), file.end());
  }
  // Into "MY" without a key, as a certificate whose key was lost.
  void AddToMyWithoutKey(const Der& der) {
    const TLSCertStore my(
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY"));
    ASSERT_TRUE(CertAddEncodedCertificateToStore(my.get(), X509_ASN_ENCODING, der.data(),
                                                 static_cast<DWORD>(der.size()),
                                                 CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    CertControlStore(my.get(), 0, CERT_STORE_CTRL_COMMIT, nullptr);
  }

  TTestOwner owner_{L"CertStoreTest.exe"};
  std::map<std::wstring, Der> ders_;
};

struct HashCase {
  ambrel::CmsHash hash;
  int gcryAlgo;
  const char* name;
};

// Each digest signed by the store's key checks out with the certificate's
// public key: the byte order of CryptoAPI's signatures turned around, the
// DigestInfo of every hash right.
TEST_F(CertStore, StoreKeySignsDigestsThatThePublicKeyVerifies) {
  Import(L"own.pfx");
  const auto key = TLSStoreKey::Open(owner_, ders_[L"own"]);
  ASSERT_TRUE(key);
  std::printf("store key works with key pair kind %lu\n", static_cast<unsigned long>(key->pairKind()));
  ambrel::CmsCertificate cert;
  ASSERT_TRUE(ambrel::ParseCmsCertificate(ders_[L"own"], &cert));
  gcry_sexp_t publicKey = nullptr;
  ASSERT_EQ(gcry_sexp_new(&publicKey, cert.publicKey.data(), cert.publicKey.size(), 1), 0);

  const std::string message = "signed through the user's store";
  for (const HashCase& c : {HashCase{ambrel::CmsHash::Sha1, GCRY_MD_SHA1, "sha1"},
                            HashCase{ambrel::CmsHash::Sha256, GCRY_MD_SHA256, "sha256"},
                            HashCase{ambrel::CmsHash::Sha384, GCRY_MD_SHA384, "sha384"},
                            HashCase{ambrel::CmsHash::Sha512, GCRY_MD_SHA512, "sha512"}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> digest(gcry_md_get_algo_dlen(c.gcryAlgo));
    gcry_md_hash_buffer(c.gcryAlgo, digest.data(), message.data(), message.size());
    std::vector<uint8_t> signature;
    ASSERT_TRUE(key->SignDigest(c.hash, digest, &signature));
    EXPECT_EQ(signature.size(), 256u);
    gcry_sexp_t data = nullptr, sig = nullptr;
    ASSERT_EQ(gcry_sexp_build(&data, nullptr, "(data(flags pkcs1)(hash %s %b))", c.name,
                              static_cast<int>(digest.size()), digest.data()),
              0);
    ASSERT_EQ(gcry_sexp_build(&sig, nullptr, "(sig-val(rsa(s %b)))", static_cast<int>(signature.size()),
                              signature.data()),
              0);
    EXPECT_EQ(gcry_pk_verify(sig, data, publicKey), 0);
    digest[0] ^= 1;  // another digest: the same signature must not hold
    gcry_sexp_t other = nullptr;
    gcry_sexp_build(&other, nullptr, "(data(flags pkcs1)(hash %s %b))", c.name,
                    static_cast<int>(digest.size()), digest.data());
    EXPECT_NE(gcry_pk_verify(sig, other, publicKey), 0);
    gcry_sexp_release(other);
    gcry_sexp_release(data);
    gcry_sexp_release(sig);
  }
  gcry_sexp_release(publicKey);
  std::vector<uint8_t> none;
  EXPECT_FALSE(key->SignDigest(ambrel::CmsHash::Unknown, std::vector<uint8_t>(32), &none));
}

// Whole messages with the store's key: signed here and verified by the CMS
// layer; encrypted to the certificate and opened with the store's key (and
// not with another user's).
TEST_F(CertStore, CmsMessagesSignAndDecryptWithTheStoreKey) {
  Import(L"own.pfx");
  Import(L"signonly.pfx");
  const auto key = TLSStoreKey::Open(owner_, ders_[L"own"]);
  ASSERT_TRUE(key);
  const std::vector<uint8_t> content(100000, 0x5a);

  std::vector<uint8_t> signedMessage;
  {
    ambrel::MemorySource in(content);
    ambrel::VectorSink out(&signedMessage);
    ASSERT_EQ(ambrel::CmsSign(in, out, {ders_[L"own"], {}, key.get()}), ambrel::CmsError::Ok);
  }
  {
    std::vector<uint8_t> plain;
    ambrel::PlainBuffer sink(&plain);
    ambrel::MemorySource in(signedMessage);
    const ambrel::CmsReadResult read = ambrel::CmsRead(in, {}, sink);
    ASSERT_TRUE(read.ok()) << ambrel::CmsErrorText(read.error);
    ASSERT_EQ(read.signers.size(), 1u);
    EXPECT_EQ(read.signers[0].certificate.der, ders_[L"own"]);
    EXPECT_EQ(plain, content);
  }

  std::vector<uint8_t> envelope;
  {
    ambrel::MemorySource in(content);
    ambrel::VectorSink out(&envelope);
    const std::vector<Der> recipients{ders_[L"own"]};
    ASSERT_EQ(ambrel::CmsEncrypt(in, out, recipients), ambrel::CmsError::Ok);
  }
  {
    std::vector<uint8_t> plain;
    ambrel::PlainBuffer sink(&plain);
    ambrel::MemorySource in(envelope);
    const std::vector<ambrel::CmsRecipientKey> keys{{ders_[L"own"], key.get()}};
    const ambrel::CmsReadResult read = ambrel::CmsRead(in, keys, sink);
    ASSERT_TRUE(read.ok()) << ambrel::CmsErrorText(read.error);
    EXPECT_EQ(plain, content);
  }
  {
    // Another of the user's keys is no recipient.
    const auto other = TLSStoreKey::Open(owner_, ders_[L"signonly"]);
    ASSERT_TRUE(other);
    std::vector<uint8_t> plain;
    ambrel::PlainBuffer sink(&plain);
    ambrel::MemorySource in(envelope);
    const std::vector<ambrel::CmsRecipientKey> keys{{ders_[L"signonly"], other.get()}};
    EXPECT_EQ(ambrel::CmsRead(in, keys, sink).error, ambrel::CmsError::NotRecipient);
    EXPECT_TRUE(plain.empty());
  }
}

// A certificate that another program imported the plain way (Wine's importer
// notes key pair kind 3, which no container has): the key is still found,
// and what it signs verifies.
TEST_F(CertStore, StoreKeyOfAPlainImportFindsAWorkingKeySpec) {
  std::ifstream in((CertsFolder() + L"own.pfx").c_str(), std::ios::binary);
  std::vector<BYTE> bytes(std::istreambuf_iterator<char>(in), {});
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
  const TLSCertStore pfx(PFXImportCertStore(&blob, L"test", CRYPT_USER_KEYSET));
  ASSERT_TRUE(pfx);
  const TLSCertStore my(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY"));
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(pfx.get(), cert)) != nullptr)
    ASSERT_TRUE(CertAddCertificateContextToStore(my.get(), cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
  CertControlStore(my.get(), 0, CERT_STORE_CTRL_COMMIT, nullptr);

  const auto key = TLSStoreKey::Open(owner_, ders_[L"own"]);
  ASSERT_TRUE(key);
  std::printf("plain import: key pair kind %lu works\n", static_cast<unsigned long>(key->pairKind()));
  const std::vector<uint8_t> content(1000, 0x33);
  std::vector<uint8_t> message;
  ambrel::MemorySource source(content);
  ambrel::VectorSink out(&message);
  ASSERT_EQ(ambrel::CmsSign(source, out, {ders_[L"own"], {}, key.get()}), ambrel::CmsError::Ok);
  std::vector<uint8_t> plain;
  ambrel::PlainBuffer sink(&plain);
  ambrel::MemorySource back(message);
  EXPECT_TRUE(ambrel::CmsRead(back, {}, sink).ok());
  EXPECT_EQ(plain, content);
}

// Only certificates of the user with their key, valid now, with the key
// usage the purpose needs, are the user's own.
TEST_F(CertStore, OwnCertificatesAreValidWithKeyAndFittingUsage) {
  Import(L"own.pfx");
  Import(L"signonly.pfx");
  Import(L"expired.pfx");
  AddToMyWithoutKey(ders_[L"nokey"]);

  std::vector<TLSCryptCert> all;
  ASSERT_TRUE(KVRGetRegDatCrt(owner_, 1, &all));
  ASSERT_TRUE(Holds(all, ders_[L"nokey"]));  // there, but not the user's own

  TLSOwnCerts own;
  ASSERT_TRUE(DoGetOwnCert(owner_, &own));
  struct Expect {
    const wchar_t* name;
    bool encrypt, sign;
  };
  for (const Expect& e : {Expect{L"own", true, true}, Expect{L"signonly", false, true},
                          Expect{L"expired", false, false}, Expect{L"nokey", false, false}}) {
    SCOPED_TRACE(std::string(e.name, e.name + wcslen(e.name)));
    EXPECT_EQ(Holds(own.encrypt, ders_[e.name]), e.encrypt);
    EXPECT_EQ(Holds(own.sign, ders_[e.name]), e.sign);
  }
  // Asked for all, the expired one counts as well.
  ASSERT_TRUE(DoGetOwnCert(owner_, &own, false));
  EXPECT_TRUE(Holds(own.encrypt, ders_[L"expired"]));
  DoFreeOwnCert(&own);
  EXPECT_TRUE(own.encrypt.empty() && own.sign.empty());

  const std::atomic<bool> cancel{true};
  EXPECT_FALSE(DoGetOwnCert(owner_, &own, true, &cancel));
}

TEST_F(CertStore, PrivateKeyInListOnlyForTheUsersOwn) {
  Import(L"own.pfx");
  AddToMyWithoutKey(ders_[L"nokey"]);
  Import(L"stranger.cer");  // someone else's, into "AddressBook"
  struct Case {
    std::vector<const wchar_t*> names;
    bool own;
  };
  for (const Case& c : {Case{{L"own"}, true}, Case{{L"stranger"}, false}, Case{{L"nokey"}, false},
                        Case{{L"stranger", L"nokey", L"own"}, true}, Case{{}, false}}) {
    std::vector<Der> list;
    for (const wchar_t* name : c.names) list.push_back(ders_[name]);
    EXPECT_EQ(IsPVKInCertList(owner_, list), c.own) << c.names.size() << " certificates";
  }
}

// The user's stores list own certificates and recipients; a wrong password
// imports nothing; removal takes the certificate and its key.
TEST_F(CertStore, UserStoreListsOwnAndOthersImportAndRemove) {
  EXPECT_FALSE(KVRImportCertificate(owner_, CertsFolder() + L"signonly.pfx", L"wrong"));
  Import(L"own.pfx");
  Import(L"stranger.crt");  // PEM

  std::vector<TLSCryptCert> certs;
  ASSERT_TRUE(KVRGetRegDatCrt(owner_, 1, &certs));
  auto find = [&certs](const Der& der) {
    return std::find_if(certs.begin(), certs.end(), [&](const TLSCryptCert& c) { return c.cert.der == der; });
  };
  ASSERT_NE(find(ders_[L"own"]), certs.end());
  EXPECT_TRUE(find(ders_[L"own"])->hasPrivateKey);
  ASSERT_NE(find(ders_[L"stranger"]), certs.end());
  EXPECT_FALSE(find(ders_[L"stranger"])->hasPrivateKey);
  EXPECT_EQ(find(ders_[L"signonly"]), certs.end());
  EXPECT_TRUE(KVRGetRegDatCrt(owner_, 2, &certs));
  EXPECT_FALSE(KVRGetRegDatCrt(owner_, 3, &certs));

  ASSERT_TRUE(KVRRemoveCertificate(owner_, ders_[L"own"], true));
  ASSERT_TRUE(KVRGetRegDatCrt(owner_, 1, &certs));
  EXPECT_EQ(find(ders_[L"own"]), certs.end());
  EXPECT_FALSE(TLSStoreKey::Open(owner_, ders_[L"own"]));
}

}  // namespace
