/*
 * A left-aligned strip that resizes the left-aligned window sized_ by mouse drag. A press records
 * the screen x and the current extent, each move applies a new clamped extent through SetAlign,
 * and release or lost capture ends the drag.
 */
#include "explorer/ui/splitter.h"

#include <windowsx.h>

#include <algorithm>

bool TLSSplitter::Create(TLSWindow* parent, TLSWindow* sized, int width, int minSize) {
  sized_ = sized;
  minSize_ = minSize;
  return TLSPanel::Create(parent, TLSAlign::Left, width);
}

bool TLSSplitter::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (msg) {
    case WM_SETCURSOR:
      SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
      *result = TRUE;
      return true;
    case WM_LBUTTONDOWN: {
      POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // Screen coordinates, since the splitter itself moves while the sized window grows.
      ClientToScreen(Handle(), &pt);
      dragStartX_ = pt.x;
      dragStartExtent_ = sized_ ? sized_->Extent() : 0;
      dragging_ = sized_ != nullptr;
      SetCapture(Handle());
      *result = 0;
      return true;
    }
    case WM_MOUSEMOVE:
      if (dragging_ && GetCapture() == Handle() && Parent()) {
        POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ClientToScreen(Handle(), &pt);
        const RECT area = Parent()->ClientRect();
        const int least = Scaled(minSize_);
        // Both the sized window and the space after the splitter keep the scaled minimum: with an
        // 800-wide parent, a 5-wide splitter and a minimum of 100, extents stay in 100..695.
        const int most = std::max(least, static_cast<int>(area.right - area.left) - Extent() - least);
        const int extent = std::clamp(dragStartExtent_ + static_cast<int>(pt.x - dragStartX_), least, most);
        if (extent != sized_->Extent()) sized_->SetAlign(TLSAlign::Left, extent);
        *result = 0;
        return true;
      }
      break;
    case WM_LBUTTONUP:
    // Lost capture also ends the drag, so the splitter does not stay in drag mode.
    case WM_CAPTURECHANGED:
      dragging_ = false;
      if (msg == WM_LBUTTONUP && GetCapture() == Handle()) ReleaseCapture();
      *result = 0;
      return true;
    default:
      break;
  }
  return TLSPanel::HandleMessage(msg, wParam, lParam, result);
}
