// The user-facing side of one operation of the crypt layer: the progress form
// with its captions and counters, the caller's per-file callback, the
// messages (failures among them), and the questions whose answers are
// remembered for the rest of the operation ("to all"). A cancel or skip given
// here is written into the operation's run state.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "ls/errors.h"
#include "menucodes.h"
#include "run_state.h"
#include "status.h"
#include "sticky_answer.h"

class TLSOwner;

namespace kvrcrypt {

// A single file larger than this shows its operation's own display kind.
constexpr uint64_t kLargeFile = 10485760;

class TProgressSide {
 public:
  // wipeLevel: removal captions say "wipe" above 0, else "delete".
  TProgressSide(TLSOwner* owner, TRunState& run, int wipeLevel);
  ~TProgressSide();
  TProgressSide(const TProgressSide&) = delete;
  TProgressSide& operator=(const TProgressSide&) = delete;

  bool Open();
  void Close();
  bool IsOpen() const { return status_ != nullptr; }
  // Shows the captions of a progress operation and resets the counters.
  void ShowOperation(TProgress operation, bool showDetails);
  // One file taken on: counters, the caller's callback, the form (a single
  // file above kLargeFile shows kind, its command's display). False when the
  // callback refused the file or the operation was cancelled.
  bool OnCurrentCryptFile(const std::wstring& file, uint64_t maximum, uint64_t size, uint64_t total,
                          int kind);
  // What is being done, in words of the operation's own (until the next ShowOperation).
  void ShowDescription(const std::wstring& text);
  // One file counted or removed: its name and number on the form. False when
  // the user cancelled there.
  bool ReportFile(const std::wstring& file, uint64_t number, uint64_t maximum);
  // Bytes of the current file done: the form shows them (kind 5). False when
  // the user cancelled there.
  bool ReportBytes(uint64_t done, uint64_t total);
  // How many such reports the operation made (one per piece of a file).
  uint64_t ByteReports() const { return byteReports_; }
  // During a long wait without progress (a key derivation): the display is
  // shown again so that its Cancel is seen. False once cancelled.
  bool StillWanted();
  // After a failed file that was not cancelled: the error on the form.
  void ShowFileFailure(TProgress operation);
  // Hands the update data to the form; a cancel there sets the cancel flag.
  void UpdateDisplay();
  void ResetCounters();
  const TLSUpdateData& UpdateData() const { return update_; }
  // A message of the common library (error, hint, warning or yes/no question)
  // with the form stepped aside meanwhile; returns the message's answer (IDYES).
  int ShowMessage(TLSMsgKind kind, const std::wstring& text);
  // The form's handle (null while none is open): questions step it aside.
  TLSStatusDlg* Handle() const { return status_; }

 private:
  TLSOwner* owner_;
  TRunState& run_;
  int wipeLevel_;
  TLSStatusDlg* status_ = nullptr;
  TLSUpdateData update_{};
  TProgress operation_ = TProgress::General;
  bool showDetails_ = false;
  uint64_t byteReports_ = 0;
};

// The questions of one operation; each true when the file may be used. A skip
// sets the run's skip flag, a cancel its cancel flag.
class TQuestions {
 public:
  TQuestions(TLSOwner* owner, TRunState& run, const TProgressSide& progress);

  // The remembered answers start from the caller's record and go back into it.
  void TakeAnswers(const TLSCryptOptions& options);
  void PutAnswers(TLSCryptOptions* options) const;
  int ReadOnlyAnswer() const { return readOnly_.Value(); }
  int ExistsAnswer() const { return exists_.Value(); }

  // Whether an existing target may be replaced (remembered "to all").
  bool AskReplace(const std::wstring& target);
  // A read-only source is made writable when the user agrees.
  bool AskReadOnly(const std::wstring& source);
  bool AskSaveAs(std::wstring& name);
  bool AskSelectDir(std::wstring& folder);
  // Whether an empty file is left as it is: a KVRCryptEvent (yes leaves it,
  // no encrypts it, cancel stops). Without anyone to ask: no.
  int AskZeroSize(const std::wstring& file);

 private:
  TLSOwner* owner_;
  TRunState& run_;
  const TProgressSide& progress_;
  TStickyAnswer readOnly_;
  TStickyAnswer exists_;
};

}  // namespace kvrcrypt
