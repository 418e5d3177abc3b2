/*
 * Helpers for the service tests: they run a program and capture its output and exit code, and they
 * query, control, install and remove the service named "Ambrel" through the control manager.
 * TTestBox builds a folder tree with a key file, settings that point the product at that tree, and
 * a published session record, so the service can store files there. Holds and HoldsFile then
 * decrypt a stored file with the box's key and compare it to the expected plain data.
 * RemoveService is used before installing, and a TTestBox must be built before the service starts
 * storing.
 */
#include "harness.h"

#include <tlhelp32.h>

#include <cstring>

#include "ambrel/keyfile.h"
#include "ambrel/stream.h"
#include "kvr/keymgmt.h"
#include "kvr/settings.h"
#include "ls/file.h"
#include "ls/file_reader.h"
#include "ls/trace.h"

namespace svctest {

namespace {

// Holds a control manager handle and a handle to the "Ambrel" service opened with the given
// access. get() is null when either open failed, for example when the service is not installed.
class TService {
 public:
  explicit TService(DWORD access) {
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager_) service_ = OpenServiceW(manager_, L"Ambrel", access);
  }
  ~TService() {
    if (service_) CloseServiceHandle(service_);
    if (manager_) CloseServiceHandle(manager_);
  }
  SC_HANDLE get() const { return service_; }

 private:
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

// Test files are read as they are named, and may be renamed meanwhile.
TLSFileReader::TOptions ReadOptions() {
  TLSFileReader::TOptions options;
  // Read and delete sharing let the service rename or delete a file while the test is still
  // reading it.
  options.share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  options.flagsAndAttributes = 0;
  options.longPath = false;
  options.chunk = MAXDWORD;  // a request in one read
  return options;
}

}  // namespace

// Sends the child's stdout and stderr into one pipe and reads it until the pipe ends. Only after
// that does it wait up to timeoutMs and take the exit code. If CreateProcessW fails, the TRun
// stays as it was constructed.
TRun Run(const std::wstring& program, const std::wstring& args, DWORD timeoutMs) {
  TRun run;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return run;
  // The read end is made non-inheritable, so the child holds only the write end.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  std::wstring commandLine = L"\"" + program + L"\" " + args;
  const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                      nullptr, nullptr, &si, &pi);
  // The parent's copy of the write end must be closed. Otherwise ReadFile would never see the pipe
  // end after the child exits, and the loop would block.
  CloseHandle(writeEnd);
  if (started) {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) run.output.append(buffer, n);
    WaitForSingleObject(pi.hProcess, timeoutMs);
    GetExitCodeProcess(pi.hProcess, &run.exitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  CloseHandle(readEnd);
  // Wine writes line ends of console output as they come; compare without "\r".
  std::erase(run.output, '\r');
  return run;
}

std::wstring ServiceProgram() {
  return testfiles::BesideProgram(sizeof(void*) == 8 ? L"AmbrelSerx64.exe" : L"AmbrelSer.exe");
}

TRun RunService(const std::wstring& args) { return Run(ServiceProgram(), args); }

TRun RunSc(const std::wstring& args) {
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  return Run(std::wstring(system) + L"\\sc.exe", args);
}

// Counts processes named services.exe, ignoring case, and returns -1 if no snapshot can be taken.
// The tests require exactly one control manager.
int ServiceManagers() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, L"services.exe") == 0) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

// 0 when the service cannot be opened or queried, which the tests read as "not installed".
DWORD ServiceState() {
  TService service(SERVICE_QUERY_STATUS);
  SERVICE_STATUS status{};
  return service.get() && QueryServiceStatus(service.get(), &status) ? status.dwCurrentState : 0;
}

DWORD ServiceProcessId() {
  TService service(SERVICE_QUERY_STATUS);
  SERVICE_STATUS_PROCESS status{};
  DWORD size = 0;
  return service.get() && QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                                               reinterpret_cast<BYTE*>(&status), sizeof status, &size)
             ? status.dwProcessId
             : 0;
}

bool WaitForState(DWORD state, DWORD timeoutMs) {
  return WaitUntil([&] { return ServiceState() == state; }, timeoutMs);
}

// The stop is sent in an inner scope so its handles are closed before the service is reopened for
// deletion. DeleteService only marks the service for deletion, so the function then waits up to 10
// s for its state to read 0.
void RemoveService() {
  {
    TService service(SERVICE_ALL_ACCESS);
    if (!service.get()) return;
    SERVICE_STATUS status{};
    ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
  }
  WaitForState(SERVICE_STOPPED, 30000);
  TService service(SERVICE_ALL_ACCESS);
  if (service.get()) DeleteService(service.get());
  WaitUntil([] { return ServiceState() == 0; }, 10000);
}

