// Key file access and the key session of a box.
#include <windows.h>

#include <optional>
#include <string>

#include "ambrel/keyfile.h"
#include "ambrel/password_quality.h"
#include "keyfile_store.h"
#include "kvr/keymgmt.h"
#include "ls/atomic_file.h"
#include "dlgload/dyn.h"
#include "ls/file.h"
#include "ls/file_reader.h"
#include "ls/strings.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace {

constexpr wchar_t kSource[] = L"KVRKeyMgmt";
constexpr DWORD kMaxKeyFileBytes = 1 << 20;

// Reads a whole small file; false with GetLastError() set.
bool ReadText(const std::wstring& path, std::string* text) {
  TLSFileReader::TOptions options;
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
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Load::Missing : Load::Unreadable;
  }
  auto parsed = ambrel::KeyFile::Parse(text);
  if (!parsed) return Load::Damaged;
  *keyFile = std::move(*parsed);
  return Load::Ok;
}

bool SaveKeyFile(TLSOwner* owner, const std::wstring& path, const ambrel::KeyFile& keyFile) {
  const auto slash = path.find_last_of(L'\\');
  if (slash != std::wstring::npos) {
    auto file = GetTLSFile(owner);
    if (!file->CreateDir(path.substr(0, slash))) return false;
  }
  const std::string text = keyFile.Serialize();
  TLSAtomicFile out(path, false);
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
  SetLSErrorText(LSErr(owner), 1003, std::wstring(L"TKeyMgmt::") + operation + L" failed!",
                 LSFormatText(XLS_ERR_KEYFILE_DAMAGED(owner), path));
}

// The password as UTF-8, wiped when it goes.
class Utf8Password {
 public:
  explicit Utf8Password(const std::wstring& password) : text_(LSU8(password)) {}
  ~Utf8Password() { ambrel::WipeMemory(text_.data(), text_.size()); }
  std::string_view view() const { return text_; }

 private:
  std::string text_;
};

// Shows the hour-glass while the key is derived (about a second).
class WaitCursor {
 public:
  WaitCursor() : previous_(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
  ~WaitCursor() { SetCursor(previous_); }

 private:
  HCURSOR previous_;
};

std::wstring BoxFolderOf(const std::wstring& keyFile) {
  // {root}\KEYBOX\{name}.imk: the box is two levels up.
  std::wstring path = keyFile;
  for (int i = 0; i < 2; ++i) {
    const auto slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos) return keyFile;
    path.erase(slash);
  }
  return path;
}

bool SetUpNewKey(TLSOwner* owner, TOstrelDyn& dialogs, const std::wstring& keyFilePath,
                 ambrel::KeyFile& keyFile, ambrel::BoxKey* key, bool* cancelled) {
  std::wstring password;
  const bool answered =
      dialogs.DYN_AskNewPassword(nullptr, XLS_TXT_PASSWORD_TITLE(owner),
                                 LSFormatText(XLS_INFO_NEW_PASSWORD(owner), BoxFolderOf(keyFilePath)),
                                 KVR_MIN_PASSWORD_SCORE, KVR_MIN_PASSWORD_LENGTH, password, *cancelled);
  if (!answered) return false;
  Utf8Password utf8(password);
  LSWipeString(password);
  WaitCursor wait;
  *key = ambrel::BoxKey::Generate();
  const ambrel::KeyFileError error = key->valid()
                                         ? keyFile.SetKey(*key, utf8.view(), ambrel::kDefaultKdfParams, true)
                                         : ambrel::KeyFileError::CryptoFailure;
  if (error != ambrel::KeyFileError::Ok) {
    SetLSErrorText(LSErr(owner), 1004, L"TKeyMgmt::DoGetAmbrelSessionKey failed!",
                   LSW(ambrel::KeyFileErrorText(error)));
    return false;
  }
  return SaveKeyFile(owner, keyFilePath, keyFile);
}

bool UnlockKey(TLSOwner* owner, TOstrelDyn& dialogs, const std::wstring& keyFilePath,
               const ambrel::KeyFile& keyFile, ambrel::BoxKey* key, bool* cancelled) {
  std::wstring errorText;
  for (;;) {
    std::wstring password;
    if (!dialogs.DYN_AskPassword(nullptr, XLS_TXT_PASSWORD_TITLE(owner),
                                 LSFormatText(XLS_INFO_ENTER_PASSWORD(owner), BoxFolderOf(keyFilePath)),
                                 errorText, password, *cancelled)) {
      return false;
    }
    Utf8Password utf8(password);
    LSWipeString(password);
    ambrel::KeyFileError error;
    {
      WaitCursor wait;
      error = keyFile.Unlock(utf8.view(), key);
    }
    if (error == ambrel::KeyFileError::Ok) return true;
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

}  // namespace

long long TKeyMgmt::GetParaFromXML(TLSOwner* owner, const std::wstring& keyFile, const std::wstring& name) {
  (void)owner;
  ambrel::KeyFile file;
  if (LoadKeyFile(keyFile, &file) != Load::Ok) return -1;
  return file.GetParam(LSU8(name));
}

bool TKeyMgmt::SetParaToXML(TLSOwner* owner, const std::wstring& keyFile, const std::wstring& name,
                            long long value) {
  ambrel::KeyFile file;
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
  return LoadKeyFile(keyFile, &file) == Load::Ok && file.KeyId(id);
}

bool TKeyMgmt::DoUseRestCrypt(TLSOwner* owner, const std::wstring& keyFile) {
  (void)owner;
  ambrel::KeyFile file;
  return LoadKeyFile(keyFile, &file) != Load::Ok || !file.HasKey() || file.RestCrypt();
}

bool TKeyMgmt::DoGetAmbrelSessionKey(TLSOwner* owner, const std::wstring& boxName,
                                     const std::wstring& keyFilePath, ambrel::LS_DEVICE_KEY_TAG* record,
                                     DWORD* method, DWORD* keyLength, bool newKey, bool* cancelled) {
  TLSTrace* log = LSLog(owner);
  LS_TRACE_LOG(log, 3, "IN: TKeyMgmt::DoGetAmbrelSessionKey: %s, new = %d", LSU8(boxName).c_str(), newKey);
  bool cancelFlag = false;
  bool ok = record != nullptr && ambrel::CryptoInit();
  ambrel::KeyFile keyFile;
  if (ok) {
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
      ok = SaveKeyFile(owner, keyFilePath, keyFile);
      break;
    }
  }
  if (cancelled) *cancelled = cancelFlag;
  return trace.Result(ok);
}

bool TKeyMgmt::IsPasswordQualiOK(TLSOwner* owner, const std::wstring& password, int minScore, int minLength) {
  (void)owner;
  Utf8Password utf8(password);
  return ambrel::IsPasswordAcceptable(ambrel::RatePassword(utf8.view()), minScore, minLength);
}
