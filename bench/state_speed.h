// Save states in the middle of the album (the fifth pack shown): the host time to save one
// (to the compressed file form) and to load it back, the file's size, and what saving one
// every virtual second costs a run against the same run saving none.
#pragma once

#include "bench_results.h"

namespace ev40::bench {

void measure_state_speed(Results& results);

}  // namespace ev40::bench
