// Ambrel.exe as a whole: it starts, writes its trace log, splits its command line
// and ends with exit code 0.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "drive.h"
#include "files.h"
#include "kvr/session_prompt.h"
#include "kvr/settings.h"
#include "ls/cmdquote.h"
#include "ls/file.h"
#include "handles/handle.h"
#include "ls/trace.h"
#include "test_owner.h"

namespace {

// Starts at 0xFFFFFFFF, so a run whose process never started reports a non-zero exit code.
struct RunResult {
  DWORD exitCode = 0xFFFFFFFF;
  std::vector<std::string> traceLines;
};

// Runs Ambrel.exe; drive (may be empty) runs meanwhile, as a person would act.
RunResult RunAmbrel(const std::wstring& arguments, const std::function<void()>& drive = {}) {
  const std::wstring program = testfiles::BesideProgram(L"Ambrel.exe");
  std::wstring commandLine = L"\"" + program + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  STARTUPINFOW si{sizeof si};
  PROCESS_INFORMATION pi{};
  RunResult result;
  // commandLine.data() gives CreateProcessW the writable buffer it requires for its command line.
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    ADD_FAILURE() << "CreateProcess failed: " << GetLastError();
    return result;
  }
  const TLSHandle thread(pi.hThread), process(pi.hProcess);
  // drive runs on this thread before the wait, so the 30 s limit counts only from when drive
  // returns.
  if (drive) drive();
  if (WaitForSingleObject(process.get(), 30000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "Ambrel.exe did not end within 30 s";
    // Never left running: its window and notifications would answer the tests after this one.
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), 5000);
  }
  GetExitCodeProcess(process.get(), &result.exitCode);
  // Each run's trace log is named by its process id. It is read once the process has ended and is
  // then deleted.
  const std::wstring log = LSTraceFolder() + L"\\Ambrel-" + std::to_wstring(pi.dwProcessId) + L".log";
  std::istringstream in(testfiles::ReadText(log));
  for (std::string line; std::getline(in, line);) {
    // getline splits only at '\n', so the '\r' of CRLF line ends is removed here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    result.traceLines.push_back(line);
  }
  DeleteFileW(log.c_str());
  return result;
}

// The text of a trace line after "{date} {time} [{pid}:{tid}] {level} ".
std::string Text(const std::string& line) {
  // Skips the four characters "] " plus a one-character level and its space. For example, "...
  // [40:41] I WinMain - exit" gives "WinMain - exit". A line without "] " is returned whole.
  const auto bracket = line.find("] ");
  return bracket == std::string::npos ? line : line.substr(bracket + 4);
}

std::vector<std::string> LinesStartingWith(const RunResult& run, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& line : run.traceLines) {
    // rfind(prefix, 0) == 0 tests for a prefix. For example, "WinMain - argument 1: /SILENT" with
    // prefix "WinMain - argument " yields "1: /SILENT".
    if (Text(line).rfind(prefix, 0) == 0) found.push_back(Text(line).substr(prefix.size()));
  }
  return found;
}

TEST(Ambrel, StartsTracesAndSplitsItsCommandLine) {
  // The cases cover a quote left open, which is logged closed; "/SILENT" inside quotes, which
  // still sets silent; and a non-ASCII path, whose expected text is given as the escaped UTF-8
  // bytes of the log.
  struct Case {
    std::wstring arguments;
    std::vector<std::string> expected;  // after the program path
    bool silent;
  } cases[] = {
      {L"\"C:\\My Files\\a.txt.amb\" /SILENT", {"\"C:\\My Files\\a.txt.amb\"", "/SILENT"}, true},
      {L"/OPEN \"C:\\open end", {"/OPEN", "\"C:\\open end\""}, false},
      {L"\"C:\\x /SILENT y.amb\"", {"\"C:\\x /SILENT y.amb\""}, true},
      {L"\"C:\\Grüße Ω.docx.amb\"",
       {"\"C:\\Gr\xC3\xBC\xC3\x9F"
        "e \xCE\xA9.docx.amb\""},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LSU8(c.arguments));
    const RunResult run = RunAmbrel(c.arguments);
    EXPECT_EQ(run.exitCode, 0u);
    ASSERT_FALSE(run.traceLines.empty());
    EXPECT_EQ(Text(run.traceLines.front()), "WinMain - VER: 9.50.04.7 | MODUL: KVRPCaller.exe ");
    const auto counts = LinesStartingWith(run, "WinMain - arguments: ");
    ASSERT_EQ(counts.size(), 1u);
    // The count includes the program path, hence expected.size() + 1.
    EXPECT_EQ(counts[0], std::to_string(c.expected.size() + 1) + ", silent: " + (c.silent ? "1" : "0"));
    const auto arguments = LinesStartingWith(run, "WinMain - argument ");
    ASSERT_EQ(arguments.size(), c.expected.size() + 1);
    EXPECT_NE(arguments[0].find("Ambrel.exe"), std::string::npos);
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(arguments[i + 1], std::to_string(i + 1) + ": " + c.expected[i]);
    }
    // at(0) instead of [0] means a missing line fails the test rather than reading past the end.
    EXPECT_EQ(LinesStartingWith(run, "OUT: TfrmDoCaller::DoLSClassInit: RetVal = ").at(0), "1");
    EXPECT_EQ(Text(run.traceLines.back()), "WinMain - exit");
  }
}

