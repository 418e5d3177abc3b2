// ambrel-crypt: runs the crypt library's operations from the command line. It
// loads the library by name at run time, exactly as the shell plug-in does,
// and calls LSDoCryptOperation, LSDoCleanUpOperation or LSDoSymmCrypt with a
// menu command, the files and the options of its command line. The test
// driver of the library, and a tool for scripts.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ambrel/filescan.h"
#include "ambrel/options.h"
#include "certs.h"
#include "kvr/cryptapi.h"
#include "kvr/cryptmenu.h"
#include "handles/dll_search.h"
#include "dlgload/dyn.h"
#include "ls/errors.h"
#include "handles/module.h"
#include "ls/path.h"
#include "ls/securelog.h"
#include "ls/strings.h"
#include "ls/trace.h"
#include "ls/wipe_tools.h"
#include "password.h"

namespace {

// Exit codes of wmain, listed in Usage's last line. kCancelled comes only from a library run that
// reports cancellation, or from a free-space wipe that ends with ERROR_CANCELLED.
enum Exit { kOk = 0, kFailed = 1, kUsage = 2, kCancelled = 3 };

// The operations: the library's menu commands under their names.
using TOperation = kvrcrypt::TMenuRow;
// The library's menu table. Usage prints one line per row and FindOperation searches it by name,
// both in table order.
constexpr const auto& kOperations = kvrcrypt::kMenuRows;

// Wide text goes out as UTF-8 through LSU8. wmain sets the console output code page to UTF-8
// first, so it shows correctly there.
void Print(FILE* out, const std::wstring& text) { std::fputs(LSU8(text).c_str(), out); }

void Usage(FILE* out) {
  std::fputs(
      "usage: ambrel-crypt OPERATION FILE... [--target DIR] [--password-file FILE] [--plain]\n"
      "       ambrel-crypt --code N FILE... [options]\n"
      "       ambrel-crypt cleanup DIR            wipe everything below DIR (DIR stays)\n"
      "       ambrel-crypt symm 111|112 SOURCE TARGET --key-file FILE [--extension EXT]\n"
      "                                          the keyed file crypt (111 encrypt, 112 decrypt)\n"
      "       ambrel-crypt verify-log [LOG]       check the audit log (EXPPLUGIN.LOG) line by line\n"
      "       ambrel-crypt certs                  list your own and other people's certificates\n"
      "       ambrel-crypt import-cert FILE [--password-file FILE]\n"
      "                                          import a .pfx/.p12 (with its password) or a .cer/.crt\n"
      "       ambrel-crypt remove-cert THUMBPRINT remove a certificate (and an own one's private key)\n"
      "       ambrel-crypt duplicates FOLDER...   print the groups of files with equal content, one\n"
      "                                          path a line, a blank line after each group; wipes nothing\n"
      "                                          (--interactive: the duplicate finder's window)\n"
      "       ambrel-crypt find FOLDER PATTERN [--text TEXT]\n"
      "                                          print the files whose name matches PATTERN (*, ?, ';'\n"
      "                                          between patterns) and that hold TEXT, one a line\n"
      "                                          (--interactive: the find window)\n"
      "       ambrel-crypt free-space DRIVE       overwrite the free space of a local drive (E:) once\n"
      "options:\n"
      "  --target DIR          put the results into DIR\n"
      "  --password-file FILE  the password (first line, UTF-8) instead of asking\n"
      "  --plain               leave the mail and zip settings out of this request\n"
      "  --recipient FILE|THUMBPRINT  encrypt or pack for this certificate (repeatable): a .cer/.crt\n"
      "                        file, or the thumbprint of a certificate of your stores\n"
      "  --signer THUMBPRINT   sign with this own certificate (else your first signing certificate)\n"
      "  --interactive         show the library's questions and messages (else: defaults, errors here)\n"
      "  --progress            show the progress form\n"
      "operations (menu command):\n",
      out);
  // One line per row: the name left-aligned in 24 columns, then the code right-aligned in 3. A row
  // with code 7 therefore shows its name padded to 24 characters, a space, then "  7".
  for (const TOperation& op : kOperations) {
    std::fprintf(out, "  %-24s %3lu  %s\n", LSU8(op.name).c_str(), static_cast<unsigned long>(op.code),
                 op.what);
  }
  std::fputs("exit codes: 0 done, 1 failed, 2 usage, 3 cancelled\n", out);
}

// The parsed command line. command is the first argument that is not an option, or "--code" once
// --code is given, and every later non-option lands in args. The optionals tell an option that was
// not given apart from one given an empty value.
struct TOptions {
  std::wstring command;
  std::optional<DWORD> code;
  std::vector<std::wstring> args;
  std::optional<std::wstring> target, passwordFile, keyFile, extension, signer, text;
  std::vector<std::wstring> recipients;
  bool plain = false, interactive = false, progress = false, help = false;
};

// Accepts 1 to 9 decimal digits only, so wcstoul can never exceed a DWORD: the largest value is
// 999,999,999. Signs, spaces, hex and empty text are refused.
bool ParseNumber(const std::wstring& text, DWORD* value) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of(L"0123456789") != std::wstring::npos)
    return false;
  *value = static_cast<DWORD>(std::wcstoul(text.c_str(), nullptr, 10));
  return true;
}

