// Key file access and the key session of a box.
#include <windows.h>

#include <optional>
#include <string>

#include "ambrel/keyfile.h"
#include "ambrel/password_quality.h"
#include "keyfile_store.h"
#include "kvr/keymgmt.h"
#include "kvr/security_key.h"
#include "ls/atomic_file.h"
#include "dlgload/dyn.h"
#include "ls/file.h"
#include "ls/file_reader.h"
#include "ls/strings.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace {

// Source name for errors this file records through SetDefError.
constexpr wchar_t kSource[] = L"KVRKeyMgmt";
// Largest key file accepted: 1 << 20 bytes (1 MiB), passed to ReadWhole as its limit.
constexpr DWORD kMaxKeyFileBytes = 1 << 20;

// Reads a whole small file; false with GetLastError() set.
bool ReadText(const std::wstring& path, std::string* text) {
  TLSFileReader::TOptions options;
  // Other handles may read, write or delete the file while it is being read here.
  options.share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  options.flagsAndAttributes = FILE_ATTRIBUTE_NORMAL;
  TLSFileReader reader(path, options);
  return reader && reader.ReadWhole(text, kMaxKeyFileBytes);  // closing keeps the error code
}

}  // namespace

namespace keyfile_store {

Load LoadKeyFile(const std::wstring& path, ambrel::KeyFile* keyFile) {
  std::string text;
  if (!ReadText(path, &text)) {
    // A missing file or folder means Missing. Any other read failure is Unreadable, and
    // GetLastError still holds the cause for the caller.
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Load::Missing : Load::Unreadable;
  }
  // Text that Parse rejects is Damaged; `keyFile` is overwritten only on Ok.
  auto parsed = ambrel::KeyFile::Parse(text);
  if (!parsed) return Load::Damaged;
  *keyFile = std::move(*parsed);
  return Load::Ok;
}

bool SaveKeyFile(TLSOwner* owner, const std::wstring& path, const ambrel::KeyFile& keyFile) {
  // The folder part, everything before the last backslash, is created first; a bare file name
  // skips this step. A failed CreateDir returns false without recording an error here.
  const auto slash = path.find_last_of(L'\\');
  if (slash != std::wstring::npos) {
    auto file = GetTLSFile(owner);
    if (!file->CreateDir(path.substr(0, slash))) return false;
  }
  const std::string text = keyFile.Serialize();
  TLSAtomicFile out(path, false);
  // A failure in any of the three steps records its last error as one SaveKeyFile failure.
  if (!out.Open() || !out.Write(text.data(), text.size()) || !out.Commit()) {
    SetDefError(LSErr(owner), false, kSource, __LINE__, GetLastError(), L"TKeyMgmt::SaveKeyFile failed!");
    return false;
  }
  return true;
}

}  // namespace keyfile_store

namespace {

using keyfile_store::Load;
using keyfile_store::LoadKeyFile;
using keyfile_store::SaveKeyFile;

void KeyFileDamaged(TLSOwner* owner, const std::wstring& path, const wchar_t* operation) {
  // Error 1003, with the key file path placed into the user text.
  SetLSErrorText(LSErr(owner), 1003, std::wstring(L"TKeyMgmt::") + operation + L" failed!",
                 LSFormatText(XLS_ERR_KEYFILE_DAMAGED(owner), path));
}

// The password as UTF-8, wiped when it goes.
class Utf8Password {
 public:
  // The UTF-8 copy is wiped by the destructor. Callers wipe the wide original themselves right
  // after constructing this.
  explicit Utf8Password(const std::wstring& password) : text_(LSU8(password)) {}
  ~Utf8Password() { ambrel::WipeMemory(text_.data(), text_.size()); }
  std::string_view view() const { return text_; }

