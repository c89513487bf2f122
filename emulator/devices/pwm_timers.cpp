/*
 * Computes six down-counters from the clock instead of stepping them. Each timer keeps a base
 * cycle and the count it had there; reads derive the present count from these and the registers,
 * and one scheduler event per timer marks the next arrival at 0, requests the interrupt and
 * becomes the new base. Register writes that alter the formula follow a fixed order: rebase the
 * count, store the value, then schedule the underflow again. They also tell the bus that the
 * outputs may have changed.
 */
#include "devices/pwm_timers.h"

#include <string>

#include "core/bus.h"
#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/state_io.h"
#include "devices/interrupts.h"
#include "devices/register_access.h"

namespace ev40 {

namespace {
using namespace chip::PWM;

constexpr unsigned kMaxDividerSelector = TCFG1_MUX0_DIV32;
constexpr uint32_t kCountMax = TCNTB0_COUNT.max();
// A whole period of the count (TCNTBn + 1 ticks) at the slowest tick.
constexpr uint64_t kLongestWait = (uint64_t(kCountMax) + 1) * (TCFG0_PRESCALER0.max() + 1) << (kMaxDividerSelector + 1);

// Each timer's fields and registers. Timers 0-1, 2-3 and 4-5 share a prescaler; timer 5 has no
// compare buffer and no inverter.
constexpr chip::FieldName kPrescaler[PwmTimers::kTimers] = {TCFG0_PRESCALER0, TCFG0_PRESCALER0, TCFG0_PRESCALER1,
                                                             TCFG0_PRESCALER1, TCFG0_PRESCALER2, TCFG0_PRESCALER2};
constexpr chip::FieldName kDivider[PwmTimers::kTimers] = {TCFG1_MUX0, TCFG1_MUX1, TCFG1_MUX2,
                                                           TCFG1_MUX3, TCFG1_MUX4, TCFG1_MUX5};
constexpr chip::FieldName kStart[PwmTimers::kTimers] = {TCON_START0, TCON_START1, TCON_START2,
                                                         TCON_START3, TCON_START4, TCON_START5};
constexpr chip::FieldName kUpdate[PwmTimers::kTimers] = {TCON_UPDATE0, TCON_UPDATE1, TCON_UPDATE2,
                                                          TCON_UPDATE3, TCON_UPDATE4, TCON_UPDATE5};
constexpr chip::FieldName kReload[PwmTimers::kTimers] = {TCON_RELOAD0, TCON_RELOAD1, TCON_RELOAD2,
                                                          TCON_RELOAD3, TCON_RELOAD4, TCON_RELOAD5};
constexpr RegisterFile::Name kTcntb[PwmTimers::kTimers] = {TCNTB0, TCNTB1, TCNTB2, TCNTB3, TCNTB4, TCNTB5};
constexpr RegisterFile::Name kTcnto[PwmTimers::kTimers] = {TCNTO0, TCNTO1, TCNTO2, TCNTO3, TCNTO4, TCNTO5};
constexpr RegisterFile::Name kTcmpb[PwmTimers::kTimers - 1] = {TCMPB0, TCMPB1, TCMPB2, TCMPB3, TCMPB4};
constexpr Interrupt kSources[PwmTimers::kTimers] = {Interrupt::TIMER0, Interrupt::TIMER1, Interrupt::TIMER2,
                                                     Interrupt::TIMER3, Interrupt::TIMER4, Interrupt::TIMER5};
}  // namespace

PwmTimers::PwmTimers(DeviceContext context, InterruptController& interrupts)
    : context_(context), registers_(context.diagnostics, name(), chip_registers::PWM), interrupts_(interrupts)
{
    for (unsigned t = 0; t < kTimers; ++t)
        timers_[t].underflow = std::make_unique<Event>("timer" + std::to_string(t) + " underflow", 1,
                                                       [this, t](uint64_t late) { underflow(t, late); });
    declare_registers();
    reset();
}

// TCMPBn are stored; they shape only the outputs.
void PwmTimers::declare_registers()
{
    registers_.on_write(TCFG0, [this](uint32_t value) { write_config(TCFG0, value); })
        .on_write(TCFG1, [this](uint32_t value) { write_config(TCFG1, value); })
        .on_write(TCON, [this](uint32_t value) { write_tcon(value); });
    for (unsigned t = 0; t < kTimers; ++t)
        registers_.on_write(kTcntb[t], [this, t](uint32_t value) { write_tcntb(t, value); })
            .on_read(kTcnto[t], [this, t] { return count(t); });
    for (unsigned t = 0; t + 1 < kTimers; ++t)
        registers_.on_write(kTcmpb[t], [this, t](uint32_t value) {
            registers_.store(kTcmpb[t], value);
            outputs_changed();
        });
}

void PwmTimers::reset()
{
    registers_.reset();
    for (Timer& timer : timers_) {
        // The event is cancelled along with the state, since one left over would request an
        // interrupt for a stopped timer.
        context_.scheduler.cancel(*timer.underflow);
        timer.counting = false;
        timer.held = timer.count_at_base = 0;
        timer.base_cycle = 0;
    }
}

bool PwmTimers::auto_reload(unsigned t) const { return kReload[t].test(registers_.value(TCON)); }

uint32_t PwmTimers::tcon() const { return registers_.value(TCON); }

uint32_t PwmTimers::reload_value(unsigned t) const { return registers_.value(kTcntb[t]); }

// For example, prescaler 3 with selector 1 gives (3 + 1) << 2 = 16 cycles. A return of 0 means the
// timer has no clock, and callers must test for it before dividing.
uint64_t PwmTimers::tick_cycles(unsigned t) const
{
    const uint32_t prescaler = kPrescaler[t].get(registers_.value(TCFG0));
    const uint32_t selector = kDivider[t].get(registers_.value(TCFG1));
    if (selector > kMaxDividerSelector) return 0;
    return uint64_t(prescaler + 1) << (selector + 1);
}

uint32_t PwmTimers::count(unsigned t) const { return count_at(t, context_.clock.cycles()); }

uint32_t PwmTimers::count_at(unsigned t, uint64_t cycle) const { return count_state(t).at(cycle); }

PwmTimers::Count PwmTimers::count_state(unsigned t) const
{
    const Timer& timer = timers_[t];
    return {timer.counting, timer.held, timer.count_at_base, timer.base_cycle, tick_cycles(t), auto_reload(t),
            reload_value(t)};
}

// The cycle must not lie before base_cycle, as the subtraction is unsigned. With at_base 2, reload
// 3 and auto-reload, ticks 0 to 2 give 2, 1, 0; tick 3 has since_reload 0 and gives 3, tick 6
// gives 0 and tick 7 wraps to 3 again.
uint32_t PwmTimers::Count::at(uint64_t cycle) const
{
    if (!counting || tick == 0) return held;
    const uint64_t ticks = (cycle - base_cycle) / tick;
    if (ticks <= at_base) return uint32_t(at_base - ticks);
    if (!auto_reload) return 0;
    const uint64_t since_reload = ticks - at_base - 1;
    return uint32_t(reload - since_reload % (uint64_t(reload) + 1));
}

uint32_t PwmTimers::compare_buffer(unsigned t) const { return t < kTimers - 1 ? registers_.value(kTcmpb[t]) : 0; }

uint32_t PwmTimers::dead_zone_length() const { return registers_.value(TCFG0_DEADZONE); }

void PwmTimers::outputs_changed() { context_.bus.events().signals(chip_registers::PWM.name); }

// With base_cycle 100 and a tick of 4, cycle 105 lies in tick 1, which ends at 100 + 2 * 4 - 1 =
// 107. UINT64_MAX says that the count will not change by itself.
uint64_t PwmTimers::tick_end(unsigned t, uint64_t cycle) const
{
    const Timer& timer = timers_[t];
    const uint64_t tick = tick_cycles(t);
    if (!timer.counting || tick == 0) return UINT64_MAX;
    const uint64_t ticks = (cycle - timer.base_cycle) / tick;
    if (!auto_reload(t) && ticks >= timer.count_at_base) return UINT64_MAX;  // stopped at 0
    return timer.base_cycle + (ticks + 1) * tick - 1;
}

uint64_t PwmTimers::last_before_reload(unsigned t, uint64_t cycle) const
{
    const Timer& timer = timers_[t];
    const uint64_t tick = tick_cycles(t);
    if (!timer.counting || tick == 0 || !auto_reload(t)) return UINT64_MAX;
    // The count reloads at the tick after it reaches 0, then every TCNTBn + 1 ticks.
    const uint64_t ticks = (cycle - timer.base_cycle) / tick;
    const uint64_t first = uint64_t(timer.count_at_base) + 1, period = uint64_t(reload_value(t)) + 1;
    // With count_at_base 2 and a reload value of 3, first is 3 and period 4: ticks 0 to 2 give 3,
    // tick 3 gives 7 and tick 7 gives 11. The result is always later than the current tick.
    const uint64_t next = ticks < first ? first : first + ((ticks - first) / period + 1) * period;
    return timer.base_cycle + next * tick - 1;
}

// Between two reloads a count only falls, one a tick, or stays at 0 once stopped there. Its 16
// bits are the whole register's value and its low half's alike; a byte of it wraps.
std::optional<PredictedRead> PwmTimers::predict(uint32_t offset, unsigned size, uint64_t cycle) const
{
    const unsigned t = observed_timer(offset);
    if (t == kTimers) return registers_.predict_held(offset, size, cycle, UINT64_MAX);
    PredictedRead read{narrow_read(count_at(t, cycle), offset, size), tick_end(t, cycle)};
    // The falling trend is promised only for reads that start at the low half: a byte wraps from
    // 0x00 to 0xff as the count falls, and the upper half holds no count bits.
    if (size != 1 && !(offset & 3)) {
        read.trend = PredictedRead::Trend::Falls;
        read.trend_until = last_before_reload(t, cycle);
    }
    return read;
}

unsigned PwmTimers::observed_timer(uint32_t offset) const
{
    const uint32_t reg = word_offset(offset);
    unsigned t = 0;
    while (t < kTimers && kTcnto[t].offset != reg) ++t;
    return t;
}

// Restarts the lazy count from the last tick boundary, keeping the phase: done before any
// change that the count's formula depends on.
void PwmTimers::rebase(unsigned t)
{
    Timer& timer = timers_[t];
    const uint64_t tick = tick_cycles(t);
    // A timer without ticks has no phase to keep; moving its base to now makes its ticks start
    // when it gets a clock again.
    if (!timer.counting || tick == 0) {
        timer.base_cycle = context_.clock.cycles();
        return;
    }
    const uint64_t ticks = (context_.clock.cycles() - timer.base_cycle) / tick;
    // Must come before base_cycle moves, since count() still measures from the old base. With base
    // 100, tick 4 and now 110, two ticks have passed and the base becomes 108, leaving the 2
    // cycles into the current tick intact.
    timer.count_at_base = count(t);
    timer.base_cycle += ticks * tick;
}

uint64_t PwmTimers::next_underflow(unsigned t) const
{
    const Event& e = *timers_[t].underflow;
    return e.scheduled() ? e.when() : Scheduler::kNever;
}

void PwmTimers::schedule_underflow(unsigned t)
{
    Timer& timer = timers_[t];
    const uint64_t tick = tick_cycles(t);
    if (!timer.counting || tick == 0 || (timer.count_at_base == 0 && !auto_reload(t))) {
        context_.scheduler.cancel(*timer.underflow);
        return;
    }
    // At 0 already (just reloaded or started there): the next underflow is a full period on.
    const uint64_t ticks = timer.count_at_base ? timer.count_at_base : uint64_t(reload_value(t)) + 1;
    // A count of 5 reaches 0 after 5 ticks; a count of 0 with TCNTBn at 5 needs 6, one to reload
    // and five to fall.
    context_.scheduler.schedule_at(*timer.underflow, timer.base_cycle + ticks * tick);
}

void PwmTimers::underflow(unsigned t, uint64_t cycles_late)
{
    Timer& timer = timers_[t];
    // Subtracting the lateness puts the base on the cycle the underflow was due, so a late event
    // does not shift the following periods.
    timer.base_cycle = context_.clock.cycles() - cycles_late;
    timer.count_at_base = 0;
    interrupts_.request(kSources[t]);
    schedule_underflow(t);
}

void PwmTimers::write_config(RegisterFile::Name config, uint32_t value)
{
    // Every timer is rebased because both registers hold fields of several timers, and the ticks
    // already passed must be counted at the old rate.
    for (unsigned t = 0; t < kTimers; ++t) rebase(t);
    registers_.store(config, value);
    for (unsigned t = 0; t < kTimers; ++t) {
        if (registers_.value(kDivider[t]) > kMaxDividerSelector)
            context_.diagnostics.warn("TCFG1 " + hex32(registers_.value(TCFG1)) + ": timer " + std::to_string(t) +
                                      " on an external clock input, which the board does not drive; it stops counting");
        schedule_underflow(t);
    }
    outputs_changed();
}

// The reload value takes part in the lazy count of an auto-reloading timer.
void PwmTimers::write_tcntb(unsigned t, uint32_t value)
{
    rebase(t);
    registers_.store(kTcntb[t], value);
    // A count above 0 keeps its due cycle, as the new value only enters at the reload; an
    // auto-reloading timer at 0 gets its next period from the new value.
    schedule_underflow(t);
    outputs_changed();
}

// Handles each timer by what changed: stopping captures the count, a manual update loads it,
// starting takes it as the base. A timer that goes on running keeps its phase.
void PwmTimers::write_tcon(uint32_t value)
{
    for (unsigned t = 0; t < kTimers; ++t) rebase(t);
    registers_.store(TCON, value);
    for (unsigned t = 0; t < kTimers; ++t) {
        Timer& timer = timers_[t];
        const bool update = kUpdate[t].test(value);
        const bool run = kStart[t].test(value) && !update;
        // With a clock, the rebase has left no whole tick since the base, so this gives
        // count_at_base even though TCON already holds the new auto-reload bit.
        if (timer.counting && !run) timer.held = count(t);
        // Comes after the capture so that the loaded value wins when an update stops a running
        // timer.
        if (update) timer.held = reload_value(t);
        if (run && !timer.counting) {
            timer.count_at_base = timer.held;
            timer.base_cycle = context_.clock.cycles();
        }
        timer.counting = run;
        schedule_underflow(t);
    }
    outputs_changed();
}

void PwmTimers::save(StateWriter& out) const
{
    out.begin(name());
    registers_.save(out);
    for (const Timer& t : timers_) {
        out.boolean(t.counting);
        out.u32(t.held);
        out.u32(t.count_at_base);
        out.u64(t.base_cycle);
        out.event(*t.underflow);
    }
    out.end();
}

void PwmTimers::load(StateReader& in)
{
    in.begin(name());
    registers_.load(in);
    for (unsigned n = 0; n < kTimers; ++n) {
        Timer& t = timers_[n];
        const std::string timer = "timer" + std::to_string(n);
        t.counting = in.boolean();
        t.held = uint32_t(in.at_most(in.u32(), kCountMax, timer + " count held"));
        t.count_at_base = uint32_t(in.at_most(in.u32(), kCountMax, timer + " count at the base cycle"));
        // A base in the future would make the unsigned cycle differences wrap to huge tick counts.
        t.base_cycle = in.not_after(in.u64(), context_.clock.cycles(), timer + " base cycle");
        in.event(*t.underflow, context_.scheduler, kLongestWait);
    }
    in.end();
}

}  // namespace ev40
