// The internal SRAM and the cache on the board: how much of the 8 KB each SYSCFG cache mode
// leaves as SRAM, what a loop costs with the cache and the write buffer on against off, lines
// filled on their first use and again after a flush, and the cache's state in a save state.
#include <gtest/gtest.h>

#include <string>

#include "../support/probe_board.h"
#include "devices/ports.h"
#include "devices/system_regs.h"

namespace ev40 {
namespace {

constexpr uint32_t kSram = 0x10000000;
constexpr uint32_t kCacheOff = 0x0, kHalfCache = 0x2, kFullCache = 0x6, kWriteBuffer = 0x8;

class CacheBoard : public ::testing::Test {
protected:
    Board board{test_image("cache_timing"), probe_options()};

    uint64_t cycles_of(const std::string& function, uint32_t a0, uint32_t a1)
    {
        const uint64_t before = board.clock().cycles();
        board.call(function, a0, a1);
        return board.clock().cycles() - before;
    }
    // What one more pass of the loop costs, once its lines are in: the difference of two runs.
    uint64_t per_pass(const std::string& function, uint32_t address)
    {
        cycles_of(function, address, 100);
        const uint64_t few = cycles_of(function, address, 100), many = cycles_of(function, address, 300);
        return (many - few) / 200;
    }
    uint32_t buffer() const { return board.symbol("buffer"); }
};

struct SramCase {
    const char* name;
    uint32_t syscfg;
    uint32_t first, end;  // the SRAM left: [first, end) of the 8 KB
};

class SramSize : public CacheBoard, public ::testing::WithParamInterface<SramCase> {};

TEST_P(SramSize, IsWhatTheCacheModeLeaves)
{
    const SramCase& c = GetParam();
    board.call("set_syscfg", c.syscfg);
    for (uint32_t offset : {0x0u, 0xffcu, 0x1000u, 0x1ffcu}) {
        const uint32_t address = kSram + offset;
        SCOPED_TRACE(hex32(address));
        if (offset >= c.first && offset < c.end) {
            board.call("store_word", address, 0x5a000000u | offset);
            EXPECT_EQ(board.call("load_word", address), 0x5a000000u | offset);
            EXPECT_EQ(board.read32(address), 0x5a000000u | offset);
        } else {
            try {
                board.call("load_word", address);
                ADD_FAILURE() << "the cache's part of the SRAM answered";
            } catch (const CallError& e) {
                EXPECT_NE(std::string(e.what()).find("the cache takes this part of the internal SRAM"),
                          std::string::npos)
                    << e.what();
            }
            return;  // the run has ended
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SramSize,
                         ::testing::Values(SramCase{"cache_off_8k_sram", kCacheOff, 0, 0x2000},
                                           SramCase{"half_cache_4k_sram", kHalfCache, 0x1000, 0x2000},
                                           SramCase{"full_cache_no_sram", kFullCache, 0x2000, 0x2000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CacheBoard, CodeInTheSramRunsAtOneCycleAnAccess)
{
    // subs and a taken bne copied into the SRAM: 1S, then 2S+1N, each one cycle.
    board.write32(kSram, 0xe2511001);      // subs r1, r1, #1
    board.write32(kSram + 4, 0x1afffffd);  // bne kSram
    board.write32(kSram + 8, 0xe12fff1e);  // bx lr
    board.cpu().invalidate_code(kSram, 12);
    auto cost = [&](uint32_t n) {
        const uint64_t before = board.clock().cycles();
        board.call_address(kSram, {0, n}, Board::kDefaultCallBudget);
        return board.clock().cycles() - before;
    };
    EXPECT_EQ(cost(300) - cost(100), 200u * 4);
}

struct LoopCase {
    const char* name;
    const char* function;
    uint32_t syscfg;
    bool non_cacheable_buffer;  // NCACHBE0 over the buffer
    uint64_t cycles;            // a pass
};

class LoopTiming : public CacheBoard, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopTiming, IsWhatTheCacheAndTheBufferMakeIt)
{
    const LoopCase& c = GetParam();
    if (c.non_cacheable_buffer) {
        const uint32_t block = buffer() >> 12;
        board.call("set_noncacheable", (block + 3) << 16 | block);
    }
    board.call("set_syscfg", c.syscfg);
    EXPECT_EQ(per_pass(c.function, buffer()), c.cycles);
    EXPECT_TRUE(board.diagnostics().reports().empty()) << board.diagnostics().reports().front().format();
}

// Each pass in MCLK cycles, the instructions' S, N and I from cycle_cost.h. Cache off: code
// and data in the 16-bit SDRAM (S 2, N 4). Cache on: hits cost one cycle; an uncached data
// access N 4 or, after the one before it in memory, S 2; a buffered store one, the buffer
// writing it in N or S.
INSTANTIATE_TEST_SUITE_P(
    Loops, LoopTiming,
    ::testing::Values(
        // subs 1S, bne 2S+1N
        LoopCase{"code_cache_off", "code_loop", kCacheOff, false, 2 + 8},
        LoopCase{"code_cache_on", "code_loop", kFullCache, false, 1 + 3},
        LoopCase{"code_half_cache", "code_loop", kHalfCache, false, 1 + 3},
        // two ldr 1S+1N+1I, subs, bne
        LoopCase{"reads_cache_off", "read_loop", kCacheOff, false, 2 * 7 + 2 + 8},
        LoopCase{"reads_cache_on", "read_loop", kFullCache, false, 2 * 3 + 1 + 3},
        LoopCase{"reads_non_cacheable", "read_loop", kFullCache, true, (1 + 4 + 1) + (1 + 2 + 1) + 1 + 3},
        // str 2N (its fetch, its write), subs, bne
        LoopCase{"store_cache_off", "store_loop", kCacheOff, false, 8 + 2 + 8},
        LoopCase{"store_cache_on_no_buffer", "store_loop", kFullCache, false, (1 + 4) + 1 + 3},
        LoopCase{"store_cache_on_buffered", "store_loop", kFullCache | kWriteBuffer, false, (1 + 1) + 1 + 3},
        LoopCase{"store_buffer_alone", "store_loop", kCacheOff | kWriteBuffer, false, (4 + 1) + 2 + 8},
        LoopCase{"store_buffer_non_cacheable", "store_loop", kFullCache | kWriteBuffer, true, (1 + 4) + 1 + 3},
        // stmia of eight words, (n-1)S+2N: the write buffer fills and the pass waits for its
        // eight sequential writes (8 x S 2), not for the core's 13 cycles
        LoopCase{"burst_cache_off", "burst_loop", kCacheOff, false, 22 + 2 + 8},
        LoopCase{"burst_cache_on_no_buffer", "burst_loop", kFullCache, false, (1 + 8 * 2) + 1 + 3},
        LoopCase{"burst_buffered", "burst_loop", kFullCache | kWriteBuffer, false, 8 * 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CacheBoard, LinesAreFilledOnTheirFirstUseAndAgainAfterAFlush)
{
    board.call("set_syscfg", kFullCache);
    const uint64_t first = cycles_of("read_loop", buffer(), 10), again = cycles_of("read_loop", buffer(), 10);
    EXPECT_GT(first, again);
    EXPECT_EQ((first - again) % 9, 0u) << "each line filled costs N + 3S instead of a hit";
    board.call("flush_cache");
    const uint64_t flushed = cycles_of("read_loop", buffer(), 10);
    EXPECT_GT(flushed, again) << "after a flush the loop fills its lines again";
    EXPECT_EQ((flushed - again) % 9, 0u);
    EXPECT_EQ(cycles_of("read_loop", buffer(), 10), again);
}

TEST_F(CacheBoard, ASavedStateKeepsTheSramAndTheCachedLines)
{
    board.call("set_syscfg", kHalfCache);
    board.call("store_word", kSram + 0x1800, 0x12345678);
    cycles_of("read_loop", buffer(), 10);
    const std::vector<uint8_t> state = board.save_state();
    const uint64_t warm = cycles_of("read_loop", buffer(), 10);

    Board other(test_image("cache_timing"), probe_options());
    other.load_state(state);
    EXPECT_EQ(other.read32(kSram + 0x1800), 0x12345678u);
    const uint64_t before = other.clock().cycles();
    other.call("read_loop", buffer(), 10);
    EXPECT_EQ(other.clock().cycles() - before, warm) << "the lines cached before the save are cached after the load";
    EXPECT_THROW(other.call("load_word", kSram), CallError) << "and the cache mode with them";
}

// The cache turned on while fast-forward follows a polling loop: the first passes after it
// fill the loop's lines and cost more than those after them, which a skip must not take for
// the pass to repeat.
TEST(CacheFastForward, APollingLoopSkippedAcrossTheCacheTurnedOnEndsAsRunPassByPass)
{
    uint64_t ends[2] = {}, skipped = 0;
    for (const bool fast_forward : {false, true}) {
        BoardOptions options = probe_options();
        options.fast_forward = fast_forward;
        Board board(test_image("cache_timing"), options);
        board.devices().ports().drive_input(Port::G, 0, true);
        Event cache_on("cache on", 0, [&](uint64_t) {
            board.devices().system_config().write(0x00, kFullCache | kWriteBuffer, 4);
        });
        Event pin_low("PG0 low", 0, [&](uint64_t) { board.devices().ports().drive_input(Port::G, 0, false); });
        const uint64_t start = board.clock().cycles();
        board.scheduler().schedule_at(cache_on, start + 500'000);
        board.scheduler().schedule_at(pin_low, start + 3'000'000);
        board.call("wait_while_pg0_high");
        ASSERT_TRUE(board.bus().cache().on());
        ends[fast_forward] = board.clock().cycles();
        if (fast_forward) skipped = board.cpu().fast_forward().skipped_cycles();
    }
    EXPECT_GT(skipped, 2'000'000u) << "the comparison means something only if most of the wait was skipped";
    EXPECT_EQ(ends[true], ends[false]);
}

TEST(CacheMain, TimesTheLoopFasterWithTheCacheOn)
{
    Board board(test_image("cache_timing"), probe_options());
    const RunResult r = board.run();
    ASSERT_EQ(r.outcome, Outcome::MainReturned) << r.message;
    const uint32_t off = r.return_value >> 16, on = r.return_value & 0xffff;
    // 500 passes of 24 and of 10 cycles, timer 4 at MCLK/2, with the timer's own start and
    // stop, and the cache's first fills, on top.
    EXPECT_NEAR(off, 500 * 24 / 2, 40);
    EXPECT_NEAR(on, 500 * 10 / 2, 50);
    EXPECT_NEAR(double(off) / on, 2.4, 0.05);
}

}  // namespace
}  // namespace ev40
