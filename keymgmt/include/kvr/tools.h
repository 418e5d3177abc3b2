// Settings tools of the product family.
#pragma once

#include <string>
#include <vector>

#include "ls/owner.h"

class TOstrelTools {
 public:
  // withDialogs belongs to the family's signature: none of these tools shows a
  // dialog, so it changes nothing.
  TOstrelTools(TLSOwner* owner, bool withDialogs);
  TOstrelTools(const TOstrelTools&) = delete;
  TOstrelTools& operator=(const TOstrelTools&) = delete;

  // Makes the common controls of the process use the current visual style (the
  // programs carry a common-controls 6 manifest) and reports whether it is active.
  static bool DoLoadVisualStyles(TLSOwner* owner);

  TLSOwner* Owner() const { return owner_.get(); }

  // File lists on the clipboard, as the shell exchanges them: CF_HDROP (wide
  // names) and "Preferred DropEffect" (move for a cut, copy otherwise), so
  // Windows Explorer and other programs paste them and honour a cut.
  bool DoPutFileListToCliboard(const std::vector<std::wstring>& paths, bool cut);
  // The paths of the clipboard's file list and whether it was cut; false when
  // the clipboard holds none.
  bool DoGetFileListFromCliboard(std::vector<std::wstring>* paths, bool* cut);
  bool IsFileListInCliboard();
  bool DoClearCliboard();

 private:
  TLSOwnerRef owner_;
};
