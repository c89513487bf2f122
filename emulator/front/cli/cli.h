// The command line of ev40: `run` and `convert`, with their help texts.
#pragma once

#include <functional>

namespace ev40 {

// Parses the arguments, runs the command and returns the exit status.
int ev40_main(int argc, char** argv);

// Runs a command and returns its status. The last resort, not the way bad input is reported:
// an exception it lets out is printed as "ev40: internal error: ..." and gives kInternalError.
int run_guarded(const std::function<int()>& command);

}  // namespace ev40
