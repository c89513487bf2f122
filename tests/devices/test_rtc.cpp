// The real-time clock against the manual: every carry of the calendar, the moment of a second,
// a read across a carry, RTCEN, CLKRST and the round reset, tick periods, the alarm's field
// enables, virtual time whatever MCLK is, predictions, and a state saved mid-second.
#include "devices/rtc.h"

#include <gtest/gtest.h>

#include <chip_addresses.h>

#include <array>
#include <string>

#include "core/state_io.h"
#include "device_board.h"
#include "devices/interrupts.h"

namespace ev40 {
namespace {

using namespace chip::RTC;

// Drives an Rtc on a test board through its registers and checks what it reads back, which
// interrupts it requests and at which cycle. Time moves where a test advances the board, so the
// tests count on a run of register reads between two advances belonging to one moment. The
// fixture's helpers write and read the whole calendar, search for the coming carry through the
// device's predictions without moving the clock, and read and acknowledge a request in one step.
// Parameterised suites derive from the fixture and bring tables of cases; the last test checks the
// text form of a time with no device at all.
constexpr uint64_t kSecond = 8'000'000;        // cycles at 8 MHz
// 8,000,000 / 128 = 62,500 cycles, a whole number, so tick periods can be compared exactly.
constexpr uint64_t kTickStep = kSecond / 128;  // the tick counter's step
// The device takes offsets within its 4 KB page, so the helpers subtract this base from the full
// register addresses.
constexpr uint32_t kPage = chip_addresses::RTCCON & ~0xfffu;

// sec, min, hour, date, day of the week, month, year, as the BCD registers hold them.
using Bcd = std::array<uint32_t, 7>;
// The order must match the fields of Bcd: calendar() and set() pair the two arrays by index.
constexpr uint32_t kCalendar[] = {chip_addresses::BCDSEC,  chip_addresses::BCDMIN, chip_addresses::BCDHOUR,
                                  chip_addresses::BCDDATE, chip_addresses::BCDDAY, chip_addresses::BCDMON,
                                  chip_addresses::BCDYEAR};

// Members are built in the order declared: the board first, since the others take its context,
// then the interrupt controller, since the Rtc is given a reference to it.
class RtcTest : public ::testing::Test {
protected:
    test::DeviceBoard board;
    InterruptController ic{board.context()};
    Rtc rtc{board.context(), ic};

