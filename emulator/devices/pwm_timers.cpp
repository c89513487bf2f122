#include "devices/pwm_timers.h"

#include "core/clock.h"
#include "core/diagnostics.h"
#include "devices/interrupts.h"
#include "devices/register_access.h"

namespace ev40 {

namespace {
constexpr uint32_t kTconBits = 0x07ffff1f;
constexpr unsigned kMaxDividerSelector = 4;

// TCON bit of each timer's group: start, manual update, auto-reload (and inverter 0-4).
constexpr unsigned kGroupLow[PwmTimers::kTimers] = {0, 8, 12, 16, 20, 24};
unsigned start_bit(unsigned t) { return kGroupLow[t]; }
unsigned update_bit(unsigned t) { return kGroupLow[t] + 1; }
unsigned reload_bit(unsigned t) { return t == 5 ? 26 : kGroupLow[t] + 3; }

IrqSource source_of(unsigned t) { return IrqSource(unsigned(IrqSource::Timer0) - t); }
}  // namespace

PwmTimers::PwmTimers(DeviceContext context, InterruptController& interrupts) : context_(context), interrupts_(interrupts)
{
    for (unsigned t = 0; t < kTimers; ++t)
        timers_[t].underflow = std::make_unique<Event>("timer" + std::to_string(t) + " underflow", 1,
                                                       [this, t](uint64_t late) { underflow(t, late); });
    reset();
}

void PwmTimers::reset()
{
    tcfg0_ = tcfg1_ = tcon_ = 0;
    for (Timer& timer : timers_) {
        context_.scheduler.cancel(*timer.underflow);
        timer.tcntb = timer.tcmpb = 0;
        timer.counting = false;
        timer.held = timer.count_at_base = 0;
        timer.base_cycle = 0;
    }
}

bool PwmTimers::auto_reload(unsigned t) const { return (tcon_ >> reload_bit(t)) & 1; }

uint64_t PwmTimers::tick_cycles(unsigned t) const
{
    const uint32_t prescaler = field(tcfg0_, 8 * (t / 2), 8);
    const uint32_t selector = field(tcfg1_, 4 * t, 4);
    if (selector > kMaxDividerSelector) return 0;
    return uint64_t(prescaler + 1) << (selector + 1);
}

uint32_t PwmTimers::count(unsigned t) const
{
    const Timer& timer = timers_[t];
    const uint64_t tick = tick_cycles(t);
    if (!timer.counting || tick == 0) return timer.held;
    const uint64_t ticks = (context_.clock.cycles() - timer.base_cycle) / tick;
    if (ticks <= timer.count_at_base) return uint32_t(timer.count_at_base - ticks);
    if (!auto_reload(t)) return 0;
    const uint64_t since_reload = ticks - timer.count_at_base - 1;
    return uint32_t(timer.tcntb - since_reload % (uint64_t(timer.tcntb) + 1));
}

uint64_t PwmTimers::stable_until(uint32_t offset) const
{
    const uint32_t reg = word_offset(offset);
    const bool observation = reg == kTcnto5 || (reg >= kTcntb0 && reg < kTcntb5 && (reg - kTcntb0) % kTimerStride == 8);
    if (!observation) return UINT64_MAX;
    const unsigned t = reg == kTcnto5 ? 5 : (reg - kTcntb0) / kTimerStride;
    const Timer& timer = timers_[t];
    const uint64_t tick = tick_cycles(t);
    if (!timer.counting || tick == 0) return UINT64_MAX;
    const uint64_t ticks = (context_.clock.cycles() - timer.base_cycle) / tick;
    if (!auto_reload(t) && ticks >= timer.count_at_base) return UINT64_MAX;  // stopped at 0
    return timer.base_cycle + (ticks + 1) * tick - 1;
}

// Restarts the lazy count from the last tick boundary, keeping the phase: done before any
// change that the count's formula depends on.
void PwmTimers::rebase(unsigned t)
{
    Timer& timer = timers_[t];
    const uint64_t tick = tick_cycles(t);
    if (!timer.counting || tick == 0) {
        timer.base_cycle = context_.clock.cycles();
        return;
    }
    const uint64_t ticks = (context_.clock.cycles() - timer.base_cycle) / tick;
    timer.count_at_base = count(t);
    timer.base_cycle += ticks * tick;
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
    const uint64_t ticks = timer.count_at_base ? timer.count_at_base : uint64_t(timer.tcntb) + 1;
    context_.scheduler.schedule_at(*timer.underflow, timer.base_cycle + ticks * tick);
}

void PwmTimers::underflow(unsigned t, uint64_t cycles_late)
{
    Timer& timer = timers_[t];
    timer.base_cycle = context_.clock.cycles() - cycles_late;
    timer.count_at_base = 0;
    interrupts_.request(source_of(t));
    schedule_underflow(t);
}

uint32_t PwmTimers::register_value(uint32_t offset) const
{
    switch (offset) {
    case kTcfg0: return tcfg0_;
    case kTcfg1: return tcfg1_;
    case kTcon: return tcon_;
    case kTcntb5: return timers_[5].tcntb;
    case kTcnto5: return count(5);
    default: break;
    }
    if (offset < kTcntb0 || offset >= kTcntb5) return 0;
    const unsigned t = (offset - kTcntb0) / kTimerStride;
    switch ((offset - kTcntb0) % kTimerStride) {
    case 0: return timers_[t].tcntb;
    case 4: return timers_[t].tcmpb;
    default: return count(t);
    }
}

uint32_t PwmTimers::read(uint32_t offset, unsigned size)
{
    const uint32_t reg = word_offset(offset);
    if (reg > kTcnto5) {
        context_.diagnostics.warn("read of PWM timer offset " + hex32(offset) + ": no register there");
        return 0;
    }
    return narrow_read(register_value(reg), offset, size);
}

void PwmTimers::write(uint32_t offset, uint32_t value, unsigned size)
{
    const uint32_t reg = word_offset(offset);
    value = narrow_write(register_value(reg), offset, value, size);
    if (reg == kTcon)
        write_tcon(value);
    else if (reg == kTcfg0 || reg == kTcfg1)
        write_config(reg, value);
    else if (reg >= kTcntb0 && reg <= kTcnto5)
        write_timer_register(reg, value);
    else
        context_.diagnostics.warn("write to PWM timer offset " + hex32(offset) + ": no register there");
}

void PwmTimers::write_config(uint32_t offset, uint32_t value)
{
    for (unsigned t = 0; t < kTimers; ++t) rebase(t);
    if (offset == kTcfg0) tcfg0_ = value;
    else tcfg1_ = value & 0x0fffffff;
    for (unsigned t = 0; t < kTimers; ++t) {
        if (field(tcfg1_, 4 * t, 4) > kMaxDividerSelector)
            context_.diagnostics.warn("TCFG1 " + hex32(tcfg1_) + ": timer " + std::to_string(t) +
                                      " on an external clock input, which the board does not drive; it stops counting");
        schedule_underflow(t);
    }
}

void PwmTimers::write_timer_register(uint32_t offset, uint32_t value)
{
    const bool timer5 = offset >= kTcntb5;
    const unsigned t = timer5 ? 5 : (offset - kTcntb0) / kTimerStride;
    const uint32_t which = timer5 ? (offset == kTcntb5 ? 0 : 8) : (offset - kTcntb0) % kTimerStride;
    Timer& timer = timers_[t];
    if (which == 0) {
        // The reload value takes part in the lazy count of an auto-reloading timer.
        rebase(t);
        timer.tcntb = value & 0xffff;
        schedule_underflow(t);
    } else if (which == 4) {
        timer.tcmpb = value & 0xffff;
    } else {
        context_.diagnostics.warn("write of " + hex32(value) + " to the read-only TCNTO" + std::to_string(t));
    }
}

void PwmTimers::write_tcon(uint32_t value)
{
    for (unsigned t = 0; t < kTimers; ++t) rebase(t);
    tcon_ = value & kTconBits;
    for (unsigned t = 0; t < kTimers; ++t) {
        Timer& timer = timers_[t];
        const bool update = (tcon_ >> update_bit(t)) & 1;
        const bool run = ((tcon_ >> start_bit(t)) & 1) && !update;
        if (timer.counting && !run) timer.held = count(t);
        if (update) timer.held = timer.tcntb;
        if (run && !timer.counting) {
            timer.count_at_base = timer.held;
            timer.base_cycle = context_.clock.cycles();
        }
        timer.counting = run;
        schedule_underflow(t);
    }
}

}  // namespace ev40
