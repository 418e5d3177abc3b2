#include "frm_ambrel.h"
#include "frm_do_caller.h"
#include "ls/trace.h"

// The command set is not wired yet: a start without arguments opens the box
// explorer on the default box; any other start ends at once.
void RunDispatcher(TfrmDoCaller& form) {
  TLSOwner* owner = form.Owner();
  LS_TRACE_LOG(owner ? owner->Trace() : nullptr, 3, "IN: TfrmDoCaller::tmrStartUpTimer");
  bool ok = form.Initialised();
  if (ok && form.ArgumentCount() <= 1) {
    bool result = false;
    ok = STA_DoInputAmbrel(owner, nullptr, &form.Arguments(), form.ArgumentCount(), &result);
  }
  LS_TRACE_LOG(owner ? owner->Trace() : nullptr, 3, "OUT: TfrmDoCaller::tmrStartUpTimer: RetVal = %d",
               ok);
}
