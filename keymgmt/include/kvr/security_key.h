// Security keys (FIDO2 with the hmac-secret extension) as a way to unlock a
// box, through the Windows WebAuthn API (webauthn.dll, loaded from the system
// folder only, at run time). Each enrolled key is a slot of the box's key file
// (ambrel/keyslots.h): its credential id and a salt; the key's hmac-secret for
// that salt opens the slot. Without webauthn.dll, or with one too old for
// hmac-secret, SecurityKeysAvailable() is false and the window offers nothing.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ambrel/keyfile.h"
#include "ls/owner.h"

enum class TSecurityKeyOutcome {
  Ok,
  Cancelled,    // the user cancelled the Windows security key prompt
  Unavailable,  // no usable webauthn.dll, or the box has no security key slot
  WrongKey,     // the key answered, but opens none of the box's slots
  Failed,       // anything else; the owner's error handler names it
};

class TSecurityKeys {
 public:
  // True when webauthn.dll can be used for hmac-secret (looked up once).
  static bool Available();

  // Enrols a new security key for the box whose key is `key`: makes a
  // credential for the box, asks its secret for a fresh salt, adds the slot
  // and writes the key file (sibling + replace). slotId gets the new slot's id.
  static TSecurityKeyOutcome Enroll(TLSOwner* owner, HWND parent, const std::wstring& keyFilePath,
                                    const ambrel::BoxKey& key, std::string* slotId);

  // Asks for any of the box's enrolled keys and opens the box key with the
  // one that answers.
  static TSecurityKeyOutcome Unlock(TLSOwner* owner, HWND parent, const ambrel::KeyFile& keyFile,
                                    ambrel::BoxKey* key);

  // The box's security key slots (none when its slots are damaged).
  static std::vector<ambrel::KeySlot> Enrolled(const ambrel::KeyFile& keyFile);
  // Removes an enrolled key's slot and writes the key file (sibling +
  // replace); the key no longer opens the box. False with the owner's error
  // set, e.g. for an id that is no security key slot of the box.
  static bool Remove(TLSOwner* owner, const std::wstring& keyFilePath, const std::string& slotId);
};
