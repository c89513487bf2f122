// What the peripheral trace costs: an album round with the trace of every block written to a
// file, against the same round without (best of a few each), and the trace's size.
#pragma once

#include "bench_results.h"

namespace ev40::bench {

void measure_trace_overhead(Results& results);

}  // namespace ev40::bench
