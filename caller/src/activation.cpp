/*
 * Does the work of activating and deactivating the program on this machine: the stored build
 * version decides whether a start counts as a new version, and only a new version registers the
 * file type, the shell handler and the service. Shell registration is refused for a portable copy
 * or one run from a removable drive, and machine-wide changes only go ahead where
 * KVRMayChangeMachineFrom agrees. Deactivation undoes these steps, may delete the box, and closes
 * the form. DoActivateUser reads the user and machine "ask user" options, which activation and
 * deactivation set.
 */
#include "caller/activation.h"

#include <objbase.h>
#include <shlobj.h>

#include "box/box_store.h"
#include "caller/commands.h"
#include "kvr/family.h"
#include "kvr/paths.h"
#include "kvr/service_control.h"
#include "kvr/settings.h"
#include "kvr/shell_handler.h"
#include "handles/dll_search.h"
#include "ls/errors.h"
#include "handles/handle.h"
#include "ls/reg.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace {

constexpr wchar_t kVersionValue[] = L"VERSION";
constexpr wchar_t kUndefinedVersion[] = L"undefined";
constexpr wchar_t kUpdateValue[] = L"UPDLANG";
constexpr wchar_t kCardServiceProgram[] = L"KVRPService.exe";

// True only when the root path could be read and is not empty, so callers can join file names onto
// it.
bool RootPath(TStartUpForm& form, std::wstring* root) {
  return TOstrelReg::KVRGetOstrelRootPath(form.Owner(), root, nullptr) && !root->empty();
}

// What the shell is told of: never from a portable installation or one on a removable drive.
bool ShellRegistrationAllowed(TStartUpForm& form) {
  std::wstring root;
  bool allowed = !form.Portable();
  if (allowed && RootPath(form, &root)) allowed = !IsRemovableDrive(root);
  return allowed;
}

}  // namespace

bool IsRemovableDrive(const std::wstring& path) {
  // A path such as "C:\Program" gives the drive "C:\" to check; "\\server\share" has a backslash
  // at index 1 and is never reported as removable.
  if (path.size() < 2 || path[1] != L':') return false;  // UNC paths are network drives
  const std::wstring drive = path.substr(0, 2) + L"\\";
  return StartUpDriveType(drive) == DRIVE_REMOVABLE;
}

bool DoCheckAndSetVersion(TStartUpForm& form, bool remove) {
  TLSOwner* owner = form.Owner();
  LS_TRACE_LOG(LSLog(form.Owner()), 3, "IN: %s::DoCheckAndSetVersion: bRemove = %d", form.ClassName(),
               remove);
  // The result stays true when the form is not initialised or when removing, so those cases report
  // a new version.
  bool newVersion = true;
  if (form.Initialised() && remove) {
    // Storing the "undefined" marker makes the next check differ from any build version, so the
    // following start counts as a new version again.
    TOstrelReg::KVRSetRegVal(owner, L"", kVersionValue, kUndefinedVersion, KVR_AREA_USER);
  } else if (form.Initialised()) {
    std::wstring stored;
    const bool read = TOstrelReg::KVRGetRegVal(owner, L"", kVersionValue, &stored, KVR_AREA_USER);
    // Compared without regard to case; a value that could not be read also counts as a new
    // version, and the current build is then stored.
    newVersion = !read || lstrcmpiW(stored.c_str(), FLS_GETBUILDVER()) != 0;
    if (newVersion) {
      TOstrelReg::KVRSetRegVal(owner, L"", kVersionValue, FLS_GETBUILDVER(), KVR_AREA_USER);
    }
  }
  LS_TRACE_LOG(LSLog(form.Owner()), 3, "OUT: %s::DoCheckAndSetVersion: RetVal = %d", form.ClassName(),
               newVersion);
  return newVersion;
}

