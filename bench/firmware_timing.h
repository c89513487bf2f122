// The firmware on the emulated board, in virtual time: every transition of one album round
// against the sum of its pauses, the comb and the other unpaced effects, the start-up to the
// title page and the album's construction; sw_delay_ms against timer 3; the image's size by
// section.
#pragma once

#include "bench_results.h"

namespace ev40::bench {

void measure_transitions(Results& results);
void measure_delays(Results& results);
void measure_image_size(Results& results);

}  // namespace ev40::bench