 private:
  std::string text_;
};

// Shows the hour-glass while the key is derived (about a second).
class WaitCursor {
 public:
  // The previous cursor comes back when the scope ends, so the wait cursor covers exactly the
  // block it is declared in.
  WaitCursor() : previous_(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
  ~WaitCursor() { SetCursor(previous_); }

 private:
  HCURSOR previous_;
};

std::wstring BoxFolderOf(const std::wstring& keyFile) {
  // {root}\KEYBOX\{name}.imk: the box is two levels up.
  std::wstring path = keyFile;
  // Example: "D:\Data\KEYBOX\Box1.imk" loses "\Box1.imk" and then "\KEYBOX", giving "D:\Data". A
  // path with fewer than two backslashes is returned unchanged.
  for (int i = 0; i < 2; ++i) {
    const auto slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos) return keyFile;
    path.erase(slash);
  }
  return path;
}

void KeyFileFailed(TLSOwner* owner, const wchar_t* operation, ambrel::KeyFileError error) {
  // Error 1004, with the key file library's text for `error`.
  SetLSErrorText(LSErr(owner), 1004, std::wstring(L"TKeyMgmt::") + operation + L" failed!",
                 LSW(ambrel::KeyFileErrorText(error)));
}

std::wstring Today() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  wchar_t text[16];
  // Local date as year-month-day, zero-padded: 10 characters plus the terminator, within the
  // 16-character buffer.
  swprintf(text, 16, L"%04u-%02u-%02u", now.wYear, now.wMonth, now.wDay);
  return text;
}

// {name}.imk: the name of the box.
std::wstring BoxNameOf(const std::wstring& keyFile) {
  const auto slash = keyFile.find_last_of(L'\\');
  // Example: "D:\Data\KEYBOX\Box1.imk" gives "Box1". Only the last dot is cut, so "a.b.imk" gives
  // "a.b".
  std::wstring name = slash == std::wstring::npos ? keyFile : keyFile.substr(slash + 1);
  const auto dot = name.find_last_of(L'.');
  if (dot != std::wstring::npos) name.erase(dot);
  return name;
}

// Shows a new recovery key once and asks for its group 3 back. A user who
// stops before is asked whether to go on without the check: the key is valid
// either way. The key goes to no log.
void ShowRecoveryKey(TLSOwner* owner, TOstrelDyn& dialogs, const std::wstring& keyFilePath,
                     const uint8_t recovery[ambrel::kRecoveryKeySize], const std::string& slotId) {
  // The narrow formatted key is wiped once widened. The wide key and the document that embeds it
  // are wiped at the end.
  std::string formatted = ambrel::FormatRecoveryKey(recovery);
  std::wstring key = LSW(formatted);
  ambrel::WipeMemory(formatted.data(), formatted.size());
  const std::wstring folder = BoxFolderOf(keyFilePath);
  std::wstring document = LSFormatText(XLS_TXT_RECOVERY_DOCUMENT(owner), {folder, LSW(slotId), Today(), key});
  const std::wstring fileName = LSFormatText(XLS_TXT_RECOVERY_FILE_NAME(owner), BoxNameOf(keyFilePath));
  // A key shown and confirmed ends the loop. A dialog failure that is not a cancel is logged, its
  // error is cleared and the loop ends. A cancel asks whether to skip the check, and only No shows
  // the key again.
  for (;;) {
    bool cancelled = false;
    if (dialogs.DYN_ShowRecoveryKey(nullptr, XLS_TXT_RECOVERY_TITLE(owner),
                                    LSFormatText(XLS_INFO_RECOVERY_KEY(owner), folder), key, document,
                                    fileName, cancelled)) {
      break;
    }
    if (!cancelled) {
      // The box is set up and its recovery key valid: a new one can be made
      // from the box properties. Nothing else failed.
      LS_TRACE_LOG(LSLog(owner), 1, "ShowRecoveryKey: the recovery key could not be shown");
      ClearLSError(LSErr(owner));
      break;
    }
    bool all = false;
    if (dialogs.DYN_DoInputYesNoAll(nullptr, XLS_TXT_RECOVERY_TITLE(owner),
                                    XLS_ASK_SKIP_RECOVERY_CHECK(owner), &all, true) != KVRDLG_EVENT_NO) {
      break;
    }
  }
  LSWipeString(key);
  LSWipeString(document);
}

