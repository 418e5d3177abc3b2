// The command dispatcher of Ambrel.exe: carries out the command line once,
// from the start-up form's timer, and closes the form.
#pragma once

#include "caller/startup_form.h"

void RunCallerDispatcher(TStartUpForm& form);
