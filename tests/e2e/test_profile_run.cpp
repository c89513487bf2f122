// ev40 run --profile on the photo frame: the calibration, the title page and the album's
// first three packs, profiled into each format at once and read back by the tools that read
// them, every file adding up to the run's cycles as the summary gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/scratch_dir.h"
#include "../support/shell_command.h"

namespace {

using ev40::testing::kEv40;
using ev40::testing::kFirmware;
using ev40::testing::run_shell;

class ProfiledAlbum : public ev40::testing::ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        // One --profile before the image: each takes one file name.
        run_ = run_shell(kEv40 + " run --profile " + path("callgrind.out.album") + " " + kFirmware +
                         " --headless --serial none --script " + EV40_SOURCE_DIR + "/scenarios/first-packs.script --out " +
                         path("out") + " --profile " + path("album.folded") + " --profile " + path("album.json") + " 2>&1");
        const size_t at = run_.text.find("profile: ");
        if (at != std::string::npos) cycles_ = std::stoull(run_.text.substr(at + 9));
    }

    ev40::testing::ShellOutput run_{-1, ""};
    uint64_t cycles_ = 0;
};

// The line of `text` that ends with `end`, or "".
std::string line_ending_with(const std::string& text, const std::string& end)
{
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0) return line;
    return "";
}

// callgrind_annotate's "7,499,383,613 (64.60%)  ...": the cycles and the share.
void cycles_and_share(std::string line, uint64_t& cycles, double& share)
{
    line.erase(std::remove(line.begin(), line.end(), ','), line.end());
    cycles = 0;
    share = 0;
    std::sscanf(line.c_str(), "%" SCNu64 " (%lf%%)", &cycles, &share);
}

TEST_F(ProfiledAlbum, EndsWithTheSummaryOfTheFunctionsWithTheMostCycles)
{
    ASSERT_EQ(run_.status, 0) << run_.text;
    ASSERT_GT(cycles_, 0u) << run_.text;
    std::istringstream in(run_.text);
    std::vector<std::string> functions;
    double shares = 0;
    for (std::string line; std::getline(in, line);) {
        uint64_t cycles = 0, calls = 0;
        double share = 0;
        int name = 0;
        if (std::sscanf(line.c_str(), "ev40: %" SCNu64 " cycles %lf %% %" SCNu64 " calls  %n", &cycles, &share, &calls,
                        &name) == 3 && name > 0) {
            functions.push_back(line.substr(size_t(name)));
            shares += share;
        }
    }
    ASSERT_EQ(functions.size(), 10u) << run_.text;
    EXPECT_LE(shares, 100.1);
    // Waiting for the pen and the delays between packs, then drawing the photos.
    for (const char* expected : {"ts_timeout_getpos", "busy_loop(unsigned int)", "lcd_bmp2photo"})
        EXPECT_NE(std::find(functions.begin(), functions.end(), expected), functions.end()) << expected << run_.text;
}

TEST_F(ProfiledAlbum, CallgrindAnnotateReadsTheRunsCycles)
{
    ASSERT_EQ(run_.status, 0) << run_.text;
    const ev40::testing::ShellOutput annotate = run_shell("callgrind_annotate --inclusive=yes " + path("callgrind.out.album") + " 2>&1");
    ASSERT_EQ(annotate.status, 0) << annotate.text;
    uint64_t cycles = 0;
    double share = 0;
    cycles_and_share(line_ending_with(annotate.text, "PROGRAM TOTALS"), cycles, share);
    EXPECT_EQ(cycles, cycles_) << annotate.text;
    // main holds everything but the ROM's few instructions before it and the interrupts.
    cycles_and_share(line_ending_with(annotate.text, "main.cpp:main"), cycles, share);
    EXPECT_GT(share, 90.0) << annotate.text;
}

TEST_F(ProfiledAlbum, FoldedStacksAddUpToTheRunsCycles)
{
    ASSERT_EQ(run_.status, 0) << run_.text;
    std::ifstream in(path("album.folded"));
    uint64_t sum = 0;
    size_t under_main = 0, lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        const size_t space = line.find_last_of(' ');
        sum += std::stoull(line.substr(space + 1));
        if (line.compare(0, 11, "(rom);main;") == 0) ++under_main;
    }
    EXPECT_EQ(sum, cycles_);
    EXPECT_GT(under_main, lines / 2);
}

// Beside the functions, the LCD's frames and the photo copies of ZDMA0 on tracks of their own.
TEST_F(ProfiledAlbum, ChromeTraceParsesAndItsSpansAddUpToTheRunsCycles)
{
    ASSERT_EQ(run_.status, 0) << run_.text;
    const std::string script =
        "import json, sys\n"
        "trace = json.load(open(sys.argv[1]))\n"
        "spans = [e for e in trace['traceEvents'] if e.get('cat') == 'function']\n"
        "assert all(e['ph'] == 'X' and e['dur'] >= 0 for e in spans)\n"
        "tracks = {e['tid']: e['args']['name'] for e in trace['traceEvents'] if e['name'] == 'thread_name'}\n"
        "devices = [(tracks[e['tid']], e['ph']) for e in trace['traceEvents'] if e.get('cat') == 'device']\n"
        "assert ('LCD', 'i') in devices and ('DMA ZDMA0', 'X') in devices, set(devices)\n"
        "print(sum(e['args']['cycles'] for e in spans), trace['otherData']['total_cycles'])\n";
    std::ofstream(path("sum.py")) << script;
    const ev40::testing::ShellOutput sums = run_shell("python3 " + path("sum.py") + " " + path("album.json") + " 2>&1");
    ASSERT_EQ(sums.status, 0) << sums.text;
    EXPECT_EQ(sums.text, std::to_string(cycles_) + " " + std::to_string(cycles_) + "\n");
}

}  // namespace