// Gives the key file a new recovery key (a former one stops working), writes
// it and shows the key.
bool AddRecoveryKey(TLSOwner* owner, TOstrelDyn& dialogs, const std::wstring& keyFilePath,
                    ambrel::KeyFile& keyFile, const ambrel::BoxKey& key) {
  ambrel::SecureBytes recovery(ambrel::kRecoveryKeySize);
  std::string slotId;
  // SetRecoveryKey fills `recovery` with the new key and `slotId` with its slot's id.
  const ambrel::KeyFileError error = keyFile.SetRecoveryKey(key, recovery.data(), &slotId);
  if (error != ambrel::KeyFileError::Ok) {
    KeyFileFailed(owner, L"SetRecoveryKey", error);
    return false;
  }
  // The file is saved before the key is shown, so the key the user sees is the one on disk. A
  // failed save shows nothing and returns false.
  if (!SaveKeyFile(owner, keyFilePath, keyFile)) return false;
  ShowRecoveryKey(owner, dialogs, keyFilePath, recovery.data(), slotId);
  return true;
}

bool SetUpNewKey(TLSOwner* owner, TOstrelDyn& dialogs, const std::wstring& keyFilePath,
                 ambrel::KeyFile& keyFile, ambrel::BoxKey* key, bool* cancelled) {
  std::wstring password;
  const bool answered =
      dialogs.DYN_AskNewPassword(nullptr, XLS_TXT_PASSWORD_TITLE(owner),
                                 LSFormatText(XLS_INFO_NEW_PASSWORD(owner), BoxFolderOf(keyFilePath)),
                                 KVR_MIN_PASSWORD_SCORE, KVR_MIN_PASSWORD_LENGTH, password, *cancelled);
  // A cancelled or failed dialog returns false, with *cancelled set by the dialog.
  if (!answered) return false;
  Utf8Password utf8(password);
  LSWipeString(password);
  WaitCursor wait;
  *key = ambrel::BoxKey::Generate();
  const ambrel::KeyFileError error = key->valid()
                                         ? keyFile.SetKey(*key, utf8.view(), ambrel::kDefaultKdfParams, true)
                                         : ambrel::KeyFileError::CryptoFailure;
  // The key file is written only inside AddRecoveryKey. A failure before that leaves the file on
  // disk without a key, and DoGetAmbrelSessionKey sets it up again next time.
  if (error != ambrel::KeyFileError::Ok) {
    KeyFileFailed(owner, L"DoGetAmbrelSessionKey", error);
    return false;
  }
  // Every new box gets its recovery key; the user sees it once the key file holds it.
  return AddRecoveryKey(owner, dialogs, keyFilePath, keyFile, *key);
}

// Asks for the password until it opens the key (offers: the other ways
// offered; *choice gets the one the user took instead, the key then closed).
bool AskPasswordAndUnlock(TLSOwner* owner, TOstrelDyn& dialogs, const std::wstring& keyFilePath,
                          const ambrel::KeyFile& keyFile, const std::wstring& prompt, int offers,
                          std::wstring errorText, ambrel::BoxKey* key, int* choice, bool* cancelled) {
  // `errorText` is a copy: the caller's line shows on the first dialog and XLS_ERR_WRONG_PASSWORD
  // on each retry. True means the key is open, or *choice names another way and the key is
  // untouched. False means a cancel or any error other than a wrong password.
  for (;;) {
    std::wstring password;
    if (!dialogs.DYN_AskPasswordEx(nullptr, XLS_TXT_PASSWORD_TITLE(owner), prompt, errorText, offers,
                                   password, *choice, *cancelled)) {
      return false;
    }
    // Another way was chosen, so the password is not tried.
    if (*choice != KVRDLG_UNLOCK_PASSWORD) return true;
    Utf8Password utf8(password);
    LSWipeString(password);
    ambrel::KeyFileError error;
    {
      WaitCursor wait;
      error = keyFile.Unlock(utf8.view(), key);
    }
    if (error == ambrel::KeyFileError::Ok) return true;
    // Damaged records 1003 with the path; TooCostly gets its own text; every other error gets the
    // library's text under 1004.
    if (error != ambrel::KeyFileError::WrongPassword) {
      if (error == ambrel::KeyFileError::Damaged) {
        KeyFileDamaged(owner, keyFilePath, L"DoGetAmbrelSessionKey");
      } else {
        SetLSErrorText(LSErr(owner), 1004, L"TKeyMgmt::DoGetAmbrelSessionKey failed!",
                       error == ambrel::KeyFileError::TooCostly ? XLS_ERR_KDF_TOO_COSTLY(owner)
                                                                : LSW(ambrel::KeyFileErrorText(error)));
      }
      return false;
    }
    LS_TRACE_LOG(LSLog(owner), 3, "DoGetAmbrelSessionKey: wrong password");
    errorText = XLS_ERR_WRONG_PASSWORD(owner);
  }
}

