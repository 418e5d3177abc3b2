/*
 * Binds the dialog library's exports to TOstrelDyn and sends every dialog call through Run, which
 * applies the silent-owner, missing-library and OK/cancel/failure rules and records failures on
 * the owner. The constructor looks up every export and unloads the library when a required one is
 * missing or the library's version is too low, so module_ alone tells later calls whether they may
 * go on. Password and recovery-key calls pass through Ask, which hands the export fixed buffers
 * and zeroes them afterwards. The optional tool dialogs pass through RunOptional. Progress forms
 * use function pointers and the TOstrelDyn that made them.
 */
#include "dlgload/dyn.h"

#include <algorithm>
#include <vector>

#include "ls/errors.h"
#include "ls/strings.h"
#include "ls/texts.h"
#include "ls/trace.h"
#include "ls/wipe_tools.h"

namespace {

// Source name that RecordFailure passes with every failure it records.
constexpr wchar_t kSource[] = L"OstrelDyn";

// Records the operation, the source line and the system error code on the owner's error handler;
// with a null owner nothing is recorded at all.
void RecordFailure(TLSOwner* owner, const char* operation, int line, DWORD code) {
  if (!owner) return;
  SetDefError(owner->ErrHandler(), false, kSource, line, code,
              L"TOstrelDyn::" + LSW(operation) + L" failed!");
}

}  // namespace

