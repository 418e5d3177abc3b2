/*
 * Builds the settings, support and box-property dialogs from the owner's configuration, the
 * registry and the key file, and writes back what the user changed. Each dialog reads its values
 * first, clears the errors these reads leave behind, and then shows the dialog. The settings
 * dialog compares a copy taken before with what it returns and writes only the differences. The
 * box properties offer buttons for key management; after a successful action they are shown again,
 * so the loop lasts until the user picks no button.
 */
#include "caller/dialog_set.h"

#include <string>
#include <utility>
#include <vector>

#include "box/box_store.h"
#include "kvr/keymgmt.h"
#include "kvr/security_key.h"
#include "kvr/service_control.h"
#include "kvr/settings.h"
#include "dlgload/dyn.h"
#include "ls/errors.h"
#include "ls/file.h"
#include "ls/system.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace {

using TReportLines = std::vector<std::pair<std::wstring, std::wstring>>;

// "Label: value" lines: a report is read as plain text and pasted into mails.
std::wstring ReportText(const TReportLines& lines) {
  // E.g. ("Version", "1.0") and ("Windows", "6.1") give "Version: 1.0\r\nWindows: 6.1", with no
  // line break after the last line.
  std::wstring text;
  for (const auto& [label, value] : lines) {
    if (!text.empty()) text += L"\r\n";
    text += label + L": " + value;
  }
  return text;
}

std::wstring WindowsVersion() {
  // GetVersionEx reports what the manifest claims; the kernel's own call does not.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto getVersion =
      ntdll
          ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
          : nullptr;
  // RtlGetVersion returns 0 on success; a missing export or any other result gives "?".
  if (!getVersion || getVersion(&info) != 0) return L"?";
  return std::to_wstring(info.dwMajorVersion) + L"." + std::to_wstring(info.dwMinorVersion) + L"." +
         std::to_wstring(info.dwBuildNumber) + (TLSSystem::Is64() ? L", 64-bit" : L", 32-bit");
}

std::wstring ServiceState(TLSOwner* owner) {
  if (!IsCTRLServiceInstalled(owner)) return XLS_TXT_SERVICE_MISSING(owner);
  return IsCTRLServiceStarted(owner) ? XLS_TXT_SERVICE_RUNNING(owner) : XLS_TXT_SERVICE_STOPPED(owner);
}

bool MayChangeSettings(TLSOwner* owner) {
  TOstrelReg::DoGetUserConfigXML(owner, nullptr, nullptr, false);
  // The user configuration is reloaded first, so a changed permission counts at once.
  if (owner->UserConfig().allows(LS_PERM_SETTINGS)) return true;
  SetLSErrorText(owner->ErrHandler(), 1000, L"TOstrelDyn::DYN_DoInputStpManager failed!",
                 XLS_ERR_SETTINGS_DENIED(owner));
  return false;
}

int ServiceStartChoice(TLSOwner* owner) {
  DWORD startType = 0;
  // The numbers match the index of kStartTypes in StoreSettings: 0 automatic, 1 on demand and any
  // other type, 2 disabled, and -1 when no service is installed.
  if (!GetCTRLServiceStartType(owner, &startType)) return -1;  // not installed
  switch (startType) {
    case SERVICE_AUTO_START:
      return 0;
    case SERVICE_DISABLED:
      return 2;
    default:
      return 1;
  }
}

// The language of the configuration as the dialog names it, and back.
int LanguageChoice(const std::wstring& code) {
  const auto language = ambrel::LanguageFromCode(code);
  // A missing or unknown code shows as the Windows language; LanguageCode maps that choice back to
  // an empty code.
  if (!language) return KVRDLG_LANGUAGE_WINDOWS;
  return *language == ambrel::Language::German ? KVRDLG_LANGUAGE_GERMAN : KVRDLG_LANGUAGE_ENGLISH;
}

std::wstring LanguageCode(int choice) {
  switch (choice) {
    case KVRDLG_LANGUAGE_ENGLISH:
      return ambrel::LanguageCode(ambrel::Language::English);
    case KVRDLG_LANGUAGE_GERMAN:
      return ambrel::LanguageCode(ambrel::Language::German);
    default:
      return L"";
  }
}

