/*
 * Gives each sample box its own folder under the temporary path, then fills its data area with
 * folders and with files of chosen sizes and ages, passing each relative name through Path.
 */
#include "sample_box.h"

#include <windows.h>

#include <string>

#include "files.h"
#include "ls/file.h"

TSampleBox::TSampleBox() {
  static int counter = 0;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // Long names throughout, as the shell gives them back.
  GetLongPathNameW(temp, temp, MAX_PATH);
  // The process id and the static counter keep boxes in one process apart, such as the suite's box
  // and the boxes some tests make for themselves.
  root_ = std::wstring(temp) + L"ambrel-explorer-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(++counter);
  dataArea_ = root_ + L"\\DATABOX";
  // The && chain stops at the first step that fails, so ok_ stays false and later entries are
  // never made.
  ok_ = MakeDir(L"AUTOCRYPT") && MakeDir(L"Projects\\Drafts\\Old") && MakeDir(L"Projects\\Budget") &&
        MakeDir(L"Zeta") && Write(L"Projects\\report.doc.amb", 3000, 3) &&
        Write(L"Projects\\notes.txt", 50, 1) && Write(L"Projects\\Grüße Ω.txt.amb", 10, 2) &&
        Write(L"Projects\\Budget.amb", 0, 5);
}

TSampleBox::~TSampleBox() { TLSTree(nullptr).DoRemoveDirs(root_, 0, true); }

bool TSampleBox::MakeDir(const std::wstring& relative) { return TLSFile(nullptr).CreateDir(Path(relative)); }

bool TSampleBox::Write(const std::wstring& relative, size_t size, int daysAgo) {
  return testfiles::WriteAgedFile(LSLongPath(Path(relative)), size, daysAgo);
}