// A null libraryName becomes an empty name rather than a null pointer handed to the module.
TOstrelDyn::TOstrelDyn(TLSOwner* owner, const wchar_t* libraryName)
    : owner_(owner), module_(libraryName ? libraryName : L"") {
  // On a failed load the error code is kept so that each later call can record it, and every
  // export pointer stays null.
  if (!module_) {
    loadError_ = module_.LoadError();
    LS_TRACE_LOG(LSLog(owner_), 3, "TOstrelDyn: %s not loaded (%lu)", LSU8(module_.path()).c_str(),
                 loadError_);
    return;
  }
  // Each export is looked up by name; a missing one leaves its pointer null, which the
  // completeness check below catches for the required ones.
  version_ = module_.Proc<KVRDlgVersionFn>("KVRDlgVersion");
  setAnswerProvider_ = module_.Proc<KVRDlgSetAnswerProviderFn>("KVRDlgSetAnswerProvider");
  setLanguage_ = module_.Proc<KVRDlgSetLanguageFn>("KVRDlgSetLanguage");
  askPassword_ = module_.Proc<KVRDlgAskPasswordFn>("KVRDlgAskPassword");
  askNewPassword_ = module_.Proc<KVRDlgAskNewPasswordFn>("KVRDlgAskNewPassword");
  askChangePassword_ = module_.Proc<KVRDlgAskChangePasswordFn>("KVRDlgAskChangePassword");
  selectFolder_ = module_.Proc<KVRDlgSelectFolderFn>("KVRDlgSelectFolder");
  selectFiles_ = module_.Proc<KVRDlgSelectFilesFn>("KVRDlgSelectFiles");
  showAbout_ = module_.Proc<KVRDlgShowAboutFn>("KVRDlgShowAbout");
  editSettings_ = module_.Proc<KVRDlgEditSettingsFn>("KVRDlgEditSettings");
  showReport_ = module_.Proc<KVRDlgShowReportFn>("KVRDlgShowReport");
  progressCreate_ = module_.Proc<KVRDlgProgressCreateFn>("KVRDlgProgressCreate");
  progressSetState_ = module_.Proc<KVRDlgProgressSetStateFn>("KVRDlgProgressSetState");
  progressUpdate_ = module_.Proc<KVRDlgProgressUpdateFn>("KVRDlgProgressUpdate");
  progressFree_ = module_.Proc<KVRDlgProgressFreeFn>("KVRDlgProgressFree");
  progressSetStateEx_ = module_.Proc<KVRDlgProgressSetStateExFn>("KVRDlgProgressSetStateEx");
  progressLock_ = module_.Proc<KVRDlgProgressLockFn>("KVRDlgProgressLock");
  progressUnlock_ = module_.Proc<KVRDlgProgressLockFn>("KVRDlgProgressUnlock");
  progressPause_ = module_.Proc<KVRDlgProgressPauseFn>("KVRDlgProgressPause");
  progressResume_ = module_.Proc<KVRDlgProgressResumeFn>("KVRDlgProgressResume");
  progressIsReady_ = module_.Proc<KVRDlgProgressIsReadyFn>("KVRDlgProgressIsReady");
  progressShowSignature_ = module_.Proc<KVRDlgProgressShowSignatureFn>("KVRDlgProgressShowSignature");
  askYesNoAll_ = module_.Proc<KVRDlgAskYesNoAllFn>("KVRDlgAskYesNoAll");
  askSaveAs_ = module_.Proc<KVRDlgAskSaveAsFn>("KVRDlgAskSaveAs");
  askFilePassword_ = module_.Proc<KVRDlgAskFilePasswordFn>("KVRDlgAskFilePassword");
  askPasswordEx_ = module_.Proc<KVRDlgAskPasswordExFn>("KVRDlgAskPasswordEx");
  showRecoveryKey_ = module_.Proc<KVRDlgShowRecoveryKeyFn>("KVRDlgShowRecoveryKey");
  askRecoveryKey_ = module_.Proc<KVRDlgAskRecoveryKeyFn>("KVRDlgAskRecoveryKey");
  showReportEx_ = module_.Proc<KVRDlgShowReportExFn>("KVRDlgShowReportEx");
  shredder_ = module_.Proc<KVRDlgShredderFn>("KVRDlgShredder");
  setWipeEngine_ = module_.Proc<KVRDlgSetWipeEngineFn>("KVRDlgSetWipeEngine");
  // The wipe dialog is only usable with both exports; without a way to install the engine,
  // shredder_ is cleared so that RunOptional reports the dialog as not available.
  if (!setWipeEngine_) shredder_ = nullptr;  // it could not wipe
  // These three are optional and stay out of the completeness check; a null pointer here only
  // makes its own call fail.
  findFile_ = module_.Proc<KVRDlgFindFileFn>("KVRDlgFindFile");
  cryptAssistant_ = module_.Proc<KVRDlgCryptAssistantFn>("KVRDlgCryptAssistant");
  certificateManager_ = module_.Proc<KVRDlgCertificateManagerFn>("KVRDlgCertificateManager");
  const bool complete = version_ && setAnswerProvider_ && setLanguage_ && askPassword_ && askNewPassword_ &&
                        askChangePassword_ && selectFolder_ && selectFiles_ && showAbout_ && editSettings_ &&
                        showReport_ && progressCreate_ && progressSetState_ && progressUpdate_ &&
                        progressFree_ && progressSetStateEx_ && progressLock_ && progressUnlock_ &&
                        progressPause_ && progressResume_ && progressIsReady_ && progressShowSignature_ &&
                        askYesNoAll_ && askSaveAs_ && askFilePassword_ && askPasswordEx_ &&
                        showRecoveryKey_ && askRecoveryKey_ && showReportEx_;
  // The && chain short-circuits, so version_() is only called once every required export is known
  // to exist. A too-old library is treated like one with missing exports.
  if (!complete || version_() < KVRDLG_VERSION) {
    // The same code covers both a missing export and a version below KVRDLG_VERSION.
    loadError_ = ERROR_PROC_NOT_FOUND;
    LS_TRACE_LOG(LSLog(owner_), 3, "TOstrelDyn: %s lacks exports", LSU8(module_.path()).c_str());
    // After unloading, module_ tests false, so Run, DYN_DoGetFrmDlgProgress and
    // DYN_SetAnswerProvider stop before they touch any export pointer. version_ is cleared so
    // DYN_Version returns 0.
    module_.Unload();
    version_ = nullptr;
    return;
  }
  // The library's own texts (labels, buttons) speak the owner's language.
  setLanguage_(LSLanguageOf(owner_.get()) == ambrel::Language::German ? KVRDLG_LANGUAGE_GERMAN
                                                                      : KVRDLG_LANGUAGE_ENGLISH);
}

TOstrelDyn::~TOstrelDyn() = default;

