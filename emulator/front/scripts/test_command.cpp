#include "front/scripts/test_command.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "front/cli/exit_status.h"
#include "front/cli/user_files.h"
#include "front/scripts/junit_report.h"
#include "front/scripts/script_test.h"

namespace ev40 {

namespace {
namespace fs = std::filesystem;

constexpr const char* kScriptExtension = ".script";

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
        if (!fs::is_directory(path, error)) {
            scripts.push_back(path);
            continue;
        }
        std::vector<std::string> found;
        for (const fs::directory_entry& e : fs::directory_iterator(path, error))
            if (e.path().extension() == kScriptExtension && e.is_regular_file(error)) found.push_back(e.path().string());
        if (error) return fail(path + ": cannot list the directory (" + error.message() + ")");
        if (found.empty()) return fail(path + ": no *.script files in the directory");
        std::sort(found.begin(), found.end());
        scripts.insert(scripts.end(), found.begin(), found.end());
    }
    return true;
}

bool check(const TestOptions& o)
{
    std::error_code error;
    if (!o.junit.empty()) {
        try {
            check_output_file(o.junit, "JUnit report");  // now, not once every script has run
        } catch (const UserFileError& e) {
            return fail("--junit \"" + o.junit + "\": " + e.reason());
        }
    }
    if (fs::exists(o.out_dir, error) && !fs::is_directory(o.out_dir, error))
        return fail("--out \"" + o.out_dir + "\": not a directory");
    if (!o.pictures_dir.empty() && !fs::is_directory(o.pictures_dir, error))
        return fail("--images \"" + o.pictures_dir + "\": not a directory");
    return true;
}

std::string result_line(const ScriptTestResult& r)
{
    if (!r.passed) return "FAIL " + r.failure;
    char times[64];
    std::snprintf(times, sizeof times, " %.2f s virtual %.2f s host", r.virtual_seconds, r.host_seconds);
    return "PASS " + r.script + times;
}

// Runs every script, `jobs` at a time, and prints each result line in the scripts' order as
// soon as it and those before it are known.
std::vector<ScriptTestResult> run_all(const std::vector<std::string>& scripts, const TestOptions& o, unsigned jobs)
{
    std::vector<ScriptTestResult> results(scripts.size());
    std::vector<bool> known(scripts.size(), false);
    std::atomic<size_t> next{0};
    std::mutex mutex;
    size_t printed = 0;
    auto worker = [&] {
        for (size_t i; (i = next++) < scripts.size();) {
            ScriptTestSetup setup;
            setup.image = o.image;
            setup.pictures_dir = o.pictures_dir;
            setup.out_dir = (fs::path(o.out_dir) / fs::path(scripts[i]).stem()).string();
            setup.update_golden = o.update_golden;
            ScriptTestResult r = run_script_test(scripts[i], setup);
            const std::lock_guard<std::mutex> lock(mutex);
            results[i] = std::move(r);
            known[i] = true;
            for (; printed < scripts.size() && known[printed]; ++printed) {
                std::cout << result_line(results[printed]) << "\n";
                for (const std::string& note : results[printed].notes) std::cout << "  " << note << "\n";
            }
            std::cout << std::flush;
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::min<size_t>(jobs, scripts.size()); ++t) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();
    return results;
}
}  // namespace

int test_command(const TestOptions& options)
{
    std::vector<std::string> scripts;
    if (!check(options) || !collect_scripts(options.scripts, scripts)) return kUsageError;
    const unsigned jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    const std::vector<ScriptTestResult> results = run_all(scripts, options, jobs);
    const size_t passed = size_t(std::count_if(results.begin(), results.end(), [](const auto& r) { return r.passed; }));
    std::cout << passed << " passed, " << results.size() - passed << " failed\n" << std::flush;
    if (!options.junit.empty()) {
        const std::string xml = junit_xml(results);
        try {
            write_file_replacing(options.junit, std::vector<uint8_t>(xml.begin(), xml.end()));
        } catch (const UserFileError& e) {
            fail(std::string("--junit: ") + e.what());
            return kUsageError;
        }
    }
    return passed == results.size() ? 0 : kExpectationFailed;
}

}  // namespace ev40
