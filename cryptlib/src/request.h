// One request of LSDoCryptOperation as the dispatcher takes it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kvr/cryptapi.h"
#include "ls/strings.h"

namespace kvrcrypt {

struct TCryptRequest {
  DWORD menuCmd = 0;
  std::vector<std::wstring> selection;
  std::vector<KVRCryptCert> certificates;
  std::optional<std::wstring> password;  // wiped when the request goes
  bool plain = false;
  std::optional<std::wstring> target;
  std::optional<TLSCryptOptions> options;

  TCryptRequest() = default;
  TCryptRequest(const TCryptRequest&) = default;
  TCryptRequest& operator=(const TCryptRequest&) = default;
  ~TCryptRequest() {
    if (password) LSWipeString(*password);
  }
};

}  // namespace kvrcrypt
