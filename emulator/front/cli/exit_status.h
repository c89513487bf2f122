// The exit statuses of ev40 that are not the outcome of the board's run (RunResult::exit_code
// gives those: 0 main returned, 3 time-out, 4 bus error, 5 unhandled exception, 6 idle for
// ever, 7 board reset, 8 emulator error, 9 killed, 10 guard, 11 the program exited with a code
// other than 0). The README's table lists them all.
#pragma once

namespace ev40 {

constexpr int kTourIncomplete = 1;  // the tour ended before its last step, not by a time-out
// A script's expectation did not hold, or `ev40 test` had a script that failed. Never in the
// same run as kTourIncomplete: a run plays either a script, the tour or a replay.
constexpr int kExpectationFailed = 1;
// A replay whose log had events that did not reach the board.
constexpr int kReplayIncomplete = 1;
constexpr int kUsageError = 2;      // bad options, a bad script, a file that cannot be read or written
constexpr int kTimedOut = 3;        // --timeout, the tour's own limit or a script wait reached
constexpr int kInternalError = 8;   // the emulator itself failed: an exception nothing else caught

}  // namespace ev40
