// The invisible start-up form of Ambrel.exe (TfrmDoCaller) and AmbrelSetup.exe
// (TfrmDoSetup). It is the program's main form: its timer runs the program's
// command dispatcher once, and closing it ends the process.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "caller/environment.h"
#include "kvr/settings.h"
#include "kvr/skin.h"
#include "kvr/tools.h"
#include "ls/file.h"
#include "ls/owner.h"
#include "ls/tools.h"

class TStartUpForm {
 public:
  enum class Kind { Caller, Setup };
  using Dispatcher = std::function<void(TStartUpForm&)>;

  static constexpr int kClientWidth = 402;
  static constexpr int kClientHeight = 42;
  static constexpr int kDesignHeight = 25;
  static constexpr UINT kStartUpTimerId = 1;
  static constexpr UINT kStartUpInterval = 200;

  // Creates the window (hidden) and runs DoLSClassInit with the owner (null:
  // the process's owner). dispatcher runs at the first timer tick.
  TStartUpForm(Kind kind, TLSOwner* owner, Dispatcher dispatcher);
  ~TStartUpForm();
  TStartUpForm(const TStartUpForm&) = delete;
  TStartUpForm& operator=(const TStartUpForm&) = delete;

  bool DoLSClassInit(TLSOwner* owner);

  Kind FormKind() const { return kind_; }
  // "TfrmDoCaller" or "TfrmDoSetup", for trace lines and error summaries.
  const char* ClassName() const;
  std::wstring ClassNameW() const;

  HWND Handle() const { return hwnd_; }
  void Show();
  void Hide();  // "hide the form if visible"
  bool Visible() const { return hwnd_ && IsWindowVisible(hwnd_); }
  // Closes the form; when it is the program's main form, that ends the program.
  void Close();
  bool Closed() const { return closed_; }
  void SetEndsProgram(bool ends) { endsProgram_ = ends; }

  // The dispatcher's run: saves the owner's parent window and puts the form in
  // its place, so the libraries' dialogs belong to it (undone by Close).
  void TakeParentWindow();

  TLSOwner* Owner() const { return owner_.get(); }
  bool Initialised() const { return initialised_; }
  bool UserRegAccess() const { return userRegAccess_; }
  bool MachineRegAccess() const { return machineRegAccess_; }
  bool Portable() const { return portable_; }
  bool Cancelled() const { return cancelled_; }
  void SetCancelled(bool cancelled) { cancelled_ = cancelled; }
  bool NewVersion() const { return newVersion_; }
  void SetNewVersion(bool newVersion) { newVersion_ = newVersion; }
  const std::wstring& CommandLine() const { return commandLine_; }
  void SetCommandLine(std::wstring line) { commandLine_ = std::move(line); }
  const TLSStringList& Arguments() const { return arguments_; }
  void SetArguments(TLSStringList arguments) { arguments_ = std::move(arguments); }
  int ArgumentCount() const { return static_cast<int>(arguments_.size()); }
  void SetStatusText(const std::wstring& text);
  void SetCaption(const std::wstring& text);
  TLSFile* File() const { return file_.get(); }
  TLSTools* Tools() const { return tools_.get(); }
  TOstrelTools* OstrelTools() const { return ostrelTools_.get(); }
  // A failure of this run has been shown to the user (it is shown only once).
  bool FailureReported() const { return failureReported_; }
  void SetFailureReported() { failureReported_ = true; }

  // Runs the dispatcher now (the timer does it once in the programs).
  void RunDispatcher();

 private:
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam);
  void FormShow();
  void FormClose();
  void Paint();

  const Kind kind_;
  Dispatcher dispatcher_;
  HWND hwnd_ = nullptr;
  TLSOwnerRef owner_;
  TLSErrHandler* errHandler_ = nullptr;
  HWND savedParentWindow_ = nullptr;
  TLSUserConfig userConfig_;
  TLSSkin skin_;
  std::unique_ptr<TLSFile> file_;
  std::unique_ptr<TLSTools> tools_;
  std::unique_ptr<TOstrelTools> ostrelTools_;
  TLSImage startLogo_;
  std::wstring statusText_;
  HFONT font_ = nullptr;
  bool oleInitialised_ = false;
  bool userRegAccess_ = false;
  bool machineRegAccess_ = false;
  bool portable_ = false;
  bool initialised_ = false;
  bool firstShow_ = true;
  bool newVersion_ = false;
  bool cancelled_ = false;
  bool closed_ = false;
  bool endsProgram_ = false;
  bool dispatched_ = false;
  bool failureReported_ = false;
  std::wstring commandLine_;
  TLSStringList arguments_;
};

// The entry of both programs: owner, configuration, visual styles, trace log,
// the split command line and the start-up form's message loop. Returns 0.
int RunStartUpProgram(TStartUpForm::Kind kind, const wchar_t* moduleName, const char* traceModuleName,
                      const wchar_t* rawCommandLine, TStartUpForm::Dispatcher dispatcher);

inline constexpr wchar_t kAmbrelSettingsKey[] = L"software\\ostrel\\AMBREL";
