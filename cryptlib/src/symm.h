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

// The keyed file crypt writes the stored-file format (ambrel/stream.h): the
// stream key is HKDF-SHA256 of the caller's key, so a file decrypts only with
// the key that encrypted it and a wrong key is told apart from damage.
class TOstrelSymm {
 public:
  explicit TOstrelSymm(TLSOwner* owner);
  ~TOstrelSymm();
  TOstrelSymm(const TOstrelSymm&) = delete;
  TOstrelSymm& operator=(const TOstrelSymm&) = delete;

  // One step of a caller's sequence; slot holds the object between steps.
  static bool DoSymmCryptStep(TLSOwner* owner, const TSymmRequest& request, void** slot, bool* cancel);

  // The lock of the steps (m_SymmCritical): a step that finds it held on its
  // own thread (a re-entry from a window message) is refused.
  TLSCritical& SymmCritical() { return critical_; }

 private:
  bool DoSymmCrypt(const TSymmRequest& request, bool* cancel);
  // The progress form: opened by the first step 2, with the command's texts.
  void ShowProgress(const TSymmRequest& request);
  void CloseProgress();
  // One file or, with an extension, every file below a folder.
  bool OnSymmCrypt(const TSymmRequest& request, const std::wstring& source, const std::wstring& target);
  bool Fail(DWORD code, const std::wstring& file, const std::wstring& text);

  kvrcrypt::TLibraryRef libraryRef_;
  TLSOwnerRef owner_;
  TLSCritical critical_;
  DWORD current_ = 0;
  TLSStatusDlg* status_ = nullptr;
  TLSUpdateData update_{};
  bool cancel_ = false;
};
