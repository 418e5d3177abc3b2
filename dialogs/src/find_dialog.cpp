// Find files: name patterns, a contained text and a start folder; the search
// runs on a worker thread, its results stream into the list, Stop ends it.
#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "ambrel/filescan.h"
#include "dialog_support.h"
#include "kvrdlg/dlgapi.h"
#include "other_dialogs.h"
#include "template.h"
#include "texts.h"
#include "tool_dialogs.h"

namespace {

using ambrel::scan::FileEntry;
using namespace kvrdlg;

// Posted at most once per batch: the worker sets State::posted when it posts this, and ShowFound
// clears it, so many finds between two UI turns cost one message.
constexpr UINT kFound = WM_APP + 1;     // results are waiting in the state
constexpr UINT kFinished = WM_APP + 2;  // wParam: 1 when it ran to its end
constexpr short kWidth = 430;
constexpr short kContent = kWidth - 2 * kMargin;
constexpr short kLabel = 62;
constexpr short kListHeight = 170;
// Size in characters of each text buffer handed to the provider; the buffers get one extra zeroed
// slot so they always stay terminated.
constexpr int kCapacity = 32768;
const wchar_t* Title() { return Text(LSText::FIND_TITLE); }

// Copies each wchar_t code unit into a char16_t; with 16-bit wchar_t on Windows, the units pass
// unchanged.
std::u16string U16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

// The folder to start in: the given one, else the first entry (a file's folder).
std::wstring StartIn(const std::vector<std::wstring>& files, std::wstring start) {
  // Example: startFolder empty and files {"C:\\a\\b.txt"} gives the file path, which exists and is
  // no folder, so it is cut at the last separator to "C:\\a". A path that does not exist keeps its
  // file part.
  if (start.empty() && !files.empty()) start = files.front();
  const DWORD attributes = GetFileAttributesW(start.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    const size_t cut = start.find_last_of(L"\\/");
    if (cut != std::wstring::npos) start.resize(cut);
  }
  while (start.size() > 3 && (start.back() == L'\\' || start.back() == L'/')) start.pop_back();
  return start;
}

// The provider answers the query; the search runs here and the provider is
// shown what it found.
int AskProvider(KVRDlgAnswerFn provider, void* context, const std::wstring& start) {
  std::vector<wchar_t> pattern(kCapacity + 1, L'\0'), text(kCapacity + 1, L'\0');
  KVRDlgRequest request = ToolRequest(KVRDLG_KIND_FIND_FILE, Title());
  request.startFolder = start.c_str();
  request.pattern = pattern.data();
  request.text = text.data();
  request.capacity = kCapacity;
  request.subFolders = 1;
  const int result = ProviderAnswer(provider(context, &request));
  if (result != KVRDLG_OK) return result;
  // A nonzero character in the last usable slot means the provider may have filled the whole
  // buffer and cut its text short, so the query is refused rather than run on a truncated pattern.
  if (pattern[kCapacity - 1] || text[kCapacity - 1]) return FailWith(ERROR_INSUFFICIENT_BUFFER);
  ambrel::scan::FindQuery query;
  query.roots = {start};
  query.patterns = U16(pattern.data());
  query.text = U16(text.data());
  query.recurse = request.subFolders != 0;
  std::wstring found;
  // Runs on the calling thread with no stop flag, so it returns only when the scan ends; each path
  // is followed by a newline in the report.
  ambrel::scan::FindFiles(query, nullptr, [&](const FileEntry& file) { found += file.path + L"\n"; });
  KVRDlgRequest results = ToolRequest(KVRDLG_KIND_FIND_RESULTS, Title());
  results.report = found.c_str();
  // Only an error from the results step changes the outcome; any other answer counts as OK.
  return ProviderAnswer(provider(context, &results)) == KVRDLG_ERROR ? KVRDLG_ERROR : KVRDLG_OK;
}

// Shared by the UI thread and the search worker. pending and posted are only touched under lock
// while a worker may be running; the other fields are UI-thread only.
struct State {
  std::wstring start;
  HWND parent = nullptr;
  HWND list = nullptr;
  std::thread worker;
  ambrel::scan::StopFlag stop{false};
  std::mutex lock;
  std::vector<FileEntry> pending;  // found, not yet shown
  bool posted = false;
  // A row's lParam is its index here, which is how a selected row is turned back into a full path.
  std::vector<std::wstring> shown;  // the rows' paths
  std::wstring base;                // the folder searched
};

State* StateOf(HWND dialog) { return kvrdlg::StateOf<State>(dialog); }

std::wstring Field(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  // One extra slot for the terminator GetWindowTextW writes; the string is then cut to the count
  // it reports copying.
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

void SetSearching(HWND dialog, bool searching) {
  EnableWindow(GetDlgItem(dialog, IDOK), !searching);
  EnableWindow(GetDlgItem(dialog, KVRDLG_ID_FIND_STOP), searching);
  for (int id : {KVRDLG_ID_FIND_NAME, KVRDLG_ID_FIND_TEXT, KVRDLG_ID_FIND_FOLDER, KVRDLG_ID_FIND_BROWSE,
                 KVRDLG_ID_FIND_SUB})
    EnableWindow(GetDlgItem(dialog, id), !searching);
  // While searching, Enter presses Stop instead of Find.
  SendMessageW(dialog, DM_SETDEFID, searching ? KVRDLG_ID_FIND_STOP : IDOK, 0);
  SetFocus(GetDlgItem(dialog, searching ? KVRDLG_ID_FIND_STOP : IDOK));
}

void StopSearch(State* state) {
  state->stop = true;
  if (state->worker.joinable()) state->worker.join();
  // Cleared after the join so the next search does not see a stale stop request and end at once.
  state->stop = false;
}

void StartSearch(HWND dialog, State* state) {
  // The old worker must be joined before a new thread is assigned to worker; assigning over a
  // joinable std::thread terminates the program.
  StopSearch(state);
  ambrel::scan::FindQuery query;
  const std::wstring folder = Field(dialog, KVRDLG_ID_FIND_FOLDER);
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (folder.empty() || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    MessageBoxW(dialog, Text(LSText::FIND_NO_FOLDER, {folder}).c_str(), Title(), MB_ICONWARNING);
    SetFocus(GetDlgItem(dialog, KVRDLG_ID_FIND_FOLDER));
    return;
  }
  query.roots = {folder};
  state->base = folder;
  query.patterns = U16(Field(dialog, KVRDLG_ID_FIND_NAME));
  query.text = U16(Field(dialog, KVRDLG_ID_FIND_TEXT));
  query.recurse = IsDlgButtonChecked(dialog, KVRDLG_ID_FIND_SUB) == BST_CHECKED;
  // These resets run with no worker alive, since StopSearch joined it, so they need no lock.
  SendMessageW(state->list, LVM_DELETEALLITEMS, 0, 0);
  state->shown.clear();
  state->pending.clear();
  state->posted = false;
  SetDlgItemTextW(dialog, KVRDLG_ID_FIND_STATUS, Text(LSText::FIND_SEARCHING));
  SetSearching(dialog, true);
  state->worker = std::thread([dialog, state, query = std::move(query)] {
    const bool complete = ambrel::scan::FindFiles(query, &state->stop, [&](const FileEntry& file) {
      std::lock_guard hold(state->lock);
      state->pending.push_back(file);
      // If PostMessageW fails, posted stays false and the next find tries again.
      if (!state->posted) state->posted = PostMessageW(dialog, kFound, 0, 0) != FALSE;
    });
    // The worker's last act; wParam is 1 when FindFiles reports it ran to the end, 0 when it was
    // stopped.
    PostMessageW(dialog, kFinished, complete ? 1 : 0, 0);
  });
}

// Moves what the worker found into the list.
void ShowFound(State* state) {
  std::vector<FileEntry> found;
  {
    std::lock_guard hold(state->lock);
    // Swapping holds the lock only briefly; the slow list inserts below run without it, so the
    // worker is not held up.
    found.swap(state->pending);
    state->posted = false;
  }
  for (const FileEntry& file : found) {
    // With no separator, cut is npos, so cut + 1 wraps to 0 and the name column shows the whole
    // path.
    const size_t cut = file.path.find_last_of(L"\\/");
    // The lParam is shown's size before the push, which is exactly the index the path is about to
    // take.
    AddListRow(state->list,
               {file.path.substr(cut + 1), ShownFolder(state->base, file.path.substr(0, cut)),
                FormatSize(file.size), FormatTime(file.modified)},
               static_cast<LPARAM>(state->shown.size()));
    state->shown.push_back(file.path);
  }
}

void OpenSelected(HWND dialog, State* state) {
  const int row =
      static_cast<int>(SendMessageW(state->list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  if (row < 0) return;
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = row;
  SendMessageW(state->list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  // The path is chosen by the row's stored lParam, not by its position in the list.
  if (!OpenContainingFolder(state->shown[static_cast<size_t>(item.lParam)]))
    MessageBoxW(dialog, Text(LSText::FIND_OPEN_FAILED), Title(), MB_ICONWARNING);
}

std::vector<WORD> BuildTemplate(bool hasParent) {
  DialogTemplate t = DialogTemplate::Modal(KVRDLG_CLASS_FIND_FILE, Title(), hasParent);
  short y = kMargin;
  const short field = kContent - kLabel;
  const auto row = [&](int id, const wchar_t* label, short width) {
    t.Add(Control::Static, -1, label, SS_LEFT, kMargin, static_cast<short>(y + 2), kLabel, 8);
    t.Add(Control::Edit, id, L"", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, kMargin + kLabel, y, width, 12);
    y += 12 + 4;
  };
  row(KVRDLG_ID_FIND_NAME, Text(LSText::FIND_NAME_LABEL), field);
  row(KVRDLG_ID_FIND_TEXT, Text(LSText::FIND_TEXT_LABEL), field);
  const short browse = 50;
  // Placed at the folder row's y before row() advances it, so Browse sits at the right end of that
  // row; the folder edit is narrowed by its width plus a 4-unit gap.
  t.Add(Control::Button, KVRDLG_ID_FIND_BROWSE, Text(LSText::FIND_BROWSE), BS_PUSHBUTTON | WS_TABSTOP,
        kWidth - kMargin - browse, y, browse, kButtonHeight - 2);
  row(KVRDLG_ID_FIND_FOLDER, Text(LSText::FIND_LOOK_IN_LABEL), static_cast<short>(field - browse - 4));
  // The checkbox shares its y with the Find and Stop button row below.
  t.Add(Control::Button, KVRDLG_ID_FIND_SUB, Text(LSText::FIND_SUBFOLDERS), BS_AUTOCHECKBOX | WS_TABSTOP,
        kMargin + kLabel, y, 120, 10);
  t.AddButtonRow(kWidth, y,
                 {{IDOK, Text(LSText::FIND_BUTTON), BS_DEFPUSHBUTTON},
                  {KVRDLG_ID_FIND_STOP, Text(LSText::FIND_STOP), BS_PUSHBUTTON | WS_DISABLED}});
  y += kButtonHeight + 6;
  // Only reserves the list's rectangle under KVRDLG_ID_FIND_LIST; WM_INITDIALOG passes that id to
  // MakeListView.
  t.Add(Control::Static, KVRDLG_ID_FIND_LIST, L"", 0, kMargin, y, kContent, kListHeight);
  y += kListHeight + 4;
  t.Add(Control::Static, KVRDLG_ID_FIND_STATUS, L"", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, kMargin, y,
        kContent, 8);
  y += 8 + 6;
  t.Add(Control::Button, KVRDLG_ID_FIND_OPEN, Text(LSText::FIND_OPEN_FOLDER),
        BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, kMargin, y, 64, kButtonHeight);
  t.AddButtonRow(kWidth, y, {{IDCANCEL, Text(LSText::BTN_SCHLIESSEN)}});
  // Dialog height is the last row's top plus a button height and the bottom margin.
  return t.Build(kWidth, static_cast<short>(y + kButtonHeight + kMargin));
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* state = reinterpret_cast<State*>(lParam);
      // Kept under DWLP_USER for the messages that follow.
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      state->list = MakeListView(dialog, KVRDLG_ID_FIND_LIST,
                                 {{Text(LSText::TXT_FILENAME), 120},
                                  {Text(LSText::COL_FOLDER), 170},
                                  {Text(LSText::TXT_SIZE), 45},
                                  {Text(LSText::COL_MODIFIED), 70}},
                                 0);
      SetDlgItemTextW(dialog, KVRDLG_ID_FIND_NAME, L"*");
      SetDlgItemTextW(dialog, KVRDLG_ID_FIND_FOLDER, state->start.c_str());
      CheckDlgButton(dialog, KVRDLG_ID_FIND_SUB, BST_CHECKED);
      SetDlgItemTextW(dialog, KVRDLG_ID_FIND_STATUS, Text(LSText::FIND_HINT));
      Center(dialog, state->parent);
      SetForegroundWindow(dialog);
      SetFocus(GetDlgItem(dialog, KVRDLG_ID_FIND_NAME));
      // Selects the initial "*" so typing replaces it.
      SendDlgItemMessageW(dialog, KVRDLG_ID_FIND_NAME, EM_SETSEL, 0, -1);
      // FALSE because focus was set here by hand.
      return FALSE;
    }
    case kFound:
      ShowFound(StateOf(dialog));
      return TRUE;
    case kFinished: {
      State* state = StateOf(dialog);
      // The worker posts kFinished as its final step, so this join waits only for the thread to
      // return.
      if (state->worker.joinable()) state->worker.join();
      // Picks up finds whose kFound has not been handled yet; a later kFound then just finds
      // pending empty.
      ShowFound(state);
      const size_t n = state->shown.size();
      // Exactly one file takes the singular text; any other count, 0 included, is put into the
      // plural text.
      const std::wstring status =
          n == 1 ? Text(wParam ? LSText::FIND_FOUND_ONE : LSText::FIND_STOPPED_ONE)
                 : Text(wParam ? LSText::FIND_FOUND : LSText::FIND_STOPPED, {std::to_wstring(n)});
      SetDlgItemTextW(dialog, KVRDLG_ID_FIND_STATUS, status.c_str());
      SetSearching(dialog, false);
      return TRUE;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      // Notifications from other controls are left to default handling.
      if (header->idFrom != KVRDLG_ID_FIND_LIST) return FALSE;
      if (header->code == LVN_ITEMCHANGED) {
        const bool any = SendMessageW(header->hwndFrom, LVM_GETSELECTEDCOUNT, 0, 0) > 0;
        EnableWindow(GetDlgItem(dialog, KVRDLG_ID_FIND_OPEN), any);
      } else if (header->code == NM_DBLCLK) {
        OpenSelected(dialog, StateOf(dialog));
      }
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          StartSearch(dialog, StateOf(dialog));
          return TRUE;
        case KVRDLG_ID_FIND_STOP:
          // Only raises the flag, so the UI never blocks on a join here; kFinished then updates
          // the status and buttons.
          StateOf(dialog)->stop = true;  // the worker says when it has ended
          return TRUE;
        case KVRDLG_ID_FIND_BROWSE: {
          std::wstring folder = Field(dialog, KVRDLG_ID_FIND_FOLDER);
          if (ShowFolderPicker(dialog, Text(LSText::FIND_LOOK_IN), folder) == KVRDLG_OK)
            SetDlgItemTextW(dialog, KVRDLG_ID_FIND_FOLDER, folder.c_str());
          return TRUE;
        }
        case KVRDLG_ID_FIND_OPEN:
          OpenSelected(dialog, StateOf(dialog));
          return TRUE;
        case IDCANCEL:
          // The worker is stopped and joined before the dialog ends, so it posts nothing to a
          // closed window.
          StopSearch(StateOf(dialog));
          EndDialog(dialog, kEndOk);
          return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace

int RunFindFileDialog(HWND parent, const std::vector<std::wstring>& files, const std::wstring& startFolder) {
  // A stale parent handle is dropped and the dialog is shown without an owner.
  if (parent && !IsWindow(parent)) parent = nullptr;
  const std::wstring start = StartIn(files, startFolder);
  // With a provider present no window is shown; the provider supplies the query and gets the
  // results.
  if (const auto [provider, context] = AnswerProvider(); provider)
    return AskProvider(provider, context, start);
  State state;
  state.start = start;
  state.parent = parent;
  const int result =
      ShowToolDialog(parent, KVRDLG_CLASS_FIND_FILE, BuildTemplate(parent != nullptr), DialogProc, &state);
  // Joins any worker still running, whatever way the dialog closed, before state is destroyed.
  StopSearch(&state);
  return result;
}
