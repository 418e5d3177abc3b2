// ambrel-cli: a small command-line tool over the box format, for Linux and
// Windows. It reads and writes the same boxes as the Windows programs: for
// recovery, scripting, demos and benchmarks.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ambrel/crypto.h"
#include "ambrel/keyfile.h"
#include "ambrel/options.h"
#include "ambrel/stream.h"
#include "files.h"
#include "password.h"

#ifdef _WIN32
#include <windows.h>

#include "handles/dll_search.h"
#endif

namespace {

namespace fs = std::filesystem;
using cli::Secret;

constexpr char kBoxName[] = "Ambrel";
constexpr char kStoredExtension[] = ".amb";
// The watch folder of the data area (kBoxWatchFolder of box/box_store.h): the
// folder the Ambrel window selects first, and where `add` stores by default.
constexpr char kWatchFolder[] = "AUTOCRYPT";

enum Exit { kOk = 0, kFailed = 1, kUsage = 2, kWrongPassword = 3 };

const char kUsageText[] =
    "usage: ambrel-cli COMMAND BOX [ARGS] [--password-file FILE]\n"
    "  init BOX                      create a box (layout and key file)\n"
    "  add BOX PATH... [--into DIR]  encrypt files or folders into the box's folder DIR\n"
    "                                (AUTOCRYPT when not given; / is the data area's root,\n"
    "                                which the Ambrel window does not show)\n"
    "  extract BOX OUTDIR [NAME...]  decrypt stored files (all when no NAME) into OUTDIR\n"
    "  ls BOX [DIR]                  list the stored files with their plain sizes (without\n"
    "                                DIR: the whole data area as a tree)\n"
    "  verify BOX                    check that every stored file decrypts\n"
    "  passwd BOX                    change the password (file: old, then new line)\n"
    "  recovery-key BOX              create or replace the box's recovery key and print it\n"
    "  recover BOX                   set a new password with the recovery key (file: the\n"
    "                                recovery key, then the new password)\n"
    "NAME and DIR are paths inside the box, with the plain names.\n";

std::string U8(const fs::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

void Say(const char* format, const std::string& a = {}, const std::string& b = {}) {
  std::fprintf(stderr, format, a.c_str(), b.c_str());
}

struct Box {
  fs::path root;
  fs::path keyFile() const { return root / "KEYBOX" / (std::string(kBoxName) + ".imk"); }
  fs::path dataArea() const { return root / "DATABOX"; }
};

struct Options {
  std::string command;
  Box box;
  std::vector<fs::path> args;
  std::optional<fs::path> passwordFile;
  std::optional<fs::path> into;
};

// Creates the folders of a walk once each, not once per file.
class FolderMaker {
 public:
  void Ensure(const fs::path& folder) {
    if (folder == last_) return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    last_ = folder;
  }

 private:
  fs::path last_;
};

bool IsStored(const fs::path& path) { return path.extension() == kStoredExtension; }

// Refuses names that would leave the data area.
bool InsideBox(const fs::path& relative) {
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) return false;
  for (const auto& part : relative) {
    if (part == "..") return false;
  }
  return true;
}

std::optional<ambrel::KeyFile> LoadKeyFile(const Box& box) {
  bool ok = false;
  const std::string text = cli::ReadWholeFile(box.keyFile(), &ok);
  if (!ok) {
    Say("ambrel-cli: cannot read the key file %s: %s\n", U8(box.keyFile()), cli::SystemErrorText());
    return std::nullopt;
  }
  auto keyFile = ambrel::KeyFile::Parse(text);
  if (!keyFile) Say("ambrel-cli: %s is not an Ambrel key file\n", U8(box.keyFile()));
  return keyFile;
}

// The box key, opened with the password; keyFile (may be null) gets the key file.
int Unlock(const Options& o, ambrel::BoxKey* key, std::optional<ambrel::KeyFile>* keyFileOut = nullptr) {
  auto keyFile = LoadKeyFile(o.box);
  if (!keyFile) return kFailed;
  cli::PasswordSource passwords(o.passwordFile);
  auto password = passwords.Ask("Password: ");
  if (!password) {
    Say("ambrel-cli: no password given\n");
    return kUsage;
  }
  const ambrel::KeyFileError error = keyFile->Unlock(password->str(), key);
  if (error == ambrel::KeyFileError::Ok) {
    if (keyFileOut) *keyFileOut = std::move(keyFile);
    return kOk;
  }
  Say("ambrel-cli: %s\n", ambrel::KeyFileErrorText(error));
  return error == ambrel::KeyFileError::WrongPassword ? kWrongPassword : kFailed;
}

// Replaces the key file by its changed form in one step: a crash leaves the
// old or the new file, never neither.
int SaveKeyFile(const Options& o, const ambrel::KeyFile& keyFile) {
  std::string error;
  if (cli::WriteWholeFileAtomically(o.box.keyFile(), keyFile.Serialize(), &error)) return kOk;
  Say("ambrel-cli: cannot write the key file %s: %s\n", U8(o.box.keyFile()), error);
  return kFailed;
}

int Init(const Options& o) {
  std::error_code ec;
  if (fs::exists(o.box.keyFile(), ec)) {
    Say("ambrel-cli: %s already holds a box\n", U8(o.box.root));
    return kFailed;
  }
  cli::PasswordSource passwords(o.passwordFile);
  std::string error;
  auto password = passwords.AskNew(&error);
  if (!password) {
    Say("ambrel-cli: %s\n", error);
    return kUsage;
  }
  ambrel::BoxKey key;
  auto keyFile = ambrel::KeyFile::Create(password->str(), ambrel::kDefaultKdfParams, true, &key);
  if (!keyFile) {
    Say("ambrel-cli: the key could not be made\n");
    return kFailed;
  }
  keyFile->SetParam("K_ACTIVE_STATUS", 1);
  fs::create_directories(o.box.keyFile().parent_path(), ec);
  fs::create_directories(o.box.dataArea() / kWatchFolder, ec);
  if (ec || !cli::WriteWholeFileAtomically(o.box.keyFile(), keyFile->Serialize(), &error)) {
    Say("ambrel-cli: cannot create the box: %s\n", ec ? ec.message() : error);
    return kFailed;
  }
  Say("created the box %s\n", U8(o.box.root));
  return kOk;
}

// On Windows a file is flushed on its own (there is no flush of a whole file
// system for an ordinary user); elsewhere a batch is flushed at once.
constexpr cli::AtomicOutput::Durability kDurability =
#ifdef _WIN32
    cli::AtomicOutput::Durability::EachFile;
#else
    cli::AtomicOutput::Durability::Batch;
#endif

// One file through the stream into a temporary sibling of its target, finished
// but not yet renamed over the target; null (and a message) when it failed. A
// decryption finishes only once the whole file authenticated.
std::unique_ptr<cli::AtomicOutput> Transform(const ambrel::BoxKey& key, bool encrypt, const fs::path& from,
                                             const fs::path& to) {
  cli::File in(from, "rb");
  if (!in) {
    Say("ambrel-cli: %s: %s\n", U8(from), cli::SystemErrorText());
    return nullptr;
  }
  cli::FileSource source(in.get());
  auto sealed = std::make_unique<cli::AtomicOutput>(to, false, kDurability);
  cli::PlainOutput plain(to, kDurability);
  if (!(encrypt ? sealed->Open() : plain.Open())) {
    Say("ambrel-cli: %s: %s\n", U8(to), cli::SystemErrorText());
    return nullptr;
  }
  cli::FileSink sink(sealed->get());
  const auto result =
      encrypt ? ambrel::EncryptStream(key, source, sink) : ambrel::DecryptStream(key, source, plain);
  std::string error = plain.commitError();
  if (!error.empty() || (result.ok() && encrypt && !sealed->Finish(&error))) {
    Say("ambrel-cli: %s: %s\n", U8(to), error);
    return nullptr;
  }
  if (result.error == ambrel::StreamError::WriteFailed) {
    Say("ambrel-cli: cannot write %s: %s\n", U8(to), cli::SystemErrorText());
    return nullptr;
  }
  if (result.error == ambrel::StreamError::ReadFailed) {
    Say("ambrel-cli: cannot read %s: %s\n", U8(from), cli::SystemErrorText());
    return nullptr;
  }
  if (!result.ok()) {
    Say("ambrel-cli: %s: %s\n", U8(from), ambrel::StreamErrorText(result.error));
    return nullptr;
  }
  return encrypt ? std::move(sealed) : plain.TakeFinished();
}

// One file to encrypt or decrypt, and what to tell the user when it is done.
struct Job {
  fs::path from, to;
  std::string done;
};

// Files finished at a time before their flush and renames. The flush of a
// file system waits for everything written to it, also by other programs, so
// a batch is large: a tree of small files takes few of them.
constexpr size_t kBatchFiles = 512;

// A batch's files, finished but not yet renamed over their targets (null
// where a file failed). Dropping them removes their temporary files.
struct Batch {
  size_t start = 0;
  std::vector<std::unique_ptr<cli::AtomicOutput>> finished;
};

// Flushes a batch to the disk at once and renames its files over their
// targets, in order. False (nothing renamed) when the flush failed; *ok turns
// false for every file that failed.
bool PublishBatch(const std::vector<Job>& jobs, Batch& batch, const fs::path& root, bool* ok) {
  if (kDurability == cli::AtomicOutput::Durability::Batch && !cli::SyncFileSystem(root)) {
    Say("ambrel-cli: cannot flush %s: %s\n", U8(root), cli::SystemErrorText());
    return false;
  }
  for (size_t i = 0; i < batch.finished.size(); ++i) {
    const Job& job = jobs[batch.start + i];
    std::string error;
    if (!batch.finished[i]) {
      *ok = false;
    } else if (batch.finished[i]->Publish(&error)) {
      Say("%s\n", job.done);
    } else {
      Say("ambrel-cli: %s: %s\n", U8(job.to), error);
      *ok = false;
    }
  }
  return true;
}

// Runs the jobs in batches: the files of a batch are encrypted or decrypted
// into temporary files, the batch is flushed to the disk at once, and only
// then are its files renamed over their targets, in order. A crash leaves
// every target old or new, never neither, at one flush per batch rather than
// one per file. While the calling thread flushes and renames one batch
// (mostly waiting for the disk), helper threads work on the next; then the
// calling thread joins in. True when every job succeeded.
constexpr unsigned kHelpers = 2;
bool RunJobs(const ambrel::BoxKey& key, bool encrypt, const std::vector<Job>& jobs, const fs::path& root) {
  bool ok = true;
  Batch previous;
  for (size_t start = 0;; start += kBatchFiles) {
    Batch current{start, std::vector<std::unique_ptr<cli::AtomicOutput>>(
                             start < jobs.size() ? std::min(kBatchFiles, jobs.size() - start) : 0)};
    std::atomic<size_t> next{0};
    const size_t count = current.finished.size();
    auto work = [&] {
      for (size_t i; (i = next.fetch_add(1)) < count;) {
        const Job& job = jobs[start + i];
        current.finished[i] = Transform(key, encrypt, job.from, job.to);
      }
    };
    bool published = true;
    {
      std::vector<std::jthread> helpers;
      try {
        for (unsigned i = 0; i < kHelpers && count > 0; ++i) helpers.emplace_back(work);
      } catch (const std::system_error&) {
      }
      published = PublishBatch(jobs, previous, root, &ok);
      if (!published) next = count;  // the helpers stop after their file
      work();
    }                              // the helpers are joined here
    if (!published) return false;  // the current batch's temporary files go with it
    if (count == 0) return ok;
    previous = std::move(current);
  }
}

// The folder of the data area that `add` stores into: --into's, "/" for the
// root, the watch folder without it. Empty when DIR would leave the data area.
std::optional<fs::path> AddFolder(const Options& o) {
  if (!o.into) return fs::path(kWatchFolder);
  const std::string text = U8(*o.into);
  if (text == "/" || text == "\\") return fs::path();
  if (!InsideBox(*o.into)) return std::nullopt;
  const fs::path folder = o.into->lexically_normal();
  return folder == "." ? fs::path() : folder;
}

int Add(const Options& o) {
  const std::optional<fs::path> into = AddFolder(o);
  if (o.args.empty() || !into) return kUsage;
  ambrel::BoxKey key;
  if (int rc = Unlock(o, &key)) return rc;
  if (into->empty()) {
    Say("ambrel-cli: warning: storing into the data area's root, which the Ambrel window does not show "
        "(it shows the folders below it)\n");
  }
  const fs::path target = o.box.dataArea() / *into;
  std::error_code ec;
  fs::create_directories(target, ec);
  FolderMaker folders;
  std::vector<Job> jobs;
  for (const fs::path& source : o.args) {
    const fs::path base = source.parent_path();
    auto addFile = [&](const fs::path& file) {
      // Paths come from walking below base, so they are relative to it as written.
      fs::path stored = target / (base.empty() ? file : file.lexically_relative(base));
      stored += kStoredExtension;
      folders.Ensure(stored.parent_path());
      jobs.push_back({file, stored, "added " + U8(stored.lexically_relative(o.box.dataArea()))});
    };
    if (fs::is_directory(source, ec)) {
      for (auto it = fs::recursive_directory_iterator(source, ec); it != fs::end(it); it.increment(ec)) {
        if (it->is_regular_file(ec)) addFile(it->path());
      }
    } else {
      addFile(source);
    }
  }
  bool ok = RunJobs(key, true, jobs, o.box.dataArea());
  if (!cli::SyncFileSystem(o.box.dataArea())) {
    Say("ambrel-cli: cannot flush %s: %s\n", U8(o.box.dataArea()), cli::SystemErrorText());
    ok = false;
  }
  if (ok) Say("stored in the box's folder %s\n", into->empty() ? std::string("/") : U8(*into));
  return ok ? kOk : kFailed;
}

// Every stored file below `from`, in a stable order.
std::vector<fs::path> StoredFiles(const fs::path& from) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (fs::is_regular_file(from, ec)) return {from};
  for (auto it = fs::recursive_directory_iterator(from, ec); it != fs::end(it); it.increment(ec)) {
    if (it->is_regular_file(ec) && IsStored(it->path())) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

int Extract(const Options& o) {
  if (o.args.empty()) return kUsage;
  const fs::path outDir = o.args[0];
  std::vector<fs::path> sources;
  if (o.args.size() == 1) sources.push_back(o.box.dataArea());
  for (size_t i = 1; i < o.args.size(); ++i) {
    if (!InsideBox(o.args[i])) return kUsage;
    fs::path stored = o.box.dataArea() / o.args[i];
    std::error_code ec;
    if (!fs::is_directory(stored, ec)) stored += kStoredExtension;
    sources.push_back(stored);
  }
  ambrel::BoxKey key;
  if (int rc = Unlock(o, &key)) return rc;
  FolderMaker folders;
  std::vector<Job> jobs;
  for (const fs::path& source : sources) {
    // A named file or folder lands in OUTDIR under its own name; the whole data
    // area lands with its content.
    const fs::path base = source == o.box.dataArea() ? source : source.parent_path();
    for (const fs::path& file : StoredFiles(source)) {
      fs::path plain = outDir / file.lexically_relative(base);
      plain.replace_extension();
      folders.Ensure(plain.parent_path());
      jobs.push_back({file, plain, "extracted " + U8(plain)});
    }
  }
  bool ok = RunJobs(key, false, jobs, outDir);
  if (!cli::SyncFileSystem(outDir)) {
    Say("ambrel-cli: cannot flush %s: %s\n", U8(outDir), cli::SystemErrorText());
    ok = false;
  }
  return ok ? kOk : kFailed;
}

// The plain size of a stored file from its header's chunk size and its length,
// without the key. Empty with a reason when the file cannot be a stored file.
std::optional<uint64_t> PlainSize(const fs::path& file, std::string* why) {
  cli::File in(file, "rb");
  if (!in) {
    *why = cli::SystemErrorText();
    return std::nullopt;
  }
  cli::FileSource source(in.get());
  ambrel::StreamHeader header;
  const ambrel::StreamError error = ambrel::PeekHeader(source, &header);
  if (error != ambrel::StreamError::Ok) {
    *why = ambrel::StreamErrorText(error);
    return std::nullopt;
  }
  std::error_code ec;
  const uintmax_t stored = fs::file_size(file, ec);
  uint64_t plain = 0;
  if (ec) {
    *why = ec.message();
  } else if (!ambrel::PlainSizeFromStored(stored, header.chunkExponent, &plain)) {
    *why = "its length does not fit the stored-file format (cut or extended)";
  } else {
    return plain;
  }
  return std::nullopt;
}

// One line of `ls`: the plain size (or "?", the reason on stderr) and the
// shown name. False when the stored file's size could not be read.
bool ListFile(const fs::path& file, const std::string& shown) {
  std::string why;
  const auto size = PlainSize(file, &why);
  if (size) {
    std::printf("%12ju  %s\n", uintmax_t{*size}, shown.c_str());
  } else {
    std::printf("%12s  %s\n", "?", shown.c_str());
    Say("ambrel-cli: %s: %s\n", U8(file), why);
  }
  return size.has_value();
}

// A folder's stored files and subfolders in name order, each level indented
// by two blanks; folders end in "/". The count of unreadable files.
int ListTree(const fs::path& folder, int depth) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); it != fs::end(it); it.increment(ec))
    entries.push_back(*it);
  std::sort(entries.begin(), entries.end());
  const std::string indent(2 * depth, ' ');
  int bad = 0;
  for (const fs::directory_entry& entry : entries) {
    const fs::path& path = entry.path();
    if (entry.is_directory(ec)) {
      std::printf("%12s  %s%s/\n", "", indent.c_str(), U8(path.filename()).c_str());
      bad += ListTree(path, depth + 1);
    } else if (entry.is_regular_file(ec) && IsStored(path)) {
      bad += !ListFile(path, indent + U8(path.stem()));
    }
  }
  return bad;
}

