// Display scaling under test: a window told that its DPI changed (as Windows
// tells it when it moves to a monitor of another scale), and the texts of its
// controls that do not fit them.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Sends WM_DPICHANGED for dpi with the window's rectangle scaled from its
// present DPI (from) as the suggested one, as Windows does.
void SendDpiChange(HWND window, UINT from, UINT dpi);

// Every visible static text, button caption and list column header below
// window whose text, measured in the control's own font, is wider (or, for
// a text that wraps, taller) than the control's client area: one line each,
// saying which and by how much.
std::vector<std::string> TextsCutIn(HWND window);
