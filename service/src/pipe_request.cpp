#include "service/pipe_request.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "ls/errors.h"
#include "ls/reg.h"
#include "ls/strings.h"
#include "ls/tools.h"
#include "ls/trace.h"
#include "service/serapi.h"
#include "service/user_session.h"

namespace {

constexpr const wchar_t* kSource = L"AmbrelUnit";

constexpr wchar_t kMirrorKey[] = L"System\\WOW6432Common\\KVR64TO32";
constexpr ULONGLONG kKeyBudgetWindowMs = 60 * 1000;

// The keys an ordinary caller has created below HKEY_LOCAL_MACHINE in the last
// minute, per caller.
class TKeyBudget {
 public:
  // Charges count new keys to the caller; false (nothing charged) when that
  // would pass the limit.
  bool Take(const std::wstring& sid, size_t count) {
    if (count == 0) return true;
    std::lock_guard lock(mutex_);
    const ULONGLONG now = GetTickCount64();
    for (auto it = created_.begin(); it != created_.end();) {
      std::deque<ULONGLONG>& times = it->second;
      while (!times.empty() && now - times.front() >= kKeyBudgetWindowMs) times.pop_front();
      it = times.empty() ? created_.erase(it) : std::next(it);
    }
    std::deque<ULONGLONG>& times = created_[sid];
    if (times.size() + count > LS_PIPE_MAX_NEW_KEYS_PER_MINUTE) {
      if (times.empty()) created_.erase(sid);
      return false;
    }
    times.insert(times.end(), count, now);
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<std::wstring, std::deque<ULONGLONG>> created_;
};

TKeyBudget& KeyBudget() {
  static TKeyBudget budget;
  return budget;
}

// What the hive spends on a key or value beyond its name and data, about.
constexpr uint64_t kRegEntryBytes = 64;

// Each ordinary caller's total of what it added below HKEY_LOCAL_MACHINE, in
// the registry so that a restart of the service forgets nothing. One request
// at a time reads, checks and stores a total (TotalsLock).
class TCallerTotals {
 public:
  TCallerTotals(TLSReg& reg, std::wstring key) : reg_(reg), key_(std::move(key)) {}

  uint64_t Used(const std::wstring& sid) {
    uint64_t used = 0;
    DWORD type = 0, size = sizeof used;
    LSRegKey k = reg_.Open(HKEY_LOCAL_MACHINE, key_, KEY_QUERY_VALUE);
    if (!k ||
        RegQueryValueExW(k.get(), sid.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&used), &size) !=
            ERROR_SUCCESS ||
        type != REG_QWORD || size != sizeof used) {
      return 0;
    }
    return used;
  }

  bool Store(const std::wstring& sid, uint64_t used) {
    LSRegKey k = reg_.Create(HKEY_LOCAL_MACHINE, key_, KEY_SET_VALUE);
    const LONG status = k ? RegSetValueExW(k.get(), sid.c_str(), 0, REG_QWORD,
                                           reinterpret_cast<const BYTE*>(&used), sizeof used)
                          : static_cast<LONG>(GetLastError());
    SetLastError(static_cast<DWORD>(status));
    return status == ERROR_SUCCESS;
  }

 private:
  TLSReg& reg_;
  std::wstring key_;
};

std::mutex& TotalsLock() {
  static std::mutex lock;
  return lock;
}

HKEY RootOf(uint32_t value) {
  switch (value) {
    case ambrel::pipe::kClassesRoot:
      return HKEY_CLASSES_ROOT;
    case ambrel::pipe::kCurrentUser:
      return HKEY_CURRENT_USER;
    case ambrel::pipe::kLocalMachine:
      return HKEY_LOCAL_MACHINE;
    case ambrel::pipe::kUsers:
      return HKEY_USERS;
    default:
      return nullptr;
  }
}

// The number a request names a predefined root by (0 for none).
uint32_t RootNumber(HKEY root) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(root)); }

const char* RootName(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return "HKLM";
  if (root == HKEY_USERS) return "HKU";
  if (root == HKEY_CURRENT_USER) return "HKCU";
  if (root == HKEY_CLASSES_ROOT) return "HKCR";
  return "?";
}

std::wstring Join(const std::wstring& a, const std::wstring& b) { return a + L"\\" + b; }

