// Command lines handed to other programs.
#pragma once

#include <string>

// One argument quoted so that CommandLineToArgvW (and the C runtime) give it
// back unchanged: quotes only when needed, backslashes before a quote doubled.
std::wstring LSQuoteArgument(const std::wstring& argument);
