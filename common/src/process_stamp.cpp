/*
 * Identifies a process by its id together with its creation time, so a later process that reuses
 * the id is not taken for it. A stamp round-trips through the text "id-start" in decimal. The
 * parser accepts only the exact text LSProcessStampText produces. LSProcessRuns reopens the
 * process by id and compares its start time with the stamp's.
 */
#include "ls/process_stamp.h"

#include "handles/handle.h"

namespace {

// Digits only, no sign, no blank, and a value that fits: "0012" is refused too,
// so that one stamp has exactly one text.
bool ParseNumber(const std::wstring& text, uint64_t limit, uint64_t* value) {
  // A uint64 has at most 20 decimal digits. A leading zero is refused, but "0" alone passes.
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == L'0')) return false;
  uint64_t n = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - L'0');
    // This tests n * 10 + digit <= limit without overflowing. With limit 4294967295 and n
    // 429496729, digit 5 passes because (limit - 5) / 10 = 429496729, while digit 6 fails.
    if (n > (limit - digit) / 10) return false;
    n = n * 10 + digit;
  }
  *value = n;
  return true;
}

}  // namespace

TLSProcessStamp LSProcessStampOf(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!process || !GetProcessTimes(process, &created, &exited, &kernel, &user)) return {};
  return TLSProcessStamp{GetProcessId(process),
                         static_cast<uint64_t>(created.dwHighDateTime) << 32 | created.dwLowDateTime};
}

TLSProcessStamp LSCurrentProcessStamp() {
  // The stamp is computed on the first call and reused after that.
  static const TLSProcessStamp stamp = LSProcessStampOf(GetCurrentProcess());
  return stamp;
}

bool LSProcessRuns(const TLSProcessStamp& stamp) {
  // A zero id never counts as running.
  if (stamp.processId == 0) return false;
  TLSHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, stamp.processId));
  // Access denied means a process with that id exists but may not be queried, so it counts as
  // running; any other failure to open counts as not running.
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  // If the exit code cannot be read, the start time check below decides.
  if (GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE) return false;
  const TLSProcessStamp found = LSProcessStampOf(process.get());
  // Times that cannot be read leave the process as running.
  return found.startTime == 0 || found.startTime == stamp.startTime;
}

std::wstring LSProcessStampText(const TLSProcessStamp& stamp) {
  return std::to_wstring(stamp.processId) + L"-" + std::to_wstring(stamp.startTime);
}

bool LSParseProcessStamp(const std::wstring& text, TLSProcessStamp* stamp) {
  // The split is at the first dash. A second dash lands in the start part and fails the digits
  // check.
  const size_t dash = text.find(L'-');
  if (dash == std::wstring::npos) return false;
  uint64_t id = 0, start = 0;
  if (!ParseNumber(text.substr(0, dash), 0xFFFFFFFFull, &id) ||
      !ParseNumber(text.substr(dash + 1), ~0ull, &start)) {
    return false;
  }
  // A null stamp makes this a pure validity check.
  if (stamp) *stamp = TLSProcessStamp{static_cast<DWORD>(id), start};
  return true;
}
