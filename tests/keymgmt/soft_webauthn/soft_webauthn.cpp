// A software security key behind the Windows WebAuthn API, built as
// webauthn.dll for the test prefix's system folder (Wine has none of its own).
//
// The "device" is a secret: SHA-256 of the environment variable
// AMBREL_SOFT_WEBAUTHN_DEVICE (a fixed default without it), so that a test
// switches devices by changing the variable. A credential id is
//
//   0x01 | flags | 16 random bytes | first 16 bytes of HMAC(device, "cred" | flags | random | rp id)
//
// so a device knows its own credentials and no other's; the credential's
// CredRandom is HMAC(device, "hmac" | credential id), and its hmac-secret output
// for a salt is HMAC-SHA-256(CredRandom, salt), as CTAP2 computes it. Salts
// handed over without WEBAUTHN_AUTHENTICATOR_HMAC_SECRET_VALUES_FLAG are first
// hashed as the "prf" extension does: SHA-256("WebAuthn PRF" | 0x00 | salt).
//
// AMBREL_SOFT_WEBAUTHN_CANCEL=1 makes every prompt end as a user's cancel
// (NTE_USER_CANCELLED), AMBREL_SOFT_WEBAUTHN_FAIL={hex HRESULT} with that
// failure; AMBREL_SOFT_WEBAUTHN_NO_HMAC_SECRET=1 makes a device
// without the extension (new credentials get no hmac-secret), and
// WebAuthNDeletePlatformCredential writes the id it was given, in hex, to
// AMBREL_SOFT_WEBAUTHN_DELETED. Each prompt writes the window it was given, in hex,
// to AMBREL_SOFT_WEBAUTHN_LAST_WINDOW of the process, so that a test can see
// the prompt belongs to its window.
#include <windows.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ambrel/crypto.h"
#include "webauthn_api.h"

using namespace webauthn;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint8_t kFormat = 0x01;
constexpr uint8_t kFlagHmacSecret = 0x01;
constexpr size_t kRandomSize = 16;
constexpr size_t kMacSize = 16;
constexpr size_t kCredentialIdSize = 2 + kRandomSize + kMacSize;

std::wstring Environment(const wchar_t* name) {
  wchar_t buffer[256];
  const DWORD n = GetEnvironmentVariableW(name, buffer, 256);
  return n > 0 && n < 256 ? std::wstring(buffer, n) : std::wstring();
}

