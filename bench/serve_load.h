// The board served to one viewer (`ev40 serve` at real time, a script calibrating the panel and
// the album playing, a WebSocket client of ours reading every message): the host CPU the
// server uses as a fraction of one core, and the host time from a change of the panel to its
// frame on the viewer's socket (median and 99th percentile, over loopback).
#pragma once

#include "bench_results.h"

namespace ev40::bench {

void measure_serve(Results& results);

}  // namespace ev40::bench
