// The certificate manager: the user's own and other people's certificates,
// import, removal and the choice of recipients.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "kvrdlg/cert_store.h"

namespace kvrdlg {

// What the manager's window and an answer provider both work on: the list and
// the steps, each leaving its outcome in status().
class CertificateManager {
 public:
  CertificateManager(int mode, std::wstring title);

  int mode() const { return mode_; }
  const std::wstring& title() const { return title_; }
  const std::vector<StoreCertificate>& certs() const { return certs_; }
  // The intro above the list.
  std::wstring Intro() const;
  // The outcome of the last step; error: it was refused or failed.
  const std::wstring& status() const { return status_; }
  bool statusIsError() const { return statusIsError_; }

  void Refresh();
  // Asks for a file (and a ".pfx" file's password) and imports it: true when
  // something went in.
  bool Import(HWND owner);
  // Asks, then removes the certificates (own ones with their private keys):
  // true when the list changed.
  bool Remove(HWND owner, const std::vector<std::wstring>& thumbprints);
  // Takes the recipients when each may receive encrypted files: true, with
  // Chosen() their thumbprints separated by '\n'.
  bool Choose(const std::vector<std::wstring>& thumbprints);
  const std::wstring& Chosen() const { return chosen_; }

  // The list for an answer provider (kvrdlg/dlgapi.h, KVRDLG_KIND_CERTIFICATES).
  std::wstring Listing() const;

 private:
  const StoreCertificate* Find(const std::wstring& thumbprint) const;
  void Say(std::wstring text, bool error);

  int mode_;
  std::wstring title_;
  std::vector<StoreCertificate> certs_;
  std::wstring status_;
  bool statusIsError_ = false;
  std::wstring chosen_;
};

// The window: KVRDLG_OK once recipients were chosen (picking), KVRDLG_CANCEL
// when closed, KVRDLG_ERROR when it could not be shown.
int ShowCertificateManager(HMODULE module, HWND parent, CertificateManager& manager);

// Thumbprints separated by '\n' (or anything not a hex digit), upper-cased.
std::vector<std::wstring> SplitThumbprints(const std::wstring& text);

}  // namespace kvrdlg
