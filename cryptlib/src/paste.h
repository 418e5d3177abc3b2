// Paste: the files and folders of the clipboard's file list (or a caller's
// list) copied or moved into a target folder, with the settings of
// "SETTINGS\PASTE" (TPasteOptions): skip unchanged or older files, keep a
// backup of a replaced target, ask nothing.
//
// How a paste keeps the user's files:
//   - a moved source is wiped only after every file of the run was pasted, and
//     only when its content reached the target: a file left out (the user said
//     no, the target is newer, a link) stays where it was
//   - a move whose target lies below the sources' common folder moves each file
//     (a rename); it never copies a folder into itself, and the removal of the
//     emptied sources never touches the target folder
//   - a copy goes into a sibling temporary file that replaces the target in one
//     step: a failed copy leaves the target as it was
//   - the mirror form removes from a target folder what its source folder lacks,
//     but only inside the target folder, never a source (by name or by the
//     file system's identity), and never after a source folder could not be
//     listed (that is no empty folder)
//   - no folder of the target is a link: the target folder and each level below
//     it are opened and checked on their handles (LSMakeRealFolders) and held
//     before anything is made, listed or removed in them; a level that is a
//     link (junction, symbolic link), in the target or in a source, is left
//     out with a message naming it, its sources stay where they are
#pragma once

#include <windows.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "menucodes.h"
#include "sticky_answer.h"

namespace kvrcrypt {

class TCryptLayer;

// The name an existing file is moved to before it is replaced: file + "." +
// ending when free, else file + ".001." + ending and on up to ".099."; after
// that the last one. free tells whether a name may be used.
template <class Free>
std::wstring PasteSideName(const std::wstring& file, const wchar_t* ending, Free free) {
  std::wstring name = file + L"." + ending;
  for (int counter = 1; counter <= 99 && !free(name); ++counter) {
    wchar_t number[8];
    swprintf(number, 8, L"%3.3d", counter);
    name = file + L"." + number + L"." + ending;
  }
  return name;
}

// One paste run of the crypt layer; the answers it remembers hold for the run.
class TPaste {
 public:
  explicit TPaste(TCryptLayer& layer);

  bool LSPasteFromClipboard(uint64_t files, uint64_t bytes, const std::vector<std::wstring>& entries,
                            const std::wstring& target, bool move, bool mirror);
  // The tree of a source folder into a target folder.
  bool LSPasteDirFromClipboard(const std::wstring& source, const std::wstring& target);
  // One file; true also when it is skipped and the run goes on.
  bool LSPasteFilFromClipboard(const std::wstring& source, const std::wstring& target);

 private:
  // Where a folder entry goes: the target folder and the entry's path below
  // the sources' common folder (its name alone when they share none). A file
  // entry goes into the target folder under its name.
  std::wstring DestinationOf(const std::wstring& entry) const;
  // A copy through a sibling temporary file; a move is a rename (a copy and a
  // delete across volumes). Both replace the target in one step.
  bool CopyReplacing(const std::wstring& source, const std::wstring& target);
  bool MoveReplacing(const std::wstring& source, const std::wstring& target);
  // Moves an existing target to a side name: "bak" for backups (an existing
  // backup is kept while a name is free), "~ls" for a target in use (an old
  // side file that can go is removed).
  bool MoveAside(const std::wstring& target, const wchar_t* ending, std::wstring* side = nullptr);
  // After a failed file: true when the run goes on.
  bool AfterFailure(const std::wstring& source);
  // The target folder's items that the listed source folder lacks.
  bool Mirror(const std::vector<std::wstring>& sourceNames, const std::wstring& target);
  bool MayMirrorRemove(const std::wstring& path) const;
  // The file system's identities of the entries and of every folder that holds
  // one: what a mirror never removes, whatever name leads to it.
  void NoteSourceIdentities();
  // A folder left out because it is a link: the user hears its name, and the
  // source (may be empty) stays where it is.
  void SkipLink(const std::wstring& folder, const std::wstring& source);
  bool WipeSources();
  // After a source that could not be wiped: true when the wipe goes on.
  bool AfterWipeFailure(const std::wstring& source);
  int Ask(const std::wstring& question, const wchar_t* dontAskSection, const wchar_t* dontAskName);
  void Keep(const std::wstring& source);
  bool IsKept(const std::wstring& path) const;
  void Log(const char* format, const std::wstring& source, const std::wstring& target, bool ok);

  friend class TPasteRemoval;
  TCryptLayer& layer_;
  bool move_ = false;
  bool mirror_ = false;
  bool insideRoot_ = false;  // the target lies below the sources' common folder
  bool notAllPasted_ = false;
  TProgress operation_ = TProgress::Paste;
  uint64_t maximum_ = 0, bytes_ = 0;
  std::wstring target_;                                       // the run's target folder (full path)
  std::wstring root_;                                         // the sources' common folder; empty when none
  std::wstring current_;                                      // the target folder of the current entry
  std::wstring heldLevel_;                                    // the target level held now: checked, no link
  std::set<std::pair<uint64_t, uint64_t>> sourceIdentities_;  // volume, file index
  std::vector<std::wstring> entries_;                         // full paths
  std::set<std::wstring> kept_;                               // sources that are not to be wiped (keys)
  std::set<std::wstring> skippedLinks_;                       // links the user heard of (keys)
  TStickyAnswer pasteErrorAnswer_;
  TStickyAnswer wipeAnswer_;
};

}  // namespace kvrcrypt