// The options; the rest are the operation (or, after --code, the first
// file) and its files, in any order around them.
constexpr ambrel::ToolOption kOptionTable[] = {
    {"--help"},
    {"-h"},
    {"/?"},
    {"--target", true},
    {"--password-file", true},
    {"--key-file", true},
    {"--extension", true},
    {"--text", true},
    {"--code", true},
    {"--recipient", true},
    {"--signer", true},
    {"--plain"},
    {"--interactive"},
    {"--progress"},
};

// What an option's value is, for the message when it is missing.
std::wstring ValueOf(std::string_view option) {
  if (option == "--target") return L"a folder";
  if (option == "--extension") return L"an extension";
  if (option == "--code") return L"a menu command number";
  if (option == "--recipient") return L"a certificate file or thumbprint";
  if (option == "--signer") return L"a thumbprint";
  if (option == "--text") return L"a text";
  // Also covers --password-file and --key-file.
  return L"a file";
}

// The command line into o; false with error saying what is wrong.
bool Parse(int argc, wchar_t** argv, TOptions* o, std::wstring* error) {
  // The table parser works on UTF-8 copies. Each result's index `at` counts from argv[1], so
  // argv[at + 1] gives back the original wide spelling.
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(LSU8(argv[i]));
  const ambrel::ToolArguments parsed = ambrel::ParseToolArguments(kOptionTable, arguments);
  for (const ambrel::ToolArgument& item : parsed.items) {
    const std::wstring arg = argv[item.at + 1];
    if (!item.option) {
      (o->command.empty() ? o->command : o->args.emplace_back()) = arg;
      continue;
    }
    const std::string_view name = kOptionTable[*item.option].name;
    // Help only sets a flag; parsing goes on, and wmain prints the usage before looking at
    // anything else.
    if (name == "--help" || name == "-h" || name == "/?") {
      o->help = true;
    } else if (name == "--target") {
      o->target = arg;
    } else if (name == "--password-file") {
      o->passwordFile = arg;
    } else if (name == "--key-file") {
      o->keyFile = arg;
    } else if (name == "--extension") {
      o->extension = arg;
    } else if (name == "--text") {
      o->text = arg;
    } else if (name == "--code") {
      DWORD code = 0;
      if (!ParseNumber(arg, &code)) {
        *error = L"--code needs " + ValueOf(name);
        return false;
      }
      o->code = code;
      o->command = L"--code";
    } else if (name == "--recipient") {
      // The only option that builds up a list; repeating any other option keeps its last value.
      o->recipients.push_back(arg);
    } else if (name == "--signer") {
      o->signer = arg;
    } else if (name == "--plain") {
      o->plain = true;
    } else if (name == "--interactive") {
      o->interactive = true;
    } else if (name == "--progress") {
      o->progress = true;
    }
  }
  // The faulty argument as the user typed it; left empty when the parser found no fault.
  const std::wstring faulty =
      parsed.fault == ambrel::ToolArgumentFault::None ? L"" : argv[parsed.faultAt + 1];
  if (parsed.fault == ambrel::ToolArgumentFault::MissingValue) {
    *error = faulty + L" needs " + ValueOf(arguments[parsed.faultAt]);
    return false;
  }
  if (parsed.fault == ambrel::ToolArgumentFault::UnknownOption) {
    *error = L"unknown option " + faulty;
    return false;
  }
  // Success is read off an empty error, so the caller must pass in an empty string. --help needs
  // no operation.
  if (!o->help && o->command.empty()) *error = L"no operation given";
  return error->empty();
}