// Result of RecoverWithKey. Back makes UnlockKey show the password dialog again.
enum class Recovered { Opened, Back, Failed };

// A forgotten password: the recovery key opens the box key, which is wrapped
// anew under a new password (typed twice); the key file is written before the
// box opens. Back: the user cancelled, nothing changed.
Recovered RecoverWithKey(TLSOwner* owner, TOstrelDyn& dialogs, const std::wstring& keyFilePath,
                         ambrel::KeyFile& keyFile, ambrel::BoxKey* key) {
  const std::wstring folder = BoxFolderOf(keyFilePath);
  std::wstring errorText;
  for (;;) {
    std::wstring typed;
    bool cancelled = false;
    if (!dialogs.DYN_AskRecoveryKey(nullptr, XLS_TXT_RECOVERY_TITLE(owner),
                                    LSFormatText(XLS_INFO_ENTER_RECOVERY_KEY(owner), folder), errorText,
                                    typed, cancelled)) {
      return cancelled ? Recovered::Back : Recovered::Failed;
    }
    Utf8Password utf8(typed);
    LSWipeString(typed);
    ambrel::SecureBytes recovery(ambrel::kRecoveryKeySize);
    int badGroup = 0;
    // Malformed input loops with a message: either the number of groups is wrong, or badGroup
    // names the group that failed.
    const ambrel::RecoveryKeyFault fault = ambrel::ParseRecoveryKey(utf8.view(), recovery.data(), &badGroup);
    if (fault == ambrel::RecoveryKeyFault::GroupCount) {
      errorText = XLS_ERR_RECOVERY_GROUP_COUNT(owner);
      continue;
    }
    if (fault == ambrel::RecoveryKeyFault::Group) {
      errorText = LSFormatText(XLS_ERR_RECOVERY_GROUP(owner), std::to_wstring(badGroup));
      continue;
    }
    ambrel::KeyFileError error = keyFile.UnlockWithRecoveryKey(recovery.data(), key);
    // A well-formed but wrong key also loops; only other errors end the recovery as Failed.
    if (error == ambrel::KeyFileError::WrongRecoveryKey) {
      LS_TRACE_LOG(LSLog(owner), 3, "DoGetAmbrelSessionKey: wrong recovery key");
      errorText = XLS_ERR_WRONG_RECOVERY_KEY(owner);
      continue;
    }
    if (error != ambrel::KeyFileError::Ok) {
      KeyFileFailed(owner, L"DoGetAmbrelSessionKey", error);
      return Recovered::Failed;
    }
    std::wstring password;
    // A cancel here returns Back. The key file stays as it was, since nothing has been set or
    // saved yet.
    if (!dialogs.DYN_AskNewPassword(nullptr, XLS_TXT_PASSWORD_TITLE(owner),
                                    LSFormatText(XLS_INFO_RECOVERY_NEW_PASSWORD(owner), folder),
                                    KVR_MIN_PASSWORD_SCORE, KVR_MIN_PASSWORD_LENGTH, password, cancelled)) {
      return cancelled ? Recovered::Back : Recovered::Failed;
    }
    Utf8Password newPassword(password);
    LSWipeString(password);
    {
      WaitCursor wait;
      // The new password wraps the same box key, and the file's RestCrypt setting is carried over.
      error = keyFile.SetKey(*key, newPassword.view(), ambrel::kDefaultKdfParams, keyFile.RestCrypt());
    }
    if (error != ambrel::KeyFileError::Ok) {
      KeyFileFailed(owner, L"DoGetAmbrelSessionKey", error);
      return Recovered::Failed;
    }
    // The result is Opened only once the file has been saved.
    return SaveKeyFile(owner, keyFilePath, keyFile) ? Recovered::Opened : Recovered::Failed;
  }
}

