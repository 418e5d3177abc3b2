// A window laid out like the box explorer, around the explorer view: a top band
// with the info text, image buttons and the animation panel, the box path, tree
// and list in framed panels, a button band and the status line; a main menu
// and the list's popup menu. The tests and the demo show the view in it.
#pragma once

#include <memory>
#include <string>

#include "kvr/settings.h"
#include "ls/owner.h"
#include "ui/animate.h"
#include "ui/gdi.h"
#include "ui/imagebutton.h"
#include "ui/label.h"
#include "ui/menu.h"
#include "ui/panel.h"
#include "view.h"

class TExplorerHost {
 public:
  explicit TExplorerHost(TLSOwner* owner);

  // A new view in place of the last one, in its first state.
  void MakeView();
  // Builds the tree of the data area and lists the first folder.
  bool Open(const std::wstring& dataArea);
  void SetStatus(const std::wstring& text) { lblStatusInfo.SetText(text); }

  TLSSkin skin;
  TLSForm form;
  TLSPanel pnlTop, pnlAnimation, pnlButtons, pnlInfo, pnlMain, pnlTree, pnlSplit, pnlList, pnlBottom,
      pnlStatus;
  TLSLabel lblInfo, lblAmbrelInfo, lblService, lblClose, lblStatusInfo;
  TLSImageButton imgUpdate, imgAbout;
  TLSAnimate amProgress;
  TLSMenu pmAmbrel{false};
  TLSMenu puAmbrel{true};
  TLSBitmap updateGlyph, aboutGlyph;
  std::unique_ptr<TExplorerView> view;

 private:
  void AddListCommands(TLSMenu& menu);

  TLSOwner* owner_;
};
