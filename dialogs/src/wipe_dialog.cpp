/*
 * Builds and runs the wipe dialog in three modes: files, free space and whole drives.
 * RunWipeDialog takes a copy of the engine that SetWipeEngine stored under a mutex, and MakePlan
 * turns the selection into targets, refusals, drives and list text. Ask gets a Choice from the
 * installed answer provider or from a modal dialog built from a template, and Acceptable checks it
 * against the plan. Wipe then calls the engine's callbacks through a Run, whose sink drives the
 * progress form and collects failures. Refusals and failures are shown in a report at the end, and
 * the first error becomes the last error.
 */
#include "wipe_dialog.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <optional>

#include <commctrl.h>

#include "dialog_support.h"
#include "template.h"
#include "texts.h"
#include "tool_dialogs.h"

extern "C" {
KVRDlgProgress* WINAPI KVRDlgProgressCreate();
int WINAPI KVRDlgProgressSetState(KVRDlgProgress* form, HWND parent, const KVRDlgUpdateData* data, int open,
                                  int kind);
int WINAPI KVRDlgProgressUpdate(KVRDlgProgress* form, const KVRDlgUpdateData* data, int* cancelled);
void WINAPI KVRDlgProgressFree(KVRDlgProgress* form);
int WINAPI KVRDlgShowReport(HWND parent, const wchar_t* title, const wchar_t* intro, const wchar_t* report);
}

