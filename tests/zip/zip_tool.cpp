// Zips and unzips through the zip layer, for the tests that compare it with
// Info-ZIP and Python, and for the benchmark:
//   zip_tool zip ROOT ZIP LEVEL PATH...    adds each PATH (file or folder) to a new or existing ZIP
//   zip_tool unzip ZIP FOLDER              unpacks ZIP into FOLDER
// Prints "peak-memory-bytes N" (the process's peak private bytes) on success;
// on failure the recorded error on stderr and exit code 1 (2 for usage).
#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <string>

#include "ls/errors.h"
#include "ls/owner.h"
#include "ls/trace.h"
#include "zip/zip.h"

namespace {

int Report(TLSOwner* owner, bool ok) {
  if (ok) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    std::printf("peak-memory-bytes %llu\n", static_cast<unsigned long long>(counters.PeakPagefileUsage));
    return 0;
  }
  TLSErrorInfo error;
  if (GetLSError(owner->ErrHandler(), &error)) {
    std::fprintf(stderr, "%s\n%s\n", LSU8(error.summary).c_str(), LSU8(error.detail).c_str());
  }
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  const std::wstring command = argv[1];
  TLSOwner* owner =
      GetLSOwnerHandle(L"zip_tool.exe", nullptr, nullptr, false, L"software\\ostrel\\AMBRELZIPTEST");
  TLSZip* zip = new TLSZip(owner);
  bool ok = false;
  int rc = 2;
  if (command == L"zip" && argc >= 6) {
    const std::wstring zipPath = argv[3];
    ok = zip->OpenZipFile(argv[2], zipPath, false, false, _wtoi(argv[4]));
    for (int i = 5; ok && i < argc; ++i) ok = zip->AddFilesAndDirectorys(zipPath, argv[i], L"", 0);
    if (ok) {
      ok = zip->CloseZipFile();
    } else if (!zip->OpenZipPath().empty()) {
      zip->AbandonZipFile();
    }
    rc = Report(owner, ok);
  } else if (command == L"unzip" && argc == 4) {
    ok = zip->ExtractAll(argv[2], argv[3], false);
    rc = Report(owner, ok);
  }
  zip->Release();
  owner->Release();
  return rc;
}
