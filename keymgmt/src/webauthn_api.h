// The part of the Windows WebAuthn API (webauthn.dll) that security keys use,
// declared here because the compiler's own webauthn.h stops at API version 3
// and lacks the hmac-secret salts. Layouts and structure versions are
// Microsoft's; names keep Microsoft's spelling inside a namespace of ours, so
// that nothing clashes should a newer webauthn.h ever be included beside it.
//
// API versions (WebAuthNGetApiVersionNumber):
//   1  make-credential options 3, get-assertion options 4, assertion 1
//   3  make-credential options 4, get-assertion options 5, assertion 2
//   4  make-credential options 5, get-assertion options 6 (pHmacSecretSaltValues),
//      assertion 3 (pHmacSecret): the first that hands the hmac-secret output
//      of an assertion to the caller; we need at least this one.
#pragma once

#include <windows.h>

namespace webauthn {

constexpr DWORD WEBAUTHN_API_VERSION_4 = 4;

constexpr DWORD WEBAUTHN_RP_ENTITY_INFORMATION_CURRENT_VERSION = 1;
constexpr DWORD WEBAUTHN_USER_ENTITY_INFORMATION_CURRENT_VERSION = 1;
constexpr DWORD WEBAUTHN_CLIENT_DATA_CURRENT_VERSION = 1;
constexpr DWORD WEBAUTHN_COSE_CREDENTIAL_PARAMETER_CURRENT_VERSION = 1;
constexpr DWORD WEBAUTHN_CREDENTIAL_CURRENT_VERSION = 1;
constexpr DWORD WEBAUTHN_CREDENTIAL_EX_CURRENT_VERSION = 1;
constexpr DWORD WEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS_VERSION_4 = 4;
constexpr DWORD WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS_VERSION_6 = 6;
constexpr DWORD WEBAUTHN_CREDENTIAL_ATTESTATION_VERSION_4 = 4;
constexpr DWORD WEBAUTHN_ASSERTION_VERSION_3 = 3;

constexpr DWORD WEBAUTHN_MAX_USER_ID_LENGTH = 64;
constexpr DWORD WEBAUTHN_CTAP_ONE_HMAC_SECRET_LENGTH = 32;

inline constexpr wchar_t WEBAUTHN_HASH_ALGORITHM_SHA_256[] = L"SHA-256";
inline constexpr wchar_t WEBAUTHN_CREDENTIAL_TYPE_PUBLIC_KEY[] = L"public-key";
inline constexpr wchar_t WEBAUTHN_EXTENSIONS_IDENTIFIER_HMAC_SECRET[] = L"hmac-secret";
inline constexpr wchar_t WEBAUTHN_ATTESTATION_TYPE_NONE[] = L"none";
constexpr LONG WEBAUTHN_COSE_ALGORITHM_ECDSA_P256_WITH_SHA256 = -7;
constexpr LONG WEBAUTHN_COSE_ALGORITHM_RSASSA_PKCS1_V1_5_WITH_SHA256 = -257;

constexpr DWORD WEBAUTHN_AUTHENTICATOR_ATTACHMENT_ANY = 0;
constexpr DWORD WEBAUTHN_USER_VERIFICATION_REQUIREMENT_PREFERRED = 2;
constexpr DWORD WEBAUTHN_ATTESTATION_CONVEYANCE_PREFERENCE_NONE = 1;
// Salts given as they are, 32 bytes each (without it the API first hashes each
// salt as the browsers' "prf" extension does).
constexpr DWORD WEBAUTHN_AUTHENTICATOR_HMAC_SECRET_VALUES_FLAG = 0x00100000;

struct WEBAUTHN_RP_ENTITY_INFORMATION {
  DWORD dwVersion;
  PCWSTR pwszId;
  PCWSTR pwszName;
  PCWSTR pwszIcon;
};

struct WEBAUTHN_USER_ENTITY_INFORMATION {
  DWORD dwVersion;
  DWORD cbId;
  PBYTE pbId;
  PCWSTR pwszName;
  PCWSTR pwszIcon;
  PCWSTR pwszDisplayName;
};

struct WEBAUTHN_CLIENT_DATA {
  DWORD dwVersion;
  DWORD cbClientDataJSON;
  PBYTE pbClientDataJSON;
  LPCWSTR pwszHashAlgId;
};

struct WEBAUTHN_COSE_CREDENTIAL_PARAMETER {
  DWORD dwVersion;
  LPCWSTR pwszCredentialType;
  LONG lAlg;
};

struct WEBAUTHN_COSE_CREDENTIAL_PARAMETERS {
  DWORD cCredentialParameters;
  WEBAUTHN_COSE_CREDENTIAL_PARAMETER* pCredentialParameters;
};

struct WEBAUTHN_CREDENTIAL {
  DWORD dwVersion;
  DWORD cbId;
  PBYTE pbId;
  LPCWSTR pwszCredentialType;
};

struct WEBAUTHN_CREDENTIALS {
  DWORD cCredentials;
  WEBAUTHN_CREDENTIAL* pCredentials;
};

struct WEBAUTHN_CREDENTIAL_EX {
  DWORD dwVersion;
  DWORD cbId;
  PBYTE pbId;
  LPCWSTR pwszCredentialType;
  DWORD dwTransports;
};

struct WEBAUTHN_CREDENTIAL_LIST {
  DWORD cCredentials;
  WEBAUTHN_CREDENTIAL_EX** ppCredentials;
};

struct WEBAUTHN_EXTENSION {
  LPCWSTR pwszExtensionIdentifier;
  DWORD cbExtension;
  PVOID pvExtension;
};

struct WEBAUTHN_EXTENSIONS {
  DWORD cExtensions;
  WEBAUTHN_EXTENSION* pExtensions;
};

struct WEBAUTHN_HMAC_SECRET_SALT {
  DWORD cbFirst;
  PBYTE pbFirst;
  DWORD cbSecond;
  PBYTE pbSecond;
};

struct WEBAUTHN_CRED_WITH_HMAC_SECRET_SALT {
  DWORD cbCredID;
  PBYTE pbCredID;
  WEBAUTHN_HMAC_SECRET_SALT* pHmacSecretSalt;
};

struct WEBAUTHN_HMAC_SECRET_SALT_VALUES {
  WEBAUTHN_HMAC_SECRET_SALT* pGlobalHmacSalt;
  DWORD cCredWithHmacSecretSaltList;
  WEBAUTHN_CRED_WITH_HMAC_SECRET_SALT* pCredWithHmacSecretSaltList;
};

struct WEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS {
  DWORD dwVersion;
  DWORD dwTimeoutMilliseconds;
  WEBAUTHN_CREDENTIALS CredentialList;
  WEBAUTHN_EXTENSIONS Extensions;
  DWORD dwAuthenticatorAttachment;
  BOOL bRequireResidentKey;
  DWORD dwUserVerificationRequirement;
  DWORD dwAttestationConveyancePreference;
  DWORD dwFlags;
  // version 2
  GUID* pCancellationId;
  // version 3
  WEBAUTHN_CREDENTIAL_LIST* pExcludeCredentialList;
  // version 4
  DWORD dwEnterpriseAttestation;
  DWORD dwLargeBlobSupport;
  BOOL bPreferResidentKey;
};

struct WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS {
  DWORD dwVersion;
  DWORD dwTimeoutMilliseconds;
  WEBAUTHN_CREDENTIALS CredentialList;
  WEBAUTHN_EXTENSIONS Extensions;
  DWORD dwAuthenticatorAttachment;
  DWORD dwUserVerificationRequirement;
  DWORD dwFlags;
  // version 2
  PCWSTR pwszU2fAppId;
  BOOL* pbU2fAppId;
  // version 3
  GUID* pCancellationId;
  // version 4
  WEBAUTHN_CREDENTIAL_LIST* pAllowCredentialList;
  // version 5
  DWORD dwCredLargeBlobOperation;
  DWORD cbCredLargeBlob;
  PBYTE pbCredLargeBlob;
  // version 6
  WEBAUTHN_HMAC_SECRET_SALT_VALUES* pHmacSecretSaltValues;
  BOOL bBrowserInPrivateMode;
};

struct WEBAUTHN_CREDENTIAL_ATTESTATION {
  DWORD dwVersion;
  PCWSTR pwszFormatType;
  DWORD cbAuthenticatorData;
  PBYTE pbAuthenticatorData;
  DWORD cbAttestation;
  PBYTE pbAttestation;
  DWORD dwAttestationDecodeType;
  PVOID pvAttestationDecode;
  DWORD cbAttestationObject;
  PBYTE pbAttestationObject;
  DWORD cbCredentialId;
  PBYTE pbCredentialId;
  // version 2
  WEBAUTHN_EXTENSIONS Extensions;
  // version 3
  DWORD dwUsedTransport;
  // version 4
  BOOL bEpAtt;
  BOOL bLargeBlobSupported;
  BOOL bResidentKey;
};

struct WEBAUTHN_ASSERTION {
  DWORD dwVersion;
  DWORD cbAuthenticatorData;
  PBYTE pbAuthenticatorData;
  DWORD cbSignature;
  PBYTE pbSignature;
  WEBAUTHN_CREDENTIAL Credential;
  DWORD cbUserId;
  PBYTE pbUserId;
  // version 2
  WEBAUTHN_EXTENSIONS Extensions;
  DWORD cbCredLargeBlob;
  PBYTE pbCredLargeBlob;
  DWORD dwCredLargeBlobStatus;
  // version 3
  WEBAUTHN_HMAC_SECRET_SALT* pHmacSecret;
};

// The functions of webauthn.dll that we call, by their exported names.
using GetApiVersionNumberFn = DWORD(WINAPI*)();
using AuthenticatorMakeCredentialFn = HRESULT(WINAPI*)(HWND, const WEBAUTHN_RP_ENTITY_INFORMATION*,
                                                       const WEBAUTHN_USER_ENTITY_INFORMATION*,
                                                       const WEBAUTHN_COSE_CREDENTIAL_PARAMETERS*,
                                                       const WEBAUTHN_CLIENT_DATA*,
                                                       const WEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS*,
                                                       WEBAUTHN_CREDENTIAL_ATTESTATION**);
using AuthenticatorGetAssertionFn = HRESULT(WINAPI*)(HWND, LPCWSTR, const WEBAUTHN_CLIENT_DATA*,
                                                     const WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS*,
                                                     WEBAUTHN_ASSERTION**);
using FreeCredentialAttestationFn = void(WINAPI*)(WEBAUTHN_CREDENTIAL_ATTESTATION*);
using FreeAssertionFn = void(WINAPI*)(WEBAUTHN_ASSERTION*);
using GetErrorNameFn = PCWSTR(WINAPI*)(HRESULT);
// API version 4: removes a credential kept by the platform (Windows Hello).
using DeletePlatformCredentialFn = HRESULT(WINAPI*)(DWORD, const BYTE*);

}  // namespace webauthn