// A wrong command line: what is wrong, and where to look.
int UsageError(const std::wstring& error) {
  // One line on stderr, then exit code 2.
  Print(stderr, L"ambrel-crypt: " + error + L" (ambrel-crypt --help lists the operations)\n");
  return kUsage;
}

// The library, loaded by name from this program's folder; freed at the end
// only when it says nothing of it is in use any more.
class TCryptLibrary {
 public:
  // Loads the library by its fixed name. On failure it prints the path tried and the load error;
  // callers test the object through operator bool before using it.
  TCryptLibrary() : module_(KVRPCRYPT_LIBRARY_NAME) {
    if (!module_) {
      std::fprintf(stderr, "ambrel-crypt: cannot load %s (error %lu)\n", LSU8(module_.path()).c_str(),
                   module_.LoadError());
    }
  }
  // A missing DllCanUnloadNow export counts the same as "still in use": in both cases Keep() is
  // called instead of letting the library go.
  ~TCryptLibrary() {
    auto canUnload = Get<DllCanUnloadNowFn>("DllCanUnloadNow");
    if (!canUnload || canUnload() != S_OK) module_.Keep();
  }
  TCryptLibrary(const TCryptLibrary&) = delete;
  TCryptLibrary& operator=(const TCryptLibrary&) = delete;
  explicit operator bool() const { return static_cast<bool>(module_); }

  // Looks up an export by name and casts it to Fn. Each caller checks the result for null before
  // calling it.
  template <class Fn>
  Fn Get(const char* name) const {
    return module_.Proc<Fn>(name);
  }

 private:
  TLSOwnLibrary module_;
};

// What the library left in the owner's error record, in words.
int Report(TLSOwner* owner, bool ok, bool cancelled) {
  // Checked in order: success, then cancellation, then the owner's error record. A cancelled run
  // never prints the error record.
  if (ok) return kOk;
  if (cancelled) {
    // A silent owner (no --interactive) answers every question with its default, so the message
    // tells the user where a cancel may have come from.
    std::fputs(
        owner->IsSilent()
            ? "ambrel-crypt: cancelled (without --interactive every question takes its default answer)\n"
            : "ambrel-crypt: cancelled\n",
        stderr);
    return kCancelled;
  }
  // The library's own error text: a summary plus a detail when one is present. Without a record,
  // the user is pointed to the trace folder.
  TLSErrorInfo error;
  if (GetLSError(owner->ErrHandler(), &error)) {
    Print(stderr,
          L"ambrel-crypt: " + error.summary + (error.detail.empty() ? L"" : L" " + error.detail) + L"\n");
  } else {
    Print(stderr,
          L"ambrel-crypt: the operation failed; the trace log in " + LSTraceFolder() + L" tells more\n");
  }
  return kFailed;
}

