// AmbrelSetup.exe, the administrative program: the dispatcher of its start-up
// form TfrmDoSetup (its option table is ambrel::SetupOptionTable). On a system
// with user account control an administrator's start only hands the command
// line back to Ambrel.exe, which then runs with the rights this program was
// given.
#pragma once

#include "caller/startup_form.h"

void RunSetupDispatcher(TStartUpForm& form);
