// Keys of the box: the key session, key file parameters and the single-sign-on
// hand-over of the session's key record to the other programs.
#pragma once

#include <string>

#include "ls/owner.h"

class TKeyMgmt {
 public:
  // Stores text for the current user under {settings root}\{section}, protected
  // with DPAPI (only this user can read it back); a null text clears it. When the
  // calling thread impersonates a user, that user's hive and keys are used.
  static bool SetLogon2SSOMasterPW(TLSOwner* owner, const wchar_t* text, bool perUser,
                                   const wchar_t* section, bool reserved);
  // Reads it back; false when nothing is stored or it cannot be unprotected.
  static bool GetLogon2SSOMasterPW(TLSOwner* owner, std::wstring* text, bool perUser,
                                   const wchar_t* section, bool reserved);
};
