// What a polling pass computes from the value of its register read, and whether a range of
// values can send it another way: every "it cannot" is checked by replaying the pass with each
// value of the range.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "../support/arm_code.h"
#include "core/fast_forward/pass_replay.h"
#include "core/fast_forward/read_slice.h"

namespace ev40 {
namespace {

using arm_code::branch;
using arm_code::data_imm;
using arm_code::data_reg;
using arm_code::kAdd, arm_code::kAnd, arm_code::kBic, arm_code::kCmp, arm_code::kEor, arm_code::kMov, arm_code::kMvn,
    arm_code::kOrr, arm_code::kRsb, arm_code::kSub, arm_code::kTeq, arm_code::kTst;

constexpr uint32_t kHead = 0x0c000000;      // the pass, one block ending in the branch back
constexpr uint32_t kRam = 0x0c000000, kRamSize = 0x2000;
constexpr uint32_t kRegister = 0x01e80018;  // the register it polls, in r2
constexpr uint32_t kMask = 0x000fffff;      // in r0

// The read into r3: ldr, ldrh, ldrsh, ldrb, ldrsb r3, [r2].
constexpr uint32_t kLdr = 0xe5923000, kLdrh = 0xe1d230b0, kLdrsh = 0xe1d230f0, kLdrb = 0xe5d23000,
                   kLdrsb = 0xe1d230d0;
constexpr uint32_t kStrR3Stack = 0xe50d3004;  // str r3, [sp, #-4]
constexpr uint32_t kEq = 0x0, kNe = 0x1, kCc = 0x3, kHi = 0x8, kGt = 0xc, kLt = 0xb, kLs = 0x9;
constexpr uint32_t kLsl = 0, kLsr = 1;
uint32_t shift(uint32_t type, uint32_t amount) { return amount << 3 | type << 1; }

unsigned read_size(uint32_t load)
{
    if (load == kLdr) return 4;
    return load == kLdrb || load == kLdrsb ? 1 : 2;
}

class Pass {
public:
    Pass(std::vector<uint32_t> code, uint32_t r5 = 0)
        : replay_({{kHead, uint32_t(4 * code.size())}}, code, [this](uint32_t a, void* out, uint32_t n) { return peek(a, out, n); },
                  [](uint32_t a, uint32_t n) { return a >= kRam && a + n <= kRam + kRamSize; }),
          size_(read_size(code[0]))
    {
        std::memset(ram_, 0, sizeof ram_);
        start_[0] = kMask;
        start_[2] = kRegister;
        start_[5] = r5;
        start_[13] = kRam + kRamSize;
        start_[15] = kHead;
        start_[16] = 0x13;
    }

    PassReplay::Outcome run(uint32_t value)
    {
        uint32_t regs[17];
        std::memcpy(regs, start_, sizeof regs);
        const PassReplay::Outcome outcome = replay_.run(regs, {{kRegister, size_, value}});
        replay_.forget_stores();
        return outcome;
    }

    bool trace(uint32_t value, ReadSlice& slice)
    {
        uint32_t regs[17];
        std::memcpy(regs, start_, sizeof regs);
        replay_.trace(regs, {{kRegister, size_, value}}, slice);
        replay_.forget_stores();
        return slice.followed;
    }

    // Whether every value of [low, high] makes the pass come back to its head: all of them in a
    // range of up to 4096, else 4096 spread over it with its ends.
    ::testing::AssertionResult every_value_repeats(uint32_t low, uint32_t high)
    {
        constexpr uint64_t kValues = 4096;
        const uint64_t width = uint64_t(high) - low, step = width < kValues ? 1 : width / kValues;
        for (uint64_t v = low; v <= high; v += step)
            if (run(uint32_t(v)) != PassReplay::Outcome::Repeats)
                return ::testing::AssertionFailure() << "the pass leaves with 0x" << arm_code::hex(uint32_t(v));
        if (run(high) != PassReplay::Outcome::Repeats)
            return ::testing::AssertionFailure() << "the pass leaves with 0x" << arm_code::hex(high);
        return ::testing::AssertionSuccess();
    }

private:
    bool peek(uint32_t address, void* out, uint32_t n) const
    {
        if (address < kRam || address + n > kRam + kRamSize) return false;
        std::memcpy(out, ram_ + (address - kRam), n);
        return true;
    }

