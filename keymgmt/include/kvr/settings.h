// Settings of the product family, kept under the owner's settings root
// ("software\ostrel\AMBREL") in HKEY_CURRENT_USER (area 2) or HKEY_LOCAL_MACHINE
// (area 8), and the user configuration file "UserConfig.XML".
#pragma once

#include <windows.h>

#include <string>

#include "ls/owner.h"

// Settings areas.
constexpr int KVR_AREA_USER = 2;     // HKEY_CURRENT_USER
constexpr int KVR_AREA_MACHINE = 8;  // HKEY_LOCAL_MACHINE

// Sections below the settings root.
inline constexpr wchar_t KVR_SECTION_AMBREL[] = L"SETTINGS\\AMBREL";
inline constexpr wchar_t KVR_SECTION_SETTINGS[] = L"SETTINGS";
// The folder pickers remember their last folder here.
inline constexpr wchar_t KVR_SECTION_CONNECTMGR[] = L"SETTINGS\\CONNECTMGR";

// Section of the crypt operations' settings (user and machine area).
inline constexpr wchar_t KVR_SECTION_CRYPT[] = L"CRYPT";

// Option (directly below the settings root, user and machine area): ask the
// user before Ambrel is set up for them.
inline constexpr wchar_t KVR_OPTION_ASKUSER[] = L"ASKUSER";

// The user configuration record as read from its file (kept for callers that
// want the file's raw values as well as the owner's copy).
struct TUserConfigXML {
  TLSUserConfig config;
  bool fromFile = false;  // false: defaults (no file, or the file was unreadable)
};

// The colours and widths of the window designs.
struct TLSSkin {
  COLORREF clrWindow = RGB(0xFF, 0xFF, 0xFF);        // tree and list background
  COLORREF clrText = RGB(0x1F, 0x2A, 0x37);          // labels and buttons
  COLORREF clrTextDisabled = RGB(0x8A, 0x94, 0xA0);  // labels of disabled controls
  COLORREF clrListText = RGB(0x1F, 0x2A, 0x37);      // rows of the file list
  COLORREF clrFrame = RGB(0x2B, 0x57, 0x7A);         // frames around tree and list
  COLORREF clrPanel = RGB(0x1B, 0x3A, 0x5C);         // outer panel of small forms
  COLORREF clrPanelSub = RGB(0xFF, 0xFF, 0xFF);      // inner panel of small forms
  COLORREF clrAccent = RGB(0x1E, 0x88, 0x9A);        // highlights
  int borderWidth = 1;
  bool flatScrollBars = true;
};

class TOstrelReg {
 public:
  // The box root of the current user; false when none is stored.
  static bool KVRGetOstrelAmbrel(TLSOwner* owner, std::wstring* root);
  static bool KVRSetOstrelAmbrel(TLSOwner* owner, const std::wstring& root);
  // The machine's box root for users who have none stored yet (written by
  // the installer's AMBREL_BOX_ROOT, or by an administrator), with the
  // environment variables of the user the program runs as expanded (e.g.
  // %USERNAME%). False when none is set, or it does not expand to an absolute
  // path (a drive or a UNC share) without unknown variables.
  static bool KVRGetMachineBoxRoot(TLSOwner* owner, std::wstring* root);

  // The installation folder: always the folder of the running program, never
  // a stored one. recordOutdated (may be null) tells whether the record of it
  // kept for the family's other programs (ROOTPATH in the user's settings) is
  // missing or names another folder.
  static bool KVRGetOstrelRootPath(TLSOwner* owner, std::wstring* path, bool* recordOutdated);
  // Records the folder of programFile for the family's other programs; a bare
  // file name means the folder of the running program (where that file belongs).
  static bool KVRSetOstrelRootPath(TLSOwner* owner, const std::wstring& programFile);

  // first: the user's documents folder (start of folder pickers);
  // second: the folder that holds the user's default box.
  static bool KVRGetOstrelUserPath(TLSOwner* owner, std::wstring* first, std::wstring* second);

  // Boolean options (stored as numbers) and text values of a section.
  static bool KVRGetRegOpt(TLSOwner* owner, const std::wstring& section, const std::wstring& name,
                           bool* value, int area);
  static bool KVRSetRegOpt(TLSOwner* owner, const std::wstring& section, const std::wstring& name, bool value,
                           int area);
  static bool KVRGetRegVal(TLSOwner* owner, const std::wstring& section, const std::wstring& name,
                           std::wstring* value, int area);
  static bool KVRSetRegVal(TLSOwner* owner, const std::wstring& section, const std::wstring& name,
                           const std::wstring& value, int area);

