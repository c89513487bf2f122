// Fast-forward of waiting loops is invisible: the same results, memory and virtual times as
// running every pass, with or without device events in between.
#include <gtest/gtest.h>

#include "../support/arm_code.h"
#include "probe_board.h"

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

// Loops planted as code, called with one argument: each was once skipped differently from
// running every pass.
struct PlantedLoop {
    const char* name;
    std::vector<uint32_t> code;
    uint32_t argument;
};

void PrintTo(const PlantedLoop& loop, std::ostream* out) { *out << loop.name; }

Outcome run_planted(const PlantedLoop& loop, bool fast_forward)
{
    BoardOptions options = probe_options();
    options.fast_forward = fast_forward;
    Board board(test_image("core_probe"), options);
    arm_code::plant(board, arm_code::kScratch, loop.code);
    const uint64_t before = board.clock().cycles();
    uint32_t result = 0;
    try {
        result = board.call_address(arm_code::kScratch, {loop.argument}, 1u << 24, loop.name);
    } catch (const CallError& e) {
        ADD_FAILURE() << (fast_forward ? "skipping: " : "every pass: ") << e.what();
    }
    return {result, board.clock().cycles() - before, board.read_bytes(0x0c7ff000, 0x100),
            board.cpu().fast_forward().skipped_cycles()};
}

class FastForwardPlanted : public ::testing::TestWithParam<PlantedLoop> {};

TEST_P(FastForwardPlanted, GiveWhatEveryPassGives)
{
    const Outcome exact = run_planted(GetParam(), false);
    const Outcome fast = run_planted(GetParam(), true);
    EXPECT_EQ(fast.result, exact.result);
    EXPECT_EQ(fast.cycles, exact.cycles);
    EXPECT_EQ(fast.stack, exact.stack);
}

INSTANTIATE_TEST_SUITE_P(
    Regressions, FastForwardPlanted,
    ::testing::Values(
        // The compare's other operand is reloaded after the compare from a word the pass
        // then lowers: the compare sees the value of the pass before, not the one the pass
        // ends with, so the exit comes at 10000 passes where the pass-end values never meet.
        PlantedLoop{"operand_reloaded_after_compare",
                    {0xe24dd008,  // sub sp, sp, #8
                     0xe58d0004,  // str r0, [sp, #4]
                     0xe1a03000,  // mov r3, r0
                     0xe3a02000,  // mov r2, #0
                     0xe3a01000,  // mov r1, #0
                     0xe2822001,  // 1: add r2, r2, #1
                     0xe1520001,  // cmp r2, r1
                     0xe59d1004,  // ldr r1, [sp, #4]
                     0xe2433001,  // sub r3, r3, #1
                     0xe58d3004,  // str r3, [sp, #4]
                     0x1afffff9,  // bne 1b
                     0xe1a00002,  // mov r0, r2
                     0xe28dd008,  // add sp, sp, #8
                     arm_code::kBxLr},
                    19998}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ev40