template <class Call>
bool TOstrelDyn::Run(const char* operation, HWND parent, bool& cancelled, Call call) {
  // The trace scope gets its name from this string, and the string lives until the scope ends.
  const std::string traced = std::string("TOstrelDyn::") + operation;
  TLSTraceScope trace(LSLog(owner_), traced.c_str());
  // Reset first so that every path below leaves cancelled in a defined state.
  cancelled = false;
  bool ok = false;
  // The silent check comes before the library check, so a silent owner gets a cancel with nothing
  // recorded even when the library is missing. A null owner is never silent; its failures are
  // recorded nowhere.
  if (owner_ && owner_->IsSilent()) {
    cancelled = true;
  } else if (!module_) {
    RecordFailure(owner_.get(), operation, __LINE__, loadError_);
  } else {
    // Dialogs are parented to the owner's window when the caller gave none.
    if (!parent && owner_) parent = owner_->ParentWindow();
    const int result = call(parent);
    // Read straight after the export returns, before anything else can change it. Wrappers that do
    // more work after their export restore it with SetLastError.
    const DWORD error = GetLastError();
    if (result == KVRDLG_OK) {
      ok = true;
    } else if (result == KVRDLG_CANCEL) {
      cancelled = true;
    } else {
      RecordFailure(owner_.get(), operation, __LINE__, error);
    }
  }
  return trace.Result(ok);
}

template <class Fn, class Call>
bool TOstrelDyn::RunOptional(const char* operation, Fn fn, HWND parent, bool& cancelled, Call call) {
  // Applies only when the library is loaded but lacks this export. With no library at all the call
  // falls through to Run, which records the load error, or cancels for a silent owner.
  if (module_ && !fn) {
    // This installation's dialog library lacks the dialog: a failure even for
    // a silent owner, which would not have been asked anyway.
    cancelled = false;
    LS_TRACE_LOG(LSLog(owner_), 3, "TOstrelDyn::%s: not in %s", operation, LSU8(module_.path()).c_str());
    if (owner_) {
      // Unlike RecordFailure, this records the localized not-available text with the operation's
      // name filled in.
      SetLSErrorText(owner_->ErrHandler(), 1000, L"TOstrelDyn::" + LSW(operation) + L" failed!",
                     LSFormatText(XLS_ERR_FUNCTION_NOT_AVAILABLE(owner_.get()), LSW(operation)));
    }
    return false;
  }
  return Run(operation, parent, cancelled, call);
}

namespace {

// Full paths, each ended by a zero, the list ended by one more zero.
std::vector<wchar_t> FileList(const std::vector<std::wstring>& files) {
  // Builds the list as full paths, each followed by a zero, plus one more zero at the end.
  // Example: {"a", "bc"} becomes a\0bc\0\0. An empty vector yields two zeros.
  std::vector<wchar_t> list;
  for (const std::wstring& file : files) {
    list.insert(list.end(), file.begin(), file.end());
    list.push_back(L'\0');
  }
  list.push_back(L'\0');
  if (files.empty()) list.push_back(L'\0');
  return list;
}

}  // namespace

int TOstrelDyn::DYN_DoInputYesNoAll(HWND parent, const std::wstring& title, const std::wstring& question,
                                    bool* all, bool yesNoOnly) {
  // The answer comes only from event; Run's own result is ignored. A silent owner or a missing
  // library never calls the export, so event stays KVRDLG_EVENT_CANCEL.
  int event = KVRDLG_EVENT_CANCEL;
  bool cancelled = false;
  Run("DYN_DoInputYesNoAll", parent, cancelled, [&](HWND owner) {
    return askYesNoAll_(owner, title.c_str(), question.c_str(), yesNoOnly ? KVRDLG_YESNO_ONLY : 0, &event);
  });
  // all is true only for the two "to all" answers, so it is false after a cancel or a failure.
  if (all) *all = event == KVRDLG_EVENT_YES_ALL || event == KVRDLG_EVENT_NO_ALL;
  return event;
}

bool TOstrelDyn::DYN_DoAskFileSaveAs(HWND parent, const std::wstring& title, std::wstring& fileName,
                                     const std::wstring& filter, bool& cancelled) {
  return Run("DYN_DoAskFileSaveAs", parent, cancelled, [&](HWND owner) {
    // A 32768-character buffer; a longer proposed name is cut to 32767 characters so the zero at
    // the end survives.
    std::vector<wchar_t> buffer(32768, L'\0');
    fileName.copy(buffer.data(), std::min(fileName.size(), buffer.size() - 1));
    const int result =
        askSaveAs_(owner, title.c_str(), buffer.data(), static_cast<int>(buffer.size()), filter.c_str());
    // The caller's fileName changes only on OK.
    if (result == KVRDLG_OK) fileName = buffer.data();
    return result;
  });
}

