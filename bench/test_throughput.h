// What `ev40 test` gets through on this machine: the photo frame's scenarios, several copies
// of them, with --jobs at the number of cores, in scripts per host second; and what --coverage
// adds to that suite.
#pragma once

#include "bench_results.h"

namespace ev40::bench {

void measure_test_throughput(Results& results);

}  // namespace ev40::bench
