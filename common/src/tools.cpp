/*
 * Path, text and system helpers used through a TLSTools object bound to an owner. They cover hex
 * conversion of bytes, splitting Windows paths into drive, folder, name and extension,
 * invariant-case substring search, and reading the user name. They also sleep while a GUI thread's
 * messages keep flowing, and format file sizes and file times for the user's locale. Text2Bin,
 * GetUsrNam and GetFileTimeString report failures to the owner's error object and return false.
 * SplitPath underlies RmvExtension and IsExtension, and DriveLength decides where its folder part
 * begins.
 */
#include "ls/tools.h"

#include "ambrel/crypto.h"
#include "ambrel/options.h"

#include <cwchar>

#include "ls/errors.h"
#include "ls/strings.h"

namespace {

constexpr const wchar_t* kSource = L"LSTools";

bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }

// End of "server\share" starting at `from` (the end of the text when it stops early).
size_t ServerShareEnd(const std::wstring& path, size_t from) {
  size_t pos = from;
  // For "\\srv\share\dir" with from 2, the first pass stops at the separator after srv, and the
  // second skips that separator and stops before "\dir", giving 11. A path that ends early returns
  // its length.
  for (int part = 0; part < 2 && pos < path.size(); ++part) {
    if (part) ++pos;  // the separator between server and share
    while (pos < path.size() && !IsSep(path[pos])) ++pos;
  }
  return pos;
}

// Length of the drive part of a path (see SplitPath).
size_t DriveLength(const std::wstring& path) {
  static const std::wstring kLong = L"\\\\?\\";
  static const std::wstring kLongUnc = L"\\\\?\\UNC\\";
  if (path.starts_with(kLongUnc)) return ServerShareEnd(path, kLongUnc.size());
  const size_t start = path.starts_with(kLong) ? kLong.size() : 0;
  // The OR with 0x20 folds an ASCII capital to lower case, so one range test covers both. Text
  // shorter than two characters after the prefix yields 0, so the drive test fails without reading
  // past the end.
  const wchar_t letter = path.size() >= start + 2 ? static_cast<wchar_t>(path[start] | 0x20) : 0;
  if (letter >= L'a' && letter <= L'z' && path[start + 1] == L':') return start + 2;
  // Only a path without the long prefix is treated as plain UNC. "\\?\C:" is handled above, and
  // "\\?\UNC\" has already returned.
  if (start == 0 && path.size() >= 2 && IsSep(path[0]) && IsSep(path[1])) {
    return ServerShareEnd(path, 2);
  }
  // Anything else has no drive, or only the long prefix as its drive.
  return start;
}

std::wstring UpperInvariant(const std::wstring& text) {
  if (text.empty()) return text;
  std::wstring upper(text.size(), L'\0');
  const int n =
      LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.c_str(), static_cast<int>(text.size()),
                    upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
  // If the mapping does not return exactly as many characters as it was given, the original text
  // is compared instead.
  return n == static_cast<int>(text.size()) ? upper : text;
}

}  // namespace

TLSTools::TLSTools(TLSOwner* owner) : owner_(owner) {}

std::unique_ptr<TLSTools> GetTLSTools(TLSOwner* owner) { return std::make_unique<TLSTools>(owner); }

std::wstring TLSTools::Bin2Text(const uint8_t* data, size_t size) {
  if (!data) return {};
  const std::string hex = ambrel::ToHex(ambrel::ByteView(data, size));
  return std::wstring(hex.begin(), hex.end());
}

bool TLSTools::Text2Bin(const std::wstring& text, std::vector<uint8_t>* out) {
  // Hex digits are ASCII; anything wider can only be refused.
  std::string narrow(text.size(), '\0');
  // Input is accepted only when out is given, the length is even and every character is ASCII. The
  // narrow copy is wiped on every path, and out is left untouched on failure.
  bool ok = out && text.size() % 2 == 0;
  for (size_t i = 0; ok && i < text.size(); ++i) {
    ok = text[i] < 0x80;
    narrow[i] = static_cast<char>(text[i]);
  }
  std::vector<uint8_t> bytes(text.size() / 2);
  ok = ok && ambrel::FromHex(narrow, bytes.data(), bytes.size());
  ambrel::WipeMemory(narrow.data(), narrow.size());
  if (!ok) {
    SetDefError(LSErr(owner_), false, kSource, __LINE__, ERROR_INVALID_DATA, L"TLSTools::Text2Bin failed!");
    return false;
  }
  *out = std::move(bytes);
  return true;
}

void TLSTools::SplitPath(const std::wstring& path, std::wstring* drive, std::wstring* dir, std::wstring* name,
                         std::wstring* ext) {
  const size_t driveEnd = DriveLength(path);
  const size_t lastSep = path.find_last_of(L"\\/");
  // For "C:\dir\file.tar.gz" this gives drive "C:", folder "\dir\", name "file.tar" and extension
  // ".gz". A dot inside a folder name means no extension. For ".profile" the dot sits at
  // nameStart, so the name is empty and the extension is the whole name.
  const size_t nameStart = lastSep == path.npos || lastSep < driveEnd ? driveEnd : lastSep + 1;
  const size_t dot = path.rfind(L'.');
  const size_t extStart = dot == path.npos || dot < nameStart ? path.size() : dot;
  if (drive) *drive = path.substr(0, driveEnd);
  if (dir) *dir = path.substr(driveEnd, nameStart - driveEnd);
  if (name) *name = path.substr(nameStart, extStart - nameStart);
  if (ext) *ext = path.substr(extStart);
}

