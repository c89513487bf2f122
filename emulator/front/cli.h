// The command line of ev40: `run` and `convert`, with their help texts.
#pragma once

namespace ev40 {

// Parses the arguments, runs the command and returns the exit status.
int ev40_main(int argc, char** argv);

}  // namespace ev40
