// The crypt layer of one operation: its parts, each a unit of its own, made
// together when the operation starts.
//   TOperation      what the operation is (operation.h), fixed at the start
//   TRunState       what changes while it runs (run_state.h)
//   TProgressSide   the progress form, the caller's callback, the messages
//   TQuestions      the questions and their remembered answers (user_side.h)
//   TTargets        existing, write-protected and renamed targets (targets.h)
//   TUnzipAfter     unzip after (unzip_after.h)
//   TSourceRemoval  the removal of sources (source_removal.h, behind LSDoKill)
//   TPasswordPaths  the password files (".cr2", password_paths.h)
//   TCertPaths      the certificate files (".sgn", ".crp", ".sme", cert_paths.h)
// TLSCryptIF is the entry through which the dispatcher runs the per-entry
// operations on it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kvr/cryptapi.h"
#include "library.h"
#include "ls/file.h"
#include "ls/securelog.h"
#include "operation.h"
#include "run_state.h"
#include "source_removal.h"
#include "targets.h"
#include "unzip_after.h"
#include "user_side.h"

namespace kvrcrypt {

class TPasswordPaths;
class TCertPaths;

class TCryptLayer {
 public:
  // plain: the operation of a plain request (TOperation). openGauge: the
  // progress form opens at once.
  TCryptLayer(TLSOwner* owner, bool openGauge, DWORD menuCmd, DWORD purpose, const TLSCryptOptions* options,
              bool plain = false);
  ~TCryptLayer();
  TCryptLayer(const TCryptLayer&) = delete;
  TCryptLayer& operator=(const TCryptLayer&) = delete;

  bool IsValid() const { return valid_; }
  TLSOwner* Owner() const { return owner_.get(); }

  const TOperation& Operation() const { return operation_; }
  TRunState& Run() { return run_; }
  const TRunState& Run() const { return run_; }
  TProgressSide& Progress() { return progress_; }
  TQuestions& Questions() { return questions_; }
  TTargets& Targets() { return *targets_; }
  TUnzipAfter& Unzip() { return unzip_; }
  TSourceRemoval& Removal() { return *removal_; }
  TPasswordPaths& Passwords() { return *passwords_; }
  TCertPaths& Certificates() { return *certificates_; }
  TLSSecureLog* SecureLog() const { return log_.get(); }

  // The options record, with the caller values and the remembered answers.
  void SetOptions(const TLSCryptOptions& options);
  void GetOptions(TLSCryptOptions* options) const;
  // The caller's password (wiped when replaced and when the layer goes).
  void SetPassword(const std::optional<std::wstring>& password);

  // Removes a source after its operation (code), or a temporary plain copy,
  // as the settings and the folder rules say. True also when nothing is removed.
  bool LSDoKill(int code, const std::wstring& file, const std::vector<KVRCryptCert>& recipients);

 private:
  TLibraryRef libraryRef_;
  TLSOwnerRef owner_;
  const TOperation operation_;
  TRunState run_;
  TProgressSide progress_;
  TQuestions questions_;
  std::unique_ptr<TLSFile> file_;
  std::unique_ptr<TTargets> targets_;
  TUnzipAfter unzip_;
  std::unique_ptr<TLSSecureLog> log_;
  std::unique_ptr<TSourceRemoval> removal_;
  std::unique_ptr<TPasswordPaths> passwords_;
  std::unique_ptr<TCertPaths> certificates_;
  bool valid_ = false;
};

// fn for path when it is a file, else for every file below it matching mask
// (links left out), each with its folder below path.
bool WalkSelected(TCryptLayer& layer, const std::wstring& path, const std::wstring& mask,
                  const std::function<bool(const std::wstring& file, const std::wstring& relative)>& fn);
// Where the result name of a source in besideFolder goes: beside it, or below
// the target folder in the same sub-folders (made when missing).
std::wstring ResultPath(TCryptLayer& layer, const std::wstring& name, const std::wstring& besideFolder,
                        const std::wstring& relativeFolder);

// The thin entry of the per-entry operations (file or folder), each with the
// number of files and their total size. Where each one's work comes from:
//   LSEnc, LSDec  password files (".cr2") in password mode, certificate files
//                 in certificate mode; a single file with the open-only flag
//                 is opened with a watch (open_watch.h); a zip result is
//                 unpacked after (unzip_after.h)
//   LSSig, LSVer, LSSme, LSSmeFor, LSAxx  the certificate files (TCertPaths,
//                 cert_paths.h); a single file with the open-only flag is
//                 opened with a watch and written back as it was made
//   LSPasteFromClipboard  paste into an existing folder (TPaste, paste.h)
//   LSDoUnZip     the zip layer (TUnzipAfter::UnZip)
class TLSCryptIF {
 public:
  TLSCryptIF(TLSOwner* owner, bool openGauge, DWORD menuCmd, DWORD purpose, const TLSCryptOptions* options,
             bool plain = false);
  bool IsValid() const { return layer_->IsValid(); }
  TCryptLayer& Layer() { return *layer_; }

  bool LSSig(uint64_t files, uint64_t bytes, const std::wstring& path);
  bool LSVer(uint64_t files, uint64_t bytes, const std::wstring& path);
  bool LSEnc(uint64_t files, uint64_t bytes, const std::wstring& path);
  bool LSDec(uint64_t files, uint64_t bytes, const std::wstring& path);
  bool LSSme(uint64_t files, uint64_t bytes, const std::wstring& path);
  bool LSSmeFor(uint64_t files, uint64_t bytes, const std::wstring& path,
                const std::vector<KVRCryptCert>& recipients);
  bool LSAxx(uint64_t files, uint64_t bytes, const std::wstring& path);
  bool LSPasteFromClipboard(uint64_t files, uint64_t bytes, const std::vector<std::wstring>& entries,
                            const std::wstring& target, bool move, bool mirror);
  bool LSDoUnZip(const std::wstring& zip, const std::wstring& folder, bool keepZip);

 private:
  // The entry must exist; false (recorded) otherwise.
  bool CheckPath(const std::wstring& path);
  // One file opened for viewing and editing (open-only); more are handled as they are.
  bool OpensOne(uint64_t files, const std::wstring& path);
  // Unpacks the zips among the plain files an entry produced (unzip after).
  bool UnzipProduced(uint64_t files);
  bool UnzipAll(uint64_t files, const std::vector<std::wstring>& produced);

  TLSOwnerRef owner_;
  std::unique_ptr<TCryptLayer> layer_;
};

}  // namespace kvrcrypt
