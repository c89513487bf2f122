/*
 * Compares the host time of a fast-forwarded album round with and without the peripheral trace,
 * using the best of several runs of each. The traced rounds share one temporary file, which is
 * removed at the end.
 */
#include "trace_overhead.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench_timing.h"
#include "slideshow_speed.h"

namespace ev40::bench {

namespace {
SlideshowRun complete(const SlideshowRun& run)
{
    if (!run.complete) throw std::runtime_error(run.message);
    return run;
}
}  // namespace

void measure_trace_overhead(Results& results)
{
    std::string path = (std::filesystem::temp_directory_path() / "ev40_trace_XXXXXX").string();
    // mkstemp fills in the X's in place, so path names the real file when it is removed below.
    const int fd = mkstemp(path.data());
    if (fd < 0) throw std::runtime_error("cannot make a file for the trace in " + path);
    std::FILE* trace = fdopen(fd, "w");
    std::setvbuf(trace, nullptr, _IOFBF, 1 << 20);
    const double plain = best_of(kRepeats, [] { return complete(album_round(true)).host_seconds; });
    const double traced = best_of(kRepeats, [trace] {
        // Each repeat writes over the last from the start, so the position read afterwards is the
        // size of one round's trace, not the sum of all.
        std::rewind(trace);
        return complete(album_round(true, trace)).host_seconds;
    });
    const double bytes = double(std::ftell(trace));
    std::fclose(trace);
    std::filesystem::remove(path);
    results.add_value("emulator.album_round_trace_bytes", bytes, "bytes");
    results.add_ratio("emulator.trace_overhead_x", traced, plain, "s");
}

}  // namespace ev40::bench