namespace {

// The wipe engine handed to the dialog library: this program's wipe tools,
// with the owner as context.
TLSOwner* EngineOwner(void* context) { return static_cast<TLSOwner*>(context); }

// Returns 1 when there is a reason and 0 when there is none. A reason is copied into out, cut to
// capacity-1 characters and zero-ended. Example: "busy" with capacity 3 gives "bu" and returns 1.
// An empty reason leaves out untouched.
int CopyReason(const std::wstring& why, wchar_t* out, int capacity) {
  if (why.empty()) return 0;
  if (out && capacity > 0) {
    const size_t n = std::min(why.size(), static_cast<size_t>(capacity) - 1);
    why.copy(out, n);
    out[n] = L'\0';
  }
  return 1;
}

// Turns the library's C sink into this program's wipe sink. The lambdas keep the sink pointer, so
// the result must not outlive the engine call that received it. A null sink, or a null callback,
// leaves the matching member empty.
TLSWipeSink SinkOf(const KVRDlgWipeSink* sink) {
  TLSWipeSink result;
  if (!sink) return result;
  if (sink->step) {
    result.step = [sink](const std::wstring& item, uint64_t done, uint64_t total) {
      // A nonzero answer from the library's step callback means "go on".
      return sink->step(sink->context, item.c_str(), done, total) != 0;
    };
  }
  if (sink->failed) {
    result.failed = [sink](const std::wstring& item, DWORD error) {
      sink->failed(sink->context, item.c_str(), error);
    };
  }
  return result;
}

// In every engine callback a null path or root becomes an empty string before it reaches the wipe
// tools.
int WINAPI EngineRefused(void* context, const wchar_t* path, wchar_t* why, int capacity) {
  return CopyReason(LSWipeRefusal(EngineOwner(context), path ? path : L""), why, capacity);
}

int WINAPI EngineWipeEntry(void* context, const wchar_t* path, int level, const KVRDlgWipeSink* sink) {
  return LSWipeEntry(EngineOwner(context), path ? path : L"", level, SinkOf(sink)) ? 1 : 0;
}

int WINAPI EngineWipeFreeSpace(void* context, const wchar_t* root, int level, const KVRDlgWipeSink* sink) {
  return LSWipeFreeSpace(EngineOwner(context), root ? root : L"", level, SinkOf(sink)) ? 1 : 0;
}

int WINAPI EngineDriveRefused(void* context, const wchar_t* root, wchar_t* why, int capacity) {
  return CopyReason(LSDriveWipeRefusal(EngineOwner(context), root ? root : L""), why, capacity);
}

// The confirmation text does not depend on the owner, so the context is ignored here.
int WINAPI EngineDriveConfirmation(void*, const wchar_t* root, wchar_t* text, int capacity) {
  return CopyReason(LSDriveWipeConfirmation(root ? root : L""), text, capacity);
}

int WINAPI EngineWipeDrive(void* context, const wchar_t* root, int level, const KVRDlgWipeSink* sink) {
  return LSWipeDriveContents(EngineOwner(context), root ? root : L"", level, SinkOf(sink)) ? 1 : 0;
}

// drives is a list of zero-ended roots that ends with an empty one. Example: "E:\" zero "F:\" zero
// zero yields two roots. A null pointer yields none.
int WINAPI EngineWipeDrivesAsAdmin(void*, const wchar_t* drives) {
  std::vector<std::wstring> roots;
  for (const wchar_t* root = drives; root && *root; root += wcslen(root) + 1) roots.emplace_back(root);
  return LSStartDriveWipeAsAdmin(roots) ? 1 : 0;
}

}  // namespace

