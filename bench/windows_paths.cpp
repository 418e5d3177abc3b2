// The box window's own paths, timed without a person: a box is made in a
// folder, and the window's commands object adds files and opens a stored file
// in a program that changes it, as the window does when the user asks.
// Run by windows_paths.sh:
//   windows_paths.exe FOLDER add PATH...     adds files and folders into the box
//   windows_paths.exe FOLDER open NAME PROG  opens the stored NAME in PROG and
//                                            waits until its change is stored
// FOLDER holds the box (made on first use). Prints "seconds S" for the timed part.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "box/box_store.h"
#include "dlgload/dyn.h"
#include "explorer/box_commands.h"
#include "kvr/settings.h"
#include "ls/file.h"
#include "ls/owner.h"
#include "ls/path.h"
#include "ls/reg.h"
#include "ls/strings.h"
#include "ls/walk.h"

namespace {

constexpr wchar_t kSettingsRoot[] = L"software\\ostrel\\AMBRELWINDOWSPATHSBENCH";
constexpr wchar_t kPassword[] = L"Bench-Correct-Horse-77";

int WINAPI GivePassword(void*, KVRDlgRequest* request) {
  if (!request->password) return KVRDLG_CANCEL;
  wcscpy(request->password, kPassword);
  return KVRDLG_OK;
}

// The window as the commands see it: the box's data area shown, no row
// selected (adds go to the shown folder), questions answered yes.
class TBenchHost final : public TBoxCommandHost {
 public:
  explicit TBenchHost(std::wstring shown) : shown_(std::move(shown)) {}
  void Select(const std::wstring& storedPath, const std::wstring& shownName) {
    row_.storedPath = storedPath;
    row_.shownName = shownName;
    selected_ = true;
  }

  HWND Window() const override { return nullptr; }
  std::wstring ShownFolder() const override { return shown_; }
  int RowCount() const override { return selected_ ? 1 : 0; }
  const TKVRExplorerItem* Row(int index) const override { return selected_ && index == 0 ? &row_ : nullptr; }
  std::vector<TBoxRow> SelectedRows() const override {
    if (!selected_) return {};
    return {TBoxRow{0, row_}};
  }
  void RowRenamed(int, const std::wstring&, const std::wstring&) override {}
  void OpenProgress(int, const std::wstring&, bool&) override {}
  void ShowProgress(const TLSUpdateData&, bool&) override {}
  void CloseProgress(int) override {}
  int ShowMessage(TLSMsgKind kind, const std::wstring& text) override {
    fwprintf(stderr, L"windows_paths: message: %ls\n", text.c_str());
    return kind == TLSMsgKind::Ask ? IDYES : IDOK;
  }
  void ShowRecordedError() override { fwprintf(stderr, L"windows_paths: an error was shown\n"); }
  bool ChooseFiles(TLSStringList*, bool&) override { return false; }
  void SetBusy(bool) override {}
  void Refresh(bool) override {}

 private:
  std::wstring shown_;
  TKVRExplorerItem row_;
  bool selected_ = false;
};

double Seconds(const LARGE_INTEGER& from) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return double(now.QuadPart - from.QuadPart) / double(frequency.QuadPart);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    fwprintf(stderr, L"usage: windows_paths FOLDER add PATH... | FOLDER open NAME PROGRAM\n");
    return 2;
  }
  const std::wstring folder = argv[1], command = argv[2];
  TLSOwnerRef owner(GetLSOwnerHandle(L"windows_paths.exe", nullptr, nullptr, false, kSettingsRoot), false);
  TOstrelDyn dialogs(owner.get());
  dialogs.DYN_SetAnswerProvider(&GivePassword, nullptr);
  OleInitialize(nullptr);
  TLSFile(owner.get()).CreateDir(folder);
  TOstrelReg::KVRSetOstrelAmbrel(owner.get(), folder + L"\\Box");
  int status = 1;
  {
    TAmbrelBox box(owner.get());
    if (!box.Open(folder + L"\\Box", true).sessionOpen || !box.SessionOpen()) {
      fwprintf(stderr, L"windows_paths: the box did not open\n");
    } else {
      TBenchHost host(box.Paths().dataArea);
      TOpenWorkers workers(owner.get(), nullptr);
      TBoxCommands commands(owner.get(), box, host, workers);
      LARGE_INTEGER start;
      bool ok = false;
      if (command == L"add") {
        const TLSStringList paths(argv + 3, argv + argc);
        QueryPerformanceCounter(&start);
        ok = commands.DoAddFiles(paths);
      } else if (command == L"open" && argc == 5) {
        const std::wstring name = argv[3];
        host.Select(box.Paths().dataArea + L"\\" + name + kStoredFileExtension, name);
        const std::wstring program = argv[4];
        QueryPerformanceCounter(&start);
        ok = commands.DoOpenFile(&program) && workers.Wait(600000);
      } else {
        fwprintf(stderr, L"windows_paths: unknown command %ls\n", command.c_str());
        return 2;
      }
      const double seconds = Seconds(start);
      if (ok) {
        printf("seconds %.3f\n", seconds);
        status = 0;
      } else {
        fwprintf(stderr, L"windows_paths: %ls failed\n", command.c_str());
      }
    }
  }
  dialogs.DYN_SetAnswerProvider(nullptr, nullptr);
  OleUninitialize();
  return status;
}
