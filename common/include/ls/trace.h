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
TLSTrace* LS_TRACE_INIT(TLSOwner* owner, TLSTrace* previous, int level, const wchar_t* fileName,
                        bool append);
// printf-style, UTF-8: wide strings go through LSU8().
void LS_TRACE_LOG(TLSTrace* log, int level, const char* format, ...)
    __attribute__((format(gnu_printf, 3, 4)));
void LS_TRACE_CLOSE(TLSOwner* owner);
// printf-style formatting into a string (what LS_TRACE_LOG writes).
std::string LSVFormat(const char* format, va_list args);
// Full path of the log's file (empty for no log).
std::wstring LS_TRACE_PATH(TLSTrace* log);
// The folder that holds the trace logs.
std::wstring LSTraceFolder();

// UTF-16 to UTF-8 and back.
std::string LSU8(const std::wstring& text);
std::wstring LSW(const std::string& utf8);
