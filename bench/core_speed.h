#pragma once

#include "bench_results.h"

namespace ev40::bench {

// Simulated cycles per host second on a busy loop and on the firmware's own delay loop
// (sw_delay_ms, fast-forward off), each beside Unicorn running the same code with no hooks.
void measure_core_speed(Results& results);

}  // namespace ev40::bench
