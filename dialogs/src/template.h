// In-memory dialog templates (DLGTEMPLATEEX), laid out in dialog units so that
// the dialogs follow the font size and with it the screen's DPI.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kvrdlg {

// Layout shared by the dialogs, in dialog units.
constexpr short kMargin = 7;
constexpr short kButtonWidth = 50;
constexpr short kButtonHeight = 14;

// Predefined control classes of a template item.
enum class Control : WORD { Button = 0x0080, Edit = 0x0081, Static = 0x0082, ComboBox = 0x0085 };

class DialogTemplate {
 public:
  // windowClass: a class registered with DLGWINDOWEXTRA and DefDlgProcW.
  DialogTemplate(std::wstring windowClass, std::wstring title, DWORD style, DWORD exStyle);

  // A modal dialog with caption and system menu that stays seen: above its
  // parent, or above everything (and on the task bar) without one.
  static DialogTemplate Modal(std::wstring windowClass, std::wstring title, bool hasParent);

  void Add(Control control, int id, const std::wstring& text, DWORD style, short x, short y, short cx,
           short cy);
  // A control of a registered class by name (a common control: WC_LISTVIEWW).
  void Add(const wchar_t* className, int id, DWORD style, short x, short y, short cx, short cy);
  // A button of a row: BS_DEFPUSHBUTTON for the default one, WS_DISABLED for
  // one that starts disabled.
  struct RowButton {
    int id;
    std::wstring text;
    DWORD style = BS_PUSHBUTTON;
  };
  // Buttons kButtonWidth wide side by side, the last at the right margin of a
  // dialog cx wide, in this order for the tab key.
  void AddButtonRow(short cx, short y, const std::vector<RowButton>& buttons);
  // OK (the default) and Cancel at the right end of a dialog cx wide.
  void AddOkCancel(short cx, short y);

  // The template in the message font of the system (Segoe UI on current Windows).
  std::vector<WORD> Build(short cx, short cy) const;

 private:
  struct Item {
    Control control;
    std::wstring className;  // empty: control names a predefined class
    int id;
    std::wstring text;
    DWORD style;
    short x, y, cx, cy;
  };
  std::wstring windowClass_, title_;
  DWORD style_, exStyle_;
  std::vector<Item> items_;
};

}  // namespace kvrdlg
