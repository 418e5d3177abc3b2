// Panels: coloured areas with an optional frame that hold and align other
// windows; and the top-level form, a panel with a caption, a menu and a loop.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "explorer/ui/gdi.h"
#include "explorer/ui/window.h"

class TLSMenu;

// Sides of a panel's frame.
enum TLSSides : unsigned {
  LS_SIDE_LEFT = 1,
  LS_SIDE_TOP = 2,
  LS_SIDE_RIGHT = 4,
  LS_SIDE_BOTTOM = 8,
  LS_SIDE_ALL = 15,
};

class TLSPanel : public TLSPaintedWindow {
 public:
  bool Create(TLSWindow* parent, TLSAlign align = TLSAlign::None, int extent = 0);

  void SetColor(COLORREF color);
  COLORREF Color() const { return color_; }
  // A frame of width pixels on the given sides; children are aligned inside it.
  void SetFrame(COLORREF color, int width, unsigned sides = LS_SIDE_ALL);

 protected:
  bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  HBRUSH BackgroundBrush() const override { return brush_.get(); }
  void Paint(HDC dc) override;

 private:
  COLORREF color_ = GetSysColor(COLOR_BTNFACE);
  TLSBrush brush_{CreateSolidBrush(GetSysColor(COLOR_BTNFACE))};
  COLORREF frameColor_ = 0;
  int frameWidth_ = 0;
  unsigned frameSides_ = 0;
};

class TLSForm : public TLSPanel {
 public:
  // A top-level window with the given client size (of a 96-DPI design, scaled
  // to the window's DPI), centred on the screen (or on owner) and hidden until shown.
  bool Create(const std::wstring& caption, int clientWidth, int clientHeight, TLSWindow* owner = nullptr);
  // The smallest client size, of a 96-DPI design.
  void SetMinSize(int width, int height);
  // The form's main menu; its shortcut keys act while the form runs.
  void SetMenu(TLSMenu* menu);
  // Shortcut keys of a further menu (a popup menu) that act while the form runs.
  void AddShortcuts(TLSMenu* menu);
  // The controls Tab (forwards) and Shift+Tab (backwards) move the focus through;
  // hidden and disabled ones are passed over.
  void SetTabOrder(std::vector<TLSWindow*> order) { tabOrder_ = std::move(order); }
  void Center();
  // Runs the message loop until the form is closed. Returns false when the
  // application was asked to quit meanwhile (the quit message is posted again).
  bool Run();
  // Closes the form as the close box does (onCloseQuery may keep it open).
  void Close();
  // Takes a message before it is dispatched (shortcut keys); true when it was used.
  bool PreTranslate(const MSG& msg);

  std::function<bool()> onCloseQuery;  // false keeps the form open
  std::function<void()> onClose;
  // The form moved to a monitor of another DPI (WM_DPICHANGED): its windows
  // have their fonts at the new DPI; the handler lays them out again before
  // the form takes the rectangle Windows suggests.
  std::function<void(UINT dpi)> onDpiChanged;

 protected:
  bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 private:
  SIZE minSize_{0, 0};
  TLSMenu* menu_ = nullptr;
  std::vector<TLSMenu*> shortcutMenus_;
  std::vector<TLSWindow*> tabOrder_;
  bool MoveFocus(bool backwards);
};