void NoteWindow(HWND window) {
  wchar_t text[32];
  swprintf(text, 32, L"%llX", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
  SetEnvironmentVariableW(L"AMBREL_SOFT_WEBAUTHN_LAST_WINDOW", text);
}

// How a prompt ends without an answer: S_OK when it does not.
HRESULT PromptEnd() {
  if (Environment(L"AMBREL_SOFT_WEBAUTHN_CANCEL") == L"1") return NTE_USER_CANCELLED;
  const std::wstring failure = Environment(L"AMBREL_SOFT_WEBAUTHN_FAIL");
  return failure.empty() ? S_OK : static_cast<HRESULT>(std::wcstoul(failure.c_str(), nullptr, 16));
}

struct Device {
  uint8_t secret[ambrel::kSha256Size];
  Device() {
    std::wstring name = Environment(L"AMBREL_SOFT_WEBAUTHN_DEVICE");
    if (name.empty()) name = L"default device";
    ambrel::Sha256({reinterpret_cast<const uint8_t*>(name.data()), name.size() * sizeof(wchar_t)}, secret);
  }
  Bytes Mac(const char* label, std::initializer_list<ambrel::ByteView> parts) const {
    Bytes message(label, label + std::strlen(label));
    for (const auto& part : parts) message.insert(message.end(), part.begin(), part.end());
    Bytes out(ambrel::kSha256Size);
    ambrel::HmacSha256({secret, sizeof secret}, message, out.data());
    return out;
  }
};

ambrel::ByteView RpBytes(PCWSTR rpId) {
  return {reinterpret_cast<const uint8_t*>(rpId), std::wcslen(rpId) * sizeof(wchar_t)};
}

Bytes NewCredentialId(const Device& device, PCWSTR rpId, uint8_t flags) {
  Bytes id{kFormat, flags};
  id.resize(2 + kRandomSize);
  ambrel::RandomBytes(id.data() + 2, kRandomSize);
  const Bytes mac = device.Mac("cred", {ambrel::ByteView(id.data() + 1, 1 + kRandomSize), RpBytes(rpId)});
  id.insert(id.end(), mac.begin(), mac.begin() + kMacSize);
  return id;
}

// True when the credential was made by this device for this relying party.
bool IsOwn(const Device& device, PCWSTR rpId, const uint8_t* id, DWORD size) {
  if (!id || size != kCredentialIdSize || id[0] != kFormat) return false;
  const Bytes mac = device.Mac("cred", {ambrel::ByteView(id + 1, 1 + kRandomSize), RpBytes(rpId)});
  return std::memcmp(mac.data(), id + 2 + kRandomSize, kMacSize) == 0;
}

// The ids of a request's credential list: the newer list when given.
std::vector<std::pair<const uint8_t*, DWORD>> ListedIds(const WEBAUTHN_CREDENTIALS& old,
                                                        const WEBAUTHN_CREDENTIAL_LIST* list) {
  std::vector<std::pair<const uint8_t*, DWORD>> ids;
  if (list) {
    for (DWORD i = 0; i < list->cCredentials; ++i)
      ids.emplace_back(list->ppCredentials[i]->pbId, list->ppCredentials[i]->cbId);
  } else {
    for (DWORD i = 0; i < old.cCredentials; ++i)
      ids.emplace_back(old.pCredentials[i].pbId, old.pCredentials[i].cbId);
  }
  return ids;
}

// Results handed out stay here until the caller frees them.
struct AttestationResult {
  WEBAUTHN_CREDENTIAL_ATTESTATION attestation{};
  Bytes credentialId;
  Bytes authenticatorData;
  BOOL hmacSecret = FALSE;
  WEBAUTHN_EXTENSION extension{};
};

struct AssertionResult {
  WEBAUTHN_ASSERTION assertion{};
  Bytes credentialId;
  Bytes authenticatorData;
  Bytes signature;
  Bytes first, second;
  WEBAUTHN_HMAC_SECRET_SALT secret{};
};

std::mutex resultsMutex;
std::map<const void*, std::unique_ptr<AttestationResult>> attestations;
std::map<const void*, std::unique_ptr<AssertionResult>> assertions;

Bytes AuthenticatorData(PCWSTR rpId) {
  Bytes data(37, 0);
  ambrel::Sha256(RpBytes(rpId), data.data());
  data[32] = 0x05;  // user present, user verified
  return data;
}

// The salt as the authenticator gets it.
bool AuthenticatorSalt(const uint8_t* salt, DWORD size, bool raw, uint8_t out[32]) {
  if (raw) {
    if (size != WEBAUTHN_CTAP_ONE_HMAC_SECRET_LENGTH) return false;
    std::memcpy(out, salt, size);
    return true;
  }
  Bytes message{'W', 'e', 'b', 'A', 'u', 't', 'h', 'n', ' ', 'P', 'R', 'F', 0};
  message.insert(message.end(), salt, salt + size);
  ambrel::Sha256(message, out);
  return true;
}

bool HmacSecret(const Device& device, const Bytes& credentialId, const uint8_t* salt, DWORD size, bool raw,
                Bytes* out) {
  uint8_t authenticatorSalt[32];
  if (!AuthenticatorSalt(salt, size, raw, authenticatorSalt)) return false;
  const Bytes credRandom = device.Mac("hmac", {ambrel::ByteView(credentialId)});
  out->resize(ambrel::kSha256Size);
  return ambrel::HmacSha256(credRandom, {authenticatorSalt, sizeof authenticatorSalt}, out->data());
}

// The salts a request gives a credential: its own, else the global ones.
const WEBAUTHN_HMAC_SECRET_SALT* SaltFor(const WEBAUTHN_HMAC_SECRET_SALT_VALUES* values, const Bytes& id) {
  if (!values) return nullptr;
  for (DWORD i = 0; i < values->cCredWithHmacSecretSaltList; ++i) {
    const auto& entry = values->pCredWithHmacSecretSaltList[i];
    if (entry.cbCredID == id.size() && std::memcmp(entry.pbCredID, id.data(), id.size()) == 0)
      return entry.pHmacSecretSalt;
  }
  return values->pGlobalHmacSalt;
}

}  // namespace

