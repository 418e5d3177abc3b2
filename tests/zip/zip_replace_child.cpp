// Replaces one entry of an archive through the zip layer, as adding a file
// whose entry exists does, so that a test can end it at any moment:
//   zip_replace_child ZIP ROOT FILE MOMENT
// MOMENT names where it ends itself as a crash would: "asked" (the layer has
// found the entry and is about to remove it), "removed" (the entry is gone and
// the new data is about to be written), "closing" (the new entry is written,
// the archive not yet closed), or "none" to run to the end (exit code 0).
#include <windows.h>

#include <string>

#include "ls/owner.h"
#include "zip/zip.h"

namespace {

std::wstring g_moment;

void CrashAt(const wchar_t* moment) {
  if (g_moment == moment) TerminateProcess(GetCurrentProcess(), 9);
}

class TReplacingZip : public TLSZip {
 public:
  using TLSZip::TLSZip;

 protected:
  bool OnZipAskExistFileInZip(const std::wstring& name) override {
    CrashAt(L"asked");
    return TLSZip::OnZipAskExistFileInZip(name);
  }
  bool OnCurrentToZipFile(const std::wstring& file, uint64_t index, uint64_t maximum) override {
    CrashAt(L"removed");
    return TLSZip::OnCurrentToZipFile(file, index, maximum);
  }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  g_moment = argv[4];
  TLSOwner* owner =
      GetLSOwnerHandle(L"zip_replace_child.exe", nullptr, nullptr, false, L"software\\ostrel\\AMBRELZIPTEST");
  TReplacingZip* zip = new TReplacingZip(owner);
  bool ok = zip->OpenZipFile(argv[2], argv[1], false, true, 0) &&
            zip->AddFilesAndDirectorys(argv[1], argv[3], L"", 1);
  CrashAt(L"closing");
  ok = ok && zip->CloseZipFile();
  zip->Release();
  owner->Release();
  return ok ? 0 : 1;
}
