// What the drag and drop tests share: a callback that records what the drag
// source asks of it, and readers of the data a receiver gets.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <functional>
#include <string>
#include <vector>

#include "ls/dragsrc.h"

// Records every call as a line: "prepare {path} {origin} {index}/{count}",
// "duplicate {path}", "drop {path}|{path}...".
struct RecordingCallback : TLSDragSrcCallback {
  std::vector<std::wstring> calls;
  std::function<bool(int index)> prepareAnswer = [](int) { return true; };
  bool duplicateAnswer = true;

  bool PrepareFile(const std::wstring& dragPath, const std::wstring& originText, int index,
                   int count) override;
  bool OnDuplicateFile(const std::wstring& dragPath) override;
  bool DropFiles(const std::vector<std::wstring>& paths) override;
};

// A fresh owner for a test; released by the holder.
struct TestOwner {
  TLSOwner* owner =
      GetLSOwnerHandle(L"DragDropTest.exe", nullptr, nullptr, false, L"software\\ostrel\\AMBRELTEST");
  ~TestOwner() { owner->Release(); }
};

FORMATETC FormatOf(CLIPFORMAT format, DWORD tymed = TYMED_HGLOBAL);

// The names of a file list (CF_HDROP memory) as DragQueryFileW reads them; fails the
// test unless the list is written wide with its names right after the header and
// ends with the double zero.
std::vector<std::wstring> ReadDropFiles(HGLOBAL memory);

// GetData for the file list: the names, or the failing answer in hr.
std::vector<std::wstring> GetFileNames(IDataObject* data, HRESULT* hr);
