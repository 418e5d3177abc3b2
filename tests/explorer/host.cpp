/*
 * Builds a framed window around one explorer view: a top band, a tinted info band, a main area
 * with tree and list panels, a button band and a status line, all coloured from the skin or a
 * fixed face colour. The constructor lays out every panel and label, then calls MakeView to place
 * the view in the tree and list panels, then fills a main menu and the list's popup menu. Every
 * menu command only writes its own name into the status line. Open rebuilds the view's tree for a
 * data area and lists its first folder; the view's refresh handler calls Open again with the
 * view's own data area.
 */
#include "host.h"

#include "ls/texts.h"

namespace {

constexpr COLORREF kCream = RGB(0xFF, 0xFB, 0xF0);
constexpr COLORREF kMaroon = RGB(0x80, 0x00, 0x00);
constexpr COLORREF kOrange = 39423;  // the animation's panel
// The window's face: the inactive caption's gradient colour of Windows 10 (Wine's
// own is a dark grey).
constexpr COLORREF kFace = RGB(0xD7, 0xE4, 0xF2);

// A 32 x 32 glyph of a system icon on the given background, for the image buttons.
HBITMAP Glyph(LPCWSTR icon, COLORREF background) {
  // GDI needs this order: the bitmap is compatible with the screen DC, because one made for a
  // fresh memory DC would be monochrome, and the old object is selected back before the DC is
  // deleted so the bitmap is left unselected. The caller owns the returned bitmap.
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 32, 32);
  HGDIOBJ old = SelectObject(dc, bitmap);
  TLSBrush brush(CreateSolidBrush(background));
  RECT rect{0, 0, 32, 32};
  FillRect(dc, &rect, brush.get());
  DrawIconEx(dc, 0, 0, LoadIconW(nullptr, icon), 32, 32, 0, nullptr, DI_NORMAL);
  SelectObject(dc, old);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return bitmap;
}

}  // namespace

TExplorerHost::TExplorerHost(TLSOwner* owner) : owner_(owner) {
  TOstrelReg::GetSkin(owner, &skin);
  const COLORREF face = kFace;
  form.Create(XLS_TXT_BZN_AMBREL(owner), 1016, 466);
  form.SetMinSize(640, 400);
  form.SetColor(face);

  pnlTop.Create(&form, TLSAlign::Top, 62);
  pnlTop.SetColor(face);
  pnlAnimation.Create(&pnlTop, TLSAlign::Right, 70);
  pnlAnimation.SetColor(kOrange);
  amProgress.Create(&pnlAnimation);
  amProgress.SetAlign(TLSAlign::Client);
  amProgress.Show(false);  // no clip here: the panel stays empty
  pnlButtons.Create(&pnlTop, TLSAlign::Right, 90);
  pnlButtons.SetColor(face);
  // The glyphs are painted on the band's face colour so they blend with it, and they are held in
  // members so the bitmaps outlive the buttons that show them.
  updateGlyph.reset(Glyph(IDI_INFORMATION, face));
  aboutGlyph.reset(Glyph(IDI_QUESTION, face));
  imgUpdate.Create(&pnlButtons);
  imgUpdate.SetBounds(4, 1, 36, 36);
  imgUpdate.SetImage(updateGlyph.get());
  imgUpdate.SetHint(XLS_BTN_UPDATEVIEW(owner));
  imgUpdate.SetHoverColor(skin.clrAccent);
  imgAbout.Create(&pnlButtons);
  imgAbout.SetBounds(46, 1, 36, 36);
  imgAbout.SetImage(aboutGlyph.get());
  imgAbout.SetHint(XLS_BTN_INFO(owner));
  imgAbout.SetHoverColor(skin.clrAccent);
  lblInfo.Create(&pnlTop, XLS_INFO_AMBREL(owner));
  lblInfo.SetAlign(TLSAlign::Client);
  lblInfo.SetFontStyle({.pointSize = 11, .bold = true, .underline = true});
  lblInfo.SetColor(skin.clrText);
  pnlTop.SetPadding(12);

  pnlInfo.Create(&form, TLSAlign::Top, 50);
  pnlInfo.SetColor(kCream);
  pnlInfo.SetFrame(skin.clrFrame, 1, LS_SIDE_TOP | LS_SIDE_BOTTOM);
  pnlInfo.SetPadding(8);
  lblAmbrelInfo.Create(&pnlInfo, L"", true);
  lblAmbrelInfo.SetAlign(TLSAlign::Client);
  lblAmbrelInfo.SetColor(kMaroon);

  pnlStatus.Create(&form, TLSAlign::Bottom, 25);
  pnlStatus.SetColor(face);
  pnlStatus.SetFrame(skin.clrFrame, 1, LS_SIDE_TOP);
  pnlStatus.SetPadding(2);
  lblStatusInfo.Create(&pnlStatus, XLS_INFO_READY(owner));
  lblStatusInfo.SetAlign(TLSAlign::Client);
  lblStatusInfo.SetColor(skin.clrText);

  pnlBottom.Create(&form, TLSAlign::Bottom, 40);
  pnlBottom.SetColor(face);
  pnlBottom.SetPadding(4);
  lblService.Create(&pnlBottom, XLS_BTN_AUTOCRYPT_START(owner));
  lblService.SetAlign(TLSAlign::Left, 200);
  lblService.SetColor(RGB(0xC0, 0, 0));
  lblService.SetFontStyle({.bold = true});
  lblService.SetHandCursor(true);
  lblClose.Create(&pnlBottom, XLS_BTN_SCHLIESSEN(owner));
  lblClose.SetAlign(TLSAlign::Right, 150);
  lblClose.SetAlignment(SS_RIGHT);
  lblClose.SetColor(skin.clrText);
  lblClose.SetHandCursor(true);
  // The lambda captures this, so the host must outlive the form and any click on the label.
  lblClose.onClick = [this] { form.Close(); };

  pnlMain.Create(&form, TLSAlign::Client);
  pnlMain.SetColor(face);
  pnlMain.SetPadding(8);
  pnlTree.Create(&pnlMain, TLSAlign::Left, 300);
  pnlTree.SetFrame(skin.clrFrame, skin.borderWidth);
  pnlSplit.Create(&pnlMain, TLSAlign::Left, 6);
  pnlSplit.SetColor(face);
  pnlList.Create(&pnlMain, TLSAlign::Client);
  pnlList.SetFrame(skin.clrFrame, skin.borderWidth);

  // The view is built only now, because it is handed the tree and list panels, which must already
  // exist.
  MakeView();

  // AddListCommands runs twice, so the File submenu and the list's popup each get their own copies
  // of the same commands and keys.
  TLSMenu& file = pmAmbrel.AddSubmenu(XLS_BTN_DATEI(owner));
  AddListCommands(file);
  TLSMenu& help = pmAmbrel.AddSubmenu(XLS_BTN_HELP(owner));
  help.Add(XLS_BTN_HELP(owner), [this] { SetStatus(L"Help"); }, {VK_F1, 0});
  help.Add(XLS_BTN_ABOUT(owner), [this] { SetStatus(L"About"); });
  AddListCommands(puAmbrel);
  form.SetMenu(&pmAmbrel);
}

