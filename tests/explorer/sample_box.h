// A small box data area in the temporary folder, for the view's tests and demo.
// Below DATABOX: the folders AUTOCRYPT, Projects and Zeta. Projects holds
// report.doc.amb, the plain notes.txt (not listed), "Grüße Ω.txt.amb", Budget.amb
// beside the folder Budget, and the folders Drafts and Drafts/Old. Files get
// distinct sizes and change times.
#pragma once

#include <string>

class TSampleBox {
 public:
  TSampleBox();
  ~TSampleBox();
  TSampleBox(const TSampleBox&) = delete;
  TSampleBox& operator=(const TSampleBox&) = delete;

  bool Ok() const { return ok_; }
  const std::wstring& DataArea() const { return dataArea_; }
  std::wstring Path(const std::wstring& relative) const { return dataArea_ + L"\\" + relative; }
  // Writes a file of size bytes, changed days before now.
  bool Write(const std::wstring& relative, size_t size, int daysAgo);
  bool MakeDir(const std::wstring& relative);

 private:
  std::wstring root_;
  std::wstring dataArea_;
  bool ok_ = false;
};