// The password of a request: from --password-file, else asked on the console
// (twice for a new one). Without one, error says why.
std::optional<std::wstring> Password(const TOptions& o, const TOperation* row, std::string* error) {
  // No password is wanted when there is no --password-file and the row takes none, or the code is
  // not in the table. That case returns nullopt with the error left empty, and it is not a
  // failure.
  const bool needs = row && row->TakesPassword();
  if (!o.passwordFile && !needs) return std::nullopt;
  std::optional<std::filesystem::path> file;
  if (o.passwordFile) file = std::filesystem::path(*o.passwordFile);
  cli::PasswordSource source(file);
  std::optional<cli::Secret> secret;
  // A new password is asked for only on the console and only for rows that choose one. A password
  // file is always read through Ask, even for such rows.
  if (row && row->ChoosesPassword() && !o.passwordFile) {
    secret = source.AskNew(error);
  } else {
    secret = source.Ask("Password: ");
  }
  if (!secret) {
    // A specific error from the source is kept. A generic or empty one is replaced by a message
    // that names where the password should come from.
    if (error->empty() || *error == "no password given") {
      *error = o.passwordFile ? "no password in the password file"
                              : "no password (give --password-file FILE, or run in a console)";
    }
    return std::nullopt;
  }
  // The wide copy is wiped by the caller with LSWipeString once it has been used.
  return LSW(secret->str());
}

int RunOperation(const TCryptLibrary& library, TLSOwner* owner, const TOptions& o, DWORD code) {
  auto run = library.Get<LSDoCryptOperationFn>("LSDoCryptOperation");
  if (!run) return kFailed;
  // The library takes fixed-size path buffers. A full path needs room for its terminator, so one
  // of KVRCRYPT_PATH_CHARS characters or more is refused before the copy.
  std::vector<KVRCryptPath> selection(o.args.size());
  for (size_t i = 0; i < o.args.size(); ++i) {
    const std::wstring path = LSFullPath(o.args[i]);
    if (path.size() >= KVRCRYPT_PATH_CHARS) {
      Print(stderr, L"ambrel-crypt: the path is too long: " + path + L"\n");
      return kFailed;
    }
    wcscpy_s(selection[i].szFile, KVRCRYPT_PATH_CHARS, path.c_str());
  }
  std::string passwordError;
  // A raw --code number may have no row. It then gets a password only from --password-file, and a
  // missing one is not an error.
  const TOperation* row = kvrcrypt::FindMenuRow(code);
  std::optional<std::wstring> password = Password(o, row, &passwordError);
  if (row && row->TakesPassword() && !password) {
    std::fprintf(stderr, "ambrel-crypt: %s\n", passwordError.c_str());
    return kFailed;
  }
  const std::optional<std::wstring> target = o.target ? std::optional(LSFullPath(*o.target)) : std::nullopt;
  std::vector<KVRCryptCert> certs;
  std::wstring certError;
  // An empty signer means none was given. Wrong recipients or signer stop the run before the
  // library is called.
  if (!cli_certs::MakeRecords(owner, o.recipients, o.signer.value_or(L""), &certs, &certError)) {
    Print(stderr, L"ambrel-crypt: " + certError + L"\n");
    return kFailed;
  }
  // Zero-initialised, then the threading, purpose and event answers are set. A read-only or
  // existing target is answered with KVRCRYPT_EVENT_NO instead of a question.
  TLSCryptOptions options{};
  options.bThreadAllowed = 1;
  options.dwPurpose = 1;
  options.dwReadOnlyAnswer = KVRCRYPT_EVENT_NO;
  options.dwExistsAnswer = KVRCRYPT_EVENT_NO;
  BOOL cancelled = FALSE;
  // With no files, the pointer still points at a valid empty record, while the count passed is 0.
  static const KVRCryptPath kNoSelection{};
  const BOOL ok =
      run(owner, code, static_cast<DWORD>(selection.size()),
          selection.empty() ? &kNoSelection : selection.data(), certs.empty() ? nullptr : certs.data(),
          static_cast<DWORD>(certs.size()), password ? password->c_str() : nullptr, &cancelled, o.plain,
          target ? target->c_str() : nullptr, &options);
  // Wiped right after the call, whatever the outcome.
  if (password) LSWipeString(*password);
  return Report(owner, ok, cancelled);
}

