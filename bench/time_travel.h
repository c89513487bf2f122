// Going back in time: the memory the window's rewind holds for 60 s of the album, a step of
// it back, and `reverse-continue` over 10 virtual seconds to the last write of one word of
// lcd_buffer (the title page, drawn and then left waiting for a touch).
#pragma once

#include "bench_results.h"

namespace ev40::bench {

void measure_time_travel(Results& results);

}  // namespace ev40::bench
