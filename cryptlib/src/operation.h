// One operation of the crypt layer as a value: what the menu command, the
// caller's options record and the user's settings make of it, read once when
// the operation starts and never changed afterwards. What changes while it
// runs (the answers given, the mode switched for a file, the target folder
// redirected) is its run state (run_state.h).
#pragma once

#include <windows.h>

#include <string>

#include "kvr/cryptapi.h"
#include "menucodes.h"

class TLSOwner;

namespace kvrcrypt {

// The settings of "SETTINGS\PASTE".
struct TPasteOptions {
  bool onlyChanged = false;
  bool onlyNewFiles = false;
  bool dontAsk = false;
  bool withBackup = false;
};

class TOperation {
 public:
  // plain: the operation of a plain request (LSDoCryptOperation's bPlain). It
  // sees the user's zip-first, unzip-after, open-only and source-removal
  // settings as switched off; that lives in this value alone, and the user's
  // settings are never written for it. options: the caller's record (null:
  // none; the remembered answers then start at "no").
  TOperation(TLSOwner* owner, DWORD menuCmd, DWORD purpose, const TLSCryptOptions* options, bool plain);

  DWORD MenuCmd() const { return menuCmd_; }
  // The table's entry of the command; null for a command the table lacks.
  const TMenuCode* Code() const { return code_; }
  bool Plain() const { return plain_; }
  // The options record the operation starts with: the caller's, with the
  // settings' zip first, unzip after and open only, and the purpose.
  const TLSCryptOptions& Options() const { return options_; }
  DWORD Algorithm() const { return algorithm_; }
  DWORD KeyLength() const { return keyLength_; }
  // Certificate mode (the removal setting and the keys of certificates) as the
  // command starts; decrypt-any may take a password file in password mode.
  bool Certificate() const { return certificate_; }
  bool DecryptAny() const { return decryptAny_; }
  bool FourEye() const { return fourEye_; }
  int WipeLevel() const { return wipeLevel_; }
  const TPasteOptions& PasteOptions() const { return paste_; }
  const std::wstring& EncryptionOid() const { return encOid_; }
  const std::wstring& SignatureOid() const { return sigOid_; }

 private:
  void ReadSettings(TLSOwner* owner);
  void ChooseAlgorithm(TLSOwner* owner, DWORD purpose);

  DWORD menuCmd_ = 0;
  const TMenuCode* code_ = nullptr;
  bool plain_ = false;
  TLSCryptOptions options_{};
  DWORD algorithm_ = 8;
  DWORD keyLength_ = 56;
  bool certificate_ = true;
  bool decryptAny_ = false;
  bool fourEye_ = false;
  int wipeLevel_ = 0;
  TPasteOptions paste_;
  std::wstring encOid_, sigOid_;
};

}  // namespace kvrcrypt
