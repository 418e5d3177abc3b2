// Plays the application that a stored file is opened with:
//   fake_app view PATH          reads the file
//   fake_app edit PATH          appends to the file in place
//   fake_app office PATH        saves through a temporary file and a rename
//   fake_app lock PATH MS       holds the file open without sharing for MS; while a
//                               test holds the event "AmbrelFakeApp.Release" open,
//                               until that is set instead (at most 10 seconds)
//   fake_app lockchild PATH MS  leaves a child process that holds it (and ends)
//   fake_app hold PATH MS       holds the file open for MS, letting others read it
//   fake_app editholdchild PATH MS  appends, then leaves a child that holds it as hold does
//   fake_app editwait PATH      appends, then runs until the event
//                               "AmbrelFakeApp.Release" is set (at most 10 minutes)
//   fake_app viewwait PATH      reads the file, then runs as editwait does
//   fake_app edittwice PATH OTHER  appends " one", waits until OTHER is written
//                               (the change stored elsewhere; at most a minute),
//                               then appends " two"
//   fake_app waitedit PATH      says it is ready as editwait does, waits for the
//                               release, then appends " edited"
// Started as "{mode}.exe PATH" (a copy of this program named after the mode), it
// does what that mode does, with locks of 2 seconds: so it can stand in for an
// application that gets nothing but the file.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

// Opens the file as a program would, waiting out a moment in which another
// process (the parent making sure it is held, a watch reading it) has it open
// without sharing.
HANDLE OpenWaiting(const std::wstring& path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING) {
  for (int i = 0;; ++i) {
    HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || i == 500) return h;
    Sleep(10);
  }
}

bool WriteAll(const std::wstring& path, const char* text, DWORD disposition) {
  HANDLE h = OpenWaiting(path, GENERIC_WRITE, 0, disposition);
  if (h == INVALID_HANDLE_VALUE) return false;
  SetFilePointer(h, 0, nullptr, FILE_END);
  DWORD written = 0;
  const bool ok = WriteFile(h, text, DWORD(strlen(text)), &written, nullptr);
  CloseHandle(h);
  return ok;
}

bool ReadAll(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buffer[256];
  DWORD read = 0;
  ReadFile(h, buffer, sizeof buffer, &read, nullptr);
  CloseHandle(h);
  return true;
}

FILETIME LastWrite(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}

}  // namespace

std::wstring ModeFromProgramName() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring name(self);
  name = name.substr(name.find_last_of(L'\\') + 1);
  return name.substr(0, name.find_last_of(L'.'));
}

int wmain(int argc, wchar_t** argv) {
  std::wstring mode, path, ms = L"2000";
  if (argc == 2) {
    mode = ModeFromProgramName();
    path = argv[1];
  } else if (argc >= 3) {
    mode = argv[1];
    path = argv[2];
    if (argc > 3) ms = argv[3];
  } else {
    return 2;
  }
  Sleep(50);  // a real program takes a moment; the file times must be able to differ
  if (mode == L"view") return ReadAll(path) ? 0 : 1;
  if (mode == L"edit") return WriteAll(path, " edited", OPEN_EXISTING) ? 0 : 1;
  if (mode == L"office") {
    const std::wstring temp = path + L".~sav";
    if (!WriteAll(temp, "office save", CREATE_ALWAYS)) return 1;
    if (!DeleteFileW(path.c_str())) return 1;
    return MoveFileW(temp.c_str(), path.c_str()) ? 0 : 1;
  }
  if (mode == L"lock") {
    HANDLE h = OpenWaiting(path, GENERIC_READ, 0);
    if (h == INVALID_HANDLE_VALUE) return 1;
    // A test that must see the file held past a moment, however slow the
    // machine, lets it go itself.
    if (HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, L"AmbrelFakeApp.Release")) {
      WaitForSingleObject(release, 10000);
      CloseHandle(release);
    } else {
      Sleep(static_cast<DWORD>(_wtoi(ms.c_str())));
    }
    CloseHandle(h);
    return 0;
  }
  if (mode == L"hold") {
    HANDLE h = OpenWaiting(path, GENERIC_READ, FILE_SHARE_READ);
    if (h == INVALID_HANDLE_VALUE) return 1;
    Sleep(static_cast<DWORD>(_wtoi(ms.c_str())));
    CloseHandle(h);
    return 0;
  }
  if (mode == L"editwait" || mode == L"viewwait") {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, L"AmbrelFakeApp.Release");
    if (mode == L"editwait" ? !WriteAll(path, " edited", OPEN_EXISTING) : !ReadAll(path)) return 1;
    // Tells the test that the copy is in hand; the copy alone cannot say so
    // for a program that only reads it.
    HANDLE ready = CreateSemaphoreW(nullptr, 0, 64, L"AmbrelFakeApp.Ready");
    ReleaseSemaphore(ready, 1, nullptr);
    CloseHandle(ready);
    WaitForSingleObject(release, 600000);
    CloseHandle(release);
    return 0;
  }
  if (mode == L"edittwice") {
    const std::wstring other = ms;
    const FILETIME before = LastWrite(other);
    if (!WriteAll(path, " one", OPEN_EXISTING)) return 1;
    for (int i = 0; i < 1200; ++i) {
      const FILETIME now = LastWrite(other);
      if (CompareFileTime(&now, &before) != 0) break;
      Sleep(50);
    }
    return WriteAll(path, " two", OPEN_EXISTING) ? 0 : 1;
  }
  if (mode == L"waitedit") {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, L"AmbrelFakeApp.Release");
    HANDLE ready = CreateSemaphoreW(nullptr, 0, 64, L"AmbrelFakeApp.Ready");
    ReleaseSemaphore(ready, 1, nullptr);
    CloseHandle(ready);
    WaitForSingleObject(release, 60000);
    CloseHandle(release);
    return WriteAll(path, " edited", OPEN_EXISTING) ? 0 : 1;
  }
  if (mode == L"lockchild" || mode == L"editholdchild") {
    const bool edit = mode == L"editholdchild";
    if (edit && !WriteAll(path, " edited", OPEN_EXISTING)) return 1;
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine =
        L"\"" + std::wstring(self) + (edit ? L"\" hold \"" : L"\" lock \"") + path + L"\" " + ms;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      return 1;
    }
    CloseHandle(pi.hThread);
    // Wait until the child holds the file, then leave it behind. A loaded
    // machine can take seconds to start it: wait as long as it lives (at most
    // a minute), never a fixed short time.
    for (int i = 0; i < 3000; ++i) {
      HANDLE probe = CreateFileW(path.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
      if (probe == INVALID_HANDLE_VALUE) break;
      CloseHandle(probe);
      if (WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0) break;
    }
    CloseHandle(pi.hProcess);
    return 0;
  }
  return 2;
}