bool TOstrelDyn::DYN_DoInputSchredder(HWND parent, const std::vector<std::wstring>& files, int mode,
                                      bool& cancelled, int level) {
  return RunOptional("DYN_DoInputSchredder", shredder_, parent, cancelled, [&](HWND owner) {
    // Leftovers of an earlier free-space wipe are removed before the free-space (4) and drive (9)
    // modes start.
    if (mode == 4 || mode == 9) LSRemoveFreeSpaceLeftoversOnLocalDrives();
    KVRDlgWipeEngine engine{};
    engine.size = sizeof engine;
    // The owner, which may be null, becomes the context that each engine callback receives back.
    engine.context = owner_.get();
    engine.level = level;
    engine.refused = &EngineRefused;
    engine.wipeEntry = &EngineWipeEntry;
    engine.wipeFreeSpace = &EngineWipeFreeSpace;
    engine.driveRefused = &EngineDriveRefused;
    // Exactly one of two drive paths is offered: the drive wipe runs in this process with a
    // confirmation text, or the chosen drives are handed to LSStartDriveWipeAsAdmin.
    if (driveWipe_) {
      engine.driveConfirmation = &EngineDriveConfirmation;
      engine.wipeDrive = &EngineWipeDrive;
    } else {
      engine.wipeDrivesAsAdmin = &EngineWipeDrivesAsAdmin;
    }
    // The engine lives on this stack frame, so it is installed only for this one dialog and
    // removed right after the dialog returns.
    setWipeEngine_(&engine);
    // The temporary list lives until the end of the full expression, so its data stays valid for
    // the whole export call.
    const int result = shredder_(owner, FileList(files).data(), mode);
    const DWORD error = GetLastError();
    setWipeEngine_(nullptr);
    // Restores the dialog's own error, which clearing the engine could overwrite, so that Run
    // records the right code.
    SetLastError(error);
    return result;
  });
}

bool TOstrelDyn::DYN_DoInputFindFile(HWND parent, const std::vector<std::wstring>& files,
                                     const std::wstring& startFolder, bool& cancelled) {
  return RunOptional("DYN_DoInputFindFile", findFile_, parent, cancelled, [&](HWND owner) {
    return findFile_(owner, FileList(files).data(), startFolder.c_str());
  });
}

bool TOstrelDyn::DYN_DoInputCryptOst(HWND parent, const std::vector<std::wstring>& files, int menuCommand,
                                     bool& cancelled) {
  return RunOptional("DYN_DoInputCryptOst", cryptAssistant_, parent, cancelled,
                     [&](HWND owner) { return cryptAssistant_(owner, FileList(files).data(), menuCommand); });
}

bool TOstrelDyn::DYN_DoInputDlgCertificateMgr(HWND parent, const std::wstring& title, int mode,
                                              std::vector<std::wstring>* thumbprints, bool& cancelled) {
  return RunOptional("DYN_DoInputDlgCertificateMgr", certificateManager_, parent, cancelled, [&](HWND owner) {
    // On OK the export leaves newline-separated thumbprints in this buffer; it is zero-filled and
    // has 32768 characters.
    std::vector<wchar_t> buffer(32768, L'\0');
    const int result =
        certificateManager_(owner, title.c_str(), mode, buffer.data(), static_cast<int>(buffer.size()));
    // The caller's list is cleared and refilled only on OK; after a cancel or a failure it keeps
    // its old contents.
    if (result == KVRDLG_OK && thumbprints) {
      thumbprints->clear();
      std::wstring list(buffer.data());
      for (size_t start = 0; start < list.size();) {
        size_t end = list.find(L'\n', start);
        if (end == std::wstring::npos) end = list.size();
        // Empty pieces are skipped. Example: "AB\n\nCD" yields AB and CD.
        if (end > start) thumbprints->push_back(list.substr(start, end - start));
        start = end + 1;
      }
    }
    return result;
  });
}

template <class Call>
bool TOstrelDyn::Ask(const char* operation, HWND parent, std::wstring* answers[2], bool& cancelled,
                     Call call) {
  // Every answer string the caller supplied goes through LSWipeString before the dialog, even when
  // Run then cancels for a silent owner or fails.
  for (int i = 0; i < 2; ++i) {
    if (answers[i]) LSWipeString(*answers[i]);
  }
  return Run(operation, parent, cancelled, [&](HWND owner) {
    // The capacity includes one character for the terminating zero of a password of
    // KVRDLG_MAX_PASSWORD characters.
    constexpr int kCapacity = KVRDLG_MAX_PASSWORD + 1;
    std::vector<wchar_t> buffers[2] = {std::vector<wchar_t>(kCapacity), std::vector<wchar_t>(kCapacity)};
    const int result = call(owner, buffers[0].data(), buffers[1].data(), kCapacity);
    const DWORD error = GetLastError();
    for (int i = 0; i < 2; ++i) {
      // The answers are copied only on OK. A missing slot (null) gets a buffer anyway, so the
      // export always sees two writable buffers.
      if (answers[i] && result == KVRDLG_OK) answers[i]->assign(buffers[i].data());
    }
    // SecureZeroMemory is used because an ordinary clear of memory that is about to be freed may
    // be left out by the compiler. The last error is then restored for Run.
    for (auto& buffer : buffers) SecureZeroMemory(buffer.data(), buffer.size() * sizeof(wchar_t));
    SetLastError(error);
    return result;
  });
}

