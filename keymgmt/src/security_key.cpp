// Security keys through the Windows WebAuthn API.
//
// Enrolling takes two touches: a credential is made with the hmac-secret
// extension, then an assertion by it asks its hmac-secret for a fresh salt (the
// API hands hmac-secret outputs out with assertions only). Unlocking asks once,
// with every enrolled credential allowed and each with its own slot's salt, so
// that whichever of the user's keys is at hand answers, in one Windows prompt.
//
// The relying party is ours alone ("ambrel.local"); the user entity is the box
// (its key id and name). Nothing checks signatures: what opens the box is the
// hmac-secret output, which only the key that made the credential can give.
#include "kvr/security_key.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "ambrel/crypto.h"
#include "handles/handle.h"
#include "keyfile_store.h"
#include "ls/errors.h"
#include "ls/strings.h"
#include "ls/texts.h"
#include "ls/trace.h"
#include "webauthn_api.h"

namespace {

using namespace webauthn;
using Bytes = std::vector<uint8_t>;

constexpr wchar_t kSource[] = L"KVRSecurityKey";
constexpr wchar_t kRpId[] = L"ambrel.local";
constexpr wchar_t kRpName[] = L"Ambrel";
constexpr DWORD kPromptTimeoutMs = 120000;
constexpr int kErrorNumber = 1004;

// webauthn.dll and the functions we call, looked up once per process and kept
// for its life.
struct Api {
  TLSLibrary module;
  DWORD version = 0;
  GetApiVersionNumberFn getApiVersion = nullptr;
  AuthenticatorMakeCredentialFn makeCredential = nullptr;
  AuthenticatorGetAssertionFn getAssertion = nullptr;
  FreeCredentialAttestationFn freeAttestation = nullptr;
  FreeAssertionFn freeAssertion = nullptr;
  GetErrorNameFn getErrorName = nullptr;                          // optional
  DeletePlatformCredentialFn deletePlatformCredential = nullptr;  // optional
  bool usable = false;
};

template <class Fn>
bool Resolve(HMODULE module, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return *fn != nullptr;
}

std::unique_ptr<Api> LoadApi() {
  auto api = std::make_unique<Api>();
  // Only the system's own copy: never one beside the program or on the path.
  api->module.reset(LoadLibraryExW(L"webauthn.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  const HMODULE module = api->module.get();
  if (!module) return api;
  const bool complete = Resolve(module, "WebAuthNGetApiVersionNumber", &api->getApiVersion) &&
                        Resolve(module, "WebAuthNAuthenticatorMakeCredential", &api->makeCredential) &&
                        Resolve(module, "WebAuthNAuthenticatorGetAssertion", &api->getAssertion) &&
                        Resolve(module, "WebAuthNFreeCredentialAttestation", &api->freeAttestation) &&
                        Resolve(module, "WebAuthNFreeAssertion", &api->freeAssertion);
  Resolve(module, "WebAuthNGetErrorName", &api->getErrorName);
  Resolve(module, "WebAuthNDeletePlatformCredential", &api->deletePlatformCredential);
  if (!complete) return api;
  api->version = api->getApiVersion();
  api->usable = api->version >= WEBAUTHN_API_VERSION_4;
  return api;
}

const Api& TheApi() {
  static const std::unique_ptr<Api> api = LoadApi();
  return *api;
}

// The JSON the API hashes into the client data hash. No one parses it: the
// challenge is random so that no two requests are alike.
class ClientData {
 public:
  explicit ClientData(const char* type) {
    uint8_t challenge[32];
    ambrel::RandomBytes(challenge, sizeof challenge, ambrel::RandomKind::Nonce);
    json_ = std::string("{\"type\":\"") + type + "\",\"challenge\":\"" + ambrel::ToHex(challenge) +
            "\",\"origin\":\"ambrel.local\"}";
    data_ = {WEBAUTHN_CLIENT_DATA_CURRENT_VERSION, static_cast<DWORD>(json_.size()),
             reinterpret_cast<PBYTE>(json_.data()), WEBAUTHN_HASH_ALGORITHM_SHA_256};
  }
  const WEBAUTHN_CLIENT_DATA* get() const { return &data_; }

 private:
  std::string json_;
  WEBAUTHN_CLIENT_DATA data_{};
};

// A list of credentials in the API's form; the ids must outlive it.
class CredentialList {
 public:
  explicit CredentialList(const std::vector<const Bytes*>& ids) {
    credentials_.reserve(ids.size());
    for (const Bytes* id : ids) {
      credentials_.push_back({WEBAUTHN_CREDENTIAL_EX_CURRENT_VERSION, static_cast<DWORD>(id->size()),
                              const_cast<PBYTE>(id->data()), WEBAUTHN_CREDENTIAL_TYPE_PUBLIC_KEY, 0});
    }
    for (auto& credential : credentials_) pointers_.push_back(&credential);
    list_ = {static_cast<DWORD>(pointers_.size()), pointers_.data()};
  }
  WEBAUTHN_CREDENTIAL_LIST* get() { return &list_; }

 private:
  std::vector<WEBAUTHN_CREDENTIAL_EX> credentials_;
  std::vector<WEBAUTHN_CREDENTIAL_EX*> pointers_;
  WEBAUTHN_CREDENTIAL_LIST list_{};
};

// A credential that may answer, with the salt its hmac-secret is asked for.
struct SaltedCredential {
  const Bytes* id;
  const uint8_t* salt;  // ambrel::kSlotSaltSize bytes
};

// What an assertion gave: the credential that answered and, when the key
// offered it, its hmac-secret output for that credential's salt.
struct Answer {
  Bytes credentialId;
  ambrel::SecureBytes secret;  // empty without hmac-secret
};

bool IsCancel(HRESULT hr) { return hr == NTE_USER_CANCELLED || hr == HRESULT_FROM_WIN32(ERROR_CANCELLED); }

// "{system text} ({WebAuthn error name} 0x{code})", as far as known.
std::wstring ErrorName(HRESULT hr) {
  const Api& api = TheApi();
  const PCWSTR known = api.getErrorName ? api.getErrorName(hr) : nullptr;
  wchar_t code[16];
  swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
  const std::wstring name = known && *known ? std::wstring(known) + L" " + code : std::wstring(code);
  const std::wstring text = LSSystemErrorText(static_cast<DWORD>(hr));
  return text.empty() ? name : text + L" (" + name + L")";
}

TSecurityKeyOutcome Fail(TLSOwner* owner, const wchar_t* operation, const std::wstring& text) {
  SetLSErrorText(LSErr(owner), kErrorNumber, std::wstring(L"TSecurityKeys::") + operation + L" failed!",
                 text);
  return TSecurityKeyOutcome::Failed;
}

TSecurityKeyOutcome FailWith(TLSOwner* owner, const wchar_t* operation, HRESULT hr) {
  return Fail(owner, operation, LSFormatText(XLS_ERR_SECURITY_KEY_FAILED(owner), ErrorName(hr)));
}

TSecurityKeyOutcome FailWith(TLSOwner* owner, const wchar_t* operation, ambrel::KeyFileError error) {
  return Fail(owner, operation, LSW(ambrel::KeyFileErrorText(error)));
}

// Reads the key file; a failure is recorded for the owner.
bool ReadKeyFile(TLSOwner* owner, const std::wstring& path, ambrel::KeyFile* keyFile) {
  switch (keyfile_store::LoadKeyFile(path, keyFile)) {
    case keyfile_store::Load::Ok:
      return true;
    case keyfile_store::Load::Damaged:
      SetLSErrorText(LSErr(owner), 1003, L"TSecurityKeys: reading the key file failed!",
                     LSFormatText(XLS_ERR_KEYFILE_DAMAGED(owner), path));
      return false;
    default:
      SetDefError(LSErr(owner), false, kSource, __LINE__, GetLastError(),
                  L"TSecurityKeys: reading the key file failed!");
      return false;
  }
}

std::vector<ambrel::KeySlot> SecurityKeySlots(const std::vector<ambrel::KeySlot>& slots) {
  std::vector<ambrel::KeySlot> keys;
  std::copy_if(slots.begin(), slots.end(), std::back_inserter(keys),
               [](const ambrel::KeySlot& slot) { return slot.kind == ambrel::KeySlotKind::SecurityKey; });
  return keys;
}

// One assertion by any of the credentials, each asked for its hmac-secret
// with its own salt (given as it is, not hashed first).
HRESULT Assert(HWND parent, const std::vector<SaltedCredential>& credentials, Answer* answer) {
  const Api& api = TheApi();
  std::vector<const Bytes*> ids;
  std::vector<WEBAUTHN_HMAC_SECRET_SALT> salts;
  salts.reserve(credentials.size());
  for (const SaltedCredential& credential : credentials) {
    ids.push_back(credential.id);
    salts.push_back({ambrel::kSlotSaltSize, const_cast<PBYTE>(credential.salt), 0, nullptr});
  }
  std::vector<WEBAUTHN_CRED_WITH_HMAC_SECRET_SALT> perCredential;
  for (size_t i = 0; i < credentials.size(); ++i) {
    perCredential.push_back({static_cast<DWORD>(credentials[i].id->size()),
                             const_cast<PBYTE>(credentials[i].id->data()), &salts[i]});
  }
  WEBAUTHN_HMAC_SECRET_SALT_VALUES saltValues{nullptr, static_cast<DWORD>(perCredential.size()),
                                              perCredential.data()};
  CredentialList allowed(ids);
  WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS options{};
  options.dwVersion = WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS_VERSION_6;
  options.dwTimeoutMilliseconds = kPromptTimeoutMs;
  options.dwAuthenticatorAttachment = WEBAUTHN_AUTHENTICATOR_ATTACHMENT_ANY;
  options.dwUserVerificationRequirement = WEBAUTHN_USER_VERIFICATION_REQUIREMENT_PREFERRED;
  options.dwFlags = WEBAUTHN_AUTHENTICATOR_HMAC_SECRET_VALUES_FLAG;
  options.pAllowCredentialList = allowed.get();
  options.pHmacSecretSaltValues = &saltValues;
  const ClientData clientData("webauthn.get");

  WEBAUTHN_ASSERTION* raw = nullptr;
  const HRESULT hr = api.getAssertion(parent, kRpId, clientData.get(), &options, &raw);
  const auto release = [&api](WEBAUTHN_ASSERTION* assertion) {
    if (assertion) api.freeAssertion(assertion);
  };
  std::unique_ptr<WEBAUTHN_ASSERTION, decltype(release)> assertion(raw, release);
  if (FAILED(hr)) return hr;
  if (!assertion || !assertion->Credential.pbId) return NTE_NOT_FOUND;
  answer->credentialId.assign(assertion->Credential.pbId,
                              assertion->Credential.pbId + assertion->Credential.cbId);
  const WEBAUTHN_HMAC_SECRET_SALT* secret =
      assertion->dwVersion >= WEBAUTHN_ASSERTION_VERSION_3 ? assertion->pHmacSecret : nullptr;
  if (secret && secret->pbFirst && secret->cbFirst == ambrel::kSecurityKeySecretSize) {
    answer->secret = ambrel::SecureBytes(ambrel::kSecurityKeySecretSize);
    std::memcpy(answer->secret.data(), secret->pbFirst, ambrel::kSecurityKeySecretSize);
    ambrel::WipeMemory(secret->pbFirst, secret->cbFirst);
  }
  return S_OK;
}

// Makes a credential for the box on the key the user picks; existing ones
// are excluded, so that the same key is not enrolled twice.
HRESULT MakeCredential(HWND parent, const ambrel::KeyFile& keyFile, const std::wstring& boxName,
                       const std::vector<ambrel::KeySlot>& enrolled, Bytes* credentialId) {
  const Api& api = TheApi();
  uint8_t boxId[ambrel::BoxKey::kIdSize];
  keyFile.KeyId(boxId);
  WEBAUTHN_RP_ENTITY_INFORMATION rp{WEBAUTHN_RP_ENTITY_INFORMATION_CURRENT_VERSION, kRpId, kRpName, nullptr};
  WEBAUTHN_USER_ENTITY_INFORMATION user{WEBAUTHN_USER_ENTITY_INFORMATION_CURRENT_VERSION,
                                        sizeof boxId,
                                        boxId,
                                        boxName.c_str(),
                                        nullptr,
                                        boxName.c_str()};
  WEBAUTHN_COSE_CREDENTIAL_PARAMETER algorithms[] = {
      {WEBAUTHN_COSE_CREDENTIAL_PARAMETER_CURRENT_VERSION, WEBAUTHN_CREDENTIAL_TYPE_PUBLIC_KEY,
       WEBAUTHN_COSE_ALGORITHM_ECDSA_P256_WITH_SHA256},
      {WEBAUTHN_COSE_CREDENTIAL_PARAMETER_CURRENT_VERSION, WEBAUTHN_CREDENTIAL_TYPE_PUBLIC_KEY,
       WEBAUTHN_COSE_ALGORITHM_RSASSA_PKCS1_V1_5_WITH_SHA256},
  };
  WEBAUTHN_COSE_CREDENTIAL_PARAMETERS parameters{2, algorithms};
  BOOL hmacSecret = TRUE;
  WEBAUTHN_EXTENSION extension{WEBAUTHN_EXTENSIONS_IDENTIFIER_HMAC_SECRET, sizeof hmacSecret, &hmacSecret};
  std::vector<const Bytes*> ids;
  for (const ambrel::KeySlot& slot : enrolled) ids.push_back(&slot.credentialId);
  CredentialList excluded(ids);

  WEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS options{};
  options.dwVersion = WEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS_VERSION_4;
  options.dwTimeoutMilliseconds = kPromptTimeoutMs;
  options.Extensions = {1, &extension};
  options.dwAuthenticatorAttachment = WEBAUTHN_AUTHENTICATOR_ATTACHMENT_ANY;
  options.bRequireResidentKey = FALSE;
  options.dwUserVerificationRequirement = WEBAUTHN_USER_VERIFICATION_REQUIREMENT_PREFERRED;
  options.dwAttestationConveyancePreference = WEBAUTHN_ATTESTATION_CONVEYANCE_PREFERENCE_NONE;
  options.pExcludeCredentialList = excluded.get();
  options.bPreferResidentKey = FALSE;
  const ClientData clientData("webauthn.create");

  WEBAUTHN_CREDENTIAL_ATTESTATION* raw = nullptr;
  const HRESULT hr = api.makeCredential(parent, &rp, &user, &parameters, clientData.get(), &options, &raw);
  const auto release = [&api](WEBAUTHN_CREDENTIAL_ATTESTATION* attestation) {
    if (attestation) api.freeAttestation(attestation);
  };
  std::unique_ptr<WEBAUTHN_CREDENTIAL_ATTESTATION, decltype(release)> attestation(raw, release);
  if (FAILED(hr)) return hr;
  if (!attestation || !attestation->pbCredentialId || attestation->cbCredentialId == 0 ||
      attestation->cbCredentialId > ambrel::kMaxCredentialIdSize) {
    return NTE_BAD_DATA;
  }
  credentialId->assign(attestation->pbCredentialId,
                       attestation->pbCredentialId + attestation->cbCredentialId);
  return S_OK;
}

// Removes a new credential from the platform unless Keep() was called.
class TForgetCredential {
 public:
  explicit TForgetCredential(const Bytes& id) : id_(id) {}
  ~TForgetCredential() {
    const Api& api = TheApi();
    if (!kept_ && api.deletePlatformCredential)
      api.deletePlatformCredential(static_cast<DWORD>(id_.size()), id_.data());
  }
  TForgetCredential(const TForgetCredential&) = delete;
  TForgetCredential& operator=(const TForgetCredential&) = delete;
  void Keep() { kept_ = true; }

 private:
  const Bytes& id_;
  bool kept_ = false;
};

// {root}\KEYBOX\{box name}.imk: the box's name.
std::wstring BoxNameOf(const std::wstring& keyFilePath) {
  std::wstring name = keyFilePath.substr(keyFilePath.find_last_of(L"\\/") + 1);
  const auto dot = name.find_last_of(L'.');
  if (dot != std::wstring::npos && dot != 0) name.erase(dot);
  return name.empty() ? std::wstring(kRpName) : name;
}

}  // namespace

bool TSecurityKeys::Available() { return TheApi().usable; }

TSecurityKeyOutcome TSecurityKeys::Enroll(TLSOwner* owner, HWND parent, const std::wstring& keyFilePath,
                                          const ambrel::BoxKey& key, std::string* slotId) {
  TLSTraceScope trace(LSLog(owner), "TSecurityKeys::Enroll");
  if (!Available()) return trace.Result(TSecurityKeyOutcome::Unavailable);
  if (!ambrel::CryptoInit()) return trace.Result(Fail(owner, L"Enroll", XLS_ERR_CRYPTO_LIBRARY(owner)));
  ambrel::KeyFile keyFile;
  if (!ReadKeyFile(owner, keyFilePath, &keyFile)) return trace.Result(TSecurityKeyOutcome::Failed);
  uint8_t boxId[ambrel::BoxKey::kIdSize];
  if (!key.valid() || !keyFile.KeyId(boxId) || std::memcmp(boxId, key.id(), sizeof boxId) != 0)
    return trace.Result(FailWith(owner, L"Enroll", ambrel::KeyFileError::InvalidParameters));
  std::vector<ambrel::KeySlot> slots;
  if (const auto error = keyFile.Slots(&slots); error != ambrel::KeyFileError::Ok)
    return trace.Result(FailWith(owner, L"Enroll", error));

  Bytes credentialId;
  HRESULT hr =
      MakeCredential(parent, keyFile, BoxNameOf(keyFilePath), SecurityKeySlots(slots), &credentialId);
  if (IsCancel(hr)) return trace.Result(TSecurityKeyOutcome::Cancelled);
  if (hr == NTE_EXISTS) return trace.Result(Fail(owner, L"Enroll", XLS_ERR_SECURITY_KEY_ENROLLED(owner)));
  if (FAILED(hr)) return trace.Result(FailWith(owner, L"Enroll", hr));

  // From here on a credential exists: should the enrolment end without a
  // slot, one that the platform keeps (Windows Hello) is removed again. A
  // security key keeps nothing of a credential that is not resident.
  TForgetCredential forget(credentialId);
  uint8_t salt[ambrel::kSlotSaltSize];
  ambrel::KeyFile::NewSlotSalt(salt);
  Answer answer;
  hr = Assert(parent, {{&credentialId, salt}}, &answer);
  if (IsCancel(hr)) return trace.Result(TSecurityKeyOutcome::Cancelled);
  if (FAILED(hr)) return trace.Result(FailWith(owner, L"Enroll", hr));
  if (answer.credentialId != credentialId || answer.secret.size() == 0)
    return trace.Result(Fail(owner, L"Enroll", XLS_ERR_SECURITY_KEY_NO_SECRET(owner)));

  // The prompts may have taken a while: the slot goes into the key file as it
  // is now.
  if (!ReadKeyFile(owner, keyFilePath, &keyFile)) return trace.Result(TSecurityKeyOutcome::Failed);
  std::string id;
  if (const auto error = keyFile.AddSecurityKeySlot(key, credentialId, salt, answer.secret.data(), &id);
      error != ambrel::KeyFileError::Ok) {
    return trace.Result(FailWith(owner, L"Enroll", error));
  }
  if (!keyfile_store::SaveKeyFile(owner, keyFilePath, keyFile))
    return trace.Result(TSecurityKeyOutcome::Failed);
  forget.Keep();
  LS_TRACE_LOG(LSLog(owner), 3, "TSecurityKeys::Enroll: slot %s added", id.c_str());
  if (slotId) *slotId = id;
  return trace.Result(TSecurityKeyOutcome::Ok);
}

TSecurityKeyOutcome TSecurityKeys::Unlock(TLSOwner* owner, HWND parent, const ambrel::KeyFile& keyFile,
                                          ambrel::BoxKey* key) {
  TLSTraceScope trace(LSLog(owner), "TSecurityKeys::Unlock");
  if (!Available()) return trace.Result(TSecurityKeyOutcome::Unavailable);
  if (!ambrel::CryptoInit()) return trace.Result(Fail(owner, L"Unlock", XLS_ERR_CRYPTO_LIBRARY(owner)));
  std::vector<ambrel::KeySlot> slots;
  if (const auto error = keyFile.Slots(&slots); error != ambrel::KeyFileError::Ok)
    return trace.Result(FailWith(owner, L"Unlock", error));
  const std::vector<ambrel::KeySlot> enrolled = SecurityKeySlots(slots);
  if (enrolled.empty()) return trace.Result(TSecurityKeyOutcome::Unavailable);

  std::vector<SaltedCredential> credentials;
  for (const ambrel::KeySlot& slot : enrolled) credentials.push_back({&slot.credentialId, slot.salt.data()});
  Answer answer;
  const HRESULT hr = Assert(parent, credentials, &answer);
  if (IsCancel(hr)) return trace.Result(TSecurityKeyOutcome::Cancelled);
  const auto wrongKey = [&] {
    Fail(owner, L"Unlock", XLS_ERR_SECURITY_KEY_WRONG(owner));
    return trace.Result(TSecurityKeyOutcome::WrongKey);
  };
  // No credential of the box on the keys at hand.
  if (hr == NTE_NOT_FOUND) return wrongKey();
  if (FAILED(hr)) return trace.Result(FailWith(owner, L"Unlock", hr));
  const auto slot = std::find_if(enrolled.begin(), enrolled.end(), [&](const ambrel::KeySlot& candidate) {
    return candidate.credentialId == answer.credentialId;
  });
  if (slot == enrolled.end()) return wrongKey();
  if (answer.secret.size() == 0)
    return trace.Result(Fail(owner, L"Unlock", XLS_ERR_SECURITY_KEY_NO_SECRET(owner)));
  const ambrel::KeyFileError error = keyFile.UnlockWithSecurityKey(slot->id, answer.secret.data(), key);
  if (error == ambrel::KeyFileError::WrongSecurityKey) return wrongKey();
  if (error != ambrel::KeyFileError::Ok) return trace.Result(FailWith(owner, L"Unlock", error));
  LS_TRACE_LOG(LSLog(owner), 3, "TSecurityKeys::Unlock: opened with slot %s", slot->id.c_str());
  return trace.Result(TSecurityKeyOutcome::Ok);
}

std::vector<ambrel::KeySlot> TSecurityKeys::Enrolled(const ambrel::KeyFile& keyFile) {
  std::vector<ambrel::KeySlot> slots;
  if (keyFile.Slots(&slots) != ambrel::KeyFileError::Ok) return {};
  return SecurityKeySlots(slots);
}

bool TSecurityKeys::Remove(TLSOwner* owner, const std::wstring& keyFilePath, const std::string& slotId) {
  TLSTraceScope trace(LSLog(owner), "TSecurityKeys::Remove");
  ambrel::KeyFile keyFile;
  if (!ReadKeyFile(owner, keyFilePath, &keyFile)) return trace.Result(false);
  const std::vector<ambrel::KeySlot> enrolled = Enrolled(keyFile);
  const bool known = std::any_of(enrolled.begin(), enrolled.end(),
                                 [&](const ambrel::KeySlot& slot) { return slot.id == slotId; });
  const ambrel::KeyFileError error = known ? keyFile.RemoveSlot(slotId) : ambrel::KeyFileError::NoSuchSlot;
  if (error != ambrel::KeyFileError::Ok) {
    FailWith(owner, L"Remove", error);
    return trace.Result(false);
  }
  return trace.Result(keyfile_store::SaveKeyFile(owner, keyFilePath, keyFile));
}