KVRDlgSettings CurrentSettings(TLSOwner* owner, int page) {
  KVRDlgSettings settings{};
  settings.size = sizeof settings;
  settings.page = page;
  bool machineWrite = false;
  TOstrelReg::GetRegAccess(owner, &machineWrite, HKEY_LOCAL_MACHINE);
  settings.machineEditable = machineWrite ? 1 : 0;
  settings.wipeLevel = TOstrelReg::KVRGetWipeLevel(owner);
  settings.traceLevel = owner->UserConfig().traceLevel;
  settings.language = LanguageChoice(owner->UserConfig().language);
  bool ask = true;
  // An unset user option reads as asking, an unset machine option as not asking.
  TOstrelReg::KVRGetRegOpt(owner, L"", KVR_OPTION_ASKUSER, &ask, KVR_AREA_USER);
  settings.askUser = ask ? 1 : 0;
  ask = false;
  TOstrelReg::KVRGetRegOpt(owner, L"", KVR_OPTION_ASKUSER, &ask, KVR_AREA_MACHINE);
  settings.askUserMachine = ask ? 1 : 0;
  settings.serviceStart = ServiceStartChoice(owner);
  ClearLSError(owner->ErrHandler());  // a value that was never stored is no failure
  return settings;
}

// Writes what changed; the first failure is recorded and ends the work.
bool StoreSettings(TLSOwner* owner, const KVRDlgSettings& before, const KVRDlgSettings& after) {
  bool ok = true;
  if (ok && after.wipeLevel != before.wipeLevel) ok = TOstrelReg::KVRSetWipeLevel(owner, after.wipeLevel);
  if (ok && after.traceLevel != before.traceLevel) {
    ok = TOstrelReg::DoSetUserTraceLevel(owner, after.traceLevel);
  }
  if (ok && after.language != before.language) {
    ok = TOstrelReg::DoSetUserLanguage(owner, LanguageCode(after.language));
  }
  if (ok && after.askUser != before.askUser) {
    ok = TOstrelReg::KVRSetRegOpt(owner, L"", KVR_OPTION_ASKUSER, after.askUser != 0, KVR_AREA_USER);
  }
  // Machine values are only written from the first page and when the machine was writable when the
  // dialog was filled.
  if (before.page == 0 && before.machineEditable) {
    if (ok && after.askUserMachine != before.askUserMachine) {
      ok = TOstrelReg::KVRSetRegOpt(owner, L"", KVR_OPTION_ASKUSER, after.askUserMachine != 0,
                                    KVR_AREA_MACHINE);
    }
    // A service that was not installed when the dialog opened keeps its start type, and a choice
    // outside 0 to 2 counts as failure.
    if (ok && before.serviceStart >= 0 && after.serviceStart != before.serviceStart) {
      static constexpr DWORD kStartTypes[] = {SERVICE_AUTO_START, SERVICE_DEMAND_START, SERVICE_DISABLED};
      ok = after.serviceStart >= 0 && after.serviceStart <= 2 &&
           SetCTRLServiceStartType(owner, kStartTypes[after.serviceStart]);
    }
  }
  // A failing call that recorded no error of its own still leaves the owner with one.
  if (!ok && !owner->ErrHandler()->HasError()) {
    SetDefError(owner->ErrHandler(), false, L"OstrelDyn", __LINE__, GetLastError(),
                L"TOstrelDyn::DYN_DoInputStpManager failed!");
  }
  return ok;
}

}  // namespace

