/*
 * Shows the user's own settings and, unless page is 1, a group for all users, then hands back the
 * normalized choices. ShowSettingsDialog builds the template from the current settings and runs it
 * with a DialogState whose current points at the caller's settings. WM_INITDIALOG fills the
 * controls from current, and OK reads them into chosen with ReadChoices while the controls still
 * exist. Only on KVRDLG_OK does TakeChoices merge chosen into the caller's settings, clamping each
 * value and dropping machine values that could not be edited. Combo indexes map to values by
 * position, so every name list must keep the order of its value table.
 */
#include "settings_dialog.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "dialog_support.h"
#include "template.h"
#include "texts.h"

namespace kvrdlg {
namespace {

// The only wipe levels offered; combo index i stands for kWipeLevels[i].
constexpr int kWipeLevels[] = {0, 1, 3, 7};
constexpr int kTraceLevels = 10;
constexpr LSText kServiceNames[] = {LSText::DLG_SERVICE_AUTOMATIC, LSText::DLG_SERVICE_ON_DEMAND,
                                    LSText::DLG_SERVICE_DISABLED};
// In the order of the KVRDLG_LANGUAGE_ values.
constexpr LSText kLanguageNames[] = {LSText::DLG_LANGUAGE_SYSTEM, LSText::DLG_LANGUAGE_ENGLISH,
                                     LSText::DLG_LANGUAGE_GERMAN};
// serviceStart value for "no service"; every other value is clamped into the three start modes.
constexpr int kServiceNotInstalled = -1;

// Controls of the layout that programs have no business with.
constexpr int kUserGroup = 1310, kMachineGroup = 1311, kWipeLabel = 1312, kTraceLabel = 1313,
              kServiceLabel = 1314, kAdminNote = 1315, kLanguageLabel = 1316;

// Layout in dialog units.
constexpr short kWidth = 250;
constexpr short kContent = kWidth - 2 * kMargin;
constexpr short kInset = 8;  // from the frame of a group to its controls
constexpr short kGroupTop = 13, kGroupBottom = 6;
constexpr short kLabelWidth = 80;
constexpr short kComboDrop = 120;  // the combo with its list open

// The index of the allowed wipe level at or above level (the last one above all).
int WipeIndex(int level) {
  for (int i = 0; i < static_cast<int>(std::size(kWipeLevels)); ++i) {
    if (level <= kWipeLevels[i]) return i;
  }
  return static_cast<int>(std::size(kWipeLevels)) - 1;
}

// The trace combo lists levels 0 to 9 in order, so the clamped level is also its index.
int NearestTrace(int level) { return std::clamp(level, 0, kTraceLevels - 1); }
int NearestLanguage(int language) {
  return std::clamp(language, 0, static_cast<int>(std::size(kLanguageNames)) - 1);
}
int NearestService(int start) { return std::clamp(start, 0, static_cast<int>(std::size(kServiceNames)) - 1); }
// Turns any nonzero flag into 1.
int Flag(int value) { return value ? 1 : 0; }

// Page 1 shows only the user's group; any other page adds the machine group.
bool MachineShown(const KVRDlgSettings& s) { return s.page != 1; }
bool MachineEditable(const KVRDlgSettings& s) { return MachineShown(s) && s.machineEditable != 0; }

// One line inside a group: a labelled combo, a check box, or a note.
struct Row {
  enum Kind { Combo, Check, Note } kind;
  int id;
  const wchar_t* text;
  // -1 for rows without a label; only Combo rows use it.
  int labelId = -1;
};

short RowHeight(Row::Kind kind) { return kind == Row::Combo ? 18 : 14; }

// A group box with its rows, starting at y; y moves below it.
void AddGroup(DialogTemplate& t, short& y, int groupId, const wchar_t* title,
              std::initializer_list<Row> rows) {
  // The height is fixed from the rows before any of them is placed. The user group's three combos
  // and one check give 13 + 6 + 3 * 18 + 14 = 87.
  short height = kGroupTop + kGroupBottom;
  for (const Row& row : rows) height += RowHeight(row.kind);
  t.Add(Control::Button, groupId, title, BS_GROUPBOX, kMargin, y, kContent, height);
  constexpr short x = kMargin + kInset;
  constexpr short width = kContent - 2 * kInset;
  short rowY = y + kGroupTop;
  for (const Row& row : rows) {
    switch (row.kind) {
      case Row::Combo:
        t.Add(Control::Static, row.labelId, row.text, SS_LEFT, x, rowY + 2, kLabelWidth, 8);
        // For a drop-down list, the template height is that of the open list, not of the closed
        // box.
        t.Add(Control::ComboBox, row.id, L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, x + kLabelWidth + 4,
              rowY, width - kLabelWidth - 4, kComboDrop);
        break;
      case Row::Check:
        t.Add(Control::Button, row.id, row.text, BS_AUTOCHECKBOX | WS_TABSTOP, x, rowY, width, 10);
        break;
      case Row::Note:
        t.Add(Control::Static, row.id, row.text, SS_LEFT | SS_NOPREFIX, x, rowY + 1, width, 8);
        break;
    }
    rowY += RowHeight(row.kind);
  }
  // The next group starts one margin lower; after the user group, y goes from 7 to 7 + 87 + 7 =
  // 101.
  y += height + kMargin;
}

std::vector<WORD> BuildTemplate(const std::wstring& title, const KVRDlgSettings& s, bool hasParent) {
  DialogTemplate t = DialogTemplate::Modal(KVRDLG_CLASS_SETTINGS, title, hasParent);
  short y = kMargin;
  AddGroup(t, y, kUserGroup, Text(LSText::DLG_YOUR_SETTINGS),
           {{Row::Combo, KVRDLG_ID_WIPE_LEVEL, Text(LSText::DLG_WIPE_LABEL), kWipeLabel},
            {Row::Combo, KVRDLG_ID_TRACE_LEVEL, Text(LSText::DLG_TRACE_LABEL), kTraceLabel},
            {Row::Combo, KVRDLG_ID_LANGUAGE, Text(LSText::DLG_LANGUAGE_LABEL), kLanguageLabel},
            {Row::Check, KVRDLG_ID_ASK_USER, Text(LSText::DLG_ASK_ME)}});
  if (MachineShown(s)) {
    const Row ask{Row::Check, KVRDLG_ID_ASK_USER_MACHINE, Text(LSText::DLG_ASK_NEW_USERS)};
    const Row service{Row::Combo, KVRDLG_ID_SERVICE_START, Text(LSText::DLG_SERVICE_LABEL), kServiceLabel};
    const wchar_t* title = Text(LSText::DLG_ALL_USERS);
    // Without rights, a note leads the group and the same rows follow, disabled later by
    // ShowMachineGroup. When editable, the group is 51 high: y reaches 159, OK and Cancel sit at
    // 162, and the dialog is 183 high.
    if (s.machineEditable) {
      AddGroup(t, y, kMachineGroup, title, {ask, service});
    } else {
      AddGroup(t, y, kMachineGroup, title,
               {{Row::Note, kAdminNote, Text(LSText::DLG_ADMIN_ONLY)}, ask, service});
    }
  }
  y += 3;
  t.AddOkCancel(kWidth, y);
  return t.Build(kWidth, static_cast<short>(y + kButtonHeight + kMargin));
}

// current is the caller's settings and is only read; chosen starts as a copy and is overwritten by
// ReadChoices on OK.
struct DialogState {
  const KVRDlgSettings* current;
  KVRDlgSettings chosen;
  HWND parent;
};

DialogState* State(HWND dialog) {
  return reinterpret_cast<DialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

void FillCombo(HWND dialog, int id, const std::vector<std::wstring>& names, int selected) {
  // The combos are built without CBS_SORT, so each name keeps its place and its index equals its
  // position in names.
  for (const std::wstring& name : names)
    SendDlgItemMessageW(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
  SendDlgItemMessageW(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

template <size_t N>
std::vector<std::wstring> Names(const LSText (&ids)[N]) {
  std::vector<std::wstring> names;
  for (LSText id : ids) names.emplace_back(Text(id));
  return names;
}

std::vector<std::wstring> WipeNames() {
  std::vector<std::wstring> names;
  for (int level : kWipeLevels) {
    // Levels above 1 show their count of passes, here 3 and 7.
    names.push_back(level == 0   ? Text(LSText::DLG_WIPE_DELETE_ONLY)
                    : level == 1 ? Text(LSText::DLG_WIPE_ONE_PASS)
                                 : Text(LSText::DLG_WIPE_PASSES, {std::to_wstring(level)}));
  }
  return names;
}

std::vector<std::wstring> TraceNames() {
  std::vector<std::wstring> names;
  for (int level = 0; level < kTraceLevels; ++level) {
    // Levels 0, 3 and 9 have names; the others show just their number.
    names.push_back(level == 0   ? Text(LSText::DLG_TRACE_OFF)
                    : level == 3 ? Text(LSText::DLG_TRACE_NORMAL)
                    : level == 9 ? Text(LSText::DLG_TRACE_ALL)
                                 : std::to_wstring(level));
  }
  return names;
}

// The combo's selection, or fallback when it has none (or is not there).
int Selected(HWND dialog, int id, int fallback) {
  // A missing combo, such as the service combo when the machine group is hidden, yields fallback.
  HWND combo = GetDlgItem(dialog, id);
  const LRESULT index = combo ? SendMessageW(combo, CB_GETCURSEL, 0, 0) : CB_ERR;
  return index == CB_ERR ? fallback : static_cast<int>(index);
}

bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

void ShowMachineGroup(HWND dialog, const KVRDlgSettings& s) {
  CheckDlgButton(dialog, KVRDLG_ID_ASK_USER_MACHINE, Flag(s.askUserMachine) ? BST_CHECKED : BST_UNCHECKED);
  const bool installed = s.serviceStart != kServiceNotInstalled;
  FillCombo(dialog, KVRDLG_ID_SERVICE_START, Names(kServiceNames), NearestService(s.serviceStart));
  if (!installed) {
    // With no service, a fourth entry is appended and selected over the clamped index 0.
    // ReadChoices may then read 3, which TakeChoices ignores because current is still not
    // installed.
    const LRESULT index =
        SendDlgItemMessageW(dialog, KVRDLG_ID_SERVICE_START, CB_ADDSTRING, 0,
                            reinterpret_cast<LPARAM>(Text(LSText::DLG_SERVICE_NOT_INSTALLED)));
    SendDlgItemMessageW(dialog, KVRDLG_ID_SERVICE_START, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
  const bool editable = s.machineEditable != 0;
  // The group frame, the check box and the label follow machineEditable; the combo also needs an
  // installed service.
  for (int id : {kMachineGroup, KVRDLG_ID_ASK_USER_MACHINE, kServiceLabel}) {
    EnableWindow(GetDlgItem(dialog, id), editable);
  }
  EnableWindow(GetDlgItem(dialog, KVRDLG_ID_SERVICE_START), editable && installed);
}

void ShowSettings(HWND dialog, const KVRDlgSettings& s) {
  FillCombo(dialog, KVRDLG_ID_WIPE_LEVEL, WipeNames(), WipeIndex(s.wipeLevel));
  FillCombo(dialog, KVRDLG_ID_TRACE_LEVEL, TraceNames(), NearestTrace(s.traceLevel));
  FillCombo(dialog, KVRDLG_ID_LANGUAGE, Names(kLanguageNames), NearestLanguage(s.language));
  CheckDlgButton(dialog, KVRDLG_ID_ASK_USER, Flag(s.askUser) ? BST_CHECKED : BST_UNCHECKED);
  if (MachineShown(s)) ShowMachineGroup(dialog, s);
}

// What the controls hold; TakeChoices decides what of it counts.
KVRDlgSettings ReadChoices(HWND dialog, const KVRDlgSettings& current) {
  KVRDlgSettings chosen = current;
  // The selected index is mapped back to a level. With no selection, the fallback is current's own
  // index, so the level stays the same.
  chosen.wipeLevel = kWipeLevels[Selected(dialog, KVRDLG_ID_WIPE_LEVEL, WipeIndex(current.wipeLevel))];
  chosen.traceLevel = Selected(dialog, KVRDLG_ID_TRACE_LEVEL, current.traceLevel);
  chosen.language = Selected(dialog, KVRDLG_ID_LANGUAGE, current.language);
  chosen.askUser = Checked(dialog, KVRDLG_ID_ASK_USER);
  // Read even when the machine group is hidden or disabled; TakeChoices discards it unless
  // MachineEditable holds.
  chosen.askUserMachine = Checked(dialog, KVRDLG_ID_ASK_USER_MACHINE);
  chosen.serviceStart = Selected(dialog, KVRDLG_ID_SERVICE_START, current.serviceStart);
  return chosen;
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* state = reinterpret_cast<DialogState*>(lParam);
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      ShowSettings(dialog, *state->current);
      Center(dialog, state->parent);
      SetForegroundWindow(dialog);
      return TRUE;  // focus to the first control
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: {
          DialogState* state = State(dialog);
          // Must run before EndDialog, while the controls still exist.
          state->chosen = ReadChoices(dialog, *state->current);
          EndDialog(dialog, kEndOk);
          return TRUE;
        }
        case IDCANCEL:
          EndDialog(dialog, kEndCancel);
          return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace

KVRDlgSettings TakeChoices(const KVRDlgSettings& current, const KVRDlgSettings& chosen) {
  // Starting from current keeps every field not assigned below, such as size and page.
  KVRDlgSettings taken = current;
  // For example, a chosen wipe of 2, trace of 12 and language of -1 become 3, 9 and 0.
  taken.wipeLevel = kWipeLevels[WipeIndex(chosen.wipeLevel)];
  taken.traceLevel = NearestTrace(chosen.traceLevel);
  taken.language = NearestLanguage(chosen.language);
  taken.askUser = Flag(chosen.askUser);
  if (MachineEditable(current)) {
    taken.askUserMachine = Flag(chosen.askUserMachine);
    if (current.serviceStart != kServiceNotInstalled)
      taken.serviceStart = NearestService(chosen.serviceStart);
  }
  return taken;
}

int ShowSettingsDialog(HMODULE module, HWND parent, const std::wstring& title, KVRDlgSettings& settings) {
  if (parent && !IsWindow(parent)) parent = nullptr;
  RegisterDialogClass(module, KVRDLG_CLASS_SETTINGS);
  const std::vector<WORD> dialogTemplate = BuildTemplate(title, settings, parent != nullptr);
  // chosen starts as a full copy of settings, so it holds a complete struct even if OK is never
  // pressed.
  DialogState state{&settings, settings, parent};
  const int result = RunModal(module, parent, dialogTemplate, DialogProc, reinterpret_cast<LPARAM>(&state));
  // Cancel or an error leaves settings as they were.
  if (result == KVRDLG_OK) settings = TakeChoices(settings, state.chosen);
  return result;
}

}  // namespace kvrdlg
