// How a run that someone watches ends (in the window, in the page): its files closed and
// named, then the status, from the stylus driver's failure, the time-out, the board's own end,
// or the watcher's stop.
#pragma once

#include <string>

#include "front/run/run_context.h"

namespace ev40 {

// `stopped` says how the watcher ended a run that was still going ("window closed"; "" when the
// watcher has said so itself). Ctrl-C or SIGTERM end it as its normal end does, every file
// finished. Returns the process exit status.
int end_watched_run(RunContext& context, double timeout_seconds, const std::string& stopped);

}  // namespace ev40
