// A run without a window: paced (or not), driven by a script or the tour, with progress and
// a closing summary on the terminal.
#pragma once

#include "front/run/pacing.h"
#include "front/run/run_context.h"

namespace ev40 {

struct HeadlessLimits {
    Speed speed;
    double timeout_seconds = 0;  // virtual; 0 = none
    // A script's end ends the run (the tour instead waits for main to return).
    bool stop_when_driver_done = true;
};

// Returns the process exit status.
int run_headless(RunContext& context, const HeadlessLimits& limits);

}  // namespace ev40
