// The duplicate finder: files of equal content in groups, the copies the user
// ticks wiped through the wipe dialog, never the last file of a group.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "ambrel/filescan.h"
#include "dialog_support.h"
#include "kvrdlg/dlgapi.h"
#include "template.h"
#include "texts.h"
#include "tool_dialogs.h"

// The wipe dialog of this library (mode 1: files at the user's wipe level,
// with its confirmation and progress).
extern "C" int WINAPI KVRDlgShredder(HWND parent, const wchar_t* files, int mode);

namespace {

using ambrel::scan::DuplicateGroup;
using ambrel::scan::DuplicateScan;
using namespace kvrdlg;

// Mode passed to KVRDlgShredder to wipe a list of files.
constexpr int kWipeFilesMode = 1;
constexpr UINT kScanProgress = WM_APP + 1;  // wParam: phase, lParam: done
// Posted once by the worker after it has stored its result in State::scan.
constexpr UINT kScanDone = WM_APP + 2;
constexpr short kWidth = 430;
constexpr short kContent = kWidth - 2 * kMargin;
constexpr short kListHeight = 190;
// Capacity of the provider's answer in characters: 1 << 20 = 1048576.
constexpr int kAnswerCapacity = 1 << 20;
const wchar_t* Title() { return Text(LSText::DUP_TITLE); }

// Empty when the ticked files may be wiped; else why not, in words.
std::wstring WhyNot(const std::vector<DuplicateGroup>& groups, const std::set<std::wstring>& ticked) {
  // known collects every grouped path, so ticked paths that belong to no group can be caught
  // below.
  std::set<std::wstring> known;
  for (const DuplicateGroup& group : groups) {
    size_t inGroup = 0;
    for (const auto& file : group.files) {
      known.insert(file.path);
      // set::count gives 0 or 1, so inGroup counts this group's ticked files.
      inGroup += ticked.count(file.path);
    }
    // A group with every file ticked would keep no copy. It is refused, with the group's paths
    // listed.
    if (inGroup == group.files.size()) {
      std::wstring names;
      for (const auto& file : group.files) names += L"\n" + file.path;
      return Text(LSText::DUP_ALL_TICKED, {names});
    }
  }
  for (const std::wstring& path : ticked) {
    // The first ticked path found in no group is named and refused.
    if (!known.count(path)) return Text(LSText::DUP_NO_COPY, {path});
  }
  return L"";
}

// Converts the scanner's UTF-8 text by building a scan Path and copying its characters into a wide
// string.
std::wstring Wide(const std::string& utf8) {
  const ambrel::scan::Path path = ambrel::scan::PathFromUtf8(utf8);
  return std::wstring(path.begin(), path.end());
}

// The provider answers for the user: which copies go.
int AskProvider(KVRDlgAnswerFn provider, void* context, HWND parent, const std::vector<std::wstring>& roots) {
  // Runs synchronously with no stop flag. The provider path blocks until the whole scan ends.
  const DuplicateScan scan = ambrel::scan::FindDuplicates(roots, true, nullptr);
  const std::wstring report = Wide(ambrel::scan::FormatGroups(scan.groups));
  // One zero past capacity, so the answer always ends within the vector.
  std::vector<wchar_t> answer(kAnswerCapacity + 1, L'\0');
  KVRDlgRequest request = ToolRequest(KVRDLG_KIND_DUPLICATES, Title());
  request.report = report.c_str();
  request.folder = answer.data();
  request.capacity = kAnswerCapacity;
  const int result = ProviderAnswer(provider(context, &request));
  if (result != KVRDLG_OK) return result;
  // The last two characters inside capacity must still be zero, so a double-NUL list fits in full.
  // Otherwise the answer may have been cut off.
  if (answer[kAnswerCapacity - 1] != L'\0' || answer[kAnswerCapacity - 2] != L'\0')
    return FailWith(ERROR_INSUFFICIENT_BUFFER);
  const std::vector<std::wstring> ticked = ParseFileList(answer.data());
  // A provider that ticks nothing succeeds with nothing wiped.
  if (ticked.empty()) return KVRDLG_OK;
  if (!WhyNot(scan.groups, std::set<std::wstring>(ticked.begin(), ticked.end())).empty())
    return FailWith(ERROR_INVALID_DATA);  // the window would never let it happen
  // The wipe goes through the wipe dialog in files mode, so its confirmation and progress still
  // appear.
  return KVRDlgShredder(parent, MakeFileList(ticked).c_str(), kWipeFilesMode);
}

// Indices of a list item's file inside scan.groups. Each list item's lParam indexes rows.
struct Row {
  size_t group, file;
};

struct State {
  std::vector<std::wstring> roots;
  HWND parent = nullptr;
  HWND list = nullptr;
  std::thread worker;
  // Set by StopScan and polled by FindDuplicates through the pointer it is handed.
  ambrel::scan::StopFlag stop{false};
  // Written by the worker's progress callback and read on the UI thread for the comparing text,
  // hence atomic.
  std::atomic<uint64_t> total{0};
  DuplicateScan scan;  // the worker's, handed over with kScanDone
  // Grows in the order items are added. Each item stores its own index here.
  std::vector<Row> rows;
};

State* StateOf(HWND dialog) { return kvrdlg::StateOf<State>(dialog); }

// Blocks until the worker ends. Then the flag is cleared, so the next scan starts unstopped.
void StopScan(State* state) {
  state->stop = true;
  if (state->worker.joinable()) state->worker.join();
  state->stop = false;
}

void StartScan(HWND dialog, State* state) {
  // Any running scan is stopped and joined first, so the worker never writes into the state being
  // reset.
  StopScan(state);
  SendMessageW(state->list, LVM_DELETEALLITEMS, 0, 0);
  state->rows.clear();
  state->scan = {};
  SetDlgItemTextW(dialog, KVRDLG_ID_DUP_STATUS, Text(LSText::DUP_LISTING));
  // The buttons stay disabled until ShowGroups knows whether any group exists.
  for (int id : {KVRDLG_ID_DUP_TICK, KVRDLG_ID_DUP_UNTICK, KVRDLG_ID_DUP_WIPE})
    EnableWindow(GetDlgItem(dialog, id), FALSE);
  // The worker owns its own scan result until kScanDone. The UI thread reads state->scan only
  // after ShowGroups joins the worker.
  state->worker = std::thread([dialog, state] {
    DuplicateScan scan = ambrel::scan::FindDuplicates(
        state->roots, true, &state->stop, [&](int phase, uint64_t done, uint64_t total) {
          state->total = total;
          // Posted, not sent, so the worker never waits on the UI thread.
          PostMessageW(dialog, kScanProgress, static_cast<WPARAM>(phase), static_cast<LPARAM>(done));
        });
    state->scan = std::move(scan);
    PostMessageW(dialog, kScanDone, 0, 0);
  });
}

void ShowGroups(HWND dialog, State* state) {
  // Joining first guarantees the worker's write to state->scan is complete before it is read.
  if (state->worker.joinable()) state->worker.join();
  const auto& groups = state->scan.groups;
  // Redraw is off during the bulk insert and turned back on below.
  SendMessageW(state->list, WM_SETREDRAW, FALSE, 0);
  uint64_t copies = 0, files = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    for (size_t f = 0; f < groups[g].files.size(); ++f) {
      const auto& file = groups[g].files[f];
      const std::wstring& path = file.path;
      // Splits at the last backslash or slash. A path with neither shows whole as the name, with
      // an empty folder.
      const size_t cut = path.find_last_of(L"\\/");
      const std::wstring name = cut == std::wstring::npos ? path : path.substr(cut + 1);
      std::wstring folder = cut == std::wstring::npos ? L"" : path.substr(0, cut);
      // The first root for which ShownFolder changes the folder decides how it is shown. Otherwise
      // the full folder stays.
      for (const std::wstring& root : state->roots) {
        const std::wstring shown = ShownFolder(root, folder);
        if (shown != folder) {
          folder = shown;
          break;
        }
      }
      AddListRow(state->list,
                 {std::to_wstring(g + 1), name, folder, FormatSize(file.size), FormatTime(file.modified)},
                 static_cast<LPARAM>(state->rows.size()));
      state->rows.push_back({g, f});
      ++files;
    }
    // Space held by copies: the group's size times the files past the first. Example: three files
    // of 10 MB add 20 MB.
    copies += groups[g].size * (groups[g].files.size() - 1);
  }
  SendMessageW(state->list, WM_SETREDRAW, TRUE, 0);
  std::wstring status;
  // A stopped scan reports only that, with no counts.
  if (state->scan.stopped) {
    status = Text(LSText::DUP_STOPPED);
  } else if (groups.empty()) {
    status = Text(LSText::DUP_NONE, {std::to_wstring(state->scan.filesSeen)});
  } else {
    const std::wstring counts[] = {std::to_wstring(files), std::to_wstring(state->scan.filesSeen),
                                   FormatSize(copies)};
    // A single group has its own text, without a group count.
    status = groups.size() == 1
                 ? Text(LSText::DUP_FOUND_ONE, {counts[0], counts[1], counts[2]})
                 : Text(LSText::DUP_FOUND, {std::to_wstring(groups.size()), counts[0], counts[1], counts[2]});
  }
  // The unreadable count is appended to every status, including a stopped one.
  if (!state->scan.unreadable.empty())
    status += L" " + Text(LSText::DUP_UNREADABLE, {std::to_wstring(state->scan.unreadable.size())});
  SetDlgItemTextW(dialog, KVRDLG_ID_DUP_STATUS, status.c_str());
  for (int id : {KVRDLG_ID_DUP_TICK, KVRDLG_ID_DUP_UNTICK, KVRDLG_ID_DUP_WIPE})
    EnableWindow(GetDlgItem(dialog, id), !groups.empty());
}