std::wstring TLSTools::RmvExtension(const std::wstring& path) {
  std::wstring ext;
  SplitPath(path, nullptr, nullptr, nullptr, &ext);
  return path.substr(0, path.size() - ext.size());
}

bool TLSTools::IsExtension(const std::wstring& path, const std::wstring& ext) {
  // Both "txt" and ".txt" become ".txt". An empty ext or a bare "." is shorter than two characters
  // and never matches.
  const std::wstring want = ext.starts_with(L'.') ? ext : L"." + ext;
  if (want.size() < 2) return false;
  std::wstring have;
  SplitPath(path, nullptr, nullptr, nullptr, &have);
  return LSEqualNoCase(have, want);
}

bool TLSTools::IsSubStringInString(const std::wstring& haystack, const std::wstring& needle,
                                   bool caseSensitive) {
  if (caseSensitive) return haystack.find(needle) != haystack.npos;
  // Case is ignored by uppercasing both strings with the invariant locale, so the result does not
  // depend on the user's locale.
  return UpperInvariant(haystack).find(UpperInvariant(needle)) != std::wstring::npos;
}

std::wstring TLSTools::PrepareProgamParameter(const std::wstring& arg) {
  return ambrel::PrepareArgument(arg);
}

bool TLSTools::GetUsrNam(std::wstring* name) {
  DWORD size = 257;  // the longest user name and its terminator
  std::wstring buffer(size, L'\0');
  if (!name) SetLastError(ERROR_INVALID_PARAMETER);
  // The first call uses the fixed buffer. On ERROR_INSUFFICIENT_BUFFER, size holds the needed
  // length and the call is repeated once.
  BOOL ok = name && GetUserNameW(buffer.data(), &size);
  if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buffer.assign(size, L'\0');
    ok = GetUserNameW(buffer.data(), &size);
  }
  if (!ok) {
    LS_FAIL(LSErr(owner_), kSource, L"TLSTools::GetUsrNam failed!");
    return false;
  }
  // The returned size counts the terminator, which is cut off here.
  buffer.resize(size > 0 ? size - 1 : 0);
  *name = std::move(buffer);
  return true;
}

void TLSTools::LSSleep(DWORD ms) {
  // Asking for messages would give a worker thread a queue of its own; a thread
  // without one just sleeps.
  if (!IsGUIThread(FALSE)) {
    Sleep(ms);
    return;
  }
  // The thread waits on its queue for at most the time left and dispatches whatever arrived after
  // each wake. It loops until the tick count passes the end, so windows stay responsive
  // throughout.
  const ULONGLONG end = GetTickCount64() + ms;
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    const DWORD left = static_cast<DWORD>(end - now);
    MsgWaitForMultipleObjectsEx(0, nullptr, left, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (!ProcessMsg()) {
      // The quit message waits for the thread's loop again; the rest is a plain sleep.
      const ULONGLONG after = GetTickCount64();
      if (after < end) Sleep(static_cast<DWORD>(end - after));
      return;
    }
  }
}

bool TLSTools::ProcessMsg() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The quit message is posted again so that the thread's own message loop still sees it and
      // ends.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

std::wstring TLSTools::ConvertFileSize2String(uint64_t bytes) {
  // Rounds up to whole kilobytes: 0 bytes gives 0, 1024 gives 1 and 1025 gives 2.
  const uint64_t kb = bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
  const std::wstring digits = std::to_wstring(kb);
  wchar_t sep[8] = L",";
  // If the locale's thousands separator cannot be read or does not fit in the eight-character
  // buffer, a comma is used.
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STHOUSAND, sep, 8) <= 0) {
    wcscpy(sep, L",");
  }
  std::wstring text;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A separator goes before each digit that has a multiple of three digits after it. So
    // "1234567" becomes "1,234,567 KB".
    if (i > 0 && (digits.size() - i) % 3 == 0) text += sep;
    text += digits[i];
  }
  return text + L" KB";
}

bool TLSTools::GetFileTimeString(const FILETIME& time, std::wstring* text) {
  SYSTEMTIME utc;
  SYSTEMTIME local;
  if (!text) SetLastError(ERROR_INVALID_PARAMETER);
  if (!text || !FileTimeToSystemTime(&time, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    LS_FAIL(LSErr(owner_), kSource, L"TLSTools::GetFileTimeString failed!");
    return false;
  }
  *text = FormatLocalTime(local, LOCALE_NAME_USER_DEFAULT);
  // When the locale cannot format the time, the sortable form below is used, such as "2024-01-05
  // 09:07".
  if (text->empty()) {  // a locale Windows cannot format in: the sortable form
    wchar_t buffer[32];
    swprintf(buffer, 32, L"%04u-%02u-%02u %02u:%02u", local.wYear, local.wMonth, local.wDay, local.wHour,
             local.wMinute);
    *text = buffer;
  }
  return true;
}

std::wstring TLSTools::FormatLocalTime(const SYSTEMTIME& local, const wchar_t* locale) {
  wchar_t date[80];
  wchar_t time[80];
  // The result is empty when either the date or the time cannot be formatted, which tells
  // GetFileTimeString to fall back.
  if (GetDateFormatEx(locale, DATE_SHORTDATE, &local, nullptr, date, 80, nullptr) <= 0 ||
      GetTimeFormatEx(locale, TIME_NOSECONDS, &local, nullptr, time, 80) <= 0) {
    return L"";
  }
  return std::wstring(date) + L" " + time;
}
