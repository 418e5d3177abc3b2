// The explorer view in its window on a sample box, for a person or a screenshot:
//   explorer_demo.exe [--snap]
// With --snap it writes "explorer_demo.ready" beside itself holding the window's
// screen rectangle ("x y width height"), then waits until "explorer_demo.stop"
// appears there (at most a minute) and ends.
#include <windows.h>

#include <cstdio>
#include <string>

#include "host.h"
#include "ls/owner.h"
#include "sample_box.h"
#include "ui/timer.h"

namespace {

std::wstring BesideProgram(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  return folder.substr(0, folder.find_last_of(L'\\') + 1) + name;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool snap = argc > 1 && std::wstring(argv[1]) == L"--snap";
  TLSOwnerRef owner(GetLSOwnerHandle(L"explorer_demo", nullptr, nullptr, false, nullptr), false);
  TSampleBox box;
  TExplorerHost host(owner.get());
  if (!box.Ok()) {
    fwprintf(stderr, L"explorer_demo: the sample box could not be made (%lu)\n", GetLastError());
    return 1;
  }
  if (!host.Open(box.DataArea())) {
    fwprintf(stderr, L"explorer_demo: the view did not open the sample box (%lu)\n", GetLastError());
    return 2;
  }
  // The folder with the most to show, its first stored file selected.
  TExplorerView& view = *host.view;
  if (view.SetFullPath(box.Path(L"Projects"))) view.tvAmbrelClick();
  view.lvAmbrelColumnClick(COL_NAME);
  view.List().Select(2);
  ShowWindow(host.form.Handle(), SW_SHOW);
  view.List().SetFocus();

  TLSTimer watch(100);
  int ticks = 0;
  const std::wstring stop = BesideProgram(L"explorer_demo.stop");
  watch.onTimer = [&] {
    if (++ticks == 5) {  // painted by now
      RECT rect;
      GetWindowRect(host.form.Handle(), &rect);
      if (FILE* ready = _wfopen(BesideProgram(L"explorer_demo.ready").c_str(), L"w")) {
        fprintf(ready, "%ld %ld %ld %ld\n", rect.left, rect.top, rect.right - rect.left,
                rect.bottom - rect.top);
        fclose(ready);
      }
    }
    if (GetFileAttributesW(stop.c_str()) != INVALID_FILE_ATTRIBUTES || ticks > 600) host.form.Close();
  };
  watch.SetEnabled(snap);
  host.form.Run();
  return 0;
}