bool IsStringType(uint32_t type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// Value types an ordinary caller may write (no links, nothing exotic).
bool IsPlainType(uint32_t type) {
  switch (type) {
    case REG_NONE:
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_BINARY:
    case REG_DWORD:
    case REG_MULTI_SZ:
    case REG_QWORD:
      return true;
    default:
      return false;
  }
}

// One request being carried out: the caller, the registry object, the checks.
class TRegWork {
 public:
  TRegWork(TLSOwner* owner, const TLSPipeCaller& caller, const char* operation)
      : owner_(owner), caller_(caller), reg_(owner), operation_(operation) {}

  // Records the failure of the request (the first one recorded is kept).
  bool Fail(DWORD code, int line) {
    SetDefError(LSErr(owner_), false, kSource, line, code, LSW(operation_) + L" failed!");
    return false;
  }

  // A request beyond the limits of ordinary callers.
  bool Refuse(const char* why, const std::wstring& key, DWORD code, int line) {
    LS_TRACE_LOG(LSSerLog(), 3, "%s: refused for %s: %s: %s", operation_, LSU8(caller_.sid).c_str(), why,
                 LSU8(key).c_str());
    return Fail(code, line);
  }

  // The authorisation check of every key a request touches.
  bool Allowed(HKEY root, const std::wstring& key, int line) {
    if (ambrel::pipe::IsRegKeyAllowed(caller_, RootNumber(root), key)) return true;
    LS_TRACE_LOG(LSSerLog(), 3, "%s: refused for %s: %s\\%s", operation_, LSU8(caller_.sid).c_str(),
                 RootName(root), LSU8(key).c_str());
    return Fail(ERROR_ACCESS_DENIED, line);
  }

  // Runs fn as the caller when it is an ordinary caller working in its own hive,
  // so that nothing there (a registry link, say) reaches beyond the caller's rights.
  bool AsCaller(HKEY root, const std::function<bool()>& fn) {
    TLSImpersonation impersonation;
    if (!caller_.admin && caller_.token && root == HKEY_USERS && !impersonation.Impersonate(caller_.token)) {
      return Fail(GetLastError(), __LINE__);
    }
    return fn();
  }

  bool WriteValue(HKEY root, const std::wstring& key, const std::wstring& name, DWORD type, const BYTE* data,
                  DWORD size) {
    const bool limited = !caller_.admin && root == HKEY_LOCAL_MACHINE;
    if (!limited) return AsCaller(root, [&] { return SetValue(root, key, name, type, data, size, false); });
    if (size > LS_PIPE_MAX_VALUE_BYTES) return Refuse("value too large", key, ERROR_INVALID_DATA, __LINE__);
    // The machine's hive: what the write adds is charged to the caller's total
    // first, and given back when the write does not happen.
    std::lock_guard lock(TotalsLock());
    const size_t newKeys = MissingKeys(root, key);
    if (!KeyBudget().Take(caller_.sid, newKeys)) {
      return Refuse("too many new keys", key, ERROR_NOT_ENOUGH_QUOTA, __LINE__);
    }
    TCallerTotals totals(reg_, LSPipeQuotaKey(owner_ ? owner_->SettingsKey() : L""));
    const uint64_t used = totals.Used(caller_.sid);
    const uint64_t added = AddedBytes(root, key, newKeys, name, size);
    if (added > LS_PIPE_MAX_TOTAL_BYTES - std::min(used, LS_PIPE_MAX_TOTAL_BYTES)) {
      return Refuse("total used up", key, ERROR_NOT_ENOUGH_QUOTA, __LINE__);
    }
    if (added && !totals.Store(caller_.sid, used + added)) return Fail(GetLastError(), __LINE__);
    if (SetValue(root, key, name, type, data, size, true)) return true;
    if (added) totals.Store(caller_.sid, used);
    return false;
  }

  // Writes the value; a limited caller adds no value to a full key.
  bool SetValue(HKEY root, const std::wstring& key, const std::wstring& name, DWORD type, const BYTE* data,
                DWORD size, bool limited) {
    LSRegKey k = reg_.Create(root, key, KEY_SET_VALUE | KEY_QUERY_VALUE);
    if (!k) return Fail(GetLastError(), __LINE__);
    if (limited && !HasValue(k.get(), name) && ValueCount(k.get()) >= LS_PIPE_MAX_VALUES_PER_KEY) {
      return Refuse("too many values", key, ERROR_NOT_ENOUGH_QUOTA, __LINE__);
    }
    const LONG status = RegSetValueExW(k.get(), name.c_str(), 0, type, data, size);
    return status == ERROR_SUCCESS || Fail(static_cast<DWORD>(status), __LINE__);
  }

  // What a write adds to the hive: the newKeys last keys of the path with
  // their names, and a new value with its name and data, or what a value that
  // exists grows by.
  uint64_t AddedBytes(HKEY root, const std::wstring& key, size_t newKeys, const std::wstring& name,
                      DWORD size) {
    const std::vector<std::wstring_view> parts = ambrel::pipe::SplitRegKey(key);
    uint64_t added = 0;
    for (size_t i = parts.size() - std::min(newKeys, parts.size()); i < parts.size(); ++i) {
      added += kRegEntryBytes + parts[i].size() * sizeof(wchar_t);
    }
    DWORD old = 0;
    LSRegKey k = newKeys ? LSRegKey() : reg_.Open(root, key, KEY_QUERY_VALUE);
    if (k && RegQueryValueExW(k.get(), name.c_str(), nullptr, nullptr, nullptr, &old) == ERROR_SUCCESS) {
      return added + (size > old ? size - old : 0);
    }
    return added + kRegEntryBytes + name.size() * sizeof(wchar_t) + size;
  }

  bool WriteText(HKEY root, const std::wstring& key, const std::wstring& name, const std::wstring& text) {
    return WriteValue(root, key, name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }

  bool DeleteValue(HKEY root, const std::wstring& key, const std::wstring& name) {
    return AsCaller(root, [&] { return reg_.DelRegVal(root, key, name) || Fail(GetLastError(), __LINE__); });
  }

  bool DeleteKey(HKEY root, const std::wstring& key) {
    return AsCaller(root, [&] { return reg_.DelRegKey(root, key) || Fail(GetLastError(), __LINE__); });
  }

  // How many keys of the path a write would create.
  size_t MissingKeys(HKEY root, const std::wstring& key) {
    if (reg_.KeyExists(root, key)) return 0;
    const std::vector<std::wstring_view> parts = ambrel::pipe::SplitRegKey(key);
    std::wstring path;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) path += L'\\';
      path += parts[i];
      if (!reg_.KeyExists(root, path)) return parts.size() - i;
    }
    return 0;
  }

  static bool HasValue(HKEY key, const std::wstring& name) {
    return RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  }

  static DWORD ValueCount(HKEY key) {
    DWORD count = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                     nullptr, nullptr);
    return count;
  }

  // Names of the sub-keys (subKeys) or values of a key.
  bool ListNames(HKEY root, const std::wstring& key, bool subKeys, std::vector<std::wstring>* names) {
    return AsCaller(root, [&] {
      LSRegKey k = reg_.Open(root, key, KEY_READ);
      if (!k) return Fail(ERROR_FILE_NOT_FOUND, __LINE__);
      std::vector<wchar_t> buffer(16384);  // the longest name; request threads have small stacks
      wchar_t* name = buffer.data();
      for (DWORD i = 0;; ++i) {
        DWORD size = static_cast<DWORD>(buffer.size());
        const LONG status = subKeys
                                ? RegEnumKeyExW(k.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr)
                                : RegEnumValueW(k.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) return true;
        if (status != ERROR_SUCCESS) return Fail(static_cast<DWORD>(status), __LINE__);
        names->emplace_back(name, size);
      }
    });
  }

  bool ReadText(HKEY root, const std::wstring& key, const std::wstring& name, std::wstring* text) {
    return AsCaller(root, [&] {
      if (!reg_.GetText(root, key, name, text)) return Fail(ERROR_FILE_NOT_FOUND, __LINE__);
      if (text->size() >= ambrel::pipe::kTextSize) text->resize(ambrel::pipe::kTextSize - 1);
      return true;
    });
  }

  const TLSPipeCaller& Caller() const { return caller_; }

 private:
  TLSOwner* owner_;
  const TLSPipeCaller& caller_;
  TLSReg reg_;
  const char* operation_;
};

