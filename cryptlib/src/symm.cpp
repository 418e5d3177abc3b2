#include "symm.h"

#include <mutex>
#include <set>

#include "ls/errors.h"
#include "ls/texts.h"

namespace {

constexpr DWORD kCommandEncrypt = 111;
constexpr DWORD kCommandDecrypt = 112;

// The objects handed out: a slot that holds anything else is refused, not used.
std::mutex g_liveMutex;
std::set<const TOstrelSymm*> g_live;

bool IsLive(const TOstrelSymm* symm) {
  std::lock_guard lock(g_liveMutex);
  return g_live.count(symm) != 0;
}

}  // namespace

TOstrelSymm::TOstrelSymm(TLSOwner* owner) : owner_(owner), critical_(owner) {
  std::lock_guard lock(g_liveMutex);
  g_live.insert(this);
}

TOstrelSymm::~TOstrelSymm() {
  std::lock_guard lock(g_liveMutex);
  g_live.erase(this);
}

bool TOstrelSymm::DoSymmCryptStep(TLSOwner* owner, const TSymmRequest& request, void** slot, bool* cancel) {
  if (cancel) *cancel = false;
  if (!slot) return false;
  if (request.status == kSymmOpen) {
    *slot = new TOstrelSymm(owner);
    return true;
  }
  auto* symm = static_cast<TOstrelSymm*>(*slot);
  if (!symm || !IsLive(symm)) return false;
  if (request.status == kSymmFree) {
    delete symm;
    *slot = nullptr;
    return true;
  }
  return symm->DoSymmCrypt(request, cancel);
}

bool TOstrelSymm::DoSymmCrypt(const TSymmRequest& request, bool* cancel) {
  TLSTrace* trace = kvrcrypt::Trace(owner_.get());
  const TLSCriticalScope lock(critical_, TLSCritical::kInfinite, "ostrelcrypt", __LINE__);
  if (!lock) {
    LS_TRACE_LOG(trace, 3, "OUT: TOstrelSymm::DoSymmCrypt: m_SymmCritical LOCKED!");
    return false;
  }
  if (owner_) owner_->SetFlag(LS_OWNER_CANCEL_REQUEST, false);
  switch (request.status) {
    case kSymmCrypt:
      LS_TRACE_LOG(trace, 3, "DBGINFO: TOstrelSymm::DoSymmCrypt: OPT_STATUS_CRYPT!");
      current_ = request.menuCmd;
      if (request.menuCmd != kCommandEncrypt && request.menuCmd != kCommandDecrypt) return true;
      // The keyed transform of files comes with the symmetric file encryption.
      SetLSErrorText(LSErr(owner_), 1000, XLS_ERR_OPTION_NOT_SUPPORTED(owner_.get()),
                     LSFormatText(XLS_ERR_FUNCTION_NOT_AVAILABLE(owner_.get()), L"TOstrelSymm::OnSymmCrypt"));
      TLSError::StdErrorMsg(owner_.get(), nullptr, XLS_PROGRAM_NAME(owner_.get()),
                            XLS_ERR_OPTION_NOT_SUPPORTED(owner_.get()));
      return false;
    case kSymmClose:
      LS_TRACE_LOG(trace, 3, "DBGINFO: TOstrelSymm::DoSymmCrypt: OPT_STATUS_CLOSE!");
      return true;
    default:
      if (cancel) *cancel = false;
      return false;
  }
}
