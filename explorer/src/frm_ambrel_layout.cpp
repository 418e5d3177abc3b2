// The box window's parts and where they sit: one table, in pixels of a 96-DPI
// design, made and placed by one walk that scales it to the window's DPI; the
// look that goes with it (colours, frames, the image buttons' glyphs at that
// DPI) and the window's place on the screen.
#include "explorer/frm_ambrel.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "kvr/keymgmt.h"
#include "ls/texts.h"

namespace {

// Colours of the window's design.
constexpr COLORREF kFace = RGB(0xD7, 0xE4, 0xF2);  // the inactive caption's gradient of Windows 10
constexpr COLORREF kCream = RGB(0xFF, 0xFB, 0xF0);
constexpr COLORREF kMaroon = RGB(0x80, 0x00, 0x00);
constexpr COLORREF kAnimationPanel = 39423;  // orange

// Skin tiles of the image buttons.
constexpr int kTileRefresh = 1031;
constexpr int kTileInfo = 1035;
constexpr int kTileKey = 1024;
constexpr int kTileStart = 1048;
constexpr int kTileStop = 1049;
constexpr int kTileClose = 1038;
constexpr int kGlyphSize = 32;

// A skin tile (a rounded square on white) as a size x size glyph on the given
// background: scaled, and the white around the rounded square replaced.
HBITMAP TileGlyph(HBITMAP tile, int size, COLORREF background) {
  BITMAP info{};
  if (!tile || !GetObjectW(tile, sizeof info, &info)) return nullptr;
  BITMAPINFO bmi{};
  bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), size, -size, 1, 32, BI_RGB};
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP glyph = CreateDIBSection(screen, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC target = CreateCompatibleDC(screen);
  HDC source = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  if (!glyph) {
    DeleteDC(target);
    DeleteDC(source);
    return nullptr;
  }
  HGDIOBJ oldTarget = SelectObject(target, glyph);
  HGDIOBJ oldSource = SelectObject(source, tile);
  SetStretchBltMode(target, HALFTONE);
  SetBrushOrgEx(target, 0, 0, nullptr);
  StretchBlt(target, 0, 0, size, size, source, 0, 0, info.bmWidth, std::abs(info.bmHeight), SRCCOPY);
  SelectObject(source, oldSource);
  SelectObject(target, oldTarget);
  DeleteDC(source);
  DeleteDC(target);
  GdiFlush();
  // The tile's square: margin size/15, corner radius 0.19 size. Coverage by
  // 4 x 4 samples per pixel blends its edge into the background.
  const double margin = size / 15.0, radius = size * 0.19;
  auto inside = [&](double x, double y) {
    const double lo = margin + radius, hi = size - margin - radius;
    const double dx = x < lo ? lo - x : x > hi ? x - hi : 0;
    const double dy = y < lo ? lo - y : y > hi ? y - hi : 0;
    return x >= margin && x <= size - margin && y >= margin && y <= size - margin &&
           dx * dx + dy * dy <= radius * radius;
  };
  auto* pixels = static_cast<RGBQUAD*>(bits);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int hits = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) hits += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
      }
      RGBQUAD& p = pixels[y * size + x];
      auto mix = [hits](BYTE tileValue, BYTE back) {
        return static_cast<BYTE>((tileValue * hits + back * (16 - hits)) / 16);
      };
      p.rgbRed = mix(p.rgbRed, GetRValue(background));
      p.rgbGreen = mix(p.rgbGreen, GetGValue(background));
      p.rgbBlue = mix(p.rgbBlue, GetBValue(background));
      p.rgbReserved = 0;
    }
  }
  return glyph;
}

// Sizes of the glyphs of the image buttons and of the buttons around them.
constexpr short kButton = 36;
constexpr short kTopButtonStep = 40;

// The position of a stored rectangle, moved inside the work area of the
// monitor nearest to it (a monitor may have gone since).
POINT KeptOnScreen(const RECT& stored, SIZE window) {
  MONITORINFO info{sizeof info};
  GetMonitorInfoW(MonitorFromRect(&stored, MONITOR_DEFAULTTONEAREST), &info);
  const RECT area = info.rcWork;
  const LONG x = std::max(area.left, std::min(stored.left, area.right - window.cx));
  const LONG y = std::max(area.top, std::min(stored.top, area.bottom - window.cy));
  return POINT{x, y};
}

}  // namespace

