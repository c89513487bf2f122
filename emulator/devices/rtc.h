// The S3C44B0X's real-time clock (user's manual, "Real time clock"): a BCD calendar counting
// the seconds of a 32.768 kHz crystal, a tick interrupt and an alarm.
//
// Modelled: the crystal runs in virtual time, whatever MCLK is (a change of the PLL or the
// core's stall while it locks moves no second), and its divider by 2^15 carries a second into
// BCDSEC; every carry follows: 59 s, 59 min, 23 h, the end of each month (February has 29 days
// in the years divisible by 4, 00 included, which is 2000), 12 months, and year 99 to 00; the
// day of the week counts 1 to 7 and round. Each BCD register reads the calendar as it is at the
// moment of the read, so that a program reading the registers one after another across a carry
// reads a mixed time, as on the chip: the manual's remedy (read BCDSEC again after the others
// and start over when it reads 0) is the program's. RTCCON: RTCEN lets the program write the
// BCD registers and RTCRST; CLKRST holds the divider in reset, so that no second passes, and
// its release starts a whole second from there. RTCRST: a write that sets SRSTEN rounds the
// time at the boundary SECCR selects (30, 40 or 50 s): seconds at or past it carry to the next
// minute, others go back to 0, and the divider starts the second afresh. TICNT: with INT_EN the
// tick counter, loaded with COUNT by the write, counts the divider's 128 Hz steps and requests
// TICK every COUNT + 1 of them, the first at the (COUNT + 1)-th step after the write. RTCALM:
// with ALMEN, at every second the calendar counts to, the fields enabled (seconds, minutes,
// hours, day of the month, month, year) are compared with ALMSEC..ALMYEAR, and RTC is
// requested when all of them match (with none enabled, every second).
// The calendar starts at a moment the board is given (2000-01-01 00:00:00, a Saturday, unless
// --rtc-start says otherwise), one whole second before its first carry. The calendar is the
// battery-backed part: a reset of the board leaves it counting and puts the other registers
// back to their reset values.
// Readings chosen: RTCEN gates writes only (the manual's note: with it clear, "only BCD time
// count and read operation can be performed"), and a write it refuses is reported once; a
// register value outside its range (a digit above 9, a 31st of April) counts on as its binary
// value, tens x 10 + ones, and carries at the end of the range; BCDDAY 1 is Sunday.
// Not modelled: the test modes (CLKSEL and CNTSEL set are reported, and the clock counts as
// usual), the alarm's power-off wake-up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/scheduler.h"
#include "devices/device.h"
#include "devices/register_file.h"

namespace ev40 {

class InterruptController;

// A moment of the calendar, in the years the RTC counts (2000 to 2099).
struct CalendarTime {
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    bool operator==(const CalendarTime&) const = default;
};
// Whether the moment is one the calendar has (a real date of 2000-2099, a time of day).
bool valid_calendar_time(const CalendarTime& t);
// 1 Sunday .. 7 Saturday.
int day_of_week(const CalendarTime& t);
// "2000-01-01T00:00:00", and back: false for a text of another form or a moment the calendar
// does not have.
std::string format_calendar_time(const CalendarTime& t);
bool parse_calendar_time(std::string_view text, CalendarTime& t);

class Rtc : public Device {
public:
    static constexpr uint32_t kCrystalHz = 32768;
    static constexpr uint32_t kTickSteps = 128;  // the tick counter's steps a second

    Rtc(DeviceContext context, InterruptController& interrupts);

    const char* name() const override { return "RTC"; }
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;
    // Offsets from the block's page: its registers start 0x40 into it.
    static constexpr uint32_t kFirstRegister = chip_registers::RTC.base & 0xfff;
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    bool answers(uint32_t offset) const override
    {
        return offset >= kFirstRegister && registers_.name_at(offset - kFirstRegister) != nullptr;
    }
    // The calendar reads what it counted to by then; the other registers keep their values.
    std::optional<PredictedRead> predict(uint32_t offset, unsigned size, uint64_t cycle) const override;
    const RegisterFile* registers_of(const chip_registers::Block& block) override;

    // MCLK changed or the core stalled: the events move to the cycles of their moments.
    void time_base_changed();
    // Sets the calendar, its divider starting a whole second now (the board's power-on moment).
    void set_time(const CalendarTime& t);
    // The calendar as the BCD registers read now.
    CalendarTime now();

private:
    struct Calendar {
        uint8_t sec, min, hour, date, day, mon, year;  // as the BCD registers hold them
        void advance_second();
    };

    void declare_registers();
    uint64_t crystal_ticks(uint64_t cycle) const;
    uint64_t cycle_of_tick(uint64_t tick) const;
    uint64_t seconds_due(uint64_t tick) const;
    Calendar stored() const;
    void store(const Calendar& c);
    void catch_up();
    void write_time(RegisterFile::Name reg, uint32_t value);
    void write_rtccon(uint32_t value);
    void write_rtcrst(uint32_t value);
    void write_ticnt(uint32_t value);
    void write_rtcalm(uint32_t value);
    bool alarm_matches(const Calendar& c) const;
    void schedule();
    void second_due();
    void tick_due();
    uint64_t next_tick_step() const;
    void refused(const char* what);

    DeviceContext context_;
    InterruptController& interrupts_;
    RegisterFile registers_;
    Event second_event_;
    Event tick_event_;
    // The divider: seconds fall at crystal ticks origin + 32768 n (n > 0); counted_ of them
    // are in the BCD registers. While CLKRST holds it, no second falls.
    uint64_t origin_ = 0;
    uint64_t counted_ = 0;
    // The tick counter: TICK at the divider's 128 Hz steps tick_base_ + (COUNT + 1) n (n > 0).
    uint64_t tick_base_ = 0;
    bool refusal_said_ = false;  // reports, not the board's state
    bool test_mode_said_ = false;
};

}  // namespace ev40
