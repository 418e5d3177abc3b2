// Opening a password file for viewing and editing (26, and 28 on a ".cr2"):
// the working copy in the user's own folder, changes written back while the
// program runs and when it ends, the copy wiped, a removed file made anew, a
// vanished folder answered with save-as (or the copy kept), and a postponed
// logoff run only once the copy is safe.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

#include "../core/cms_gcrypt_key.h"
#include "ambrel/cms.h"
#include "ambrel/cr2.h"
#include "ambrel/keyfile.h"
#include "cert_paths.h"
#include "cryptdir.h"
#include "kvr/certstore.h"
#include "fixture.h"
#include "handles/handle.h"
#include "ls/path.h"
#include "ls/strings.h"
#include "ls/trace.h"
#include "ls/zone_mark.h"
#include "open_watch.h"
#include "ostrelthread.h"
#include "password_paths.h"

namespace {

using namespace cryptlib_test;
using testfiles::Exists;
using testfiles::ReadText;

constexpr wchar_t kPassword[] = L"Grüße aus Köln 2026!";

FILETIME LastWrite(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}

struct OpenWatch : CryptFixture {
  std::wstring protectedFile;
  std::wstring mode;                          // how fake_app treats the copy
  std::wstring copy;                          // the working copy it was given
  std::optional<std::wstring> saveAs;         // the save-as answer; none: cancelled
  std::vector<std::pair<int, bool>> logoffs;  // code, and whether the copy was still there
  std::atomic<int> replaced{0};               // password files replaced
  std::optional<std::string> copyMark;        // the working copy's Mark of the Web when shown

  OpenWatch() {
    kvrcrypt::SetNewPasswordKeyCost({1, 8 * 1024, 1});
    kvrcrypt::SetPasswordFileWriteProbe([this](const char* moment) {
      if (std::string(moment) == "replaced") ++replaced;
    });
    kvrcrypt::TOpenWatchSeams seams;
    seams.show = [this](TLSOwner*, const std::wstring& path, TLSHandle* process) {
      copy = path;
      copyMark = LSReadZoneMark(path);
      const std::wstring app = testfiles::BesideProgram(L"fake_app.exe");
      std::wstring line = L"\"" + app + L"\" " + mode + L" \"" + path + L"\" \"" + protectedFile + L"\"";
      STARTUPINFOW si{sizeof si};
      PROCESS_INFORMATION pi{};
      if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
      CloseHandle(pi.hThread);
      process->reset(pi.hProcess);
      return true;
    };
    seams.saveAs = [this](kvrcrypt::TCryptLayer&, std::wstring* name) {
      if (saveAs) *name = *saveAs;
      return saveAs.has_value();
    };
    seams.logoff = [this](int code) { logoffs.push_back({code, Exists(copy)}); };
    kvrcrypt::SetOpenWatchSeams(seams);
  }
  ~OpenWatch() override {
    kvrcrypt::SetOpenWatchSeams({});
    kvrcrypt::SetPasswordFileWriteProbe(nullptr);
    kvrcrypt::SetNewPasswordKeyCost(ambrel::kDefaultKdfParams);
    kvrcrypt::PostponeLogoff(0);
  }