int List(const Options& o) {
  const fs::path folder = o.box.dataArea() / (o.args.empty() ? fs::path() : o.args[0]);
  if (!o.args.empty() && !InsideBox(o.args[0])) return kUsage;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    Say("ambrel-cli: %s is not a folder of the box\n", U8(folder));
    return kFailed;
  }
  if (o.args.empty()) return ListTree(folder, 0) ? kFailed : kOk;
  int bad = 0;
  for (const fs::path& file : StoredFiles(folder)) {
    fs::path shown = file.lexically_relative(o.box.dataArea());
    shown.replace_extension();
    bad += !ListFile(file, U8(shown));
  }
  return bad ? kFailed : kOk;
}

// A check only: keeps nothing.
class NullSink : public ambrel::PlainSink {
  bool Write(const uint8_t*, size_t) override { return true; }
  bool Commit() override { return true; }
  void Discard() override {}
};

int Verify(const Options& o) {
  ambrel::BoxKey key;
  if (int rc = Unlock(o, &key)) return rc;
  int bad = 0, good = 0;
  for (const fs::path& file : StoredFiles(o.box.dataArea())) {
    cli::File in(file, "rb");
    cli::FileSource source(in.get());
    NullSink sink;
    const auto result =
        in ? ambrel::DecryptStream(key, source, sink) : ambrel::StreamResult{ambrel::StreamError::ReadFailed};
    if (result.ok()) {
      ++good;
    } else {
      ++bad;
      Say("damaged: %s: %s\n", U8(file), ambrel::StreamErrorText(result.error));
    }
  }
  std::printf("%d stored files verified, %d damaged\n", good, bad);
  return bad ? kFailed : kOk;
}