int RunCleanUp(const TCryptLibrary& library, TLSOwner* owner, const TOptions& o) {
  // The argument check comes before the export check, so a wrong command line exits with 2 even
  // when the export is missing.
  auto cleanUp = library.Get<LSDoCleanUpOperationFn>("LSDoCleanUpOperation");
  if (o.args.size() != 1) return UsageError(L"cleanup needs one folder");
  if (!cleanUp) return kFailed;
  BOOL cancelled = FALSE;
  // The folder is made full, and --progress decides whether the library shows its progress form.
  const BOOL ok = cleanUp(owner, LSFullPath(o.args[0]).c_str(), o.progress, &cancelled);
  return Report(owner, ok, cancelled);
}

int RunSymm(const TCryptLibrary& library, TLSOwner* owner, const TOptions& o) {
  auto symm = library.Get<LSDoSymmCryptFn>("LSDoSymmCrypt");
  DWORD command = 0;
  // Three positional arguments (command number, source, target) plus --key-file are required. Any
  // digit string passes as the command and goes to the library as given.
  if (o.args.size() != 3 || !o.keyFile || !ParseNumber(o.args[0], &command)) {
    return UsageError(L"symm needs a command (111 or 112), a source, a target and --key-file FILE");
  }
  if (!symm) return kFailed;
  // The whole key file is read in binary. A file that cannot be opened and an empty file both
  // leave the key empty and are refused.
  std::ifstream in(std::filesystem::path(*o.keyFile), std::ios::binary);
  std::vector<BYTE> key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (key.empty()) {
    std::fputs("ambrel-crypt: the key file is empty or cannot be read\n", stderr);
    return kFailed;
  }
  const std::wstring source = LSFullPath(o.args[1]), target = LSFullPath(o.args[2]);
  const wchar_t* extension = o.extension ? o.extension->c_str() : nullptr;
  void* object = nullptr;
  BOOL cancelled = FALSE;
  BOOL ok = TRUE;
  // Steps 1 to 4, sharing the handle the library writes into object. Steps 2 to 4 run only with a
  // non-null object. A false ok ends the loop except when step 4 is next, and only steps 1 to 3
  // count toward ok. Trace: if step 3 fails, ok becomes false, yet step 4 still runs; if step 2
  // fails, the check before step 3 stops the loop.
  for (DWORD step = 1; step <= 4 && (ok || step == 4); ++step) {
    if (!object && step > 1) break;
    const BOOL done = symm(owner, command, 107, step, source.c_str(), target.c_str(), 1, 1, key.data(),
                           static_cast<DWORD>(key.size()), FALSE, &cancelled, &object, extension);
    if (step < 4) ok = ok && done;
  }
  // The key bytes are zeroed after all steps, whatever the outcome.
  SecureZeroMemory(key.data(), key.size());
  return Report(owner, ok, cancelled);
}

int RunVerifyLog(TLSOwner* owner, const TOptions& o) {
  // With no argument, the log is EXPPLUGIN.LOG at LSSecureLogPath.
  const std::wstring path = o.args.empty() ? LSSecureLogPath(L"EXPPLUGIN.LOG") : LSFullPath(o.args[0]);
  ambrel::audit::Verdict verdict;
  // False means the log could not be checked at all. Otherwise the verdict goes to stdout with
  // exit 0 when intact, or to stderr with exit 1 for any other finding.
  if (!TLSSecureLog::Verify(owner, path, &verdict)) {
    Print(stderr, L"ambrel-crypt: " + path +
                      L" cannot be checked: no audit key of this user, or the file cannot be read\n");
    return kFailed;
  }
  Print(verdict.finding == ambrel::audit::Finding::Intact ? stdout : stderr,
        path + L": " + LSW(ambrel::audit::Describe(verdict)) + L"\n");
  return verdict.finding == ambrel::audit::Finding::Intact ? kOk : kFailed;
}

