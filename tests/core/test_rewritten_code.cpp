// Code the program rewrites runs as rewritten: a store of each width over an instruction the
// core has already translated and run, also once the page has seen enough other stores for
// the engine to check it by a map of where its code lies; and a store over an instruction
// ahead of it in the block that is running, charged as the instructions that ran.
#include <gtest/gtest.h>

#include "../support/arm_code.h"
#include "../support/probe_board.h"

namespace ev40 {
namespace {

using arm_code::kBxLr;
using arm_code::kScratch;

constexpr uint32_t kTarget = kScratch;           // returns the immediate of its first instruction
constexpr uint32_t kStorer = kScratch + 0x100;   // stores r1 at r0 one way, then returns
constexpr uint32_t kData = kScratch + 0x200;     // the same page as the target, no code on it
constexpr uint32_t kMovR0One = 0xe3a00001;       // mov r0, #1
constexpr uint32_t kMovR0Two = 0xe3a00002;       // mov r0, #2

struct RewriteCase {
    const char* name;
    uint32_t store;     // the storing instruction, r1 to [r0]
    uint32_t value;     // what it stores at the target to make the first instruction mov r0, #2
    int other_stores;   // stores to the data beside the code first
};

void PrintTo(const RewriteCase& c, std::ostream* out) { *out << c.name; }

class RewrittenCode : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RewrittenCode, RunsAsTheProgramLeftIt)
{
    const RewriteCase& c = GetParam();
    Board board(test_image("core_probe"), probe_options());
    arm_code::plant(board, kTarget, {kMovR0One, kBxLr});
    arm_code::plant(board, kStorer, {c.store, kBxLr});
    ASSERT_EQ(board.call_address(kTarget, {}, 1000), 1u);

    for (int i = 0; i < c.other_stores; ++i) board.call_address(kStorer, {kData + 4 * uint32_t(i), 0}, 1000);
    ASSERT_EQ(board.call_address(kTarget, {}, 1000), 1u) << "stores beside the code changed what it does";

    board.call_address(kStorer, {kTarget, c.value}, 1000);
    EXPECT_EQ(board.read32(kTarget), kMovR0Two);
    EXPECT_EQ(board.call_address(kTarget, {}, 1000), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, RewrittenCode,
    ::testing::Values(RewriteCase{"word", 0xe5801000, kMovR0Two, 0},              // str r1, [r0]
                      RewriteCase{"byte", 0xe5c01000, 0x02, 0},                   // strb r1, [r0]
                      RewriteCase{"half_word", 0xe1c010b0, 0x0002, 0},            // strh r1, [r0]
                      RewriteCase{"store_multiple", 0xe8800002, kMovR0Two, 0},    // stmia r0, {r1}
                      RewriteCase{"swap", 0xe1002091, kMovR0Two, 0},              // swp r2, r1, [r0]
                      RewriteCase{"word_after_many_stores", 0xe5801000, kMovR0Two, 40},
                      RewriteCase{"byte_after_many_stores", 0xe5c01000, 0x02, 40}),
    [](const auto& info) { return info.param.name; });

// Stores to a page without code take the engine's fast path; code translated there later is
// still caught when a store rewrites it.
TEST(RewrittenCode, OnAPageStoredToBeforeItHeldCode)
{
    Board board(test_image("core_probe"), probe_options());
    constexpr uint32_t kPage = kScratch + 0x4000;  // no code yet, nor in the pages around
    arm_code::plant(board, kStorer, {0xe5801000, kBxLr});  // str r1, [r0]
    for (uint32_t i = 0; i < 8; ++i) board.call_address(kStorer, {kPage + 0x100 + 4 * i, i}, 1000);
    arm_code::plant(board, kPage, {kMovR0One, kBxLr});
    ASSERT_EQ(board.call_address(kPage, {}, 1000), 1u);
    board.call_address(kStorer, {kPage, kMovR0Two}, 1000);
    EXPECT_EQ(board.call_address(kPage, {}, 1000), 2u);
    EXPECT_EQ(board.read32(kPage + 0x100 + 4 * 7), 7u);
}

// str r1, [r0]; `gap` nops; mov r0, #1; bx lr: with r0 at the mov and r1 = mov r0, #2, the
// block rewrites its own instruction `gap` + 1 ahead of the store.
struct AheadCase {
    const char* name;
    unsigned gap;
};

void PrintTo(const AheadCase& c, std::ostream* out) { *out << c.name; }

class RewrittenAhead : public ::testing::TestWithParam<AheadCase> {};

TEST_P(RewrittenAhead, RunsAsRewrittenAndCostsWhatRan)
{
    const unsigned gap = GetParam().gap;
    std::vector<uint32_t> code{0xe5801000};  // str r1, [r0]
    code.insert(code.end(), gap, arm_code::kNop);
    code.insert(code.end(), {kMovR0One, kBxLr});
    const uint32_t target = kTarget + 4 * (1 + gap);
    const auto cycles_of_call = [&](uint32_t store_to) {
        Board board(test_image("core_probe"), probe_options());
        arm_code::plant(board, kTarget, code);
        const uint64_t before = board.clock().cycles();
        const uint32_t result = board.call_address(kTarget, {store_to, kMovR0Two}, 1000);
        return std::pair{result, board.clock().cycles() - before};
    };
    const auto [rewritten, cycles] = cycles_of_call(target);
    EXPECT_EQ(rewritten, 2u) << "the old instruction ran";
    const auto [untouched, cycles_elsewhere] = cycles_of_call(kData);
    EXPECT_EQ(untouched, 1u);
    EXPECT_EQ(cycles, cycles_elsewhere) << "the same instructions ran, the same store among them";
}

INSTANTIATE_TEST_SUITE_P(InTheRunningBlock, RewrittenAhead,
                         ::testing::Values(AheadCase{"next_instruction", 0}, AheadCase{"second_after", 1},
                                           AheadCase{"third_after", 2}, AheadCase{"far_ahead", 12}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ev40
