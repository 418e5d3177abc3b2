// Runs Ambrel.exe's explorer for a screenshot without a person:
//   ambrel_drive.exe PASSWORD READY_FILE STOP_FILE
// Answers the box password prompt, waits for the explorer window, writes its
// screen rectangle ("x y width height") into READY_FILE, waits until STOP_FILE
// exists (at most a minute) and closes the window. Exit code 0 when the window
// was seen.
#include <windows.h>

#include <cstdio>
#include <string>

#include "drive.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    fwprintf(stderr, L"usage: ambrel_drive PASSWORD READY_FILE STOP_FILE\n");
    return 2;
  }
  HWND window = LSDriveToExplorer(argv[1], 60000);
  if (!window) return 1;
  Sleep(1000);  // painted, the list filled
  RECT rect;
  GetWindowRect(window, &rect);
  if (FILE* ready = _wfopen(argv[2], L"w")) {
    fprintf(ready, "%ld %ld %ld %ld\n", rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    fclose(ready);
  }
  for (int i = 0; i < 600 && GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
  PostMessageW(window, WM_CLOSE, 0, 0);
  return 0;
}