// Ticks every file of each group but the oldest (the original, most likely;
// of files as old, the one with the shortest name: "a.txt" before "a (copy).txt").
void TickCopies(State* state, bool tick) {
  // The index of the file kept in each group.
  std::map<size_t, size_t> keep;  // group -> file
  for (size_t g = 0; g < state->scan.groups.size(); ++g) {
    const auto& files = state->scan.groups[g].files;
    keep[g] = static_cast<size_t>(std::min_element(files.begin(), files.end(),
                                                   [](const auto& a, const auto& b) {
                                                     const size_t nameA = ambrel::scan::NameOf(a.path).size();
                                                     const size_t nameB = ambrel::scan::NameOf(b.path).size();
                                                     // The oldest modification time wins and ties go to
                                                     // the shorter name. min_element returns the first of
                                                     // equal files.
                                                     return a.modified != b.modified ? a.modified < b.modified
                                                                                     : nameA < nameB;
                                                   }) -
                                  files.begin());
  }
  const int count = static_cast<int>(SendMessageW(state->list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = i;
    SendMessageW(state->list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    const Row& row = state->rows[static_cast<size_t>(item.lParam)];
    // Untick clears every box. Tick sets every box but the kept file's.
    ListView_SetCheckState(state->list, i, tick && keep[row.group] != row.file);
  }
}

std::vector<std::wstring> Ticked(State* state) {
  std::vector<std::wstring> ticked;
  const int count = static_cast<int>(SendMessageW(state->list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    if (!ListView_GetCheckState(state->list, i)) continue;
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = i;
    SendMessageW(state->list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    // lParam maps back through rows, so this works in any item order.
    const Row& row = state->rows[static_cast<size_t>(item.lParam)];
    ticked.push_back(state->scan.groups[row.group].files[row.file].path);
  }
  return ticked;
}

void WipeTicked(HWND dialog, State* state) {
  const std::vector<std::wstring> ticked = Ticked(state);
  if (ticked.empty()) {
    MessageBoxW(dialog, Text(LSText::DUP_TICK_FIRST), Title(), MB_ICONINFORMATION);
    return;
  }
  // The same rule as on the provider path, checked before the wipe dialog opens.
  const std::wstring why = WhyNot(state->scan.groups, std::set<std::wstring>(ticked.begin(), ticked.end()));
  if (!why.empty()) {
    MessageBoxW(dialog, why.c_str(), Title(), MB_ICONWARNING);
    return;
  }
  // Only KVRDLG_ERROR is reported. Any other result of the wipe dialog passes without a message.
  if (KVRDlgShredder(dialog, MakeFileList(ticked).c_str(), kWipeFilesMode) == KVRDLG_ERROR) {
    const std::wstring message = Text(LSText::DUP_WIPE_FAILED, {SystemErrorText(GetLastError())});
    MessageBoxW(dialog, message.c_str(), Title(), MB_ICONERROR);
  }
  // Rescans the same roots whatever the wipe's outcome, so the list shows what now exists.
  StartScan(dialog, state);  // what is left
}

std::vector<WORD> BuildTemplate(bool hasParent) {
  DialogTemplate t = DialogTemplate::Modal(KVRDLG_CLASS_DUPLICATES, Title(), hasParent);
  short y = kMargin;
  // y moves past each control by its height plus 4 units of spacing.
  t.Add(Control::Static, -1, Text(LSText::DUP_INTRO), SS_LEFT | SS_NOPREFIX, kMargin, y, kContent, 16);
  y += 16 + 4;
  t.Add(Control::Static, KVRDLG_ID_DUP_STATUS, L"", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, kMargin, y,
        kContent, 8);
  y += 8 + 4;
  // A placeholder static that reserves the list's place. MakeListView receives its id in
  // WM_INITDIALOG.
  t.Add(Control::Static, KVRDLG_ID_DUP_LIST, L"", 0, kMargin, y, kContent, kListHeight);
  y += kListHeight + 7;
  constexpr short kWide = 90;  // room for the German captions
  t.Add(Control::Button, KVRDLG_ID_DUP_TICK, Text(LSText::DUP_TICK), BS_PUSHBUTTON | WS_TABSTOP, kMargin, y,
        kWide, kButtonHeight);
  t.Add(Control::Button, KVRDLG_ID_DUP_UNTICK, Text(LSText::DUP_UNTICK), BS_PUSHBUTTON | WS_TABSTOP,
        kMargin + kWide + 4, y, kWide, kButtonHeight);
  t.Add(Control::Button, KVRDLG_ID_DUP_WIPE, Text(LSText::DUP_WIPE_TICKED), BS_PUSHBUTTON | WS_TABSTOP,
        kWidth - kMargin - kButtonWidth - 4 - kWide, y, kWide, kButtonHeight);
  t.AddButtonRow(kWidth, y, {{IDCANCEL, Text(LSText::BTN_SCHLIESSEN), BS_DEFPUSHBUTTON}});
  // The height ends one margin below the button row.
  return t.Build(kWidth, static_cast<short>(y + kButtonHeight + kMargin));
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* state = reinterpret_cast<State*>(lParam);
      // The State pointer is kept in DWLP_USER, where StateOf finds it for later messages.
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      state->list = MakeListView(dialog, KVRDLG_ID_DUP_LIST,
                                 {{Text(LSText::DUP_COL_GROUP), 40},
                                  {Text(LSText::TXT_FILENAME), 100},
                                  {Text(LSText::COL_FOLDER), 150},
                                  {Text(LSText::TXT_SIZE), 45},
                                  {Text(LSText::COL_MODIFIED), 70}},
                                 LVS_EX_CHECKBOXES);
      Center(dialog, state->parent);
      SetForegroundWindow(dialog);
      // The scan starts once the list exists, because StartScan clears that list.
      StartScan(dialog, state);
      return TRUE;
    }
    case kScanProgress: {
      const auto done = static_cast<uint64_t>(lParam);
      const std::wstring text =
          wParam == 0 ? Text(LSText::DUP_LISTING_SO_FAR, {std::to_wstring(done)})
                      : Text(LSText::DUP_COMPARING,
                             {std::to_wstring(done), std::to_wstring(StateOf(dialog)->total.load())});
      SetDlgItemTextW(dialog, KVRDLG_ID_DUP_STATUS, text.c_str());
      return TRUE;
    }
    case kScanDone:
      ShowGroups(dialog, StateOf(dialog));
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case KVRDLG_ID_DUP_TICK:
        case KVRDLG_ID_DUP_UNTICK:
          TickCopies(StateOf(dialog), LOWORD(wParam) == KVRDLG_ID_DUP_TICK);
          return TRUE;
        case KVRDLG_ID_DUP_WIPE:
          WipeTicked(dialog, StateOf(dialog));
          return TRUE;
        case IDOK:
        case IDCANCEL:
          // Closing stops and joins the worker before the dialog ends.
          StopScan(StateOf(dialog));
          // Both ways of closing end with kEndOk, so closing the finder counts as OK.
          EndDialog(dialog, kEndOk);
          return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace

int RunDuplicateFinderDialog(HWND parent, const std::vector<std::wstring>& files) {
  // An empty list of roots fails at once.
  if (files.empty()) return FailWith(ERROR_INVALID_PARAMETER);
  // A parent that is no longer a window is dropped rather than failing.
  if (parent && !IsWindow(parent)) parent = nullptr;
  // With a provider installed, no window is shown.
  if (const auto [provider, context] = AnswerProvider(); provider)
    return AskProvider(provider, context, parent, files);
  State state;
  state.roots = files;
  state.parent = parent;
  const int result =
      ShowToolDialog(parent, KVRDLG_CLASS_DUPLICATES, BuildTemplate(parent != nullptr), DialogProc, &state);
  // The worker is joined however the dialog ended, before State is destroyed. A std::thread
  // destroyed while joinable calls std::terminate.
  StopScan(&state);
  return result;
}
