// Drives a running Ambrel.exe of the same desktop by window messages, as a
// person would: answers its box password prompt and finds its explorer window.
#pragma once

#include <windows.h>

#include <string>

// Waits (at most timeoutMs) for the password prompt of the box, a new box's or
// an existing one's, enters password (twice for a new box) and confirms, then
// waits for the explorer window to show. The window, or null. The message that
// the service was not installed from this folder is confirmed on the way.
HWND LSDriveToExplorer(const std::wstring& password, DWORD timeoutMs);
