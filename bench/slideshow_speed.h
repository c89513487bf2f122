// The emulator on the whole firmware, headless and unpaced, with a user at the panel
// (album_user.h): boot to the title page (calibration included) and one full album round
// ending in "SALIR", each with fast-forward on (the headless default) and off, and the share
// of the round's cycles that fast-forward skipped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "bench_results.h"

namespace ev40::bench {

struct SlideshowRun {
    double host_seconds = 0;
    double virtual_seconds = 0;
    uint64_t cycles = 0, skipped_cycles = 0;
    uint64_t replayed_passes = 0;  // what the skipping cost, in passes interpreted on the side
    bool complete = false;
    std::string message;  // why it is not complete
};

// One album round to "SALIR", with the peripheral trace of every block written to `trace`
// when given (timed with the writing), profiled as --profile does with `profiled`, and the
// value-change dump of every signal written to `vcd` when given.
SlideshowRun album_round(bool fast_forward, std::FILE* trace = nullptr, bool profiled = false, std::FILE* vcd = nullptr);

void measure_slideshow_speed(Results& results);

}  // namespace ev40::bench
