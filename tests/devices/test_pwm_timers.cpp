// PWM timers: tick rates from the prescalers and dividers, one-shot and auto-reload counts,
// the manual update, stops, and the underflow interrupt on the virtual clock.
#include <gtest/gtest.h>

#include "device_board.h"
#include "devices/interrupts.h"
#include "devices/pwm_timers.h"

namespace ev40 {
namespace {

using namespace chip::INTC;

// Programs the timers by register offset, moves the virtual clock forward by exact cycle counts,
// and compares the observed count and the pending interrupt with the arithmetic of the tick rate.
// Most tests go through the fixture's start helper, which loads the count by a manual update
// before it sets the start bit; the others write TCON directly to catch the states in between. The
// later tests check the forecasts the timers make of their own counts, which must agree with what
// reads return once the clock gets there. Unless a test sets the prescaler and divider, a tick is
// 2 cycles.
constexpr uint32_t kTcfg0 = 0x00, kTcfg1 = 0x04, kTcon = 0x08;
// Timers 0 to 4 have three registers each, 12 bytes apart: count buffer, compare buffer,
// observation. Timer 5 has no compare buffer, so its observation register follows its count buffer
// directly, at 0x4c after 0x48.
uint32_t tcntb(unsigned t) { return t == 5 ? 0x48 : 0x0c + 12 * t; }
uint32_t tcnto(unsigned t) { return t == 5 ? 0x4c : 0x14 + 12 * t; }
// Timer 0's group starts at bit 0 and timer 1's at bit 8, so the groups are not evenly spaced and
// the shift can't be computed as four times the timer number.
constexpr unsigned kGroupShift[] = {0, 8, 12, 16, 20, 24};
// TCON group values: timer 5 has no inverter, its auto-reload is the group's bit 2.
uint32_t group(unsigned t, bool start, bool update, bool reload)
{
    // For example, start and reload for timer 3 give 9 << 16, or 0x90000, and for timer 5 they
    // give 5 << 24.
    const uint32_t bits = (start ? 1u : 0) | (update ? 2u : 0) | (reload ? (t == 5 ? 4u : 8u) : 0);
    return bits << kGroupShift[t];
}

class PwmTimersTest : public ::testing::Test {
protected:
    test::DeviceBoard board;
    InterruptController interrupts{board.context()};
    PwmTimers timers{board.context(), interrupts};

