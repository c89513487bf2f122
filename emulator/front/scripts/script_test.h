// One test script of `ev40 test` on a board of its own: loaded, checked, played to its end,
// and judged. Nothing is printed: the result says it all, so that boards run side by side.
#pragma once

#include <string>
#include <vector>

namespace ev40 {

struct ScriptTestSetup {
    std::string image;          // --image, over the script's own "# image: FILE"
    std::string pictures_dir;   // "" = the sample pictures
    std::string out_dir;        // this script's pictures of screens that differ
    bool update_golden = false;
};

struct ScriptTestResult {
    std::string script;
    bool passed = false;
    std::string failure;        // "FILE:LINE: expected ..., found ...", or why the script could not run
    double virtual_seconds = 0;
    double host_seconds = 0;
    std::vector<std::string> notes;  // what the board reported on the way (a guest's mistakes)
};

// The image a script names on its first line, "# image: FILE", or "".
std::string script_image(const std::string& text);

ScriptTestResult run_script_test(const std::string& script, const ScriptTestSetup& setup);

}  // namespace ev40