bool InstallService() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  if (!manager) return false;
  // The path is quoted so that a path containing spaces is not split.
  const std::wstring image = L"\"" + ServiceProgram() + L"\"";
  SC_HANDLE service =
      CreateServiceW(manager, L"Ambrel", L"kvr - Ambrel", SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
                     SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return service != nullptr;
}

// Up to three start attempts with 2 s between them. Each attempt succeeds if /START exits with 1
// or the service already reports running.
bool InstallAndStart() {
  RemoveService();
  if (!InstallService()) return false;
  // Wine's control manager may refuse the very first start in a new prefix.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (RunService(L"/START").exitCode == 1 || ServiceState() == SERVICE_RUNNING) {
      return WaitForState(SERVICE_RUNNING);
    }
    Sleep(2000);
  }
  return false;
}

std::vector<uint8_t> RandomBytes(size_t size) {
  std::vector<uint8_t> data(size);
  // A size of 0 returns an empty vector without calling the generator.
  if (size) ambrel::RandomBytes(data.data(), size, ambrel::RandomKind::Nonce);
  return data;
}

TTestBox::TTestBox(const std::wstring& root) : root_(root) {
  // The service reads the settings of the product itself.
  owner_ = GetLSOwnerHandle(L"ServiceTest.exe", nullptr, nullptr, false, L"software\\ostrel\\AMBREL");
  // Removes anything left under root by an earlier run. The && chain stops at the first failing
  // step, and ready_ is true only if every step succeeded.
  TLSTree(owner_).DoRemoveDirs(root_, LS_WIPE_DELETE, true);
  TLSFile file(owner_);
  ready_ = file.CreateDir(root_ + L"\\KEYBOX") && file.CreateDir(WatchFolder()) && ReplaceKey() &&
           TOstrelReg::KVRSetOstrelAmbrel(owner_, root_) && PublishSession();
}

bool TTestBox::ReplaceKey() {
  // Creates a key file protected by the password and writes its serialized text to KeyFile(). key_
  // receives the box key that Holds and HoldsFile decrypt with.
  std::optional<ambrel::KeyFile> keyFile =
      ambrel::KeyFile::Create("box password", ambrel::KdfParams{1, 8 * 1024, 1}, true, &key_);
  if (!keyFile) return false;
  const std::string xml = keyFile->Serialize();
  return testfiles::WriteBytes(KeyFile(), std::vector<uint8_t>(xml.begin(), xml.end()));
}

ambrel::LS_DEVICE_KEY_TAG SessionRecord(const ambrel::BoxKey& key) {
  ambrel::LS_DEVICE_KEY_TAG record{};
  ambrel::PackKeyMaterial(key, &record);
  record.keyLength = ambrel::kBoxKeyLength;
  record.marker = ambrel::kKeyRecordMarker;
  record.method = ambrel::kMethodAmbrelStream;
  record.restCrypt = 1;
  return record;
}

std::wstring TTestBox::SessionText() const {
  // The record holds key material, so its local copy is wiped after being turned into text.
  ambrel::LS_DEVICE_KEY_TAG record = SessionRecord(key_);
  const std::wstring text = LSW(ambrel::KeyRecordToText(record));
  ambrel::WipeMemory(&record, sizeof record);
  return text;
}

bool TTestBox::PublishSession() {
  return TKeyMgmt::SetLogon2SSOMasterPW(owner_, SessionText().c_str(), true, KVR_SECTION_AMBREL, false);
}

bool TTestBox::ClearSession() {
  return TKeyMgmt::SetLogon2SSOMasterPW(owner_, nullptr, true, KVR_SECTION_AMBREL, false);
}

// Clears the published session before removing the tree, and releases the owner last because both
// earlier steps use it.
TTestBox::~TTestBox() {
  ClearSession();
  TLSTree(owner_).DoRemoveDirs(root_, LS_WIPE_DELETE, true);
  owner_->Release();
}

bool TTestBox::Holds(const std::wstring& stored, const std::vector<uint8_t>& plain) const {
  std::vector<uint8_t> back;
  return ambrel::DecryptBuffer(key_, testfiles::ReadBytes(stored), &back).ok() && back == plain;
}

// Streams the stored file through decryption into a sink that compares it with the plain copy. The
// result is false if either file cannot be opened.
bool TTestBox::HoldsFile(const std::wstring& stored, const std::wstring& plainCopy) const {
  TLSFileReader source(stored, ReadOptions());
  TLSFileReader expected(plainCopy, ReadOptions());
  TLSCompareSink sink(expected);
  return source && expected && ambrel::DecryptStream(key_, source, sink).ok() && sink.Same();
}

}  // namespace svctest
