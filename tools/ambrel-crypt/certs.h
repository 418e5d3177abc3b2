// The certificates of ambrel-crypt's command line: the records of
// --recipient and --signer, the "certs" listing, import and removal, all
// through the user's certificate stores (kvr/certstore.h).
#pragma once

#include <string>
#include <vector>

#include "kvr/cryptapi.h"
#include "ls/owner.h"

namespace cli_certs {

// The records for LSDoCryptOperation: each recipient (a ".cer"/".crt" file,
// DER or PEM, or the thumbprint of a certificate of the user's stores) and
// the signer (a thumbprint of an own certificate; empty: none given). False
// with error saying which one is wrong.
bool MakeRecords(TLSOwner* owner, const std::vector<std::wstring>& recipients, const std::wstring& signer,
                 std::vector<KVRCryptCert>* records, std::wstring* error);

// "certs": one line per certificate of the user's stores and the machine's.
int List(TLSOwner* owner);
// "import-cert FILE": password only for a ".pfx"/".p12".
int Import(TLSOwner* owner, const std::wstring& file, const std::wstring& password);
// "remove-cert THUMBPRINT".
int Remove(TLSOwner* owner, const std::wstring& thumbprint);

}  // namespace cli_certs