bool DoSetDblClick(TStartUpForm& form, const std::wstring& ext, bool remove) {
  TLSOwner* owner = form.Owner();
  LS_TRACE_LOG(LSLog(form.Owner()), 3, "IN: %s::DoSetDblClick: %s, bRemove = %d", form.ClassName(),
               LSU8(ext).c_str(), remove);
  std::wstring root;
  bool ok = false;
  if (form.Initialised() && ShellRegistrationAllowed(form)) {
    TLSReg reg(owner);
    ok = RootPath(form, &root);
    const std::wstring type = kFileTypeName;
    // Removal deletes from the deepest key up to the type key itself; ok keeps the RootPath result
    // whatever the deletions do.
    if (ok && remove) {
      for (const std::wstring& key : {type + L"\\shell\\open\\command", type + L"\\shell\\open",
                                      type + L"\\shell", type + L"\\DefaultIcon", type}) {
        reg.DelRegKey(HKEY_CLASSES_ROOT, key);
      }
    } else if (ok) {
      const std::wstring program = root + L"\\Ambrel.exe";
      const struct {
        std::wstring key, value;
      } entries[] = {
          {type + L"\\shell\\open\\command", L"\"" + program + L"\" \"%1\""},
          {type + L"\\DefaultIcon", program + L",0"},
          {type, XLS_EXT_FILEINFO_CR2(owner)},
          {ext, type},
      };
      for (const auto& entry : entries) {
        ok = reg.SetText(HKEY_CLASSES_ROOT, entry.key, L"", entry.value);
        // The first failed write stops the loop, and the shell is then not notified.
        if (!ok) break;
      }
    }
    if (ok) SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  }
  LS_TRACE_LOG(LSLog(form.Owner()), 3, "OUT: %s::DoSetDblClick: RetVal = %d", form.ClassName(), ok);
  return ok;
}

bool DoSetShellHandler(TStartUpForm& form, bool remove) {
  TLSOwner* owner = form.Owner();
  TLSTraceScope scope(LSLog(owner), "DoSetShellHandler", "bRemove = %d", remove);
  std::wstring root;
  // Removal and registration both need an initialised form, permitted registration and a known
  // root.
  if (!form.Initialised() || !ShellRegistrationAllowed(form) || !RootPath(form, &root)) {
    return scope.Result(false);
  }
  if (remove) return scope.Result(KVRRemoveShellHandler(owner));
  // The shell library is loaded from the program's own root folder, and its DllRegisterServer
  // export is called; a missing library or export gives false without a call.
  const TLSLibrary handler(
      LoadLibraryExW((root + L"\\" + KVR_SHELL_LIBRARY_NAME).c_str(), nullptr, LS_LOAD_OWN_LIBRARY));
  const auto registerServer = reinterpret_cast<HRESULT(WINAPI*)()>(
      reinterpret_cast<void*>(handler ? GetProcAddress(handler.get(), "DllRegisterServer") : nullptr));
  const bool ok = registerServer && SUCCEEDED(registerServer());
  if (ok) SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return scope.Result(ok);
}

bool DoStartSAModule(TStartUpForm& form, bool activate) {
  TLSOwner* owner = form.Owner();
  LS_TRACE_LOG(LSLog(form.Owner()), 3, "IN: %s::DoStartSAModule: bActivate = %d", form.ClassName(), activate);
  ClearLSError(LSErr(owner));
  form.SetCancelled(false);
  form.SetStatusText(XLS_TXT_BZN_AMBREL(owner));
  // A portable copy skips every registry and service step and returns DoAmbrel's own result; the
  // non-portable path below always returns true.
  if (form.Portable()) {
    KVRSetRootCertificates(owner, false);  // refused (traced) from a folder others could change
    return DoAmbrel(form, nullptr, 0, true);
  }

  // The root certificates, the file type for all users and the service trust
  // this program's folder: only from one that administrators alone can change.
  std::wstring refusal;
  // refusal receives the reason when machine changes are not allowed; it is only traced further
  // down.
  const bool machine = KVRMayChangeMachineFrom(owner, L"", &refusal);
  if (machine) KVRSetRootCertificates(owner, false);
  TOstrelReg::KVRSetOstrelRootPath(owner, L"AmbrelSetup.exe");
  bool newVersion = DoCheckAndSetVersion(form, false);
  // An explicit activation is handled as a new version even when the stored version matches the
  // build.
  if (activate) newVersion = true;
  form.SetNewVersion(newVersion);
  if (newVersion) {
    TOstrelReg::KVRSetRegVal(owner, L"", kUpdateValue, FLS_GETBUILDVER(), KVR_AREA_MACHINE);
    // The service is installed here and starts with the next system start (or
    // from the explorer's service button). From a place that others than
    // administrators could change nothing is: no message box stops a portable
    // copy's first start, the box window says it in its info strip.
    if (machine) CheckAndAddCtrlSer(owner, false, &refusal);
    if (!refusal.empty()) {
      LS_TRACE_LOG(LSLog(owner), 3, "DoStartSAModule: the machine is left as it is: %s",
                   LSU8(refusal).c_str());
    }
    if (machine) DoSetDblClick(form, kStoredFileExtension, false);
    if (machine) DoSetShellHandler(form, false);
  }

  const bool ok = DoAmbrel(form, nullptr, 0, true);
  form.Hide();
  if (!ok && owner) {
    SetDefError(owner->ErrHandler(), false, L"CryptMain", __LINE__, GetLastError(),
                form.ClassNameW() + L"::DoStartSAModule failed!");
  }
  if (ok && newVersion) {
    // After a successful new version, the machine-wide option asks other users to activate, while
    // this user, who has just been through it, is not asked.
    TOstrelReg::KVRSetRegOpt(owner, L"", KVR_OPTION_ASKUSER, true, KVR_AREA_MACHINE);
    TOstrelReg::KVRSetRegOpt(owner, L"", KVR_OPTION_ASKUSER, false, KVR_AREA_USER);
  }
  // The question finishes a set-up; a plain start of the window asks nothing.
  if (ok && newVersion) {
    TLSError::StdBootAskMsg(owner, nullptr, false, XLS_PROGRAM_NAME(owner), XLS_ASK_SYSTEMREBOOT(owner));
  }
  LS_TRACE_LOG(LSLog(form.Owner()), 3, "OUT: %s::DoStartSAModule: RetVal = 1, ok = %d, new version = %d",
               form.ClassName(), ok, newVersion);
  return true;
}

