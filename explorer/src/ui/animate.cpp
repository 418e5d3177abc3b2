/*
 * Thin wrapper over the common animation control. Each call forwards to the matching Animate_
 * macro, and before the control exists each one returns false or does nothing.
 */
#include "explorer/ui/animate.h"

#include <commctrl.h>

bool TLSAnimate::Create(TLSWindow* parent, bool centred, bool transparent) {
  DWORD style = WS_VISIBLE;
  if (centred) style |= ACS_CENTER;
  if (transparent) style |= ACS_TRANSPARENT;
  return CreateControl(parent, ANIMATE_CLASSW, style, 0);
}

// The clip is read from the given file path, with no module handle.
bool TLSAnimate::Open(const std::wstring& file) {
  return Handle() && Animate_OpenEx(Handle(), nullptr, file.c_str());
}

void TLSAnimate::Close() {
  if (Handle()) Animate_Close(Handle());
}

bool TLSAnimate::Play(int from, int to, int repeat) {
  return Handle() && Animate_Play(Handle(), from, to, repeat);
}

bool TLSAnimate::Seek(int frame) { return Handle() && Animate_Seek(Handle(), frame); }

void TLSAnimate::Stop() {
  if (Handle()) Animate_Stop(Handle());
}

bool TLSAnimate::Playing() const { return Handle() && Animate_IsPlaying(Handle()); }
