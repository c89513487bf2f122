// The emulator on the whole firmware, headless and unpaced, with a user at the panel
// (album_user.h): boot to the title page (calibration included) and one full album round
// ending in "SALIR", each with fast-forward on (the headless default) and off.
#pragma once

#include <string>

#include "bench_results.h"

namespace ev40::bench {

struct SlideshowRun {
    double host_seconds = 0;
    double virtual_seconds = 0;
    bool complete = false;
    std::string message;  // why it is not complete
};

SlideshowRun run_to_title(bool fast_forward);
SlideshowRun run_album_round(bool fast_forward);

void measure_slideshow_speed(Results& results);

}  // namespace ev40::bench
