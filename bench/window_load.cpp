/*
 * Starts the emulator as a child process on a virtual display, lets it run for a fixed wall time,
 * stops it and takes its CPU time from the kernel's accounting for that child. The round is
 * repeated and the lowest CPU share is kept. A child that ends early spoils the measurement, so
 * the whole figure is then dropped.
 */
#include "window_load.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../tests/support/virtual_display.h"
#include "bench_timing.h"
#include "harness/firmware_test.h"

namespace ev40::bench {

namespace {
// The script's last wait, 600 s, is far longer than this, so the script does not run out during a
// measurement.
constexpr double kWallSeconds = 20;
// The marks of the calibration, then the title page; the album then plays on its own.
constexpr const char* kScript =
    "wait-idle\ntap 1 1\nwait-idle\ntap 318 238\nwait-idle\ntap 160 120\nwait-idle\ntap 200 200\nwait 600000\n";

using ev40::testing::VirtualDisplay;

struct WindowRun {
    bool ran = false;        // still running when the wall time was up
    double cpu_seconds = 0;  // user + system of the ev40 process
    double wall_seconds = 0;
    std::string trouble;
};

WindowRun run_window(const std::string& display, const std::string& script)
{
    WindowRun run;
    const Stopwatch watch;
    const pid_t pid = fork();
    // The child leaves through _exit, which does not flush stdio buffers copied from the parent.
    // Status 126 means its output could not be redirected, 127 that the program could not be
    // started; either shows up in the trouble text.
    if (pid == 0) {
        setenv("DISPLAY", display.c_str(), 1);
        const std::string ev40 = std::string(EV40_BINARY_DIR) + "/emulator/ev40";
        const std::string elf = firmware_elf_path();
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
        execl(ev40.c_str(), "ev40", "run", elf.c_str(), "--window", "--speed", "realtime", "--serial", "none",
              "--script", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (watch.seconds() < kWallSeconds) {
        // WNOHANG makes this a poll, about every 50 ms. A child killed by a signal has no exit
        // status and is reported as -1.
        if (wait4(pid, &status, WNOHANG, &usage) == pid) {
            run.trouble = "ev40 --window ended after " + std::to_string(watch.seconds()) + " s with status " +
                          std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGTERM);
    // The usage is complete only once the child has ended, so the wall time is also read after
    // this wait and covers the shutdown.
    wait4(pid, &status, 0, &usage);
    run.wall_seconds = watch.seconds();
    run.cpu_seconds = cpu_seconds(usage);
    run.ran = true;
    return run;
}
}  // namespace

void measure_window_load(Results& results)
{
    const VirtualDisplay display;
    if (display.display().empty()) {
        std::fprintf(stderr, "window: Xvfb could not be started; no window figure\n");
        return;
    }
    const std::string script = (std::filesystem::temp_directory_path() / "ev40_bench_window.script").string();
    std::ofstream(script) << kScript;
    WindowRun best;
    for (int i = 0; i < kRepeats; ++i) {
        const WindowRun r = run_window(display.display(), script);
        if (!r.ran) {
            std::fprintf(stderr, "window: %s; no window figure\n", r.trouble.c_str());
            std::filesystem::remove(script);
            return;
        }
        // The first run is taken without comparing, since best still has a wall time of 0. After
        // that 5 s of CPU in 20 s, a share of 0.25, beats 6 s in 20 s.
        if (!best.ran || r.cpu_seconds / r.wall_seconds < best.cpu_seconds / best.wall_seconds) best = r;
    }
    std::filesystem::remove(script);
    results.add_ratio("emulator.window_core_fraction", best.cpu_seconds, best.wall_seconds, "s");
}

}  // namespace ev40::bench
