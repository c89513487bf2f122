// The emulator on the whole firmware, headless and unpaced, with a user at the panel
// (album_user.h): boot to the title page (calibration included) and one full album round
// ending in "SALIR", each with fast-forward on (the headless default) and off, and the share
// of the round's cycles that fast-forward skipped.
#pragma once

#include "bench_results.h"

namespace ev40::bench {

void measure_slideshow_speed(Results& results);

}  // namespace ev40::bench
