// Settings tools of the product family.
#pragma once

#include "ls/owner.h"

class TOstrelTools {
 public:
  TOstrelTools(TLSOwner* owner, bool withDialogs);
  TOstrelTools(const TOstrelTools&) = delete;
  TOstrelTools& operator=(const TOstrelTools&) = delete;

  // Makes the common controls of the process use the current visual style (the
  // programs carry a common-controls 6 manifest) and reports whether it is active.
  static bool DoLoadVisualStyles(TLSOwner* owner);

  TLSOwner* Owner() const { return owner_.get(); }

 private:
  TLSOwnerRef owner_;
  bool withDialogs_;
};