bool DoSetRegText(TLSOwner* owner, const ambrel::pipe::RegRequest& rq, const TLSPipeCaller& caller) {
  TLSTraceScope trace(LSSerLog(), "DoSetRegText");
  TRegWork work(owner, caller, "DoSetRegText");
  const HKEY root = RootOf(rq.root);
  const std::wstring s1 = LSFromAnsi(rq.s1), s2 = LSFromAnsi(rq.s2), s3 = LSFromAnsi(rq.s3);
  bool ok = false;
  const bool keyOperation = rq.type >= LS_REG_DELETE_VALUE && rq.type <= LS_REG_COPY_SKELETON;
  // Operations on keys: the current-user root names the hive S3 below HKEY_USERS.
  const HKEY keyRoot = root == HKEY_CURRENT_USER ? HKEY_USERS : root;
  const std::wstring keyPath = root == HKEY_CURRENT_USER ? Join(s3, s1) : s1;
  if (!root) {
    ok = work.Fail(ERROR_INVALID_PARAMETER, __LINE__);
  } else if (keyOperation && (s3.empty() || s1.empty() || (rq.type != LS_REG_DELETE_KEY && s2.empty()))) {
    ok = work.Fail(ERROR_INVALID_PARAMETER, __LINE__);
  } else if (rq.type == LS_REG_DELETE_VALUE) {
    // S3 names the value, except under the current-user root where it names the
    // hive; the value name is then S2.
    const std::wstring& name = root == HKEY_CURRENT_USER ? s2 : s3;
    ok = work.Allowed(keyRoot, keyPath, __LINE__) && work.DeleteValue(keyRoot, keyPath, name);
  } else if (rq.type == LS_REG_DELETE_KEY) {
    ok = work.Allowed(keyRoot, keyPath, __LINE__) && work.DeleteKey(keyRoot, keyPath);
  } else if (rq.type == LS_REG_COPY_SKELETON) {
    const std::wstring target = Join(s3, s2);
    std::vector<std::wstring> names;
    ok = work.Allowed(keyRoot, keyPath, __LINE__) && work.Allowed(HKEY_USERS, target, __LINE__) &&
         work.ListNames(keyRoot, keyPath, true, &names);
    if (ok && names.empty()) ok = work.Fail(ERROR_NO_MORE_ITEMS, __LINE__);
    for (size_t i = 0; ok && i < names.size(); ++i) {
      ok = work.WriteText(HKEY_USERS, Join(target, names[i]), L"", L"");
    }
  } else {
    // A value write. The current-user root is the caller's own hive, never the
    // service's.
    const HKEY writeRoot = root == HKEY_CURRENT_USER ? HKEY_USERS : root;
    const std::wstring writeKey = root == HKEY_CURRENT_USER ? Join(caller.sid, s1) : s1;
    if (!caller.admin && !IsPlainType(rq.type)) {
      ok = work.Fail(ERROR_ACCESS_DENIED, __LINE__);
    } else if (root == HKEY_CURRENT_USER && caller.sid.empty()) {
      ok = work.Fail(ERROR_NO_SUCH_USER, __LINE__);
    } else if (work.Allowed(writeRoot, writeKey, __LINE__)) {
      if (IsStringType(rq.type)) {
        ok = work.WriteValue(writeRoot, writeKey, s2, rq.type, reinterpret_cast<const BYTE*>(s3.c_str()),
                             static_cast<DWORD>((s3.size() + 1) * sizeof(wchar_t)));
      } else if (rq.length > rq.s3Bytes.size()) {
        // More data than the record carries: refused, never cut to fit.
        ok = work.Fail(ERROR_INVALID_DATA, __LINE__);
      } else {
        ok = work.WriteValue(writeRoot, writeKey, s2, rq.type, rq.s3Bytes.data(), rq.length);
      }
    }
  }
  return trace.Result(ok);
}

