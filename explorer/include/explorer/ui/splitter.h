// A splitter: a bar beside a window aligned to the left that changes that
// window's width when dragged, keeping it and the area beside it at least
// minSize (of a 96-DPI design) wide.
#pragma once

#include "explorer/ui/panel.h"

class TLSSplitter : public TLSPanel {
 public:
  // Create it right after sized, with the same parent.
  bool Create(TLSWindow* parent, TLSWindow* sized, int width, int minSize);

 protected:
  bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 private:
  TLSWindow* sized_ = nullptr;
  int minSize_ = 15;
  int dragStartX_ = 0;
  int dragStartExtent_ = 0;
  bool dragging_ = false;
};
