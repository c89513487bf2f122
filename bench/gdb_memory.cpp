/*
 * Compares the emulator's peak memory in a plain run with that in a run stopped by gdb at a
 * breakpoint. Both are child processes with the same limit of virtual time. Any unexpected ending
 * prints a message and adds no figure, so the group doesn't throw for it.
 */
#include "gdb_memory.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../tests/support/gdb_child.h"
#include "bench_timing.h"
#include "harness/firmware_test.h"

namespace ev40::bench {

namespace {
using ev40::testing::Child;

const std::string kEv40 = std::string(EV40_BINARY_DIR) + "/emulator/ev40";
constexpr const char* kTimeout = "2";  // virtual seconds, in the calibration either way
constexpr double kListenWaitSeconds = 10;

// The port `--gdb 0` picked, as the server's first line names it; 0 if it never came.
uint16_t listening_port(const Child& ev40)
{
    const std::string kListening = "listening on 127.0.0.1:";
    const Stopwatch watch;
    while (watch.seconds() < kListenWaitSeconds) {
        const std::string out = ev40.output();
        const size_t at = out.find(kListening);
        // The line's end must have arrived too: without it, "41" could be the start of port 41234.
        if (at != std::string::npos && out.find('\n', at) != std::string::npos)
            return uint16_t(std::stoi(out.substr(at + kListening.size())));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}
}  // namespace

void measure_gdb_memory(Results& results)
{
    const std::string dir = (std::filesystem::temp_directory_path() / "ev40_bench_gdb").string();
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/wait.script") << "wait 100000\n";

    Child plain({kEv40, "run", firmware_elf_path(), "--headless", "--script", dir + "/wait.script", "--serial", "none",
                 "--timeout", kTimeout},
                dir + "/plain.txt");
    const int plain_status = plain.wait();

    Child debugged({kEv40, "run", firmware_elf_path(), "--gdb", "0", "--gdb-wait", "--serial", "none", "--timeout",
                    kTimeout},
                   dir + "/debugged.txt");
    const uint16_t port = listening_port(debugged);
    if (port == 0) {
        // No debugger will connect now, so the server is ended before it is waited for.
        debugged.terminate();
        debugged.wait();
        std::fprintf(stderr, "gdb: the server named no port; no memory figure\n");
        return;
    }
    // After the breakpoint gdb detaches, and the emulator runs on to its own time-out.
    Child gdb(ev40::testing::gdb_batch(port, {"break lcd_init", "continue", "detach"}, firmware_elf_path()),
              dir + "/gdb.txt");
    const int gdb_status = gdb.wait();
    const int debugged_status = debugged.wait();
    // gdb's exit status alone doesn't show that the breakpoint was reached, so its output is
    // searched, before the directory is removed.
    const bool stopped = gdb.output().find("Breakpoint 1, lcd_init") != std::string::npos;
    std::filesystem::remove_all(dir);
    // Both emulator runs are expected to end with status 3 and gdb with 0; otherwise the two peaks
    // may not cover the same stretch of the firmware.
    if (plain_status != 3 || debugged_status != 3 || gdb_status != 0 || !stopped) {
        std::fprintf(stderr, "gdb: runs ended with %d and %d, gdb with %d%s; no memory figure\n", plain_status,
                     debugged_status, gdb_status, stopped ? "" : " before the breakpoint");
        return;
    }
    // Peaks come in KiB: 307200 becomes 300 MiB, and against a plain run of 200 MiB the ratio is
    // 1.5.
    results.add_ratio("emulator.gdb_breakpoint_rss_ratio", double(debugged.peak_kib()) / 1024,
                      double(plain.peak_kib()) / 1024, "MiB");
}

}  // namespace ev40::bench