int Passwd(const Options& o) {
  auto keyFile = LoadKeyFile(o.box);
  if (!keyFile) return kFailed;
  cli::PasswordSource passwords(o.passwordFile);
  auto old = passwords.Ask("Current password: ");
  std::string error;
  auto fresh = old ? passwords.AskNew(&error) : std::nullopt;
  if (!old || !fresh) {
    Say("ambrel-cli: %s\n", old ? error : "no password given");
    return kUsage;
  }
  const auto result = keyFile->ChangePassword(old->str(), fresh->str(), ambrel::kDefaultKdfParams);
  if (result != ambrel::KeyFileError::Ok) {
    Say("ambrel-cli: %s\n", ambrel::KeyFileErrorText(result));
    return result == ambrel::KeyFileError::WrongPassword ? kWrongPassword : kFailed;
  }
  if (const int rc = SaveKeyFile(o, *keyFile); rc != kOk) return rc;
  Say("password changed\n");
  return kOk;
}

// A forgotten password: the recovery key opens the box key, which is wrapped
// anew under a new password. Every stored file, the recovery key and the
// security keys stay as they are.
int Recover(const Options& o) {
  auto keyFile = LoadKeyFile(o.box);
  if (!keyFile) return kFailed;
  cli::PasswordSource answers(o.passwordFile);
  auto written = answers.Ask("Recovery key: ");
  if (!written) {
    Say("ambrel-cli: no recovery key given\n");
    return kUsage;
  }
  ambrel::SecureBytes recovery(ambrel::kRecoveryKeySize);
  int badGroup = 0;
  switch (ambrel::ParseRecoveryKey(written->str(), recovery.data(), &badGroup)) {
    case ambrel::RecoveryKeyFault::None:
      break;
    case ambrel::RecoveryKeyFault::GroupCount:
      Say("ambrel-cli: a recovery key is eight groups of six digits\n");
      return kWrongPassword;
    case ambrel::RecoveryKeyFault::Group:
      Say("ambrel-cli: group %s of the recovery key is mistyped\n", std::to_string(badGroup));
      return kWrongPassword;
  }
  ambrel::BoxKey key;
  ambrel::KeyFileError result = keyFile->UnlockWithRecoveryKey(recovery.data(), &key);
  if (result != ambrel::KeyFileError::Ok) {
    Say("ambrel-cli: %s\n", ambrel::KeyFileErrorText(result));
    return result == ambrel::KeyFileError::WrongRecoveryKey ? kWrongPassword : kFailed;
  }
  std::string error;
  auto fresh = answers.AskNew(&error);
  if (!fresh) {
    Say("ambrel-cli: %s\n", error);
    return kUsage;
  }
  result = keyFile->SetKey(key, fresh->str(), ambrel::kDefaultKdfParams, keyFile->RestCrypt());
  if (result != ambrel::KeyFileError::Ok) {
    Say("ambrel-cli: %s\n", ambrel::KeyFileErrorText(result));
    return kFailed;
  }
  if (const int rc = SaveKeyFile(o, *keyFile); rc != kOk) return rc;
  Say("new password set; the recovery key goes on working\n");
  return kOk;
}

