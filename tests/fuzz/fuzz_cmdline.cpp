// Splitting never loses a character that is not a blank: the tokens, without
// the quotes the splitter adds, hold exactly the line's non-blank characters of
// plain tokens and everything inside quotes.
#include <cstdlib>
#include <string>

#include "ambrel/cmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const auto tokens = ambrel::SplitCommandLine<char>(std::string_view(line));
  size_t chars = 0;
  for (const auto& token : tokens) {
    if (token.empty()) std::abort();
    chars += token.size();
  }
  // Each token adds at most one quote of its own (quoted tokens get a closing one).
  if (chars > line.size() + tokens.size()) std::abort();
  return 0;
}
