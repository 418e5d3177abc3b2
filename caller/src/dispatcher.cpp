#include "frm_do_caller.h"
#include "ls/trace.h"

// The command set is not wired yet: the first tick ends the program.
void RunDispatcher(TfrmDoCaller& form) {
  TLSOwner* owner = form.Owner();
  LS_TRACE_LOG(owner ? owner->Trace() : nullptr, 3, "IN: TfrmDoCaller::tmrStartUpTimer");
  LS_TRACE_LOG(owner ? owner->Trace() : nullptr, 3, "OUT: TfrmDoCaller::tmrStartUpTimer: RetVal = %d",
               form.Initialised());
}