bool TOstrelDyn::DYN_AskPassword(HWND parent, const std::wstring& title, const std::wstring& prompt,
                                 const std::wstring& errorText, std::wstring& password, bool& cancelled) {
  std::wstring* answers[2] = {&password, nullptr};
  return Ask("DYN_AskPassword", parent, answers, cancelled,
             [&](HWND owner, wchar_t* pw, wchar_t*, int capacity) {
               return askPassword_(owner, title.c_str(), prompt.c_str(), errorText.c_str(), pw, capacity);
             });
}

bool TOstrelDyn::DYN_AskNewPassword(HWND parent, const std::wstring& title, const std::wstring& prompt,
                                    int minScore, int minLength, std::wstring& password, bool& cancelled) {
  std::wstring* answers[2] = {&password, nullptr};
  return Ask(
      "DYN_AskNewPassword", parent, answers, cancelled, [&](HWND owner, wchar_t* pw, wchar_t*, int capacity) {
        return askNewPassword_(owner, title.c_str(), prompt.c_str(), minScore, minLength, pw, capacity);
      });
}

bool TOstrelDyn::DYN_AskChangePassword(HWND parent, const std::wstring& title, const std::wstring& prompt,
                                       int minScore, int minLength, std::wstring& oldPassword,
                                       std::wstring& newPassword, bool& cancelled) {
  // The order matters: buffers[0] takes the new password and buffers[1] the old one. The lambda
  // maps them to the export's old-then-new parameters.
  std::wstring* answers[2] = {&newPassword, &oldPassword};
  return Ask("DYN_AskChangePassword", parent, answers, cancelled,
             [&](HWND owner, wchar_t* newPw, wchar_t* oldPw, int capacity) {
               return askChangePassword_(owner, title.c_str(), prompt.c_str(), minScore, minLength, oldPw,
                                         newPw, capacity);
             });
}

bool TOstrelDyn::DYN_AskFilePassword(HWND parent, const std::wstring& title, const std::wstring& prompt,
                                     const std::wstring& errorText, int minScore, int minLength, int& flags,
                                     std::wstring& password, std::wstring& secondPassword, bool& cancelled) {
  std::wstring* answers[2] = {&password, &secondPassword};
  return Ask("DYN_AskFilePassword", parent, answers, cancelled,
             [&](HWND owner, wchar_t* first, wchar_t* second, int capacity) {
               // flags goes to the export by pointer, so whatever the export writes lands straight
               // in the caller's flags.
               return askFilePassword_(owner, title.c_str(), prompt.c_str(), errorText.c_str(), minScore,
                                       minLength, &flags, first, second, capacity);
             });
}

bool TOstrelDyn::DYN_LSAskSelectFiles(HWND parent, const std::wstring& title, const std::wstring& startFolder,
                                      std::vector<std::wstring>* files, bool& cancelled) {
  // Cleared before Run, so the list is empty after a cancel, a silent owner or any failure.
  if (files) files->clear();
  return Run("DYN_LSAskSelectFiles", parent, cancelled, [&](HWND owner) {
    if (!files) {
      // A null list counts as a failure with ERROR_INVALID_PARAMETER; it is recorded like any
      // other failure, unless the owner is silent.
      SetLastError(ERROR_INVALID_PARAMETER);
      return KVRDLG_ERROR;
    }
    // Room for many long paths; a choice that does not fit is refused whole.
    std::vector<wchar_t> buffer(1 << 20, L'\0');
    const int result = selectFiles_(owner, title.c_str(), startFolder.c_str(), buffer.data(),
                                    static_cast<int>(buffer.size()));
    if (result != KVRDLG_OK) return result;
    // Walks the zero-separated list. Each step moves past the name just stored plus its zero, and
    // the walk stops at the empty name that ends the list.
    for (const wchar_t* name = buffer.data(); *name; name += files->back().size() + 1) {
      files->emplace_back(name);
    }
    // An OK that returns no file at all is reported as a cancel.
    return files->empty() ? KVRDLG_CANCEL : KVRDLG_OK;
  });
}