// clang-format off
const TfrmAmbrel::TLayoutItem TfrmAmbrel::kLayout[] = {
    // part              parent          kind                   align            extent  x    y   width height padding
    // Top band: logo, info text, image buttons, work animation.
    {kTop,             kForm,          TPartKind::Panel,       TLSAlign::Top,    62,    0,   0,  0,    0,      0},
    {kAnimationPanel,  kTop,           TPartKind::Panel,       TLSAlign::Right,  70,    0,   0,  0,    0,      4},
    {kAnimation,       kAnimationPanel,TPartKind::Animation,   TLSAlign::Client, 0,     0,   0,  0,    0,     -1},
    {kTopButtons,      kTop,           TPartKind::Panel,       TLSAlign::Right,  3 * kTopButtonStep + 8,
                                                                                        0,   0,  0,    0,     -1},
    {kTopImage,        kTop,           TPartKind::Picture,     TLSAlign::Left,   516,   0,   0,  0,    0,     -1},
    {kInfo,            kTop,           TPartKind::Label,       TLSAlign::Client, 0,     0,   0,  0,    0,     -1},
    {kUpdate,          kTopButtons,    TPartKind::ImageButton, TLSAlign::None,   0,     0,   13, kButton, kButton, -1},
    {kAbout,           kTopButtons,    TPartKind::ImageButton, TLSAlign::None,   0,     kTopButtonStep,
                                                                                             13, kButton, kButton, -1},
    {kChangePassword,  kTopButtons,    TPartKind::ImageButton, TLSAlign::None,   0,     2 * kTopButtonStep,
                                                                                             13, kButton, kButton, -1},
    // The box path.
    {kInfoPanel,       kForm,          TPartKind::Panel,       TLSAlign::Top,    50,    0,   0,  0,    0,     10},
    {kBoxInfo,         kInfoPanel,     TPartKind::WrapLabel,   TLSAlign::Client, 0,     0,   0,  0,    0,     -1},
    // Status line and button band, from the bottom (the service text with room for longer languages).
    {kStatusPanel,     kForm,          TPartKind::Panel,       TLSAlign::Bottom, 25,    0,   0,  0,    0,      4},
    {kStatus,          kStatusPanel,   TPartKind::Label,       TLSAlign::Client, 0,     0,   0,  0,    0,     -1},
    {kButtonPanel,     kForm,          TPartKind::Panel,       TLSAlign::Bottom, 40,    0,   0,  0,    0,     -1},
    {kServicePanel,    kButtonPanel,   TPartKind::Panel,       TLSAlign::Left,   300,   0,   0,  0,    0,     -1},
    {kServiceRun,      kServicePanel,  TPartKind::ImageButton, TLSAlign::None,   0,     6,   2,  kButton, kButton, -1},
    {kServiceStop,     kServicePanel,  TPartKind::ImageButton, TLSAlign::None,   0,     6,   2,  kButton, kButton, -1},
    {kService,         kServicePanel,  TPartKind::Label,       TLSAlign::None,   0,     46,  2,  254,  kButton, -1},
    {kClosePanel,      kButtonPanel,   TPartKind::Panel,       TLSAlign::Right,  150,   0,   0,  0,    0,     -1},
    {kClose,           kClosePanel,    TPartKind::ImageButton, TLSAlign::None,   0,     108, 2,  kButton, kButton, -1},
    {kCloseText,       kClosePanel,    TPartKind::Label,       TLSAlign::None,   0,     0,   2,  104,  kButton, -1},
    {kBottomImage,     kButtonPanel,   TPartKind::Picture,     TLSAlign::Client, 0,     0,   0,  0,    0,     -1},
    // Tree and list.
    {kMain,            kForm,          TPartKind::Panel,       TLSAlign::Client, 0,     0,   0,  0,    0,      8},
    {kTreePanel,       kMain,          TPartKind::Panel,       TLSAlign::Left,   300,   0,   0,  0,    0,     -1},
    {kSplitter,        kMain,          TPartKind::Splitter,    TLSAlign::Left,   6,     0,   0,  0,    0,     -1},
    {kListPanel,       kMain,          TPartKind::Panel,       TLSAlign::Client, 0,     0,   0,  0,    0,     -1},
};
// clang-format on

void TfrmAmbrel::CreateParts() {
  constexpr int kSplitterLeast = 15;  // the tree and the list keep at least this width
  TLSWindow* before = nullptr;
  for (const TLayoutItem& item : kLayout) {
    TLSWindow* parent = parts_[item.parent];
    TLSWindow* part = parts_[item.part];
    switch (item.kind) {
      case TPartKind::Panel:
        static_cast<TLSPanel*>(part)->Create(parent);
        break;
      case TPartKind::Label:
      case TPartKind::WrapLabel:
        static_cast<TLSLabel*>(part)->Create(parent, L"", item.kind == TPartKind::WrapLabel);
        break;
      case TPartKind::ImageButton:
        static_cast<TLSImageButton*>(part)->Create(parent);
        break;
      case TPartKind::Picture:
        static_cast<TLSPicture*>(part)->Create(parent);
        break;
      case TPartKind::Animation:
        static_cast<TLSAnimate*>(part)->Create(parent, true, false);
        break;
      case TPartKind::Splitter:
        static_cast<TLSSplitter*>(part)->Create(parent, before, item.extent, kSplitterLeast);
        break;
    }
    before = part;
  }
  ApplyLayout();
}

