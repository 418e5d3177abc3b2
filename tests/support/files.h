// Small file helpers that the Windows tests share: whole files in and out,
// files of a given size and age, listings, the test program's folder, and a
// scratch folder per test. They take
// paths as given (pass the "\\?\" form for deep paths) and report failure by
// their result, so a test asserts on them where it matters.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testfiles {

// The whole content of a file; empty when it cannot be read.
std::string ReadText(const std::wstring& path);
std::vector<uint8_t> ReadBytes(const std::wstring& path);
// Creates or replaces a file with exactly this content.
bool WriteText(const std::wstring& path, std::string_view content);
bool WriteBytes(const std::wstring& path, const std::vector<uint8_t>& content);
// A file of size bytes ('x') whose last change lies daysAgo days back.
bool WriteAgedFile(const std::wstring& path, size_t size, int daysAgo);

// A file or folder of that name is there.
bool Exists(const std::wstring& path);

// The names in a folder (files and folders, not "." and ".."), sorted.
std::vector<std::wstring> NamesIn(const std::wstring& folder);
// The names of the files in a folder (no folders), sorted.
std::vector<std::wstring> FilesIn(const std::wstring& folder);
// The files of a whole tree as paths relative to folder ("sub\a.txt"), sorted;
// files named as in leftOut (a marker, say) are not listed. Linked folders are
// not entered.
std::vector<std::wstring> FilesBelow(const std::wstring& folder,
                                     const std::vector<std::wstring>& leftOut = {});

// A folder link at link to target where the system lets us make one: a symbolic
// link of Windows, or under Wine (whose CreateSymbolicLinkW makes nothing) a
// Unix symbolic link made by /bin/ln, which Wine shows as a linked folder in the
// attributes and listings (never on a handle). False when neither was made.
bool MakeFolderLink(const std::wstring& link, const std::wstring& target);
// Removes such a link, never what it points to (true when it is gone).
bool RemoveFolderLink(const std::wstring& link);

// The folder of the running test program (the build's bin folder), and a path in it.
std::wstring ProgramFolder();
std::wstring BesideProgram(const std::wstring& name);

// "{temporary folder}\{name} {process id}" in its long form: a folder of this
// test program's own, for a whole suite (not made here).
std::wstring TestFolder(const std::wstring& name);

// A new empty folder in the temporary folder ("{name} {process}-{count}"),
// removed with all it holds when it goes; links inside are removed, never
// followed.
class TScratchFolder {
 public:
  explicit TScratchFolder(const std::wstring& name);
  ~TScratchFolder();
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  bool Ready() const { return ready_; }
  const std::wstring& Path() const { return path_; }
  // A path inside it: Path() + "\" + relative.
  std::wstring Path(const std::wstring& relative) const { return path_ + L"\\" + relative; }

 private:
  std::wstring path_;
  bool ready_ = false;
};

}  // namespace testfiles
