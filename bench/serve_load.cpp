/*
 * Measures serving in two ways that share one stylus script file. For CPU use, a child process
 * serves the board while a thread here drains the viewer's socket, and the child's CPU time is
 * read before and after a fixed wall time. For latency, the served board runs in this process and
 * is pumped by the calling thread, with the viewer on another. If the child cannot be measured,
 * the latency part is skipped too.
 */
#include "serve_load.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "../tests/support/serve_process.h"
#include "../tests/support/websocket_client.h"
#include "bench_timing.h"
#include "board/board.h"
#include "front/run/run_context.h"
#include "front/scripts/script_player.h"
#include "front/scripts/stylus_script.h"
#include "front/serve/served_board.h"
#include "harness/firmware_test.h"

namespace ev40::bench {

namespace {
constexpr double kWallSeconds = 20;
constexpr double kLatencySeconds = 15;
// As the window's figure: the calibration, then the title page; the album then plays.
constexpr const char* kScript =
    "wait-idle\ntap 1 1\nwait-idle\ntap 318 238\nwait-idle\ntap 160 120\nwait-idle\ntap 200 200\nwait 600000\n";

// Reads every message until the connection ends or `stop` is set.
void read_all(testing::WebSocketClient& client, const std::atomic<bool>& stop)
{
    while (!stop && !client.closed()) client.receive(200);
}

// User and system time a running process has had so far, from /proc.
double process_cpu_seconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself hold spaces or brackets, so fields are counted from the
    // last ')'. Two characters further on is field 3, which is why the loop starts at 3 and finds
    // utime and stime at 14 and 15.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));  // after the command's name
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stod(field);  // utime, stime
    // Clock ticks to seconds: at 100 ticks per second, 250 ticks are 2.5 s.
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The CPU of an `ev40 serve` child with one viewer over kWallSeconds, start-up left out;
// negative when it did not run that long.
double serve_core_fraction(const std::string& script)
{
    testing::ServeProcess serve({firmware_elf_path(), "--script", script});
    if (serve.port() == 0) return -1;
    const std::unique_ptr<testing::WebSocketClient> viewer = testing::WebSocketClient::open_as_page(serve.port());
    if (!viewer) return -1;
    std::atomic<bool> stop{false};
    std::thread reader([&] { read_all(*viewer, stop); });
    // Sampled once the viewer is connected, which is what leaves the start-up out of the
    // difference.
    const double cpu_before = process_cpu_seconds(serve.pid());
    const Stopwatch watch;
    // This wait is also the measuring interval; it returns true if the child ended early, and its
    // CPU time is then not read.
    const bool ended = serve.ended_within(std::chrono::milliseconds(int(kWallSeconds * 1000)));
    const double cpu = ended ? 0 : process_cpu_seconds(serve.pid()) - cpu_before;
    const double wall = watch.seconds();
    serve.stop();
    stop = true;
    // The reader uses viewer and stop by reference, so it must finish before they go out of scope.
    reader.join();
    // CPU seconds over wall seconds: 5 s of CPU in 20 s gives 0.25 cores.
    return ended ? -1 : cpu / wall;
}

// Nearest element of a sorted copy, without interpolation. With 200 values, p = 0.99 picks index
// 198 and p = 0.5 index 100; min keeps p = 1 inside the vector. The vector must not be empty,
// since size() - 1 would wrap round.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}
}  // namespace

void measure_serve(Results& results)
{
    const std::string script = (std::filesystem::temp_directory_path() / "ev40_bench_serve.script").string();
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before a child opens it.
    std::ofstream(script) << kScript;
    double best = 1e300;
    for (int i = 0; i < kRepeats; ++i) {
        const double fraction = serve_core_fraction(script);
        if (fraction < 0) {
            std::fprintf(stderr, "serve: ev40 serve did not run with a viewer; no serve figures\n");
            std::filesystem::remove(script);
            return;
        }
        best = std::min(best, fraction);
    }
    results.add_value("emulator.serve_core_fraction", best, "cores");

    // The latency in this process: the served board pumped here, its viewer a thread.
    RunSetup setup;
    setup.serial = Serial::None;
    RunContext context(std::make_unique<Board>(firmware_elf_path()), setup);
    context.set_driver(std::make_unique<ScriptPlayer>(load_stylus_script(script), script));
    ServeOptions options;
    options.address.port = 0;
    ServedBoard served(context, options);
    // Port 0 lets the system choose a free port, so the real number is read back from the text
    // after the URL's last colon.
    const uint16_t port = uint16_t(std::stoi(served.url().substr(served.url().rfind(':') + 1)));
    std::atomic<bool> stop{false};
    std::thread viewer([&] {
        const std::unique_ptr<testing::WebSocketClient> client = testing::WebSocketClient::open_as_page(port);
        if (client) read_all(*client, stop);
    });
    const Stopwatch watch;
    // The board advances only through these calls; the loop ends at the time limit or when pump()
    // returns false.
    while (watch.seconds() < kLatencySeconds && served.pump()) {
    }
    stop = true;
    viewer.join();
    std::filesystem::remove(script);
    const std::vector<double>& latencies = served.latencies().seconds;
    // Guards percentile(), which needs at least one value.
    if (latencies.empty()) {
        std::fprintf(stderr, "serve: no frame reached the viewer; no latency figures\n");
        return;
    }
    results.add_value("emulator.serve_frame_latency_median_ms", percentile(latencies, 0.5) * 1000, "ms");
    results.add_value("emulator.serve_frame_latency_p99_ms", percentile(latencies, 0.99) * 1000, "ms");
    results.add_value("emulator.serve_frames_measured", double(latencies.size()), "frames");
}

}  // namespace ev40::bench
