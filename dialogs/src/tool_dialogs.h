// The tools of the dialog library behind "KVRDlgShredder" and its neighbours.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

int RunDuplicateFinderDialog(HWND parent, const std::vector<std::wstring>& files);