    uint32_t read(uint32_t address) { return rtc.read(address - kPage, 4); }
    void write(uint32_t address, uint32_t value) { rtc.write(address - kPage, value, 4); }
    // Reads the seconds first and the year last. The clock does not move between the reads, so the
    // seven values belong to the same second.
    Bcd calendar()
    {
        Bcd c;
        for (size_t i = 0; i < c.size(); ++i) c[i] = read(kCalendar[i]);
        return c;
    }
    // Opens the time registers with RTCEN, writes all seven and closes them again. It leaves
    // RTCCON at 0, so a test that writes the time afterwards must set RTCEN itself.
    void set(const Bcd& c)
    {
        write(chip_addresses::RTCCON, RTCCON_RTCEN.mask());
        for (size_t i = 0; i < c.size(); ++i) write(kCalendar[i], c[i]);
        write(chip_addresses::RTCCON, 0);
    }
    // Tells whether the source has requested since it was last acknowledged, then clears the
    // request. Because of the clearing, a second call without a new request returns false, which
    // lets the tests count requests one by one.
    bool taken(Interrupt source)
    {
        const bool pending = ic.pending() & chip::bit(source);
        ic.write(chip::INTC::I_ISPC.offset, chip::bit(source), 4);
        return pending;
    }
    // The cycle of the next second's carry, from what the calendar reads now.
    uint64_t next_carry()
    {
        const uint32_t sec = read(chip_addresses::BCDSEC);
        // The carry is looked for after the present cycle and at most one second on. The upper end
        // is returned if no earlier cycle predicts another value, without itself being asked
        // about.
        uint64_t low = board.clock.cycles(), high = low + kSecond;
        while (low < high) {  // the first cycle that reads another second
            const uint64_t mid = (low + high) / 2;
            // predict() answers for a future cycle and leaves the board's clock where it is, so a
            // test can call next_carry() several times and get the same cycle.
            const std::optional<PredictedRead> p = rtc.predict(chip_addresses::BCDSEC - kPage, 4, mid);
            // A cycle with the old second lies before the carry, so the search goes on above it;
            // another value, or no prediction at all, moves the upper end down. Halving 8,000,000
            // cycles takes about 23 steps.
            if (p && p->value == sec) low = mid + 1;
            else high = mid;
        }
        return low;
    }
};

// Checks both sides of the first carry, at cycles 7,999,999 and 8,000,000. set_time() then works
// without RTCEN and supplies the day of the week by itself: the date alone gives 4 for a
// Wednesday, as 7 is a Saturday and 1 a Sunday.
TEST_F(RtcTest, StartsAtTheBoardsMomentAndCountsWholeSecondsFromPowerOn)
{
    EXPECT_EQ(calendar(), (Bcd{0x00, 0x00, 0x00, 0x01, 7, 0x01, 0x00})) << "2000-01-01 00:00:00, a Saturday";
    board.advance(kSecond - 1);
    EXPECT_EQ(read(chip_addresses::BCDSEC), 0x00u);
    board.advance(1);
    EXPECT_EQ(read(chip_addresses::BCDSEC), 0x01u) << "the first carry at 1 s exactly";
    rtc.set_time({2031, 7, 9, 13, 45, 20});
    EXPECT_EQ(calendar(), (Bcd{0x20, 0x45, 0x13, 0x09, 4, 0x07, 0x31})) << "2031-07-09 was a Wednesday";
    EXPECT_EQ(rtc.now(), (CalendarTime{2031, 7, 9, 13, 45, 20}));
}

// The fields stand in the order of Bcd, seconds first, so the values in the table read backwards
// from a written date.
struct CarryCase {
    const char* name;
    Bcd before, after;  // one second apart
};

class RtcCarries : public RtcTest, public ::testing::WithParamInterface<CarryCase> {};

// Advancing by exactly one second crosses one carry wherever the divider stood when the time was
// set, so the test does not depend on that phase.
TEST_P(RtcCarries, OneSecondOn)
{
    set(GetParam().before);
    board.advance(kSecond);
    EXPECT_EQ(calendar(), GetParam().after);
}

// The last two cases start from values no real clock shows. 31 April is past the month's 30 days
// and so goes to 1 May rather than to 32. Seconds of 0x0a count as ten, so the next second is
// eleven, which reads back as the proper BCD 0x11.
INSTANTIATE_TEST_SUITE_P(
    Calendar, RtcCarries,
    ::testing::Values(CarryCase{"Second", {0x56, 0x34, 0x12, 0x14, 5, 0x03, 0x24}, {0x57, 0x34, 0x12, 0x14, 5, 0x03, 0x24}},
                      CarryCase{"Minute", {0x59, 0x34, 0x12, 0x14, 5, 0x03, 0x24}, {0x00, 0x35, 0x12, 0x14, 5, 0x03, 0x24}},
                      CarryCase{"Hour", {0x59, 0x59, 0x12, 0x14, 5, 0x03, 0x24}, {0x00, 0x00, 0x13, 0x14, 5, 0x03, 0x24}},
                      CarryCase{"Day", {0x59, 0x59, 0x23, 0x14, 5, 0x03, 0x24}, {0x00, 0x00, 0x00, 0x15, 6, 0x03, 0x24}},
                      CarryCase{"DayOfTheWeekGoesRound", {0x59, 0x59, 0x23, 0x16, 7, 0x03, 0x24},
                                {0x00, 0x00, 0x00, 0x17, 1, 0x03, 0x24}},
                      CarryCase{"ThirtyDayMonth", {0x59, 0x59, 0x23, 0x30, 3, 0x04, 0x24}, {0x00, 0x00, 0x00, 0x01, 4, 0x05, 0x24}},
                      CarryCase{"ThirtyOneDayMonth", {0x59, 0x59, 0x23, 0x31, 4, 0x01, 0x24},
                                {0x00, 0x00, 0x00, 0x01, 5, 0x02, 0x24}},
                      CarryCase{"NotTheThirtyFirstOfJuly", {0x59, 0x59, 0x23, 0x30, 3, 0x07, 0x24},
                                {0x00, 0x00, 0x00, 0x31, 4, 0x07, 0x24}},
                      CarryCase{"LeapFebruary", {0x59, 0x59, 0x23, 0x28, 4, 0x02, 0x24}, {0x00, 0x00, 0x00, 0x29, 5, 0x02, 0x24}},
                      CarryCase{"LeapFebruaryEnds", {0x59, 0x59, 0x23, 0x29, 5, 0x02, 0x24},
                                {0x00, 0x00, 0x00, 0x01, 6, 0x03, 0x24}},
                      CarryCase{"CommonFebruaryEnds", {0x59, 0x59, 0x23, 0x28, 3, 0x02, 0x23},
                                {0x00, 0x00, 0x00, 0x01, 4, 0x03, 0x23}},
                      CarryCase{"TwoThousandIsLeap", {0x59, 0x59, 0x23, 0x28, 2, 0x02, 0x00},
                                {0x00, 0x00, 0x00, 0x29, 3, 0x02, 0x00}},
                      CarryCase{"Year", {0x59, 0x59, 0x23, 0x31, 1, 0x12, 0x23}, {0x00, 0x00, 0x00, 0x01, 2, 0x01, 0x24}},
                      CarryCase{"NinetyNineToZero", {0x59, 0x59, 0x23, 0x31, 5, 0x12, 0x99},
                                {0x00, 0x00, 0x00, 0x01, 6, 0x01, 0x00}},
                      // Readings chosen for values the manual does not allow.
                      CarryCase{"ThirtyFirstOfAprilCarries", {0x59, 0x59, 0x23, 0x31, 3, 0x04, 0x24},
                                {0x00, 0x00, 0x00, 0x01, 4, 0x05, 0x24}},
                      CarryCase{"DigitAboveNineCountsAsItsValue", {0x0a, 0x00, 0x00, 0x01, 1, 0x01, 0x24},
                                {0x11, 0x00, 0x00, 0x01, 1, 0x01, 0x24}}),
    [](const auto& info) { return std::string(info.param.name); });

// The manual's hazard: read one by one across a carry, the registers give a mixed time; its
// remedy, reading again when BCDSEC reads 0, gives the right one.
TEST_F(RtcTest, AReadAcrossACarryIsMixedAndTheManualsRereadMendsIt)
{
    set({0x59, 0x59, 0x23, 0x31, 5, 0x12, 0x99});
    // Stops on the last cycle of the old second, so that the single cycle advanced later is the
    // one that carries through every field up to the year.
    board.advance(next_carry() - board.clock.cycles() - 1);
    // The registers are read from the year down and the seconds are left for after the carry. That
    // is the order in which the mix shows: all five still hold the old time.
    const uint32_t year = read(chip_addresses::BCDYEAR), month = read(chip_addresses::BCDMON),
                   date = read(chip_addresses::BCDDATE), hour = read(chip_addresses::BCDHOUR),
                   minute = read(chip_addresses::BCDMIN);
    board.advance(1);
    const uint32_t second = read(chip_addresses::BCDSEC);
    // The day of the week is not read here, so both sides hold 0 in its place.
    EXPECT_EQ((Bcd{second, minute, hour, date, 0, month, year}), (Bcd{0x00, 0x59, 0x23, 0x31, 0, 0x12, 0x99}))
        << "2099-12-31 23:59:00: neither second";
    ASSERT_EQ(second, 0u) << "so the program reads again";
    EXPECT_EQ(calendar(), (Bcd{0x00, 0x00, 0x00, 0x01, 6, 0x01, 0x00}));
}

// Two refused writes to different registers leave one report between them, so the warning is given
// once for the device and not once for a register.
TEST_F(RtcTest, WritesOfTheTimeNeedRtcenAndARefusalIsSaidOnce)
{
    write(chip_addresses::BCDHOUR, 0x12);
    write(chip_addresses::BCDMIN, 0x34);
    EXPECT_EQ(read(chip_addresses::BCDHOUR), 0x00u);
    EXPECT_EQ(board.diagnostics.reports().size(), 1u);
    EXPECT_TRUE(board.reported("with RTCCON's RTCEN clear: ignored"));
    write(chip_addresses::RTCCON, RTCCON_RTCEN.mask());
    write(chip_addresses::BCDHOUR, 0x12);
    EXPECT_EQ(read(chip_addresses::BCDHOUR), 0x12u);
    // The bits outside the hour's fields are dropped: 0xff keeps its low six bits and reads 0x3f.
    // The value is not checked as a time.
    write(chip_addresses::BCDHOUR, 0xff);
    EXPECT_EQ(read(chip_addresses::BCDHOUR), 0x3fu) << "within the register's fields";
    write(chip_addresses::TICNT, 0x85);
    // With RTCEN clear again, the alarm register must still take a write and the tick register
    // must keep the 0x85 it was given.
    write(chip_addresses::RTCCON, 0);
    write(chip_addresses::ALMHOUR, 0x07);
    EXPECT_EQ(read(chip_addresses::ALMHOUR), 0x07u) << "the alarm and the tick need no RTCEN";
    EXPECT_EQ(read(chip_addresses::TICNT), 0x85u);
}

// Half a second has run when CLKRST stops the divider. If that half survived the hold, the carry
// would come 4,000,000 cycles after the release; the test wants the full 8,000,000.
TEST_F(RtcTest, ClkrstHoldsTheDividerAndItsReleaseStartsAWholeSecond)
{
    board.advance(kSecond / 2);
    write(chip_addresses::RTCCON, RTCCON_CLKRST.mask());
    board.advance(3 * kSecond);
    EXPECT_EQ(read(chip_addresses::BCDSEC), 0x00u) << "held: no second falls";
    write(chip_addresses::RTCCON, 0);
    const uint64_t released = board.clock.cycles();
    EXPECT_EQ(next_carry(), released + kSecond);
}

// seccr picks the boundary and sec is the BCD second at the time of the reset. The minute starts
// at 0x37, so 0x38 afterwards means the reset rounded up.
struct RoundCase {
    const char* name;
    uint32_t seccr, sec;
    uint32_t sec_after, min_after;
};

class RtcRoundReset : public RtcTest, public ::testing::WithParamInterface<RoundCase> {};

// Runs a third of a second before the reset so that a divider left alone would be caught: its
// carry would come about 5,333,334 cycles after the write instead of close to 8,000,000.
TEST_P(RtcRoundReset, RoundsAtItsBoundaryAndStartsTheSecondAfresh)
{
    const RoundCase& c = GetParam();
    set({c.sec, 0x37, 0x23, 0x14, 5, 0x03, 0x24});
    board.advance(kSecond / 3);
    // set() ended with RTCEN clear, so it is turned on again before the write to RTCRST.
    write(chip_addresses::RTCCON, RTCCON_RTCEN.mask());
    const uint64_t at = board.clock.cycles();
    write(chip_addresses::RTCRST, RTCRST_SRSTEN.mask() | RTCRST_SECCR.put(c.seccr));
    EXPECT_EQ(read(chip_addresses::BCDSEC), c.sec_after);
    EXPECT_EQ(read(chip_addresses::BCDMIN), c.min_after);
    // The divider restarts at the crystal's tick the write falls in: a second later, within one
    // crystal period (245 cycles at 8 MHz).
    if (c.seccr >= RTCRST_SECCR_OVER30) {
        // The two bounds together accept a carry 7,999,756 to 8,000,000 cycles after the write.
        // The case that names no boundary is left out, since there the seconds are not reset.
        EXPECT_LE(next_carry(), at + kSecond);
        EXPECT_GT(next_carry(), at + kSecond - 245);
    }
}

// A second equal to the boundary already rounds up, as 0x30 does at thirty, while 0x49 under a
// boundary of fifty goes back to 0 and keeps the minute. A SECCR that names no boundary leaves
// both seconds and minutes as they were.
INSTANTIATE_TEST_SUITE_P(Boundaries, RtcRoundReset,
                         ::testing::Values(RoundCase{"PastFortyCarries", RTCRST_SECCR_OVER40, 0x47, 0x00, 0x38},
                                           RoundCase{"BeforeFortyGoesBack", RTCRST_SECCR_OVER40, 0x25, 0x00, 0x37},
                                           RoundCase{"AtThirtyCarries", RTCRST_SECCR_OVER30, 0x30, 0x00, 0x38},
                                           RoundCase{"BeforeFifty", RTCRST_SECCR_OVER50, 0x49, 0x00, 0x37},
                                           RoundCase{"NoBoundaryNamed", 1, 0x47, 0x47, 0x37}),
                         [](const auto& info) { return std::string(info.param.name); });

class RtcTickPeriods : public RtcTest, public ::testing::WithParamInterface<uint32_t> {};

// The period is count + 1 steps: 62,500 cycles for a count of 0 and 128 steps, a whole second, for
// 127. The tick counter runs on its own grid, so the first tick may come up to a step early, and
// later ones are exactly a period apart.
TEST_P(RtcTickPeriods, TickEveryCountPlusOneStepsOf128Hz)
{
    const uint32_t count = GetParam();
    // Writing TICNT off the grid, 20,833 cycles into a step, makes the first period come out
    // shorter than the rest. At a multiple of the step the two could not be told apart.
    board.advance(kTickStep / 3);  // between two steps
    const uint64_t written = board.clock.cycles();
    write(chip_addresses::TICNT, TICNT_INT_EN.mask() | count);
    std::vector<uint64_t> ticks;
    while (ticks.size() < 3) {
        // Jumps straight to the next scheduled event, so a tick is recorded at its exact cycle. An
        // event that raises no tick is passed over and the loop goes on.
        board.advance(board.scheduler.next_deadline() - board.clock.cycles());
        if (taken(Interrupt::TICK)) ticks.push_back(board.clock.cycles());
    }
    const uint64_t period = (count + 1) * kTickStep;
    EXPECT_GT(ticks[0] - written, period - kTickStep) << "the first within the last step of its period";
    EXPECT_LE(ticks[0] - written, period);
    EXPECT_EQ(ticks[1] - ticks[0], period);
    EXPECT_EQ(ticks[2] - ticks[1], period);
    write(chip_addresses::TICNT, count);  // INT_EN off
    // The ticks counted above were acknowledged, so a request found after two more periods could
    // come only from a tick with INT_EN off.
    board.advance(2 * period);
    EXPECT_FALSE(taken(Interrupt::TICK));
}

INSTANTIATE_TEST_SUITE_P(Counts, RtcTickPeriods, ::testing::Values(0u, 1u, 63u, 127u),
                         [](const auto& info) { return "Count" + std::to_string(info.param); });

// The enables are the field bits alone, as the test adds ALMEN. The number of alarms follows from
// the length of the run and the fields compared.
struct AlarmCase {
    const char* name;
    uint32_t enables;  // RTCALM without ALMEN
    uint32_t alarm_year;
    int seconds;       // the run, from 2000-01-01 00:00:00
    int alarms;
};

class RtcAlarm : public RtcTest, public ::testing::WithParamInterface<AlarmCase> {};

// The alarm at 00:01:30 of 2000-01-01, compared in the fields enabled.
TEST_P(RtcAlarm, RequestsAtEverySecondTheEnabledFieldsMatch)
{
    const AlarmCase& c = GetParam();
    write(chip_addresses::ALMSEC, 0x30);
    write(chip_addresses::ALMMIN, 0x01);
    write(chip_addresses::ALMHOUR, 0x00);
    // The alarm's day and month are not written and keep their reset values; the case with all
    // fields enabled needs them to match 1 January.
    write(chip_addresses::ALMYEAR, c.alarm_year);
    write(chip_addresses::RTCALM, RTCALM_ALMEN.mask() | c.enables);
    int alarms = 0;
    for (int s = 0; s < c.seconds; ++s) {
        // Steps a second at a time because a pending bit holds one request however often it is
        // raised. Acknowledging after each step counts the alarms; one long advance would show at
        // most one.
        board.advance(kSecond);
        alarms += taken(Interrupt::RTC);
    }
    EXPECT_EQ(alarms, c.alarms);
}

// The run starts at 00:00:00. With seconds alone the alarm matches at 30, 90 and 150 s, three
// times in 200; with minutes alone it matches from 60 to 119 s, sixty times; with both, at 90 s.
// The year 0x01 never matches a run that stays in 2000.
INSTANTIATE_TEST_SUITE_P(
    FieldEnables, RtcAlarm,
    ::testing::Values(AlarmCase{"NoFieldEverySecond", 0, 0x00, 10, 10},
                      AlarmCase{"SecondsEveryMinute", RTCALM_SECEN.mask(), 0x00, 200, 3},
                      AlarmCase{"SecondsAndMinutesOnce", RTCALM_SECEN.mask() | RTCALM_MINEN.mask(), 0x00, 200, 1},
                      AlarmCase{"MinutesAllTheirSixtySeconds", RTCALM_MINEN.mask(), 0x00, 200, 60},
                      AlarmCase{"AllFields", RTCALM_SECEN.mask() | RTCALM_MINEN.mask() | RTCALM_HOUREN.mask() |
                                                 RTCALM_DAYEN.mask() | RTCALM_MONEN.mask() | RTCALM_YEAREN.mask(),
                                0x00, 200, 1},
                      AlarmCase{"AnotherYearNever", RTCALM_SECEN.mask() | RTCALM_YEAREN.mask(), 0x01, 200, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The five seconds pass the alarm's second 0x02, so a match does occur and it is the missing ALMEN
// that keeps the request away.
TEST_F(RtcTest, AlarmsAreNoneWithoutAlmen)
{
    write(chip_addresses::ALMSEC, 0x02);
    write(chip_addresses::RTCALM, RTCALM_SECEN.mask());
    board.advance(5 * kSecond);
    EXPECT_FALSE(taken(Interrupt::RTC));
    EXPECT_EQ(board.scheduler.next_deadline(), Scheduler::kNever) << "no event while nothing is due";
}

// The crystal counts seconds, not cycles: after a change of MCLK the next second falls at
// the same virtual moment.
TEST_F(RtcTest, SecondsFallInVirtualTimeWhateverMclkIs)
{
    // An alarm with no field enabled requests at every second, which gives the scheduler an event
    // at the carry to jump to. With nothing due there would be no deadline.
    write(chip_addresses::RTCALM, RTCALM_ALMEN.mask());
    board.advance(kSecond / 4);
    board.clock.set_mclk(64'000'000);
    // The test tells the device of the new rate itself, after the clock has it. The remaining
    // three quarters of a second are then 48,000,000 cycles at 64 MHz, where they were 6,000,000
    // at 8 MHz.
    rtc.time_base_changed();
    board.advance(board.scheduler.next_deadline() - board.clock.cycles());
    EXPECT_EQ(board.clock.picoseconds(), Clock::kPicosPerSecond);
    EXPECT_TRUE(taken(Interrupt::RTC));
    EXPECT_EQ(read(chip_addresses::BCDSEC), 0x01u);
}

// Starts 40 cycles before the carry, so the run of 80 predictions has the old second in its first
// half and the new one in the rest.
TEST_F(RtcTest, TheCalendarsPredictionsHoldAcrossACarry)
{
    board.advance(kSecond - 40);
    // TICNT changes by a write and not with time, so its value is stable without end. For the
    // calendar the answer is the last cycle on which the value still holds, kSecond - 1, and not
    // the carry itself.
    EXPECT_EQ(rtc.stable_until(chip_addresses::TICNT - kPage, board.clock.cycles()), UINT64_MAX);
    EXPECT_EQ(rtc.stable_until(chip_addresses::BCDMIN - kPage, board.clock.cycles()), kSecond - 1)
        << "every register of the calendar until the next carry";
    EXPECT_EQ(board.expect_predictions_hold(rtc, chip_addresses::BCDSEC - kPage, 4, 80), 80u);
    EXPECT_EQ(board.expect_predictions_hold(rtc, chip_addresses::BCDSEC - kPage, 1, 10), 10u);
}

TEST_F(RtcTest, AStateSavedMidSecondContinuesAsTheClockWould)
{
    write(chip_addresses::TICNT, TICNT_INT_EN.mask() | 9);
    write(chip_addresses::RTCALM, RTCALM_ALMEN.mask());
    // A third of a second past a carry, neither the next second nor the divider stands at a round
    // point, so a copy that restarted its divider would show another deadline at the end.
    board.advance(kSecond + kSecond / 3);
    // With the scheduler's order, which a state holds before its devices' events.
    StateWriter out;
    board.scheduler.save(out);
    rtc.save(out);
    const std::vector<uint8_t> state = out.take();

    test::DeviceBoard other;
    // The second board is brought to the same cycle before anything is loaded, since the deadlines
    // of the two are compared as cycle numbers.
    other.clock.advance(board.clock.cycles());
    InterruptController other_ic{other.context()};
    Rtc copy{other.context(), other_ic};
    StateReader in(state);
    // Loaded in the order saved: the reader goes through the bytes in sequence, and a swap would
    // give each part the other's data.
    other.scheduler.load(in);
    copy.load(in);
    board.advance(3 * kSecond);
    other.advance(3 * kSecond);
    EXPECT_EQ(copy.read(chip_addresses::BCDSEC - kPage, 4), read(chip_addresses::BCDSEC));
    EXPECT_EQ(other.scheduler.next_deadline(), board.scheduler.next_deadline());
}

// Gives the tick and alarm control registers values other than their reset ones first, so that the
// zeros read afterwards come from the reset. ALMDAY goes to 1 and not 0, the first day of a month.
TEST_F(RtcTest, AResetKeepsTheCalendarAndPutsTheRestBack)
{
    set({0x15, 0x30, 0x10, 0x02, 3, 0x05, 0x24});
    write(chip_addresses::TICNT, 0x81);
    write(chip_addresses::RTCALM, 0x7f);
    rtc.reset();
    EXPECT_EQ(calendar(), (Bcd{0x15, 0x30, 0x10, 0x02, 3, 0x05, 0x24}));
    EXPECT_EQ(read(chip_addresses::TICNT), 0u);
    EXPECT_EQ(read(chip_addresses::RTCALM), 0u);
    EXPECT_EQ(read(chip_addresses::ALMDAY), 0x01u);
}

// The refusals cover a day the month lacks, years outside the 2000 to 2099 that two BCD digits can
// hold, a month and an hour out of range, a space in place of the T, a one-digit month, and text
// that is no time.
TEST(CalendarTime, ParsedAndFormattedAsTheOptionGivesIt)
{
    CalendarTime t;
    EXPECT_TRUE(parse_calendar_time("2024-02-29T23:59:59", t));
    EXPECT_EQ(t, (CalendarTime{2024, 2, 29, 23, 59, 59}));
    EXPECT_EQ(format_calendar_time(t), "2024-02-29T23:59:59");
    for (const char* bad : {"2023-02-29T00:00:00", "1999-12-31T23:59:59", "2100-01-01T00:00:00", "2024-13-01T00:00:00",
                            "2024-01-01T24:00:00", "2024-01-01 00:00:00", "2024-1-01T00:00:00", "now", ""})
        EXPECT_FALSE(parse_calendar_time(bad, t)) << bad;
}

}  // namespace
}  // namespace ev40
