// Wine's own floor for the duplicates benchmark: the least a Windows program
// must do to find duplicates, with no hashing and no grouping, so that the
// duplicate finder's time can be judged against what Wine allows.
//   scan_floor walk FOLDER      lists the files (FindFirstFileExW, large fetch)
//   scan_floor open FOLDER      and opens and closes each file whose size is not unique
//   scan_floor read FOLDER      and reads its first 4 KiB too
//   THREADS=n                   opens (and reads) on n threads side by side (default: as
//                               many as the duplicate finder uses)
// Prints the files listed and opened.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

struct Entry {
  size_t folder;
  std::wstring name;
  unsigned long long size;
};

void List(const std::wstring& root, std::vector<std::wstring>* folders, std::vector<Entry>* files) {
  std::vector<std::wstring> pending{root};
  WIN32_FIND_DATAW data;
  while (!pending.empty()) {
    folders->push_back(pending.back() + L'\\');
    pending.pop_back();
    const std::wstring& folder = folders->back();
    HANDLE find = FindFirstFileExW((folder + L'*').c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        pending.push_back(folder + name);
      } else {
        files->push_back({folders->size() - 1, name,
                          (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow});
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: scan_floor walk|open|read FOLDER\n", stderr);
    return 2;
  }
  const std::wstring mode = argv[1];
  std::vector<std::wstring> folders;
  std::vector<Entry> files;
  List(argv[2], &folders, &files);
  std::vector<const Entry*> work;
  if (mode != L"walk") {
    std::unordered_map<unsigned long long, int> sizes;
    for (const Entry& file : files) ++sizes[file.size];
    for (const Entry& file : files) {
      if (sizes[file.size] > 1) work.push_back(&file);
    }
  }
  const bool read = mode != L"open";
  std::atomic<size_t> next{0};
  std::atomic<unsigned long long> opened{0};
  const auto worker = [&] {
    char buffer[4096];
    std::wstring path;
    for (size_t i; (i = next++) < work.size();) {
      const Entry& file = *work[i];
      path = folders[file.folder] + file.name;
      HANDLE handle =
          CreateFileW(path.c_str(), FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
      if (handle == INVALID_HANDLE_VALUE) continue;
      DWORD got = 0;
      if (read) ReadFile(handle, buffer, sizeof buffer, &got, nullptr);
      CloseHandle(handle);
      ++opened;
    }
  };
  const char* threads = std::getenv("THREADS");
  const int count = threads ? std::atoi(threads)
                            : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  std::vector<std::thread> pool(static_cast<size_t>(std::max(0, count - 1)));
  for (std::thread& thread : pool) thread = std::thread(worker);
  worker();
  for (std::thread& thread : pool) thread.join();
  std::printf("%zu files listed, %llu opened\n", files.size(), opened.load());
  return 0;
}
