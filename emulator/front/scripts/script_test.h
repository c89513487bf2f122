// One test script of `ev40 test`: read, parsed and checked with everything it names before
// any script runs (prepare), then played on a board of its own and judged (run). Nothing is
// printed: the result says it all, so that boards run side by side.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "board/elf_image.h"
#include "front/scripts/stylus_script.h"
#include "observe/coverage.h"

namespace ev40 {

struct ScriptTestSetup {
    std::string image;          // --image, over the script's own "# image: FILE"
    std::string pictures_dir;   // "" = the sample pictures
    std::string out_dir = "out";  // OUT/PATH/ gets the pictures of screens that differ
    bool update_golden = false;
    double host_limit_seconds = 0;  // a script's host time; 0 = none
    bool coverage = false;      // count the lines each script's run covers
    bool semihosting = false;
    std::string semihosting_root;
};

// A script ready to run: its commands, its image, where its pictures go.
struct ScriptTest {
    std::string script;
    std::vector<StylusCommand> commands;
    std::string image;
    std::string out_dir;
};

struct ScriptTestResult {
    std::string script;
    bool passed = false;
    std::string failure;        // "FILE:LINE: expected ..., found ...", or why the script could not run
    double virtual_seconds = 0;  // where the run ended (or failed)
    double host_seconds = 0;
    std::vector<std::string> notes;  // what the board reported on the way (a guest's mistakes)
    std::string console_tail;   // the console's last lines
};

// The image a script names on its first line, "# image: FILE", or "".
std::string script_image(const std::string& text);
// Where a script's pictures go below OUT: its path relative to the current directory (or from
// the root, when it lies elsewhere), without ".script", so that scripts of one name in two
// folders keep apart.
std::string script_out_dir(const std::string& out, const std::string& script);

// The images already read by earlier scripts, by path.
using ImageCache = std::map<std::string, ElfImage>;
// "" with `test` filled, or the one line that says what is wrong: the script cannot be read
// or parsed, names no image or one that cannot be found or loaded, a golden picture that is
// missing or not a PNG of 320 x 240, a variable the image does not have.
std::string prepare_script_test(const std::string& script, const ScriptTestSetup& setup, ImageCache& images,
                                ScriptTest& test);

// Plays it; with setup.coverage, adds the lines it ran to `coverage` (under `coverage_lock`).
ScriptTestResult run_script_test(const ScriptTest& test, const ScriptTestSetup& setup, CoverageData* coverage = nullptr,
                                 std::mutex* coverage_lock = nullptr);

}  // namespace ev40
