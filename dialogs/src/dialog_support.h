// What the library's windows share: their window classes, the activation
// context that gives them common controls 6, placement, the pause of open
// progress forms while a question is shown, and the modal loop itself.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "kvrdlg/dlgapi.h"

namespace kvrdlg {

// A dialog class of the library (DefDlgProcW, DLGWINDOWEXTRA), so that a
// driving program finds the window by class whatever its caption.
void RegisterDialogClass(HMODULE module, const wchar_t* name);

// Common controls 6 for the windows made while it lives, whatever the
// program's own manifest says (the library's manifest, resource 2, names them).
class Activation {
 public:
  explicit Activation(HMODULE module);
  ~Activation();
  Activation(const Activation&) = delete;
  Activation& operator=(const Activation&) = delete;

 private:
  ULONG_PTR cookie_ = 0;
  bool active_ = false;
};
void ReleaseActivationContext();

// Centres on the parent when it is on screen, else on the work area, and keeps
// the window inside the work area.
void Center(HWND window, HWND parent);

// The progress forms of the calling thread step aside while it lives: a
// question is never hidden behind one.
class ProgressPause {
 public:
  ProgressPause();
  ~ProgressPause();
  ProgressPause(const ProgressPause&) = delete;
  ProgressPause& operator=(const ProgressPause&) = delete;
};

// Display scaling of the library's windows: the places of a window's children
// as laid out for one DPI, laid out again for another from them (never from an
// earlier scaled layout, so that nothing drifts), with a font at that DPI (the
// caller's; the children do not own it). Sizes are rounded up: a text that
// fills its control at one DPI fills it at the others.
class ChildLayout {
 public:
  ChildLayout() = default;
  ChildLayout(HWND window, UINT dpi);
  UINT Dpi() const { return dpi_; }
  void ScaleTo(UINT dpi, HFONT font) const;

 private:
  HWND window_ = nullptr;
  UINT dpi_ = 0;
  std::vector<std::pair<HWND, RECT>> children_;
};
// A font made again for another DPI (the message font when there is none); the caller owns it.
HFONT FontForDpi(HFONT current, UINT from, UINT to);
// Takes the rectangle a DPI change suggests, kept inside the monitor's work area.
void TakeSuggestedRect(HWND window, LPARAM suggested);

// Lets a static show its whole text (up to maxLines lines): it grows, and
// whatever lies below it moves down with the bottom of the dialog.
void GrowToFit(HWND dialog, int id, int maxLines);

// EndDialog codes of the library's dialogs; DialogBox itself answers 0 or -1
// when it fails.
constexpr INT_PTR kEndOk = 100;
constexpr INT_PTR kEndCancel = 101;

// Shows a dialog template modally, with common controls 6, the progress forms
// stepped aside and the dialog scaled whenever its DPI changes (it moved to a
// monitor of another scale): KVRDLG_OK (kEndOk), KVRDLG_CANCEL (kEndCancel), or
// KVRDLG_ERROR with the last error set when the window could not be made.
int RunModal(HMODULE module, HWND parent, const std::vector<WORD>& dialogTemplate, DLGPROC proc,
             LPARAM param);

// The module of the library.
HMODULE Module();

// The installed answer provider and its context, or nothing.
std::pair<KVRDlgAnswerFn, void*> AnswerProvider();

// Shows who signed (answerable by the provider): KVRDLG_OK to go on,
// KVRDLG_CANCEL or KVRDLG_ERROR.
int AskSignature(HWND parent, const KVRDlgSignerInfo& info);
// "Signed by ..." or "NOT valid: the signature of ...".
std::wstring SignerLine(const KVRDlgSignerInfo& info);

// Asks for one file to open among masks ("*.pfx;*.cer"), answerable by the
// provider (KVRDLG_KIND_SELECT_FILES with the masks in filter): KVRDLG_OK with
// path, KVRDLG_CANCEL or KVRDLG_ERROR.
int AskCertificateFile(HWND parent, const std::wstring& title, const std::wstring& masks, std::wstring& path);

}  // namespace kvrdlg
