// The commands both start-up programs share: opening the box or one stored
// file (DoAmbrel, DoOpenAmbrelFile), completing file arguments, the question
// and hand-over to the administrative program, the final report and the
// abort reply to a process that asked for a prompt.
#pragma once

#include <string>

#include "caller/startup_form.h"

inline constexpr wchar_t kAmbrelProgram[] = L"Ambrel.exe";
inline constexpr wchar_t kSetupProgram[] = L"AmbrelSetup.exe";

// Opens the one stored file of the table in place (a single ".amb" argument),
// else the explorer window with the table. With askForElevation, an
// administrator without rights is first offered to run the command with them.
bool DoAmbrel(TStartUpForm& form, const TLSStringList* files, int fileCount, bool askForElevation);

// Decrypts the stored file into the box's TEMPBOX\OPEN, opens it in its
// application, waits, stores a changed copy back and wipes the copy. The key
// comes from an open explorer's hand-over, else from the password prompt. A
// box without a key file opens nothing and counts as cancelled (success).
bool DoOpenAmbrelFile(TStartUpForm& form, const std::wstring& path);

// A file argument without a folder part becomes {root}\{argument} (trimmed).
bool DoAnalysFilePath(TStartUpForm& form, const std::wstring& root, std::wstring* path);

// Would this process hand a command needing rights to the administrative
// program? (user account control, an administrator, no rights held)
bool ElevationWanted(TStartUpForm& form);
// Starts the administrative program of the installation folder (Ambrel.exe
// when it is missing) with this process's command line, asking for rights.
// True when it was started.
bool StartAdministrativeProgram(TStartUpForm& form, const std::wstring& parameters);
// The elevation hand-off: when wanted, asks whether to run as administrator
// and on yes starts the administrative program. Returns proceed: true while
// the command is still to be carried out in this process.
bool DoElevationHandOff(TStartUpForm& form, const std::wstring& title);

// The final report: nothing on success or cancel; else the recorded error, or
// text when none was recorded (nothing when text is empty).
void ReportResult(TStartUpForm& form, bool ok, const std::wstring& text);

// The abort reply to the process that asked for a prompt: SESSABORT{id} =
// "YES" (cancelled) or "NO" under the session key (kvr/session_prompt.h).
bool WriteAbortReply(TStartUpForm& form, const std::wstring& sessionId);
