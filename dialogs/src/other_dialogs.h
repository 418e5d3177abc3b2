// The folder, file and save pickers and the about box.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kvrdlg {

// The system's folder picker (the shell's item dialog in folder mode, or the
// older folder browser where that is missing). folder: in, the start folder;
// out, the chosen one. KVRDLG_OK, KVRDLG_CANCEL or KVRDLG_ERROR.
int ShowFolderPicker(HWND parent, const std::wstring& title, std::wstring& folder);

// The system's file chooser with several files allowed. files: the chosen
// full paths. KVRDLG_OK, KVRDLG_CANCEL (also when nothing was chosen) or KVRDLG_ERROR.
int ShowFilesPicker(HWND parent, const std::wstring& title, const std::wstring& startFolder,
                    std::vector<std::wstring>& files);

// The system's save dialog, asking before an existing file is replaced.
// fileName: in, the proposed path; out, the chosen one. filter: a mask such as
// "*.zip" (empty: every file).
int ShowSaveAsPicker(HWND parent, const std::wstring& title, const std::wstring& filter,
                     std::wstring& fileName);

// The system's file chooser for one existing file among masks ("*.pfx;*.cer").
int ShowOpenFilePicker(HWND parent, const std::wstring& title, const std::wstring& masks, std::wstring& file);

// The about box of the product.
int ShowAboutBox(HMODULE module, HWND parent, const std::wstring& caption, const std::wstring& version);

}  // namespace kvrdlg
