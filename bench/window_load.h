// The SDL window at real time on a virtual X display (Xvfb): the host CPU that `ev40 run`
// uses, as a fraction of one core, over a fixed wall time while a script calibrates the
// panel and the album plays. Where Xvfb or the window cannot be had, no figure is given.
#pragma once

#include "bench_results.h"

namespace ev40::bench {

void measure_window_load(Results& results);

}  // namespace ev40::bench
