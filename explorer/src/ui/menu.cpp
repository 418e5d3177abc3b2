/*
 * Builds Win32 menus whose items carry C++ callbacks and optional keyboard shortcuts, and routes
 * chosen commands back to them. Each item gets a command id from NextId and is recorded in a
 * per-thread registry that points at its TLSMenu. This lets DispatchCommand find the owning menu
 * from a bare WM_COMMAND id or a Popup result, including items of submenus. Shortcut text is
 * appended after a tab in the caption. HandleShortcut matches key-down messages against item
 * shortcuts, searching submenus after the menu's own items, and Run is the path that executes a
 * callback.
 */
#include "explorer/ui/menu.h"

#include <unordered_map>

#include "ls/texts.h"

namespace {

// Command ids of the thread's menu items and the menus that hold them.
std::unordered_map<UINT, TLSMenu*>& Registry() {
  // Thread-local because menus and their WM_COMMAND messages belong to the thread that created
  // them; entries are added in Add and removed in the destructor.
  static thread_local std::unordered_map<UINT, TLSMenu*> registry;
  return registry;
}

UINT NextId() {
  static thread_local UINT next = 0x1000;
  do {
    // Ids cycle through 0x1000..0xEFFF: the first call returns 0x1001, and after 0xEFFF the
    // counter restarts at 0x1000; ids still held in the registry are skipped.
    next = next >= 0xEFFF ? 0x1000 : next + 1;
  } while (Registry().count(next));
  return next;
}

// Key names as the program's menus show them, in its language.
std::wstring KeyName(UINT key) {
  // Function keys are numbered from VK_F1, so VK_F5 gives "F5".
  if (key >= VK_F1 && key <= VK_F24) return L"F" + std::to_wstring(key - VK_F1 + 1);
  // Virtual-key codes of letters and digits equal their uppercase ASCII characters, so the code
  // itself is the name.
  if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) return std::wstring(1, wchar_t(key));
  static constexpr struct {
    UINT key;
    LSText name;
  } kNamed[] = {{VK_DELETE, LSText::KEY_DEL},
                {VK_INSERT, LSText::KEY_INS},
                {VK_RETURN, LSText::KEY_ENTER},
                {VK_ESCAPE, LSText::KEY_ESC},
                {VK_BACK, LSText::KEY_BACKSPACE}};
  for (const auto& named : kNamed) {
    if (named.key == key) return XLS(nullptr, named.name);
  }
  wchar_t name[32] = L"";
  // Other keys fall back to the system's name: the scan code goes in bits 16-23 of the value
  // GetKeyNameTextW expects, and on failure the buffer stays empty, so an empty name is returned.
  GetKeyNameTextW(static_cast<LONG>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC) << 16), name, 32);
  return name;
}

}  // namespace

std::wstring LSShortcutText(TLSShortcut shortcut) {
  // An empty shortcut yields no text, so Add and SetCaption append no tab.
  if (!shortcut) return {};
  std::wstring text;
  // Modifiers always appear in the order Ctrl, Shift, Alt, followed by the key name.
  if (shortcut.modifiers & FCONTROL) text += XLS_KEY_CTRL(nullptr) + L"+";
  if (shortcut.modifiers & FSHIFT) text += XLS_KEY_SHIFT(nullptr) + L"+";
  if (shortcut.modifiers & FALT) text += XLS_KEY_ALT(nullptr) + L"+";
  return text + KeyName(shortcut.key);
}

TLSMenu::TLSMenu(bool popup) : menu_(popup ? CreatePopupMenu() : CreateMenu()) {}

TLSMenu::~TLSMenu() {
  // Unregisters the ids first, so a late WM_COMMAND for them finds nothing rather than this menu.
  for (const Item& item : items_) Registry().erase(item.id);
  // Takes the menu off a window that still shows it, so the window does not keep the handle about
  // to be destroyed.
  if (attached_ && IsWindow(attached_) && GetMenu(attached_) == menu_) SetMenu(attached_, nullptr);
  // A submenu's handle goes with its parent's.
  if (menu_ && !ownedByParent_) DestroyMenu(menu_);
}