bool HasSlot(const ambrel::KeyFile& keyFile, ambrel::KeySlotKind kind) {
  std::vector<ambrel::KeySlot> slots;
  // A slot list that cannot be read counts as having no such slot.
  if (keyFile.Slots(&slots) != ambrel::KeyFileError::Ok) return false;
  for (const auto& slot : slots) {
    if (slot.kind == kind) return true;
  }
  return false;
}

// Why the password dialog comes after a security key did not open the box.
std::wstring SecurityKeyLine(TLSOwner* owner, TSecurityKeyOutcome outcome) {
  switch (outcome) {
    case TSecurityKeyOutcome::Cancelled:
      return XLS_ERR_SECURITY_KEY_CANCELLED(owner);
    case TSecurityKeyOutcome::WrongKey:
      return XLS_ERR_SECURITY_KEY_WRONG_LINE(owner);
    case TSecurityKeyOutcome::Failed:
      ClearLSError(LSErr(owner));  // the password may still open the box
      return XLS_ERR_SECURITY_KEY_FAILED_LINE(owner);
    default:
      // Any other outcome adds no line.
      return {};
  }
}

// Opens the box key: with a security key first when one is enrolled, else (or
// when it did not) with the password or the recovery key.
bool UnlockKey(TLSOwner* owner, TOstrelDyn& dialogs, const std::wstring& keyFilePath,
               ambrel::KeyFile& keyFile, ambrel::BoxKey* key, bool* cancelled) {
  // Security keys are offered only when one is enrolled and TSecurityKeys reports them available.
  // The recovery key is offered only when a recovery slot exists.
  const bool securityKeys = HasSlot(keyFile, ambrel::KeySlotKind::SecurityKey) && TSecurityKeys::Available();
  const int offers = (HasSlot(keyFile, ambrel::KeySlotKind::Recovery) ? KVRDLG_OFFER_RECOVERY_KEY : 0) |
                     (securityKeys ? KVRDLG_OFFER_SECURITY_KEY : 0);
  const std::wstring prompt = LSFormatText(XLS_INFO_ENTER_PASSWORD(owner), BoxFolderOf(keyFilePath));
  std::wstring errorText;
  bool askSecurityKey = securityKeys;
  for (;;) {
    // The security key is tried without asking first, and its outcome becomes the line shown over
    // the password dialog.
    if (askSecurityKey) {
      const TSecurityKeyOutcome outcome = TSecurityKeys::Unlock(owner, nullptr, keyFile, key);
      if (outcome == TSecurityKeyOutcome::Ok) return true;
      errorText = SecurityKeyLine(owner, outcome);
    }
    int choice = KVRDLG_UNLOCK_PASSWORD;
    if (!AskPasswordAndUnlock(owner, dialogs, keyFilePath, keyFile, prompt, offers, errorText, key, &choice,
                              cancelled)) {
      return false;
    }
    // Choosing the security key in the dialog loops back to try it again. A recovery the user
    // backed out of loops to the password dialog with no error line.
    askSecurityKey = choice == KVRDLG_UNLOCK_SECURITY_KEY;
    if (choice == KVRDLG_UNLOCK_PASSWORD) return true;
    if (choice == KVRDLG_UNLOCK_RECOVERY_KEY) {
      const Recovered recovered = RecoverWithKey(owner, dialogs, keyFilePath, keyFile, key);
      if (recovered != Recovered::Back) return recovered == Recovered::Opened;
    }
    errorText.clear();
  }
}

}  // namespace

long long TKeyMgmt::GetParaFromXML(TLSOwner* owner, const std::wstring& keyFile, const std::wstring& name) {
  (void)owner;
  ambrel::KeyFile file;
  // Any load result other than Ok gives -1.
  if (LoadKeyFile(keyFile, &file) != Load::Ok) return -1;
  return file.GetParam(LSU8(name));
}

