// The invisible start-up form of Ambrel.exe. It is the program's main form: its
// timer runs the command dispatcher once, and closing it ends the process.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "kvr/settings.h"
#include "kvr/skin.h"
#include "kvr/tools.h"
#include "ls/file.h"
#include "ls/owner.h"
#include "ls/tools.h"

using TLSStringList = std::vector<std::wstring>;

class TfrmDoCaller {
 public:
  static constexpr int kClientWidth = 402;
  static constexpr int kClientHeight = 42;
  static constexpr int kDesignHeight = 25;
  static constexpr UINT kStartUpTimerId = 1;
  static constexpr UINT kStartUpInterval = 200;

  // Creates the window (hidden) and runs DoLSClassInit with the owner.
  explicit TfrmDoCaller(TLSOwner* owner);
  ~TfrmDoCaller();
  TfrmDoCaller(const TfrmDoCaller&) = delete;
  TfrmDoCaller& operator=(const TfrmDoCaller&) = delete;

  bool DoLSClassInit(TLSOwner* owner);

  HWND Handle() const { return hwnd_; }
  void Show();
  void Close();

  // What the dispatcher reads and writes.
  TLSOwner* Owner() const { return owner_.get(); }
  bool Initialised() const { return initialised_; }
  bool UserRegAccess() const { return userRegAccess_; }
  bool MachineRegAccess() const { return machineRegAccess_; }
  bool Cancelled() const { return cancelled_; }
  void SetCancelled(bool cancelled) { cancelled_ = cancelled; }
  const std::wstring& CommandLine() const { return commandLine_; }
  void SetCommandLine(std::wstring line) { commandLine_ = std::move(line); }
  const TLSStringList& Arguments() const { return arguments_; }
  void SetArguments(TLSStringList arguments) { arguments_ = std::move(arguments); }
  int ArgumentCount() const { return static_cast<int>(arguments_.size()); }
  void SetStatusText(const std::wstring& text);

 private:
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam);
  void FormShow();
  void FormClose();
  void tmrStartUpTimer();
  void Paint();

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
  bool logoVisible_ = false;
  std::wstring statusText_;
  HFONT font_ = nullptr;
  bool oleInitialised_ = false;
  bool userRegAccess_ = false;
  bool machineRegAccess_ = false;
  bool initialised_ = false;
  bool firstShow_ = true;
  bool newVersion_ = false;
  bool cancelled_ = false;
  bool closed_ = false;
  std::wstring commandLine_;
  TLSStringList arguments_;
};

// Carries out the command line (runs once, from the start-up timer).
void RunDispatcher(TfrmDoCaller& form);
