// TOstrelSymm: the keyed file crypt behind LSDoSymmCrypt. A caller makes one
// object (step 1), runs a command per file (step 2), closes the progress
// display (step 3) and frees it (step 4). Each live object holds a library
// reference; a lock serialises the steps of one object.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "library.h"
#include "ls/critical.h"
#include "status.h"

struct TSymmRequest {
  DWORD menuCmd;
  DWORD algorithm;
  DWORD status;
  const wchar_t* source;
  const wchar_t* target;
  DWORD current;
  DWORD maximum;
  const BYTE* key;
  DWORD keyLength;
  bool restCrypt;
  const wchar_t* extension;
};

// Steps of LSDoSymmCrypt.
constexpr DWORD kSymmOpen = 1;
constexpr DWORD kSymmCrypt = 2;
constexpr DWORD kSymmClose = 3;
constexpr DWORD kSymmFree = 4;

class TOstrelSymm {
 public:
  explicit TOstrelSymm(TLSOwner* owner);
  ~TOstrelSymm();
  TOstrelSymm(const TOstrelSymm&) = delete;
  TOstrelSymm& operator=(const TOstrelSymm&) = delete;

  // One step of a caller's sequence; slot holds the object between steps.
  static bool DoSymmCryptStep(TLSOwner* owner, const TSymmRequest& request, void** slot, bool* cancel);

 private:
  bool DoSymmCrypt(const TSymmRequest& request, bool* cancel);

  kvrcrypt::TLibraryRef libraryRef_;
  TLSOwnerRef owner_;
  TLSCritical critical_;
  DWORD current_ = 0;
};
