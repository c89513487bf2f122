// --serial stdio's receive side: what standard input holds, typed at a terminal (a line once
// Enter is pressed, the terminal's own editing and echo left as they are) or piped in, goes
// onto UART0's receive line. It is read no faster than the line queues it, so nothing is
// lost; at the end of the input nothing more comes.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace ev40 {

class StdinSerial {
public:
    // At most `room` bytes that standard input has now; never waits. It is looked at once a
    // millisecond of host time at most: the run's steps come far more often.
    std::string take(size_t room);

private:
    bool ended_ = false;
    std::chrono::steady_clock::time_point next_look_{};
};

}  // namespace ev40
