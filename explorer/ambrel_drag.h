// The explorer's drag source: selected rows dragged out of the file list become
// plain copies in the box's drag folder, decrypted only when the receiver takes
// them at the drop; files and folders dropped on the list are encrypted into
// the box.
#pragma once

#include <string>
#include <vector>

#include "kvr/symmcrypt.h"
#include "ls/dragsrc.h"

class TBoxCommands;

class TAmbrelDrag : public TLSDragSrc {
 public:
  TAmbrelDrag(TLSOwner* owner, TBoxCommands& commands);
  ~TAmbrelDrag() override;
  TAmbrelDrag(const TAmbrelDrag&) = delete;
  TAmbrelDrag& operator=(const TAmbrelDrag&) = delete;

  // Decrypts the row named by originText (its index) into dragPath. After the
  // last entry, or a failure, the batch ends and the window is usable again.
  bool PrepareFile(const std::wstring& dragPath, const std::wstring& originText, int index,
                   int count) override;
  // Encrypts every path into the shown folder (or the selected folder row).
  // True only when every path was added and nothing was cancelled.
  bool DropFiles(const std::vector<std::wstring>& paths) override;

 private:
  TBoxCommands& commands_;
  TLSCryptAPI crypt_;
};
