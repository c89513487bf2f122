// The fixed series of generated loops that the test suite runs, skipping against every pass
// (tests/support/loop_fuzz.h): how many cases, and the host time they take.
#pragma once

#include "bench_results.h"

namespace ev40::bench {

void measure_loop_fuzz_cases(Results& results);

}  // namespace ev40::bench
