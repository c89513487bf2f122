// ev40_bench [RESULTS.json [GROUP...]]: every benchmark of the emulator and of the firmware on
// the emulated board, or only the groups named (core, slideshow, ...). Prints a table and
// writes the figures as JSON (default build/bench/results.json).
#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <set>
#include <string>

#include "bench_results.h"
#include "compute_speed.h"
#include "core_speed.h"
#include "firmware_timing.h"
#include "gdb_memory.h"
#include "iic_iis_speed.h"
#include "loop_fuzz_cases.h"
#include "new_project.h"
#include "slideshow_speed.h"
#include "state_speed.h"
#include "test_throughput.h"
#include "time_travel.h"
#include "serve_load.h"
#include "trace_overhead.h"
#include "window_load.h"

namespace {
// One row for each group: name is the word accepted on the command line and shown in messages, and
// measure adds the group's figures to the shared Results or throws when it fails.
struct Group {
    const char* name;
    void (*measure)(ev40::bench::Results&);
};
// The order here is the order in which the groups run and add their figures, whatever the order of
// the names on the command line.
const Group kGroups[] = {
    {"core", ev40::bench::measure_core_speed},
    {"compute", ev40::bench::measure_compute_speed},
    {"loops", ev40::bench::measure_loop_fuzz_cases},
    {"slideshow", ev40::bench::measure_slideshow_speed},
    {"trace", ev40::bench::measure_trace_overhead},
    {"transitions", ev40::bench::measure_transitions},
    {"delays", ev40::bench::measure_delays},
    {"window", ev40::bench::measure_window_load},
    {"serve", ev40::bench::measure_serve},
    {"gdb", ev40::bench::measure_gdb_memory},
    {"time-travel", ev40::bench::measure_time_travel},
    {"image", ev40::bench::measure_image_size},
    {"states", ev40::bench::measure_state_speed},
    {"scripts", ev40::bench::measure_test_throughput},
    {"sdk", ev40::bench::measure_new_project},
    {"iic-iis", ev40::bench::measure_iic_iis},
};
}  // namespace

int main(int argc, char** argv)
{
    // An option where the output belongs (--help) would otherwise run every group and be the file's name.
    if (argc > 1 && argv[1][0] == '-') {
        std::fprintf(stderr, "usage: ev40_bench [RESULTS.json [GROUP ...]]: every group, or those named, with "
                             "their figures as a table and in RESULTS.json (build/bench/results.json)\n");
        return 2;
    }
    const std::string output = argc > 1 ? argv[1] : "build/bench/results.json";
    // With no group named the range is empty, and an empty set means every group: for argc 1 both
    // ends are argv + 1, for argc 2 both are argv + 2. A name given twice counts once.
    const std::set<std::string> only(argv + std::min(argc, 2), argv + argc);
    // All names are checked before anything is measured, so a misspelt last one ends the program
    // at once with status 2 and no group is run in vain.
    for (const std::string& name : only) {
        if (std::none_of(std::begin(kGroups), std::end(kGroups), [&](const Group& g) { return name == g.name; })) {
            std::string known;
            for (const Group& g : kGroups) known += std::string(known.empty() ? "" : ", ") + g.name;
            std::fprintf(stderr, "ev40_bench: no group \"%s\" (the groups: %s)\n", name.c_str(), known.c_str());
            return 2;
        }
    }
    ev40::bench::Results results;
    int status = 0;
    for (const Group& g : kGroups) {
        if (!only.empty() && !only.count(g.name)) continue;
        std::fprintf(stderr, "measuring: %s\n", g.name);
        // A group that throws sets status 1 but stops neither the groups after it nor the output;
        // figures it had added before the exception stay in the table and the JSON.
        try {
            g.measure(results);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ev40_bench: %s: %s\n", g.name, e.what());
            status = 1;
        }
    }
    results.print_table();
    results.write_json(output);
    std::printf("\nwritten: %s\n", output.c_str());
    return status;
}