bool DoSADeactivateModule(TStartUpForm& form, bool exportFlag) {
  TLSOwner* owner = form.Owner();
  LS_TRACE_LOG(LSLog(form.Owner()), 3, "IN: %s::DoSADeactivateModule: bExport = %d", form.ClassName(),
               exportFlag);
  CoFreeUnusedLibraries();
  // A portable copy only removes its client entries: nothing else was registered for it.
  if (form.Portable()) return TOstrelReg::DoClientRemove(owner);
  TLSReg reg(owner);
  const std::wstring settingsKey = owner ? owner->SettingsKey() : std::wstring(kAmbrelSettingsKey);
  // Without write access to the machine but as an administrator on Vista or later, the work is
  // handed to an elevated copy with /DEACTIVATE; the form is shown again only when that copy could
  // not be started, and true is returned either way.
  if (ElevationWanted(form)) {
    form.Hide();
    const bool started = StartAdministrativeProgram(form, L"/DEACTIVATE");
    if (!started) form.Show();
    LS_TRACE_LOG(LSLog(form.Owner()), 3, "OUT: %s::DoSADeactivateModule: handed over = %d", form.ClassName(),
                 started);
    return true;
  }
  TOstrelReg::KVRSetRegOpt(owner, L"", KVR_OPTION_ASKUSER, false, KVR_AREA_MACHINE);
  TOstrelReg::KVRSetRegOpt(owner, L"", KVR_OPTION_ASKUSER, false, KVR_AREA_USER);
  form.SetStatusText(XLS_TXT_BZN_AMBREL(owner));

  std::wstring box;
  if (TOstrelReg::KVRGetOstrelAmbrel(owner, &box) && form.File() && form.File()->DirExist(box)) {
    const std::wstring question = LSFormatText(XLS_ASK_REMOVEAMBREL_FILES(owner), XLS_TXT_BZN_AMBREL(owner));
    if (TLSError::StdAskMsg(owner, form.Handle(), XLS_TXT_BZN_AMBREL(owner), question) == IDYES) {
      // Stored files are ciphertext and are deleted; the plain copies of the
      // temporary area and the kept changes are wiped as everywhere else.
      const TBoxPaths paths = TBoxPaths::For(box, BoxName(owner));
      TLSTree tree(owner);
      for (const std::wstring& plain : {paths.tempArea, paths.keptFolder}) {
        // The plain copies are wiped with the configured wipe level, while the box itself below is
        // only deleted, as its files hold ciphertext.
        if (form.File()->DirExist(plain)) tree.DoRemoveDirs(plain, TOstrelReg::KVRGetWipeLevel(owner), true);
      }
      tree.DoRemoveDirs(box, LS_WIPE_DELETE, true);
    }
  }
  form.Hide();
  // The order matters: associations and shell handler go first, running programs are closed, then
  // the service and both settings keys are removed, and Close last ends the program when this is
  // the main form.
  DoSetDblClick(form, kStoredFileExtension, true);
  DoSetShellHandler(form, true);
  KVRCloseAllApp(owner, form.Handle());
  // The service was installed by the activation; it goes with it.
  CheckAndRmvCtrlSer(owner);
  reg.DelRegKey(HKEY_CURRENT_USER, settingsKey);
  reg.DelRegKey(HKEY_LOCAL_MACHINE, settingsKey);
  form.Close();
  LS_TRACE_LOG(LSLog(form.Owner()), 3, "OUT: %s::DoSADeactivateModule: RetVal = 1", form.ClassName());
  return true;
}

