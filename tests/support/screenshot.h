// Screenshots of windows under test, for a person to look at: BMP files in
// screenshots/ beside the test program (the build's bin folder).
#pragma once

#include <windows.h>

#include <string>

// The window as it is on screen, after a moment to paint.
void SaveScreenshot(HWND window, const std::string& name);
