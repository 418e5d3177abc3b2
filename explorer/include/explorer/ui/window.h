// The base of every window wrapper: owns its HWND, routes messages to a message
// map and to virtual handlers, reflects the notifications a control sends to its
// parent back to the control's wrapper, and lays out aligned children the way
// forms are designed (top and bottom bands first, then left and right, then the
// client area).
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

enum class TLSAlign { None, Top, Bottom, Left, Right, Client };

class TLSWindow {
 public:
  // A handler returns true when it handled the message; *result is then returned.
  using Handler = std::function<bool(WPARAM, LPARAM, LRESULT*)>;

  TLSWindow() = default;
  TLSWindow(const TLSWindow&) = delete;
  TLSWindow& operator=(const TLSWindow&) = delete;
  virtual ~TLSWindow();

  HWND Handle() const { return hwnd_; }
  explicit operator bool() const { return hwnd_ != nullptr; }
  TLSWindow* Parent() const { return parent_; }
  // The wrapper of a window, or null for windows that are not ours.
  static TLSWindow* FromHandle(HWND hwnd);

  void SetBounds(int x, int y, int width, int height);
  RECT Bounds() const;  // in the parent's client coordinates
  RECT ClientRect() const;
  // Docks the window at a side of its parent: extent is the height of a top or
  // bottom band and the width of a left or right one.
  void SetAlign(TLSAlign align, int extent = 0);
  TLSAlign Align() const { return align_; }
  int Extent() const { return extent_; }
  // Space kept free inside the window's edge when its children are aligned.
  void SetPadding(int padding);
  void Realign();

  void Show(bool visible);
  bool Visible() const;
  void Enable(bool enabled);
  bool Enabled() const;
  void SetText(const std::wstring& text);
  std::wstring Text() const;
  void SetFont(HFONT font);
  // The DPI the window is laid out for, and a length of a 96-DPI design at it.
  UINT Dpi() const { return dpi_; }
  int Scaled(int value) const;
  // Takes a new DPI: the window and its children take the message font at it
  // (or their own fonts, made again at it).
  virtual void SetDpi(UINT dpi);
  void SetFocus();
  void Invalidate();
  void Destroy();

  // Message map: handlers for a message run before the wrapper's own handling,
  // the last one added first.
  void OnMessage(UINT msg, Handler handler);

 protected:
  // A window of our own window class.
  bool CreateOwn(TLSWindow* parent, DWORD style, DWORD exStyle, const std::wstring& text = {});
  // A control of a system class, subclassed so that its messages reach this wrapper.
  bool CreateControl(TLSWindow* parent, const wchar_t* className, DWORD style, DWORD exStyle,
                     const std::wstring& text = {});

  // The wrapper's own handling of its messages.
  virtual bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // Notifications (WM_NOTIFY, WM_COMMAND, WM_CTLCOLOR*, WM_DRAWITEM) that the
  // parent received from this window.
  virtual bool Reflected(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // What a transparent child paints behind itself.
  virtual HBRUSH BackgroundBrush() const;
  LRESULT CallDefault(UINT msg, WPARAM wParam, LPARAM lParam);

 private:
  static bool RegisterOwnClass();
  static LRESULT CALLBACK OwnProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                       DWORD_PTR data);
  void Attach(HWND hwnd, TLSWindow* parent);
  void Detach();
  LRESULT Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);
  bool Reflect(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);

  HWND hwnd_ = nullptr;
  bool subclassed_ = false;
  TLSWindow* parent_ = nullptr;
  std::vector<TLSWindow*> children_;
  std::vector<std::pair<UINT, Handler>> handlers_;
  TLSAlign align_ = TLSAlign::None;
  int extent_ = 0;
  int padding_ = 0;
  UINT dpi_ = 0;
};

// A window of our own class that paints itself completely in Paint: no
// background erasing, so nothing flickers.
class TLSPaintedWindow : public TLSWindow {
 protected:
  virtual void Paint(HDC dc) = 0;
  bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

// Shows the hour-glass over every window of ours while it lives (nestable).
class TLSWaitCursor {
 public:
  TLSWaitCursor();
  ~TLSWaitCursor();
  TLSWaitCursor(const TLSWaitCursor&) = delete;
  TLSWaitCursor& operator=(const TLSWaitCursor&) = delete;
  static bool Active();
};
