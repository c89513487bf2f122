/*
 * Builds two separate emulated runs and times going back in each. The first ticks the touring
 * album and records before each tick, then steps back repeatedly. The second plays a stylus script
 * while checkpoints go into the run's history, then searches that history backwards for a write to
 * a watched word. In both, the forward part has to come first, because it lays down the history
 * that the timed part goes back through. Both share one scratch directory.
 */
#include "time_travel.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "bench_timing.h"
#include "debug/gdb_server.h"
#include "debug/reverse_execution.h"
#include "front/run/run_context.h"
#include "front/scripts/script_player.h"
#include "front/scripts/stylus_script.h"
#include "front/run/rewind.h"
#include "harness/firmware_test.h"
#include "history/timeline.h"

namespace ev40::bench {

namespace {
constexpr uint64_t kSecond = Clock::kPicosPerSecond;
constexpr uint64_t kAlbumStart = 3 * kSecond;  // the tour has touched the title page
constexpr double kMiB = 1024.0 * 1024.0;

// The tour's messages go to a callback that drops them, and the board runs in fast-forward without
// serial output.
std::unique_ptr<RunContext> album_context(const std::string& dir)
{
    RunSetup setup;
    setup.serial = Serial::None;
    auto context = std::make_unique<RunContext>(
        std::make_unique<Board>(firmware_elf_path(), BoardOptions{.fast_forward = true}), setup);
    context->start_tour(dir, [](const std::string&) {});
    return context;
}

void measure_rewind(Results& results, const std::string& dir)
{
    const auto context = album_context(dir);
    Session& session = context->session();
    Rewind rewind(session, context->history());
    size_t peak = 0;
    // Runs to virtual second 63, that is 3 + 60, or to an earlier end of the session. Recording
    // comes before the tick, so the starting state is held too.
    while (session.now_ps() < kAlbumStart + 60 * kSecond && !session.finished()) {
        rewind.record();
        context->tick(session.now_ps() + Session::kStepPs);
        peak = std::max(peak, rewind.history().bytes());
    }
    results.add_value("emulator.rewind_bytes_per_60s", double(peak) / kMiB, "MiB");
    // Read before the steps below take the session back.
    results.add_value("emulator.rewind_reach_s", double(rewind.reach_ps()) / double(kSecond), "s");
    const int steps = 50;
    const Stopwatch watch;
    // The time is averaged over the steps: 0.5 s for all 50 would give 10 ms.
    for (int i = 0; i < steps; ++i) rewind.step_back();
    results.add_value("emulator.rewind_step_ms", watch.seconds() * 1000 / steps, "ms");
}

void measure_reverse_continue(Results& results, const std::string& dir)
{
    // Calibrated, then the title page for 12 s without a touch.
    const std::string script = "wait-idle\ntap 1 1\nwait-idle\ntap 318 238\nwait-idle\ntap 160 120\nwait-idle\n"
                               "wait 12000\n";
    RunSetup setup;
    setup.serial = Serial::None;
    RunContext context(std::make_unique<Board>(firmware_elf_path(), BoardOptions{.fast_forward = true}), setup);
    context.set_driver(std::make_unique<ScriptPlayer>(parse_stylus_script(script, "bench.script"), "bench.script",
                                                      ScriptPlayerOptions{dir, false}));
    Board& board = context.board();
    // The checkpoints are spaced by the GDB server's own history setting, so the search has the
    // same material as in a debugging session.
    Timeline& timeline = context.history();
    while (context.tick(board.clock().picoseconds() + Session::kStepPs) && !context.driver()->done())
        timeline.checkpoint_if_due(GdbServer::kHistory);
    GdbTarget target(board);
    // Set only after the forward run, so the drawing of the page does not halt it.
    target.insert_watchpoint(board.symbol("lcd_buffer") + 5000, 4);
    const double from = board.clock().seconds();
    const Stopwatch watch;
    const ReverseExecution::Result result = ReverseExecution(target, timeline).continue_back();
    const double host = watch.seconds();
    if (result != ReverseExecution::Result::Stopped) std::fprintf(stderr, "time-travel: no write found\n");
    results.add_value("emulator.reverse_continue_10s_host_s", host, "s");
    // Going back lowers the board's clock, so the start minus the present time is the distance
    // travelled.
    results.add_value("emulator.reverse_continue_virtual_s", from - board.clock().seconds(), "s");
}
}  // namespace

void measure_time_travel(Results& results)
{
    const std::string dir = (std::filesystem::temp_directory_path() / "ev40_bench_time_travel").string();
    std::filesystem::create_directories(dir);
    measure_rewind(results, dir);
    measure_reverse_continue(results, dir);
}

}  // namespace ev40::bench
