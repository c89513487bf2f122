/*
 * Runs the album round in three variants through best_of_each and reports the two recording
 * variants as ratios to the plain one. Each variant with output writes into its own scratch file,
 * rewound before every round, so that after the last round the stream position gives the size of
 * one round's output.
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
// Turns an incomplete round into an exception, so that its shorter time cannot count as a best
// one.
SlideshowRun complete(const SlideshowRun& run)
{
    if (!run.complete) throw std::runtime_error(run.message);
    return run;
}

// A file of its own in the temporary directory, removed when done.
class ScratchFile {
public:
    explicit ScratchFile(const char* name)
    {
        // mkstemp replaces the six X's in path_ in place, so path_ then holds the real name that
        // the destructor removes.
        path_ = (std::filesystem::temp_directory_path() / (std::string(name) + "_XXXXXX")).string();
        const int fd = mkstemp(path_.data());
        if (fd < 0) throw std::runtime_error("cannot make a file in " + path_);
        file_ = fdopen(fd, "w");
        // A 1 MiB buffer keeps small writes from each costing a system call in the timed round.
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    }
    ~ScratchFile()
    {
        std::fclose(file_);
        std::filesystem::remove(path_);
    }
    std::FILE* rewound()
    {
        std::rewind(file_);
        return file_;
    }
    // This is the stream position and not the file's length: a longer earlier round may have left
    // bytes beyond it.
    double bytes() const { return double(std::ftell(file_)); }

private:
    std::string path_;
    std::FILE* file_;
};
}  // namespace

void measure_trace_overhead(Results& results)
{
    ScratchFile trace("ev40_trace"), vcd("ev40_vcd");
    const auto [plain, traced, dumped] = best_of_each(
        kRepeats, [] { return complete(album_round(true)).host_seconds; },
        [&trace] { return complete(album_round(true, trace.rewound())).host_seconds; },
        [&vcd] { return complete(album_round(true, nullptr, false, vcd.rewound())).host_seconds; });
    results.add_value("emulator.album_round_trace_bytes", trace.bytes(), "bytes");
    results.add_ratio("emulator.trace_overhead_x", traced, plain, "s");
    results.add_value("emulator.album_round_vcd_bytes", vcd.bytes(), "bytes");
    results.add_ratio("emulator.vcd_overhead_x", dumped, plain, "s");
}

}  // namespace ev40::bench
