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
    int gdb_port = -1;              // GDB server on 127.0.0.1:PORT; -1 = none, 0 = any free port
    bool gdb_wait = false;          // with the server: halt at main until the debugger continues
};

// Runs the image and returns the process exit status; every failure is one clear line on
// standard error.
int run_command(const RunOptions& options);

}  // namespace ev40
