#include "sample_box.h"

#include <windows.h>

#include <string>

#include "ls/file.h"

TSampleBox::TSampleBox() {
  static int counter = 0;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // Long names throughout, as the shell gives them back.
  GetLongPathNameW(temp, temp, MAX_PATH);
  root_ = std::wstring(temp) + L"ambrel-explorer-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(++counter);
  dataArea_ = root_ + L"\\DATABOX";
  ok_ = MakeDir(L"AUTOCRYPT") && MakeDir(L"Projects\\Drafts\\Old") &&
        MakeDir(L"Projects\\Budget") && MakeDir(L"Zeta") &&
        Write(L"Projects\\report.doc.amb", 3000, 3) && Write(L"Projects\\notes.txt", 50, 1) &&
        Write(L"Projects\\Grüße Ω.txt.amb", 10, 2) && Write(L"Projects\\Budget.amb", 0, 5);
}

TSampleBox::~TSampleBox() { TLSTree(nullptr).DoRemoveDirs(root_, 0, true); }

bool TSampleBox::MakeDir(const std::wstring& relative) {
  return TLSFile(nullptr).CreateDir(Path(relative));
}

bool TSampleBox::Write(const std::wstring& relative, size_t size, int daysAgo) {
  HANDLE file = CreateFileW(LSLongPath(Path(relative)).c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const std::string content(size, 'x');
  DWORD written = 0;
  bool ok = WriteFile(file, content.data(), static_cast<DWORD>(size), &written, nullptr) &&
            written == size;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER time{{now.dwLowDateTime, now.dwHighDateTime}};
  time.QuadPart -= static_cast<ULONGLONG>(daysAgo) * 24 * 3600 * 10000000ULL;
  const FILETIME changed{time.LowPart, time.HighPart};
  ok = SetFileTime(file, nullptr, nullptr, &changed) && ok;
  CloseHandle(file);
  return ok;
}
