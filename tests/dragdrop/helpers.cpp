/*
 * Implements the shared test helpers: RecordingCallback turns each call into one line in calls and
 * answers from prepareAnswer or duplicateAnswer. GetFileNames requests CF_HDROP from a data
 * object, checks the medium and hands the memory to ReadDropFiles, which parses it by hand and
 * again through DragQueryFileW and fails the test if the two readings differ.
 */
#include "helpers.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

bool RecordingCallback::PrepareFile(const std::wstring& dragPath, const std::wstring& originText, int index,
                                    int count) {
  // The line is recorded before the answer is chosen, so a failing index still shows its prepare
  // line.
  calls.push_back(L"prepare " + dragPath + L" " + originText + L" " + std::to_wstring(index) + L"/" +
                  std::to_wstring(count));
  return prepareAnswer(index);
}

bool RecordingCallback::OnDuplicateFile(const std::wstring& dragPath) {
  calls.push_back(L"duplicate " + dragPath);
  return duplicateAnswer;
}

bool RecordingCallback::DropFiles(const std::vector<std::wstring>& paths) {
  std::wstring line = L"drop ";
  for (size_t i = 0; i < paths.size(); ++i) line += (i ? L"|" : L"") + paths[i];
  calls.push_back(line);
  // Always accepts the drop.
  return true;
}

FORMATETC FormatOf(CLIPFORMAT format, DWORD tymed) {
  // No target device and lindex -1: the whole content, the form every data object here is asked
  // for.
  return FORMATETC{format, nullptr, DVASPECT_CONTENT, -1, tymed};
}

std::vector<std::wstring> ReadDropFiles(HGLOBAL memory) {
  std::vector<std::wstring> names;
  const SIZE_T size = GlobalSize(memory);
  const auto* header = static_cast<const DROPFILES*>(GlobalLock(memory));
  if (!header) {
    ADD_FAILURE() << "no memory";
    return names;
  }
  EXPECT_EQ(header->pFiles, sizeof(DROPFILES));
  EXPECT_TRUE(header->fWide);
  // The names follow each other, each with its zero; an empty name ends the list.
  const auto* p = reinterpret_cast<const wchar_t*>(reinterpret_cast<const char*>(header) + header->pFiles);
  const auto* end = reinterpret_cast<const wchar_t*>(reinterpret_cast<const char*>(header) + size);
  std::vector<std::wstring> raw;
  // The walk stops at the empty name or at the end of the block, so a list lacking its final zero
  // cannot read past the memory.
  while (p < end && *p) {
    const std::wstring name(p);
    raw.push_back(name);
    p += name.size() + 1;
  }
  EXPECT_TRUE(p < end) << "list without its final zero";
  GlobalUnlock(memory);

  HDROP drop = static_cast<HDROP>(memory);
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // The first call returns the length without the zero; the second is given one more character
    // so the zero fits.
    std::wstring name(DragQueryFileW(drop, i, nullptr, 0), L'\0');
    DragQueryFileW(drop, i, name.data(), static_cast<UINT>(name.size() + 1));
    names.push_back(name);
  }
  // The hand parse and the shell's reading must agree name for name.
  EXPECT_EQ(names, raw);
  return names;
}

std::vector<std::wstring> GetFileNames(IDataObject* data, HRESULT* hr) {
  FORMATETC format = FormatOf(CF_HDROP);
  STGMEDIUM medium{};
  *hr = data->GetData(&format, &medium);
  if (*hr != S_OK) return {};
  EXPECT_EQ(medium.tymed, static_cast<DWORD>(TYMED_HGLOBAL));
  // A null pUnkForRelease lets ReleaseStgMedium free the global memory itself.
  EXPECT_EQ(medium.pUnkForRelease, nullptr);
  std::vector<std::wstring> names = ReadDropFiles(medium.hGlobal);
  ReleaseStgMedium(&medium);
  return names;
}