bool TKeyMgmt::SetParaToXML(TLSOwner* owner, const std::wstring& keyFile, const std::wstring& name,
                            long long value) {
  ambrel::KeyFile file;
  // A missing file starts from an empty KeyFile, so setting a parameter creates the file. An
  // unreadable file records the OS error, and a damaged one is never overwritten.
  switch (LoadKeyFile(keyFile, &file)) {
    case Load::Ok:
    case Load::Missing:
      break;
    case Load::Unreadable:
      SetDefError(LSErr(owner), false, kSource, __LINE__, GetLastError(), L"TKeyMgmt::SetParaToXML failed!");
      return false;
    case Load::Damaged:
      KeyFileDamaged(owner, keyFile, L"SetParaToXML");
      return false;
  }
  file.SetParam(LSU8(name), value);
  return SaveKeyFile(owner, keyFile, file);
}

bool TKeyMgmt::GetKeyIdFromXML(TLSOwner* owner, const std::wstring& keyFile, uint8_t* id) {
  (void)owner;
  ambrel::KeyFile file;
  // False when the file does not load or KeyId fails.
  return LoadKeyFile(keyFile, &file) == Load::Ok && file.KeyId(id);
}

bool TKeyMgmt::DoUseRestCrypt(TLSOwner* owner, const std::wstring& keyFile) {
  (void)owner;
  ambrel::KeyFile file;
  // True when the file cannot be loaded or holds no key yet; otherwise the file's own RestCrypt
  // setting.
  return LoadKeyFile(keyFile, &file) != Load::Ok || !file.HasKey() || file.RestCrypt();
}

bool TKeyMgmt::DoGetAmbrelSessionKey(TLSOwner* owner, const std::wstring& boxName,
                                     const std::wstring& keyFilePath, ambrel::LS_DEVICE_KEY_TAG* record,
                                     DWORD* method, DWORD* keyLength, bool newKey, bool* cancelled) {
  TLSTrace* log = LSLog(owner);
  LS_TRACE_LOG(log, 3, "IN: TKeyMgmt::DoGetAmbrelSessionKey: %s, new = %d", LSU8(boxName).c_str(), newKey);
  bool cancelFlag = false;
  // A null record fails at once, with no error recorded here.
  bool ok = record != nullptr && ambrel::CryptoInit();
  ambrel::KeyFile keyFile;
  if (ok) {
    // Missing is not an error: the empty KeyFile has no key, so a new key is set up below.
    const Load load = LoadKeyFile(keyFilePath, &keyFile);
    if (load == Load::Unreadable) {
      ok = false;
      SetDefError(LSErr(owner), false, kSource, __LINE__, GetLastError(),
                  L"TKeyMgmt::DoGetAmbrelSessionKey failed!");
    } else if (load == Load::Damaged) {
      ok = false;
      KeyFileDamaged(owner, keyFilePath, L"DoGetAmbrelSessionKey");
    }
  }
  ambrel::BoxKey key;
  if (ok) {
    TOstrelDyn dialogs(owner);
    // A key file that never received its key (its set-up was cancelled) is set up now.
    ok = newKey || !keyFile.HasKey() ? SetUpNewKey(owner, dialogs, keyFilePath, keyFile, &key, &cancelFlag)
                                     : UnlockKey(owner, dialogs, keyFilePath, keyFile, &key, &cancelFlag);
  }
  if (ok) {
    // On success the key is packed into `record` and method and length are set. *cancelled is
    // written whether or not the call succeeded.
    ambrel::PackKeyMaterial(key, record);
    if (method) *method = ambrel::kMethodAmbrelStream;
    if (keyLength) *keyLength = ambrel::kBoxKeyLength;
  }
  if (cancelled) *cancelled = cancelFlag;
  LS_TRACE_LOG(log, 3, "OUT: TKeyMgmt::DoGetAmbrelSessionKey: RetVal = %d, cancelled = %d", ok, cancelFlag);
  return ok;
}