namespace kvrdlg {
namespace {

// Guards g_engine; readers take a copy, so the engine's callbacks run without the lock held.
std::mutex g_engineMutex;
// Empty until SetWipeEngine is given an engine of the expected size.
std::optional<KVRDlgWipeEngine> g_engine;

// The offered pass counts, in order; the passes combo box's index i stands for kLevels[i].
constexpr int kLevels[] = {1, 3, 7};

const wchar_t* Title() { return Text(LSText::WIPE_TITLE); }

// One pass has its own wording; other counts fill the count into the plural text.
std::wstring LevelName(int passes) {
  return passes == 1 ? Text(LSText::DLG_WIPE_ONE_PASS)
                     : Text(LSText::DLG_WIPE_PASSES, {std::to_wstring(passes)});
}

// Layout in dialog units.
constexpr short kWidth = 300;
constexpr short kContent = kWidth - 2 * kMargin;
constexpr short kListHeight = 90;
constexpr short kLabel = 60;
constexpr short kAdminButtonWidth = 150;
// Control id of the static placeholder that MakeList replaces with the list view.
constexpr int kListPlace = 1690;

// Trailing separators beyond three characters are stripped first, so "C:", "C:\" and "C:\\" count
// as roots, while "C:\x" or a UNC path does not.
bool IsDriveRoot(const std::wstring& path) {
  std::wstring p = path;
  while (p.size() > 3 && (p.back() == L'\\' || p.back() == L'/')) p.pop_back();
  return (p.size() == 2 || (p.size() == 3 && (p[2] == L'\\' || p[2] == L'/'))) && p[1] == L':' &&
         std::iswalpha(p[0]);
}

// The drive letter is upper-cased so that roots match the drive list built from 'A' upward:
// "d:\a\b" gives "D:\", and a path without a drive letter gives empty.
std::wstring RootOf(const std::wstring& path) {
  return path.size() >= 2 && path[1] == L':'
             ? std::wstring{static_cast<wchar_t>(std::towupper(path[0])), L':', L'\\'}
             : std::wstring();
}

// Network, optical and unknown drives are not local here.
bool IsLocalDrive(const std::wstring& root) {
  const UINT type = GetDriveTypeW(root.c_str());
  return type == DRIVE_FIXED || type == DRIVE_REMOVABLE || type == DRIVE_RAMDISK;
}

// Sizes and counts of a selection entry; links count as files of no size and are never entered.
void Count(const std::wstring& path, uint64_t* files, uint64_t* bytes) {
  // Adds to *files and *bytes without resetting them; callers start both at zero. An entry whose
  // attributes cannot be read adds nothing.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return;
  if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    ++*files;
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      *bytes += (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return;
  }
  // An explicit stack of folders instead of recursion; folders that cannot be listed are skipped,
  // so the counts can be low but never stop the walk.
  std::vector<std::wstring> folders{path};
  while (!folders.empty()) {
    const std::wstring folder = folders.back();
    folders.pop_back();
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      if (!std::wcscmp(found.cFileName, L".") || !std::wcscmp(found.cFileName, L"..")) continue;
      const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !link) {
        folders.push_back(folder + L"\\" + found.cFileName);
      } else {
        ++*files;
        if (!link) *bytes += (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
      }
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
}

// A null check or a zero answer means the path may be wiped and gives an empty string; a refusal
// without a reason gets the generic refusal text.
std::wstring Refusal(int(WINAPI* check)(void*, const wchar_t*, wchar_t*, int), void* context,
                     const std::wstring& path) {
  wchar_t why[1024] = L"";
  return check && check(context, path.c_str(), why, 1024)
             ? std::wstring(why[0] ? why : Text(LSText::WIPE_REFUSED))
             : std::wstring();
}

// "E:\ USBSTICK" and "2.1 GB free".
std::wstring DriveName(const std::wstring& root) {
  wchar_t label[MAX_PATH + 1] = L"";
  if (!GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0))
    label[0] = L'\0';
  return label[0] ? root + L" " + label : root;
}

// If the free space cannot be read, available stays zero and the text shows "0 bytes".
std::wstring FreeText(const std::wstring& root) {
  ULARGE_INTEGER available{};
  GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr);
  return Text(LSText::WIPE_FREE, {FormatSize(available.QuadPart)});
}

std::wstring DriveLine(const std::wstring& root) { return DriveName(root) + L" (" + FreeText(root) + L")"; }

// One row of the dialog's list: an entry or a drive, its size, and a note.
struct ListRow {
  std::wstring name, size, note;
  bool path = false;  // name is a path: the list shows its last part and its folder apart
};

// What the dialog shows and what a wipe will do.
struct Plan {
  // kWipeFiles, kWipeFreeSpace or kWipeDrives; every other value takes the drives branch of
  // MakePlan.
  int mode = kWipeFiles;
  std::vector<std::wstring> targets;  // entries or drive roots
  std::vector<std::wstring> refused;  // lines "path: why"
  std::vector<std::wstring> drives;   // free space: the drives to choose from
  std::wstring proposed;              // free space: the drive shown first
  std::wstring confirmation;          // drives: the text to type for a whole-drive wipe (empty: not offered)
  std::wstring wholeNote;             // drives: why the whole-drive wipe is not offered
  bool adminHandOff = false;          // drives: the administrative program may wipe them whole
  std::vector<ListRow> rows;          // what the list shows
  std::wstring intro, list, total;    // list: the rows as text, one a line
};

// In files mode each entry is checked by the engine and counted; refused entries are still listed,
// with their reason. Free-space mode lists every local drive and proposes the drive of the first
// file, or else the first drive. Drives mode keeps one target per distinct local root, and any
// refusal reason in wholeNote withdraws the whole-drive offer for every drive.
Plan MakePlan(const KVRDlgWipeEngine& engine, const std::vector<std::wstring>& files, int mode) {
  Plan plan;
  plan.mode = mode;
  uint64_t count = 0, bytes = 0;
  if (mode == kWipeFiles) {
    for (const std::wstring& file : files) {
      std::wstring why = Refusal(engine.refused, engine.context, file);
      // A drive root given as an entry is refused, so whole drives are only wiped through drives
      // mode.
      if (why.empty() && IsDriveRoot(file)) why = Text(LSText::WIPE_IS_WHOLE_DRIVE, {file});
      if (!why.empty()) {
        plan.refused.push_back(why);
        plan.rows.push_back({file, L"", Text(LSText::WIPE_NOT_WIPED, {why}), true});
        continue;
      }
      uint64_t entryFiles = 0, entryBytes = 0;
      Count(file, &entryFiles, &entryBytes);
      plan.targets.push_back(file);
      plan.rows.push_back({file, FormatSize(entryBytes), L"", true});
      count += entryFiles;
      bytes += entryBytes;
    }
    plan.intro = Text(LSText::WIPE_FILES_INTRO);
    plan.total = count == 1 ? Text(LSText::WIPE_TOTAL_ONE, {FormatSize(bytes)})
                            : Text(LSText::WIPE_TOTAL, {std::to_wstring(count), FormatSize(bytes)});
  } else if (mode == kWipeFreeSpace) {
    // Each letter is asked: a drive mapped since the system last listed its drives counts too.
    for (int i = 0; i < 26; ++i) {
      // All 26 letters are tried, not just a drive bitmask.
      const std::wstring root{static_cast<wchar_t>(L'A' + i), L':', L'\\'};
      if (IsLocalDrive(root)) plan.drives.push_back(root);
    }
    // A proposed root missing from the drive list (for example a network drive) selects nothing,
    // so OK stays disabled until a drive is picked.
    plan.proposed = files.empty() ? std::wstring() : RootOf(files.front());
    if (plan.proposed.empty() && !plan.drives.empty()) plan.proposed = plan.drives.front();
    for (const std::wstring& drive : plan.drives)
      plan.rows.push_back({DriveName(drive), FreeText(drive), L""});
    plan.intro = Text(LSText::WIPE_FREE_SPACE_INTRO);
  } else {
    std::vector<std::wstring> confirmations;
    for (const std::wstring& file : files) {
      const std::wstring root = RootOf(file);
      // Only paths with a drive letter count, and "C:\a" and "c:\b" give a single target, because
      // RootOf upper-cases the letter.
      if (root.empty() || std::find(plan.targets.begin(), plan.targets.end(), root) != plan.targets.end())
        continue;
      if (!IsLocalDrive(root)) {
        plan.refused.push_back(Text(LSText::WIPE_NOT_LOCAL, {root}));
        plan.rows.push_back({root, L"", Text(LSText::WIPE_NOT_WIPED, {plan.refused.back()})});
        continue;
      }
      plan.targets.push_back(root);
      const std::wstring why = Refusal(engine.driveRefused, engine.context, root);
      plan.rows.push_back({DriveName(root), FreeText(root), why});
      if (!why.empty()) plan.wholeNote += why + L" ";
      wchar_t text[MAX_PATH + 8] = L"";
      // Drives for which the engine gives no confirmation text add nothing to the text the user
      // must type.
      if (engine.driveConfirmation &&
          engine.driveConfirmation(engine.context, root.c_str(), text, MAX_PATH + 8))
        confirmations.push_back(text);
    }
    // Without an engine that wipes whole drives, the hand-off to the administrative program is
    // offered only when no drive was refused, there are targets, and that callback exists.
    if (!engine.wipeDrive) {
      // Here the drives are only checked; the administrative program wipes them.
      plan.adminHandOff = plan.wholeNote.empty() && !plan.targets.empty() && engine.wipeDrivesAsAdmin;
      if (!plan.adminHandOff && plan.wholeNote.empty()) plan.wholeNote = Text(LSText::WIPE_WHOLE_ADMIN_ONLY);
    }
    // The confirmation joins every drive's text: "A1" and "B2" give "A1, B2", and the user must
    // type all of it.
    if (plan.wholeNote.empty() && !plan.targets.empty()) {
      for (const std::wstring& c : confirmations)
        plan.confirmation += (plan.confirmation.empty() ? L"" : L", ") + c;
    }
    plan.intro = Text(LSText::WIPE_DRIVES_INTRO);
    // The intro ends with either the whole-drive offer, the administrative offer, or, when no
    // engine wipes whole drives, the reason none is offered.
    if (!plan.confirmation.empty())
      plan.intro += L" " + Text(LSText::WIPE_WHOLE_OFFER, {plan.confirmation});
    else if (plan.adminHandOff)
      plan.intro += std::wstring(L" ") + Text(LSText::WIPE_WHOLE_AS_ADMIN_OFFER);
    else if (!engine.wipeDrive)
      plan.intro += L" " + plan.wholeNote;
  }
  // Each row becomes a line of its name, then its size and note after tabs, skipping the empty
  // ones.
  for (const ListRow& row : plan.rows) {
    plan.list += row.name;
    for (const std::wstring* more : {&row.size, &row.note}) {
      if (!more->empty()) plan.list += L"\t" + *more;
    }
    plan.list += L"\r\n";
  }
  return plan;
}

struct Choice {
  // The pass count; RunWipeDialog starts it at the engine's level before asking.
  int level = 1;
  std::wstring drive;
  std::wstring typed;
  bool asAdmin = false;  // drives: handed to the administrative program
};

// The index of the smallest offered level at or above level: 2 gives index 1 (three passes), 0 or
// less gives 0, and anything above 7 gives 2.
int LevelIndex(int level) {
  for (int i = 0; i < 3; ++i) {
    if (level <= kLevels[i]) return i;
  }
  return 2;
}

// Equal lengths and per-character comparison after towupper, so case is ignored.
bool SameText(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towupper(x) == std::towupper(y);
         });
}

