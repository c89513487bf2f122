// ev40_bench: every benchmark of the emulator and of the firmware on the emulated board.
// Prints a table and writes the figures as JSON (default build/bench/results.json).
#include <cstdio>
#include <string>

#include "bench_results.h"
#include "core_speed.h"

int main(int argc, char** argv)
{
    const std::string output = argc > 1 ? argv[1] : "build/bench/results.json";
    ev40::bench::Results results;
    ev40::bench::measure_core_speed(results);
    results.print_table();
    results.write_json(output);
    std::printf("\nwritten: %s\n", output.c_str());
    return 0;
}
