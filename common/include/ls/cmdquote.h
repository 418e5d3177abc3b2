// Command lines handed to other programs: LSQuoteArgument now lives with the
// other text helpers.
#pragma once

#include "ls/strings.h"