bool TKeyMgmt::DoChangePassObject(TLSOwner* owner, const std::wstring& keyFilePath, bool* cancelled) {
  TLSTraceScope trace(LSLog(owner), "TKeyMgmt::DoChangePassObject");
  bool cancelFlag = false;
  bool ok = ambrel::CryptoInit();
  ambrel::KeyFile keyFile;
  // A missing file, or one without a key, has no password to change and is reported as damaged.
  if (ok && (LoadKeyFile(keyFilePath, &keyFile) != Load::Ok || !keyFile.HasKey())) {
    KeyFileDamaged(owner, keyFilePath, L"DoChangePassObject");
    ok = false;
  }
  if (ok) {
    TOstrelDyn dialogs(owner);
    std::wstring prompt = LSFormatText(XLS_INFO_CHANGE_PASSWORD(owner), BoxFolderOf(keyFilePath));
    for (;;) {
      std::wstring oldPassword, newPassword;
      ok = dialogs.DYN_AskChangePassword(nullptr, XLS_TXT_PASSWORD_TITLE(owner), prompt,
                                         KVR_MIN_PASSWORD_SCORE, KVR_MIN_PASSWORD_LENGTH, oldPassword,
                                         newPassword, cancelFlag);
      if (!ok) break;
      Utf8Password oldUtf8(oldPassword), newUtf8(newPassword);
      LSWipeString(oldPassword);
      LSWipeString(newPassword);
      ambrel::KeyFileError error;
      {
        WaitCursor wait;
        error = keyFile.ChangePassword(oldUtf8.view(), newUtf8.view(), ambrel::kDefaultKdfParams);
      }
      // A wrong old password rebuilds the prompt from the base text with the error line on top, so
      // error lines do not pile up over retries.
      if (error == ambrel::KeyFileError::WrongPassword) {
        prompt = XLS_ERR_WRONG_PASSWORD(owner) + L"\n" +
                 LSFormatText(XLS_INFO_CHANGE_PASSWORD(owner), BoxFolderOf(keyFilePath));
        continue;
      }
      if (error != ambrel::KeyFileError::Ok) {
        SetLSErrorText(LSErr(owner), 1004, L"TKeyMgmt::DoChangePassObject failed!",
                       LSW(ambrel::KeyFileErrorText(error)));
        ok = false;
        break;
      }
      // The file is written only after ChangePassword succeeded; a cancel leaves the loop earlier
      // with ok false.
      ok = SaveKeyFile(owner, keyFilePath, keyFile);
      break;
    }
  }
  if (cancelled) *cancelled = cancelFlag;
  return trace.Result(ok);
}

namespace {

// The key file with its key, for a change in the box properties; false with
// the error recorded.
bool LoadWithKey(TLSOwner* owner, const std::wstring& keyFilePath, const wchar_t* operation,
                 ambrel::KeyFile* keyFile) {
  // A failed CryptoInit returns false without recording an error here.
  if (!ambrel::CryptoInit()) return false;
  if (LoadKeyFile(keyFilePath, keyFile) != Load::Ok || !keyFile->HasKey()) {
    KeyFileDamaged(owner, keyFilePath, operation);
    return false;
  }
  return true;
}

// Opens the box key with the password for a change (prompt names it).
bool OpenWithPassword(TLSOwner* owner, TOstrelDyn& dialogs, const std::wstring& keyFilePath,
                      const ambrel::KeyFile& keyFile, const std::wstring& prompt, ambrel::BoxKey* key,
                      bool* cancelled) {
  int choice = KVRDLG_UNLOCK_PASSWORD;
  // No other ways are offered, so *choice stays on the password and true always means the key is
  // open.
  return AskPasswordAndUnlock(owner, dialogs, keyFilePath, keyFile, prompt, 0, {}, key, &choice, cancelled);
}

}  // namespace

bool TKeyMgmt::GetUnlockMethods(TLSOwner* owner, const std::wstring& keyFilePath, TUnlockMethods* methods) {
  (void)owner;
  ambrel::KeyFile keyFile;
  std::vector<ambrel::KeySlot> slots;
  if (LoadKeyFile(keyFilePath, &keyFile) != Load::Ok || !keyFile.HasKey() ||
      keyFile.Slots(&slots) != ambrel::KeyFileError::Ok) {
    return false;
  }
  *methods = {};
  // The recovery slot's id goes to recoveryKey; every slot of any other kind is listed among
  // securityKeys.
  for (const auto& slot : slots) {
    if (slot.kind == ambrel::KeySlotKind::Recovery) {
      methods->recoveryKey = LSW(slot.id);
    } else {
      methods->securityKeys.push_back(LSW(slot.id));
    }
  }
  return true;
}