  // A window rectangle (left, top, width, height) kept in a section.
  static bool KVRGetWindowsRect(TLSOwner* owner, const std::wstring& section, RECT* rect);
  static bool KVRSetWindowsRect(TLSOwner* owner, const std::wstring& section, const RECT& rect);

  // May this process write settings under root (HKEY_CURRENT_USER or
  // HKEY_LOCAL_MACHINE)?
  static bool GetRegAccess(TLSOwner* owner, bool* canWrite, HKEY root);

  // Loads fileName from the user's application-data folder into the owner. A
  // missing or broken file gives the defaults (and a trace line); never fails
  // for the file's sake.
  static bool DoGetUserConfigXML(TLSOwner* owner, TUserConfigXML* record, const wchar_t* fileName,
                                 bool reload);

  // Writes the trace level into the user configuration file, keeping its
  // other entries, and into the owner. A damaged file is not overwritten.
  static bool DoSetUserTraceLevel(TLSOwner* owner, int level, const wchar_t* fileName = nullptr);
  // Writes the language of the texts ("EN", "DE"; empty: the language of
  // Windows, the entry is removed) the same way.
  static bool DoSetUserLanguage(TLSOwner* owner, const std::wstring& code, const wchar_t* fileName = nullptr);

  // How often plain copies of the user's files are overwritten before they are
  // deleted (a TLSFile wipe level, 0..7); LS_WIPE_THREE when none is stored.
  static int KVRGetWipeLevel(TLSOwner* owner);
  static bool KVRSetWipeLevel(TLSOwner* owner, int level);

  // A boolean option or number of a section; a missing value is stored with
  // its default (when the area can be written) and the default is returned.
  static bool KVRGetRegOptDef(TLSOwner* owner, const std::wstring& section, const std::wstring& name,
                              bool def, int area = KVR_AREA_USER);
  static DWORD KVRGetRegNumDef(TLSOwner* owner, const std::wstring& section, const std::wstring& name,
                               DWORD def, int area = KVR_AREA_USER);

  // The crypt operations' settings (section "CRYPT" of the current user).
  // Wipe level for the sources an operation removes: "KILLSAVE" when stored,
  // else the user's wipe level (KVRGetWipeLevel). False only without an owner.
  static bool KVRGetRegOptKillSave(TLSOwner* owner, int* level);
  // Wipe level of a folder clean-up: "DRIVEWIPELEVEL", 1 when absent (stored).
  static bool KVRGetRegOptKVRDriveWipeLevel(TLSOwner* owner, int* level);
  // Whether an operation runs on a worker thread: "EXECUTE_AS_THREAD", true when absent (stored).
  static bool KVRGetRegOptExecuteCryptAsThread(TLSOwner* owner);
  // Priority of that thread (a THREAD_PRIORITY_ value): "THREAD_PRIORITY",
  // normal when absent (stored); values outside lowest..highest count as normal.
  static int KVRGetRegOptCryptThreadPriority(TLSOwner* owner);
  // The symmetric algorithm a section value names (e.g. "ENC_ALG_FILE"):
  // algorithm id and key length in bytes. unknown is set (and 0 returned)
  // when nothing usable is stored; the caller then takes its default.
  static DWORD KVRGetEncAlgByReg(TLSOwner* owner, const std::wstring& section, const std::wstring& name,
                                 DWORD* keyLength, bool* unknown);
  // The product family's control folder: where its programs keep lock files
  // (the user's data folder).
  static std::wstring KVRGetOstrelCTRLPath(TLSOwner* owner);

  // Removes what a portable installation leaves on the machine: the user's
  // settings key. Nothing else of it lives outside its own folder.
  static bool DoClientRemove(TLSOwner* owner);

  // The skin: defaults, changed by numeric values of the section "SKIN".
  static bool GetSkin(TLSOwner* owner, TLSSkin* skin);

  // Full key path of a section below the owner's settings root.
  static std::wstring SectionKey(TLSOwner* owner, const std::wstring& section);
  static HKEY AreaRoot(int area);
};