void TExplorerHost::MakeView() {
  // The reset destroys the old view before the new one is constructed in the same panels; a plain
  // assignment would construct the new view first.
  view.reset();
  view = std::make_unique<TExplorerView>(owner_, &pnlTree, &pnlList);
  view->ApplySkin(skin, false);
  // A refresh rebuilds the whole tree for the data area the view already shows.
  view->onRefresh = [this] { Open(view->DataArea()); };
  // Each new view has a new list control, so the popup menu is attached again here.
  view->List().SetPopupMenu(&puAmbrel);
}

void TExplorerHost::AddListCommands(TLSMenu& menu) {
  TLSOwner* owner = owner_;
  menu.Add(XLS_BTN_ADD(owner), [this] { SetStatus(L"Add"); });
  menu.AddSeparator();
  menu.Add(XLS_BTN_KOPIEREN(owner), [this] { SetStatus(L"Copy"); }, {'C', FCONTROL});
  menu.Add(XLS_BTN_AUSSCHNEIDEN(owner), [this] { SetStatus(L"Cut"); }, {'X', FCONTROL});
  menu.Add(XLS_BTN_EINFUEGEN(owner), [this] { SetStatus(L"Paste"); }, {'V', FCONTROL});
  menu.AddSeparator();
  menu.Add(XLS_BTN_RENAME(owner), [this] { SetStatus(L"Rename"); }, {VK_F2, 0});
  menu.Add(XLS_BTN_REMOVE(owner), [this] { SetStatus(L"Remove"); });
  menu.Add(XLS_BTN_NEW_FOLDER(owner), [this] { SetStatus(L"New folder"); });
}

bool TExplorerHost::Open(const std::wstring& dataArea) {
  // The warning with the path is set before the folder is shown, so it stays visible even when the
  // open fails and false is returned.
  lblAmbrelInfo.SetText(LSFormatText(XLS_INFO_AMBREL_WARNING(owner_), dataArea));
  if (!view->DoShowAmbrelFolder(dataArea)) return false;
  // Once the root's children are sorted and the top node is selected, the result is whatever the
  // click handler returns for that first folder.
  view->Tree().SortChildren(TVI_ROOT, true);
  view->Tree().Select(view->Tree().Top());
  return view->tvAmbrelClick();
}
