// The certificate paths of the crypt layer: files signed (".sgn"), verified,
// encrypted for recipients (".crp"), decrypted, and packed into mail
// containers (".sme": signed, then encrypted) and unpacked, one at a time or
// for every file below a folder. The messages are standard CMS (ambrel/cms.h);
// the user's own private keys stay in the certificate store
// (kvr/certstore.h), public-key work is done with the certificates.
//
// Every result is written into a temporary sibling and takes its final name
// only when it is whole: a message once written completely, plain content
// once every layer decrypted, every signature held and every signer's chain
// reached a root the user or the machine trusts. A failure or a kill leaves
// nothing under a final name, and an existing file of that name stays until
// the new one replaces it in one step.
//
// Reading takes DER, and the PEM or S/MIME armour other tools put around it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ambrel/cms.h"
#include "kvr/certstore.h"
#include "kvr/cryptapi.h"

class TOstrelDyn;

namespace kvrcrypt {

class TCryptLayer;

// A certificate record of the caller (kvr/cryptapi.h): its DER, and whether
// it names the signer rather than a recipient. False when it holds no
// certificate.
bool CertFromRecord(const KVRCryptCert& record, ambrel::Der* der, bool* signer);
bool RecordFromCert(ambrel::ByteView der, bool signer, KVRCryptCert* record);

// The recipients of a mail container, chosen by the user in the certificate
// manager (the user's own and other people's certificates), as records. False
// when nothing was chosen (*cancelled for a cancel) or nobody can be asked.
bool ChooseRecipients(TLSOwner* owner, TOstrelDyn& dialogs, std::vector<KVRCryptCert>* records,
                      bool* cancelled);
// Whether records name at least one recipient.
bool HasRecipient(const std::vector<KVRCryptCert>& records);
// The e-mail address of the first recipient among records; empty when it has none.
std::wstring FirstRecipientAddress(const std::vector<KVRCryptCert>& records);

class TCertPaths {
 public:
  explicit TCertPaths(TCryptLayer& layer);
  ~TCertPaths();
  TCertPaths(const TCertPaths&) = delete;
  TCertPaths& operator=(const TCertPaths&) = delete;

  // The caller's certificates: recipients for encrypting and packing, and
  // the signer to use instead of the user's own first signing certificate.
  void SetCertificates(const std::vector<KVRCryptCert>& records);

  // A selected file or folder (every file below it). files and bytes are the
  // operation's counted totals for the progress display.
  bool SignEntry(const std::wstring& path, uint64_t files, uint64_t bytes);
  bool VerifyEntry(const std::wstring& path, uint64_t files, uint64_t bytes);
  bool EncryptEntry(const std::wstring& path, uint64_t files, uint64_t bytes);
  bool DecryptEntry(const std::wstring& path, uint64_t files, uint64_t bytes);
  bool PackEntry(const std::wstring& path, uint64_t files, uint64_t bytes);
  bool UnpackEntry(const std::wstring& path, uint64_t files, uint64_t bytes);
  // A signed file of another tool named ".axx": verified where it lies, its
  // content checked and not kept; the file keeps its name whatever happens.
  bool VerifyKeepingName(const std::wstring& path);

  // Opening with a watch (open-only): the plain content of source into copy,
  // and a changed copy written back into source the way it was made:
  // encrypted again for the same recipients (those of the user's and the
  // machine's stores), signed anew by the user, or both.
  enum class TRead { Verify, Decrypt, Unpack };
  bool OpenForWatch(const std::wstring& source, TRead kind, const std::wstring& copy);
  bool StoreBack(const std::wstring& copy, const std::wstring& source);

  // The plain files the last entry made (unzip after).
  const std::vector<std::wstring>& Produced() const { return produced_; }
  // The recipients' certificates of the last pack (the mail's address).
  const std::vector<ambrel::Der>& Recipients() const { return recipients_; }

 private:
  bool Walk(const std::wstring& path, uint64_t files, uint64_t bytes,
            const std::function<bool(const std::wstring& file, const std::wstring& relative)>& fn);
  bool SignFile(const std::wstring& source, const std::wstring& relative);
  bool EncryptFile(const std::wstring& source, const std::wstring& relative);
  bool PackFile(const std::wstring& source, const std::wstring& relative);
  bool ReadFile(const std::wstring& source, const std::wstring& relative, TRead kind, bool discard);
  // Writes a new message of source into target; write makes it.
  using TWriter = std::function<ambrel::CmsError(ambrel::ByteSource& in, ambrel::ByteSink& out,
                                                 const ambrel::CmsOptions& options)>;
  ambrel::CmsError WriteInto(const std::wstring& source, const std::wstring& target, uint64_t size,
                             const TWriter& write, DWORD* code);
  bool WriteMessage(const std::wstring& source, const std::wstring& target, int menuCmd, const TWriter& write,
                    const char* logLine);
  // Reads source's message into target (none with discard), checking signers.
  bool ReadMessage(const std::wstring& source, const std::wstring& target, TRead kind, bool discard,
                   bool redirected);
  // What a file asked for as kind really is (a signed ".pk7" is verified).
  TRead KindFor(const std::wstring& source, TRead kind);
  // The certificates of the stores that the message names as recipients.
  std::vector<ambrel::Der> MessageRecipients(const std::wstring& source);
  bool CheckSigners(const std::wstring& source, const ambrel::CmsReadResult& result, TRead kind);
  // A new file's usual start: counted on the form, its target asked about.
  bool TakeOn(const std::wstring& source, int kind, uint64_t* size);
  bool Fail(const std::wstring& source, DWORD code, const std::wstring& why);

  bool OwnCertificates();
  bool SignerKey(ambrel::CmsSignerKey* signer);
  std::vector<ambrel::CmsRecipientKey> RecipientKeys();
  std::vector<ambrel::Der> EncryptionRecipients();
  const std::vector<ambrel::Der>& TrustedRoots();
  const std::vector<ambrel::Der>& StoreIntermediates();

  TCryptLayer& layer_;
  uint64_t files_ = 0, bytes_ = 0;
  bool walking_ = false;  // the entry is a folder: files of other kinds are left alone
  std::vector<ambrel::Der> recipients_;
  ambrel::Der signer_;
  bool ownFetched_ = false;
  TLSOwnCerts own_;
  bool keysOpened_ = false;
  std::vector<std::unique_ptr<TLSStoreKey>> keys_;  // the user's keys for decrypting
  std::vector<ambrel::Der> keyCerts_;               // and their certificates
  std::unique_ptr<TLSStoreKey> signerKey_;
  ambrel::Der signerCert_;
  bool rootsRead_ = false, intermediatesRead_ = false;
  std::vector<ambrel::Der> roots_, intermediates_;
  std::vector<std::wstring> produced_;
  TRead opened_ = TRead::Decrypt;  // the file opened with a watch
  std::vector<ambrel::Der> openedRecipients_;
  std::optional<bool> repackAnswer_;  // whether changed mail containers are packed again
};

// Opens a certificate file with a watch (open_watch.h): changes go back into it.
bool OpenCertFileWithWatch(TCryptLayer& layer, const std::wstring& file, TCertPaths::TRead kind);

// The leading name field (CN) of an RFC 2253 subject, else the whole subject.
std::wstring LeadingName(const std::string& subject);

}  // namespace kvrcrypt
