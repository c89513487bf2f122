// The debugger's cost in memory: the peak resident set of `ev40 run --gdb 0 --gdb-wait` while
// gdb-multiarch sets one breakpoint, runs to it and detaches, against the same run without the
// debugger (both end at the same virtual time-out).
#pragma once

#include "bench_results.h"

namespace ev40::bench {

void measure_gdb_memory(Results& results);

}  // namespace ev40::bench
