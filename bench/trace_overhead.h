// What the peripheral trace and the value-change dump cost: an album round with the trace of
// every block written to a file, and one with the dump of every signal, against the same round
// with neither (best of a few each, taken in turn), and the files' sizes.
#pragma once

#include "bench_results.h"

namespace ev40::bench {

void measure_trace_overhead(Results& results);

}  // namespace ev40::bench
