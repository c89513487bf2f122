/*
 * Measures how fast `ev40 test` gets through several copies of the scenario folder, with and
 * without coverage. The copies, the test output and the coverage file share one temporary suite
 * directory. It is built once, used by every run, and removed only after its scripts have been
 * counted.
 */
#include "test_throughput.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench_timing.h"
#include "shell_command.h"

namespace ev40::bench {

namespace {
namespace fs = std::filesystem;

// Copies of the scenarios, each in a folder of its own with its golden pictures.
constexpr int kCopies = 4;

fs::path make_suite()
{
    // The process id keeps benchmarks running at the same time out of each other's directories.
    const fs::path suite = fs::temp_directory_path() / ("ev40_bench_suite_" + std::to_string(getpid()));
    fs::remove_all(suite);
    const fs::path scenarios = fs::path(EV40_SOURCE_DIR) / "scenarios";
    for (int i = 0; i < kCopies; ++i) {
        const fs::path copy = suite / ("copy" + std::to_string(i));
        fs::create_directories(copy);
        // Only regular files directly in the folder are copied; subfolders are left out.
        for (const fs::directory_entry& e : fs::directory_iterator(scenarios))
            if (e.is_regular_file()) fs::copy_file(e.path(), copy / e.path().filename());
    }
    return suite;
}

size_t script_count(const fs::path& suite)
{
    size_t n = 0;
    // The comparison adds 1 for each match. Every copy is counted, so 10 scripts in the scenarios
    // folder make 40.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(suite)) n += e.path().extension() == ".script";
    return n;
}

// extra is pasted in as it is, so it must be empty or begin with a space.
double run_suite(const fs::path& suite, unsigned jobs, const std::string& extra)
{
    std::string dirs;
    for (int i = 0; i < kCopies; ++i) dirs += " " + (suite / ("copy" + std::to_string(i))).string();
    const Stopwatch watch;
    const testing::ShellOutput o =
        testing::run_shell(testing::kEv40 + " test --jobs " + std::to_string(jobs) + " --image " + testing::kFirmware +
                           " --out " + (suite / "out").string() + extra + dirs + " 2>&1");
    const double seconds = watch.seconds();
    // A failing scenario stops the benchmark, so a time always stands for a full passing suite;
    // the 2>&1 above brings the error output into the message.
    if (o.status != 0) throw std::runtime_error("ev40 test of the scenarios failed: " + o.text);
    return seconds;
}
}  // namespace

void measure_test_throughput(Results& results)
{
    const fs::path suite = make_suite();
    // hardware_concurrency() may return 0 when the number is unknown, hence at least one job.
    const unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    const std::string coverage = " --coverage " + (suite / "all.info").string();
    const auto [plain, covered] =
        best_of_each(kRepeats, [&] { return run_suite(suite, jobs, ""); }, [&] { return run_suite(suite, jobs, coverage); });
    const double scripts = double(script_count(suite));
    fs::remove_all(suite);
    results.add_value("emulator.test_jobs", jobs, "boards at once");
    // Scripts of all copies over the best plain time: 40 scripts in 5 s are 8 per second.
    results.add_value("emulator.test_scripts_per_second", scripts / plain, "scripts/s");
    results.add_ratio("emulator.test_coverage_overhead_x", covered, plain, "s");
}

}  // namespace ev40::bench
