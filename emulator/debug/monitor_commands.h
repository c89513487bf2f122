// The server's `monitor` commands: what a board owner reads off the board or does by hand
// (the display, the LEDs, the stylus, a picture of the panel, the virtual time, a reset).
#pragma once

#include <string>

namespace ev40 {

class GdbTarget;

// Runs one command line; the text to show, ending in a newline.
std::string run_monitor_command(GdbTarget& target, const std::string& line);

}  // namespace ev40
