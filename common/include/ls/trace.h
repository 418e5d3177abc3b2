// The trace log: one file per process in the user's local application data
// ("%LOCALAPPDATA%\Ambrel\Logs\{module}-{process id}.log"), UTF-8, one line per
// call with time stamp, process and thread id and level. A line is written when
// its level is at most the log's level (IN/OUT lines use 3, file details 4 or 6).
// Never pass passwords, keys or key records to it.
#pragma once

#include <cstdarg>
#include <string>

class TLSOwner;
class TLSTrace;

// Opens the owner's log at the given level (the previous log, if any, is closed
// and replaced). fileName overrides the file name inside the log folder.
TLSTrace* LS_TRACE_INIT(TLSOwner* owner, TLSTrace* previous, int level, const wchar_t* fileName, bool append);
// printf-style, UTF-8: wide strings go through LSU8().
void LS_TRACE_LOG(TLSTrace* log, int level, const char* format, ...)
    __attribute__((format(gnu_printf, 3, 4)));
void LS_TRACE_CLOSE(TLSOwner* owner);
// printf-style formatting into a string (what LS_TRACE_LOG writes).
std::string LSVFormat(const char* format, va_list args);

// One traced operation, from its start to the end of the scope: writes
// "IN: {name}" (with ": {arguments}" when a format is given) at level 3 when it
// is made, and "OUT: {name}: RetVal = {result}" at level 3 when it goes.
//
//   TLSTraceScope scope(LSLog(owner), "TfrmAmbrel::DoCopyFile", "bCut = %d", cut);
//   ...
//   return scope.Result(ok);
//
// The result is 0 until Result() records one, so an early return reports a
// failure. The last error survives the OUT line.
class TLSTraceScope {
 public:
  TLSTraceScope(TLSTrace* log, const char* name);
  TLSTraceScope(TLSTrace* log, const char* name, const char* format, ...)
      __attribute__((format(gnu_printf, 4, 5)));
  ~TLSTraceScope();
  TLSTraceScope(const TLSTraceScope&) = delete;
  TLSTraceScope& operator=(const TLSTraceScope&) = delete;

  // Records the result for the OUT line and gives it back.
  template <class T>
  T Result(T value) {
    result_ = static_cast<int>(value);
    return value;
  }

 private:
  TLSTrace* log_;
  const char* name_;
  int result_ = 0;
};
// Full path of the log's file (empty for no log).
std::wstring LS_TRACE_PATH(TLSTrace* log);
// The folder that holds the trace logs.
std::wstring LSTraceFolder();

// UTF-16 to UTF-8 and back.
std::string LSU8(const std::wstring& text);
std::wstring LSW(const std::string& utf8);
