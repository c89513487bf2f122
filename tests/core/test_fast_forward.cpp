// Fast-forward of waiting loops is invisible: the same results, memory and virtual times as
// running every pass, with or without device events in between.
#include <gtest/gtest.h>

#include <chip_addresses.h>

#include "../support/arm_code.h"
#include "../support/probe_board.h"

namespace ev40 {
namespace {

struct Outcome {
    uint32_t result;
    uint64_t cycles;
    std::vector<uint8_t> stack;
    uint64_t skipped;
};

struct LoopCase {
    const char* function;
    uint32_t argument;
    uint64_t event_period;  // 0: no device events while it runs
};

Outcome run_loop(const LoopCase& c, bool fast_forward)
{
    BoardOptions options = probe_options();
    options.fast_forward = fast_forward;
    Board board(test_image("core_probe"), options);
    struct Periodic {
        Scheduler& scheduler;
        uint64_t period;
        Event event{"periodic", 0, [this](uint64_t late) { scheduler.schedule_in(event, period - late); }};
    } periodic{board.scheduler(), c.event_period};
    if (c.event_period) board.scheduler().schedule_in(periodic.event, c.event_period);
    const uint64_t before = board.clock().cycles();
    const uint32_t result = board.call(c.function, c.argument);
    return {result, board.clock().cycles() - before, board.read_bytes(0x0c7ff000, 0x100),
            board.cpu().fast_forward().skipped_cycles()};
}

class FastForwardLoops : public ::testing::TestWithParam<LoopCase> {};

TEST_P(FastForwardLoops, GiveWhatEveryPassGives)
{
    const Outcome exact = run_loop(GetParam(), false);
    const Outcome fast = run_loop(GetParam(), true);
    EXPECT_EQ(fast.result, exact.result);
    EXPECT_EQ(fast.cycles, exact.cycles);
    EXPECT_EQ(fast.stack, exact.stack);
    EXPECT_EQ(exact.skipped, 0u);
    EXPECT_GT(fast.skipped, exact.cycles / 4) << "most of the loop was skipped";
}

INSTANTIATE_TEST_SUITE_P(
    Probes, FastForwardLoops,
    ::testing::Values(LoopCase{"delay_loop", 200000, 0}, LoopCase{"delay_loop", 200000, 997},
                      LoopCase{"delay_loop", 200000, 100000}, LoopCase{"count_up", 3000000, 0},
                      LoopCase{"count_up", 3000001, 4096}, LoopCase{"count_down_signed", 1000001, 0},
                      LoopCase{"count_down_signed", 1000000, 5000}),
    [](const auto& info) {
        return std::string(info.param.function) + "_" + std::to_string(info.param.event_period);
    });

TEST(FastForwardLoops, ShortLoopsRunAsTheyAre)
{
    for (uint32_t n : {0u, 1u, 2u, 3u, 70u}) {
        const Outcome exact = run_loop({"delay_loop", n, 0}, false);
        const Outcome fast = run_loop({"delay_loop", n, 0}, true);
        EXPECT_EQ(fast.result, exact.result) << n;
        EXPECT_EQ(fast.cycles, exact.cycles) << n;
    }
}

// A loop polling the 7-segment latch reads it as any register: fast-forward sees each read and
// cannot vouch for the next, so every pass runs and reports its read of the write-only latch.
TEST(FastForwardLoops, SeeTheLatchsReads)
{
    constexpr uint32_t kPasses = 500;
    uint64_t cycles[2], warnings[2], skipped = 0;
    for (const bool fast_forward : {false, true}) {
        BoardOptions options = probe_options();
        options.fast_forward = fast_forward;
        Board board(test_image("core_probe"), options);
        const uint64_t before = board.clock().cycles();
        board.call("poll_count", board_addresses::SEGS, kPasses);
        cycles[fast_forward] = board.clock().cycles() - before;
        warnings[fast_forward] = board.diagnostics().count(Report::Severity::Warning);
        skipped = board.cpu().fast_forward().skipped_cycles();
    }
    EXPECT_EQ(cycles[1], cycles[0]);
    EXPECT_EQ(warnings[0], kPasses);
    EXPECT_EQ(warnings[1], kPasses);
    EXPECT_EQ(skipped, 0u);
}

// A loop that reads no register and leaves a different state every pass only computes: it is
// passed over after its second pass, never replayed on the side, and runs as it is.
TEST(FastForwardLoops, LoopsThatOnlyComputeAreNeverReplayed)
{
    using namespace arm_code;
    const std::vector<uint32_t> code{
        data_reg(kEor, false, 1, 1, 1, 1 << 3),  // eor r1, r1, r1, lsl #1
        data_imm(kAdd, false, 1, 1, 1),          // add r1, r1, #1
        data_imm(kSub, true, 0, 0, 1),           // subs r0, r0, #1
        branch(0x1, 3, 0),                       // bne
        data_reg(kMov, false, 0, 0, 1),          // mov r0, r1
        kBxLr};
    uint32_t result[2];
    uint64_t cycles[2];
    for (const bool fast_forward : {false, true}) {
        BoardOptions options = probe_options();
        options.fast_forward = fast_forward;
        Board board(test_image("core_probe"), options);
        plant(board, kScratch, code);
        const uint64_t before = board.clock().cycles();
        result[fast_forward] = board.call_address(kScratch, {200000, 0}, 10'000'000);
        cycles[fast_forward] = board.clock().cycles() - before;
        EXPECT_EQ(board.cpu().fast_forward().replayed_passes(), 0u);
        EXPECT_EQ(board.cpu().fast_forward().skipped_cycles(), 0u);
    }
    EXPECT_EQ(result[1], result[0]);
    EXPECT_EQ(cycles[1], cycles[0]);
}

}  // namespace
}  // namespace ev40