// The box setting is pointed at a test folder for this test and restored at the end.
TEST(Ambrel, WithoutArgumentsItOpensTheExplorerOnTheBox) {
  // The box of Ambrel.exe's settings, in a folder of this test.
  TTestOwner owner(L"CallerTest.exe", L"software\\ostrel\\AMBREL");
  std::wstring previous;
  TOstrelReg::KVRGetOstrelAmbrel(owner, &previous);
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder =
      std::wstring(temp) + L"AmbrelCallerTest-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring root = folder + L"\\Ambrel";
  ASSERT_TRUE(TOstrelReg::KVRSetOstrelAmbrel(owner, root));

  bool explorerSeen = false;
  const RunResult run = RunAmbrel(L"", [&] {
    // The window is null when no explorer was reached. Posting WM_CLOSE ends Ambrel.exe, so its
    // exit code can be checked.
    HWND window = LSDriveToExplorer(L"Tr0ub4dor&3-Zebra-Quilt", 60000);
    explorerSeen = window != nullptr;
    if (window) PostMessageW(window, WM_CLOSE, 0, 0);
  });
  EXPECT_TRUE(explorerSeen);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(LinesStartingWith(run, "STA_DoInputAmbrel").size(), 1u);
  EXPECT_EQ(LinesStartingWith(run, "OUT: TfrmDoCaller::tmrStartUpTimer: RetVal = ").at(0), "1");
  TLSFile file(owner);
  EXPECT_TRUE(file.FileExists(root + L"\\KEYBOX\\Ambrel.imk"));
  EXPECT_TRUE(file.DirExist(root + L"\\DATABOX\\AUTOCRYPT"));

  // The first start activated the module; a deactivation undoes it (the box
  // question gets its default answer, no, in silent mode).
  EXPECT_EQ(RunAmbrel(L"/DEACTIVATE /SILENT").exitCode, 0u);
  EXPECT_TRUE(file.DirExist(root));

  TOstrelReg::KVRSetOstrelAmbrel(owner, previous);
  TLSTree(owner).DoRemoveDirs(folder, 0, true);
}

TEST(Ambrel, ArgumentsHandedToOtherProgramsComeBackUnchanged) {
  // The arguments cover a trailing backslash, an empty text, embedded quotes, backslashes before a
  // quote, a UNC path with non-ASCII letters, and text that looks like options. The "next" check
  // proves nothing spilled into the following argument.
  for (const std::wstring argument :
       {L"C:\\Program Files\\Ambrel\\", L"plain", L"", L"say \"hi\"", L"a\\\\\"b c",
        L"\\\\server\\share\\Grüße Ω.txt.amb", L"-SESSIONID:1 /DEACTIVATE"}) {
    const std::wstring line = L"x.exe " + LSQuoteArgument(argument) + L" next";
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_EQ(count, 3) << LSU8(line);
    EXPECT_EQ(argv[1], argument);
    EXPECT_STREQ(argv[2], L"next");
    LocalFree(argv);
  }
}

TEST(Ambrel, ShowsPromptsForOtherProcessesAndAnswersThem) {
  TTestOwner owner(L"PromptTest.exe", L"software\\ostrel\\AMBREL");
  const struct {
    TSessionPromptKind kind;
    int button;
    bool cancelled;
    const wchar_t* answer;
  } cases[] = {
      {TSessionPromptKind::ErrorMessage, IDOK, false, L""},
      {TSessionPromptKind::YesNoAll, IDNO, false, L"2"},
      {TSessionPromptKind::Registry, IDNO, true, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LSU8(KVRSessionPromptOption(c.kind)));
    // A person reads the prompt and presses a button.
    std::thread person([&] {
      // The thread polls every 50 ms, up to 300 times (15 s), for a dialog of class #32770 with
      // this title, then presses the case's button.
      for (int i = 0; i < 300; ++i) {
        if (HWND box = FindWindowW(L"#32770", L"Prompt test")) {
          PostMessageW(box, WM_COMMAND, c.button, 0);
          return;
        }
        Sleep(50);
      }
    });
    std::wstring answer;
    // cancelled starts opposite to the expected value, so the check proves that
    // KVRRequestSessionPrompt wrote it.
    bool cancelled = !c.cancelled;
    EXPECT_TRUE(KVRRequestSessionPrompt(owner, testfiles::BesideProgram(L"Ambrel.exe"), c.kind,
                                        L"Prompt test", L"The disk is full.", &answer, &cancelled, 30000));
    // The join happens before the checks, so the thread that uses c by reference has ended.
    person.join();
    EXPECT_EQ(cancelled, c.cancelled);
    EXPECT_EQ(answer, c.answer);
  }
}

}  // namespace