    PassReplay replay_;
    unsigned size_;
    uint8_t ram_[kRamSize];
    uint32_t start_[17] = {};
};

enum class Expect { Holds, CannotTell, NotFollowed };

struct SliceCase {
    const char* name;
    std::vector<uint32_t> code;  // the read first; the branch back is added
    uint32_t condition;          // of that branch
    ValueRange range;
    Expect expect;
    uint32_t r5 = 0;
};

std::vector<uint32_t> with_branch(std::vector<uint32_t> code, uint32_t condition)
{
    code.push_back(branch(condition, code.size(), 0));
    return code;
}

class ReadSlices : public ::testing::TestWithParam<SliceCase> {};

TEST_P(ReadSlices, TellOnlyWhatEveryValueOfTheRangeDoes)
{
    const SliceCase& c = GetParam();
    Pass pass(with_branch(c.code, c.condition), c.r5);
    ReadSlice slice;
    // Traced with an end of the range the pass repeats with.
    const bool followed = pass.trace(c.range.low, slice) || pass.trace(c.range.high, slice);
    ASSERT_EQ(followed, c.expect != Expect::NotFollowed);
    if (!followed) return;
    const bool holds = slice_holds(slice, {c.range});
    EXPECT_EQ(holds, c.expect == Expect::Holds);
    if (holds) EXPECT_TRUE(pass.every_value_repeats(c.range.low, c.range.high));
    else EXPECT_FALSE(pass.every_value_repeats(c.range.low, c.range.high)) << "a range it could have told";
}

const uint32_t kTstMask = data_reg(kTst, true, 0, 3, 0);  // tst r3, r0

INSTANTIATE_TEST_SUITE_P(
    Shapes, ReadSlices,
    ::testing::Values(
        SliceCase{"count_masked_by_a_register_not_yet_zero", {kLdr, kTstMask}, kNe, {0x28000001, 0x28000060}, Expect::Holds},
        SliceCase{"count_masked_reaching_zero", {kLdr, kTstMask}, kNe, {0x280fff00, 0x28100010}, Expect::CannotTell},
        SliceCase{"count_shifted_out_of_the_mode_bits", {kLdr, data_reg(kMov, true, 3, 0, 3, shift(kLsl, 12))}, kNe,
                  {0x28000001, 0x28000400}, Expect::Holds},
        SliceCase{"count_shifted_reaching_zero", {kLdr, data_reg(kMov, true, 3, 0, 3, shift(kLsl, 12))}, kNe,
                  {0x280fff00, 0x28100010}, Expect::CannotTell},
        SliceCase{"source_address_below_a_limit", {kLdr, data_imm(kCmp, true, 0, 3, 0xc2, 6)}, kLs,
                  {0x0c100000, 0x0c1000ff}, Expect::Holds},
        SliceCase{"unsigned_above", {kLdr, data_imm(kCmp, true, 0, 3, 0x10)}, kHi, {0x11, 0x400}, Expect::Holds},
        SliceCase{"unsigned_at_most_crossing_the_limit", {kLdr, data_imm(kCmp, true, 0, 3, 0x10)}, kLs, {5, 0x11},
                  Expect::CannotTell},
        SliceCase{"signed_half_word_above_zero", {kLdrsh, data_imm(kCmp, true, 0, 3, 0)}, kGt, {1, 0x7fff}, Expect::Holds},
        SliceCase{"signed_half_word_turning_negative", {kLdrsh, data_imm(kCmp, true, 0, 3, 0)}, kGt, {1, 0x8000},
                  Expect::CannotTell},
        SliceCase{"signed_byte_below_zero", {kLdrsb, data_imm(kCmp, true, 0, 3, 0)}, kLt, {0x80, 0xff}, Expect::Holds},
        SliceCase{"byte_bit_above_the_varying_ones", {kLdrb, data_imm(kAnd, true, 4, 3, 0x10)}, kNe, {0x10, 0x1f},
                  Expect::Holds},
        SliceCase{"bit_among_the_varying_ones", {kLdrh, data_imm(kAnd, true, 4, 3, 0x10)}, kNe, {0x10, 0x30},
                  Expect::CannotTell},
        SliceCase{"cleared_bits_then_compared", {kLdr, data_imm(kBic, false, 4, 3, 0xff), data_imm(kCmp, true, 0, 4, 0x1, 4)},
                  kEq, {0x01000000, 0x010000ff}, Expect::Holds},
        SliceCase{"subtraction_that_never_reaches_zero", {kLdr, data_imm(kSub, true, 4, 3, 5)}, kNe, {6, 100}, Expect::Holds},
        SliceCase{"subtraction_that_always_borrows", {kLdr, data_imm(kSub, true, 4, 3, 5)}, kNe, {0, 4}, Expect::Holds},
        SliceCase{"subtraction_across_zero", {kLdr, data_imm(kSub, true, 4, 3, 5)}, kNe, {0, 10}, Expect::CannotTell},
        SliceCase{"reverse_subtraction_and_add", {kLdrh, data_imm(kRsb, false, 4, 3, 0xff, 8), data_imm(kAdd, true, 4, 4, 1)},
                  kNe, {0, 0xffff}, Expect::Holds},
        SliceCase{"flags_of_an_unfed_compare", {kLdr, data_imm(kMov, false, 4, 0, 0), data_imm(kCmp, true, 0, 4, 0)}, kEq,
                  {0, 0xffffffff}, Expect::Holds},
        SliceCase{"or_and_exclusive_or_keep_the_order",
                  {kLdrb, data_imm(kOrr, false, 4, 3, 0x1, 12), data_imm(kEor, false, 4, 4, 0x2, 12),
                   data_reg(kTeq, true, 0, 4, 0)},
                  kNe, {0, 0xff}, Expect::Holds},
        SliceCase{"shifted_right_to_one_bit", {kLdr, data_reg(kMov, true, 4, 0, 3, shift(kLsr, 31))}, kEq,
                  {0x10, 0x7fffffff}, Expect::Holds},
        SliceCase{"count_is_zero_as_a_boolean",  // rsbs r3, r3, #1; movcc r3, #0; cmp r3, #0
                  {kLdr, data_imm(kRsb, true, 3, 3, 1), data_imm(kMov, false, 3, 0, 0, 0, kCc), data_imm(kCmp, true, 0, 3, 0)},
                  kEq, {2, 30000}, Expect::Holds},
        SliceCase{"count_is_zero_as_a_boolean_reaching_zero",
                  {kLdr, data_imm(kRsb, true, 3, 3, 1), data_imm(kMov, false, 3, 0, 0, 0, kCc), data_imm(kCmp, true, 0, 3, 0)},
                  kEq, {0, 30000}, Expect::CannotTell},
        SliceCase{"move_the_range_decides", {kLdrb, data_imm(kCmp, true, 0, 3, 0x10), data_imm(kMov, false, 3, 0, 0, 0, kHi),
                  data_imm(kCmp, true, 0, 3, 0)}, kEq, {0x11, 0x20}, Expect::Holds},
        SliceCase{"either_value_of_a_move", {kLdrb, data_imm(kTst, true, 0, 3, 1), data_imm(kMov, false, 3, 0, 0, 0, kEq),
                  data_imm(kCmp, true, 0, 3, 1)}, kHi, {2, 3}, Expect::CannotTell},
        SliceCase{"two_branches_on_one_read", {kLdr, data_imm(kTst, true, 0, 3, 4), branch(kNe, 2, 10), data_imm(kCmp, true, 0, 3, 0)},
                  kNe, {8, 11}, Expect::Holds},
        SliceCase{"two_branches_the_first_leaving", {kLdr, data_imm(kTst, true, 0, 3, 4), branch(kNe, 2, 10),
                  data_imm(kCmp, true, 0, 3, 0)}, kNe, {8, 12}, Expect::CannotTell},
        SliceCase{"value_stored_on_the_stack", {kLdr, kStrR3Stack, kTstMask}, kNe, {1, 5}, Expect::NotFollowed},
        SliceCase{"value_left_for_the_next_pass", {kLdr, data_imm(kCmp, true, 0, 5, 0), kTstMask, data_reg(kMov, false, 5, 0, 3)},
                  kNe, {1, 5}, Expect::NotFollowed, 1},
        SliceCase{"conditional_sum_on_the_value", {kLdr, kTstMask, data_imm(kAdd, false, 4, 0, 1, 0, kNe), kTstMask}, kNe,
                  {1, 5}, Expect::NotFollowed}),
    [](const ::testing::TestParamInfo<SliceCase>& info) { return info.param.name; });

// Chains of data processing on the read, ending in a flag-setting step and the branch back,
// over ranges at the edges of the signed and unsigned values: whatever the slice says holds
// must hold for every value, and it must say so often enough to be worth having.
TEST(ReadSlices, WhatTheyTellHoldsForEveryValueOfRandomChains)
{
    std::mt19937 random(20261225);
    const auto below = [&](uint32_t n) { return uint32_t(random() % n); };
    static const uint32_t kEdges[] = {0, 1, 0x7f, 0x80, 0xff, 0x7fff, 0x8000, 0xffff, 0x000fffff, 0x7fffff00,
                                      0x80000000, 0xfffff000, 0xffffff00};
    static const uint32_t kOps[] = {kAnd, kEor, kSub, kRsb, kAdd, kOrr, kMov, kBic, kTst, kTeq, kCmp};
    static const uint32_t kLoads[] = {kLdr, kLdr, kLdrh, kLdrsh, kLdrb, kLdrsb};
    int told = 0, cases = 0;
    for (int n = 0; n < 3000; ++n) {
        std::vector<uint32_t> code{kLoads[below(std::size(kLoads))]};
        const unsigned steps = 1 + below(3);
        for (unsigned i = 0; i < steps; ++i) {
            const uint32_t op = kOps[below(std::size(kOps))];
            const bool last = i + 1 == steps;
            const unsigned rd = op >= kTst && op <= kCmp ? 0 : 3;
            if (!last && below(4) == 0)  // a move of a constant on a condition
                code.push_back(data_imm(below(2) ? kMov : kMvn, false, 3, 0, below(256), below(16), below(14)));
            else if (below(2)) code.push_back(data_imm(op, last || op >= kTst || below(2), rd, 3, below(256), below(16)));
            else code.push_back(data_reg(op, last || op >= kTst || below(2), rd, 3, 0, shift(below(3), below(32))));
        }
        const uint32_t condition = below(14);
        const uint32_t size_mask = code[0] == kLdr ? ~0u : code[0] == kLdrb || code[0] == kLdrsb ? 0xff : 0xffff;
        const uint32_t low = (kEdges[below(std::size(kEdges))] + below(64)) & size_mask;
        const uint32_t high = std::min<uint64_t>(uint64_t(low) + below(300), size_mask);
        Pass pass(with_branch(code, condition));
        ReadSlice slice;
        if (!pass.trace(low, slice)) continue;
        ++cases;
        if (!slice_holds(slice, {{low, uint32_t(high)}})) continue;
        ++told;
        ASSERT_TRUE(pass.every_value_repeats(low, uint32_t(high))) << "case " << n << " over " << low << ".." << high;
    }
    EXPECT_GT(cases, 500);
    EXPECT_GT(told, cases / 4) << "the slice tells too little to be worth tracing";
}

}  // namespace
}  // namespace ev40