bool DoSetRegKey(TRegWork& work, HKEY root, const std::wstring& key, const std::wstring& name,
                 const std::wstring& text) {
  LS_TRACE_LOG(LSSerLog(), 6, "DoSetRegKey: RegKey = %s | RegVal = %s | RegPath = %s", LSU8(name).c_str(),
               LSU8(text).c_str(), LSU8(key).c_str());
  const bool ok = work.WriteText(root, key, name, text);
  LS_TRACE_LOG(LSSerLog(), 6, "DoSetRegKey: RetVal = %d", ok);
  return ok;
}

bool DoReg64(TLSOwner* owner, const ambrel::pipe::RegRequest& rq, const TLSPipeCaller& caller) {
  TLSTraceScope trace(LSSerLog(), "DoReg64");
  TRegWork work(owner, caller, "DoReg64");
  const HKEY requested = RootOf(rq.root);
  const std::wstring s1 = LSFromAnsi(rq.s1), s2 = LSFromAnsi(rq.s2), s3 = LSFromAnsi(rq.s3);
  // The current user is the caller, administrator or not (an administrator on
  // a remote desktop is not the console's user).
  const std::wstring& userSid = caller.sid;
  HKEY root = requested;
  std::wstring key = s1;
  if (requested == HKEY_CURRENT_USER) {
    root = HKEY_USERS;
    if (!TLSTools::IsSubStringInString(s1, userSid)) key = Join(userSid, s1);
  }
  const std::wstring mirror = Join(Join(userSid, kMirrorKey), key);
  bool ok = false;
  if (!requested || (requested == HKEY_CURRENT_USER && userSid.empty())) {
    ok = work.Fail(requested ? ERROR_NO_SUCH_USER : ERROR_INVALID_PARAMETER, __LINE__);
  } else {
    switch (rq.type) {
      case LS_REG_DELETE_VALUE:
        ok = !s1.empty() ? work.Allowed(root, key, __LINE__) && work.DeleteValue(root, key, s3)
                         : work.Fail(ERROR_INVALID_PARAMETER, __LINE__);
        break;
      case LS_REG_DELETE_KEY:
        ok = !s1.empty() ? work.Allowed(root, key, __LINE__) && work.DeleteKey(root, key)
                         : work.Fail(ERROR_INVALID_PARAMETER, __LINE__);
        break;
      case LS_REG_WRITE_TEXT:
        ok = work.Allowed(root, key, __LINE__) && DoSetRegKey(work, root, key, s2, s3);
        break;
      case LS_REG_MIRROR_VALUE: {
        const bool keyword = LSEqualNoCase(s2, L"/GETREGKEY_HKCU") || LSEqualNoCase(s2, L"/GETREGKEY_HKU");
        std::wstring text;
        ok = work.Allowed(root, key, __LINE__) && work.Allowed(HKEY_USERS, mirror, __LINE__) &&
             work.ReadText(root, key, keyword ? L"" : s2, &text) &&
             work.WriteText(HKEY_USERS, mirror, s2, text);
        break;
      }
      case LS_REG_MIRROR_VALUE_NAMES:
      case LS_REG_MIRROR_SUBKEY_NAMES: {
        std::vector<std::wstring> names;
        ok = work.Allowed(root, key, __LINE__) && work.Allowed(HKEY_USERS, mirror, __LINE__) &&
             work.ListNames(root, key, rq.type == LS_REG_MIRROR_SUBKEY_NAMES, &names);
        // Every name is written even after a failed write.
        for (const std::wstring& name : names) {
          ok = work.WriteText(HKEY_USERS, mirror, name, L"") && ok;
        }
        break;
      }
      default:
        ok = true;  // nothing to do
        break;
    }
  }
  return trace.Result(ok);
}

}  // namespace