int RunCertCommand(TLSOwner* owner, const TOptions& o) {
  // "certs" takes no arguments; "import-cert" and "remove-cert" take exactly one.
  if (o.command == L"certs")
    return o.args.empty() ? cli_certs::List(owner) : UsageError(L"certs takes no files");
  if (o.args.size() != 1)
    return UsageError(o.command + L" needs one " + (o.command == L"remove-cert" ? L"thumbprint" : L"file"));
  if (o.command == L"remove-cert") return cli_certs::Remove(owner, o.args[0]);
  std::optional<std::wstring> password;
  // A password comes only from --password-file: with a null row, Password never asks on the
  // console. Without the option, Import receives an empty password.
  if (o.passwordFile) {
    std::string error;
    password = Password(o, nullptr, &error);
    if (!password) {
      std::fprintf(stderr, "ambrel-crypt: %s\n", error.c_str());
      return kFailed;
    }
  }
  const int exit = cli_certs::Import(owner, LSFullPath(o.args[0]), password.value_or(L""));
  if (password) LSWipeString(*password);
  return exit;
}

// The folders of a file tool's command line, made full; false (and said why)
// when one is missing.
bool ToolRoots(const std::vector<std::wstring>& args, std::vector<ambrel::scan::Path>* roots) {
  // Each argument is made full and must exist, as a file or a folder. The first missing one is
  // named, and the whole command fails.
  for (const std::wstring& arg : args) {
    const std::wstring path = LSFullPath(arg);
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
      Print(stderr, L"ambrel-crypt: not found: " + path + L"\n");
      return false;
    }
    roots->push_back(path);
  }
  return true;
}

void SayUnreadable(const ambrel::scan::Path& path) {
  Print(stderr, L"ambrel-crypt: cannot read " + path + L"\n");
}

// The groups of equal files, as fdupes -r prints them. Nothing is changed.
int RunDuplicates(const TOptions& o) {
  std::vector<ambrel::scan::Path> roots;
  if (o.args.empty()) return UsageError(L"duplicates needs at least one FOLDER");
  if (!ToolRoots(o.args, &roots)) return kFailed;
  // Unreadable files are named on stderr before the groups are printed. The exit code stays 0 even
  // when some files could not be read.
  const ambrel::scan::DuplicateScan scan = ambrel::scan::FindDuplicates(roots, true, nullptr);
  for (const auto& path : scan.unreadable) SayUnreadable(path);
  std::fputs(ambrel::scan::FormatGroups(scan.groups).c_str(), stdout);
  return kOk;
}

// The files of FOLDER whose names match PATTERN (and that hold --text), one a line.
int RunFind(const TOptions& o) {
  if (o.args.size() != 2) return UsageError(L"find needs a FOLDER and a PATTERN");
  ambrel::scan::FindQuery query;
  if (!ToolRoots({o.args[0]}, &query.roots)) return kFailed;
  // Pattern and text are copied character by character into the query's own string types.
  query.patterns.assign(o.args[1].begin(), o.args[1].end());
  if (o.text) query.text.assign(o.text->begin(), o.text->end());
  // Each match is printed from the callback as it is found, not collected first.
  ambrel::scan::FindFiles(
      query, nullptr, [](const ambrel::scan::FileEntry& file) { Print(stdout, file.path + L"\n"); },
      SayUnreadable);
  return kOk;
}