UINT TLSMenu::Add(const std::wstring& caption, std::function<void()> onClick, TLSShortcut shortcut) {
  const UINT id = NextId();
  std::wstring text = caption;
  // The tab puts the shortcut into the menu's right-aligned column; the item stores the bare
  // caption so SetCaption can rebuild the text.
  if (shortcut) text += L"\t" + LSShortcutText(shortcut);
  AppendMenuW(menu_, MF_STRING, id, text.c_str());
  items_.push_back(Item{id, caption, std::move(onClick), shortcut});
  Registry()[id] = this;
  return id;
}

TLSMenu& TLSMenu::AddSubmenu(const std::wstring& caption) {
  auto sub = std::make_unique<TLSMenu>(true);
  // Marked so its destructor leaves the handle alone: the parent's DestroyMenu frees submenu
  // handles with it.
  sub->ownedByParent_ = true;
  // With MF_POPUP the id argument carries the submenu handle.
  AppendMenuW(menu_, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(sub->menu_), caption.c_str());
  submenus_.push_back(std::move(sub));
  return *submenus_.back();
}

void TLSMenu::AddSeparator() { AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr); }

TLSMenu::Item* TLSMenu::Find(UINT id) {
  for (Item& item : items_) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

void TLSMenu::Enable(UINT id, bool enabled) {
  EnableMenuItem(menu_, id, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

void TLSMenu::SetCaption(UINT id, const std::wstring& caption) {
  Item* item = Find(id);
  if (!item) return;
  item->caption = caption;
  std::wstring text = caption;
  if (item->shortcut) text += L"\t" + LSShortcutText(item->shortcut);
  ModifyMenuW(menu_, id, MF_BYCOMMAND | MF_STRING, id, text.c_str());
}

bool TLSMenu::Run(UINT id) {
  Item* item = Find(id);
  // A disabled or grayed item reports false, so neither shortcuts nor commands run it.
  if (!item || (GetMenuState(menu_, id, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED))) return false;
  // The callback may change the menu: run a copy.
  if (auto onClick = item->onClick) onClick();
  return true;
}

UINT TLSMenu::Popup(HWND owner, POINT screen) {
  // Menus need their owner in the foreground, or they stay open after a click outside.
  SetForegroundWindow(owner);
  // TPM_RETURNCMD returns the chosen id instead of posting WM_COMMAND, so the command is
  // dispatched here; 0 means the menu was dismissed.
  const UINT id = static_cast<UINT>(
      TrackPopupMenuEx(menu_, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN, screen.x,
                       screen.y, owner, nullptr));
  if (id) DispatchCommand(id);
  return id;
}

bool TLSMenu::HandleShortcut(const MSG& msg) {
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return false;
  BYTE modifiers = 0;
  if (GetKeyState(VK_CONTROL) < 0) modifiers |= FCONTROL;
  if (GetKeyState(VK_SHIFT) < 0) modifiers |= FSHIFT;
  if (GetKeyState(VK_MENU) < 0) modifiers |= FALT;
  for (const Item& item : items_) {
    // Modifiers must match exactly: Ctrl+S does not fire a Ctrl+Shift+S item. The first match
    // decides, even when Run refuses it.
    if (item.shortcut.byMenu && item.shortcut.key == msg.wParam && item.shortcut.modifiers == modifiers) {
      return Run(item.id);
    }
  }
  for (auto& sub : submenus_) {
    if (sub->HandleShortcut(msg)) return true;
  }
  return false;
}

bool TLSMenu::DispatchCommand(UINT id) {
  // Looked up in the thread registry, so a static caller such as TLSWindow::Dispatch can reach the
  // item of any menu.
  auto it = Registry().find(id);
  return it != Registry().end() && it->second->Run(id);
}