// What the dialog may take: a level it offers, a drive of its list, a typed
// confirmation only where one is offered.
bool Acceptable(const Plan& plan, Choice& choice) {
  // Changes choice as it checks: the level is raised to an offered one (5 becomes 7), and a
  // free-space drive is cut to its root ("e:\x" becomes "E:\") before it is looked up in the
  // plan's list.
  choice.level = kLevels[LevelIndex(choice.level)];
  if (plan.mode == kWipeFreeSpace) {
    choice.drive = RootOf(choice.drive);
    return std::find(plan.drives.begin(), plan.drives.end(), choice.drive) != plan.drives.end();
  }
  if (choice.asAdmin) return plan.adminHandOff;
  // An empty typed text means no whole-drive wipe, so the drives only get their free space wiped.
  if (plan.mode == kWipeDrives && !choice.typed.empty())
    return !plan.confirmation.empty() && SameText(choice.typed, plan.confirmation);
  return true;
}

int AskProvider(KVRDlgAnswerFn provider, void* context, const Plan& plan, Choice& choice) {
  // The buffers hold MAX_PATH + 1 characters while capacity says MAX_PATH, leaving room for the
  // terminating zero.
  std::vector<wchar_t> drive(MAX_PATH + 1, L'\0'), typed(MAX_PATH + 1, L'\0');
  KVRDlgRequest request{};
  request.size = sizeof request;
  request.kind = KVRDLG_KIND_WIPE;
  request.title = Title();
  request.prompt = plan.intro.c_str();
  request.errorText = L"";
  request.report = plan.list.c_str();
  request.options = plan.mode;
  request.answer = choice.level;
  request.startFolder = plan.proposed.c_str();
  request.folder = drive.data();
  request.password = typed.data();
  request.capacity = MAX_PATH;
  // The level goes out in answer and the mode in options; any result other than OK or cancel
  // becomes KVRDLG_ERROR, and what the provider answers is checked afterwards by Acceptable.
  const int result = provider(context, &request);
  if (result != KVRDLG_OK) return result == KVRDLG_CANCEL ? KVRDLG_CANCEL : KVRDLG_ERROR;
  choice.level = request.answer;
  choice.drive = drive.data();
  choice.typed = typed.data();
  choice.asAdmin = (request.fileFlags & KVRDLG_WIPE_AS_ADMIN) != 0;
  return KVRDLG_OK;
}

