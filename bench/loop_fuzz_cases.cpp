/*
 * Runs the generated loops once on the core probe image and times the whole series. The first
 * difference is thrown as an error before any figure is recorded; otherwise the case count and
 * host seconds go to the results.
 */
#include "loop_fuzz_cases.h"

#include <stdexcept>
#include <string>

#include "bench_timing.h"
#include "loop_fuzz.h"

namespace ev40::bench {

void measure_loop_fuzz_cases(Results& results)
{
    const Stopwatch watch;
    const loop_fuzz::SeriesResult series = loop_fuzz::run_series(std::string(EV40_TEST_IMAGES_DIR) + "/core_probe.elf");
    const double seconds = watch.seconds();
    if (!series.differences.empty()) throw std::runtime_error(series.differences.front());
    results.add_value("emulator.ff_fuzz_cases", series.cases, "cases");
    results.add_value("emulator.ff_fuzz_host_s", seconds, "s");
}

}  // namespace ev40::bench
