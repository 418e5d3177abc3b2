// The crypt assistant: a short wizard on one page. 1. the files (the
// selection, or chosen), 2. the operation, 3. the password or the recipients;
// "Run" carries it out through the crypt library and shows the result.
#include <windows.h>

#include <algorithm>
#include <array>
#include <string>

#include "dialog_support.h"
#include "handles/module.h"
#include "kvrdlg/dlgapi.h"
#include "other_dialogs.h"
#include "template.h"
#include "texts.h"
#include "tool_dialogs.h"

// Dialogs of this library the assistant asks through (their exports, so that
// a provider answers them as it answers every other).
extern "C" int WINAPI KVRDlgAskNewPassword(HWND parent, const wchar_t* title, const wchar_t* prompt,
                                           int minScore, int minLength, wchar_t* password, int capacity);
// Shows an intro above a report text; RunOperation passes the files there one per line.
extern "C" int WINAPI KVRDlgShowReport(HWND parent, const wchar_t* title, const wchar_t* intro,
                                       const wchar_t* report);

namespace {

using namespace kvrdlg;

// The crypt library's LSDoCryptOperation. Its header belongs to a component
// above this library, so the entry is declared here as the library exports it:
// owner (null: the library's own), menu command, the selected entries (fixed
// slots of 511 characters), recipients and their count, password, cancel out,
// plain flag, target folder, options.
constexpr size_t kSlotChars = 511;
// One fixed slot of the selection: at most 510 characters and a terminating null. RunOperation
// refuses longer paths rather than cutting them.
struct CryptPath {
  wchar_t file[kSlotChars];
};
using CryptOperationFn = BOOL(WINAPI*)(void* owner, DWORD menuCommand, DWORD count,
                                       const CryptPath* selection, const void* certificates,
                                       DWORD certificateCount, const wchar_t* password, BOOL* cancelled,
                                       BOOL plain, const wchar_t* target, const void* options);
using CanUnloadFn = HRESULT(WINAPI*)();
#ifdef _WIN64
// The library is loaded by this name on each run, the build matching the bitness of this process.
constexpr const wchar_t* kCryptLibrary = L"KVRPCryptx64.dll";
#else
constexpr const wchar_t* kCryptLibrary = L"KVRPCryptx86.dll";
#endif

// The password rules of new password files (the crypt library checks them too).
constexpr int kMinScore = 30, kMinLength = 10;

constexpr short kWidth = 330;
// Width of a full row: the dialog width less a margin on each side. The files box gives up
// kSideButton and a gap of 4 to the side buttons.
constexpr short kContent = kWidth - 2 * kMargin;
constexpr short kFilesHeight = 70;
constexpr short kSideButton = 74;  // beside the files: "Add files..." and its German
const wchar_t* Title() { return Text(LSText::CA_TITLE); }

// What the third step names; only Key::Password makes RunOperation ask anything itself, and the
// other keys only choose the text shown.
enum class Key { Password, Recipients, Signer, Asked, None };

// One entry of the operation box. Chosen maps the box's index straight into kOperations.
struct Operation {
  LSText name;
  int code;     // the menu command
  int zipCode;  // with "zip first"; 0: no zip first
  Key key;
};

// WM_INITDIALOG selects index 0 or 1, and Chosen maps the box's index into this array, so
// reordering the entries changes what each choice runs.
constexpr std::array<Operation, 5> kOperations{{
    {LSText::CA_OP_PASSWORD, 22, 24, Key::Password},
    {LSText::CA_OP_RECIPIENTS, 7, 16, Key::Recipients},
    {LSText::CA_OP_SIGN, 5, 14, Key::Signer},
    {LSText::CA_OP_DECRYPT, 27, 0, Key::Asked},
    {LSText::CA_OP_VERIFY, 6, 0, Key::None},
}};

// Gives the first entry whose plain or zip command equals code. 23 has no entry of its own and
// maps to decrypt (index 3); any other unmatched code gives null, which RunOperation refuses.
const Operation* OperationOf(int code) {
  for (const Operation& op : kOperations) {
    if (op.code == code || op.zipCode == code) return &op;
  }
  return code == 23 ? &kOperations[3] : nullptr;  // decrypt password files
}

const wchar_t* KeyText(Key key) {
  switch (key) {
    case Key::Password:
      return Text(LSText::CA_KEY_PASSWORD);
    case Key::Recipients:
      return Text(LSText::CA_KEY_RECIPIENTS);
    case Key::Signer:
      return Text(LSText::CA_KEY_SIGNER);
    case Key::Asked:
      return Text(LSText::CA_KEY_ASKED);
    case Key::None:
      break;
  }
  return Text(LSText::CA_KEY_NONE);
}

// Each file is followed by the separator, so non-empty text ends with one, and an empty list gives
// an empty string.
std::wstring Lines(const std::vector<std::wstring>& files, const wchar_t* separator) {
  std::wstring text;
  for (const std::wstring& file : files) text += file + separator;
  return text;
}

// Runs the menu command on the files through the crypt library and shows the result.
int RunOperation(HWND owner, int code, const std::vector<std::wstring>& files) {
  const Operation* op = OperationOf(code);
  // An unknown command or an empty file list fails before anything is asked or loaded.
  if (!op || files.empty()) return FailWith(ERROR_INVALID_PARAMETER);
  std::vector<CryptPath> selection(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    // A 510-character path fits with its null; one of 511 or more fails the whole run and nothing
    // is copied further.
    if (files[i].size() >= kSlotChars) return FailWith(ERROR_FILENAME_EXCED_RANGE);
    std::copy(files[i].begin(), files[i].end(), selection[i].file);
    selection[i].file[files[i].size()] = L'\0';
  }
  std::vector<wchar_t> password;
  // Only password operations ask here, for a new password held to kMinScore and kMinLength. The
  // buffer holds KVRDLG_MAX_PASSWORD characters and a null; the other operations pass a null
  // password.
  if (op->key == Key::Password) {
    password.assign(KVRDLG_MAX_PASSWORD + 1, L'\0');
    const int asked = KVRDlgAskNewPassword(owner, Title(), Text(LSText::CA_NEW_PASSWORD), kMinScore,
                                           kMinLength, password.data(), static_cast<int>(password.size()));
    // A cancel or error from the password dialog ends the run before the library is loaded.
    if (asked != KVRDLG_OK) return asked;
  }
  TLSOwnLibrary library(kCryptLibrary);
  const auto run = library.Proc<CryptOperationFn>("LSDoCryptOperation");
  BOOL cancelled = FALSE;
  // The short-circuit means a missing entry point is never called and counts as a failure.
  const BOOL ok = run && run(nullptr, static_cast<DWORD>(code), static_cast<DWORD>(selection.size()),
                             selection.data(), nullptr, 0, password.empty() ? nullptr : password.data(),
                             &cancelled, FALSE, nullptr, nullptr);
  // The error reported on failure: the call ran and failed; or the library did not load, giving
  // its load error; or it loaded without the entry point.
  const DWORD error = run                   ? ERROR_FUNCTION_FAILED
                      : library.LoadError() ? library.LoadError()
                                            : ERROR_PROC_NOT_FOUND;
  // Wiped right after the call, on success and failure alike; without a password the vector is
  // empty and nothing is written.
  SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
  const auto canUnload = library.Proc<CanUnloadFn>("DllCanUnloadNow");
  // The library is let go only when DllCanUnloadNow answers S_OK; a missing export or any other
  // answer keeps it loaded.
  if (library && (!canUnload || canUnload() != S_OK)) library.Keep();
  // A cancel inside the crypt library ends the run quietly, with no report.
  if (cancelled) return KVRDLG_CANCEL;
  // The zip command is reported as the operation wrapped in the zipped-first wording.
  const std::wstring what =
      code == op->zipCode ? Text(LSText::CA_ZIPPED_FIRST, {Text(op->name)}) : std::wstring(Text(op->name));
  const std::wstring intro = Text(ok ? LSText::CA_DONE : LSText::CA_FAILED, {what});
  // The report comes on success and on failure alike, listing the files used.
  KVRDlgShowReport(owner, Title(), intro.c_str(), Lines(files, L"\r\n").c_str());
  return ok ? KVRDLG_OK : FailWith(error);
}

// The provider chooses files and operation; the rest asks as the window does.
int AskProvider(KVRDlgAnswerFn provider, void* context, HWND parent, const std::vector<std::wstring>& files,
                int menuCommand) {
  // Room for 65536 characters of file list; the extra slot stays zero, so the text ends with a
  // null whatever the provider writes within capacity.
  constexpr int kCapacity = 1 << 16;
  std::vector<wchar_t> chosen(kCapacity + 1, L'\0');
  const std::wstring report = Lines(files, L"\n");
  // The provider gets the given files as newline-separated text and the starting menu command in
  // options; it gives back an operation code in answer and may write its own file list into the
  // folder buffer.
  KVRDlgRequest request = ToolRequest(KVRDLG_KIND_CRYPT_ASSISTANT, Title());
  request.report = report.c_str();
  request.options = menuCommand;
  request.answer = 0;
  request.folder = chosen.data();
  request.capacity = kCapacity;
  const int result = ProviderAnswer(provider(context, &request));
  if (result != KVRDLG_OK) return result;
  // A list that reaches into the last two slots may have been cut short, so it is refused rather
  // than run on part of the files.
  if (chosen[kCapacity - 1] || chosen[kCapacity - 2]) return FailWith(ERROR_INSUFFICIENT_BUFFER);
  if (!OperationOf(request.answer)) return FailWith(ERROR_INVALID_DATA);
  std::vector<std::wstring> use = ParseFileList(chosen.data());
  // No files from the provider means the given files are used; if those are empty too, the run
  // fails.
  if (use.empty()) use = files;
  if (use.empty()) return FailWith(ERROR_INVALID_DATA);
  return RunOperation(parent, request.answer, use);
}

// One assistant window's data, owned by RunCryptAssistantDialog's stack frame for the modal run
// and reached through DWLP_USER.
struct State {
  std::vector<std::wstring> files;
  int menuCommand = 0;
  HWND parent = nullptr;
};

State* StateOf(HWND dialog) { return kvrdlg::StateOf<State>(dialog); }

const Operation& Chosen(HWND dialog) {
  const auto index = SendDlgItemMessageW(dialog, KVRDLG_ID_CA_OPERATION, CB_GETCURSEL, 0, 0);
  // CB_GETCURSEL gives CB_ERR (-1) when nothing is selected; the clamp turns that into entry 0 and
  // any index past the table into the last entry.
  return kOperations[static_cast<size_t>(std::clamp<LRESULT>(index, 0, kOperations.size() - 1))];
}

// Brings every dependent control in line with the files and the chosen operation; called after
// each change of either.
void ShowChoice(HWND dialog) {
  const State* state = StateOf(dialog);
  const Operation& op = Chosen(dialog);
  SetDlgItemTextW(dialog, KVRDLG_ID_CA_FILES, Lines(state->files, L"\r\n").c_str());
  EnableWindow(GetDlgItem(dialog, KVRDLG_ID_CA_ZIP), op.zipCode != 0);
  // An operation without a zip variant clears the box, so no check stays shown for it.
  if (!op.zipCode) CheckDlgButton(dialog, KVRDLG_ID_CA_ZIP, BST_UNCHECKED);
  SetDlgItemTextW(dialog, KVRDLG_ID_CA_KEY, KeyText(op.key));
  // Run stays disabled until there is at least one file.
  EnableWindow(GetDlgItem(dialog, IDOK), !state->files.empty());
}

void AddFiles(HWND dialog) {
  State* state = StateOf(dialog);
  std::vector<std::wstring> chosen;
  // The picker starts at the last file added, or from an empty path when there is none.
  const std::wstring start = state->files.empty() ? L"" : state->files.back();
  if (ShowFilesPicker(dialog, Text(LSText::CA_PICK_FILES), start, chosen) != KVRDLG_OK) return;
  for (const std::wstring& file : chosen) {
    // Files already listed are skipped, so picking one twice adds it once; new ones go at the end
    // in the picker's order.
    if (std::find(state->files.begin(), state->files.end(), file) == state->files.end())
      state->files.push_back(file);
  }
  ShowChoice(dialog);
}

void Run(HWND dialog) {
  State* state = StateOf(dialog);
  const Operation& op = Chosen(dialog);
  // Example: recipients with the box checked runs command 16, unchecked 7; for decrypt and verify
  // the box counts for nothing, as their zip code is 0.
  const bool zip = op.zipCode && IsDlgButtonChecked(dialog, KVRDLG_ID_CA_ZIP) == BST_CHECKED;
  const int result = RunOperation(dialog, zip ? op.zipCode : op.code, state->files);
  if (result == KVRDLG_OK) EndDialog(dialog, kEndOk);
  // A cancel or a failure (the crypt library has said why) keeps the assistant open.
}

// Lays the controls out top to bottom in dialog units, y holding the top of the next row; the
// height comes from the final y.
std::vector<WORD> BuildTemplate(bool hasParent) {
  DialogTemplate t = DialogTemplate::Modal(KVRDLG_CLASS_CRYPT_ASSISTANT, Title(), hasParent);
  short y = kMargin;
  t.Add(Control::Static, -1, Text(LSText::CA_STEP_FILES), SS_LEFT, kMargin, y, kContent, 8);
  y += 8 + 3;
  t.Add(Control::Edit, KVRDLG_ID_CA_FILES, L"",
        ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | ES_AUTOVSCROLL | WS_HSCROLL | WS_VSCROLL | WS_BORDER,
        kMargin, y, kContent - kSideButton - 4, kFilesHeight);
  // The side buttons are right-aligned beside the files box, the second one button height plus 4
  // below the first.
  t.Add(Control::Button, KVRDLG_ID_CA_ADD, Text(LSText::BTN_ADD), BS_PUSHBUTTON | WS_TABSTOP,
        kWidth - kMargin - kSideButton, y, kSideButton, kButtonHeight);
  t.Add(Control::Button, KVRDLG_ID_CA_CLEAR, Text(LSText::CA_CLEAR), BS_PUSHBUTTON | WS_TABSTOP,
        kWidth - kMargin - kSideButton, static_cast<short>(y + kButtonHeight + 4), kSideButton,
        kButtonHeight);
  y += kFilesHeight + 8;
  t.Add(Control::Static, -1, Text(LSText::CA_STEP_WHAT), SS_LEFT, kMargin, y, kContent, 8);
  y += 8 + 3;
  // The drop-down list is unsorted and keeps insertion order, which Chosen needs to map its index
  // into kOperations.
  t.Add(Control::ComboBox, KVRDLG_ID_CA_OPERATION, L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, kMargin,
        y, 170, 100);
  t.Add(Control::Button, KVRDLG_ID_CA_ZIP, Text(LSText::CA_ZIP), BS_AUTOCHECKBOX | WS_TABSTOP, kMargin + 178,
        static_cast<short>(y + 2), kContent - 178, 10);
  y += 14 + 8;
  t.Add(Control::Static, -1, Text(LSText::CA_STEP_KEY), SS_LEFT, kMargin, y, kContent, 8);
  y += 8 + 3;
  // Filled by ShowChoice with the text of the chosen operation's key.
  t.Add(Control::Static, KVRDLG_ID_CA_KEY, L"", SS_LEFT | SS_NOPREFIX, kMargin, y, kContent, 16);
  y += 16 + 10;
  t.AddButtonRow(kWidth, y,
                 {{IDOK, Text(LSText::CA_RUN), BS_DEFPUSHBUTTON}, {IDCANCEL, Text(LSText::BTN_SCHLIESSEN)}});
  return t.Build(kWidth, static_cast<short>(y + kButtonHeight + kMargin));
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* state = reinterpret_cast<State*>(lParam);
      // Stored before ShowChoice, which reads the state back through the window.
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      // Filled in table order, so the box's indexes equal those of kOperations.
      for (const Operation& op : kOperations)
        SendDlgItemMessageW(dialog, KVRDLG_ID_CA_OPERATION, CB_ADDSTRING, 0,
                            reinterpret_cast<LPARAM>(Text(op.name)));
      // 20 starts with the password, 18 and 19 with certificates.
      SendDlgItemMessageW(dialog, KVRDLG_ID_CA_OPERATION, CB_SETCURSEL, state->menuCommand == 20 ? 0 : 1, 0);
      ShowChoice(dialog);
      Center(dialog, state->parent);
      SetForegroundWindow(dialog);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case KVRDLG_ID_CA_OPERATION:
          // Only a new selection refreshes; other notifications of the box are just consumed.
          if (HIWORD(wParam) == CBN_SELCHANGE) ShowChoice(dialog);
          return TRUE;
        case KVRDLG_ID_CA_ADD:
          AddFiles(dialog);
          return TRUE;
        case KVRDLG_ID_CA_CLEAR:
          // Clearing disables Run again through ShowChoice.
          StateOf(dialog)->files.clear();
          ShowChoice(dialog);
          return TRUE;
        case IDOK:
          Run(dialog);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, kEndCancel);
          return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace

int RunCryptAssistantDialog(HWND parent, const std::vector<std::wstring>& files, int menuCommand) {
  // A parent that is no longer a window is dropped, and the dialog then runs without an owner.
  if (parent && !IsWindow(parent)) parent = nullptr;
  // With a registered provider no window is shown; the provider answers in its place.
  if (const auto [provider, context] = AnswerProvider(); provider)
    return AskProvider(provider, context, parent, files, menuCommand);
  // Lives here until ShowToolDialog returns, so the pointer the window keeps stays valid for the
  // whole modal run.
  State state;
  state.files = files;
  state.menuCommand = menuCommand;
  state.parent = parent;
  return ShowToolDialog(parent, KVRDLG_CLASS_CRYPT_ASSISTANT, BuildTemplate(parent != nullptr), DialogProc,
                        &state);
}
