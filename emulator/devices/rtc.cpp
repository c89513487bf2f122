/*
 * Counts a BCD calendar lazily, from the clock rather than from a periodic event. Reads and writes
 * first call catch_up(), which derives from the clock how many whole seconds have passed since
 * origin_ and steps the stored calendar for those beyond counted_. The tick interrupt counts the
 * same divider's 1/128 s steps, from tick_base_. Code that restarts the divider sets origin_,
 * counted_ and tick_base_ together, then calls schedule(), which replaces both events from the
 * current state. predict() does the same sums on a copy of the calendar for a later cycle.
 */
#include "devices/rtc.h"

#include <cstdio>

#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/state_io.h"
#include "devices/interrupts.h"
#include "devices/register_access.h"

namespace ev40 {

namespace {
using namespace chip::RTC;

constexpr uint64_t kTicksPerStep = Rtc::kCrystalHz / Rtc::kTickSteps;
// Seconds a prediction counts on by itself; past that it says nothing rather than loop.
constexpr uint64_t kMostPredictedSeconds = 100'000;
constexpr int kEventPriority = 10;
// The order of Calendar's members: stored(), store() and predict() pair the two by position.
constexpr RegisterFile::Name kCalendar[] = {BCDSEC, BCDMIN, BCDHOUR, BCDDATE, BCDDAY, BCDMON, BCDYEAR};

unsigned value_of(uint8_t bcd) { return (bcd >> 4) * 10u + (bcd & 0xfu); }
uint8_t bcd_of(unsigned value) { return uint8_t((value / 10) << 4 | value % 10); }

// One more of a BCD count from `first` to `last`: true when it went round (a carry).
bool count_up(uint8_t& bcd, unsigned first, unsigned last)
{
    const unsigned v = value_of(bcd);
    // At or past the end it goes round, so a date of 31 in April becomes 1 and carries; a value
    // below `first` becomes `first` without a carry.
    if (v >= last) {
        bcd = bcd_of(first);
        return true;
    }
    bcd = bcd_of(v < first ? first : v + 1);
    return false;
}

bool leap(unsigned year) { return year % 4 == 0; }  // 00 is 2000

unsigned month_days(unsigned month, unsigned year)
{
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // BCDMON can hold a month such as 0 or 13; this keeps the index inside the table.
    if (month < 1 || month > 12) return 31;
    return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

// SECCR's boundaries, in seconds; 0 where the value names none.
unsigned round_boundary(uint32_t seccr)
{
    switch (seccr) {
    case RTCRST_SECCR_OVER30: return 30;
    case RTCRST_SECCR_OVER40: return 40;
    case RTCRST_SECCR_OVER50: return 50;
    default: return 0;
    }
}
}  // namespace

bool valid_calendar_time(const CalendarTime& t)
{
    return t.year >= 2000 && t.year <= 2099 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= int(month_days(unsigned(t.month), unsigned(t.year - 2000))) && t.hour >= 0 && t.hour <= 23 &&
           t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

int day_of_week(const CalendarTime& t)
{
    // One offset a month; January and February count with the year before, so that a leap day
    // comes last. 2000-01-01: (1999 + 499 - 19 + 4 + 0 + 1) % 7 = 6, plus 1 is 7, Saturday.
    static constexpr int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    const int y = t.month < 3 ? t.year - 1 : t.year;
    return (y + y / 4 - y / 100 + y / 400 + kOffsets[t.month - 1] + t.day) % 7 + 1;
}

std::string format_calendar_time(const CalendarTime& t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

bool parse_calendar_time(std::string_view text, CalendarTime& t)
{
    // YYYY-MM-DDTHH:MM:SS: digits where the pattern has 9, its separators elsewhere.
    static constexpr std::string_view kPattern = "9999-99-99T99:99:99";
    if (text.size() != kPattern.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (kPattern[i] == '9' ? text[i] < '0' || text[i] > '9' : text[i] != kPattern[i]) return false;
    const auto digits = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    const CalendarTime parsed{digits(0, 4), digits(5, 2), digits(8, 2), digits(11, 2), digits(14, 2), digits(17, 2)};
    if (!valid_calendar_time(parsed)) return false;
    // Written only now, so a refused text leaves the caller's value as it was.
    t = parsed;
    return true;
}

void Rtc::Calendar::advance_second()
{
    // Each field counts only when the finer one went round: 10:07:59 stops after the minute,
    // 23:59:59 goes on to the day.
    if (!count_up(sec, 0, 59) || !count_up(min, 0, 59) || !count_up(hour, 0, 23)) return;
    count_up(day, 1, 7);
    // The month's length is taken before the month counts: 0x28 in February of year 23 is the last
    // of 28 days, so date becomes 1 and mon 3. The carry out of year 99 is dropped.
    if (count_up(date, 1, month_days(value_of(mon), value_of(year))) && count_up(mon, 1, 12)) count_up(year, 0, 99);
}

Rtc::Rtc(DeviceContext context, InterruptController& interrupts)
    : context_(context), interrupts_(interrupts), registers_(context.diagnostics, name(), chip_registers::RTC),
      second_event_("RTC second", kEventPriority, [this](uint64_t) { second_due(); }),
      tick_event_("RTC tick", kEventPriority, [this](uint64_t) { tick_due(); })
{
    declare_registers();
    registers_.reset();
    set_time(CalendarTime{});
}

void Rtc::set_time(const CalendarTime& t)
{
    // Stored directly, past write_time(), so RTCEN need not be set. The weekday, 1 to 7, is the
    // same in BCD.
    store({bcd_of(unsigned(t.second)), bcd_of(unsigned(t.minute)), bcd_of(unsigned(t.hour)), bcd_of(unsigned(t.day)),
           uint8_t(day_of_week(t)), bcd_of(unsigned(t.month)), bcd_of(unsigned(t.year % 100))});
    origin_ = crystal_ticks(context_.clock.cycles());
    counted_ = 0;
    tick_base_ = 0;
    schedule();
}

void Rtc::declare_registers()
{
    for (RegisterFile::Name reg : kCalendar)
        registers_.on_write(reg, [this, reg](uint32_t value) { write_time(reg, value); });
    registers_.on_write(RTCCON, [this](uint32_t value) { write_rtccon(value); })
        .on_write(RTCRST, [this](uint32_t value) { write_rtcrst(value); })
        .on_write(TICNT, [this](uint32_t value) { write_ticnt(value); })
        .on_write(RTCALM, [this](uint32_t value) { write_rtcalm(value); });
}

// The calendar is the battery's: it counts on through a reset, which puts the rest back.
void Rtc::reset()
{
    // Seconds up to now are counted under the old RTCCON and RTCALM, and the result is copied out
    // because registers_.reset() resets the calendar registers as well.
    catch_up();
    const Calendar calendar = stored();
    registers_.reset();
    store(calendar);
    tick_base_ = 0;
    schedule();
}

uint64_t Rtc::crystal_ticks(uint64_t cycle) const
{
    // The product needs 128 bits: in 64 it would overflow past 2^49 ps, about 563 s. The result is
    // rounded down to whole ticks.
    return uint64_t((unsigned __int128)context_.clock.picoseconds_at(cycle) * kCrystalHz / Clock::kPicosPerSecond);
}

// The first cycle at which the crystal has made `tick` ticks.
uint64_t Rtc::cycle_of_tick(uint64_t tick) const
{
    // Rounded up, so that crystal_ticks() has reached the tick at that moment: tick 1 is at
    // 30517578.125 ps, and 30517578 would still give 0.
    const uint64_t ps = uint64_t(((unsigned __int128)tick * Clock::kPicosPerSecond + kCrystalHz - 1) / kCrystalHz);
    const uint64_t now = context_.clock.cycles(), now_ps = context_.clock.picoseconds();
    // A moment already past gives the current cycle; the unsigned difference would wrap.
    return ps <= now_ps ? now : now + context_.clock.cycles_for_picoseconds(ps - now_ps);
}

uint64_t Rtc::seconds_due(uint64_t tick) const
{
    // Returning counted_ means nothing new is due; a tick before origin_ would wrap the
    // subtraction.
    if (registers_.test(RTCCON_CLKRST) || tick < origin_) return counted_;
    return (tick - origin_) / kCrystalHz;
}

Rtc::Calendar Rtc::stored() const
{
    uint8_t v[std::size(kCalendar)];
    for (size_t i = 0; i < std::size(kCalendar); ++i) v[i] = uint8_t(registers_.value(kCalendar[i]));
    return {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
}

void Rtc::store(const Calendar& c)
{
    const uint8_t v[] = {c.sec, c.min, c.hour, c.date, c.day, c.mon, c.year};
    for (size_t i = 0; i < std::size(kCalendar); ++i) registers_.store(kCalendar[i], v[i]);
}

// The seconds that fell since the registers were last brought up to now, each compared with the
// alarm as the chip compares it.
void Rtc::catch_up()
{
    const uint64_t due = seconds_due(crystal_ticks(context_.clock.cycles()));
    if (due <= counted_) return;
    Calendar c = stored();
    // Read once for all the seconds: write() catches up before it changes a register, so they all
    // fell under the same alarm settings.
    const bool alarm = registers_.test(RTCALM_ALMEN);
    for (; counted_ < due; ++counted_) {
        c.advance_second();
        if (alarm && alarm_matches(c)) interrupts_.request(Interrupt::RTC);
    }
    store(c);
}

bool Rtc::alarm_matches(const Calendar& c) const
{
    // Compares the raw bytes, not their values. ALMDAY is held against the day of the month, not
    // the weekday. With only SECEN set and ALMSEC 0x30 it matches once a minute.
    const struct {
        chip::FieldName enable;
        RegisterFile::Name alarm;
        uint8_t now;
    } fields[] = {{RTCALM_SECEN, ALMSEC, c.sec},   {RTCALM_MINEN, ALMMIN, c.min}, {RTCALM_HOUREN, ALMHOUR, c.hour},
                  {RTCALM_DAYEN, ALMDAY, c.date}, {RTCALM_MONEN, ALMMON, c.mon}, {RTCALM_YEAREN, ALMYEAR, c.year}};
    for (const auto& f : fields)
        if (registers_.test(f.enable) && registers_.value(f.alarm) != f.now) return false;
    return true;
}

uint32_t Rtc::read(uint32_t offset, unsigned size)
{
    catch_up();
    return registers_.read(offset - kFirstRegister, size);
}

void Rtc::write(uint32_t offset, uint32_t value, unsigned size)
{
    // First, so that seconds already past are counted on the old time and settings, not on what is
    // about to be written.
    catch_up();
    registers_.write(offset - kFirstRegister, value, size);
}

const RegisterFile* Rtc::registers_of(const chip_registers::Block& block)
{
    if (!registers_.of(block)) return nullptr;
    catch_up();
    return &registers_;
}

CalendarTime Rtc::now()
{
    catch_up();
    const Calendar c = stored();
    return {2000 + int(value_of(c.year)), int(value_of(c.mon)), int(value_of(c.date)), int(value_of(c.hour)),
            int(value_of(c.min)),         int(value_of(c.sec))};
}

void Rtc::refused(const char* what)
{
    if (refusal_said_) return;
    refusal_said_ = true;
    context_.diagnostics.warn(std::string("RTC: ") + what + " with RTCCON's RTCEN clear: ignored (RTCEN lets the "
                              "program set the time)");
}

void Rtc::write_time(RegisterFile::Name reg, uint32_t value)
{
    if (!registers_.test(RTCCON_RTCEN)) return refused("a write of the time");
    // Kept without a range check, which count_up() allows for. The divider is untouched, so the
    // next second falls when it would have.
    registers_.store(reg, value);
}

void Rtc::write_rtccon(uint32_t value)
{
    const bool was_held = registers_.test(RTCCON_CLKRST);
    registers_.store(RTCCON, value);
    if (was_held && !RTCCON_CLKRST.test(value)) {  // the divider starts a whole second from here
        origin_ = crystal_ticks(context_.clock.cycles());
        counted_ = 0;
        tick_base_ = 0;
    }
    if ((RTCCON_CLKSEL.test(value) || RTCCON_CNTSEL.test(value)) && !test_mode_said_) {
        test_mode_said_ = true;
        context_.diagnostics.warn("RTC: RTCCON " + hex32(value) + " selects a test mode (CLKSEL, CNTSEL), which ev40 "
                                  "does not model: the calendar counts seconds as usual");
    }
    schedule();
}

void Rtc::write_rtcrst(uint32_t value)
{
    if (RTCRST_SRSTEN.test(value) && !registers_.test(RTCCON_RTCEN)) return refused("a round reset");
    registers_.store(RTCRST, value);
    if (!RTCRST_SRSTEN.test(value)) return;
    const unsigned boundary = round_boundary(RTCRST_SECCR.get(value));
    if (!boundary) {
        context_.diagnostics.warn("RTC: a round reset with SECCR " + std::to_string(RTCRST_SECCR.get(value)) +
                                  ", which names no boundary (3, 4 or 5 for 30, 40 or 50 s): nothing rounded");
        return;
    }
    Calendar c = stored();
    const bool carries = value_of(c.sec) >= boundary;
    // Setting 59 and advancing once carries through all the fields: with boundary 30, 10:59:45
    // becomes 11:00:00, while 10:59:20 becomes 10:59:00.
    c.sec = bcd_of(59);
    if (carries) c.advance_second();
    else c.sec = 0;
    store(c);
    origin_ = crystal_ticks(context_.clock.cycles());
    counted_ = 0;
    tick_base_ = 0;
    schedule();
}

void Rtc::write_ticnt(uint32_t value)
{
    registers_.store(TICNT, value);
    tick_base_ = next_tick_step() - 1;  // the step now: COUNT + 1 steps to the first TICK
    schedule();
}

void Rtc::write_rtcalm(uint32_t value)
{
    registers_.store(RTCALM, value);
    schedule();
}

// The divider's next 128 Hz step, counted from its origin.
uint64_t Rtc::next_tick_step() const
{
    const uint64_t tick = crystal_ticks(context_.clock.cycles());
    // Makes the current step 0 for write_ticnt(), the same base that a release of CLKRST sets.
    if (registers_.test(RTCCON_CLKRST) || tick < origin_) return 1;
    return (tick - origin_) / kTicksPerStep + 1;
}

// Events only where something is due: the alarm compares at every second, the tick counts.
void Rtc::schedule()
{
    context_.scheduler.cancel(second_event_);
    context_.scheduler.cancel(tick_event_);
    if (registers_.test(RTCCON_CLKRST)) return;
    if (registers_.test(RTCALM_ALMEN))
        context_.scheduler.schedule_at(second_event_, cycle_of_tick(origin_ + (counted_ + 1) * kCrystalHz));
    if (registers_.test(TICNT_INT_EN)) {
        // With tick_base_ 10 and COUNT 3 the next TICK is at step 14, which is origin_ + 3584
        // crystal ticks.
        const uint64_t step = tick_base_ + registers_.value(TICNT_COUNT) + 1;
        context_.scheduler.schedule_at(tick_event_, cycle_of_tick(origin_ + step * kTicksPerStep));
    }
}

void Rtc::second_due()
{
    catch_up();
    schedule();
}

void Rtc::tick_due()
{
    const uint64_t period = registers_.value(TICNT_COUNT) + 1;
    const uint64_t step = next_tick_step() - 1;
    // The base moves on by whole periods, so the rhythm holds after a delay: base 10, period 4 and
    // step 19 give 18, with one TICK for both periods. An event that comes before its step only
    // schedules again.
    if (step >= tick_base_ + period) {
        tick_base_ += (step - tick_base_) / period * period;
        interrupts_.request(Interrupt::TICK);
    }
    catch_up();
    schedule();
}

// origin_ and the counts are in crystal ticks, which follow picoseconds and not cycles, so only
// the events move.
void Rtc::time_base_changed() { schedule(); }

std::optional<PredictedRead> Rtc::predict(uint32_t page_offset, unsigned size, uint64_t cycle) const
{
    if (page_offset < kFirstRegister) return std::nullopt;
    const uint32_t offset = page_offset - kFirstRegister;
    const uint32_t reg = word_offset(offset);
    size_t field = std::size(kCalendar);
    for (size_t i = 0; i < std::size(kCalendar); ++i)
        if (kCalendar[i].offset == reg) field = i;
    if (field == std::size(kCalendar)) return registers_.predict_held(offset, size, cycle, UINT64_MAX);
    if (cycle < context_.clock.cycles()) return std::nullopt;
    if (registers_.test(RTCCON_CLKRST)) return registers_.predict_held(offset, size, cycle, UINT64_MAX);
    const uint64_t due = seconds_due(crystal_ticks(cycle));
    if (due - counted_ > kMostPredictedSeconds) return std::nullopt;
    Calendar c = stored();
    for (uint64_t s = counted_; s < due; ++s) c.advance_second();
    const uint8_t v[] = {c.sec, c.min, c.hour, c.date, c.day, c.mon, c.year};
    // Good until the cycle before the next second, even for a register such as BCDYEAR that will
    // hold longer.
    return PredictedRead{narrow_read(v[field], offset, size), cycle_of_tick(origin_ + (due + 1) * kCrystalHz) - 1};
}

void Rtc::save(StateWriter& out) const
{
    out.begin(name());
    // Saved without catching up: the calendar registers and counted_ belong together, and the
    // seconds since are counted after a load.
    registers_.save(out);
    out.event(second_event_);
    out.event(tick_event_);
    out.u64(origin_);
    out.u64(counted_);
    out.u64(tick_base_);
    out.end();
}

void Rtc::load(StateReader& in)
{
    in.begin(name());
    registers_.load(in);
    // The next second, or the next TICK at most TICNT's 128 steps on: within a second.
    const uint64_t second = context_.clock.cycles_for_picoseconds(Clock::kPicosPerSecond) + 1;
    in.event(second_event_, context_.scheduler, second);
    in.event(tick_event_, context_.scheduler, second);
    // Needs the clock restored already. origin_ is bounded first, since the two limits after it
    // subtract it from now.
    const uint64_t now = crystal_ticks(context_.clock.cycles());
    origin_ = in.at_most(in.u64(), now, "divider origin in crystal ticks");
    counted_ = in.at_most(in.u64(), (now - origin_) / kCrystalHz, "seconds counted");
    tick_base_ = in.at_most(in.u64(), (now - origin_) / kTicksPerStep, "tick base step");
    in.end();
}

}  // namespace ev40
