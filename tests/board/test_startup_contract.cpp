// The state in which the board's ROM stand-in enters a program, row by row as the README's "The
// board's start-up contract" states it: at main when it is first, as the photo frame is linked,
// and at the image's entry point otherwise, as the SDK's _start is entered. The routing of each
// exception and interrupt through the handler table, the stacks of the other start modes, the
// table's contents and the loader's checks have tests of their own (test_exceptions,
// test_faults_handlers, test_board); how the SDK's programs end, tests/sdk.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>

#include "../support/probe_board.h"
#include "board/board.h"
#include "chip_addresses.h"
#include "core/clock.h"
#include "rom/rom_layout.h"

namespace ev40 {
namespace {

namespace ca = chip_addresses;

// entry_state's probe leaves r0-r14 below the stack and the CPSR below them.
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

const StateRow kStateRows[] = {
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
    reg("PconeInputs", ca::PCONE, 0), reg("PcongInputs", ca::PCONG, 0)};

// The same probe as main, first in its image, and as the entry point of an image without main.
struct Entry {
    std::string name;
    std::string image;
};
const Entry kEntries[] = {{"Main", "entry_state"}, {"EntryPoint", "entry_state_at_entry"}};

class StateAtEntry : public ::testing::TestWithParam<std::tuple<Entry, StateRow>> {};

// The probe has run and returned; it touched nothing but its stack.
TEST_P(StateAtEntry, IsAsTheReadmeStates)
{
    const auto& [entry, row] = GetParam();
    Board board(test_image(entry.image), probe_options());
    ASSERT_EQ(board.run().outcome, Outcome::MainReturned);
    EXPECT_EQ(row.read(board), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Contract, StateAtEntry,
                         ::testing::Combine(::testing::ValuesIn(kEntries), ::testing::ValuesIn(kStateRows)),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace ev40
