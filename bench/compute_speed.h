// Compute kernels of our own (CRC, matrix and sort, memory loops; ARM and Thumb) on ev40, with
// and without fast-forward, against the same code on QEMU's versatilepb, whole processes in turn.
#pragma once

#include "bench_results.h"

namespace ev40::bench {
void measure_compute_speed(Results& results);
}
