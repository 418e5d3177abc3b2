// What the tests of the explorer window reach inside it: the controls a user
// sees and the handlers of the user's input, as the window's own code does.
#pragma once

#include <windows.h>

#include "explorer/frm_ambrel.h"

struct TfrmAmbrelProbe {
  explicit TfrmAmbrelProbe(TfrmAmbrel& window)
      : window(window),
        frmAmbrel(window.frmAmbrel),
        lblInfo(window.lblInfo),
        lblAmbrelInfo(window.lblAmbrelInfo),
        lblService(window.lblService),
        lblStatusInfo(window.lblStatusInfo),
        imgChgPass(window.imgChgPass),
        imgUpdate(window.imgUpdate),
        imgClose(window.imgClose),
        imgServiceRun(window.imgServiceRun),
        imgServiceStop(window.imgServiceStop),
        pmAmbrel(window.pmAmbrel),
        puAmbrel(window.puAmbrel),
        updateGlyph(window.updateGlyph_),
        pnlTree(window.pnlTree) {}

  // The user's input.
  bool DoRenameFile() { return window.DoRenameFile(); }
  int DoDragFiles(UINT keys, int x, int y) { return window.DoDragFiles(keys, x, y); }
  void lvAmbrelMouseDown(int x, int y) { window.lvAmbrelMouseDown(x, y); }
  void lvAmbrelMouseUp() { window.lvAmbrelMouseUp(); }
  bool DoChangeAmbrelFolder() { return window.DoChangeAmbrelFolder(); }
  // The window's place on the screen, as it is stored between runs.
  void DoReadWindowPos() { window.DoReadWindowPos(); }
  void DoSaveWindowPos() { window.DoSaveWindowPos(); }
  // The notification thread's callback.
  static bool OnLSNotify(TLSOwner* owner, DWORD* events, HWND target) {
    return TfrmAmbrel::OnLSNotify(owner, events, target);
  }

  TfrmAmbrel& window;
  TLSForm& frmAmbrel;
  TLSLabel &lblInfo, &lblAmbrelInfo, &lblService, &lblStatusInfo;
  TLSImageButton &imgChgPass, &imgUpdate, &imgClose, &imgServiceRun, &imgServiceStop;
  TLSMenu &pmAmbrel, &puAmbrel;
  TLSBitmap& updateGlyph;  // the refresh button's image
  TLSPanel& pnlTree;       // beside the splitter
};