bool TOstrelDyn::DYN_LSAskSelectDir(HWND parent, const std::wstring& title, std::wstring& folder,
                                    bool& cancelled) {
  return Run("DYN_LSAskSelectDir", parent, cancelled, [&](HWND owner) {
    // Room for any path the system takes, never cut short.
    std::vector<wchar_t> buffer(32768, L'\0');
    // The start folder is copied in, cut to 32767 characters, and replaced by the choice only on
    // OK.
    folder.copy(buffer.data(), std::min(folder.size(), buffer.size() - 1));
    const int result = selectFolder_(owner, title.c_str(), buffer.data(), static_cast<int>(buffer.size()));
    if (result == KVRDLG_OK) folder = buffer.data();
    return result;
  });
}

bool TOstrelDyn::DYN_DoShowAbout(HWND parent, const std::wstring& caption) {
  // The about box has no cancel for the caller; a local flag absorbs it, so closing with cancel or
  // a silent owner just returns false.
  bool silenced = false;
  return Run("DYN_DoShowAbout", parent, silenced,
             [&](HWND owner) { return showAbout_(owner, caption.c_str(), FLS_GETBUILDVER()); });
}

bool TOstrelDyn::DYN_EditSettings(HWND parent, const std::wstring& title, KVRDlgSettings& settings,
                                  bool& cancelled) {
  // settings goes by pointer, so the export edits the caller's record in place.
  return Run("DYN_EditSettings", parent, cancelled,
             [&](HWND owner) { return editSettings_(owner, title.c_str(), &settings); });
}

bool TOstrelDyn::DYN_ShowReport(HWND parent, const std::wstring& title, const std::wstring& intro,
                                const std::wstring& report) {
  bool silenced = false;
  return Run("DYN_ShowReport", parent, silenced,
             [&](HWND owner) { return showReport_(owner, title.c_str(), intro.c_str(), report.c_str()); });
}

bool TOstrelDyn::DYN_AskPasswordEx(HWND parent, const std::wstring& title, const std::wstring& prompt,
                                   const std::wstring& errorText, int offers, std::wstring& password,
                                   int& choice, bool& cancelled) {
  // Preset so choice holds a defined value when the export is never called (silent owner, no
  // library).
  choice = KVRDLG_UNLOCK_PASSWORD;
  std::wstring* answers[2] = {&password, nullptr};
  return Ask("DYN_AskPasswordEx", parent, answers, cancelled,
             [&](HWND owner, wchar_t* pw, wchar_t*, int capacity) {
               return askPasswordEx_(owner, title.c_str(), prompt.c_str(), errorText.c_str(), offers, pw,
                                     capacity, &choice);
             });
}

bool TOstrelDyn::DYN_ShowRecoveryKey(HWND parent, const std::wstring& title, const std::wstring& prompt,
                                     const std::wstring& recoveryKey, const std::wstring& document,
                                     const std::wstring& fileName, bool& cancelled) {
  // Runs through Run rather than Ask: the key is an input here, and no buffer comes back that
  // would need zeroing.
  return Run("DYN_ShowRecoveryKey", parent, cancelled, [&](HWND owner) {
    return showRecoveryKey_(owner, title.c_str(), prompt.c_str(), recoveryKey.c_str(), document.c_str(),
                            fileName.c_str());
  });
}

bool TOstrelDyn::DYN_AskRecoveryKey(HWND parent, const std::wstring& title, const std::wstring& prompt,
                                    const std::wstring& errorText, std::wstring& recoveryKey,
                                    bool& cancelled) {
  std::wstring* answers[2] = {&recoveryKey, nullptr};
  return Ask("DYN_AskRecoveryKey", parent, answers, cancelled,
             [&](HWND owner, wchar_t* key, wchar_t*, int capacity) {
               return askRecoveryKey_(owner, title.c_str(), prompt.c_str(), errorText.c_str(), key, capacity);
             });
}

