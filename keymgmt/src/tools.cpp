#include "kvr/tools.h"

#include <commctrl.h>
#include <uxtheme.h>

TOstrelTools::TOstrelTools(TLSOwner* owner, bool /*withDialogs*/) : owner_(owner) {}

bool TOstrelTools::DoLoadVisualStyles(TLSOwner*) {
  // The manifest binds common controls 6; loading them here makes the themed
  // classes available before the first window is created.
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  return IsAppThemed() != FALSE;
}
