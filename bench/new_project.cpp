/*
 * Takes a starter project from creation to passing tests through the shell, then records the time
 * and the size of the program. Each repeat starts in an emptied scratch directory. The last
 * repeat's build has to stay there until its ELF image has been read for the section sizes.
 */
#include "new_project.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench_timing.h"
#include "board/elf_image.h"

namespace ev40::bench {

namespace fs = std::filesystem;

namespace {
// The commands of the README, quietly; true when every one succeeded.
bool new_project_to_passing_test(const fs::path& directory)
{
    const std::string ev40 = std::string(EV40_BINARY_DIR) + "/emulator/ev40";
    const std::string commands = "cd " + directory.string() + " && " + ev40 +
                                 " new blinky && cd blinky && make && make test";
    // The parentheses put the whole chain under the redirection, and && stops at the first
    // failure, so status 0 means every command succeeded.
    return std::system(("(" + commands + ") >/dev/null 2>&1").c_str()) == 0;
}
}  // namespace

void measure_new_project(Results& results)
{
    const fs::path scratch = fs::temp_directory_path() / ("ev40_bench_new_" + std::to_string(getpid()));
    const double seconds = best_of(kRepeats, [&] {
        // Cleared before the stopwatch starts, so a repeat neither meets an earlier blinky nor is
        // charged for deleting it.
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        const Stopwatch watch;
        if (!new_project_to_passing_test(scratch)) throw std::runtime_error("ev40 new, make, make test failed in " + scratch.string());
        return watch.seconds();
    });
    results.add_value("sdk.new_project_to_passing_test_s", seconds, "s (ev40 new, make, make test: 4 scenarios)");
    const ElfImage image = ElfImage::load((scratch / "blinky" / "build" / "blinky.elf").string());
    auto size_of = [&](const char* name) {
        const ElfSection* s = image.section(name);
        // A section the image lacks counts as 0 bytes.
        return s ? double(s->size) : 0.0;
    };
    results.add_value("sdk.starter_text_bytes", size_of(".text") + size_of(".rodata"),
                      "bytes (.text + .rodata, printf from newlib-nano)");
    fs::remove_all(scratch);
}

}  // namespace ev40::bench
