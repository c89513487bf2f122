// The board as the page shows it (`ev40 serve`): the run of a RunContext paced to the host's
// clock, and a WebServer whose viewers each get the panel as it changes (a delta against
// what they have), the console, the status line, the 7-segment digit and the LEDs, and the
// registers of the block they inspect. The oldest viewer controls the board (the stylus, the
// serial line, pause, fast-forward, rewind, states); when it leaves, the next oldest does.
// Everything runs in one thread, and a viewer that stalls only misses pictures in between.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "front/run/pacing.h"
#include "front/run/run_context.h"
#include "front/serve/origin_check.h"

namespace ev40 {

struct ServeOptions {
    ServedAddress address{"127.0.0.1", 8040};
    Speed speed{1};
    double timeout_seconds = 0;   // virtual; 0 = none
    double linger_seconds = 2.0;  // host time the last status stays served once main returns
};

// Host times from a change of the panel (the refresh that brought it, handed over by the
// session) to its frame's message written to a viewer's socket.
struct FrameLatencies {
    std::vector<double> seconds;  // the most recent ones, kept to kMax
    static constexpr size_t kMax = 100000;
};

class ServedBoard {
public:
    // Throws WebServerError when the address cannot be served.
    ServedBoard(RunContext& context, const ServeOptions& options);
    ~ServedBoard();
    ServedBoard(const ServedBoard&) = delete;
    ServedBoard& operator=(const ServedBoard&) = delete;

    std::string url() const;
    // One round: what the viewers sent, the board advanced (paced, a round's worth of host time
    // at most), what the viewers are due. False once the run is over (main returned and the
    // linger past, a time-out, a stylus driver that failed) or stop() was asked for.
    bool pump();
    void stop();
    bool paused() const;
    size_t viewers() const;
    const FrameLatencies& latencies() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The whole run served until it ends or SIGINT/SIGTERM; returns the process exit status.
int run_served(RunContext& context, const ServeOptions& options);

}  // namespace ev40
