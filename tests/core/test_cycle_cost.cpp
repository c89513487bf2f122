// The cycle class each kind of ARM instruction is charged, one case per branch of the decoder,
// and the cache of block costs: what it keys on and what a change of code makes it forget.
#include <gtest/gtest.h>

#include "core/cycle_cost.h"

namespace ev40 {
namespace {

constexpr uint32_t S = CycleTiming::kSequential;
constexpr uint32_t N = CycleTiming::kNonSequential;
constexpr uint32_t I = CycleTiming::kInternal;
// The multiply charge is a fixed amount, because arm_instruction_cycles is given the instruction
// word alone and cannot see the operands.
constexpr uint32_t M = CycleTiming::kMultiplyInternal;

struct CostCase {
    const char* name;
    uint32_t word;
    uint32_t cycles;
};

class ArmCycles : public ::testing::TestWithParam<CostCase> {};

TEST_P(ArmCycles, MatchTheInstructionClass)
{
    EXPECT_EQ(arm_instruction_cycles(GetParam().word), GetParam().cycles) << std::hex << GetParam().word;
}

INSTANTIATE_TEST_SUITE_P(
    Words, ArmCycles,
    ::testing::Values(CostCase{"mov_r0_r1", 0xe1a00001, S},
                      CostCase{"add_shift_by_register", 0xe0810312, S + I},
                      CostCase{"mov_pc_lr", 0xe1a0f00e, 2 * S + N},
                      CostCase{"cmp_with_pc_field_writes_nothing", 0xe350f001, S},
                      CostCase{"mrs", 0xe10f0000, S},
                      CostCase{"msr_register", 0xe129f000, S},
                      CostCase{"msr_immediate", 0xe321f0d3, S},
                      CostCase{"mul", 0xe0000291, S + M},
                      CostCase{"mla", 0xe0203291, S + M + I},
                      CostCase{"umull", 0xe0810392, S + M + I},
                      CostCase{"smlal", 0xe0e10392, S + M + 2 * I},
                      CostCase{"swp", 0xe1020091, S + 2 * N + I},
                      CostCase{"ldrh", 0xe1d100b0, S + N + I},
                      CostCase{"strh", 0xe1c100b0, 2 * N},
                      CostCase{"ldr", 0xe5910000, S + N + I},
                      CostCase{"ldr_pc", 0xe591f000, 2 * S + 2 * N + I},
                      CostCase{"str", 0xe5810000, 2 * N},
                      CostCase{"ldm_three", 0xe890000e, 3 * S + N + I},
                      CostCase{"ldm_with_pc", 0xe8bd8010, 3 * S + 2 * N + I},
                      CostCase{"stm_one", 0xe8800002, 2 * N},
                      CostCase{"stm_three", 0xe880000e, 2 * S + 2 * N},
                      CostCase{"b", 0xea000000, 2 * S + N},
                      CostCase{"bx_lr", 0xe12fff1e, 2 * S + N},
                      CostCase{"swi", 0xef000000, 2 * S + N},
                      CostCase{"coprocessor", 0xee000010, 2 * S + N},
                      CostCase{"undefined", 0xe7f000f0, 2 * S + N}),
    [](const auto& info) { return info.param.name; });

// A block looked up, the code it may have changed forgotten, and a block looked up again:
// whether the second lookup read the code (a miss) or took the cached cost.
struct Block {
    uint32_t address, size;
    bool thumb;
};
struct CacheCase {
    const char* name;
    Block first;
    uint32_t forget_address, forget_length;  // length 0: nothing forgotten
    Block second;
    bool refetched;
};

constexpr uint32_t kCode = 0x0c100000;

class BlockCosts : public ::testing::TestWithParam<CacheCase> {
protected:
    // Static because the cache takes plain functions and hands back the context pointer it was
    // given, here the fixture. That pointer is const, which is why fetches_ is mutable.
    static uint32_t fetch(const void* self, uint32_t, unsigned)
    {
        ++static_cast<const BlockCosts*>(self)->fetches_;
        // The same word serves both states: the Thumb cost is computed from its low half, 0x0001,
        // the ARM cost from all of it.
        return 0xe1a00001;  // mov r0, r1 (as Thumb: lsls r1, r0, #0)
    }
    static bool in_thumb(const void*) { return false; }  // these cases say the state
    BlockCostCache cache_{fetch, in_thumb, this};
    mutable unsigned fetches_ = 0;
};

TEST_P(BlockCosts, MissOnlyForAnotherBlockOrForgottenCode)
{
    const CacheCase& c = GetParam();
    cache_.cost(c.first.address, c.first.size, c.first.thumb);
    if (c.forget_length) cache_.forget(c.forget_address, c.forget_length);
    // Clears the count left by the first lookup, so that a nonzero value afterwards can come only
    // from the second.
    fetches_ = 0;
    const uint32_t cycles = cache_.cost(c.second.address, c.second.size, c.second.thumb);
    EXPECT_EQ(fetches_ != 0, c.refetched);
    // The cost is checked on hits as well as misses. Thumb instructions take 2 bytes and ARM ones
    // 4, so 6 Thumb bytes are charged as three instructions and 12 ARM bytes also as three.
    EXPECT_EQ(cycles, c.second.thumb ? c.second.size / 2 * thumb_instruction_cycles(0x0001)
                                     : c.second.size / 4 * arm_instruction_cycles(0xe1a00001));
}

// The ranges test the edges: 9 bytes from kCode - 8 reach the block's first byte and drop it,
// while 4 bytes from kCode - 4 stop just short and keep it. The large range ends at 0x00100000,
// far below kCode, and still the block is read again: a big forget may drop blocks it does not
// cover.
INSTANTIATE_TEST_SUITE_P(
    Lookups, BlockCosts,
    ::testing::Values(CacheCase{"same_block_hits", {kCode, 8, false}, 0, 0, {kCode, 8, false}, false},
                      CacheCase{"other_size_misses", {kCode, 8, false}, 0, 0, {kCode, 12, false}, true},
                      CacheCase{"thumb_misses_the_arm_block", {kCode, 8, false}, 0, 0, {kCode, 8, true}, true},
                      CacheCase{"arm_misses_the_thumb_block", {kCode, 8, true}, 0, 0, {kCode, 8, false}, true},
                      CacheCase{"forgotten_inside", {kCode, 8, false}, kCode + 4, 4, {kCode, 8, false}, true},
                      CacheCase{"forgotten_from_below", {kCode, 8, false}, kCode - 8, 9, {kCode, 8, false}, true},
                      CacheCase{"kept_after_it", {kCode, 8, false}, kCode + 8, 4, {kCode, 8, false}, false},
                      CacheCase{"kept_before_it", {kCode, 8, false}, kCode - 4, 4, {kCode, 8, false}, false},
                      CacheCase{"forgotten_by_a_large_range", {kCode, 8, false}, 0, 1u << 20, {kCode, 8, false}, true},
                      CacheCase{"thumb_forgotten_inside", {kCode, 6, true}, kCode + 4, 2, {kCode, 6, true}, true},
                      CacheCase{"thumb_kept_after_it", {kCode, 6, true}, kCode + 6, 2, {kCode, 6, true}, false}),
    [](const auto& info) { return info.param.name; });

// The core's state asked for only on a miss: a hit is charged in the state it was filled in.
TEST(BlockCostsProbingState, AskTheCoreOnlyOnAMiss)
{
    struct Core {
        bool thumb = true;
        mutable unsigned asked = 0;
    } core;
    // Without captures these lambdas convert to plain function pointers, so the core has to travel
    // through the context pointer.
    const auto fetch = [](const void*, uint32_t, unsigned) -> uint32_t { return 0xe1a00001; };
    const auto in_thumb = [](const void* c) {
        ++static_cast<const Core*>(c)->asked;
        return static_cast<const Core*>(c)->thumb;
    };
    BlockCostCache cache(fetch, in_thumb, &core);
    // Eight bytes are four Thumb instructions but only two ARM ones, so the two states are charged
    // by different counts.
    const uint32_t thumb_cost = 4 * thumb_instruction_cycles(0x0001);
    EXPECT_EQ(cache.cost_probing_state(kCode, 8), thumb_cost);
    EXPECT_EQ(core.asked, 1u);
    // The state changes with nothing forgotten, so the next lookup is still a hit: it returns the
    // Thumb cost and asked stays at 1.
    core.thumb = false;
    EXPECT_EQ(cache.cost_probing_state(kCode, 8), thumb_cost) << "a hit keeps the state it was filled in";
    EXPECT_EQ(core.asked, 1u);
    // Forgetting the first 4 of the block's 8 bytes drops the whole entry, so the next lookup must
    // ask for the state again and now finds ARM.
    cache.forget(kCode, 4);
    EXPECT_EQ(cache.cost_probing_state(kCode, 8), 2 * arm_instruction_cycles(0xe1a00001));
    EXPECT_EQ(core.asked, 2u);
}

}  // namespace
}  // namespace ev40
