// Path and text helpers, hex conversion, the logged-on user, sleeps that keep a
// window alive, and display texts for sizes and times.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ls/owner.h"

class TLSTools {
 public:
  explicit TLSTools(TLSOwner* owner);

  // Upper-case hex, two characters per byte.
  static std::wstring Bin2Text(const uint8_t* data, size_t size);
  // Hex text (either case) to bytes. Fails on odd length or a non-hex character;
  // out is only changed on success. The text may be a key record: never traced.
  bool Text2Bin(const std::wstring& text, std::vector<uint8_t>* out);

  // Splits a path into drive, folder, name and extension; any of the outputs may
  // be null and drive + dir + name + ext gives the path back. The drive is "C:",
  // "\\server\share" or one of them behind the "\\?\" prefix ("\\?\UNC\server\share");
  // dir keeps its trailing separator; ext starts at the last dot of the last
  // component (".txt", empty when there is none).
  static void SplitPath(const std::wstring& path, std::wstring* drive, std::wstring* dir, std::wstring* name,
                        std::wstring* ext);
  // The path without the extension of its last component ("a.txt.amb" -> "a.txt").
  static std::wstring RmvExtension(const std::wstring& path);
  // Whether the last component ends in ext; ext with or without its dot, any case.
  static bool IsExtension(const std::wstring& path, const std::wstring& ext);
  // An empty needle is found in any text.
  static bool IsSubStringInString(const std::wstring& haystack, const std::wstring& needle,
                                  bool caseSensitive = false);
  // A command-line token as a plain value: outer blanks trimmed and the surrounding
  // double quotes removed ("\"C:\\a b\"" -> "C:\\a b").
  static std::wstring PrepareProgamParameter(const std::wstring& arg);

  // Name of the user the calling thread runs as.
  bool GetUsrNam(std::wstring* name);

  // Sleeps ms milliseconds; on a thread with a message queue the thread's window
  // messages are dispatched meanwhile, so its windows stay responsive.
  static void LSSleep(DWORD ms);
  // Dispatches the calling thread's pending messages. Returns false when a quit
  // message came (it is posted again for the thread's message loop).
  static bool ProcessMsg();

  // Progress blocks for a window of this process. Post hands the window a copy
  // of data as a posted message (kind tells the receiver what the block is);
  // the window recognises it with LSIPCGetMessage and gives it back with
  // LSIPCFreeMessage. Only blocks this process posted and has not freed yet
  // are recognised: the same message number from anywhere else carries nothing.
  static bool LSIPCPostMessage(HWND window, int kind, const void* data, size_t size);
  static bool LSIPCGetMessage(UINT msg, WPARAM wParam, LPARAM lParam, const void** data, size_t* size,
                              int* kind);
  static void LSIPCFreeMessage(LPARAM lParam);
  // The message number of the blocks.
  static UINT LSIPCMessage();

  // Size as the shell's size column shows it: whole kilobytes rounded up, with the
  // user's digit grouping ("0 KB", "1 KB" for 1 to 1024 bytes, "1,234 KB").
  static std::wstring ConvertFileSize2String(uint64_t bytes);
  // A file time as local time in the user's short date and time without seconds,
  // as the shell's date column shows it ("05.03.2024 07:09" in German).
  bool GetFileTimeString(const FILETIME& time, std::wstring* text);
  // A local time in the short date and time of a locale (LOCALE_NAME_USER_DEFAULT
  // for the user's); empty when the locale cannot format it.
  static std::wstring FormatLocalTime(const SYSTEMTIME& local, const wchar_t* locale);

 private:
  TLSOwnerRef owner_;
};

std::unique_ptr<TLSTools> GetTLSTools(TLSOwner* owner);
