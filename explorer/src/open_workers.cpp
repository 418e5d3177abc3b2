#include "explorer/open_workers.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "ls/errors.h"
#include "ls/tools.h"
#include "ls/trace.h"

namespace {

constexpr wchar_t kSource[] = L"AmbrelUnit";

// What a worker works with; made by Start, freed by the worker.
struct TWorkerData {
  TLSOwnerRef owner;
  HWND window = nullptr;
  HANDLE started = nullptr;  // Start's event; set here, never closed here
  TBoxKeySession session;
  TOpenStoredRequest request;
};

// What a worker tells the window at its end.
struct TOpenReport {
  std::wstring shownName;
  std::wstring keptCopy;  // changes that could not be stored are here
};

}  // namespace

TOpenWorkers::TOpenWorkers(TLSOwner* owner, HWND window) : owner_(owner), window_(window) {}

TOpenWorkers::~TOpenWorkers() { Wait(); }

DWORD WINAPI TOpenWorkers::Worker(void* parameter) {
  std::unique_ptr<TWorkerData> data(static_cast<TWorkerData*>(parameter));
  TLSOwner* owner = data->owner.get();
  TLSTraceScope scope(LSLog(owner), "TOpenWorkers::Worker");
  const HANDLE started = data->started;
  // The worker's cancel flag is its own, and nothing sets it: neither the
  // window's cancel nor the closing flag reaches an opened file, since a cancel
  // after its program ended would skip storing the changes back. So nothing is
  // handed back to the window: copying the clear flag there would only undo a
  // cancel the user gave a command running meanwhile.
  std::atomic<bool> cancel{false};
  const TOpenCopyResult result =
      OpenStoredFile(owner, data->session, data->request, nullptr, &cancel, [started] { SetEvent(started); });
  auto report = std::make_unique<TOpenReport>(TOpenReport{data->request.shownName, result.keptCopy});
  if (data->window && PostMessageW(data->window, kDoneMessage, 0, reinterpret_cast<LPARAM>(report.get()))) {
    report.release();
  } else if (!report->keptCopy.empty()) {
    // No window hears it: the user hears it from here.
    TellKeptCopy(owner, nullptr, report->shownName, report->keptCopy);
  }
  return scope.Result(result.ok) ? 0 : 1;
}

bool TOpenWorkers::Start(const TBoxKeySession& session, const TOpenStoredRequest& request) {
  auto data = std::make_unique<TWorkerData>();
  data->owner = owner_;
  data->window = window_;
  data->session = session;
  data->request = request;
  data->request.wipeAttempts = wipeAttempts_;
  data->request.wipePauseMs = wipePauseMs_;
  TLSHandle started(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  data->started = started.get();
  // Default security: the handle is not inherited by the programs it starts.
  TLSHandle thread(
      started ? CreateThread(nullptr, 0, &TOpenWorkers::Worker, data.get(), CREATE_SUSPENDED, nullptr)
              : nullptr);
  HANDLE watched = nullptr;
  if (!thread || !DuplicateHandle(GetCurrentProcess(), thread.get(), GetCurrentProcess(), &watched,
                                  SYNCHRONIZE, FALSE, 0)) {
    if (thread) TerminateThread(thread.get(), 1);  // suspended: it has not touched anything
    LS_FAIL(LSErr(owner_), kSource, L"TOpenWorkers::Start failed!");
    return false;
  }
  data.release();
  // The owner's worker priority, else (or when Windows refuses it) above normal.
  const int priority = owner_ ? owner_->WorkerThreadPriority() : 0;
  if (!priority || !SetThreadPriority(thread.get(), priority)) {
    SetThreadPriority(thread.get(), THREAD_PRIORITY_ABOVE_NORMAL);
  }
  ResumeThread(thread.get());
  // Listed at once, so that a close meanwhile waits for it too; the wait below
  // holds a handle of its own, which the messages handled meanwhile cannot close.
  threads_.push_back(std::move(thread));
  const TLSHandle own(watched);
  // Usable again once the worker has begun decrypting (or has ended).
  const HANDLE waits[] = {started.get(), own.get()};
  while (WaitForMultipleObjects(2, waits, FALSE, 50) == WAIT_TIMEOUT) TLSTools::ProcessMsg();
  return true;
}

size_t TOpenWorkers::Running() {
  std::erase_if(threads_, [](const TLSHandle& thread) {
    return WaitForSingleObject(thread.get(), 0) == WAIT_OBJECT_0;
  });
  return threads_.size();
}

bool TOpenWorkers::Wait(DWORD ms) {
  const ULONGLONG until = ms == INFINITE ? ~0ull : GetTickCount64() + ms;
  while (Running() && GetTickCount64() < until) {
    std::vector<HANDLE> handles;
    for (const TLSHandle& thread : threads_) handles.push_back(thread.get());
    const DWORD count = static_cast<DWORD>(std::min<size_t>(handles.size(), MAXIMUM_WAIT_OBJECTS - 1));
    MsgWaitForMultipleObjects(count, handles.data(), FALSE, 100, QS_ALLINPUT);
    TLSTools::ProcessMsg();
  }
  // The ended workers' last reports.
  MSG msg;
  while (window_ && PeekMessageW(&msg, window_, kDoneMessage, kDoneMessage, PM_REMOVE)) OnDone(msg.lParam);
  return Running() == 0;
}

void TOpenWorkers::OnDone(LPARAM parameter) {
  std::unique_ptr<TOpenReport> report(reinterpret_cast<TOpenReport*>(parameter));
  Running();
  if (report && !report->keptCopy.empty()) {
    TellKeptCopy(owner_.get(), window_, report->shownName, report->keptCopy);
  }
}
