// Menus: a form's main menu bar and popup menus, with items that run a callback
// and optional shortcut keys. A popup menu added to a menu belongs to it.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A shortcut key: a virtual key with FCONTROL, FSHIFT and FALT modifiers.
// byMenu false: the key is only shown beside the item; the control that has
// the focus handles it (keys that mean something else in other controls).
struct TLSShortcut {
  UINT key = 0;
  BYTE modifiers = 0;
  bool byMenu = true;
  explicit operator bool() const { return key != 0; }
};

// "Ctrl+Shift+F1", "Del", "F5", "Ctrl+C": the text shown beside a menu item.
std::wstring LSShortcutText(TLSShortcut shortcut);

class TLSMenu {
 public:
  // A menu bar for a form, or (popup) a menu shown at a point or as a submenu.
  explicit TLSMenu(bool popup);
  ~TLSMenu();
  TLSMenu(const TLSMenu&) = delete;
  TLSMenu& operator=(const TLSMenu&) = delete;

  HMENU Handle() const { return menu_; }

  // Adds an item and returns its command id.
  UINT Add(const std::wstring& caption, std::function<void()> onClick, TLSShortcut shortcut = {});
  // Adds a submenu (owned by this menu) and returns it for filling.
  TLSMenu& AddSubmenu(const std::wstring& caption);
  void AddSeparator();
  void Enable(UINT id, bool enabled);
  void SetCaption(UINT id, const std::wstring& caption);

  // Shows a popup menu at a screen point and runs the chosen item's callback.
  // Returns the chosen command id, 0 when nothing was chosen.
  UINT Popup(HWND owner, POINT screen);

  // Runs the item whose shortcut matches a key-down message (this menu and its
  // submenus). True when an enabled item was run.
  bool HandleShortcut(const MSG& msg);
  // Runs the item of a command id of any menu of the thread (WM_COMMAND of menus).
  static bool DispatchCommand(UINT id);

  // The window whose menu bar this is (set by TLSForm::SetMenu).
  void AttachTo(HWND hwnd) { attached_ = hwnd; }

 private:
  struct Item {
    UINT id;
    std::wstring caption;
    std::function<void()> onClick;
    TLSShortcut shortcut;
  };
  Item* Find(UINT id);
  bool Run(UINT id);

  HMENU menu_ = nullptr;
  bool ownedByParent_ = false;
  HWND attached_ = nullptr;
  std::vector<Item> items_;
  std::vector<std::unique_ptr<TLSMenu>> submenus_;
};
