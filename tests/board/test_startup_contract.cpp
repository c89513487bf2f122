// The state in which the board's ROM stand-in enters main, row by row as the README's "The
// board's start-up contract" states it. The routing of each exception and interrupt through the
// handler table, the stacks of the other start modes, the table's contents and the loader's
// checks have tests of their own (test_exceptions, test_faults_handlers, test_board).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "../support/probe_board.h"
#include "board/board.h"
#include "chip_addresses.h"
#include "core/clock.h"
#include "rom/rom_layout.h"

namespace ev40 {
namespace {

namespace ca = chip_addresses;

// entry_state's main leaves r0-r14 below the stack and the CPSR below them.
constexpr uint32_t kSavedCpsr = SVCSTACK - 64;
uint32_t saved_register(Board& board, unsigned n) { return board.read32(SVCSTACK - 60 + 4 * n); }

struct StateRow {
    std::string name;
    std::function<uint32_t(Board&)> read;
    uint32_t expected;
};

StateRow reg(const std::string& name, uint32_t address, uint32_t expected)
{
    return {name, [address](Board& board) { return board.bus().cpu_read(address, 4); }, expected};
}

class StateAtMain : public ::testing::TestWithParam<StateRow> {};

// main has run and returned; it touched nothing but its stack.
TEST_P(StateAtMain, IsAsTheReadmeStates)
{
    Board board(test_image("entry_state"), probe_options());
    ASSERT_EQ(board.run().outcome, Outcome::MainReturned);
    EXPECT_EQ(GetParam().read(board), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Contract, StateAtMain,
    ::testing::Values(
        // supervisor mode, ARM state, IRQ and FIQ masked
        StateRow{"CpsrControlByte", [](Board& b) { return b.read32(kSavedCpsr) & 0xff; }, 0xd3},
        StateRow{"StackPointerAtTheSupervisorTop", [](Board& b) { return saved_register(b, 13); }, SVCSTACK},
        StateRow{"ReturnIntoTheRom", [](Board& b) { return saved_register(b, 14); }, ROM_MAIN_RETURN},
        StateRow{"MclkIsTheCrystal", [](Board& b) { return b.clock().mclk_hz(); }, 8'000'000},
        reg("PllconAtReset", ca::PLLCON, 0x00038080), reg("ClkconEveryClockOn", ca::CLKCON, 0x7ff8),
        reg("ClkslowAtReset", ca::CLKSLOW, 0x9), reg("LocktimeAtReset", ca::LOCKTIME, 0xfff),
        reg("WtconRunningWithReset", ca::WTCON, 0x8021), reg("WtdatAtReset", ca::WTDAT, 0x8000),
        reg("IntconNonVectoredLinesOff", ca::INTCON, 0x7), reg("IntmodEveryIrq", ca::INTMOD, 0),
        reg("IntmskEverythingMasked", ca::INTMSK, 0x07ffffff), reg("IntpndNothingPending", ca::INTPND, 0),
        reg("SyscfgCacheOff", ca::SYSCFG, 0x1), reg("BwsconAtReset", ca::BWSCON, 0),
        reg("Bankcon6AtReset", ca::BANKCON6, 0x18008), reg("RefreshAtReset", ca::REFRESH, 0xac0000),
        reg("PconbEveryPinItsFunction", ca::PCONB, 0x7ff), reg("PdatbHigh", ca::PDATB, 0x7ff),
        reg("PconeInputs", ca::PCONE, 0), reg("PcongInputs", ca::PCONG, 0)),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ev40