bool DYN_DoInputSupport(TLSOwner* owner, HWND parent) {
  std::wstring box;
  TOstrelReg::KVRGetOstrelAmbrel(owner, &box);
  TOstrelReg::DoGetUserConfigXML(owner, nullptr, nullptr, false);
  // The report is plain text to be sent with a support request: build, Windows version, service
  // state, box and trace folders and trace level.
  const TReportLines lines = {
      {XLS_PROGRAM_NAME(owner), XLS_TXT_VERSION(owner) + L" " + FLS_GETBUILDVER()},
      {XLS_TXT_WINDOWS(owner), WindowsVersion()},
      {XLS_TXT_SERVICE(owner), ServiceState(owner)},
      {XLS_TXT_BOX_FOLDER(owner), box},
      {XLS_TXT_TRACE_FOLDER(owner), LSTraceFolder()},
      {XLS_TXT_TRACE_LEVEL(owner), std::to_wstring(owner->UserConfig().traceLevel)},
  };
  // Clears errors left by the reads above, such as a box folder that was never stored.
  ClearLSError(owner->ErrHandler());
  return TOstrelDyn(owner).DYN_ShowReport(parent, XLS_TXT_BZN_SUPPORT_ORDER(owner),
                                          XLS_INFO_SUPPORT_REPORT(owner), ReportText(lines));
}

bool DYN_DoInputStpManager(TLSOwner* owner, HWND parent, int page, bool* cancelled) {
  if (cancelled) *cancelled = false;
  if (!owner || !MayChangeSettings(owner)) return false;
  const KVRDlgSettings before = CurrentSettings(owner, page);
  KVRDlgSettings after = before;
  bool userCancelled = false;
  bool ok =
      TOstrelDyn(owner).DYN_EditSettings(parent, XLS_TXT_BZN_EINSTELLUNGEN(owner), after, userCancelled);
  // The dialog's cancel is passed on; the changes are stored only when the dialog itself
  // succeeded.
  if (cancelled) *cancelled = userCancelled;
  if (ok) ok = StoreSettings(owner, before, after);
  LS_TRACE_LOG(owner->Trace(), 3, "DYN_DoInputStpManager: RetVal = %d, cancelled = %d", ok, userCancelled);
  return ok;
}

namespace {

enum BoxAction { kNoAction, kNewRecoveryKey, kAddSecurityKey, kRemoveSecurityKey };

// Asks which enrolled key to remove, one at a time, and removes the first the
// user agrees to. True when nothing failed.
bool RemoveSecurityKey(TLSOwner* owner, HWND parent, TOstrelDyn& dialogs, const std::wstring& keyFile,
                       const std::vector<std::wstring>& ids) {
  for (const std::wstring& id : ids) {
    bool all = false;
    const int event =
        dialogs.DYN_DoInputYesNoAll(parent, XLS_TXT_BOX_PROPERTIES(owner),
                                    LSFormatText(XLS_ASK_REMOVE_SECURITY_KEY(owner), id), &all, true);
    if (event == KVRDLG_EVENT_YES) return TKeyMgmt::DoRemoveSecurityKey(owner, keyFile, id);
    if (event != KVRDLG_EVENT_NO) return true;
  }
  return true;
}

// Does what a button of the box properties asks; false when it failed (the
// owner's error says why), a cancel counts as done.
bool RunBoxAction(TLSOwner* owner, HWND parent, TOstrelDyn& dialogs, const std::wstring& keyFile,
                  BoxAction action, const TKeyMgmt::TUnlockMethods& methods) {
  bool cancelled = false;
  switch (action) {
    case kNewRecoveryKey:
      // A cancel by the user counts as done, so the properties are still shown again.
      return TKeyMgmt::DoNewRecoveryKey(owner, parent, keyFile, &cancelled) || cancelled;
    case kAddSecurityKey:
      return TKeyMgmt::DoAddSecurityKey(owner, parent, keyFile, &cancelled) || cancelled;
    case kRemoveSecurityKey:
      return RemoveSecurityKey(owner, parent, dialogs, keyFile, methods.securityKeys);
    default:
      return true;
  }
}

}  // namespace

