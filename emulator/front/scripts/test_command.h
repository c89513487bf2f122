// `ev40 test`: stylus scripts with expectations as tests, each on a board of its own, several
// boards at once; every script and what it names checked before any runs; one line per
// script, a count, optionally a JUnit report and the lines the scripts covered.
#pragma once

#include <string>
#include <vector>

namespace ev40 {

struct TestOptions {
    std::vector<std::string> scripts;  // files, or directories whose *.script files are taken
    std::string image;                 // for every script, over its own "# image:" line
    std::string pictures_dir;          // "" = the sample pictures
    unsigned jobs = 0;                 // boards at once; 0 = one per core
    std::string junit;                 // JUnit XML file, or ""
    bool update_golden = false;        // write the golden pictures instead of comparing
    std::string out_dir = "out";       // OUT/PATH/ gets the pictures of screens that differ
    std::string shard;                 // "K/N": the K-th of N parts of the scripts, or ""
    double script_timeout = 600;       // host seconds a script may take; 0 = no limit
    std::string coverage;              // lcov tracefile of all the scripts' runs, or ""
    bool semihosting = false;
    std::string semihosting_root;
};

// 0 when every script passed, 1 when one failed, 2 for bad options or files.
int test_command(const TestOptions& options);

}  // namespace ev40
