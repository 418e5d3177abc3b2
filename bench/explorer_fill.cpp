// How long the explorer view takes to list a folder of stored files, and how long
// the window goes without handling messages meanwhile. Run by explorer_fill.sh:
//   explorer_fill.exe DATA_AREA
// DATA_AREA holds one folder with the stored files; the tree's first node is it.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "ls/owner.h"
#include "ui/panel.h"
#include "ui/timer.h"
#include "view.h"

namespace {

struct TFillRun {
  double seconds = 0;
  double longestPauseMs = 0;
  size_t entries = 0;
};

// One fill of the selected folder, with a 10 ms timer that notes the longest
// gap between its ticks: what a user would feel as a frozen window.
TFillRun MeasureFill(TExplorerView& view) {
  LARGE_INTEGER frequency, start, end, lastTick;
  QueryPerformanceFrequency(&frequency);
  double longest = 0;
  TLSTimer ticker(10);
  ticker.onTimer = [&] {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    longest = std::max(longest, double(now.QuadPart - lastTick.QuadPart) * 1000 / frequency.QuadPart);
    lastTick = now;
  };
  QueryPerformanceCounter(&start);
  lastTick = start;
  ticker.SetEnabled(true);
  view.tvAmbrelClick();
  QueryPerformanceCounter(&end);
  ticker.SetEnabled(false);
  const double last = double(end.QuadPart - lastTick.QuadPart) * 1000 / frequency.QuadPart;
  return TFillRun{double(end.QuadPart - start.QuadPart) / frequency.QuadPart, std::max(longest, last),
                  view.Entries().size()};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    fwprintf(stderr, L"usage: explorer_fill DATA_AREA\n");
    return 2;
  }
  TLSOwnerRef owner(GetLSOwnerHandle(L"explorer_fill", nullptr, nullptr, false, nullptr), false);
  TLSForm form;
  TLSPanel treePanel;
  TLSPanel listPanel;
  form.Create(L"explorer_fill", 1016, 466);
  treePanel.Create(&form, TLSAlign::Left, 300);
  listPanel.Create(&form, TLSAlign::Client);
  TExplorerView view(owner.get(), &treePanel, &listPanel);
  ShowWindow(form.Handle(), SW_SHOW);
  UpdateWindow(form.Handle());

  if (!view.DoShowAmbrelFolder(argv[1]) || !view.Tree().Top()) {
    fwprintf(stderr, L"explorer_fill: no folder below %ls\n", argv[1]);
    return 1;
  }
  view.Tree().Select(view.Tree().Top());
  // The first fill meets a cold file system cache and type names; the second is warm.
  for (const char* run : {"first", "second"}) {
    const TFillRun result = MeasureFill(view);
    printf("explorer_fill %s fill: %zu entries in %.2f s, longest pause %.0f ms\n", run, result.entries,
           result.seconds, result.longestPauseMs);
  }
  // What the window's refresh adds: the tree built anew and its top level
  // opened (the subfolders of the big folder enumerated) before the fill.
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  view.DoShowAmbrelFolder(argv[1]);
  for (HTREEITEM node = view.Tree().Top(); node; node = view.Tree().NextSibling(node)) {
    view.Tree().Expand(node);
  }
  view.Tree().Select(view.Tree().Top());
  QueryPerformanceCounter(&end);
  const TFillRun refreshed = MeasureFill(view);
  printf("explorer_fill window refresh: tree and top level in %.2f s, then %zu entries in %.2f s\n",
         double(end.QuadPart - start.QuadPart) / frequency.QuadPart, refreshed.entries, refreshed.seconds);
  fflush(stdout);
  return 0;
}
