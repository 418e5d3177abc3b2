// The option parser over arbitrary arguments (the input split at line breaks,
// UTF-16 from pairs of bytes): whatever the table, nothing is cut into a
// command, a refused value stays empty, and every argument lands in exactly
// one place.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ambrel/options.h"

namespace {

std::vector<std::wstring> Arguments(const uint8_t* data, size_t size) {
  std::vector<std::wstring> arguments(1);
  for (size_t i = 0; i + 1 < size; i += 2) {
    const wchar_t c = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
    if (c == L'\n') {
      arguments.emplace_back();
    } else {
      arguments.back() += c;
    }
  }
  return arguments;
}

template <class Command>
void Check(const ambrel::OptionTable<Command>& table, const std::vector<std::wstring>& arguments) {
  const ambrel::SortedArguments sorted = ambrel::SortArguments(arguments);
  const ambrel::ParsedArguments<Command> parsed = ambrel::ParseArguments(table, arguments);
  size_t options = 0, files = 0, nonEmpty = 0;
  for (const std::wstring& argument : arguments) {
    if (argument.empty()) continue;
    ++nonEmpty;
    options += argument[0] == L'/';
    files += argument[0] != L'/' && argument[0] != L'-';
  }
  if (sorted.options.size() != options || parsed.files.size() != files || files > nonEmpty) std::abort();
  if (parsed.anyOption != (options > 0)) std::abort();
  if (parsed.lastOption.size() > ambrel::kMaxOptionLength) std::abort();
  if (parsed.sessionId.size() > ambrel::kMaxSessionIdLength) std::abort();
  // A command is set only by an option that names it whole.
  for (const auto& entry : table) {
    if (!parsed.Runs(entry.command)) continue;
    bool named = false;
    for (const std::wstring& option : sorted.options)
      named = named || ambrel::FindOption(table, option) == entry.command;
    if (!named) std::abort();
  }
  if (parsed.lastCommand && ambrel::FindOption(table, parsed.lastOption) != parsed.lastCommand) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::wstring> arguments = Arguments(data, size);
  Check(ambrel::CallerOptionTable(), arguments);
  Check(ambrel::SetupOptionTable(), arguments);
  return 0;
}