bool TOstrelDyn::DYN_ShowReportEx(HWND parent, const std::wstring& title, const std::wstring& intro,
                                  const std::wstring& report, const std::vector<std::wstring>& actions,
                                  int& action) {
  // Reset so that action reads "closed" whenever the dialog does not run.
  action = 0;
  std::wstring labels;
  // Each label is followed by a newline. Example: {"Save", "Open"} becomes "Save\nOpen\n".
  for (const auto& label : actions) labels += label + L"\n";
  bool silenced = false;
  return Run("DYN_ShowReportEx", parent, silenced, [&](HWND owner) {
    return showReportEx_(owner, title.c_str(), intro.c_str(), report.c_str(), labels.c_str(), &action);
  });
}

std::unique_ptr<TfrmDlgProgress> TOstrelDyn::DYN_DoGetFrmDlgProgress() {
  // The owner's silent flag is not checked here, so a silent owner still gets a form; only a
  // missing library or a failed create returns null.
  if (!module_) {
    RecordFailure(owner_.get(), "DYN_DoGetFrmDlgProgress", __LINE__, loadError_);
    return nullptr;
  }
  KVRDlgProgress* raw = progressCreate_();
  if (!raw) {
    // A null create result is recorded as ERROR_NOT_ENOUGH_MEMORY.
    RecordFailure(owner_.get(), "DYN_DoGetFrmDlgProgress", __LINE__, ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::unique_ptr<TfrmDlgProgress> form(new TfrmDlgProgress);
  form->form_ = raw;
  // Only these three pointers are copied into the form. All other form calls go through dyn_,
  // which is why the form must be gone before this object is.
  form->setState_ = progressSetState_;
  form->update_ = progressUpdate_;
  form->free_ = progressFree_;
  form->dyn_ = this;
  return form;
}

TfrmDlgProgress::~TfrmDlgProgress() {
  // Frees the library's form only when one was made.
  if (form_) free_(form_);
}

bool TfrmDlgProgress::SetFormState(HWND parent, const TLSUpdateData& data, bool open, int kind) {
  return setState_(form_, parent, &data, open ? 1 : 0, kind) == KVRDLG_OK;
}

bool TfrmDlgProgress::UpdateForm(const TLSUpdateData& data, bool& cancelled) {
  int pressed = 0;
  const int result = update_(form_, &data, &pressed);
  // A press sets cancelled but never clears it, so a cancel pressed earlier stays visible to the
  // caller.
  if (pressed) cancelled = true;
  // Only KVRDLG_ERROR counts as a failure; a KVRDLG_CANCEL result from the update still returns
  // true.
  return result != KVRDLG_ERROR;
}

void TfrmDlgProgress::LockForm() { dyn_->progressLock_(form_); }
void TfrmDlgProgress::UnlockForm() { dyn_->progressUnlock_(form_); }
bool TfrmDlgProgress::IsFormReady() { return dyn_->progressIsReady_(form_) != 0; }
bool TfrmDlgProgress::PauseForm() { return dyn_->progressPause_(form_) != 0; }
void TfrmDlgProgress::ResumeForm() { dyn_->progressResume_(form_); }

bool TfrmDlgProgress::SetFormState(HWND parent, const TLSUpdateData& data, bool open, int kind, int* result) {
  return dyn_->progressSetStateEx_(form_, parent, &data, open ? 1 : 0, kind, result, 0) == KVRDLG_OK;
}

bool TfrmDlgProgress::ShowSignatureInfo(const KVRDlgSignerInfo& info, bool& cancelled) {
  cancelled = false;
  // Runs under Run's rules, so a silent owner gets a cancel and failures are recorded on the
  // owner. The window Run chooses is ignored, because the export only takes the form.
  return dyn_->Run("ShowSignatureInfo", nullptr, cancelled,
                   [&](HWND) { return dyn_->progressShowSignature_(form_, &info); });
}

bool TOstrelDyn::DYN_SetAnswerProvider(KVRDlgAnswerFn fn, void* context) {
  // Without a loaded library the load error is recorded and no provider is set.
  if (!module_) {
    RecordFailure(owner_.get(), "DYN_SetAnswerProvider", __LINE__, loadError_);
    return false;
  }
  setAnswerProvider_(fn, context);
  return true;
}

// 0 both when the load failed and when the library was unloaded for missing exports, since
// version_ is null in both cases.
int TOstrelDyn::DYN_Version() const { return version_ ? version_() : 0; }
