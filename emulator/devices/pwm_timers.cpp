#include "devices/pwm_timers.h"

#include <string>

#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/state_io.h"
#include "devices/interrupts.h"
#include "devices/register_access.h"

namespace ev40 {

namespace {
constexpr unsigned kMaxDividerSelector = 4;

// TCON bit of each timer's group: start, manual update, auto-reload (and inverter 0-4).
constexpr unsigned kGroupLow[PwmTimers::kTimers] = {0, 8, 12, 16, 20, 24};
unsigned start_bit(unsigned t) { return kGroupLow[t]; }
unsigned update_bit(unsigned t) { return kGroupLow[t] + 1; }
unsigned reload_bit(unsigned t) { return t == 5 ? 26 : kGroupLow[t] + 3; }

IrqSource source_of(unsigned t) { return IrqSource(unsigned(IrqSource::Timer0) - t); }

std::string timer_register(const char* kind, unsigned t) { return kind + std::to_string(t); }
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

void PwmTimers::declare_registers()
{
    registers_.on_read("TCFG0", [this] { return tcfg0_; })
        .on_write("TCFG0", [this](uint32_t value) { write_config(tcfg0_, value); })
        .on_read("TCFG1", [this] { return tcfg1_; })
        .on_write("TCFG1", [this](uint32_t value) { write_config(tcfg1_, value); })
        .on_read("TCON", [this] { return tcon_; })
        .on_write("TCON", [this](uint32_t value) { write_tcon(value); });
    for (unsigned t = 0; t < kTimers; ++t) {
        const std::string tcntb = timer_register("TCNTB", t), tcnto = timer_register("TCNTO", t);
        registers_.on_read(tcntb.c_str(), [this, t] { return timers_[t].tcntb; })
            .on_write(tcntb.c_str(), [this, t](uint32_t value) { write_tcntb(t, value); })
            .on_read(tcnto.c_str(), [this, t] { return count(t); });
        tcnto_offsets_[t] = registers_.offset_of(tcnto.c_str());
        if (t == 5) continue;  // no compare buffer
        const std::string tcmpb = timer_register("TCMPB", t);
        registers_.on_read(tcmpb.c_str(), [this, t] { return timers_[t].tcmpb; })
            .on_write(tcmpb.c_str(), [this, t](uint32_t value) { timers_[t].tcmpb = value; });
    }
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

uint32_t PwmTimers::count(unsigned t) const { return count_at(t, context_.clock.cycles()); }

uint32_t PwmTimers::count_at(unsigned t, uint64_t cycle) const
{
    const Timer& timer = timers_[t];
    const uint64_t tick = tick_cycles(t);
    if (!timer.counting || tick == 0) return timer.held;
    const uint64_t ticks = (cycle - timer.base_cycle) / tick;
    if (ticks <= timer.count_at_base) return uint32_t(timer.count_at_base - ticks);
    if (!auto_reload(t)) return 0;
    const uint64_t since_reload = ticks - timer.count_at_base - 1;
    return uint32_t(timer.tcntb - since_reload % (uint64_t(timer.tcntb) + 1));
}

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
    const uint64_t first = uint64_t(timer.count_at_base) + 1, period = uint64_t(timer.tcntb) + 1;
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
    while (t < kTimers && tcnto_offsets_[t] != reg) ++t;
    return t;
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

void PwmTimers::write_config(uint32_t& config, uint32_t value)
{
    for (unsigned t = 0; t < kTimers; ++t) rebase(t);
    config = value;
    for (unsigned t = 0; t < kTimers; ++t) {
        if (field(tcfg1_, 4 * t, 4) > kMaxDividerSelector)
            context_.diagnostics.warn("TCFG1 " + hex32(tcfg1_) + ": timer " + std::to_string(t) +
                                      " on an external clock input, which the board does not drive; it stops counting");
        schedule_underflow(t);
    }
}

// The reload value takes part in the lazy count of an auto-reloading timer.
void PwmTimers::write_tcntb(unsigned t, uint32_t value)
{
    rebase(t);
    timers_[t].tcntb = value;
    schedule_underflow(t);
}

void PwmTimers::write_tcon(uint32_t value)
{
    for (unsigned t = 0; t < kTimers; ++t) rebase(t);
    tcon_ = value;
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

void PwmTimers::save(StateWriter& out) const
{
    out.begin(name());
    registers_.save(out);
    out.u32(tcfg0_);
    out.u32(tcfg1_);
    out.u32(tcon_);
    for (const Timer& t : timers_) {
        out.u32(t.tcntb);
        out.u32(t.tcmpb);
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
    tcfg0_ = in.u32();
    tcfg1_ = in.u32();
    tcon_ = in.u32();
    for (Timer& t : timers_) {
        t.tcntb = in.u32();
        t.tcmpb = in.u32();
        t.counting = in.boolean();
        t.held = in.u32();
        t.count_at_base = in.u32();
        t.base_cycle = in.u64();
        in.event(*t.underflow, context_.scheduler);
    }
    in.end();
}

}  // namespace ev40
