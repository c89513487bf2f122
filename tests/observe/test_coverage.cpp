// Line coverage: the counts of a small program whose passes are known, the same counts with and
// without fast-forward (its skipped passes count as run), beside the profiler, and the lcov
// tracefile as it is written.
#include <gtest/gtest.h>

#include <string>

#include "../support/probe_board.h"
#include "harness/firmware_test.h"
#include "observe/coverage.h"
#include "observe/profiler.h"

namespace ev40 {
namespace {

const std::string kHelloSource = std::string(EV40_SOURCE_DIR) + "/tests/images/hello_uart.S";

CoverageData covered(const std::string& image, bool fast_forward, double seconds, BoardOptions options = probe_options())
{
    options.fast_forward = fast_forward;
    Board board(image, options);
    Coverage coverage(board);
    board.run(RunLimits{seconds});
    return coverage.finish();
}

// hello_uart.S prints 25 characters, each after a wait for the transmitter, then waits for the
// last bit and returns.
TEST(Coverage, CountsEachLineAsOftenAsItRan)
{
    const CoverageData data = covered(test_image("hello_uart"), true, 1);
    ASSERT_EQ(data.files.count(kHelloSource), 1u);
    const std::map<uint32_t, uint64_t>& lines = data.files.at(kHelloSource).lines;
    EXPECT_EQ(lines.at(9), 1u);   // the set-up, once
    EXPECT_EQ(lines.at(15), 26u); // a character is read 26 times: 25 and the NUL
    EXPECT_EQ(lines.at(21), 25u); // and 25 are sent
    EXPECT_GT(lines.at(18), 25u); // the transmitter was busy at some of them
    EXPECT_EQ(lines.at(26), 1u);  // main returns once
    EXPECT_EQ(lines.size(), 19u);  // the instructions' lines, none of the data's
}

struct Run {
    const char* name;
    std::string image;
    double seconds;
    bool pictures;
};

class CoverageOfSkippedPasses : public ::testing::TestWithParam<Run> {};

// Fast-forward is invisible to coverage: what it skipped counts as run.
TEST_P(CoverageOfSkippedPasses, IsTheSameWithAndWithoutExact)
{
    BoardOptions options = probe_options();
    options.load_pictures = GetParam().pictures;
    const CoverageData fast = covered(GetParam().image, true, GetParam().seconds, options);
    const CoverageData exact = covered(GetParam().image, false, GetParam().seconds, options);
    ASSERT_EQ(fast.files.size(), exact.files.size());
    uint64_t executed = 0;
    for (const auto& [path, file] : exact.files) {
        EXPECT_EQ(fast.files.at(path).lines, file.lines) << path;
        for (const auto& [name, f] : file.functions) EXPECT_EQ(fast.files.at(path).functions.at(name).count, f.count) << name;
        for (const auto& [line, count] : file.lines) executed += count;
    }
    EXPECT_GT(executed, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, CoverageOfSkippedPasses,
    ::testing::Values(Run{"PlainImage", test_image("hello_uart"), 1, false},
                      Run{"TimerInterrupts", test_image("timer0_irq"), 0.2, false},
                      // The banner, the calibration's first mark and its wait for a touch.
                      Run{"PhotoFrameBooting", firmware_elf_path(), 3, true}),
    [](const auto& info) { return std::string(info.param.name); });

// With the profiler on the same board, each reader sees every block.
TEST(Coverage, CountsBesideTheProfiler)
{
    const CoverageData alone = covered(test_image("hello_uart"), true, 1);
    Board board(test_image("hello_uart"), probe_options());
    const uint64_t start = board.clock().cycles();
    Profiler profiler(board);
    Coverage coverage(board);
    board.run(RunLimits{1});
    const CoverageData both = coverage.finish();
    const Profile profile = profiler.finish();
    EXPECT_EQ(both.files.at(kHelloSource).lines, alone.files.at(kHelloSource).lines);
    EXPECT_EQ(profile.total_cycles, board.clock().cycles() - start);
}

TEST(LcovTracefile, WritesEachFileOnThisMachineAsARecord)
{
    CoverageData data;
    CoverageData::File& file = data.files[kHelloSource];
    file.lines = {{7, 1}, {13, 26}, {30, 0}};
    file.functions["main"] = {7, 1};
    file.functions["unused"] = {30, 0};
    data.files["/nonexistent/libc/printf.c"].lines = {{1, 5}};
    EXPECT_EQ(lcov_tracefile(data, "hello uart.elf"),
              "TN:hello_uart_elf\nSF:" + kHelloSource +
                  "\nFN:7,main\nFN:30,unused\nFNDA:1,main\nFNDA:0,unused\nFNF:2\nFNH:1\n"
                  "DA:7,1\nDA:13,26\nDA:30,0\nLF:3\nLH:2\nend_of_record\n");
}

TEST(CoverageData, MergingAddsTheCountsOfEachLine)
{
    CoverageData a, b;
    a.files["x.c"].lines = {{1, 2}, {2, 0}};
    a.files["x.c"].functions["f"] = {1, 1};
    b.files["x.c"].lines = {{1, 3}, {3, 4}};
    b.files["x.c"].functions["f"] = {1, 2};
    b.files["y.c"].lines = {{9, 1}};
    a.merge(b);
    EXPECT_EQ(a.files["x.c"].lines, (std::map<uint32_t, uint64_t>{{1, 5}, {2, 0}, {3, 4}}));
    EXPECT_EQ(a.files["x.c"].functions["f"].count, 3u);
    EXPECT_EQ(a.files["y.c"].lines.at(9), 1u);
}

}  // namespace
}  // namespace ev40