// The list view in place of the placeholder: name, size and note columns.
void MakeList(HWND dialog, const std::vector<ListRow>& rows) {
  // Without the placeholder (free-space mode has none) no list is made. The list is created before
  // the placeholder is destroyed, then placed after the intro in the tab order.
  HWND place = GetDlgItem(dialog, kListPlace);
  if (!place) return;
  RECT box{};
  GetWindowRect(place, &box);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&box), 2);
  HWND list =
      CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                      WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_NOSORTHEADER | LVS_SHOWSELALWAYS,
                      box.left, box.top, box.right - box.left, box.bottom - box.top, dialog,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(KVRDLG_ID_WIPE_LIST)), nullptr, nullptr);
  DestroyWindow(place);
  if (!list) return;
  SendMessageW(list, WM_SETFONT, SendMessageW(dialog, WM_GETFONT, 0, 0), FALSE);
  ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  SetWindowPos(list, GetDlgItem(dialog, KVRDLG_ID_WIPE_INTRO), 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // The scroll bar's width and a small margin are taken off, so the columns fit without a
  // horizontal scroll bar.
  const int width = box.right - box.left - GetSystemMetrics(SM_CXVSCROLL) - 4;
  const bool notes =
      std::any_of(rows.begin(), rows.end(), [](const ListRow& row) { return !row.note.empty(); });
  const bool paths = std::any_of(rows.begin(), rows.end(), [](const ListRow& row) { return row.path; });
  struct Column {
    const wchar_t* title;
    int percent, format;
  };
  std::vector<Column> columns = {{Text(LSText::TXT_FILENAME), 30, LVCFMT_LEFT}};
  if (paths) columns.push_back({Text(LSText::WIPE_COL_IN_FOLDER), 35, LVCFMT_LEFT});
  columns.push_back({Text(LSText::TXT_SIZE), 15, LVCFMT_RIGHT});
  if (notes) columns.push_back({Text(LSText::WIPE_COL_NOTE), 40, LVCFMT_LEFT});
  int percents = 0;
  for (const Column& c : columns) percents += c.percent;
  for (size_t i = 0; i < columns.size(); ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    column.pszText = const_cast<wchar_t*>(columns[i].title);
    // Widths are shares of the total percent: with all four columns the sum is 120, so a width of
    // 600 gives 150, 175, 75 and 200.
    column.cx = width * columns[i].percent / percents;
    column.fmt = columns[i].format;
    ListView_InsertColumn(list, static_cast<int>(i), &column);
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const ListRow& row = rows[i];
    // A path row shows its last part and its folder apart: "C:\a\b.txt" gives "b.txt" and "C:\a";
    // a name ending in a separator, such as "C:\", is not split.
    const size_t cut = row.path ? row.name.find_last_of(L"\\/") : std::wstring::npos;
    const bool split = cut != std::wstring::npos && cut + 1 < row.name.size();
    std::wstring cells[] = {split ? row.name.substr(cut + 1) : row.name,
                            split ? row.name.substr(0, cut) : L"", row.size, row.note};
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(i);
    item.pszText = cells[0].data();
    const int at = ListView_InsertItem(list, &item);
    // Counts along the optional columns, so each text lands in the column actually made.
    int column = 1;
    if (paths) ListView_SetItemText(list, at, column++, cells[1].data());
    ListView_SetItemText(list, at, column++, cells[2].data());
    if (notes) ListView_SetItemText(list, at, column, cells[3].data());
  }
}

