// An owner for a test: released when it goes, also when an assertion ends the
// test early. It stands wherever a TLSOwner* is taken.
#pragma once

#include "ls/owner.h"

class TTestOwner {
 public:
  explicit TTestOwner(const wchar_t* moduleName,
                      const wchar_t* settingsRoot = L"software\\ostrel\\AMBRELTEST",
                      TLSOwner* parent = nullptr)
      : owner_(GetLSOwnerHandle(moduleName, parent, nullptr, false, settingsRoot), false) {}

  TLSOwner* get() const { return owner_.get(); }
  operator TLSOwner*() const { return owner_.get(); }
  TLSOwner* operator->() const { return owner_.get(); }

 private:
  TLSOwnerRef owner_;
};
