// Setting the module up for a user and the machine (activation), undoing it
// (deactivation), and the per-user activation of further users.
#pragma once

#include <functional>
#include <string>

#include "caller/startup_form.h"

inline constexpr wchar_t kFileTypeName[] = L"kvrambcrypt";

// The module start of a start without arguments: activates when this build
// runs for the first time for the user (or when activate is set), then opens
// the box. Returns true; the box's failure is recorded and reported.
bool DoStartSAModule(TStartUpForm& form, bool activate);
// remove: stores "undefined" as the user's version, so the next module start
// activates. Else: whether this build is new for the user (and records it).
bool DoCheckAndSetVersion(TStartUpForm& form, bool remove);
// Registers (or removes) the file type "kvrambcrypt" of ext with the shell: its
// open command runs Ambrel.exe of the installation folder with the file. An
// installation on a removable drive is never registered.
bool DoSetDblClick(TStartUpForm& form, const std::wstring& ext, bool remove);
// Registers the shell's context-menu handler of the installation folder
// (through its own DllRegisterServer, which reads the crypt library's menu
// table beside it), or removes every key of it; under the same rule as the
// file type. False when the handler is not installed or a key failed.
bool DoSetShellHandler(TStartUpForm& form, bool remove);
// Undoes the activation: offers to remove the box, removes the file type and
// the service, closes the product's running programs and deletes the settings
// key for the user and the machine. Without rights (but able to get them) it
// hands itself to the administrative program instead.
bool DoSADeactivateModule(TStartUpForm& form, bool exportFlag);
// Starts the family's card service program with "/ADDMANIFEST".
bool DoAddManifest(TStartUpForm& form);
// The shell link in the user's Startup folder, named after the settings, that
// runs the per-user activation at logon; empty when the folder is not known.
std::wstring UserActivationLink(TLSOwner* owner);
// Removes that link (RmvLinkIn); true when it is gone or was never there.
bool RemoveUserActivationLink(TLSOwner* owner);

// "/ACTIVATEUSR": asks a further user of an activated machine once whether to
// activate (or activates without asking when the user's settings cannot be
// written); moduleStart carries the activation out. Once this user's "ask"
// setting reads false, the user's activation link is removed. Returns true.
bool DoActivateUser(TStartUpForm& form, const std::function<bool()>& moduleStart);

// Whether path lies on a removable drive.
bool IsRemovableDrive(const std::wstring& path);