// Creates the box's recovery key, or replaces it (the earlier one stops
// working), and prints it.
int MakeRecoveryKey(const Options& o) {
  ambrel::BoxKey key;
  std::optional<ambrel::KeyFile> keyFile;
  if (const int rc = Unlock(o, &key, &keyFile); rc != kOk) return rc;
  ambrel::SecureBytes recovery(ambrel::kRecoveryKeySize);
  const ambrel::KeyFileError result = keyFile->SetRecoveryKey(key, recovery.data(), nullptr);
  if (result != ambrel::KeyFileError::Ok) {
    Say("ambrel-cli: %s\n", ambrel::KeyFileErrorText(result));
    return kFailed;
  }
  if (const int rc = SaveKeyFile(o, *keyFile); rc != kOk) return rc;
  std::printf("%s\n", ambrel::FormatRecoveryKey(recovery.data()).c_str());
  Say("the recovery key of %s (keep it apart from the computer; an earlier one no longer opens the box)\n",
      U8(o.box.root));
  return kOk;
}

// Options with a value, before, between or after the positional arguments.
constexpr ambrel::ToolOption kOptionTable[] = {{"--password-file", true}, {"--into", true}};
constexpr size_t kPasswordFileOption = 0;

std::optional<Options> Parse(const std::vector<fs::path>& argv) {
  std::vector<std::string> utf8;
  for (const fs::path& arg : argv) utf8.push_back(U8(arg));
  const ambrel::ToolArguments parsed = ambrel::ParseToolArguments(kOptionTable, utf8);
  if (parsed.fault != ambrel::ToolArgumentFault::None) return std::nullopt;
  Options o;
  std::vector<fs::path> positional;
  for (const ambrel::ToolArgument& item : parsed.items) {
    if (!item.option) {
      positional.push_back(argv[item.at]);
    } else {
      (*item.option == kPasswordFileOption ? o.passwordFile : o.into) = argv[item.at];
    }
  }
  if (positional.size() < 2) return std::nullopt;
  o.command = U8(positional[0]);
  o.box.root = positional[1];
  o.args.assign(positional.begin() + 2, positional.end());
  return o;
}

int Run(const std::vector<fs::path>& argv) {
  const auto options = Parse(argv);
  if (!options || !ambrel::CryptoInit()) {
    std::fputs(kUsageText, stderr);
    return kUsage;
  }
  const Options& o = *options;
  int rc = kUsage;
  if (o.command == "init")
    rc = Init(o);
  else if (o.command == "add")
    rc = Add(o);
  else if (o.command == "extract")
    rc = Extract(o);
  else if (o.command == "ls")
    rc = List(o);
  else if (o.command == "verify")
    rc = Verify(o);
  else if (o.command == "passwd")
    rc = Passwd(o);
  else if (o.command == "recover")
    rc = Recover(o);
  else if (o.command == "recovery-key")
    rc = MakeRecoveryKey(o);
  if (rc == kUsage) std::fputs(kUsageText, stderr);
  return rc;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  LSSearchDllsInSystem32Only();
  SetConsoleOutputCP(CP_UTF8);
  return Run(std::vector<fs::path>(argv + 1, argv + argc));
}
#else
int main(int argc, char** argv) { return Run(std::vector<fs::path>(argv + 1, argv + argc)); }
#endif
