/*
 * Reads and writes the program's settings: registry values below the owner's settings key, joined
 * with a section by SectionKey and placed in the machine or user hive by AreaRoot, and a small XML
 * user configuration file in the user data folder. Values that decide paths or wipe strength are
 * expanded, checked or clamped before use. Some of them are read through the hive of the user the
 * thread runs as rather than HKEY_CURRENT_USER. The user configuration file passes ApplyUserConfig
 * both when loaded and before an entry is rewritten, so a file that fails the check is neither
 * used nor overwritten.
 */
#include "kvr/settings.h"

#include <shlobj.h>

#include <cstdlib>
#include <cwctype>
#include <optional>
#include <string>

#include "ambrel/flatxml.h"
#include "ls/atomic_file.h"
#include "ls/errors.h"
#include "ls/file.h"
#include "ls/file_reader.h"
#include "ls/reg.h"
#include "ls/strings.h"
#include "ls/trace.h"
#include "kvr/paths.h"

namespace {

// Value name of the box root in the ambrel section; it is read from the thread user's hive and,
// separately, from the machine hive.
constexpr wchar_t kBoxRootValue[] = L"AMBRELPATH";
constexpr wchar_t kInstallRootValue[] = L"ROOTPATH";
constexpr wchar_t kSkinSection[] = L"SKIN";
constexpr wchar_t kWipeLevelValue[] = L"WIPELEVEL";
// Highest wipe level accepted; stored values above it are clamped to it on read and refused on
// write.
constexpr int kMaxWipeLevel = 7;
// 1 << 20 = 1,048,576 bytes: the largest user configuration file ReadWhole is asked to read.
constexpr DWORD kMaxUserConfigBytes = 1 << 20;

// Reads the whole file into content. On failure error receives GetLastError, so callers can tell a
// missing file or folder from a real read error. Read and write sharing let the file be read while
// another process holds it open.
bool ReadSmallFile(const std::wstring& path, std::string* content, DWORD* error) {
  TLSFileReader::TOptions options;
  options.share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  options.flagsAndAttributes = FILE_ATTRIBUTE_NORMAL;
  options.longPath = false;
  TLSFileReader reader(path, options);
  if (reader && reader.ReadWhole(content, kMaxUserConfigBytes)) return true;
  *error = GetLastError();
  return false;
}

// Reads a whole number in [low, high]; false for anything else.
bool ParseNumber(const std::string& text, long long low, long long high, long long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // Base 0 lets strtoll take decimal, 0x hexadecimal and leading-zero octal, so "0x1F" gives 31
  // and "017" gives 15. A trailing non-digit leaves end short of the terminator and is refused, so
  // "12a" fails. An overflowing text clamps to the long long limits, which lie outside both ranges
  // used here.
  const long long value = std::strtoll(text.c_str(), &end, 0);
  if (*end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

// Fills config from the document; false when a value is out of its range.
bool ApplyUserConfig(const ambrel::FlatXml& doc, TLSUserConfig* config) {
  // One bad entry rejects the whole document, and config may already be partly filled by then, so
  // callers pass a scratch object. Absent entries leave config's own values in place.
  if (doc.root != "UserConfig") return false;
  if (auto language = doc.Get("Language")) {
    // Language must be 1 to 8 bytes of the file's text before it is converted to wide text.
    if (language->empty() || language->size() > 8) return false;
    config->language = LSW(*language);
  }
  long long number = 0;
  if (auto permissions = doc.Get("Permissions")) {
    // Permissions must fit 32 bits: "0xFFFFFFFF" is accepted, "4294967296" refused.
    if (!ParseNumber(*permissions, 0, 0xFFFFFFFFLL, &number)) return false;
    config->permissions = static_cast<uint32_t>(number);
  }
  if (auto level = doc.Get("TraceLevel")) {
    // Trace levels run 0 to 9, the same range DoSetUserTraceLevel accepts.
    if (!ParseNumber(*level, 0, 9, &number)) return false;
    config->traceLevel = static_cast<int>(number);
  }
  return true;
}

// The value with the environment variables of this process's user
// expanded; an unknown variable stays as it is written.
std::wstring ExpandedForThisUser(const std::wstring& value) {
  // A first call with no buffer returns the needed length including the terminating null; 0 means
  // failure, and the input is returned unchanged.
  const DWORD needed = ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
  if (needed == 0) return value;
  std::wstring expanded(needed, L'\0');
  const DWORD written = ExpandEnvironmentStringsW(value.c_str(), expanded.data(), needed);
  // A failure or a result larger than the buffer also leaves the input unexpanded.
  if (written == 0 || written > needed) return value;
  // The returned count includes the null: if "%SystemRoot%\Box" expands to "C:\Windows\Box",
  // written is 15 and 14 characters stay.
  expanded.resize(written - 1);
  return expanded;
}

// "C:\..." or "\\server\share...", with no variable left unexpanded.
bool IsAbsoluteFolder(const std::wstring& path) {
  // A remaining %, from an unknown variable or written literally, refuses the path.
  if (path.find(L'%') != std::wstring::npos) return false;
  // The drive form needs a letter, a colon and a separator: "C:\Box" passes, "C:Box" and "Box" do
  // not.
  const bool drive =
      path.size() >= 3 && iswalpha(path[0]) && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
  const bool share = path.size() >= 5 && path[0] == L'\\' && path[1] == L'\\' && path[2] != L'\\' &&
                     path[2] != L'?' && path[2] != L'.';
  return drive || share;
}

}  // namespace

// Joins the owner's settings key and the section with one backslash: Software\X and SKIN give
// Software\X\SKIN. A null owner gives the section alone, an empty section gives the owner key
// alone, and both together give an empty string.
std::wstring TOstrelReg::SectionKey(TLSOwner* owner, const std::wstring& section) {
  std::wstring key = owner ? owner->SettingsKey() : std::wstring();
  if (!section.empty()) {
    if (!key.empty()) key += L'\\';
    key += section;
  }
  return key;
}

HKEY TOstrelReg::AreaRoot(int area) {
  // Only KVR_AREA_MACHINE selects the machine hive; every other area value means the current user.
  return area == KVR_AREA_MACHINE ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// The box root lives in the user's own hive: read through the hive of the
// user the thread runs as, so a service that impersonates the user finds it.
bool TOstrelReg::KVRGetOstrelAmbrel(TLSOwner* owner, std::wstring* root) {
  LSRegKey hive = TLSReg::OpenCurrentUserHive(KEY_READ);
  std::wstring value;
  // An empty stored value counts as absent. This root is returned as stored, without the expansion
  // or absolute-path check applied to the machine's root.
  if (!hive ||
      !TLSReg(owner).GetText(hive.get(), SectionKey(owner, KVR_SECTION_AMBREL), kBoxRootValue, &value) ||
      value.empty()) {
    return false;
  }
  // root may be null to test only whether a box root is recorded.
  if (root) *root = value;
  return true;
}

bool TOstrelReg::KVRGetMachineBoxRoot(TLSOwner* owner, std::wstring* root) {
  std::wstring value;
  if (!TLSReg(owner).GetText(HKEY_LOCAL_MACHINE, SectionKey(owner, KVR_SECTION_AMBREL), kBoxRootValue,
                             &value) ||
      value.empty()) {
    return false;
  }
  // The machine value may use environment variables. It is expanded with this process's
  // environment, and only an absolute drive or share folder is accepted.
  const std::wstring expanded = ExpandedForThisUser(value);
  if (!IsAbsoluteFolder(expanded)) {
    // The log shows the value as stored, not its expansion.
    LS_TRACE_LOG(LSLog(owner), 2, "The machine's box root %s is not an absolute path; not used",
                 LSU8(value).c_str());
    return false;
  }
  if (root) *root = expanded;
  return true;
}

bool TOstrelReg::KVRSetOstrelAmbrel(TLSOwner* owner, const std::wstring& root) {
  LSRegKey hive = TLSReg::OpenCurrentUserHive(KEY_READ | KEY_WRITE);
  return hive &&
         TLSReg(owner).SetText(hive.get(), SectionKey(owner, KVR_SECTION_AMBREL), kBoxRootValue, root);
}

// The folder comes from the running program alone: a stored ROOTPATH, in
// either hive, is a record for the family's other programs and never decides
// where a program, library or certificate is taken from (an ordinary user can
// write it, and administrators start programs from this folder).
bool TOstrelReg::KVRGetOstrelRootPath(TLSOwner* owner, std::wstring* path, bool* recordOutdated) {
  const std::wstring folder = KVRProgramFolder();
  // recordOutdated is true when ROOTPATH is missing from HKEY_CURRENT_USER or differs from the
  // program folder other than in letter case.
  if (recordOutdated) {
    std::wstring recorded;
    *recordOutdated = !TLSReg(owner).GetText(HKEY_CURRENT_USER, SectionKey(owner, KVR_SECTION_SETTINGS),
                                             kInstallRootValue, &recorded) ||
                      !LSEqualNoCase(recorded, folder);
  }
  if (path) *path = folder;
  // path is filled even when the folder is empty, and in that case false is returned.
  return !folder.empty();
}

bool TOstrelReg::KVRSetOstrelRootPath(TLSOwner* owner, const std::wstring& programFile) {
  std::wstring folder;
  // The folder is everything before the last slash or backslash, so C:\App\kvr.exe gives C:\App. A
  // bare file name falls back to the running program's folder, while \kvr.exe leaves an empty
  // folder and fails.
  const auto slash = programFile.find_last_of(L"\\/");
  folder = slash == std::wstring::npos ? KVRProgramFolder() : programFile.substr(0, slash);
  if (folder.empty()) return false;
  return TLSReg(owner).SetText(HKEY_CURRENT_USER, SectionKey(owner, KVR_SECTION_SETTINGS), kInstallRootValue,
                               folder);
}

bool TOstrelReg::KVRGetOstrelUserPath(TLSOwner* owner, std::wstring* first, std::wstring* second) {
  // Portable owners keep both paths in the program folder; others use the Documents and profile
  // known folders.
  const bool portable = owner && owner->HasFlag(LS_OWNER_PORTABLE);
  const std::wstring documents = portable ? KVRProgramFolder() : KVRKnownFolder(FOLDERID_Documents);
  const std::wstring profile = portable ? documents : KVRKnownFolder(FOLDERID_Profile);
  if (first) *first = documents;
  // second falls back to Documents when the profile folder is unknown. first gets no fallback, so
  // it can be empty while the call still succeeds.
  if (second) *second = profile.empty() ? documents : profile;
  return !documents.empty() || !profile.empty();
}

bool TOstrelReg::KVRGetRegOpt(TLSOwner* owner, const std::wstring& section, const std::wstring& name,
                              bool* value, int area) {
  DWORD number = 0;
  // value is left untouched on failure; any non-zero number reads as true.
  if (!TLSReg(owner).GetNumber(AreaRoot(area), SectionKey(owner, section), name, &number)) {
    return false;
  }
  if (value) *value = number != 0;
  return true;
}

bool TOstrelReg::KVRSetRegOpt(TLSOwner* owner, const std::wstring& section, const std::wstring& name,
                              bool value, int area) {
  return TLSReg(owner).SetNumber(AreaRoot(area), SectionKey(owner, section), name, value ? 1 : 0);
}

bool TOstrelReg::KVRGetRegVal(TLSOwner* owner, const std::wstring& section, const std::wstring& name,
                              std::wstring* value, int area) {
  return TLSReg(owner).GetText(AreaRoot(area), SectionKey(owner, section), name, value);
}

bool TOstrelReg::KVRSetRegVal(TLSOwner* owner, const std::wstring& section, const std::wstring& name,
                              const std::wstring& value, int area) {
  return TLSReg(owner).SetText(AreaRoot(area), SectionKey(owner, section), name, value);
}

bool TOstrelReg::KVRGetWindowsRect(TLSOwner* owner, const std::wstring& section, RECT* rect) {
  TLSReg reg(owner);
  const std::wstring key = SectionKey(owner, section);
  DWORD left = 0, top = 0, width = 0, height = 0;
  // All four numbers must exist. If any is missing, rect is left unchanged and false is returned.
  // rect must not be null.
  if (!reg.GetNumber(HKEY_CURRENT_USER, key, L"WinLeft", &left) ||
      !reg.GetNumber(HKEY_CURRENT_USER, key, L"WinTop", &top) ||
      !reg.GetNumber(HKEY_CURRENT_USER, key, L"WinWidth", &width) ||
      !reg.GetNumber(HKEY_CURRENT_USER, key, L"WinHeight", &height)) {
    return false;
  }
  // Stored as two's complement: windows left or above the primary screen have
  // negative coordinates.
  rect->left = static_cast<LONG>(left);
  rect->top = static_cast<LONG>(top);
  // Stored as origin and size: WinLeft 0xFFFFFF38 and WinWidth 800 give left -200 and right 600.
  rect->right = rect->left + static_cast<LONG>(width);
  rect->bottom = rect->top + static_cast<LONG>(height);
  return true;
}

bool TOstrelReg::KVRSetWindowsRect(TLSOwner* owner, const std::wstring& section, const RECT& rect) {
  TLSReg reg(owner);
  const std::wstring key = SectionKey(owner, section);
  // Stores width and height, not right and bottom. The chain stops at the first failed write, and
  // the numbers written before it stay.
  return reg.SetNumber(HKEY_CURRENT_USER, key, L"WinLeft", static_cast<DWORD>(rect.left)) &&
         reg.SetNumber(HKEY_CURRENT_USER, key, L"WinTop", static_cast<DWORD>(rect.top)) &&
         reg.SetNumber(HKEY_CURRENT_USER, key, L"WinWidth", static_cast<DWORD>(rect.right - rect.left)) &&
         reg.SetNumber(HKEY_CURRENT_USER, key, L"WinHeight", static_cast<DWORD>(rect.bottom - rect.top));
}

bool TOstrelReg::GetRegAccess(TLSOwner* owner, bool* canWrite, HKEY root) {
  HKEY key = nullptr;
  // Probes write access by creating or opening the owner's key with KEY_WRITE; a key created here
  // remains in the registry.
  const LONG status = RegCreateKeyExW(root, SectionKey(owner, L"").c_str(), 0, nullptr,
                                      REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
  // The handle is held only so that it is closed on return.
  const LSRegKey created(status == ERROR_SUCCESS ? key : nullptr);
  if (canWrite) *canWrite = status == ERROR_SUCCESS;
  // The outcome is reported through canWrite; the return value is true in every case.
  return true;
}

bool TOstrelReg::DoGetUserConfigXML(TLSOwner* owner, TUserConfigXML* record, const wchar_t* fileName,
                                    bool reload) {
  if (!owner) return false;
  // Skips the read when a configuration is already loaded, no reload is asked for and the caller
  // wants no record.
  if (owner->IsUserConfigLoaded() && !reload && !record) return true;
  TLSTrace* log = owner->Trace();
  const std::wstring path =
      KVRUserDataFolder(owner) + L"\\" + (fileName && *fileName ? fileName : L"UserConfig.XML");

  TLSUserConfig config;
  bool fromFile = false;
  std::string content;
  DWORD error = 0;
  // A missing file or folder silently means defaults. Any other read error, and any document that
  // fails ApplyUserConfig, is logged and also gives defaults.
  if (ReadSmallFile(path, &content, &error)) {
    const auto doc = ambrel::ParseFlatXml(content);
    // Parsed into a scratch object so that a half-applied document never reaches config.
    TLSUserConfig parsed;
    if (doc && ApplyUserConfig(*doc, &parsed)) {
      config = parsed;
      fromFile = true;
    } else {
      LS_TRACE_LOG(log, 3, "DoGetUserConfigXML: %s is not a valid configuration; defaults used",
                   LSU8(path).c_str());
    }
  } else if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
    LS_TRACE_LOG(log, 3, "DoGetUserConfigXML: %s unreadable (%lu); defaults used", LSU8(path).c_str(), error);
  }
  // The owner's configuration is replaced in every case, so a reload after the file was damaged or
  // deleted drops the earlier values for defaults.
  owner->SetUserConfig(config, true);
  if (record) {
    record->config = config;
    // fromFile tells the caller whether the values came from the file or are defaults.
    record->fromFile = fromFile;
  }
  return true;
}

namespace {

// Writes one entry of the user configuration file (value none: removes it),
// keeping its other entries. A damaged file is not overwritten.
bool SetUserConfigEntry(TLSOwner* owner, const wchar_t* fileName, const char* name,
                        const std::optional<std::string>& value, const wchar_t* operation) {
  // The folder is made when it is looked up.
  const std::wstring path =
      KVRUserDataFolder(owner) + L"\\" + (fileName && *fileName ? fileName : L"UserConfig.XML");
  // Starting document for a file that does not exist yet.
  ambrel::FlatXml doc{"UserConfig", {}};
  std::string content;
  DWORD error = 0;
  bool ok = true;
  if (ReadSmallFile(path, &content, &error)) {
    const auto parsed = ambrel::ParseFlatXml(content);
    TLSUserConfig check;
    // The existing file is validated with a throwaway config before anything is written.
    ok = parsed && ApplyUserConfig(*parsed, &check);
    if (ok)
      doc = *parsed;
    else
      error = ERROR_FILE_CORRUPT;  // the user's own edits stay for them to mend
  } else {
    // Only a missing file or folder lets the write go ahead from an empty document; other read
    // errors keep their code for the report.
    ok = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  if (ok) {
    if (value) {
      // Set adds the entry or replaces its value; a null value instead removes every entry of that
      // name.
      doc.Set(name, *value);
    } else {
      std::erase_if(doc.items, [name](const auto& item) { return item.first == name; });
    }
    const std::string text = ambrel::WriteFlatXml(doc);
    // Written through an atomic file, where Open, Write and Commit must all succeed; error takes
    // GetLastError after the step that failed.
    TLSAtomicFile file(path, false);
    ok = file.Open() && file.Write(text.data(), text.size()) && file.Commit();
    if (!ok) error = GetLastError();
  }
  // Every failure is reported with this line's number and the caller's operation text.
  if (!ok) SetDefError(owner->ErrHandler(), false, L"OstrelReg", __LINE__, error, operation);
  return ok;
}

}  // namespace

bool TOstrelReg::DoSetUserTraceLevel(TLSOwner* owner, int level, const wchar_t* fileName) {
  if (!owner) return false;
  // Levels outside 0 to 9 are refused here because the reader would reject the whole file for
  // them.
  if (level < 0 || level > 9) {
    SetDefError(owner->ErrHandler(), false, L"OstrelReg", __LINE__, ERROR_INVALID_PARAMETER,
                L"TOstrelReg::DoSetUserTraceLevel failed!");
    return false;
  }
  if (!SetUserConfigEntry(owner, fileName, "TraceLevel", std::to_string(level),
                          L"TOstrelReg::DoSetUserTraceLevel failed!")) {
    return false;
  }
  // The in-memory configuration changes only after the file write succeeded.
  TLSUserConfig config = owner->UserConfig();
  config.traceLevel = level;
  owner->SetUserConfig(config, true);
  return true;
}

bool TOstrelReg::DoSetUserLanguage(TLSOwner* owner, const std::wstring& code, const wchar_t* fileName) {
  if (!owner) return false;
  if (code.size() > 8) {
    SetDefError(owner->ErrHandler(), false, L"OstrelReg", __LINE__, ERROR_INVALID_PARAMETER,
                L"TOstrelReg::DoSetUserLanguage failed!");
    return false;
  }
  // An empty code removes the entry, since an empty Language would make the file fail its check.
  const std::optional<std::string> value = code.empty() ? std::nullopt : std::optional(LSU8(code));
  if (!SetUserConfigEntry(owner, fileName, "Language", value, L"TOstrelReg::DoSetUserLanguage failed!")) {
    return false;
  }
  TLSUserConfig config = owner->UserConfig();
  // The owner keeps the wide code as given, even when it is empty.
  config.language = code;
  owner->SetUserConfig(config, true);
  return true;
}

// Read in the hive of the user the thread runs as, like the box root: the
// service wipes a user's plain files at that user's level.
int TOstrelReg::KVRGetWipeLevel(TLSOwner* owner) {
  LSRegKey hive = TLSReg::OpenCurrentUserHive(KEY_READ);
  // LS_WIPE_THREE is the result when the hive cannot be opened or the value is absent.
  DWORD level = LS_WIPE_THREE;
  if (!hive || !TLSReg(owner).GetNumber(hive.get(), SectionKey(owner, KVR_SECTION_SETTINGS), kWipeLevelValue,
                                        &level)) {
    return LS_WIPE_THREE;
  }
  // DWORD is unsigned, so only the upper bound needs clamping: a stored 12 reads as 7.
  return level > kMaxWipeLevel ? kMaxWipeLevel : static_cast<int>(level);
}

bool TOstrelReg::KVRSetWipeLevel(TLSOwner* owner, int level) {
  // Only 0 to 7 are written. The write goes to HKEY_CURRENT_USER, while the reader uses the thread
  // user's hive.
  if (level < 0 || level > kMaxWipeLevel) return false;
  return TLSReg(owner).SetNumber(HKEY_CURRENT_USER, SectionKey(owner, KVR_SECTION_SETTINGS), kWipeLevelValue,
                                 static_cast<DWORD>(level));
}

bool TOstrelReg::DoClientRemove(TLSOwner* owner) {
  const std::wstring key = SectionKey(owner, L"");
  // With no owner key nothing is deleted and false is returned.
  return !key.empty() && TLSReg(owner).DelRegKey(HKEY_CURRENT_USER, key);
}

bool TOstrelReg::GetSkin(TLSOwner* owner, TLSSkin* skin) {
  if (!skin) return false;
  *skin = TLSSkin{};
  TLSReg reg(owner);
  const std::wstring key = SectionKey(owner, kSkinSection);
  struct Field {
    const wchar_t* name;
    COLORREF* colour;
  };
  const Field fields[] = {
      {L"Window", &skin->clrWindow},
      {L"Text", &skin->clrText},
      {L"TextDisabled", &skin->clrTextDisabled},
      {L"ListText", &skin->clrListText},
      {L"Frame", &skin->clrFrame},
      {L"Panel", &skin->clrPanel},
      {L"PanelSub", &skin->clrPanelSub},
      {L"Accent", &skin->clrAccent},
  };
  for (const Field& field : fields) {
    DWORD value = 0;
    // Only values that fit 24 bits are taken as RGB colours; 0x1000000 or more keeps the default.
    if (reg.GetNumber(HKEY_CURRENT_USER, key, field.name, &value) && value <= 0xFFFFFF) {
      *field.colour = value;
    }
  }
  DWORD width = 0;
  // Border widths above 8 keep the default.
  if (reg.GetNumber(HKEY_CURRENT_USER, key, L"BorderWidth", &width) && width <= 8) {
    skin->borderWidth = static_cast<int>(width);
  }
  return true;
}

bool TOstrelReg::KVRGetRegOptDef(TLSOwner* owner, const std::wstring& section, const std::wstring& name,
                                 bool def, int area) {
  // Goes through the number reader, so an absent option is stored as 1 or 0 and any non-zero
  // number reads as true.
  return KVRGetRegNumDef(owner, section, name, def ? 1 : 0, area) != 0;
}

DWORD TOstrelReg::KVRGetRegNumDef(TLSOwner* owner, const std::wstring& section, const std::wstring& name,
                                  DWORD def, int area) {
  TLSReg reg(owner);
  DWORD value = 0;
  if (reg.GetNumber(AreaRoot(area), SectionKey(owner, section), name, &value)) return value;
  // Written so that the user finds it; a write that is not allowed changes nothing.
  TLSReg(nullptr).SetNumber(AreaRoot(area), SectionKey(owner, section), name, def);
  // def is returned whether or not the write succeeded.
  return def;
}

bool TOstrelReg::KVRGetRegOptKillSave(TLSOwner* owner, int* level) {
  if (!owner || !level) return false;
  DWORD stored = 0;
  // KILLSAVE in the crypt section takes precedence and is clamped to 7; without it the general
  // wipe level applies.
  if (TLSReg(owner).GetNumber(HKEY_CURRENT_USER, SectionKey(owner, KVR_SECTION_CRYPT), L"KILLSAVE",
                              &stored)) {
    *level = stored > kMaxWipeLevel ? kMaxWipeLevel : static_cast<int>(stored);
  } else {
    *level = KVRGetWipeLevel(owner);
  }
  return true;
}

bool TOstrelReg::KVRGetRegOptKVRDriveWipeLevel(TLSOwner* owner, int* level) {
  if (!owner || !level) return false;
  // An absent DRIVEWIPELEVEL is stored as 1; larger stored values are clamped to 7.
  const DWORD stored = KVRGetRegNumDef(owner, KVR_SECTION_CRYPT, L"DRIVEWIPELEVEL", 1);
  *level = stored > kMaxWipeLevel ? kMaxWipeLevel : static_cast<int>(stored);
  return true;
}

bool TOstrelReg::KVRGetRegOptExecuteCryptAsThread(TLSOwner* owner) {
  // Defaults to true, which is stored when the value is absent.
  return KVRGetRegOptDef(owner, KVR_SECTION_CRYPT, L"EXECUTE_AS_THREAD", true);
}

int TOstrelReg::KVRGetRegOptCryptThreadPriority(TLSOwner* owner) {
  // Negative priorities are stored as two's complement and come back negative through the int
  // cast: 0xFFFFFFFE gives -2, THREAD_PRIORITY_LOWEST. Anything outside LOWEST to HIGHEST, such as
  // 15, gives THREAD_PRIORITY_NORMAL.
  const int value = static_cast<int>(KVRGetRegNumDef(owner, KVR_SECTION_CRYPT, L"THREAD_PRIORITY",
                                                     static_cast<DWORD>(THREAD_PRIORITY_NORMAL)));
  return value >= THREAD_PRIORITY_LOWEST && value <= THREAD_PRIORITY_HIGHEST ? value : THREAD_PRIORITY_NORMAL;
}

DWORD TOstrelReg::KVRGetEncAlgByReg(TLSOwner* owner, const std::wstring& section, const std::wstring& name,
                                    DWORD* keyLength, bool* unknown) {
  // The algorithms this installation can carry out, with their key lengths:
  // 107 with one password; 109 to 111 the same cipher with a four-eye password
  // (two people, each with a password of their own).
  struct Known {
    DWORD id, keyLength;
  };
  static constexpr Known kKnown[] = {{107, 32}, {109, 32}, {110, 32}, {111, 32}};
  DWORD id = 0;
  // A missing value and an id outside the table both end in the unknown branch: 0 is returned,
  // keyLength becomes 0 and unknown true. A stored 110 returns 110 with keyLength 32.
  const bool stored = TLSReg(owner).GetNumber(HKEY_CURRENT_USER, SectionKey(owner, section), name, &id);
  for (const Known& known : kKnown) {
    if (stored && known.id == id) {
      if (keyLength) *keyLength = known.keyLength;
      if (unknown) *unknown = false;
      return id;
    }
  }
  if (keyLength) *keyLength = 0;
  if (unknown) *unknown = true;
  return 0;
}

// The control path is the user data folder itself.
std::wstring TOstrelReg::KVRGetOstrelCTRLPath(TLSOwner* owner) { return KVRUserDataFolder(owner); }
