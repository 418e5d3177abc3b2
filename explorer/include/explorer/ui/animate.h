// The animation control: plays a silent AVI clip from a file.
#pragma once

#include <string>

#include "explorer/ui/window.h"

class TLSAnimate : public TLSWindow {
 public:
  // centred: the clip is centred in the control; transparent: its background
  // colour shows the parent's.
  bool Create(TLSWindow* parent, bool centred = true, bool transparent = false);
  bool Open(const std::wstring& file);
  void Close();
  // Plays frames from..to (to = -1: the last frame), repeat times (-1: for ever).
  bool Play(int from, int to, int repeat = -1);
  // Shows one frame without playing.
  bool Seek(int frame);
  void Stop();
  bool Playing() const;
};
