// The certificate manager answered through the provider: import of a ".pfx"
// (with its password) and a ".cer" into this prefix's user store, the list,
// removal, and the choice of recipients with its refusals. The certificates
// are made by openssl at build time (tests/keymgmt/make_store_certs.sh).
#include <windows.h>
#include <wincrypt.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "dlgload/dyn.h"
#include "files.h"
#include "handles/handle.h"
#include "kvrdlg/cert_store.h"
#include "ls/trace.h"
#include "provider_fixture.h"
#include "screenshot.h"

namespace {

// Ends with a backslash so that file names can be appended directly.
std::wstring CertsFolder() { return testfiles::BesideProgram(L"keymgmt_store_certs\\"); }

std::vector<BYTE> ReadDer(const std::wstring& name) {
  std::ifstream in((CertsFolder() + name + L".der").c_str(), std::ios::binary);
  // A missing file yields an empty vector; SetUp asserts that the own certificate is not empty.
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// The SHA-1 thumbprint as Windows computes it.
std::wstring Thumbprint(const std::vector<BYTE>& der) {
  const TLSCertContext cert(
      CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
  // A SHA-1 hash is 20 bytes.
  BYTE hash[20] = {};
  DWORD size = sizeof hash;
  // Returns "?" when the DER does not parse or has no hash property; such a text never matches a
  // listing line.
  if (!cert || !CertGetCertificateContextProperty(cert.get(), CERT_HASH_PROP_ID, hash, &size)) return L"?";
  return kvrdlg::HexThumbprint(hash, size);
}

// Returns false when the store cannot be opened as well as when the certificate is absent from it.
bool InUserStore(const wchar_t* store, const std::vector<BYTE>& der) {
  const TLSCertStore opened = kvrdlg::OpenUserStore(store);
  return opened && kvrdlg::FindCertificateIn(opened.get(), der.data(), der.size());
}

// One step of the manager as the provider takes it.
struct Step {
  int action;           // KVRDLG_CERTS_*, 0: close
  std::wstring marked;  // thumbprints for remove and choose
};

// Scripted answers are taken from the front of each queue, one per question. Everything the
// manager showed is recorded for the test to inspect.
struct CertProvider {
  std::deque<Step> steps;
  std::deque<std::wstring> files, passwords;
  int confirm = KVRDLG_EVENT_YES;
  // What the manager showed: the listing and the refusal of each step.
  std::vector<std::wstring> listings, errors, passwordErrors;
  std::wstring filter, question;

  // Copies at most capacity-1 characters and always writes the terminator. For example, with
  // capacity 5, "abcdefg" arrives as "abcd".
  static void Put(const std::wstring& text, KVRDlgRequest* request, wchar_t* to) {
    const size_t n = std::min(text.size(), static_cast<size_t>(request->capacity) - 1);
    std::copy_n(text.c_str(), n, to);
    to[n] = L'\0';
  }
  static int WINAPI Provide(void* context, KVRDlgRequest* request) {
    auto* p = static_cast<CertProvider*>(context);
    switch (request->kind) {
      case KVRDLG_KIND_CERTIFICATES: {
        // The listing and the error text are recorded before the next step is chosen. Every
        // showing of the manager therefore adds one entry to each, including the last showing,
        // which cancels.
        p->listings.emplace_back(request->report);
        p->errors.emplace_back(request->errorText);
        // When the steps run out, or a step has action 0, the provider cancels, which closes the
        // manager.
        if (p->steps.empty()) return KVRDLG_CANCEL;
        const Step step = p->steps.front();
        p->steps.pop_front();
        if (step.action == 0) return KVRDLG_CANCEL;
        request->answer = step.action;
        // The marked thumbprints, separated by newlines, go back in the folder buffer.
        Put(step.marked, request, request->folder);
        return KVRDLG_OK;
      }
      case KVRDLG_KIND_SELECT_FILES:
        p->filter = request->filter;
        if (p->files.empty()) return KVRDLG_CANCEL;
        Put(p->files.front(), request, request->folder);
        // A second zero after the path closes the list, so the single file is read as a zero-ended
        // list.
        request->folder[p->files.front().size() + 1] = L'\0';
        p->files.pop_front();
        return KVRDLG_OK;
      case KVRDLG_KIND_PASSWORD:
        p->passwordErrors.emplace_back(request->errorText);
        // When the scripted passwords run out, the password question is cancelled.
        if (p->passwords.empty()) return KVRDLG_CANCEL;
        Put(p->passwords.front(), request, request->password);
        p->passwords.pop_front();
        return KVRDLG_OK;
      case KVRDLG_KIND_YES_NO_ALL:
        p->question = request->prompt;
        // Every confirmation question gets the preset confirm value, which is yes unless a test
        // changes it.
        request->answer = p->confirm;
        return KVRDLG_OK;
      default:
        return KVRDLG_ERROR;
    }
  }
};

struct CertManager : ProvidedDialogs<CertProvider> {
  // The fixture's answer object, under a name that reads better in these tests.
  CertProvider& provider = answer;
  // Read when the fixture is constructed, before SetUp runs.
  std::vector<BYTE> own = ReadDer(L"own"), stranger = ReadDer(L"stranger"), expired = ReadDer(L"expired"),
                    signonly = ReadDer(L"signonly");

  void SetUp() override {
    ProvidedDialogs::SetUp();
    ASSERT_FALSE(own.empty()) << "the test certificates are missing";
    // Removal runs both before and after each test, so a test that stopped midway leaves no
    // certificates for the next one. Removing an absent certificate must still report
    // ERROR_SUCCESS.
    RemoveAll();
  }
  void TearDown() override { RemoveAll(); }
  void RemoveAll() {
    for (const auto* der : {&own, &stranger, &expired, &signonly})
      EXPECT_EQ(kvrdlg::RemoveUserCertificate(der->data(), der->size(), true), ERROR_SUCCESS);
  }

  // Imports each file (".pfx" with the password "test") through the manager.
  void Import(std::initializer_list<const wchar_t*> files) {
    // Each file adds one import step and one chosen file. A ".pfx" also adds the password "test".
    for (const wchar_t* file : files) {
      provider.steps.push_back({KVRDLG_CERTS_IMPORT, L""});
      provider.files.push_back(CertsFolder() + file);
      if (std::wstring(file).find(L".pfx") != std::wstring::npos) provider.passwords.push_back(L"test");
    }
    bool cancelled = false;
    // The manager returns false only because the provider cancels once the import steps run out.
    ASSERT_FALSE(dyn.DYN_DoInputDlgCertificateMgr(nullptr, L"Certificates", KVRDLG_CERTMGR_MANAGE, nullptr,
                                                  cancelled));
    EXPECT_TRUE(cancelled);
    // No import step may have shown a refusal.
    for (const std::wstring& error : provider.errors) EXPECT_EQ(error, L"") << LSU8(error);
  }
  // The listing's line of a certificate, or empty.
  std::wstring Line(const std::vector<BYTE>& der) const {
    // Reads the last listing from the thumbprint up to the next CRLF, or to the end when no CRLF
    // follows.
    const std::wstring& listing = provider.listings.back();
    const size_t at = listing.find(Thumbprint(der));
    return at == std::wstring::npos ? L"" : listing.substr(at, listing.find(L"\r\n", at) - at);
  }
};

TEST_F(CertManager, ImportedPfxAndCerAreListedAsOwnAndOtherAndPickedByThumbprint) {
  Import({L"own.pfx", L"stranger.cer"});
  EXPECT_EQ(provider.filter, L"*.pfx;*.p12;*.cer;*.crt");
  // The single password question was asked with no error text, so the first password was accepted.
  EXPECT_TRUE(provider.passwordErrors.size() == 1 && provider.passwordErrors[0].empty());
  // Own ".pfx" certificates land in MY and others' ".cer" certificates in AddressBook.
  EXPECT_TRUE(InUserStore(L"MY", own));
  EXPECT_TRUE(InUserStore(L"AddressBook", stranger));
  const std::wstring ownLine = Line(own), strangerLine = Line(stranger);
  // The listing's columns are separated by tabs.
  EXPECT_NE(ownLine.find(L"\town\tAmbrel Store Test own\t"), std::wstring::npos) << LSU8(ownLine);
  EXPECT_NE(ownLine.find(L"\tAmbrel Store Test CA\t2045-01-01\tsign, encrypt\t"), std::wstring::npos)
      << LSU8(ownLine);
  EXPECT_NE(strangerLine.find(L"\tother\tAmbrel Store Test stranger\t"), std::wstring::npos)
      << LSU8(strangerLine);
  // The own certificate comes first.
  EXPECT_LT(provider.listings.back().find(Thumbprint(own)),
            provider.listings.back().find(Thumbprint(stranger)));

  // Recipients come back in the order they were marked, stranger first, even though own is listed
  // first.
  provider.steps = {{KVRDLG_CERTS_CHOOSE, Thumbprint(stranger) + L"\n" + Thumbprint(own)}};
  std::vector<std::wstring> chosen;
  bool cancelled = true;
  ASSERT_TRUE(dyn.DYN_DoInputDlgCertificateMgr(nullptr, L"Recipients", KVRDLG_CERTMGR_PICK_RECIPIENTS,
                                               &chosen, cancelled))
      << LSU8(Error().detail);
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(chosen, (std::vector<std::wstring>{Thumbprint(stranger), Thumbprint(own)}));
}

TEST_F(CertManager, RecipientsWhoCannotReceiveEncryptedFilesAreRefusedWithTheReason) {
  Import({L"own.pfx", L"stranger.crt", L"expired.pfx", L"signonly.pfx"});
  const struct {
    const char* what;
    std::wstring marked;
    const wchar_t* reason;
  } cases[] = {
      {"nothing chosen", L"", L"at least one recipient"},
      {"expired", Thumbprint(expired), L"expired on"},
      {"expired among good ones", Thumbprint(own) + L"\n" + Thumbprint(expired), L"expired on"},
      {"signing only", Thumbprint(signonly), L"not meant for encryption"},
      {"not in the store", std::wstring(40, L'A'), L"no longer in your certificate store"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    provider.errors.clear();
    // errors[0] belongs to the first showing, which has no refusal yet. errors[1] belongs to the
    // showing after the refused choice, which then closes the manager.
    provider.steps = {{KVRDLG_CERTS_CHOOSE, c.marked}, {0, L""}};
    std::vector<std::wstring> chosen{L"stale"};
    bool cancelled = false;
    EXPECT_FALSE(dyn.DYN_DoInputDlgCertificateMgr(nullptr, L"Recipients", KVRDLG_CERTMGR_PICK_RECIPIENTS,
                                                  &chosen, cancelled));
    EXPECT_TRUE(cancelled);
    ASSERT_EQ(provider.errors.size(), 2u);
    EXPECT_EQ(provider.errors[0], L"");
    EXPECT_NE(provider.errors[1].find(c.reason), std::wstring::npos) << LSU8(provider.errors[1]);
  }
  // The listing says which one expired.
  EXPECT_NE(Line(expired).find(L"\texpired"), std::wstring::npos) << LSU8(Line(expired));
  EXPECT_EQ(Line(own).find(L"\texpired"), std::wstring::npos);
}

TEST_F(CertManager, WrongPfxPasswordIsAskedAgainAndNothingIsImportedWhenGivenUp) {
  provider.steps = {{KVRDLG_CERTS_IMPORT, L""}, {0, L""}};
  provider.files = {CertsFolder() + L"own.pfx"};
  // Three password questions: the first with no error, then one after each wrong password. The
  // third is cancelled.
  provider.passwords = {L"wrong", L"also wrong"};  // then the question is cancelled
  bool cancelled = false;
  EXPECT_FALSE(
      dyn.DYN_DoInputDlgCertificateMgr(nullptr, L"Certificates", KVRDLG_CERTMGR_MANAGE, nullptr, cancelled));
  ASSERT_EQ(provider.passwordErrors.size(), 3u);
  EXPECT_EQ(provider.passwordErrors[0], L"");
  EXPECT_NE(provider.passwordErrors[1].find(L"password is wrong"), std::wstring::npos);
  ASSERT_EQ(provider.errors.size(), 2u);
  EXPECT_NE(provider.errors[1].find(L"own.pfx was not imported: its password was wrong"), std::wstring::npos)
      << LSU8(provider.errors[1]);
  EXPECT_EQ(Line(own), L"");
  EXPECT_FALSE(InUserStore(L"MY", own));
  // The rejected ".pfx" left nothing in either store.
  EXPECT_FALSE(InUserStore(L"CA", own));
}

TEST_F(CertManager, RemoveTakesWhatWasConfirmedOnly) {
  const struct {
    const char* what;
    int confirm;
    bool gone;
  } cases[] = {{"confirmed", KVRDLG_EVENT_YES, true}, {"declined", KVRDLG_EVENT_NO, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Import({L"own.pfx", L"stranger.cer"});
    provider.confirm = c.confirm;
    // Both certificates are marked in one remove step, so a single question covers both.
    provider.steps = {{KVRDLG_CERTS_REMOVE, Thumbprint(own) + L"\n" + Thumbprint(stranger)}, {0, L""}};
    bool cancelled = false;
    EXPECT_FALSE(dyn.DYN_DoInputDlgCertificateMgr(nullptr, L"Certificates", KVRDLG_CERTMGR_MANAGE, nullptr,
                                                  cancelled));
    EXPECT_NE(provider.question.find(L"Ambrel Store Test stranger"), std::wstring::npos);
    // An own certificate's key goes with it, and the question says so.
    EXPECT_NE(provider.question.find(L"private keys"), std::wstring::npos);
    EXPECT_EQ(Line(own).empty(), c.gone);
    EXPECT_EQ(Line(stranger).empty(), c.gone);
    EXPECT_EQ(InUserStore(L"MY", own), !c.gone);
    EXPECT_EQ(InUserStore(L"AddressBook", stranger), !c.gone);
    // Cleans up each round so that the next round's import starts from empty stores.
    RemoveAll();
  }
}

// The window itself, driven by window messages: the list with both groups,
// a recipient checked and taken with OK.
TEST_F(CertManager, TheWindowListsOwnAndOtherCertificatesAndTakesTheCheckedRecipient) {
  Import({L"own.pfx", L"stranger.cer"});
  // With the provider removed, the real window is shown.
  ASSERT_TRUE(dyn.DYN_SetAnswerProvider(nullptr, nullptr));
  for (const int mode : {KVRDLG_CERTMGR_MANAGE, KVRDLG_CERTMGR_PICK_RECIPIENTS}) {
    SCOPED_TRACE(mode);
    // The dialog runs on another thread with its own TOstrelDyn so this thread can find and drive
    // the window. The future returns the chosen thumbprints.
    auto pending = std::async(std::launch::async, [this, mode] {
      TOstrelDyn shown(owner);
      std::vector<std::wstring> chosen;
      bool cancelled = false;
      shown.DYN_DoInputDlgCertificateMgr(nullptr, L"Certificates", mode, &chosen, cancelled);
      return chosen;
    });
    HWND dialog = nullptr;
    // Polls every 50 ms, up to 200 times (about 10 s), until the window exists and is visible.
    for (int i = 0; i < 200 && !(dialog && IsWindowVisible(dialog)); ++i) {
      Sleep(50);
      dialog = FindWindowW(KVRDLG_CLASS_CERTIFICATES, nullptr);
    }
    ASSERT_NE(dialog, nullptr);
    HWND list = GetDlgItem(dialog, KVRDLG_ID_CERT_LIST);
    ASSERT_EQ(ListView_GetItemCount(list), 2);
    // Own certificates first, each row with its private-key mark.
    wchar_t cell[128] = L"";
    ListView_GetItemText(list, 0, 0, cell, 128);
    EXPECT_STREQ(cell, L"Ambrel Store Test own");
    // Column 5 holds whose certificate it is.
    ListView_GetItemText(list, 0, 5, cell, 128);
    EXPECT_STREQ(cell, L"Yours (private key)");
    ListView_GetItemText(list, 1, 0, cell, 128);
    EXPECT_STREQ(cell, L"Ambrel Store Test stranger");
    ListView_GetItemText(list, 1, 5, cell, 128);
    EXPECT_STREQ(cell, L"Someone else's");
    if (mode == KVRDLG_CERTMGR_MANAGE) {
      ListView_SetItemState(list, 1, LVIS_SELECTED, LVIS_SELECTED);
      SaveScreenshot(dialog, "certificate-manager");
      SendDlgItemMessageW(dialog, IDCANCEL, BM_CLICK, 0, 0);
      // Cancel in manage mode hands back no recipients.
      EXPECT_TRUE(pending.get().empty());
    } else {
      ListView_SetCheckState(list, 1, TRUE);
      SaveScreenshot(dialog, "certificate-recipients");
      SendDlgItemMessageW(dialog, IDOK, BM_CLICK, 0, 0);
      EXPECT_EQ(pending.get(), std::vector<std::wstring>{Thumbprint(stranger)});
    }
  }
}

TEST_F(CertManager, NoSuchModeIsAnError) {
  bool cancelled = true;
  // Mode 2 is neither manage nor pick recipients. It is an error rather than a cancel, and the
  // provider is never shown a listing.
  EXPECT_FALSE(dyn.DYN_DoInputDlgCertificateMgr(nullptr, L"Certificates", 2, nullptr, cancelled));
  EXPECT_FALSE(cancelled);
  EXPECT_TRUE(provider.listings.empty());
}

}  // namespace
