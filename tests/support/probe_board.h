// The core-probe test program on a board, with names for its probes.
#pragma once

#include <string>

#include "board/board.h"

namespace ev40 {

inline std::string test_image(const std::string& name)
{
    return std::string(EV40_TEST_IMAGES_DIR) + "/" + name + ".elf";
}

inline BoardOptions probe_options(BusErrorPolicy policy = BusErrorPolicy::Stop, Mode mode = Mode::Supervisor)
{
    BoardOptions options;
    options.load_pictures = false;
    options.bus_errors = policy;
    options.start_mode = mode;
    return options;
}

}  // namespace ev40