// The free-space wipe of the wipe dialog, for scripts: one pass, what could
// not be done named on stderr.
int RunFreeSpace(TLSOwner* owner, const TOptions& o) {
  // The single argument must parse to exactly one drive. No argument, two arguments, a failed
  // parse or a parse that yields several drives is a usage error.
  const auto drives = o.args.size() == 1 ? ambrel::ParseWipeDrives(o.args[0]) : std::nullopt;
  if (!drives || drives->size() != 1) return UsageError(L"free-space needs one drive (E:)");
  TLSWipeSink sink;
  // Each item the wipe could not handle is named with the system's text for its error code.
  sink.failed = [](const std::wstring& item, DWORD error) {
    Print(stderr, L"ambrel-crypt: " + item + L": " + LSSystemErrorText(error) + L"\n");
  };
  uint64_t written = 0;
  // One pass. On success, the byte count is printed on stdout.
  if (LSWipeFreeSpace(owner, drives->front(), 1, sink, &written)) {
    Print(stdout, drives->front() + L": " + std::to_wstring(written) + L" bytes of free space overwritten\n");
    return kOk;
  }
  // Failure is told apart only by the thread's last error: ERROR_CANCELLED gives 3, anything else
  // gives 1.
  return GetLastError() == ERROR_CANCELLED ? kCancelled : kFailed;
}

// Exact, case-sensitive name match. The first matching row wins, and null means the name is not an
// operation.
const TOperation* FindOperation(const std::wstring& name) {
  for (const TOperation& op : kOperations) {
    if (name == op.name) return &op;
  }
  return nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Narrows the DLL search before anything is loaded, including the crypt library later on.
  LSSearchDllsInSystem32Only();
  SetConsoleOutputCP(CP_UTF8);
  TOptions o;
  std::wstring error;
  // A bad command line exits with 2 before any owner or library exists.
  if (!Parse(argc, argv, &o, &error)) return UsageError(error);
  if (o.help) {
    Usage(stdout);
    return kOk;
  }
  // The file tools run here, through the dialogs' own engine; with
  // --interactive the library opens their windows.
  if (!o.interactive && !o.code && o.command == L"duplicates") return RunDuplicates(o);
  if (!o.interactive && !o.code && o.command == L"find") return RunFind(o);
  // --text is used only by the non-interactive find above; reaching this point with it is a usage
  // error.
  if (o.text) return UsageError(L"--text belongs to find");
  // With --code the name is not looked up, so operation stays null and the number goes to the
  // library unchecked.
  const TOperation* operation = o.code ? nullptr : FindOperation(o.command);
  const bool certCommand =
      o.command == L"certs" || o.command == L"import-cert" || o.command == L"remove-cert";
  const bool known = o.code || operation || certCommand || o.command == L"cleanup" || o.command == L"symm" ||
                     o.command == L"verify-log" || o.command == L"free-space";
  if (!known) return UsageError(L"unknown operation " + o.command);
  // Only the crypt assistant runs without files; the raw form leaves it to the library.
  if (operation && o.args.empty() && operation->needsSelection) {
    return UsageError(std::wstring(operation->name) + L" needs at least one FILE");
  }
  // Every path below this point ends at Release, because each branch only sets exit.
  TLSOwner* owner =
      GetLSOwnerHandle(L"ambrel-crypt.exe", nullptr, nullptr, false, L"software\\ostrel\\AMBREL");
  // A script gets answers from defaults and errors here, not in windows.
  if (!o.interactive) owner->SetFlag(LS_OWNER_FULL_SILENT, true);
  if (!o.progress) owner->SetFlag(LS_OWNER_QUIET, true);
  // Stays at 1 when the library cannot be loaded; the constructor has already said why.
  int exit = kFailed;
  if (o.command == L"verify-log") {
    exit = RunVerifyLog(owner, o);
  } else if (certCommand) {
    exit = RunCertCommand(owner, o);
  } else if (o.command == L"free-space") {
    exit = RunFreeSpace(owner, o);
  } else if (const TCryptLibrary library; library) {
    if (o.command == L"cleanup") {
      exit = RunCleanUp(library, owner, o);
    } else if (o.command == L"symm") {
      exit = RunSymm(library, owner, o);
    } else {
      // Here operation is non-null whenever there is no --code, since the name passed the "known"
      // check and is none of the other commands.
      exit = RunOperation(library, owner, o, o.code ? *o.code : static_cast<DWORD>(operation->code));
    }
  }
  owner->Release();
  return exit;
}
