// The file tools' engines: walking folders, finding files by name and content,
// and grouping files of equal content (duplicates). One home for the find and
// duplicate dialogs of the dialog library and for ambrel-crypt's "find" and
// "duplicates" commands.
//
// Paths are the system's own: UTF-16 (wchar_t) on Windows, bytes (UTF-8) on
// POSIX systems. A walk never follows a link into a folder, lists regular
// files only and goes on past folders it cannot read (they are reported).
// Every long step looks at a stop flag between files and between chunks of a
// file, so that a stop ends the work within a few milliseconds.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::scan {

#ifdef _WIN32
using PathChar = wchar_t;
#else
using PathChar = char;
#endif
using Path = std::basic_string<PathChar>;
using PathView = std::basic_string_view<PathChar>;

struct FileEntry {
  Path path;
  uint64_t size = 0;
  int64_t modified = 0;  // seconds since 1970-01-01 UTC
};

// Stops a walk, a search or a grouping from another thread.
using StopFlag = std::atomic<bool>;

struct WalkOptions {
  bool recurse = true;                                 // sub-folders too
  const StopFlag* stop = nullptr;                      // may be null
  std::function<void(const Path& folder)> unreadable;  // a folder that could not be listed (may be empty)
};

// Calls onFile for each regular file below root (root itself when it is a
// file). False when stopped.
bool Walk(const Path& root, const WalkOptions& options, const std::function<void(const FileEntry&)>& onFile);

// The name part of a path (after the last separator).
PathView NameOf(PathView path);

// Whether a file name matches a pattern list: patterns separated by ';', each
// with '*' (any run) and '?' (one character), compared without regard to the
// case of ASCII letters. A pattern without a wildcard matches names that
// contain it ("report" finds "Q3 report.doc"); an empty list matches every name.
bool NameMatches(PathView name, std::u16string_view patterns);

// A text searched for inside files: found in UTF-8 (and so ASCII) and in
// UTF-16 little-endian content, ASCII letters in any case. Read in chunks, so
// files of any size take little memory.
class TextNeedle {
 public:
  explicit TextNeedle(std::u16string_view text);
  bool empty() const { return utf8_.empty(); }
  // Whether the file holds the text. False also when it cannot be read or the
  // search was stopped.
  bool FoundIn(const Path& file, const StopFlag* stop) const;
  // The same over bytes given in pieces (the reading half of FoundIn).
  class Scanner {
   public:
    explicit Scanner(const TextNeedle& needle);
    // True once the text was seen in what was fed so far.
    bool Feed(const uint8_t* data, size_t size);

   private:
    const TextNeedle& needle_;
    std::string window_;
  };

 private:
  std::string utf8_, utf16_;  // lower-case ASCII forms
};

struct FindQuery {
  std::vector<Path> roots;
  std::u16string patterns;  // see NameMatches
  std::u16string text;      // empty: any content
  bool recurse = true;
};

// Streams the files that match to onMatch as they are found. False when stopped.
bool FindFiles(const FindQuery& query, const StopFlag* stop,
               const std::function<void(const FileEntry&)>& onMatch,
               const std::function<void(const Path& folder)>& unreadable = {});

struct DuplicateGroup {
  uint64_t size = 0;
  std::vector<FileEntry> files;  // two or more, sorted by path
};

struct DuplicateScan {
  std::vector<DuplicateGroup> groups;  // sorted by their first path
  uint64_t filesSeen = 0;
  std::vector<Path> unreadable;  // folders not listed, files not read
  bool stopped = false;
};

// What a duplicate scan is doing: the phase (0 listing, 1 comparing) and how
// far it got (files listed, or files compared of total). Called on the
// scanning threads, never on two at once.
using DuplicateProgress = std::function<void(int phase, uint64_t done, uint64_t total)>;

// Groups the files below roots (files or folders; each file counted once) by
// equal content: by size first, then by the SHA-256 of their first 4 KiB and
// of their first 64 KiB, then by the SHA-256 of the whole file. Files of 0 bytes form a group of
// their own. A file that cannot be read joins no group. A file whose size no
// other file has is never opened; the first 4 KiB of the others are read on a
// few worker threads while the folders are still being listed, and the files
// still alike after them are compared further, each size on one worker.
DuplicateScan FindDuplicates(const std::vector<Path>& roots, bool recurse, const StopFlag* stop,
                             const DuplicateProgress& progress = {});

// The groups as fdupes prints them: one path per line, a blank line after each group.
std::string FormatGroups(const std::vector<DuplicateGroup>& groups);

// Conversions between the system's paths and UTF-8 / UTF-16 text.
std::string PathToUtf8(const Path& path);
Path PathFromUtf8(std::string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace ambrel::scan
