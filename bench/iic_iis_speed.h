// The serial devices' cost to a run: a tone played through IIS from ZDMA (an event every half
// frame) as virtual seconds per host second, and the EEPROM written page after page for ever,
// with its --eeprom file replaced after every write cycle against the same run without a file.
#pragma once

#include "bench_results.h"

namespace ev40::bench {

void measure_iic_iis(Results& results);

}  // namespace ev40::bench