  // A password file of kPassword holding text.
  void Protect(const std::wstring& name, const std::string& text) {
    const std::wstring plain = (folder / name).wstring();
    std::filesystem::create_directories(std::filesystem::path(plain).parent_path());
    ASSERT_TRUE(testfiles::WriteText(plain, text));
    kvrcrypt::TLSCryptIF crypt(owner, false, 22, 1, nullptr);
    crypt.Layer().SetPassword(std::wstring(kPassword));
    ASSERT_TRUE(crypt.LSEnc(1, 0, plain));
    protectedFile = plain + L".cr2";
    replaced = 0;
  }
  std::string Content() {
    const std::vector<uint8_t> bytes = testfiles::ReadBytes(protectedFile);
    std::vector<uint8_t> plain;
    const ambrel::Cr2Result result = ambrel::DecryptCr2Buffer({LSU8(kPassword), {}}, bytes, &plain);
    if (!result.ok()) return std::string("<") + ambrel::Cr2ErrorText(result.error) + ">";
    return std::string(plain.begin(), plain.end());
  }
  // The crypt layer's open of the protected file, as the facade runs it for 26.
  bool Open(kvrcrypt::TOpenWatchResult* result) {
    kvrcrypt::TLSCryptIF crypt(owner, false, 26, 1, nullptr);
    crypt.Layer().SetPassword(std::wstring(kPassword));
    crypt.Layer().Run().options.bOpenOnly = 1;
    return kvrcrypt::OpenPasswordFileWithWatch(crypt.Layer(), protectedFile, result);
  }
};

TEST_F(OpenWatch, EachSavedChangeIsWrittenBackAndTheCopyWiped) {
  struct Case {
    DWORD code;
    const wchar_t* mode;
    const char* content;  // nullptr: the file is not rewritten at all
    int replacements;
    bool readOnly = false;  // a write-protected file, its protection removed when asked
  };
  const Case cases[] = {
      {26, L"view", nullptr, 0},
      {26, L"edittwice", "Brief one two", 2},  // the second save after the first was written back
      {28, L"office", "office save", 1},       // saved through a temporary file and a rename
      {26, L"edittwice", "Brief one two", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LSU8(c.mode));
    SCOPED_TRACE(c.code);
    mode = c.mode;
    logoffs.clear();
    Protect(L"Brief.txt", "Brief");
    if (c.readOnly) SetFileAttributesW(protectedFile.c_str(), FILE_ATTRIBUTE_READONLY);
    answer = IDYES;
    messages.clear();
    const std::vector<uint8_t> before = testfiles::ReadBytes(protectedFile);
    const FILETIME written = LastWrite(protectedFile);
    kvrcrypt::PostponeLogoff(32);

    kvrcrypt::TOstrelThread thread(owner);
    bool cancelled = true;
    EXPECT_TRUE(thread.DoExecuteCrypt(c.code, {protectedFile}, {}, std::wstring(kPassword), &cancelled, false,
                                      std::nullopt, nullptr));
    EXPECT_FALSE(cancelled);

    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    const std::wstring exec = LSJoinPath(temp, L"kvr\\exec");  // the user's own folder for it
    EXPECT_TRUE(LSIsSamePath(copy.substr(0, exec.size()), exec)) << LSU8(copy);
    EXPECT_FALSE(Exists(copy));
    EXPECT_EQ(replaced, c.replacements);
    if (c.content) {
      EXPECT_EQ(Content(), c.content);
    } else {
      EXPECT_EQ(testfiles::ReadBytes(protectedFile), before);
      const FILETIME now = LastWrite(protectedFile);
      EXPECT_EQ(CompareFileTime(&now, &written), 0);
    }
    EXPECT_EQ(testfiles::FilesIn(folder.wstring()), std::vector<std::wstring>{L"Brief.txt.cr2"});
    const auto texts = MessageTexts();
    ASSERT_EQ(texts.size(), c.readOnly ? 1u : 0u);
    if (c.readOnly) {
      EXPECT_NE(texts.front().find(L"write-protected"), std::wstring::npos);
    }
    // The logoff waited until the copy was gone.
    EXPECT_EQ(logoffs, (std::vector<std::pair<int, bool>>{{32, false}}));
    EXPECT_EQ(kvrcrypt::PostponedLogoff(), 0);
    DeleteFileW(protectedFile.c_str());
  }
}

// A certificate file opened for editing: decrypt-and-open (10) of a ".crp",
// verify-and-open (9) of a ".sgn", unpack-and-open (11) of a ".sme". Each
// saved change goes back the way the file was made: encrypted again for the
// same recipients (the other recipient, whose key is not in the store, still
// opens it), signed anew by the user, or both.
TEST_F(OpenWatch, AChangedCertificateFileGoesBackForTheSameRecipientsAndSignedAnew) {
  const std::wstring certs = testfiles::BesideProgram(L"keymgmt_store_certs\\");
  ambrel::CryptoInit();
  const ambrel::Der own = testfiles::ReadBytes(certs + L"own.der");
  const ambrel::Der stranger = testfiles::ReadBytes(certs + L"stranger.der");
  const ambrel::Der ca = testfiles::ReadBytes(certs + L"ca.der");
  cmstest::GcryptKey strangerKey(testfiles::ReadBytes(certs + L"stranger.rsa.der"));
  ASSERT_TRUE(strangerKey.valid()) << "the test certificates are missing";
  ASSERT_TRUE(KVRImportCertificate(owner, certs + L"own.pfx", L"test"));
  // The other recipient is one of the user's contacts ("AddressBook"), where
  // the certificate manager picks recipients from.
  ASSERT_TRUE(KVRImportCertificate(owner, certs + L"stranger.cer", L""));
  const TLSCertStore root(
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root"));
  ASSERT_TRUE(CertAddEncodedCertificateToStore(root.get(), X509_ASN_ENCODING, ca.data(),
                                               static_cast<DWORD>(ca.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                               nullptr));
  CertControlStore(root.get(), 0, CERT_STORE_CTRL_COMMIT, nullptr);  // the crypt layer opens the store anew
  std::vector<KVRCryptCert> recipients(2);
  ASSERT_TRUE(kvrcrypt::RecordFromCert(own, false, &recipients[0]));
  ASSERT_TRUE(kvrcrypt::RecordFromCert(stranger, false, &recipients[1]));
  struct Case {
    DWORD make, open;
    const wchar_t* ending;
    bool encrypted, signedBy;
    bool goOn = true;  // at the signature window; a cancel there opens nothing
  } const cases[] = {
      {7, 10, L".crp", true, false},
      {5, 9, L".sgn", false, true},
      {3, 11, L".sme", true, true},
      {5, 9, L".sgn", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open);
    const std::wstring plain = (folder / L"Brief.txt").wstring();
    ASSERT_TRUE(testfiles::WriteText(plain, "Brief"));
    {
      kvrcrypt::TLSCryptIF crypt(owner, false, c.make, 1, nullptr);
      crypt.Layer().Certificates().SetCertificates(recipients);
      ASSERT_TRUE(c.make == 3   ? crypt.LSSmeFor(1, 0, plain, recipients)
                  : c.make == 5 ? crypt.LSSig(1, 0, plain)
                                : crypt.LSEnc(1, 0, plain));
    }
    DeleteFileW(plain.c_str());
    protectedFile = plain + c.ending;
    mode = L"edittwice";
    kvrcrypt::TOstrelThread thread(owner);
    bool cancelled = true;
    messages.clear();
    dialogs.clear();
    copy.clear();
    answer = IDYES;  // to the question before a mail container is packed again
    goOnAtSignatures = c.goOn;
    EXPECT_EQ(thread.DoExecuteCrypt(c.open, {protectedFile}, {}, std::nullopt, &cancelled, false,
                                    std::nullopt, nullptr),
              c.goOn)
        << (messages.empty() ? std::string() : LSU8(messages.front().text));
    EXPECT_EQ(cancelled, !c.goOn);
    // The signers were shown.
    EXPECT_EQ(std::count(dialogs.begin(), dialogs.end(), KVRDLG_KIND_SIGNATURE), c.signedBy ? 1 : 0);
    EXPECT_FALSE(Exists(copy));
    EXPECT_EQ(testfiles::FilesIn(folder.wstring()),
              std::vector<std::wstring>{L"Brief.txt" + std::wstring(c.ending)});
    // A mail container is packed again only after one question, whatever the number of saves.
    EXPECT_EQ(messages.size(), c.open == 11 ? 1u : 0u);

    const std::vector<uint8_t> bytes = testfiles::ReadBytes(protectedFile);
    ambrel::MemorySource in(bytes);
    std::vector<uint8_t> content;
    ambrel::PlainBuffer out(&content);
    const std::vector<ambrel::CmsRecipientKey> keys{{stranger, &strangerKey}};
    ambrel::CmsOptions options;
    options.openWrappedMessages = true;
    const ambrel::CmsReadResult read = ambrel::CmsRead(in, keys, out, options);
    ASSERT_TRUE(read.ok()) << ambrel::CmsErrorText(read.error);
    EXPECT_EQ(std::string(content.begin(), content.end()), c.goOn ? "Brief one two" : "Brief");
    EXPECT_EQ(read.layers.front() == ambrel::CmsKind::Enveloped, c.encrypted);
    ASSERT_EQ(read.signedBy(), c.signedBy);
    if (c.signedBy) {
      EXPECT_EQ(read.signers.front().certificate.der, own);
    }
    DeleteFileW(protectedFile.c_str());
  }
  PCCERT_CONTEXT found =
      CertFindCertificateInStore(root.get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                 TLSCertContext(CertCreateCertificateContext(X509_ASN_ENCODING, ca.data(),
                                                                             static_cast<DWORD>(ca.size())))
                                     .get(),
                                 nullptr);
  if (found) CertDeleteCertificateFromStore(found);
  EXPECT_TRUE(KVRRemoveCertificate(owner, own, true));
  EXPECT_TRUE(KVRRemoveCertificate(owner, stranger, false));
}

// The working copy of a downloaded password file is marked as downloaded
// (Protected View, the question before running it), and the password file
// keeps its mark when the changes are written back; unmarked stays unmarked.
TEST_F(OpenWatch, TheWorkingCopyAndTheWrittenBackFileKeepTheMarkOfTheWeb) {
  const std::string mark = "[ZoneTransfer]\r\nZoneId=3\r\n";
  for (const std::optional<std::string>& given :
       {std::optional<std::string>(mark), std::optional<std::string>()}) {
    SCOPED_TRACE(given ? "marked" : "unmarked");
    mode = L"edittwice";
    Protect(L"Brief.txt", "Brief");
    ASSERT_TRUE(LSWriteZoneMark(protectedFile, given));
    answer = IDYES;
    kvrcrypt::TOpenWatchResult result;
    EXPECT_TRUE(Open(&result));
    EXPECT_EQ(result.writeBacks, 2);
    EXPECT_EQ(Content(), "Brief one two");
    EXPECT_EQ(copyMark, given);
    EXPECT_EQ(LSReadZoneMark(protectedFile), given);
    LSWriteZoneMark(protectedFile, std::nullopt);
    DeleteFileW(protectedFile.c_str());
  }
}

TEST_F(OpenWatch, AChangeAfterTheFileWentIsWrittenAnewOrSavedWhereTheUserSaysOrKept) {
  const std::wstring elsewhere = (folder / L"saved as.txt").wstring();
  struct Case {
    const char* name;
    bool folderGoes;                     // else only the protected file goes
    std::optional<std::wstring> saveAs;  // the save-as answer; none: cancelled
  };
  const Case cases[] = {{"file removed", false, std::nullopt},
                        {"folder removed, saved as", true, elsewhere},
                        {"folder removed, save-as cancelled", true, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    saveAs = c.saveAs;
    mode = L"waitedit";
    messages.clear();
    Protect(L"gone\\Brief.txt", "Brief");
    const TLSHandle release(CreateEventW(nullptr, TRUE, FALSE, L"AmbrelFakeApp.Release"));
    const TLSHandle ready(CreateSemaphoreW(nullptr, 0, 64, L"AmbrelFakeApp.Ready"));
    ResetEvent(release.get());

    kvrcrypt::TOpenWatchResult result;
    auto opened = std::async(std::launch::async, [&] { return Open(&result); });
    ASSERT_EQ(WaitForSingleObject(ready.get(), 60000), WAIT_OBJECT_0);
    // Gone while the copy is open; the change comes after.
    c.folderGoes ? RemoveTree(folder / L"gone") : void(DeleteFileW(protectedFile.c_str()));
    SetEvent(release.get());
    const bool ok = opened.get();

    const bool folderMessage = std::any_of(messages.begin(), messages.end(), [](const Seen& seen) {
      return seen.text.find(L"no longer exists") != std::wstring::npos;
    });
    EXPECT_EQ(folderMessage, c.folderGoes);
    if (!c.folderGoes) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(Content(), "Brief edited");
      EXPECT_EQ(replaced, 1);
    } else if (c.saveAs) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(ReadText(elsewhere), "Brief edited");
      DeleteFileW(elsewhere.c_str());
    } else {
      // The only version with the change is never wiped.
      EXPECT_FALSE(ok);
      EXPECT_EQ(ReadText(result.keptCopy), "Brief edited");
      EXPECT_EQ(messages.back().kind, TLSMsgKind::Warning);
      EXPECT_NE(messages.back().text.find(result.keptCopy), std::wstring::npos);
      DeleteFileW(result.keptCopy.c_str());
    }
    if (result.keptCopy.empty()) {
      EXPECT_FALSE(Exists(copy));
    }
    RemoveTree(folder / L"gone");
  }
}

}  // namespace