bool TKeyMgmt::DoNewRecoveryKey(TLSOwner* owner, HWND parent, const std::wstring& keyFilePath,
                                bool* cancelled) {
  (void)parent;
  TLSTraceScope trace(LSLog(owner), "TKeyMgmt::DoNewRecoveryKey");
  bool cancelFlag = false;
  ambrel::KeyFile keyFile;
  ambrel::BoxKey key;
  TOstrelDyn dialogs(owner);
  // Each step runs only after the one before succeeded: the password must open the key before a
  // new recovery key replaces the former one.
  const bool ok =
      LoadWithKey(owner, keyFilePath, L"DoNewRecoveryKey", &keyFile) &&
      OpenWithPassword(owner, dialogs, keyFilePath, keyFile,
                       LSFormatText(XLS_INFO_PASSWORD_FOR_RECOVERY(owner), BoxFolderOf(keyFilePath)), &key,
                       &cancelFlag) &&
      AddRecoveryKey(owner, dialogs, keyFilePath, keyFile, key);
  if (cancelled) *cancelled = cancelFlag;
  return trace.Result(ok);
}

bool TKeyMgmt::DoAddSecurityKey(TLSOwner* owner, HWND parent, const std::wstring& keyFilePath,
                                bool* cancelled) {
  TLSTraceScope trace(LSLog(owner), "TKeyMgmt::DoAddSecurityKey");
  bool cancelFlag = false;
  ambrel::KeyFile keyFile;
  ambrel::BoxKey key;
  TOstrelDyn dialogs(owner);
  bool ok =
      LoadWithKey(owner, keyFilePath, L"DoAddSecurityKey", &keyFile) &&
      OpenWithPassword(owner, dialogs, keyFilePath, keyFile,
                       LSFormatText(XLS_INFO_PASSWORD_FOR_SECURITY_KEY(owner), BoxFolderOf(keyFilePath)),
                       &key, &cancelFlag);
  if (ok) {
    std::string slotId;
    // Enroll receives the path and the opened key. Only Ok counts as success, and a cancel there
    // sets *cancelled.
    const TSecurityKeyOutcome outcome = TSecurityKeys::Enroll(owner, parent, keyFilePath, key, &slotId);
    cancelFlag = outcome == TSecurityKeyOutcome::Cancelled;
    ok = outcome == TSecurityKeyOutcome::Ok;
  }
  if (cancelled) *cancelled = cancelFlag;
  return trace.Result(ok);
}

bool TKeyMgmt::DoRemoveSecurityKey(TLSOwner* owner, const std::wstring& keyFilePath, const std::wstring& id) {
  TLSTraceScope trace(LSLog(owner), "TKeyMgmt::DoRemoveSecurityKey");
  ambrel::KeyFile keyFile;
  if (!LoadWithKey(owner, keyFilePath, L"DoRemoveSecurityKey", &keyFile)) return trace.Result(false);
  const ambrel::KeyFileError error = keyFile.RemoveSlot(LSU8(id));
  // Removing the last way to open the box is refused with its own message. The file is saved only
  // after a successful removal.
  if (error == ambrel::KeyFileError::LastUnlockMethod) {
    SetLSErrorText(LSErr(owner), 1004, L"TKeyMgmt::DoRemoveSecurityKey failed!",
                   XLS_ERR_LAST_UNLOCK_METHOD(owner));
    return trace.Result(false);
  }
  if (error != ambrel::KeyFileError::Ok) {
    KeyFileFailed(owner, L"DoRemoveSecurityKey", error);
    return trace.Result(false);
  }
  return trace.Result(SaveKeyFile(owner, keyFilePath, keyFile));
}

bool TKeyMgmt::IsPasswordQualiOK(TLSOwner* owner, const std::wstring& password, int minScore, int minLength) {
  (void)owner;
  Utf8Password utf8(password);
  // The password is rated as UTF-8, and that copy is wiped on return.
  return ambrel::IsPasswordAcceptable(ambrel::RatePassword(utf8.view()), minScore, minLength);
}
