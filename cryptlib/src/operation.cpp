#include "operation.h"

#include "kvr/settings.h"
#include "library.h"

namespace kvrcrypt {
namespace {

constexpr wchar_t kPasteSection[] = L"SETTINGS\\PASTE";
// Content encryption and signature hash of certificate operations: AES-256-CBC
// and SHA-256 unless the user or the machine chose others.
constexpr wchar_t kDefaultEncOid[] = L"2.16.840.1.101.3.4.1.42";
constexpr wchar_t kDefaultSigOid[] = L"2.16.840.1.101.3.4.2.1";

// The text of a section value of the user, else the default (written to the
// user's section so that the user finds it). The machine's section is no
// fallback: the service's pipe lets every user write the family's keys below
// HKEY_LOCAL_MACHINE, so nothing there is a default set by administrators.
std::wstring OidSetting(TLSOwner* owner, const wchar_t* name, const wchar_t* def) {
  std::wstring value;
  if (TOstrelReg::KVRGetRegVal(owner, KVR_SECTION_CRYPT, name, &value, KVR_AREA_USER) && !value.empty())
    return value;
  TOstrelReg::KVRSetRegVal(owner, KVR_SECTION_CRYPT, name, def, KVR_AREA_USER);
  return def;
}

}  // namespace

TOperation::TOperation(TLSOwner* owner, DWORD menuCmd, DWORD purpose, const TLSCryptOptions* options,
                       bool plain)
    : menuCmd_(menuCmd), code_(FindMenuCode(menuCmd)), plain_(plain) {
  if (options) {
    options_ = *options;
  } else {
    options_.dwReadOnlyAnswer = KVRCRYPT_EVENT_NO;
    options_.dwExistsAnswer = KVRCRYPT_EVENT_NO;
  }
  options_.dwPurpose = purpose;
  ReadSettings(owner);
  if (code_ && code_->OpenOnly()) options_.bOpenOnly = 1;
  ChooseAlgorithm(owner, purpose);
}

void TOperation::ReadSettings(TLSOwner* owner) {
  paste_.onlyChanged = TOstrelReg::KVRGetRegOptDef(owner, kPasteSection, L"ONLY_CHANGED", false);
  paste_.onlyNewFiles = TOstrelReg::KVRGetRegOptDef(owner, kPasteSection, L"ONLY_NEWFILES", false);
  paste_.dontAsk = TOstrelReg::KVRGetRegOptDef(owner, kPasteSection, L"DONT_ASK", false);
  paste_.withBackup = TOstrelReg::KVRGetRegOptDef(owner, kPasteSection, L"PASTE_WITHBACKUP", false);
  // A plain request sees these switched off (in this value only).
  options_.bZipFirst = !plain_ && TOstrelReg::KVRGetRegOptDef(owner, KVR_SECTION_CRYPT, L"ZIP_FILE", false);
  options_.bUnzipAfter =
      !plain_ && TOstrelReg::KVRGetRegOptDef(owner, KVR_SECTION_CRYPT, L"UNZIP_FILE", false);
  options_.bOpenOnly =
      !plain_ && TOstrelReg::KVRGetRegOptDef(owner, KVR_SECTION_CRYPT, L"OPEN_FILES_ONLY", true);
  encOid_ = OidSetting(owner, L"ENC_RSA_OID", kDefaultEncOid);
  sigOid_ = OidSetting(owner, L"SIG_RSA_OID", kDefaultSigOid);
  if (!TOstrelReg::KVRGetRegOptKillSave(owner, &wipeLevel_)) wipeLevel_ = 0;
}

void TOperation::ChooseAlgorithm(TLSOwner* owner, DWORD purpose) {
  if (code_ && code_->ChoosesPassword()) {
    certificate_ = false;
    bool unknown = true;
    algorithm_ = TOstrelReg::KVRGetEncAlgByReg(owner, KVR_SECTION_CRYPT,
                                               purpose == 2 ? L"ENC_ALG_CRYPTMAIL" : L"ENC_ALG_FILE",
                                               &keyLength_, &unknown);
    if (unknown) {
      algorithm_ = 107;
      keyLength_ = 32;
    }
  } else if (code_ && code_->ReadsPasswordFiles()) {
    certificate_ = false;
    algorithm_ = 107;
    keyLength_ = 32;
  } else {
    decryptAny_ = code_ && code_->family == TFamily::Either;
    certificate_ = true;
    algorithm_ = 8;
    keyLength_ = 56;
  }
  fourEye_ = algorithm_ == 109 || algorithm_ == 110 || algorithm_ == 111;
}

}  // namespace kvrcrypt