bool DoAddManifest(TStartUpForm& form) {
  TLSOwner* owner = form.Owner();
  LS_TRACE_LOG(LSLog(form.Owner()), 3, "IN: %s::DoAddManifest", form.ClassName());
  // Another visible main window of the owner is hidden first, so only the form remains in view.
  if (owner && owner->MainForm() && owner->MainForm() != form.Handle() &&
      IsWindowVisible(owner->MainForm())) {
    ShowWindow(owner->MainForm(), SW_HIDE);
  }
  std::wstring root;
  const bool known = form.Tools() && RootPath(form, &root);
  if (!known && owner) {
    SetLSErrorText(owner->ErrHandler(), 1000, form.ClassNameW() + L"::DoAddManifest (Kartenservice) failed!",
                   XLS_ERR_INSTALL_FOLDER_UNKNOWN(owner));
  }
  // The card service runs with this program's rights: only from a folder that
  // administrators alone can change. Whether it starts does not count.
  const std::wstring program = root + L"\\" + kCardServiceProgram;
  const bool ok = known && KVRMayChangeMachineFrom(owner, program);
  // The result of starting the card service is ignored: ok only says the folder was allowed.
  if (ok) StartUpProgram(owner, program, L"/ADDMANIFEST", L"", false);
  form.Hide();
  LS_TRACE_LOG(LSLog(form.Owner()), 3, "OUT: %s::DoAddManifest: RetVal = %d", form.ClassName(), ok);
  return ok;
}

std::wstring UserActivationLink(TLSOwner* owner) {
  const std::wstring startup = KVRKnownFolder(FOLDERID_Startup);
  // Empty when the user's startup folder cannot be found; the link is named after the settings
  // text.
  return startup.empty() ? std::wstring() : startup + L"\\" + XLS_TXT_BZN_EINSTELLUNGEN(owner) + L".lnk";
}

bool RemoveUserActivationLink(TLSOwner* owner) {
  const std::wstring link = UserActivationLink(owner);
  if (link.empty()) return false;
  // A link that is already gone counts as removed.
  return DeleteFileW(link.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool DoActivateUser(TStartUpForm& form, const std::function<bool()>& moduleStart) {
  TLSOwner* owner = form.Owner();
  bool ask = false;
  // The machine option decides first: unset means no question. When it asks, an unset user option
  // means ask; a stored user option overrides, e.g. machine true and user false gives no question.
  if (!TOstrelReg::KVRGetRegOpt(owner, L"", KVR_OPTION_ASKUSER, &ask, KVR_AREA_MACHINE)) ask = false;
  if (ask && !TOstrelReg::KVRGetRegOpt(owner, L"", KVR_OPTION_ASKUSER, &ask, KVR_AREA_USER)) ask = true;
  LS_TRACE_LOG(LSLog(form.Owner()), 3, "IN: %s::DoActivateUser: ask = %d", form.ClassName(), ask);
  bool ok = true;
  if (ask) {
    form.SetStatusText(XLS_TXT_BZN_EINSTELLUNGEN(owner));
    if (form.UserRegAccess()) {
      if (TLSError::StdAskMsg(owner, form.Handle(), XLS_TXT_BZN_AMBREL(owner),
                              XLS_ASK_ACTIVATE_USER(owner)) == IDYES) {
        ok = moduleStart();
      }
    } else {
      // A user without write access to their own settings is not asked; the module starts and the
      // user option is set so it is not asked again.
      ok = moduleStart();
      TOstrelReg::KVRSetRegOpt(owner, L"", KVR_OPTION_ASKUSER, false, KVR_AREA_USER);
    }
  }
  // Once this user is done with, the link that starts the activation at logon
  // has served its purpose.
  bool askAgain = true;
  // moduleStart's result only decides whether the logon link goes; the function itself returns
  // true whatever happened.
  if (ok && TOstrelReg::KVRGetRegOpt(owner, L"", KVR_OPTION_ASKUSER, &askAgain, KVR_AREA_USER) && !askAgain) {
    RemoveUserActivationLink(owner);
  }
  return true;
}