void TfrmAmbrel::ApplyLayout() {
  const UINT dpi = frmAmbrel.Dpi();
  for (const TLayoutItem& item : kLayout) {
    TLSWindow& part = *parts_[item.part];
    // A part its splitter sized keeps the user's width, scaled to a new DPI.
    const bool userSized =
        layoutDpi_ && &item + 1 < std::end(kLayout) && (&item + 1)->kind == TPartKind::Splitter;
    if (item.align == TLSAlign::None) {
      part.SetBounds(part.Scaled(item.x), part.Scaled(item.y), part.Scaled(item.width),
                     part.Scaled(item.height));
    } else {
      part.SetAlign(item.align,
                    userSized ? MulDiv(part.Extent(), static_cast<int>(dpi), static_cast<int>(layoutDpi_))
                              : part.Scaled(item.extent));
    }
    if (item.padding >= 0) part.SetPadding(part.Scaled(item.padding));
  }
  layoutDpi_ = dpi;
  frmAmbrel.Realign();
}

// --- Look ---

void TfrmAmbrel::ApplyDesign() {
  for (TLSPanel* panel : std::initializer_list<TLSPanel*>{&frmAmbrel, &pnlTop, &pnlTopButtons, &pnlMain,
                                                          &pnlButtons, &pnlService, &pnlClose, &pnlStatus}) {
    panel->SetColor(kFace);
  }
  pnlAnimation.SetColor(kAnimationPanel);
  pnlInfo.SetColor(kCream);
  const int line = frmAmbrel.Scaled(1);
  pnlInfo.SetFrame(skin_.clrFrame, line, LS_SIDE_TOP | LS_SIDE_BOTTOM);
  pnlStatus.SetFrame(skin_.clrFrame, line, LS_SIDE_TOP);
  pnlTree.SetFrame(skin_.clrFrame, frmAmbrel.Scaled(skin_.borderWidth));
  pnlList.SetFrame(skin_.clrFrame, frmAmbrel.Scaled(skin_.borderWidth));
  splitter.SetColor(kFace);
  lblInfo.SetColor(skin_.clrText);
  lblAmbrelInfo.SetColor(kMaroon);
  lblStatusInfo.SetColor(skin_.clrText);
  lblClose.SetColor(skin_.clrText);
  for (TLSImageButton* button :
       {&imgUpdate, &imgAbout, &imgChgPass, &imgServiceRun, &imgServiceStop, &imgClose}) {
    button->SetHoverColor(skin_.clrAccent);
  }
  view_->ApplySkin(skin_, visualStyles_);
  ApplyLayout();  // the frames took the paddings
}

void TfrmAmbrel::LoadGlyphs() {
  TLSOwner* owner = owner_.get();
  const std::wstring module = owner ? owner->ModuleName() : std::wstring();
  struct Glyph {
    int tile;
    TLSBitmap* glyph;
    TLSImageButton* button;
  } const glyphs[] = {
      {kTileRefresh, &updateGlyph_, &imgUpdate}, {kTileInfo, &aboutGlyph_, &imgAbout},
      {kTileKey, &passGlyph_, &imgChgPass},      {kTileStart, &runGlyph_, &imgServiceRun},
      {kTileStop, &stopGlyph_, &imgServiceStop}, {kTileClose, &closeGlyph_, &imgClose},
  };
  for (const Glyph& g : glyphs) {
    TLSImage tile;
    if (FLS_KVRLoadBitmap(owner, g.tile, &tile, module.c_str(), FLS_GETBUILDVER())) {
      g.glyph->reset(TileGlyph(tile.get(), frmAmbrel.Scaled(kGlyphSize), kFace));
    }
    g.button->SetImage(g.glyph->get());
  }
}

void TfrmAmbrel::ApplyDpi() {
  LoadGlyphs();
  ApplyDesign();
  if (view_) view_->DpiChanged();
}

// --- Window position ---

void TfrmAmbrel::DoReadWindowPos() {
  RECT stored{};
  if (!TOstrelReg::KVRGetWindowsRect(owner_.get(), KVR_SECTION_AMBREL, &stored)) {
    frmAmbrel.Center();
    return;
  }
  // Only the position: the size stays the form's.
  RECT window{};
  GetWindowRect(frmAmbrel.Handle(), &window);
  const POINT pos = KeptOnScreen(stored, SIZE{window.right - window.left, window.bottom - window.top});
  SetWindowPos(frmAmbrel.Handle(), nullptr, pos.x, pos.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TfrmAmbrel::DoSaveWindowPos() {
  WINDOWPLACEMENT placement{sizeof placement};
  RECT rect{};
  // A minimised or maximised window keeps its normal rectangle.
  if ((IsIconic(frmAmbrel.Handle()) || IsZoomed(frmAmbrel.Handle())) &&
      GetWindowPlacement(frmAmbrel.Handle(), &placement)) {
    rect = placement.rcNormalPosition;
  } else {
    GetWindowRect(frmAmbrel.Handle(), &rect);
  }
  TOstrelReg::KVRSetWindowsRect(owner_.get(), KVR_SECTION_AMBREL, rect);
}