bool DYN_DoInputCryptProp(TLSOwner* owner, HWND parent, bool* cancelled) {
  if (cancelled) *cancelled = false;
  if (!owner) return false;
  TAmbrelBox box(owner);
  const TBoxPaths paths = TBoxPaths::For(box.ResolveRoot(), BoxName(owner));
  const auto para = [&](const wchar_t* name) { return TKeyMgmt::GetParaFromXML(owner, paths.keyFile, name); };
  // A key file that cannot be read is named as damaged; one that holds no key
  // yet (set-up cancelled) counts as none.
  const bool hasKey = para(L"K_KDF_T") > 0;
  const bool damaged = !hasKey && TLSFile(owner).FileExists(paths.keyFile) && para(L"K_ACTIVE_STATUS") < 0;
  const std::wstring keyFileText = hasKey    ? paths.keyFile
                                   : damaged ? LSFormatText(XLS_ERR_KEYFILE_DAMAGED(owner), paths.keyFile)
                                             : XLS_TXT_NO_KEY_FILE(owner);
  TReportLines lines = {
      {XLS_TXT_BOX_FOLDER(owner), paths.root},
      {XLS_TXT_KEY_FILE(owner), keyFileText},
      {XLS_TXT_FILE_CIPHER(owner), XLS_TXT_FILE_CIPHER_DETAIL(owner)},
  };
  if (hasKey) {
    // The second value is K_KDF_M divided by 1024, e.g. 65536 shows as 64.
    lines.push_back({XLS_TXT_PASSWORD_KEY(owner), LSFormatText(XLS_TXT_PASSWORD_KEY_DETAIL(owner),
                                                               {std::to_wstring(para(L"K_KDF_T")),
                                                                std::to_wstring(para(L"K_KDF_M") / 1024),
                                                                std::to_wstring(para(L"K_KDF_P"))})});
  }
  lines.push_back({XLS_TXT_WIPE_LEVEL(owner), std::to_wstring(TOstrelReg::KVRGetWipeLevel(owner)) + L" x"});
  // The ways to open the box beside the password, each with its buttons.
  TKeyMgmt::TUnlockMethods methods;
  std::vector<std::wstring> labels;
  std::vector<BoxAction> actions;
  if (hasKey && TKeyMgmt::GetUnlockMethods(owner, paths.keyFile, &methods)) {
    lines.push_back({XLS_TXT_RECOVERY_KEY(owner),
                     methods.recoveryKey.empty()
                         ? XLS_TXT_RECOVERY_KEY_NONE(owner)
                         : LSFormatText(XLS_TXT_RECOVERY_KEY_PRESENT(owner), methods.recoveryKey)});
    labels.push_back(XLS_BTN_NEW_RECOVERY_KEY(owner));
    actions.push_back(kNewRecoveryKey);
    if (TSecurityKeys::Available()) {
      std::wstring keys;
      // The enrolled keys are joined with ", ", e.g. "a, b".
      for (const auto& id : methods.securityKeys) keys += (keys.empty() ? L"" : L", ") + id;
      lines.push_back(
          {XLS_TXT_SECURITY_KEYS(owner), keys.empty() ? XLS_TXT_SECURITY_KEYS_NONE(owner) : keys});
      labels.push_back(XLS_BTN_ADD_SECURITY_KEY(owner));
      actions.push_back(kAddSecurityKey);
      if (!methods.securityKeys.empty()) {
        labels.push_back(XLS_BTN_REMOVE_SECURITY_KEY(owner));
        actions.push_back(kRemoveSecurityKey);
      }
    }
  }
  ClearLSError(owner->ErrHandler());
  TOstrelDyn dialogs(owner);
  int chosen = 0;
  // A failed dialog returns false without running any action.
  if (!dialogs.DYN_ShowReportEx(parent, XLS_TXT_BOX_PROPERTIES(owner), XLS_INFO_BOX_PROPERTIES(owner),
                                ReportText(lines), labels, chosen)) {
    return false;
  }
  // chosen is 1-based: 0 or a number past the buttons runs nothing, while 2 runs actions[1].
  if (chosen < 1 || chosen > static_cast<int>(actions.size())) return true;
  // The work done, the properties show again with what changed.
  return RunBoxAction(owner, parent, dialogs, paths.keyFile, actions[static_cast<size_t>(chosen - 1)],
                      methods) &&
         DYN_DoInputCryptProp(owner, parent, cancelled);
}
