/*
 * Times the firmware from reset to the title page and through a whole album round, with a
 * simulated user attached to the board. Each run builds a new Board and returns a SlideshowRun,
 * which carries either its figures or the reason it is incomplete. best_run repeats a run and
 * keeps the quickest, and add_run turns that into named results. The fast-forwarded round is kept,
 * because the skipped fraction and the profiling overhead are both worked out from it.
 */
#include "slideshow_speed.h"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "album_user.h"
#include "bench_timing.h"
#include "board/board.h"
#include "front/run/profile_files.h"
#include "harness/firmware_test.h"
#include "observe/io_trace.h"
#include "observe/profiler.h"
#include "observe/vcd_writer.h"

namespace ev40::bench {

namespace {
constexpr double kMaxVirtualSeconds = 600;  // a round takes about two virtual minutes
// A tenth of a virtual second: how often the boot loop looks for the title page and checks its
// limit.
constexpr uint64_t kSlicePs = Clock::kPicosPerSecond / 10;

// Works on a copy, so figures already filled in stay with the failure message.
SlideshowRun fail(SlideshowRun run, const std::string& what)
{
    run.complete = false;
    run.message = what;
    return run;
}

// The best (least host time) of several runs; every one of them must complete.
SlideshowRun best_run(SlideshowRun (*run)(bool), bool fast_forward)
{
    SlideshowRun best;
    best.host_seconds = 1e300;
    for (int i = 0; i < kRepeats; ++i) {
        const SlideshowRun r = run(fast_forward);
        if (!r.complete) throw std::runtime_error(r.message);
        // The whole run is copied, so the virtual time and cycle counts belong to the same run as
        // the host time.
        if (r.host_seconds < best.host_seconds) best = r;
    }
    return best;
}

// The suffix goes after the unit: "emulator.boot" with "_no_ff" gives
// "emulator.boot_host_s_no_ff". The speed is virtual over host time, so 120 virtual seconds in 2
// host seconds is 60.
void add_run(Results& results, const std::string& prefix, const std::string& suffix, const SlideshowRun& r)
{
    results.add_value(prefix + "_host_s" + suffix, r.host_seconds, "s");
    results.add_value(prefix + "_virtual_s" + suffix, r.virtual_seconds, "s");
    results.add_ratio(prefix + "_speed_x" + suffix, r.virtual_seconds, r.host_seconds, "s");
}

SlideshowRun run_to_title(bool fast_forward)
{
    Board board(firmware_elf_path(), BoardOptions{.fast_forward = fast_forward});
    AlbumUser user(board);
    SlideshowRun run;
    const Stopwatch watch;
    while (user.title_seen_ps() == 0) {
        const RunResult r = board.run_until_picoseconds(board.clock().picoseconds() + kSlicePs);
        // Timeout is the normal end of a slice, its time being used up; any other outcome means
        // the board stopped before the title page.
        if (r.outcome != Outcome::Timeout) return fail(run, "boot: " + r.message);
        if (board.clock().seconds() > kMaxVirtualSeconds) return fail(run, "boot: no title page (" + user.describe() + ")");
    }
    run.host_seconds = watch.seconds();
    // Taken from the moment the user saw the title, not from the clock, which may have run on to
    // the end of the slice.
    run.virtual_seconds = double(user.title_seen_ps()) / double(Clock::kPicosPerSecond);
    run.complete = true;
    return run;
}

}  // namespace

// With `trace`, the peripheral trace written into it; with `profiled`, as --profile runs it: the
// profiler and the device tracks recorded, and the three formats made of them at the end.
SlideshowRun album_round(bool fast_forward, std::FILE* trace, bool profiled, std::FILE* vcd)
{
    Board board(firmware_elf_path(), BoardOptions{.fast_forward = fast_forward});
    AlbumUser user(board);
    // The observers are declared after the board they attach to, so they are destroyed before it.
    std::optional<IoTrace> io;
    if (trace) io.emplace(board, trace).set_on(true);
    std::optional<VcdWriter> dump;
    std::optional<BoardSignals> signals;
    // The inner emplace creates the writer that the signals are given; dump is declared first so
    // that it outlives them.
    if (vcd) signals.emplace(board, dump.emplace(vcd, std::vector<bool>{}));
    SlideshowRun run;
    // Started before the profiler is attached and read after the texts are made, so a profiled run
    // pays for recording and formatting. Building the board is not counted.
    const Stopwatch watch;
    std::optional<Profiler> profiler;
    std::optional<DeviceTracks> devices;
    if (profiled) {
        profiler.emplace(board);
        devices.emplace(board);
    }
    const RunResult r = board.run(RunLimits{.max_seconds = kMaxVirtualSeconds});
    if (io) io->flush();
    if (signals) signals->finish();
    if (profiled) {
        const Profile profile = profiler->finish();
        const std::vector<DeviceEvent> tracks = devices->finish();
        // Adding up the sizes uses all three texts and lets an empty result be caught.
        const size_t bytes = callgrind_text(profile, "album").size() + folded_text(profile).size() +
                             chrome_trace_text(profile, tracks).size();
        if (bytes == 0) return fail(run, "album round: an empty profile");
    }
    run.host_seconds = watch.seconds();
    run.virtual_seconds = board.clock().seconds();
    run.cycles = board.clock().cycles();
    run.skipped_cycles = board.cpu().fast_forward().skipped_cycles();
    run.replayed_passes = board.cpu().fast_forward().replayed_passes();
    if (r.outcome != Outcome::MainReturned) return fail(run, "album round: " + r.message + " (" + user.describe() + ")");
    // A return from main is not enough: the user must also have gone through every stage, or the
    // round was cut short.
    if (user.stage() != AlbumUser::Stage::Done) return fail(run, "album round: main returned at " + user.describe());
    run.complete = true;
    return run;
}

namespace {
// best_run takes a pointer to a function of one bool, and default arguments are not part of a
// function's type, so album_round needs these wrappers.
SlideshowRun run_album_round(bool fast_forward) { return album_round(fast_forward); }
SlideshowRun run_profiled_album_round(bool fast_forward) { return album_round(fast_forward, nullptr, true); }
}  // namespace

void measure_slideshow_speed(Results& results)
{
    add_run(results, "emulator.boot", "", best_run(run_to_title, true));
    add_run(results, "emulator.boot", "_no_ff", best_run(run_to_title, false));
    const SlideshowRun round = best_run(run_album_round, true);
    add_run(results, "emulator.album_round", "", round);
    results.add_ratio("emulator.album_round_skipped_fraction", double(round.skipped_cycles), double(round.cycles),
                      "cycles");
    // Not timed, so the same on any machine: the work behind the skipping, as host time is not.
    results.add_value("emulator.album_round_replayed_passes", double(round.replayed_passes), "passes");
    add_run(results, "emulator.album_round", "_no_ff", best_run(run_album_round, false));
    const SlideshowRun profiled = best_run(run_profiled_album_round, true);
    add_run(results, "emulator.album_round", "_profiled", profiled);
    // Both runs have fast-forward on, so the ratio shows profiling alone: 3 s against 2 s gives
    // 1.5.
    results.add_ratio("emulator.profile_overhead_x", profiled.host_seconds, round.host_seconds, "s");
}

}  // namespace ev40::bench