bool LSExecuteRegRequest(TLSOwner* owner, uint32_t command, const ambrel::pipe::RegRequest& request,
                         const TLSPipeCaller& caller) {
  if (command == LS_PIPE_SETREGTEXT) return DoSetRegText(owner, request, caller);
  if (command == LS_PIPE_REG64) return DoReg64(owner, request, caller);
  SetDefError(LSErr(owner), false, kSource, __LINE__, ERROR_INVALID_FUNCTION, L"PipeComExecuteThr failed!");
  return false;
}

std::string LSPipeReply(bool ok, const std::wstring& recorded) {
  if (ok) return "OK";
  if (recorded.empty()) return "ERROR";
  // Whole characters only: a double-byte character or a surrogate pair is
  // never cut in half.
  std::wstring text = recorded;
  std::string reply = LSToAnsi(text);
  while (reply.size() >= LS_PIPE_REPLY_MAX) {
    text.pop_back();
    if (!text.empty() && IS_HIGH_SURROGATE(text.back())) text.pop_back();
    reply = LSToAnsi(text);
  }
  return reply;
}

std::wstring LSPipeQuotaKey(const std::wstring& settingsRoot) {
  return L"SYSTEM\\CurrentControlSet\\Services\\" + LSPipeNameForRoot(settingsRoot) + L"\\PipeQuota";
}

std::wstring LSPipeNameForRoot(const std::wstring& settingsRoot) {
  struct TProductPipe {
    const wchar_t* root;
    const wchar_t* pipe;
  };
  static const TProductPipe kPipes[] = {
      {L"software\\ostrel\\AMBREL", L"Ambrel"},
  };
  for (const TProductPipe& product : kPipes) {
    if (LSEqualNoCase(settingsRoot, product.root)) return product.pipe;
  }
  return L"kvrctrl";
}
