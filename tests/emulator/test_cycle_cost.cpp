// The cycle class each kind of ARM instruction is charged, one case per branch of the decoder.
#include <gtest/gtest.h>

#include "core/cycle_cost.h"

namespace ev40 {
namespace {

// The expected costs are written as sums of these, so the table checks which cycles an instruction
// is charged for and follows the constants if their values change.
constexpr uint32_t S = CycleTiming::kSequential;
constexpr uint32_t N = CycleTiming::kNonSequential;
constexpr uint32_t I = CycleTiming::kInternal;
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

}  // namespace
}  // namespace ev40
