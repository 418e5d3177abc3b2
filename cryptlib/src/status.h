// Status handles: the progress form of the dialog library as the library's
// callers and its own crypt layer drive it, and the questions asked over it.
// A status handle belongs to the thread that opened it.
#pragma once

#include <memory>
#include <string>

#include "kvr/cryptapi.h"
#include "library.h"
#include "dlgload/dyn.h"

struct TLSStatusDlg {
  std::unique_ptr<TOstrelDyn> dyn;
  std::unique_ptr<TfrmDlgProgress> form;
  TLSUpdateData data{};
  DWORD flags = 0;
  // One per OpenLSStatus that handed it out: the last close closes the form.
  unsigned opens = 1;
  // An open form keeps the library loaded.
  kvrcrypt::TLibraryRef libraryRef;

  bool Complete() const { return dyn && form; }
};

namespace kvrcrypt {

// Steps the form of a status handle aside (hidden) while a question or a
// message is shown, and brings it back afterwards whatever happens. The form
// stays on top of every other window, so anything shown while it is up would
// be hidden behind it. A null or incomplete handle: nothing to step aside.
class TFormAside {
 public:
  explicit TFormAside(TLSStatusDlg* status);
  ~TFormAside();
  TFormAside(const TFormAside&) = delete;
  TFormAside& operator=(const TFormAside&) = delete;
  // True when a question may be shown over the form (no form: true).
  bool Ready() const;

 private:
  TLSStatusDlg* status_;
  bool paused_ = false;
};

// Whether status is a handle of OpenStatus that is open (any other pointer,
// a closed handle's too, is refused by every function here).
bool IsOpenStatus(const TLSStatusDlg* status);

// The dialog library of this process's bitness, from the library's own folder.
std::unique_ptr<TOstrelDyn> MakeDialogs(TLSOwner* owner);

bool OpenStatus(TLSOwner* owner, TLSStatusDlg** slot);
bool UpdateStatus(TLSOwner* owner, TLSStatusDlg* status, const TLSUpdateData* data, BOOL* cancel);
bool CloseStatus(TLSOwner* owner, TLSStatusDlg* status, BOOL* result);

// The questions; each steps the form aside while it is shown. The events are
// KVRCryptEvent values, KVRCRYPT_EVENT_CANCEL when nothing was asked.
int AskReadOnly(TLSOwner* owner, TLSStatusDlg* status, const wchar_t* file, const wchar_t* message);
int AskFileExists(TLSOwner* owner, TLSStatusDlg* status, const wchar_t* file);
// Asked also without a form (status null or closed).
int AskZeroSize(TLSOwner* owner, TLSStatusDlg* status, const wchar_t* file);
// file: KVRCRYPT_PATH_CHARS characters in and out.
bool AskFileSaveAs(TLSOwner* owner, TLSStatusDlg* status, wchar_t* file, BOOL* cancel);
// folder: KVRCRYPT_PATH_CHARS characters in and out; status may be null.
bool AskSelectDir(TLSOwner* owner, wchar_t* folder, BOOL* cancel, TLSStatusDlg* status);
// cancelled (optional): the user cancelled there.
bool ShowSignerInfo(TLSOwner* owner, TLSStatusDlg* status, const TLSSignerInfo* info,
                    bool* cancelled = nullptr);

// Copies text into a fixed field of KVRCRYPT_PATH_CHARS characters; false
// (field untouched) when it does not fit.
bool CopyToField(const std::wstring& text, wchar_t* field);

}  // namespace kvrcrypt
