/*
 * Turns a list of scripts into one test run and an exit status. test_command refuses bad options
 * first, gathers the script names, keeps those of its shard and has every one prepared before the
 * first runs. The prepared tests then go to worker threads, which share the results, the coverage
 * data and standard output under locks. The reports are written after the threads have joined, so
 * they read finished data without locking. Problems go to standard error behind "ev40: ", results
 * to standard output.
 */
#include "front/scripts/test_command.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "front/cli/exit_status.h"
#include "front/cli/user_files.h"
#include "front/scripts/junit_report.h"
#include "front/media/file_extension.h"
#include "front/scripts/script_test.h"
#include "front/scripts/test_shard.h"

namespace ev40 {

namespace {
namespace fs = std::filesystem;

// With its dot, as path::extension() returns it; a file named just ".script" has an empty
// extension and is not taken.
constexpr const char* kScriptExtension = ".script";
// Of the scripts that cannot run, so many are named; the rest are counted.
constexpr size_t kProblemsShown = 20;

// Returns false so that a caller can report and give up in one statement.
bool fail(const std::string& message)
{
    std::cerr << "ev40: " << message << "\n";
    return false;
}

// Each file named, and the *.script files of each directory named, in name order.
bool collect_scripts(const std::vector<std::string>& paths, std::vector<std::string>& scripts)
{
    for (const std::string& path : paths) {
        std::error_code error;
        // Whatever is not a directory goes in as a script, even a name that does not exist;
        // prepare_all finds out whether it can run.
        if (!fs::is_directory(path, error)) {
            scripts.push_back(path);
            continue;
        }
        std::vector<std::string> found;
        for (const fs::directory_entry& e : fs::directory_iterator(path, error))
            if (e.path().extension() == kScriptExtension && e.is_regular_file(error)) found.push_back(e.path().string());
        // A directory that cannot be opened gives an iterator already at its end, so `error` has
        // to be looked at before `found`, or it would be reported as a directory without scripts.
        if (error) return fail(path + ": cannot list the directory (" + error.message() + ")");
        if (found.empty()) return fail(path + ": no *.script files in the directory");
        // Directory iteration has no set order. Sorting each directory's files makes the order
        // repeatable, while the order of the arguments themselves is kept.
        std::sort(found.begin(), found.end());
        scripts.insert(scripts.end(), found.begin(), found.end());
    }
    return true;
}

// Stops at the first option that does not hold. The directory queries take an error code, so a
// path that cannot be examined counts as no directory instead of throwing.
bool check(const TestOptions& o)
{
    std::error_code error;
    if (!o.shard.empty() && !parse_shard(o.shard))
        return fail("--shard \"" + o.shard + "\": expected K/N, the K-th of N parts, 1 <= K <= N <= " +
                    std::to_string(Shard::kMaxCount));
    // NaN is not below 0, so the finite test is what keeps it out.
    if (!std::isfinite(o.script_timeout) || o.script_timeout < 0)
        return fail("--script-timeout: expected host seconds, 0 for no limit");
    if (!o.semihosting_root.empty() && !fs::is_directory(o.semihosting_root, error))
        return fail("--semihosting-root \"" + o.semihosting_root + "\": not a directory");
    if (!o.coverage.empty()) {
        const std::string option = "--coverage \"" + o.coverage + "\"";
        if (!has_extension(o.coverage, ".info")) return fail(option + ": expected a file name ending in .info (an lcov tracefile)");
        const fs::path parent = fs::path(o.coverage).parent_path();
        // A bare name such as "run.info" has an empty parent and means the current directory;
        // asking is_directory about "" would refuse it.
        if (!parent.empty() && !fs::is_directory(parent, error))
            return fail(option + ": the directory \"" + parent.string() + "\" does not exist");
        try {
            check_output_file(o.coverage, "coverage tracefile");
        } catch (const UserFileError& e) {
            return fail(option + ": " + e.reason());
        }
    }
    if (!o.junit.empty()) {
        try {
            check_output_file(o.junit, "JUnit report");  // now, not once every script has run
        } catch (const UserFileError& e) {
            return fail("--junit \"" + o.junit + "\": " + e.reason());
        }
    }
    // A missing output directory is accepted; only an existing path of another kind is refused.
    if (fs::exists(o.out_dir, error) && !fs::is_directory(o.out_dir, error))
        return fail("--out \"" + o.out_dir + "\": not a directory");
    if (!o.pictures_dir.empty() && !fs::is_directory(o.pictures_dir, error))
        return fail("--images \"" + o.pictures_dir + "\": not a directory");
    return true;
}

// A failure is printed as r.failure stands, with neither script name nor times added here.
std::string result_line(const ScriptTestResult& r)
{
    if (!r.passed) return "FAIL " + r.failure;
    char times[64];
    std::snprintf(times, sizeof times, " %.2f s virtual %.2f s host", r.virtual_seconds, r.host_seconds);
    return "PASS " + r.script + times;
}

// Every script of the shard read and checked with all it names, before any runs; each problem
// is printed. False when there was one.
bool prepare_all(const std::vector<std::string>& scripts, const ScriptTestSetup& setup, std::vector<ScriptTest>& tests)
{
    // The cache ends with this function while `tests` lives on, so a ScriptTest must not lean on
    // it after being prepared.
    ImageCache images;
    size_t problems = 0;
    for (const std::string& script : scripts) {
        ScriptTest test;
        const std::string problem = prepare_script_test(script, setup, images, test);
        if (problem.empty()) {
            tests.push_back(std::move(test));
            continue;
        }
        // Counting goes on past the limit: with 25 problems, 20 are named, then "and 5 more"
        // follows and the total says 25.
        if (++problems <= kProblemsShown) std::cerr << "ev40: " << problem << "\n";
    }
    if (problems > kProblemsShown)
        std::cerr << "ev40: and " << problems - kProblemsShown << " more scripts that cannot run\n";
    if (problems) std::cerr << "ev40: " << problems << " of " << scripts.size() << " scripts cannot run; none was run\n";
    return problems == 0;
}

// Runs every script, `jobs` at a time, and prints each result line in the scripts' order as
// soon as it and those before it are known.
std::vector<ScriptTestResult> run_all(const std::vector<ScriptTest>& tests, const ScriptTestSetup& setup, unsigned jobs,
                                      CoverageData& coverage)
{
    // Sized up front, so a result's place is its script's index whatever order the runs finish in.
    std::vector<ScriptTestResult> results(tests.size());
    // vector<bool> packs its elements into shared words, so even writes to different indices need
    // the mutex.
    std::vector<bool> known(tests.size(), false);
    std::atomic<size_t> next{0};
    std::mutex mutex, coverage_lock;
    size_t printed = 0;
    auto worker = [&] {
        // The atomic increment gives each index to one worker. A worker leaves on its first index
        // past the end, so 3 tests on 2 workers leave `next` at 5.
        for (size_t i; (i = next++) < tests.size();) {
            // Runs before the lock is taken; holding it here would make the scripts run one after
            // another.
            ScriptTestResult r = run_script_test(tests[i], setup, &coverage, &coverage_lock);
            const std::lock_guard<std::mutex> lock(mutex);
            results[i] = std::move(r);
            known[i] = true;
            // Prints the unbroken run of known results. If script 2 ends first, nothing is
            // printed; script 0 then prints itself, and script 1 prints 1 and 2.
            for (; printed < tests.size() && known[printed]; ++printed) {
                std::cout << result_line(results[printed]) << "\n";
                for (const std::string& note : results[printed].notes) std::cout << "  " << note << "\n";
            }
            std::cout << std::flush;
        }
    };
    std::vector<std::thread> threads;
    // No more threads than tests; with no tests none starts and the results are empty.
    for (unsigned t = 0; t < std::min<size_t>(jobs, tests.size()); ++t) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();
    return results;
}

bool write_text(const std::string& option, const std::string& file, const std::string& text)
{
    try {
        write_file_replacing(file, std::vector<uint8_t>(text.begin(), text.end()));
        return true;
    } catch (const UserFileError& e) {
        return fail(option + ": " + e.what());
    }
}
}  // namespace

int test_command(const TestOptions& options)
{
    std::vector<std::string> scripts;
    if (!check(options) || !collect_scripts(options.scripts, scripts)) return kUsageError;
    const std::optional<Shard> shard = options.shard.empty() ? std::nullopt : parse_shard(options.shard);
    // The shard follows from the path as collected, so all N jobs must name the scripts in the
    // same way. A shard left with no scripts reports 0 passed, 0 failed and returns 0.
    if (shard) std::erase_if(scripts, [&](const std::string& s) { return !in_shard(s, *shard); });

    ScriptTestSetup setup;
    setup.image = options.image;
    setup.pictures_dir = options.pictures_dir;
    setup.out_dir = options.out_dir;
    setup.update_golden = options.update_golden;
    setup.host_limit_seconds = options.script_timeout;
    setup.coverage = !options.coverage.empty();
    setup.semihosting = options.semihosting;
    setup.semihosting_root = options.semihosting_root;
    std::vector<ScriptTest> tests;
    if (!prepare_all(scripts, setup, tests)) return kUsageError;

    // hardware_concurrency() may return 0 when it cannot tell, hence at least one.
    const unsigned jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    CoverageData coverage;
    const std::vector<ScriptTestResult> results = run_all(tests, setup, jobs, coverage);
    const size_t passed = size_t(std::count_if(results.begin(), results.end(), [](const auto& r) { return r.passed; }));
    std::cout << passed << " passed, " << results.size() - passed << " failed\n" << std::flush;
    const std::string suite = shard ? "ev40 " + options.shard : "ev40";
    // A report that cannot be written makes the status kUsageError even when every script passed;
    // the count has been printed by then.
    if (!options.junit.empty() && !write_text("--junit", options.junit, junit_xml(results, suite))) return kUsageError;
    if (setup.coverage && !write_text("--coverage", options.coverage, lcov_tracefile(coverage, "ev40_test")))
        return kUsageError;
    return passed == results.size() ? 0 : kExpectationFailed;
}

}  // namespace ev40
