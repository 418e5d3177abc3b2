/*
 * Saves a window as it shows on screen to a 24-bit BMP file under screenshots/. It first
 * dispatches the calling thread's messages for about 300 ms, so that pending paints reach the
 * screen. It then copies the window's screen rectangle into a DIB section and writes the file
 * header, the info header and the pixel rows. The positive height in the header makes the rows
 * bottom-up.
 */
#include "screenshot.h"

#include <chrono>
#include <fstream>
#include <thread>

void SaveScreenshot(HWND window, const std::string& name) {
  // Painting happens through the thread's messages.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < end) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  RECT r;
  GetWindowRect(window, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  // Finishes any pending GDI work, so that bits holds the copied pixels before they are written.
  GdiFlush();
  // Each row is padded to a multiple of four bytes: a width of 101 gives 303 bytes, which rounds
  // up to 304, and that is multiplied by the height.
  const DWORD size = static_cast<DWORD>(((w * 3 + 3) & ~3) * h);
  BITMAPFILEHEADER file{0x4D42, static_cast<DWORD>(sizeof file + sizeof info.bmiHeader + size), 0, 0,
                        static_cast<DWORD>(sizeof file + sizeof info.bmiHeader)};
  CreateDirectoryW(L"screenshots", nullptr);
  std::ofstream out("screenshots/" + name + ".bmp", std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
  out.write(static_cast<const char*>(bits), size);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}
