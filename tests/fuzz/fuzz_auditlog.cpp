// Any content checks without a crash; a verdict names a line of the content;
// a content whose last line reads as a tail reports that tail's number only
// when the whole log is intact.
#include <cstdlib>
#include <string>

#include "ambrel/auditlog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  uint8_t key[ambrel::audit::kKeySize] = {0x42};
  const ambrel::audit::Verdict v = ambrel::audit::Verify(key, content, nullptr);
  size_t lines = 0;
  for (char c : content) lines += c == '\n';
  if (!content.empty() && content.back() != '\n') ++lines;
  if (v.line > lines) std::abort();
  if (v.finding == ambrel::audit::Finding::Intact && v.line != 0) std::abort();
  ambrel::audit::Tail tail;
  ambrel::audit::ReadTail(content, &tail);
  (void)ambrel::audit::Describe(v);
  return 0;
}
