// `ev40 run`: the firmware image on the emulated board.
#pragma once

#include <string>

#include "board/board.h"

namespace ev40 {

struct RunOptions {
    std::string image;
    std::string pictures_dir;       // "" = the sample pictures
    std::string start_mode = "svc";
    std::string serial = "stdio";   // stdio | none
    double timeout_seconds = 0;     // virtual seconds, 0 = none
    std::string bus_errors = "stop";
};

// Runs the image and returns the process exit status; every failure is one clear line on
// standard error.
int run_command(const RunOptions& options);

}  // namespace ev40
