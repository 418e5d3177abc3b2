// Latency of the box watcher under Wine: how long a file dropped into the watch
// folder takes to become a stored file (one at a time), and how long a burst of
// small files dropped at once takes to be stored. Installs and starts the
// service of the build beside it and removes it afterwards.
//   service_latency.exe [SINGLE_FILES] [BURST_FILES]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace {

double Seconds(ULONGLONG from, ULONGLONG to) { return static_cast<double>(to - from) / 1000.0; }

bool Stored(const std::wstring& plain) {
  return testfiles::Exists(plain + L".amb") && !testfiles::Exists(plain);
}

// The names in a folder. One listing per look: asking for each of a thousand
// names one by one costs Wine a scan of the folder for every name that is
// missing, and the bench would then take the processor from the service.
std::set<std::wstring> Listing(const std::wstring& folder) {
  const std::vector<std::wstring> names = testfiles::NamesIn(folder);
  return {names.begin(), names.end()};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int single = argc > 1 ? _wtoi(argv[1]) : 20;
  const int burst = argc > 2 ? _wtoi(argv[2]) : 1000;
  svctest::TTestBox box(L"C:\\ambrel-bench-service\\Ambrel");
  if (!box.Ready() || !svctest::InstallAndStart()) {
    std::fprintf(stderr, "service_latency: set-up failed\n");
    return 1;
  }
  // Wait for the watcher: the first file also pays the start-up of the watcher.
  const std::wstring warm = box.WatchFolder() + L"\\warm-up.txt";
  testfiles::WriteBytes(warm, svctest::RandomBytes(100));
  svctest::WaitUntil([&] { return Stored(warm); }, 60000);

  std::vector<double> latencies;
  for (int i = 0; i < single; ++i) {
    const std::wstring plain = box.WatchFolder() + L"\\single-" + std::to_wstring(i) + L".txt";
    const std::vector<uint8_t> data = svctest::RandomBytes(4096 + 997 * i);
    const ULONGLONG start = GetTickCount64();
    testfiles::WriteBytes(plain, data);
    while (!Stored(plain) && GetTickCount64() - start < 60000) Sleep(10);
    latencies.push_back(Seconds(start, GetTickCount64()));
    Sleep(137 * (i % 7));  // drops land at different points of the watcher's cycle
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("single files: %d, latency median %.2f s, min %.2f s, max %.2f s\n", single,
              latencies[latencies.size() / 2], latencies.front(), latencies.back());

  // A burst, written outside and moved in at once.
  const std::wstring staging = box.Root() + L"\\staging";
  CreateDirectoryW(staging.c_str(), nullptr);
  std::vector<std::wstring> names;
  for (int i = 0; i < burst; ++i) {
    names.push_back(L"burst-" + std::to_wstring(i) + L".txt");
    testfiles::WriteBytes(staging + L"\\" + names.back(), svctest::RandomBytes(1024));
  }
  const ULONGLONG start = GetTickCount64();
  for (const std::wstring& name : names) {
    MoveFileW((staging + L"\\" + name).c_str(), (box.WatchFolder() + L"\\" + name).c_str());
  }
  size_t done = 0;
  while (done < names.size() && GetTickCount64() - start < 300000) {
    Sleep(100);
    const std::set<std::wstring> present = Listing(box.WatchFolder());
    done = static_cast<size_t>(std::count_if(names.begin(), names.end(), [&](const std::wstring& name) {
      return present.count(name + L".amb") && !present.count(name);
    }));
  }
  std::printf("burst: %zu of %d small files stored in %.1f s\n", done, burst,
              Seconds(start, GetTickCount64()));
  svctest::RemoveService();
  return 0;
}
