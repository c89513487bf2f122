// Clock and power: the PLL and slow-mode clocks, the lock time, the clock gating of the
// register windows, and the idle mode with its wake-up.
#include <gtest/gtest.h>

#include "board/board.h"
#include "board/board_devices.h"
#include "chip_addresses.h"
#include "device_board.h"
#include "devices/clock_power.h"
#include "devices/interrupts.h"

namespace ev40 {
namespace {

using namespace chip::CLOCK_POWER;
using namespace chip::INTC;

using CP = ClockPower;

// Members are built in declaration order: the board first, then the hook's counter, then the
// devices that use both, and last the references into those devices. Tests call cp and ic directly
// to reach one register block, and go through board.bus where the bus's own behaviour matters,
// such as clock gating.
class ClockPowerTest : public ::testing::Test {
protected:
    test::DeviceBoard board;
    int idle_changes = 0;
    // idle_hooks() runs while the fixture is still being constructed. It only captures this, and
    // idle_changes is declared above, so the counter is already zero whenever the hook is called.
    BoardDevices devices{board.context(), idle_hooks()};
    ClockPower& cp = devices.clock_power();
    InterruptController& ic = devices.interrupts();

    ClockPowerTest() { devices.map(board.bus); }
    BoardHooks idle_hooks()
    {
        BoardHooks hooks;
        hooks.idle_changed = [this] { ++idle_changes; };
        return hooks;
    }
};

// PLLCON's reset value 0x38080 would give 51.2 MHz by the formula below, yet the core starts on
// the 8 MHz crystal: the PLL output is taken up only by a write to PLLCON.
TEST_F(ClockPowerTest, ResetValuesAndTheCrystalClock)
{
    const std::pair<uint32_t, uint32_t> expected[] = {
        {PLLCON.offset, 0x38080}, {CLKCON.offset, 0x7ff8}, {CLKSLOW.offset, 0x9}, {LOCKTIME.offset, 0xfff}};
    for (const auto& [offset, value] : expected) EXPECT_EQ(cp.read(offset, 4), value) << "offset " << offset;
    EXPECT_EQ(board.clock.mclk_hz(), 8'000'000u) << "from the crystal until PLLCON is written";
}

struct PllCase {
    uint32_t pllcon;
    uint32_t hz;
};

class PllSettings : public ClockPowerTest, public ::testing::WithParamInterface<PllCase> {};

// For 0x38021, MDIV is 0x38 = 56, PDIV is 2 and SDIV is 1, so (56 + 8) x 8 MHz / (4 x 2) = 64 MHz.
// The static formula and the clock the write sets are checked apart, as either could go wrong
// alone.
TEST_P(PllSettings, PllconSetsTheMasterClock)
{
    cp.write(PLLCON.offset, GetParam().pllcon, 4);
    EXPECT_EQ(ClockPower::pll_output_hz(GetParam().pllcon), GetParam().hz);
    EXPECT_EQ(board.clock.mclk_hz(), GetParam().hz);
    EXPECT_EQ(cp.read(PLLCON.offset, 4), GetParam().pllcon);
}

// (MDIV + 8) x 8 MHz / ((PDIV + 2) x 2^SDIV)
INSTANTIATE_TEST_SUITE_P(Outputs, PllSettings,
                         ::testing::Values(PllCase{0x38021, 64'000'000}, PllCase{0x38080, 51'200'000},
                                           PllCase{0x48032, 32'000'000}, PllCase{0x34031, 48'000'000},
                                           PllCase{0x00000, 32'000'000}, PllCase{0x28013, 16'000'000}),
                         [](const auto& info) { return "Pllcon" + std::to_string(info.param.pllcon); });

TEST_F(ClockPowerTest, ThePllLockStallsTheCoreForLocktimeCrystalCycles)
{
    cp.write(LOCKTIME.offset, 0xfff, 4);
    const uint64_t cycles = board.clock.cycles(), ps = board.clock.picoseconds();
    // LOCKTIME has to be set before this write, which spends the lock time at once: picoseconds
    // move on by 4095 x 125,000 = 511,875,000, while the cycle count stands still.
    cp.write(PLLCON.offset, 0x38021, 4);
    EXPECT_EQ(board.clock.cycles(), cycles) << "no cycles run while the PLL locks";
    EXPECT_EQ(board.clock.picoseconds() - ps, 0xfffu * 125'000u) << "4095 periods of the 8 MHz crystal";
}

TEST_F(ClockPowerTest, AnOutputAboveTheChipsRatingIsReported)
{
    // MDIV 0x58 = 88, PDIV 2 and SDIV 1: 96 x 8 MHz / 8 = 96 MHz.
    cp.write(PLLCON.offset, 0x58021, 4);  // 96 MHz
    EXPECT_TRUE(board.reported("above the chip's 66 MHz"));
}

struct SlowCase {
    uint32_t clkslow;
    uint32_t hz;
};

class SlowMode : public ClockPowerTest, public ::testing::WithParamInterface<SlowCase> {};

// The PLL is set to 64 MHz first, so a case that stays on the PLL can be told from one running off
// the crystal.
TEST_P(SlowMode, ClkslowSelectsTheSlowClockWhileSlowBitIsSet)
{
    cp.write(PLLCON.offset, 0x38021, 4);
    cp.write(CLKSLOW.offset, GetParam().clkslow, 4);
    EXPECT_EQ(board.clock.mclk_hz(), GetParam().hz);
    EXPECT_EQ(cp.read(CLKSLOW.offset, 4), GetParam().clkslow);
}

// Bit 4 selects the slow clock, and the low four bits divide the crystal by twice their value:
// 0x18 gives 8 MHz / 16 = 500 kHz and 0x3f gives 8 MHz / 30 = 266,666 Hz. A zero divider, 0x10,
// passes the crystal undivided, and 0x08 has bit 4 clear, so the PLL's 64 MHz stays.
INSTANTIATE_TEST_SUITE_P(Values, SlowMode,
                         ::testing::Values(SlowCase{0x08, 64'000'000}, SlowCase{0x18, 500'000}, SlowCase{0x11, 4'000'000},
                                           SlowCase{0x10, 8'000'000}, SlowCase{0x3f, 266'666}),
                         [](const auto& info) { return "Clkslow" + std::to_string(info.param.clkslow); });

TEST_F(ClockPowerTest, AGatedPeripheralIsReportedAndDoesNotAnswer)
{
    constexpr uint32_t kTcntb0 = chip_addresses::TCNTB0;
    board.bus.cpu_write(kTcntb0, 1234, 4);
    cp.write(CLKCON.offset, 0x7ff8 & ~(1u << 3), 4);  // timers off
    board.bus.cpu_write(kTcntb0, 99, 4);
    EXPECT_TRUE(board.reported("PWM timers has its clock switched off"));
    EXPECT_EQ(board.bus.cpu_read(kTcntb0, 4), 0u);
    // This value sets bit 3 again, so the timers' own clock is back and just the bridge is off.
    // The reports are cleared next, so that the one checked below comes from the port access.
    cp.write(CLKCON.offset, 0x7ff8 & ~(1u << 7), 4);  // the peripheral-bus bridge off
    board.diagnostics.clear();
    board.bus.cpu_read(chip_addresses::PCONA, 4);  // behind the bridge
    EXPECT_TRUE(board.reported("I/O ports has its clock switched off"));
    cp.write(CLKCON.offset, 0x7ff8, 4);
    EXPECT_EQ(board.bus.cpu_read(kTcntb0, 4), 1234u) << "the write while gated was lost";
}

// If gating also covered the clock block, a program that wrote 0 to CLKCON could never switch
// anything back on.
TEST_F(ClockPowerTest, TheClockRegistersAnswerWithEveryClockOff)
{
    board.bus.cpu_write(chip_addresses::CLKCON, 0, 4);
    EXPECT_EQ(board.bus.cpu_read(chip_addresses::CLKCON, 4), 0u);
    board.bus.cpu_write(chip_addresses::CLKCON, 0x7ff8, 4);
    EXPECT_EQ(board.bus.cpu_read(chip_addresses::CLKCON, 4), 0x7ff8u);
    EXPECT_TRUE(board.diagnostics.reports().empty());
}

TEST_F(ClockPowerTest, IdleStopsTheCoreUntilAnUnmaskedRequest)
{
    // A set bit masks. Clearing bits 26 and 13 lets TIMER0 through and leaves TIMER1 masked.
    ic.write(INTMSK.offset, 0x07ffffff & ~((1u << 26) | (1u << 13)), 4);
    cp.write(CLKCON.offset, 0x7ffc, 4);
    EXPECT_TRUE(devices.core_idle());
    EXPECT_TRUE(devices.wake_possible());
    EXPECT_EQ(idle_changes, 1);
    ic.request(Interrupt::TIMER1);  // masked
    EXPECT_TRUE(devices.core_idle());
    ic.request(Interrupt::TIMER0);
    EXPECT_FALSE(devices.core_idle());
    // One call on entering idle and one on leaving; the masked TIMER1 request caused none.
    EXPECT_EQ(idle_changes, 2);
    EXPECT_EQ(cp.read(CLKCON.offset, 4), 0x7ffcu) << "the idle bit stays until the program clears it";
}

TEST_F(ClockPowerTest, IdleWithEverySourceMaskedCannotEnd)
{
    // INTMSK is left at its reset value, which masks the sources. 0x7ffc is the reset value of
    // CLKCON plus bit 2, the idle bit.
    cp.write(CLKCON.offset, 0x7ffc, 4);
    EXPECT_TRUE(devices.core_idle());
    EXPECT_FALSE(devices.wake_possible());
}

TEST_F(ClockPowerTest, IdleWithARequestAlreadyPendingDoesNotStop)
{
    ic.write(INTMSK.offset, 0x07ffffff & ~((1u << 26) | (1u << 13)), 4);
    ic.request(Interrupt::TIMER0);
    // The request comes before the idle bit here, so no later event would be needed to wake the
    // core.
    cp.write(CLKCON.offset, 0x7ffc, 4);
    EXPECT_FALSE(devices.core_idle());
}

TEST_F(ClockPowerTest, StopAndSlowIdleAreReported)
{
    cp.write(CLKCON.offset, 0x7ff9, 4);
    EXPECT_TRUE(board.reported("not modelled"));
}

std::string test_program(const std::string& name) { return std::string(EV40_TEST_IMAGES_DIR) + "/" + name + ".elf"; }

TEST(IdleOnTheBoard, ATimerRequestWakesTheCore)
{
    Board board(test_program("timer0_irq"), BoardOptions{.load_pictures = false});
    const uint64_t start = board.clock().cycles();
    board.call("sleep_until_timer0", 50000);
    // The lower bound shows that the core slept for the whole count; the upper one leaves 400
    // cycles for the code around the sleep.
    EXPECT_GE(board.clock().cycles() - start, 100000u) << "50000 ticks of 2 cycles asleep";
    EXPECT_LT(board.clock().cycles() - start, 100400u);
}

TEST(IdleOnTheBoard, WithEverySourceMaskedTheRunEndsWithAReport)
{
    Board board(test_program("timer0_irq"), BoardOptions{.load_pictures = false});
    try {
        board.call("sleep_masked");
        // FAIL() returns from the test rather than throwing, so the handler below does not swallow
        // it.
        FAIL() << "the idle ended";
    } catch (const CallError& e) {
        EXPECT_NE(std::string(e.what()).find("every interrupt source masked"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace ev40
