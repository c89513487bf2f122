// Ctrl-C (SIGINT) and SIGTERM during a run. The handlers only note the signal; the run's loops
// look at interruption() between their steps and end the run as at a normal end, every file
// finished and the summary printed. ev40 then ends by the same signal, as a shell expects of a
// program it interrupted: it reports status 130 for Ctrl-C, 143 for SIGTERM.
#pragma once

#include <string>

namespace ev40 {

// From now on SIGINT and SIGTERM are noted, not fatal.
void catch_interruptions();
// The signal caught since, or 0.
int interruption();
// "Ctrl-C (SIGINT)" or "SIGTERM".
std::string interruption_name();
// Ends the process by the signal caught, with its default action; returns when none was.
void end_by_interruption();

}  // namespace ev40
