// The duplicate finder's engine natively, for the duplicates benchmark: prints
// the groups of equal files below the folders as ambrel-crypt does.
//   filescan_bench FOLDER...
#include <cstdio>
#include <string>
#include <vector>

#include "ambrel/filescan.h"

int main(int argc, char** argv) {
  std::vector<ambrel::scan::Path> roots(argv + 1, argv + argc);
  const auto scan = ambrel::scan::FindDuplicates(roots, true, nullptr);
  std::fputs(ambrel::scan::FormatGroups(scan.groups).c_str(), stdout);
  return scan.unreadable.empty() ? 0 : 1;
}
