// PWM timers: the reset of timers_init, the timer-3 settings of the delays, the stopwatch and
// the time-out, their lengths in virtual time, the software delays against timer 3, and the
// timer-0 settings of the interrupt hooks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "harness/firmware_test.h"
#include "system_support.h"

namespace {

using namespace systest;

// Calls the timer functions one by one on an emulated board and judges them by the registers they
// leave, the order of their recorded writes and the virtual cycles they take. start_up comes first
// where a test needs the 64 MHz clock and the calibrated delay loops. Recording begins with
// start_log, placed after the set-up and just before the call under test, so that set-up writes do
// not enter the expected lists. The parameterised suites hold tables of prescaler, divider and
// count that must work out to the requested time at the current MCLK.
constexpr uint32_t kBIT_TIMER0 = 1u << 13, kBIT_GLOBAL = 1u << 26;

class TimersTest : public ev40::FirmwareTest {
protected:
    ev40::testing::AccessRecorder recorder{board.events()};
    TimersTest() : FirmwareTest(ev40::BoardOptions{.load_pictures = false}) {}
    // The state the application calls the timers in: 64 MHz, clocks on, delays calibrated.
    void start_up()
    {
        // sys_init has to come first: it takes MCLK from 8 to 64 MHz, and timers_init calibrates
        // the delay loops against the clock it finds.
        board.call("sys_init");
        board.call("timers_init");
    }
    // Virtual milliseconds a call takes (MCLK does not change during it).
    template <typename... Args>
    double call_ms(const std::string& function, Args... args)
    {
        // The conversion to double comes before the scaling, so fractions of a millisecond
        // survive: 64000 cycles at 64 MHz give 1.0, 32000 give 0.5.
        return double(call_cycles(function, args...)) * 1000.0 / board.clock().mclk_hz();
    }
    template <typename... Args>
    uint64_t call_cycles(const std::string& function, Args... args)
    {
        // The difference includes the cost of entering and leaving the function, so limits on
        // calls that should return at once are small cycle counts and not zero.
        const uint64_t c0 = board.clock().cycles();
        board.call(function, args...);
        return board.clock().cycles() - c0;
    }
    // The name must be the linker symbol; file-local C++ variables therefore appear mangled, as in
    // _ZL6loop_s.
    uint32_t var(const char* name) { return board.read32(board.symbol(name)); }
    // Timer 3 owns bits 16 to 19 of TCON, so a last write of 0x00010008 yields 1. At least one
    // TCON write must have been recorded, since back() on an empty vector is undefined.
    uint32_t timer3_group_writes_last() { return (values_written(recorder, kTCON).back() >> 16) & 0xf; }
};

TEST_F(TimersTest, InitResetsAllSixTimersInOrderThenCalibrates)
{
    // Only sys_init runs before the log starts; start_up would already have called timers_init and
    // left its writes unrecorded.
    board.call("sys_init");
    start_log(recorder);
    board.call("timers_init");
    const auto w = recorder.writes();
    // One CLKCON write and the 15 reset writes make 16. Stopping here when there are fewer keeps
    // the iterator range below inside the vector; the calibration's own writes may follow.
    ASSERT_GE(w.size(), 16u);
    EXPECT_EQ(w[0].first, kCLKCON);
    EXPECT_TRUE(w[0].second & (1u << 3)) << "timer clock on first";
    using namespace chip_addresses;
    // Timer 5 has a count but no compare register, hence 11 buffer writes after the two
    // configuration words. 0x2222202 sets the manual-update bit of all six timers (bits 1, 9, 13,
    // 17, 21 and 25), which loads the zeros; the final 0 drops those bits again and leaves every
    // timer stopped.
    const std::vector<Write> reset = {
        {TCFG0, 0}, {TCFG1, 0},
        {TCNTB0, 0}, {TCMPB0, 0}, {TCNTB1, 0}, {TCMPB1, 0}, {TCNTB2, 0}, {TCMPB2, 0},
        {TCNTB3, 0}, {TCMPB3, 0}, {TCNTB4, 0}, {TCMPB4, 0}, {TCNTB5, 0},
        {TCON, 0x2222202}, {TCON, 0},
    };
    EXPECT_EQ(std::vector<Write>(w.begin() + 1, w.begin() + 16), reset);
    const uint32_t loop_s = var("_ZL6loop_s"), loop_ms = var("_ZL7loop_ms");
    EXPECT_GT(loop_s, 100000u);
    EXPECT_EQ(loop_ms, loop_s / 1000);
}

struct StopwatchClockCase {
    bool started_up;
    // Divider setting 4 divides by 32, so 64 MHz / (199 + 1) / 32 and 8 MHz / (24 + 1) / 32 both
    // give 10 kHz.
    uint32_t prescaler;
};

class StopwatchClock : public TimersTest, public ::testing::WithParamInterface<StopwatchClockCase> {};

TEST_P(StopwatchClock, TicksAt10kHzForTheCurrentMclk)
{
    // Without start_up the board stays at its 8 MHz reset clock, which shows that the prescaler is
    // computed from mclk and is not a constant.
    if (GetParam().started_up) start_up();
    EXPECT_EQ(var("mclk"), GetParam().started_up ? 64000000u : 8000000u);
    // other timers' fields must survive
    set_reg(board, kTCFG0, 0x00aa00bb);
    set_reg(board, kTCFG1, 0x00000003);
    set_reg(board, kTCON, 0x00000008);
    start_log(recorder);
    board.call("timer3_start");
    // Bits 8 to 15 are the prescaler timer 3 uses, and they were preset to zero. With 199 (0xc7)
    // the word becomes 0x00aac7bb.
    EXPECT_EQ(reg(board, kTCFG0), 0x00aa00bbu | (GetParam().prescaler << 8));
    EXPECT_EQ(reg(board, kTCFG1), 0x00004003u);
    EXPECT_EQ(values_written(recorder, kTCNTB3), std::vector<uint32_t>{0xffff});
    // First the update bit loads the count, then the start bit replaces it; timer 0's reload bit
    // 0x8 is carried through both writes. Bit 19 stays clear, so timer 3 does not reload at zero.
    EXPECT_EQ(values_written(recorder, kTCON), (std::vector<uint32_t>{0x00020008, 0x00010008}));
}

INSTANTIATE_TEST_SUITE_P(Mclk, StopwatchClock,
                         ::testing::Values(StopwatchClockCase{true, 199}, StopwatchClockCase{false, 24}),
                         [](const auto& info) { return info.param.started_up ? "At64MHz" : "At8MHz"; });

TEST_F(TimersTest, StopwatchCountsTenthsOfAMillisecond)
{
    start_up();
    board.call("timer3_start");
    const uint64_t c0 = board.clock().cycles();
    spin(board, 2 * kCyclesPerMs + kCyclesPerMs / 2 - (board.clock().cycles() - c0));
    const uint32_t ticks = board.call("timer3_stop");
    // 2.5 ms at 10 kHz are 25 ticks. One tick of slack covers the phase of the tick and the time
    // spent in the calls.
    EXPECT_NEAR(double(ticks), 25.0, 1.0);
    EXPECT_EQ(reg(board, kTCON) & (1u << 16), 0u) << "stopped";
}

TEST_F(TimersTest, StopwatchSaturatesAfter65535Ticks)
{
    start_up();
    board.call("timer3_start");
    // 65535 ticks last 6.5535 s, so 6.6 s is past the end; a counter that reloaded would report a
    // small number instead.
    spin(board, 6600 * kCyclesPerMs);
    EXPECT_EQ(board.call("timer3_stop"), 65535u);
}

TEST_F(TimersTest, TimeoutRunsOutAfterItsTicks)
{
    start_up();
    // 30000 ticks of 0.1 ms are 3 s, bracketed below by polls 10 ms before and 10 ms after.
    board.call("timer3_start_timeout", 30000);
    const uint64_t armed = board.clock().cycles();
    EXPECT_EQ(board.call("timer3_timeout"), 0u);
    spin(board, 2990 * kCyclesPerMs);
    EXPECT_EQ(board.call("timer3_timeout"), 0u) << "not yet at 2.99 s";
    EXPECT_EQ(board.call("timer3_timeout"), 0u) << "polling does not change it";
    // The cycles used since arming, polls included, are subtracted so that the next poll falls at
    // 3.01 s after arming and not later.
    spin(board, 3010 * kCyclesPerMs - (board.clock().cycles() - armed));
    EXPECT_EQ(board.call("timer3_timeout"), 1u) << "run out at 3.01 s";
    EXPECT_EQ(board.call("timer3_timeout"), 1u);
}

TEST_F(TimersTest, TimeoutOfZeroIsArmedAlreadyExpired)
{
    start_up();
    start_log(recorder);
    // One tick is 6400 cycles at 64 MHz, so 500 cycles rule out waiting even for a single tick.
    EXPECT_LT(call_cycles("timer3_start_timeout", 0), 500u) << "returns at once";
    EXPECT_EQ(values_written(recorder, kTCNTB3), std::vector<uint32_t>{0});
    EXPECT_EQ(board.call("timer3_timeout"), 1u);
}

TEST_F(TimersTest, ZeroLengthDelaysReturnAtOnce)
{
    start_up();
    for (const char* f : {"sw_delay_ms", "sw_delay_s", "timer3_delay_ms", "timer3_delay_s"})
        EXPECT_LT(call_cycles(f, 0), 100u) << f;
}

struct Timer3DelayCase {
    const char* function;
    uint32_t n;
    double ms;
    // Values of the timer-3 fields. Setting 0 divides by 2: 64 MHz / 1 / 2 gives 32000 counts per
    // millisecond. Setting 4 with prescaler 63 divides by 64 * 32 = 2048, giving 31250 counts per
    // second. Both counts fit the 16-bit counter.
    uint32_t count, prescaler, divider;
};

class Timer3Delays : public TimersTest, public ::testing::WithParamInterface<Timer3DelayCase> {};

TEST_P(Timer3Delays, LastTheirTimeOnTimer3)
{
    const Timer3DelayCase& c = GetParam();
    start_up();
    start_log(recorder);
    const double ms = call_ms(c.function, c.n);
    // A relative 0.1 % plus 10 microseconds for call overhead: 0.011 ms for the 1 ms case, 2.01 ms
    // for the 2 s case.
    EXPECT_NEAR(ms, c.ms, c.ms * 0.001 + 0.01);
    const auto counts = values_written(recorder, kTCNTB3);
    // n copies of the same count, so a 7 ms delay must load 32000 seven times and not one longer
    // count.
    EXPECT_EQ(counts, std::vector<uint32_t>(c.n, c.count)) << "one pass per unit";
    EXPECT_EQ((reg(board, kTCFG0) >> 8) & 0xff, c.prescaler);
    EXPECT_EQ((reg(board, kTCFG1) >> 12) & 0xf, c.divider);
    EXPECT_EQ(timer3_group_writes_last(), 0x1u) << "started without auto-reload";
}

// Cutting the first 13 characters removes "timer3_delay_", so the cases are named ms1, ms7, s1 and
// s2.
INSTANTIATE_TEST_SUITE_P(
    Lengths, Timer3Delays,
    ::testing::Values(Timer3DelayCase{"timer3_delay_ms", 1, 1.0, 32000, 0, 0},
                      Timer3DelayCase{"timer3_delay_ms", 7, 7.0, 32000, 0, 0},
                      Timer3DelayCase{"timer3_delay_s", 1, 1000.0, 31250, 63, 4},
                      Timer3DelayCase{"timer3_delay_s", 2, 2000.0, 31250, 63, 4}),
    [](const auto& info) { return std::string(info.param.function).substr(13) + std::to_string(info.param.n); });

TEST_F(TimersTest, SoftwareDelayOf10msLasts10msWithin1Percent)
{
    start_up();
    EXPECT_NEAR(call_ms("sw_delay_ms", 10), 10.0, 0.1);
}

TEST_F(TimersTest, SoftwareDelayOfOneSecond)
{
    start_up();
    EXPECT_NEAR(call_ms("sw_delay_s", 1), 1000.0, 10.0);
}

// Software delays measured with the timer-3 stopwatch, the way the firmware itself would.
TEST_F(TimersTest, SoftwareDelaysAgainstTimer3)
{
    start_up();
    // The longest delay is 10000 ticks, well below the stopwatch's 65535 limit.
    for (uint32_t ms : {1u, 10u, 100u, 1000u}) {
        board.call("timer3_start");
        const double virtual_ms = call_ms("sw_delay_ms", ms);
        const uint32_t ticks = board.call("timer3_stop");
        const double error = (ticks / 10.0 - ms) / ms * 100.0;
        std::printf("sw_delay_ms(%u): timer 3 %u ticks (%.1f ms, error %+.2f %%), virtual %.4f ms\n", ms, ticks,
                    ticks / 10.0, error, virtual_ms);
        // The extra 0.1 ms is one stopwatch tick. Without it the 1 ms case would allow only 0.01
        // ms, finer than the stopwatch can resolve.
        EXPECT_NEAR(ticks / 10.0, double(ms), ms * 0.01 + 0.1) << ms << " ms";
    }
}

// group is timer 0's nibble of TCON after the call: 0x9 is start with auto-reload, 0x1 start
// without it. mode is passed to timer0_open_ms only.
struct Timer0Case {
    const char* name;
    const char* function;
    uint32_t arg, mode;
    bool clock_written;
    uint32_t prescaler, divider, count, group;
};

class Timer0Open : public TimersTest, public ::testing::WithParamInterface<Timer0Case> {};

TEST_P(Timer0Open, InstallsTheHandlerAndProgramsTimer0)
{
    const Timer0Case& c = GetParam();
    start_up();
    // The offset makes the address differ from the dummy that timers start with, so the table
    // check proves that a new entry was written.
    const uint32_t isr = board.symbol("isr_TIMER0_dummy") + 0x100;  // any address; never reached
    set_reg(board, kTCFG0, 0x0000aa00);
    set_reg(board, kTCFG1, 0x0000f000);
    set_reg(board, kTCNTB0, 0x1234);
    // Bits 3 and 7 are cleared beforehand so that finding them set afterwards shows the call
    // switched them on.
    set_reg(board, kCLKCON, 0x7ff8 & ~0x88u);
    board.cpu().set_cpsr(board.cpu().cpsr() | 0x80);  // the register values are the point, not the IRQ
    start_log(recorder);
    if (std::string(c.function) == "timer0_open_ms")
        board.call(c.function, isr, c.arg, c.mode);
    else
        board.call(c.function, isr, c.arg);
    recorder.stop();

    // Slot 21 belongs to timer 0; its mask bit is 13, eight below the slot number.
    EXPECT_EQ(board.read32(kISR_TABLE + 4 * 21), isr);
    EXPECT_EQ(reg(board, kCLKCON) & 0x88u, 0x88u);
    EXPECT_EQ(values_written(recorder, kI_ISPC), std::vector<uint32_t>{kBIT_TIMER0});
    EXPECT_EQ(reg(board, kINTMSK) & (kBIT_TIMER0 | kBIT_GLOBAL), 0u);
    // Putting the two opened bits back must give the fully masked value of bits 0 to 26; any other
    // source that was opened would leave a zero.
    EXPECT_EQ(reg(board, kINTMSK) | kBIT_TIMER0 | kBIT_GLOBAL, 0x07ffffffu) << "other sources stay masked";
    const bool wrote = !values_written(recorder, kTCFG0).empty() || !values_written(recorder, kTCFG1).empty() ||
                       !values_written(recorder, kTCNTB0).empty();
    EXPECT_EQ(wrote, c.clock_written);
    if (c.clock_written) {
        EXPECT_EQ(reg(board, kTCFG0), 0x0000aa00u | c.prescaler);
        EXPECT_EQ(reg(board, kTCFG1), 0x0000f000u | c.divider);
        EXPECT_EQ(values_written(recorder, kTCNTB0), std::vector<uint32_t>{c.count});
    }
    const auto tcon = values_written(recorder, kTCON);
    ASSERT_EQ(tcon.size(), 2u);
    // The reload bit is already present in the update write: 0x9 is preceded by 0xa, and the
    // one-shot 0x1 by 0x2.
    EXPECT_EQ(tcon[0] & 0xf, (c.group & 0x8) | 0x2) << "update with the reload bit";
    EXPECT_EQ(tcon[1] & 0xf, c.group);
}

// The tick rows sit on both sides of each range limit. Rates of 40 kHz, 400 kHz, 4 MHz and 32 MHz
// serve up to 10, 100, 1000 and more ticks per second, so counts fit 16 bits: 400000 / 11 = 36363,
// fraction dropped. The millisecond rows use 10 kHz, where 500 ms are 5000 counts.
INSTANTIATE_TEST_SUITE_P(
    Settings, Timer0Open,
    ::testing::Values(
        Timer0Case{"Ms500Interval", "timer0_open_ms", 500, 1, true, 199, 4, 5000, 0x9},
        Timer0Case{"Ms500OneShot", "timer0_open_ms", 500, 0, true, 199, 4, 5000, 0x1},
        Timer0Case{"Tick1", "timer0_open_tick", 1, 0, true, 49, 4, 40000, 0x9},
        Timer0Case{"Tick10", "timer0_open_tick", 10, 0, true, 49, 4, 4000, 0x9},
        Timer0Case{"Tick11", "timer0_open_tick", 11, 0, true, 4, 4, 400000 / 11, 0x9},
        Timer0Case{"Tick100", "timer0_open_tick", 100, 0, true, 4, 4, 4000, 0x9},
        Timer0Case{"Tick101", "timer0_open_tick", 101, 0, true, 0, 3, 4000000 / 101, 0x9},
        Timer0Case{"Tick1000", "timer0_open_tick", 1000, 0, true, 0, 3, 4000, 0x9},
        Timer0Case{"Tick1001", "timer0_open_tick", 1001, 0, true, 0, 0, 32000000 / 1001, 0x9},
        Timer0Case{"Tick0WritesNoClock", "timer0_open_tick", 0, 0, false, 0, 0, 0, 0x9}),
    [](const auto& info) { return info.param.name; });

TEST_F(TimersTest, CloseStopsTimer0AndPutsTheDummyBack)
{
    start_up();
    board.cpu().set_cpsr(board.cpu().cpsr() | 0x80);
    board.call("timer0_open_tick", board.symbol("isr_TIMER0_dummy") + 0x100, 100);
    // Start bit of timer 3, set by hand so that a close which rewrote the whole of TCON would be
    // caught.
    set_reg(board, kTCON, reg(board, kTCON) | 0x00010000);  // timer 3 running: must stay
    start_log(recorder);
    board.call("timer0_close");
    EXPECT_EQ(values_written(recorder, kTCNTB0), std::vector<uint32_t>{0});
    EXPECT_EQ(values_written(recorder, kTCMPB0), std::vector<uint32_t>{0});
    const auto tcon = values_written(recorder, kTCON);
    ASSERT_EQ(tcon.size(), 2u);
    // The update bit loads the zero count before the second write clears the group, so no old
    // count is left in the counter.
    EXPECT_EQ(tcon[0] & 0xf, 0x2u);
    EXPECT_EQ(tcon[1] & 0xf, 0x0u);
    EXPECT_EQ(tcon[1] & 0x000f0000, 0x00010000u) << "timer 3 left alone";
    EXPECT_TRUE(reg(board, kINTMSK) & kBIT_TIMER0);
    EXPECT_FALSE(reg(board, kINTMSK) & kBIT_GLOBAL) << "global bit left alone";
    EXPECT_EQ(board.read32(kISR_TABLE + 4 * 21), board.symbol("isr_TIMER0_dummy"));
}

}  // namespace
