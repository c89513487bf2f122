// A new program from the SDK's template to its passing scenarios, as its user makes it: the
// host time of `ev40 new`, `make` and `make test` in a fresh directory (best of three), and the
// sizes of the program it builds.
#pragma once

#include "bench_results.h"

namespace ev40::bench {

void measure_new_project(Results& results);

}  // namespace ev40::bench
