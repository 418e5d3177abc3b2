// Keys of the box: the key session, key file parameters and the single-sign-on
// hand-over of the session's key record to the other programs.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ambrel/keyrecord.h"
#include "ls/owner.h"

// Password rules of new box passwords.
constexpr int KVR_MIN_PASSWORD_SCORE = 30;
constexpr int KVR_MIN_PASSWORD_LENGTH = 10;

class TKeyMgmt {
 public:
  // A numeric parameter of a key file, or -1 when the file or the parameter is
  // missing or unreadable.
  static long long GetParaFromXML(TLSOwner* owner, const std::wstring& keyFile, const std::wstring& name);
  // Writes a numeric parameter (creating the key file, and its folder, when
  // missing). A key file that cannot be read is never overwritten.
  static bool SetParaToXML(TLSOwner* owner, const std::wstring& keyFile, const std::wstring& name,
                           long long value);
  // The id of the box key that a key file holds (ambrel::BoxKey::kIdSize bytes
  // into id), read as the user the thread runs as; false when the file is
  // missing, unreadable or holds no key id.
  static bool GetKeyIdFromXML(TLSOwner* owner, const std::wstring& keyFile, uint8_t* id);
  // The rest-crypt flag of the box's key file (true when it cannot be read).
  static bool DoUseRestCrypt(TLSOwner* owner, const std::wstring& keyFile);

  // Opens the key session of a box: asks for the password and unlocks the key
  // file, or, with newKey (or a key file that holds no key yet), asks for a new
  // password twice and sets up a new box key. Fills the key material of the
  // record; method and keyLength are set to those of the key. A user cancel
  // sets *cancelled and returns false. The record's tail (length, marker,
  // method, rest-crypt flag) is the caller's to write.
  static bool DoGetAmbrelSessionKey(TLSOwner* owner, const std::wstring& boxName, const std::wstring& keyFile,
                                    ambrel::LS_DEVICE_KEY_TAG* record, DWORD* method, DWORD* keyLength,
                                    bool newKey, bool* cancelled);

  // Changes the password of the box: asks for the old and the new one and
  // re-wraps the box key. No stored file changes.
  static bool DoChangePassObject(TLSOwner* owner, const std::wstring& keyFile, bool* cancelled);

  // The ways to open a box beside its password, for its properties: the
  // recovery key's slot id (empty: none) and the enrolled security keys' ids.
  struct TUnlockMethods {
    std::wstring recoveryKey;
    std::vector<std::wstring> securityKeys;
  };
  // False when the key file cannot be read or holds no key.
  static bool GetUnlockMethods(TLSOwner* owner, const std::wstring& keyFile, TUnlockMethods* methods);
  // Asks for the password, replaces the recovery key by a new one (the old one
  // stops working), writes the key file and shows the new key once.
  static bool DoNewRecoveryKey(TLSOwner* owner, HWND parent, const std::wstring& keyFile, bool* cancelled);
  // Asks for the password, then enrols a security key (TSecurityKeys::Enroll).
  static bool DoAddSecurityKey(TLSOwner* owner, HWND parent, const std::wstring& keyFile, bool* cancelled);
  // Removes an enrolled security key; refused when nothing else would open the box.
  static bool DoRemoveSecurityKey(TLSOwner* owner, const std::wstring& keyFile, const std::wstring& id);

  // Does a password pass the rules for new passwords?
  static bool IsPasswordQualiOK(TLSOwner* owner, const std::wstring& password, int minScore, int minLength);

  // Stores text for the current user under {settings root}\{section}, protected
  // with DPAPI (only this user can read it back); a null text clears it. When the
  // calling thread impersonates a user, that user's hive and keys are used.
  static bool SetLogon2SSOMasterPW(TLSOwner* owner, const wchar_t* text, bool perUser, const wchar_t* section,
                                   bool reserved);
  // Reads it back; false when nothing is stored or it cannot be unprotected.
  static bool GetLogon2SSOMasterPW(TLSOwner* owner, std::wstring* text, bool perUser, const wchar_t* section,
                                   bool reserved);
};
