// Test support: shell commands from tests: CI mode, quoting, captured standard output.
#pragma once

#include <string>

namespace olmtest {

// True when CI=true: a missing external tool is then a failure, not a skip.
bool inCi();

// Shell-quotes one argument.
std::string quote(const std::string& s);

// Runs a command through the shell and returns its standard output; *status gets what pclose
// returns (-1 when the command could not be started).
std::string run(const std::string& command, int* status);

}  // namespace olmtest