    // The firmware's order: count buffer, manual update, then start.
    // The other timers' TCON bits are kept: TCON is one register for all of them.
    void start(unsigned t, uint32_t count, bool reload)
    {
        // Takes out this timer's start, update and reload bits and keeps the rest, so a test can
        // start a second timer without stopping the first.
        const uint32_t others = timers.read(kTcon, 4) & ~group(t, true, true, true);
        timers.write(tcntb(t), count, 4);
        timers.write(kTcon, others | group(t, false, true, reload), 4);
        // Drops the update bit in the same write that sets start; left set, it would hold the
        // count at its loaded value.
        timers.write(kTcon, others | group(t, true, false, reload), 4);
    }
    uint32_t tcnto_of(unsigned t) { return timers.read(tcnto(t), 4); }
    // The timer requests run downwards from bit 13 for timer 0 to bit 8 for timer 5.
    bool pending(unsigned t) { return interrupts.pending() & (1u << (13 - t)); }
};

TEST_F(PwmTimersTest, Timer3At64MHzWithPrescaler199AndOneIn32TicksAt10kHz)
{
    board.clock.set_mclk(64'000'000);
    // Timer 3's prescaler is in bits 15..8 and divides by its value plus one, 200. Divider code 4
    // stands for 32, and 200 × 32 is 6400 cycles.
    timers.write(kTcfg0, 199 << 8, 4);
    timers.write(kTcfg1, 4 << 12, 4);
    EXPECT_EQ(timers.tick_cycles(3), 6400u) << "64 MHz / 200 / 32 = 10 kHz";
    start(3, 0xffff, false);
    EXPECT_EQ(tcnto_of(3), 0xffffu) << "reads non-zero at once";
    board.advance(25 * 6400);  // 2.5 ms
    EXPECT_EQ(0xffff - tcnto_of(3), 25u);
    board.advance(6399);
    EXPECT_EQ(0xffff - tcnto_of(3), 25u) << "a tick is whole";
    board.advance(1);
    EXPECT_EQ(0xffff - tcnto_of(3), 26u);
}

TEST_F(PwmTimersTest, AOneShotStopsAtZeroAndRequestsOnce)
{
    start(0, 10, false);  // ticks of 2 cycles
    // Ten ticks take 20 cycles; at 19 nine have passed and the count is 1.
    board.advance(19);
    EXPECT_EQ(tcnto_of(0), 1u);
    EXPECT_FALSE(pending(0));
    board.advance(1);
    EXPECT_EQ(tcnto_of(0), 0u);
    EXPECT_TRUE(pending(0)) << "the request comes when the count reaches 0";
    // Clears the first request, so that a pending bit seen later could come just from a second
    // one.
    interrupts.write(I_ISPC.offset, 1u << 13, 4);
    board.advance(100000);
    EXPECT_EQ(tcnto_of(0), 0u) << "stays at 0";
    EXPECT_FALSE(pending(0)) << "no second request";
    EXPECT_EQ(board.scheduler.next_deadline(), Scheduler::kNever) << "nothing left to schedule";
}

TEST_F(PwmTimersTest, AutoReloadRepeatsEveryCountPlusOneTicks)
{
    start(1, 4, true);  // 4, 3, 2, 1, 0, 4, ...
    const uint32_t expected[] = {4, 3, 2, 1, 0, 4, 3, 2, 1, 0, 4};
    for (uint32_t value : expected) {
        EXPECT_EQ(tcnto_of(1), value) << "at cycle " << board.clock.cycles();
        board.advance(2);
    }
    int requests = 0;
    // The period is 5 ticks of 2 cycles, so each advance of 10 crosses zero exactly once. Clearing
    // before the advance makes each pending bit a new request and not one left over.
    for (int i = 0; i < 5; ++i) {
        interrupts.write(I_ISPC.offset, 1u << 12, 4);
        board.advance(10);
        requests += pending(1);
    }
    EXPECT_EQ(requests, 5) << "one request per period of 5 ticks";
}

TEST_F(PwmTimersTest, ANewCountBufferTakesEffectAtTheNextReload)
{
    start(2, 4, true);
    board.advance(2 * 2);  // count 2
    // The running count must not jump: it stays at 2, goes through 1 and 0, and takes the 9 at the
    // reload.
    timers.write(tcntb(2), 9, 4);
    EXPECT_EQ(tcnto_of(2), 2u);
    board.advance(2 * 3);  // 1, 0, then reload
    EXPECT_EQ(tcnto_of(2), 9u);
}

TEST_F(PwmTimersTest, ManualUpdateHoldsTheCountUntilCleared)
{
    timers.write(tcntb(4), 50, 4);
    // Start and update are set together here, which shows that update wins: 1000 cycles pass and
    // the count is still 50.
    timers.write(kTcon, group(4, true, true, false), 4);
    board.advance(1000);
    EXPECT_EQ(tcnto_of(4), 50u) << "held while the update bit is set";
    timers.write(kTcon, group(4, true, false, false), 4);
    board.advance(20);
    EXPECT_EQ(tcnto_of(4), 40u);
}

TEST_F(PwmTimersTest, StoppingFreezesAndStartingResumes)
{
    start(5, 100, false);
    board.advance(20);
    timers.write(kTcon, 0, 4);
    board.advance(1000);
    EXPECT_EQ(tcnto_of(5), 90u);
    // Starts without a manual update, so the count goes on from 90; with one, it would load 100
    // from the buffer again.
    timers.write(kTcon, group(5, true, false, false), 4);
    board.advance(20);
    EXPECT_EQ(tcnto_of(5), 80u);
}

TEST_F(PwmTimersTest, APrescalerChangeKeepsTheCountReached)
{
    start(0, 1000, false);
    board.advance(200);  // 100 ticks of 2
    // The 100 ticks already counted must not be worked out again at the new rate. The count stays
    // at 900, and the next 400 cycles are 100 ticks of 4.
    timers.write(kTcfg0, 1, 4);  // ticks of 4
    EXPECT_EQ(tcnto_of(0), 900u);
    board.advance(400);
    EXPECT_EQ(tcnto_of(0), 800u);
}

struct RateCase {
    unsigned timer;
    uint32_t tcfg0;
    uint32_t tcfg1;
    uint64_t cycles;
};

class PwmTimerRates : public PwmTimersTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(PwmTimerRates, TickEveryPrescalerPlusOneTimesDividerCycles)
{
    const RateCase& c = GetParam();
    timers.write(kTcfg0, c.tcfg0, 4);
    timers.write(kTcfg1, c.tcfg1, 4);
    EXPECT_EQ(timers.tick_cycles(c.timer), c.cycles);
    start(c.timer, 10, false);
    // One cycle short of ten ticks, so the count has to be 1 and nothing may be pending; the next
    // cycle brings both the zero and the request.
    board.advance(c.cycles * 10 - 1);
    EXPECT_EQ(tcnto_of(c.timer), 1u);
    EXPECT_FALSE(pending(c.timer));
    board.advance(1);
    EXPECT_EQ(tcnto_of(c.timer), 0u);
    EXPECT_TRUE(pending(c.timer));
}

// Timers 0 and 1 share the prescaler in bits 7..0 of TCFG0, 2 and 3 the one in bits 15..8, 4 and 5
// the one in bits 23..16. TCFG1 has four bits per timer, and codes 0 to 4 divide by 2, 4, 8, 16
// and 32. Timer 2, for example, has (0x3f + 1) × 8 = 512 cycles.
INSTANTIATE_TEST_SUITE_P(
    PrescalersAndDividers, PwmTimerRates,
    ::testing::Values(RateCase{0, 0, 0, 2}, RateCase{0, 0x31, 4, 50 * 32}, RateCase{1, 4, 3 << 4, 5 * 16},
                      RateCase{2, 0x3f00, 2 << 8, 64 * 8}, RateCase{3, 0xc700, 4 << 12, 200 * 32},
                      RateCase{4, 0x070000, 1 << 16, 8 * 4}, RateCase{5, 0xff0000, 4 << 20, 256 * 32}),
    [](const auto& info) { return "Timer" + std::to_string(info.param.timer) + "Div" + std::to_string(info.param.cycles); });

TEST_F(PwmTimersTest, RegistersReadBackAndTheObservationRegistersAreReadOnly)
{
    timers.write(kTcfg0, 0x00c7c7c7, 4);
    timers.write(tcntb(3), 0x12345, 4);
    timers.write(0x10 + 12 * 3, 0xabcd, 4);  // TCMPB3
    EXPECT_EQ(timers.read(kTcfg0, 4), 0x00c7c7c7u);
    EXPECT_EQ(timers.read(tcntb(3), 4), 0x2345u) << "16-bit buffer";
    EXPECT_EQ(timers.read(0x10 + 12 * 3, 4), 0xabcdu);
    timers.write(tcnto(3), 7, 4);
    EXPECT_TRUE(board.reported("read-only TCNTO3"));
    // Neither the refused write nor the new count buffer shows in the observation register; the
    // buffer would need a manual update to be loaded.
    EXPECT_EQ(tcnto_of(3), 0u);
}

TEST_F(PwmTimersTest, AnExternalClockSelectorIsReportedAndStopsTheTimer)
{
    start(0, 10, false);
    // No cycle has passed since the start, so the count must stay at its full 10.
    timers.write(kTcfg1, 5, 4);
    EXPECT_TRUE(board.reported("external clock"));
    board.advance(1000);
    EXPECT_EQ(tcnto_of(0), 10u);
}

// Fast-forward advances a loop polling a count by what the timers predict.
TEST_F(PwmTimersTest, PredictedCountsAreWhatLaterReadsReturn)
{
    timers.write(kTcfg0, 2 | 4 << 8, 4);  // ticks of 6 cycles for timer 0, of 10 at 1/2 for timer 3
    timers.write(kTcfg1, 1 << 12, 4);     // timer 3 at 1/4: ticks of 20
    start(0, 40, true);                   // through its reloads
    start(3, 30, false);                  // to 0, where it stays
    // Moves off the tick boundary, so the predictions begin in the middle of a tick.
    board.advance(3);
    EXPECT_EQ(board.expect_predictions_hold(timers, tcnto(0), 4, 1000), 1000u);
    // Timer 3 needs 30 × 20 = 600 cycles to run out, so a stretch of 1500 takes in its stay at 0.
    // The read is a halfword, which still covers the whole 16-bit count.
    EXPECT_EQ(board.expect_predictions_hold(timers, tcnto(3), 2, 1500), 1500u);
    EXPECT_EQ(tcnto_of(3), 0u);
    const std::optional<PredictedRead> tcon = timers.predict(kTcon, 4, board.clock.cycles());
    ASSERT_TRUE(tcon);
    EXPECT_EQ(tcon->stable_until, UINT64_MAX) << "only the counts move";
}

// What lets fast-forward take a stretch of passes polling a count at once.
TEST_F(PwmTimersTest, RangesBoundTheCountBetweenReloads)
{
    timers.write(kTcfg0, 2 | 4 << 8, 4);
    timers.write(kTcfg1, 1 << 12, 4);
    start(0, 40, true);  // ticks of 6 cycles: a reload every 246
    start(3, 30, false);
    board.advance(3);
    const uint64_t now = board.clock.cycles();
    // The reload comes 41 × 6 = 246 cycles after the start. From cycle 3, a span of 400 crosses it
    // and the count would jump up, while the 200 checked below end before it.
    EXPECT_FALSE(timers.predict_range(tcnto(0), 4, now, now + 400)) << "across a reload";
    EXPECT_FALSE(timers.predict_range(tcnto(0), 1, now, now + 10)) << "a byte of the count";
    EXPECT_FALSE(timers.predict_range(kTcon, 4, now, now + 10)) << "only the counts move";
    EXPECT_TRUE(board.expect_range_holds(timers, tcnto(0), 4, 200));
    EXPECT_TRUE(board.expect_range_holds(timers, tcnto(3), 2, 1000)) << "down to 0, where a one-shot stays";
}

TEST_F(PwmTimersTest, TheCountIsStableToTheEndOfItsTick)
{
    timers.write(kTcfg0, 9, 4);  // ticks of 20 cycles
    start(0, 3, false);
    board.advance(25);
    // At cycle 25 one tick of 20 has passed. The next change falls on cycle 40, and the answer is
    // the last cycle that still has the old value, 39.
    EXPECT_EQ(timers.stable_until(tcnto(0), board.clock.cycles()), 39u);
    board.advance(14);
    EXPECT_EQ(tcnto_of(0), 2u);
    board.advance(1);
    EXPECT_EQ(tcnto_of(0), 1u);
    board.advance(40);
    EXPECT_EQ(tcnto_of(0), 0u);
    EXPECT_EQ(timers.stable_until(tcnto(0), board.clock.cycles()), UINT64_MAX) << "a one-shot at 0 stays there";
    EXPECT_EQ(timers.stable_until(kTcon, board.clock.cycles()), UINT64_MAX);
}

TEST_F(PwmTimersTest, TheTimersInitSequenceLeavesEverythingStoppedAndUnscheduled)
{
    // Sets the manual update bit of all six timers and no start bit; clearing the register
    // afterwards must not leave a timer counting or a deadline behind.
    timers.write(kTcon, 0x2222202, 4);
    timers.write(kTcon, 0, 4);
    for (unsigned t = 0; t < PwmTimers::kTimers; ++t) EXPECT_FALSE(timers.counting(t));
    EXPECT_EQ(board.scheduler.next_deadline(), Scheduler::kNever);
}

}  // namespace
}  // namespace ev40
