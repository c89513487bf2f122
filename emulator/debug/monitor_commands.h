// The server's `monitor` commands: what a board owner reads off the board or does by hand
// (the display, the LEDs, the stylus, a picture of the panel, the virtual time, a reset).
#pragma once

#include <string>

namespace ev40 {

class GdbTarget;

struct MonitorReply {
    std::string text;          // what to show, ending in a newline
    bool board_reset = false;  // the board was reset: the program that was run is gone
};

// Runs one command line.
MonitorReply run_monitor_command(GdbTarget& target, const std::string& line);

}  // namespace ev40
