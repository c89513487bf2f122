#pragma once

#include "bench_results.h"

namespace ev40::bench {

// Simulated cycles per host second on a busy loop, beside Unicorn running the same loop
// with no hooks at all.
void measure_core_speed(Results& results);

}  // namespace ev40::bench
