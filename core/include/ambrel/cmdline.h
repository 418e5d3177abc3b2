// Splitting of a program's raw command line into its argument list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ambrel {

// Rules, left to right:
//  - a token that begins with a double quote runs up to, not including, the next
//    double quote (or the end of the line); it keeps its opening quote and gets one
//    double quote appended; the closing quote of the input is skipped;
//  - any other token runs up to the next blank; a quote inside it is copied as is;
//  - blanks (space, tab) between tokens are skipped.
// Tokens are never cut: a token longer than the classic 256-character argument
// buffer is kept whole, so the rest of the line is neither lost nor shifted into a
// different argument. Whoever has a fixed-size slot must refuse a value that does
// not fit rather than truncate it.
template <class Ch>
std::vector<std::basic_string<Ch>> SplitCommandLine(std::basic_string_view<Ch> line) {
  constexpr Ch kQuote = Ch('"');
  auto isBlank = [](Ch c) { return c == Ch(' ') || c == Ch('\t'); };
  std::vector<std::basic_string<Ch>> tokens;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    while (i < n && isBlank(line[i])) ++i;
    if (i >= n) break;
    std::basic_string<Ch> token;
    if (line[i] == kQuote) {
      size_t close = line.find(kQuote, i + 1);
      size_t end = close == line.npos ? n : close;
      token.assign(line.substr(i, end - i));
      token.push_back(kQuote);
      i = close == line.npos ? n : close + 1;
    } else {
      size_t start = i;
      while (i < n && !isBlank(line[i])) ++i;
      token.assign(line.substr(start, i - start));
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

inline std::vector<std::wstring> SplitCommandLine(const std::wstring& line) {
  return SplitCommandLine<wchar_t>(std::wstring_view(line));
}

}  // namespace ambrel