// The window.
struct DialogState {
  const Plan* plan;
  Choice* choice;
  HWND parent;
};

// The state pointer that WM_INITDIALOG stored; null before that message.
DialogState* State(HWND dialog) {
  return reinterpret_cast<DialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

std::wstring ItemText(HWND dialog, int id) {
  // The edit's length is read first so the buffer fits the whole text and its terminator.
  const int length = GetWindowTextLengthW(GetDlgItem(dialog, id));
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  GetDlgItemTextW(dialog, id, text.data(), length + 1);
  text.resize(static_cast<size_t>(length));
  return text;
}

// OK needs the "sure" box ticked where there is one, a selected drive in free-space mode, and,
// while the whole-drive box is ticked, a typed text matching the confirmation; outside free-space
// mode there must also be a target. The typed field is enabled only while the whole-drive box is
// ticked.
void UpdateOk(HWND dialog) {
  const DialogState* state = State(dialog);
  bool ok = !GetDlgItem(dialog, KVRDLG_ID_WIPE_SURE) || IsDlgButtonChecked(dialog, KVRDLG_ID_WIPE_SURE);
  if (state->plan->mode == kWipeFreeSpace)
    ok = ok && SendDlgItemMessageW(dialog, KVRDLG_ID_WIPE_DRIVE, CB_GETCURSEL, 0, 0) != CB_ERR;
  if (IsDlgButtonChecked(dialog, KVRDLG_ID_WIPE_WHOLE)) {
    EnableWindow(GetDlgItem(dialog, KVRDLG_ID_WIPE_TYPED), TRUE);
    ok = ok && SameText(ItemText(dialog, KVRDLG_ID_WIPE_TYPED), state->plan->confirmation);
  } else if (GetDlgItem(dialog, KVRDLG_ID_WIPE_TYPED)) {
    EnableWindow(GetDlgItem(dialog, KVRDLG_ID_WIPE_TYPED), FALSE);
  }
  EnableWindow(GetDlgItem(dialog, IDOK),
               ok && (state->plan->mode == kWipeFreeSpace || !state->plan->targets.empty()));
}

// Lays the controls out top to bottom, moving y down after each; which controls are added depends
// on the mode and on what the plan offers. The intro gets 8 dialog units per line, and the final
// height is y plus the button row and a margin.
std::vector<WORD> BuildTemplate(const Plan& plan, int introLines, bool hasParent) {
  DialogTemplate t = DialogTemplate::Modal(KVRDLG_CLASS_WIPE, Title(), hasParent);
  short y = kMargin;
  const short introHeight = static_cast<short>(8 * introLines);
  t.Add(Control::Static, KVRDLG_ID_WIPE_INTRO, plan.intro, SS_LEFT | SS_NOPREFIX, kMargin, y, kContent,
        introHeight);
  y += introHeight + 5;
  if (plan.mode != kWipeFreeSpace) {
    // Where the list goes: a list view, made when the dialog opens.
    t.Add(Control::Static, kListPlace, L"", SS_LEFT, kMargin, y, kContent, kListHeight);
    y += kListHeight + 4;
  }
  if (plan.mode == kWipeFiles) {
    t.Add(Control::Static, -1, Text(LSText::WIPE_IN_TOTAL, {plan.total}), SS_LEFT | SS_NOPREFIX, kMargin, y,
          kContent, 8);
    y += 8 + 6;
  }
  if (plan.mode == kWipeFreeSpace) {
    t.Add(Control::Static, -1, Text(LSText::WIPE_DRIVE_LABEL), SS_LEFT, kMargin, y + 2, kLabel, 8);
    t.Add(Control::ComboBox, KVRDLG_ID_WIPE_DRIVE, L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP,
          kMargin + kLabel, y, kContent - kLabel, 120);
    y += 18;
  }
  t.Add(Control::Static, -1, Text(LSText::WIPE_OVERWRITE_LABEL), SS_LEFT, kMargin, y + 2, kLabel, 8);
  t.Add(Control::ComboBox, KVRDLG_ID_WIPE_PASSES, L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP,
        kMargin + kLabel, y, 90, 80);
  y += 18;
  if (plan.mode == kWipeDrives && !plan.confirmation.empty()) {
    t.Add(Control::Button, KVRDLG_ID_WIPE_WHOLE, Text(LSText::WIPE_WHOLE_CHECK), BS_AUTOCHECKBOX | WS_TABSTOP,
          kMargin, y, kContent, 10);
    y += 14;
    t.Add(Control::Static, -1, Text(LSText::WIPE_TYPE_TO_CONFIRM, {plan.confirmation}), SS_LEFT | SS_NOPREFIX,
          kMargin, y + 2, 130, 8);
    t.Add(Control::Edit, KVRDLG_ID_WIPE_TYPED, L"", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, kMargin + 134, y,
          kContent - 134, 12);
    y += 18;
  }
  if (plan.adminHandOff) {
    t.Add(Control::Button, KVRDLG_ID_WIPE_AS_ADMIN, Text(LSText::WIPE_AS_ADMIN_BUTTON),
          BS_PUSHBUTTON | WS_TABSTOP, kMargin, y, kAdminButtonWidth, kButtonHeight);
    y += kButtonHeight + 6;
  }
  if (plan.mode == kWipeFiles) {
    t.Add(Control::Button, KVRDLG_ID_WIPE_SURE, Text(LSText::WIPE_SURE), BS_AUTOCHECKBOX | WS_TABSTOP,
          kMargin, y, kContent, 10);
    y += 16;
  }
  t.AddButtonRow(kWidth, y,
                 {{IDOK, Text(LSText::WIPE_BUTTON), BS_DEFPUSHBUTTON}, {IDCANCEL, Text(LSText::DLG_CANCEL)}});
  return t.Build(kWidth, static_cast<short>(y + kButtonHeight + kMargin));
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      // Stored first, because MakeList and UpdateOk read the state through it.
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      const DialogState* state = State(dialog);
      const Plan& plan = *state->plan;
      if (!plan.rows.empty()) MakeList(dialog, plan.rows);
      for (const int level : kLevels)
        SendDlgItemMessageW(dialog, KVRDLG_ID_WIPE_PASSES, CB_ADDSTRING, 0,
                            reinterpret_cast<LPARAM>(LevelName(level).c_str()));
      SendDlgItemMessageW(dialog, KVRDLG_ID_WIPE_PASSES, CB_SETCURSEL, LevelIndex(state->choice->level), 0);
      for (size_t i = 0; i < plan.drives.size(); ++i) {
        SendDlgItemMessageW(dialog, KVRDLG_ID_WIPE_DRIVE, CB_ADDSTRING, 0,
                            reinterpret_cast<LPARAM>(DriveLine(plan.drives[i]).c_str()));
        if (plan.drives[i] == plan.proposed)
          SendDlgItemMessageW(dialog, KVRDLG_ID_WIPE_DRIVE, CB_SETCURSEL, i, 0);
      }
      UpdateOk(dialog);
      Center(dialog, state->parent);
      SetForegroundWindow(dialog);
      SetFocus(GetDlgItem(dialog, GetDlgItem(dialog, KVRDLG_ID_WIPE_SURE) ? KVRDLG_ID_WIPE_SURE : IDCANCEL));
      // FALSE because focus was set here: on the "sure" box in files mode, else on Cancel, never
      // on OK.
      return FALSE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case KVRDLG_ID_WIPE_SURE:
        case KVRDLG_ID_WIPE_WHOLE:
        case KVRDLG_ID_WIPE_DRIVE:
        case KVRDLG_ID_WIPE_TYPED:
          UpdateOk(dialog);
          return TRUE;
        case IDOK: {
          DialogState* state = State(dialog);
          const LRESULT level = SendDlgItemMessageW(dialog, KVRDLG_ID_WIPE_PASSES, CB_GETCURSEL, 0, 0);
          // With no selection the first level is used; the value is checked again later by
          // Acceptable.
          state->choice->level = kLevels[level == CB_ERR ? 0 : level];
          const LRESULT drive = SendDlgItemMessageW(dialog, KVRDLG_ID_WIPE_DRIVE, CB_GETCURSEL, 0, 0);
          if (drive != CB_ERR && static_cast<size_t>(drive) < state->plan->drives.size())
            state->choice->drive = state->plan->drives[static_cast<size_t>(drive)];
          // The typed text is taken only while the whole-drive box is ticked, so an empty typed
          // text later means a free-space wipe.
          if (IsDlgButtonChecked(dialog, KVRDLG_ID_WIPE_WHOLE))
            state->choice->typed = ItemText(dialog, KVRDLG_ID_WIPE_TYPED);
          EndDialog(dialog, kEndOk);
          return TRUE;
        }
        case KVRDLG_ID_WIPE_AS_ADMIN:
          // Ends at once; the other controls are not read, so the level stays as it was.
          State(dialog)->choice->asAdmin = true;
          EndDialog(dialog, kEndOk);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, kEndCancel);
          return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

int Ask(HMODULE module, HWND parent, const Plan& plan, Choice& choice) {
  // An installed provider answers in place of the dialog; a parent that is no longer a window is
  // dropped before the dialog is shown.
  if (const auto [provider, context] = AnswerProvider(); provider) {
    const int result = AskProvider(provider, context, plan, choice);
    if (result != KVRDLG_OK) return result;
  } else {
    if (parent && !IsWindow(parent)) parent = nullptr;
    RegisterDialogClass(module, KVRDLG_CLASS_WIPE);
    // A rough count of 80 characters a line: an intro of 170 characters gets 3 lines, 24 dialog
    // units.
    const int introLines = static_cast<int>(plan.intro.size() / 80) + 1;
    DialogState state{&plan, &choice, parent};
    const int result = RunModal(module, parent, BuildTemplate(plan, introLines, parent != nullptr),
                                DialogProc, reinterpret_cast<LPARAM>(&state));
    if (result != KVRDLG_OK) return result;
  }
  // Both answers, from a person or a provider, must pass Acceptable; one that does not gives
  // ERROR_INVALID_DATA.
  if (!Acceptable(plan, choice)) {
    SetLastError(ERROR_INVALID_DATA);
    return KVRDLG_ERROR;
  }
  return KVRDLG_OK;
}

// The wipe itself, with the library's progress form and the names of what stayed.
class Run {
 public:
  // The progress form may fail to be created; the wipe then runs without progress, and Step still
  // lets it go on.
  explicit Run(HWND parent) : form_(KVRDlgProgressCreate()) {
    data_.displayKind = 7;
    std::wcsncpy(data_.caption, Title(), 71);
    std::wcsncpy(data_.description, Text(LSText::WIPE_PROGRESS), 71);
    if (form_) KVRDlgProgressSetState(form_, parent, &data_, 1, 0);
    sink_.context = this;
    sink_.step = &Step;
    sink_.failed = &Failed;
  }
  ~Run() {
    if (form_) KVRDlgProgressFree(form_);
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const KVRDlgWipeSink* Sink() const { return &sink_; }
  const std::wstring& Report() const { return report_; }
  DWORD FirstError() const { return first_; }
  bool Stopped() const { return stopped_; }
  void Close() {
    // Closes the form before the report is shown.
    if (form_) KVRDlgProgressSetState(form_, nullptr, &data_, 0, 0);
  }
  // Items done before the current call (files of a selection).
  uint64_t offset = 0, total = 0;

 private:
  static int WINAPI Step(void* context, const wchar_t* item, unsigned long long done,
                         unsigned long long total) {
    Run* run = static_cast<Run*>(context);
    KVRDlgUpdateData& data = run->data_;
    data.updateType = 1;
    // With a total set (files mode) progress spans all entries: with entries of 10, 5 and 2 files
    // the total is 17, and step 2 of the second entry shows 12 of 17. Otherwise the engine's own
    // done and total are shown.
    data.current = run->total ? run->offset + done : done;
    data.maximum = run->total ? run->total : total;
    std::wcsncpy(data.fileName, item ? item : L"", 383);
    int cancelled = 0;
    if (run->form_) KVRDlgProgressUpdate(run->form_, &data, &cancelled);
    if (cancelled) run->stopped_ = true;
    // Zero tells the engine to stop; stopped_ lets Wipe tell a user's stop from a failure.
    return cancelled ? 0 : 1;
  }
  static void WINAPI Failed(void* context, const wchar_t* item, DWORD error) {
    Run* run = static_cast<Run*>(context);
    // Only the first error is kept for the result; every failure adds a line "item: message" to
    // the report.
    if (run->first_ == ERROR_SUCCESS) run->first_ = error;
    run->report_ += std::wstring(item ? item : L"") + L": " + SystemErrorText(error) + L"\r\n";
  }

  KVRDlgProgress* form_;
  KVRDlgUpdateData data_{};
  KVRDlgWipeSink sink_{};
  std::wstring report_;
  DWORD first_ = ERROR_SUCCESS;
  bool stopped_ = false;
};

// Files are counted twice: once to get the total for the progress, then per entry to move the
// offset after it. A failure that is not a stop goes on with the next target, its items having
// been reported through the sink. In drives mode a typed confirmation wipes each target whole,
// otherwise only its free space.
int Wipe(HWND parent, const KVRDlgWipeEngine& engine, const Plan& plan, const Choice& choice,
         std::wstring* report, DWORD* firstError) {
  Run run(parent);
  bool stopped = false;
  if (plan.mode == kWipeFiles) {
    for (const std::wstring& target : plan.targets) {
      uint64_t files = 0, bytes = 0;
      Count(target, &files, &bytes);
      run.total += files;
    }
    for (const std::wstring& target : plan.targets) {
      uint64_t files = 0, bytes = 0;
      Count(target, &files, &bytes);
      if (!engine.wipeEntry(engine.context, target.c_str(), choice.level, run.Sink()) &&
          (GetLastError() == ERROR_CANCELLED || run.Stopped())) {
        stopped = true;
        break;
      }
      run.offset += files;
    }
  } else {
    const std::vector<std::wstring> drives =
        plan.mode == kWipeFreeSpace ? std::vector<std::wstring>{choice.drive} : plan.targets;
    for (const std::wstring& drive : drives) {
      const bool whole = plan.mode == kWipeDrives && !choice.typed.empty();
      const int ok = whole ? engine.wipeDrive(engine.context, drive.c_str(), choice.level, run.Sink())
                           : engine.wipeFreeSpace(engine.context, drive.c_str(), choice.level, run.Sink());
      if (!ok && (GetLastError() == ERROR_CANCELLED || run.Stopped())) {
        stopped = true;
        break;
      }
    }
  }
  run.Close();
  *report = run.Report();
  *firstError = run.FirstError();
  return stopped ? KVRDLG_CANCEL : KVRDLG_OK;
}

}  // namespace

void SetWipeEngine(const KVRDlgWipeEngine* engine) {
  std::lock_guard lock(g_engineMutex);
  // A null engine or one of another size clears the stored one, and later dialogs fail with
  // ERROR_NOT_READY.
  if (engine && engine->size == sizeof(KVRDlgWipeEngine))
    g_engine = *engine;
  else
    g_engine.reset();
}

bool GetWipeEngine(KVRDlgWipeEngine* engine) {
  std::lock_guard lock(g_engineMutex);
  if (!g_engine) return false;
  *engine = *g_engine;
  return true;
}

namespace {

// The administrative program takes the drives over; nothing is wiped here.
int HandToAdmin(const KVRDlgWipeEngine& engine, const std::vector<std::wstring>& drives) {
  // The drives go as one list, each ended by a zero; c_str adds the last zero.
  std::wstring list;
  for (const std::wstring& drive : drives) list += drive + L'\0';
  if (engine.wipeDrivesAsAdmin(engine.context, list.c_str())) return KVRDLG_OK;
  return GetLastError() == ERROR_CANCELLED ? KVRDLG_CANCEL : KVRDLG_ERROR;
}

}  // namespace

int RunWipeDialog(HMODULE module, HWND parent, const std::vector<std::wstring>& files, int mode) {
  KVRDlgWipeEngine engine{};
  // refused, wipeEntry and wipeFreeSpace are required; the whole-drive and administrative
  // callbacks may be missing.
  if (!GetWipeEngine(&engine) || !engine.refused || !engine.wipeEntry || !engine.wipeFreeSpace) {
    SetLastError(ERROR_NOT_READY);
    return KVRDLG_ERROR;
  }
  const Plan plan = MakePlan(engine, files, mode);
  std::wstring report;
  for (const std::wstring& line : plan.refused) report += line + L"\r\n";
  // Each refusal is a report line and makes the result an access-denied error, even when the rest
  // was wiped.
  DWORD first = plan.refused.empty() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  int result = KVRDLG_OK;
  // In files or drives mode with nothing to wipe no dialog is shown; the report explains any
  // refusals, and without refusals the error is ERROR_INVALID_PARAMETER.
  if (mode != kWipeFreeSpace && plan.targets.empty()) {
    // Nothing that may be wiped: say why, ask nothing.
    if (first == ERROR_SUCCESS) first = ERROR_INVALID_PARAMETER;
  } else {
    Choice choice;
    choice.level = engine.level;
    result = Ask(module, parent, plan, choice);
    // A cancelled or failed question returns before any report; so does the hand-off to the
    // administrative program.
    if (result != KVRDLG_OK) return result;
    if (choice.asAdmin) return HandToAdmin(engine, plan.targets);
    std::wstring failed;
    DWORD wipeError = ERROR_SUCCESS;
    result = Wipe(parent, engine, plan, choice, &failed, &wipeError);
    report += failed;
    if (first == ERROR_SUCCESS) first = wipeError;
  }
  if (!report.empty()) KVRDlgShowReport(parent, Title(), Text(LSText::WIPE_REPORT_INTRO), report.c_str());
  // A stop during the wipe returns cancel even when errors were collected, though the report was
  // shown first.
  if (result == KVRDLG_CANCEL) return KVRDLG_CANCEL;
  if (first != ERROR_SUCCESS) {
    SetLastError(first);
    return KVRDLG_ERROR;
  }
  return KVRDLG_OK;
}

}  // namespace kvrdlg
