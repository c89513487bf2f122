// Watchdog: running from reset, its tick rate, the reset and the interrupt at expiry, and a
// program that never stops it on a real board.
#include <gtest/gtest.h>

#include "board/board.h"
#include "device_board.h"
#include "devices/interrupts.h"
#include "devices/watchdog.h"

namespace ev40 {
namespace {

using namespace chip::WATCHDOG;
using namespace chip::INTC;

using WD = Watchdog;
// Both parts come from the reset value of WTCON, 0x8021: its high byte is 128, to which one is
// added, and bits 4..3 are 0, which divides by 16. That makes 2064 cycles.
constexpr uint64_t kResetTick = 129 * 16;  // prescaler 128, factor 1/16

class WatchdogTest : public ::testing::Test {
protected:
    test::DeviceBoard board;
    InterruptController ic{board.context()};
    std::vector<std::string> resets;
    // Declared last because it needs the interrupt controller, and its callback, in place of a
    // real reset, adds the reason to the list above.
    Watchdog wd{board.context(), ic, [this](const std::string& why) { resets.push_back(why); }};
};

TEST_F(WatchdogTest, RunsFromResetAndResetsTheBoardWhenItExpires)
{
    EXPECT_EQ(wd.read(WTCON.offset, 4), 0x8021u);
    EXPECT_EQ(wd.read(WTDAT.offset, 4), 0x8000u);
    EXPECT_EQ(wd.read(WTCNT.offset, 4), 0x8000u);
    EXPECT_EQ(wd.tick_cycles(), kResetTick);
    board.advance(100 * kResetTick);
    EXPECT_EQ(wd.read(WTCNT.offset, 4), 0x8000u - 100);
    // The full period is 0x8000 ticks, of which 100 are over; one cycle less must not reset
    // anything.
    board.advance((0x8000 - 100) * kResetTick - 1);
    EXPECT_TRUE(resets.empty());
    board.advance(1);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_NE(resets[0].find("watchdog expired"), std::string::npos) << resets[0];
    EXPECT_EQ(ic.pending(), 0u) << "the interrupt is not enabled after reset";
}

TEST_F(WatchdogTest, WritingZeroToWtconStopsIt)
{
    board.advance(10 * kResetTick);
    wd.write(WTCON.offset, 0, 4);
    // Twice the full period, so a watchdog still running would have expired by now.
    board.advance(0x10000 * kResetTick);
    EXPECT_TRUE(resets.empty());
    EXPECT_EQ(wd.read(WTCNT.offset, 4), 0x8000u - 10) << "the count is kept";
    // Stopping also takes its event out of the scheduler, so a stopped watchdog does not hold time
    // back.
    EXPECT_EQ(board.scheduler.next_deadline(), Scheduler::kNever);
}

TEST_F(WatchdogTest, ReloadingWtcntInTimeKeepsTheBoardAlive)
{
    for (int i = 0; i < 10; ++i) {
        // Each round leaves 0x1000 ticks before expiry. Ten rounds last far longer than one
        // period, so only the reloads can explain that no reset comes.
        board.advance(0x7000 * kResetTick);
        wd.write(WTCNT.offset, 0x8000, 4);
    }
    EXPECT_TRUE(resets.empty());
}

struct FactorCase {
    uint32_t wtcon;
    uint64_t tick;
};

class WatchdogFactors : public WatchdogTest, public ::testing::WithParamInterface<FactorCase> {};

TEST_P(WatchdogFactors, TicksAtMclkOverPrescalerPlusOneOverFactor)
{
    wd.write(WTCNT.offset, 8, 4);
    wd.write(WTCON.offset, GetParam().wtcon, 4);
    EXPECT_EQ(wd.tick_cycles(), GetParam().tick);
    board.advance(3 * GetParam().tick);
    EXPECT_EQ(wd.read(WTCNT.offset, 4), 5u);
}

// In 0x0920 the prescaler is 9 and the factor field 0: (9 + 1) * 16 = 160. In 0xff38 they are 255
// and 3: 256 * 128 = 32768.
INSTANTIATE_TEST_SUITE_P(Factors, WatchdogFactors,
                         ::testing::Values(FactorCase{0x0020, 16}, FactorCase{0x0028, 32}, FactorCase{0x0030, 64},
                                           FactorCase{0x0038, 128}, FactorCase{0xff38, 256 * 128}, FactorCase{0x0920, 160}),
                         [](const auto& info) { return "Wtcon" + std::to_string(info.param.wtcon); });

TEST_F(WatchdogTest, AsAnIntervalTimerItRequestsWdtAndReloadsFromWtdat)
{
    wd.write(WTDAT.offset, 100, 4);
    // The first interval runs from this count, ten ticks; the later ones run from WTDAT, a
    // hundred.
    wd.write(WTCNT.offset, 10, 4);
    wd.write(WTCON.offset, 0x0024, 4);  // enabled, interrupt, no reset, ticks of 16
    board.advance(10 * 16);
    EXPECT_EQ(ic.pending(), chip::bit(Interrupt::WDT));
    EXPECT_EQ(wd.read(WTCNT.offset, 4), 100u);
    // Cleared so that the second request can be told from the first, which would otherwise stay
    // pending.
    ic.write(I_ISPC.offset, chip::bit(Interrupt::WDT), 4);
    board.advance(100 * 16 - 1);
    EXPECT_EQ(ic.pending(), 0u);
    board.advance(1);
    EXPECT_EQ(ic.pending(), chip::bit(Interrupt::WDT));
    EXPECT_TRUE(resets.empty());
}

TEST_F(WatchdogTest, WithoutInterruptOrResetItCountsOnWithoutEvents)
{
    wd.write(WTDAT.offset, 10, 4);
    wd.write(WTCNT.offset, 3, 4);
    wd.write(WTCON.offset, 0x0020, 4);
    // With neither interrupt nor reset there is nothing to signal, so no event is scheduled; the
    // count is still right whenever it is read.
    EXPECT_EQ(board.scheduler.next_deadline(), Scheduler::kNever);
    board.advance(3 * 16);
    EXPECT_EQ(wd.read(WTCNT.offset, 4), 10u) << "reloaded at 0";
    board.advance(25 * 16);
    // From 10, two whole periods take 20 of the 25 ticks, and the five left bring it down to 5.
    EXPECT_EQ(wd.read(WTCNT.offset, 4), 5u);
}

TEST_F(WatchdogTest, AnOffsetWithoutRegisterIsReported)
{
    wd.write(0x0c, 1, 4);
    EXPECT_TRUE(board.reported("no register"));
}

TEST(WatchdogOnTheBoard, AProgramThatNeverStopsItEndsInABoardReset)
{
    Board board(std::string(EV40_TEST_IMAGES_DIR) + "/watchdog_spin.elf", BoardOptions{.load_pictures = false});
    // The limit is well past the expiry, so a run that ends by it means the watchdog did not fire.
    const RunResult r = board.run(RunLimits{.max_seconds = 20});
    ASSERT_EQ(r.outcome, Outcome::BoardReset) << r.message;
    EXPECT_NE(r.message.find("watchdog expired"), std::string::npos) << r.message;
    // 0x8000 ticks of 129 x 16 cycles from reset at 8 MHz: 8.45 s; the core stops at the next block.
    EXPECT_GE(board.clock().cycles(), 0x8000u * kResetTick);
    // 32768 * 2064 = 67633152 cycles, or 8.454 s at 8 MHz; the tolerance covers the rest of the
    // block in which it expires.
    EXPECT_NEAR(board.clock().seconds(), 8.454, 0.01);
}

}  // namespace
}  // namespace ev40