extern "C" {

// AMBREL_SOFT_WEBAUTHN_API_VERSION gives another version (an older Windows).
DWORD WINAPI WebAuthNGetApiVersionNumber() {
  const std::wstring version = Environment(L"AMBREL_SOFT_WEBAUTHN_API_VERSION");
  return version.empty() ? WEBAUTHN_API_VERSION_4 : std::wcstoul(version.c_str(), nullptr, 10);
}

HRESULT WINAPI WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable(BOOL* available) {
  if (!available) return E_INVALIDARG;
  *available = FALSE;
  return S_OK;
}

HRESULT WINAPI WebAuthNAuthenticatorMakeCredential(
    HWND window, const WEBAUTHN_RP_ENTITY_INFORMATION* rp, const WEBAUTHN_USER_ENTITY_INFORMATION* user,
    const WEBAUTHN_COSE_CREDENTIAL_PARAMETERS* parameters, const WEBAUTHN_CLIENT_DATA* clientData,
    const WEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS* options, WEBAUTHN_CREDENTIAL_ATTESTATION** result) {
  if (!result) return E_INVALIDARG;
  *result = nullptr;
  if (!rp || !rp->pwszId || !user || user->cbId == 0 || user->cbId > WEBAUTHN_MAX_USER_ID_LENGTH ||
      !parameters || parameters->cCredentialParameters == 0 || !clientData || !clientData->pbClientDataJSON) {
    return E_INVALIDARG;
  }
  NoteWindow(window);
  if (const HRESULT end = PromptEnd(); FAILED(end)) return end;
  const Device device;
  uint8_t flags = 0;
  const WEBAUTHN_CREDENTIAL_LIST* exclude = nullptr;
  if (options) {
    for (DWORD i = 0; i < options->Extensions.cExtensions; ++i) {
      const auto& extension = options->Extensions.pExtensions[i];
      if (std::wcscmp(extension.pwszExtensionIdentifier, WEBAUTHN_EXTENSIONS_IDENTIFIER_HMAC_SECRET) == 0 &&
          extension.cbExtension == sizeof(BOOL) && *static_cast<const BOOL*>(extension.pvExtension) &&
          Environment(L"AMBREL_SOFT_WEBAUTHN_NO_HMAC_SECRET") != L"1")
        flags |= kFlagHmacSecret;
    }
    if (options->dwVersion >= 3) exclude = options->pExcludeCredentialList;
    for (const auto& [id, size] : ListedIds(options->CredentialList, exclude)) {
      if (IsOwn(device, rp->pwszId, id, size)) return NTE_EXISTS;
    }
  }
  auto made = std::make_unique<AttestationResult>();
  made->credentialId = NewCredentialId(device, rp->pwszId, flags);
  made->authenticatorData = AuthenticatorData(rp->pwszId);
  made->hmacSecret = (flags & kFlagHmacSecret) ? TRUE : FALSE;
  made->extension = {WEBAUTHN_EXTENSIONS_IDENTIFIER_HMAC_SECRET, sizeof(BOOL), &made->hmacSecret};
  auto& a = made->attestation;
  a.dwVersion = WEBAUTHN_CREDENTIAL_ATTESTATION_VERSION_4;
  a.pwszFormatType = WEBAUTHN_ATTESTATION_TYPE_NONE;
  a.cbAuthenticatorData = static_cast<DWORD>(made->authenticatorData.size());
  a.pbAuthenticatorData = made->authenticatorData.data();
  a.cbCredentialId = static_cast<DWORD>(made->credentialId.size());
  a.pbCredentialId = made->credentialId.data();
  a.Extensions = {flags ? 1u : 0u, &made->extension};
  a.dwUsedTransport = 0x00000008;  // "test"
  *result = &a;
  const std::lock_guard<std::mutex> lock(resultsMutex);
  attestations[&a] = std::move(made);
  return S_OK;
}

HRESULT WINAPI WebAuthNAuthenticatorGetAssertion(HWND window, LPCWSTR rpId,
                                                 const WEBAUTHN_CLIENT_DATA* clientData,
                                                 const WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS* options,
                                                 WEBAUTHN_ASSERTION** result) {
  if (!result) return E_INVALIDARG;
  *result = nullptr;
  if (!rpId || !clientData || !clientData->pbClientDataJSON || !options) return E_INVALIDARG;
  NoteWindow(window);
  if (const HRESULT end = PromptEnd(); FAILED(end)) return end;
  const Device device;
  const auto ids =
      ListedIds(options->CredentialList, options->dwVersion >= 4 ? options->pAllowCredentialList : nullptr);
  auto made = std::make_unique<AssertionResult>();
  for (const auto& [id, size] : ids) {
    if (IsOwn(device, rpId, id, size)) {
      made->credentialId.assign(id, id + size);
      break;
    }
  }
  // Windows says the same when no key at hand holds any of the credentials.
  if (made->credentialId.empty()) return NTE_NOT_FOUND;
  const WEBAUTHN_HMAC_SECRET_SALT* salt =
      options->dwVersion >= 6 ? SaltFor(options->pHmacSecretSaltValues, made->credentialId) : nullptr;
  const bool raw = (options->dwFlags & WEBAUTHN_AUTHENTICATOR_HMAC_SECRET_VALUES_FLAG) != 0;
  auto& a = made->assertion;
  if (salt && (made->credentialId[1] & kFlagHmacSecret)) {
    if (!salt->pbFirst ||
        !HmacSecret(device, made->credentialId, salt->pbFirst, salt->cbFirst, raw, &made->first))
      return NTE_INVALID_PARAMETER;
    if (salt->pbSecond &&
        !HmacSecret(device, made->credentialId, salt->pbSecond, salt->cbSecond, raw, &made->second))
      return NTE_INVALID_PARAMETER;
    made->secret = {static_cast<DWORD>(made->first.size()), made->first.data(),
                    static_cast<DWORD>(made->second.size()),
                    made->second.empty() ? nullptr : made->second.data()};
    a.pHmacSecret = &made->secret;
  }
  made->authenticatorData = AuthenticatorData(rpId);
  made->signature = Bytes(64, 0x5A);
  a.dwVersion = WEBAUTHN_ASSERTION_VERSION_3;
  a.cbAuthenticatorData = static_cast<DWORD>(made->authenticatorData.size());
  a.pbAuthenticatorData = made->authenticatorData.data();
  a.cbSignature = static_cast<DWORD>(made->signature.size());
  a.pbSignature = made->signature.data();
  a.Credential = {WEBAUTHN_CREDENTIAL_CURRENT_VERSION, static_cast<DWORD>(made->credentialId.size()),
                  made->credentialId.data(), WEBAUTHN_CREDENTIAL_TYPE_PUBLIC_KEY};
  *result = &a;
  const std::lock_guard<std::mutex> lock(resultsMutex);
  assertions[&a] = std::move(made);
  return S_OK;
}

void WINAPI WebAuthNFreeCredentialAttestation(WEBAUTHN_CREDENTIAL_ATTESTATION* attestation) {
  const std::lock_guard<std::mutex> lock(resultsMutex);
  attestations.erase(attestation);
}

void WINAPI WebAuthNFreeAssertion(WEBAUTHN_ASSERTION* assertion) {
  const std::lock_guard<std::mutex> lock(resultsMutex);
  assertions.erase(assertion);
}

HRESULT WINAPI WebAuthNGetCancellationId(GUID* id) {
  if (!id) return E_INVALIDARG;
  ambrel::RandomBytes(reinterpret_cast<uint8_t*>(id), sizeof *id, ambrel::RandomKind::Nonce);
  return S_OK;
}

HRESULT WINAPI WebAuthNCancelCurrentOperation(const GUID*) { return S_OK; }

HRESULT WINAPI WebAuthNDeletePlatformCredential(DWORD size, const BYTE* id) {
  if (!id || size == 0) return E_INVALIDARG;
  const std::string hex = ambrel::ToHex({id, size});
  SetEnvironmentVariableW(L"AMBREL_SOFT_WEBAUTHN_DELETED", std::wstring(hex.begin(), hex.end()).c_str());
  return S_OK;
}

PCWSTR WINAPI WebAuthNGetErrorName(HRESULT hr) {
  switch (hr) {
    case S_OK:
      return L"Success";
    case NTE_EXISTS:
      return L"InvalidStateError";
    case NTE_INVALID_PARAMETER:
      return L"NotSupportedError";
    case NTE_NOT_FOUND:
    case NTE_USER_CANCELLED:
      return L"NotAllowedError";
    default:
      return L"UnknownError";
  }
}

}  // extern "C"
