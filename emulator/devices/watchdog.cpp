/*
 * Keeps a down-counter as a count and the cycle at which it held, and works out the present value
 * from the clock. Writes to the control and reload registers first move that pair forward, then
 * reschedule the single expiry event. The event reloads the count, requests the interrupt and
 * calls the board's reset as the control register selects. Any change to the pair or the tick
 * length must be followed by schedule_expiry(), or the event fires at a stale time.
 */
#include "devices/watchdog.h"

#include <cstdio>

#include "core/clock.h"
#include "core/state_io.h"
#include "devices/interrupts.h"
#include "devices/register_access.h"

namespace ev40 {

namespace {
constexpr uint32_t kCounterSpan = 0x10000;

uint32_t span(uint32_t count) { return count ? count : kCounterSpan; }
}  // namespace

Watchdog::Watchdog(DeviceContext context, InterruptController& interrupts,
                   std::function<void(const std::string&)> board_reset)
    : context_(context), registers_(context.diagnostics, name(), chip_registers::WATCHDOG), interrupts_(interrupts),
      board_reset_(std::move(board_reset)),
      expiry_("watchdog expiry", 0, [this](uint64_t late) { expire(late); })
{
    declare_registers();
    reset();
}

// Every write first brings the lazy count up to now, then takes effect from now.
void Watchdog::declare_registers()
{
    const auto retimed = [this](uint32_t& reg) {
        return [this, &reg](uint32_t value) {
            // Must precede the store: the elapsed cycles are divided by the old tick length, and a
            // write that stops the timer freezes the count reached so far.
            rebase();
            reg = value;
            schedule_expiry();
        };
    };
    registers_.on_read("WTCON", [this] { return wtcon_; })
        .on_write("WTCON", retimed(wtcon_))
        .on_read("WTDAT", [this] { return wtdat_; })
        .on_write("WTDAT", retimed(wtdat_))
        .on_read("WTCNT", [this] { return count(); })
        .on_write("WTCNT", [this](uint32_t value) {
            count_at_base_ = value;
            // A written count starts a full tick now, dropping the old phase.
            base_cycle_ = context_.clock.cycles();
            schedule_expiry();
        });
}

void Watchdog::reset()
{
    wtcon_ = registers_.reset_value(kWtcon);
    wtdat_ = registers_.reset_value(kWtdat);
    count_at_base_ = registers_.reset_value(kWtcnt);
    base_cycle_ = context_.clock.cycles();
    schedule_expiry();
}

// WTCON 0x8021 has prescaler 128 and factor field 0: 129 * 16 = 2064 cycles.
uint64_t Watchdog::tick_cycles() const
{
    return uint64_t(field(wtcon_, 8, 8) + 1) * (16u << field(wtcon_, 3, 2));
}

uint32_t Watchdog::count() const
{
    if (!running()) return count_at_base_;
    const uint64_t ticks = (context_.clock.cycles() - base_cycle_) / tick_cycles();
    const uint32_t first = span(count_at_base_);
    if (ticks < first) return uint32_t(first - ticks) & 0xffff;
    // Past the first expiry the count cycles through the reload value, which matters when no event
    // is scheduled to reload it. From 3 with WTDAT 5, ticks 0 to 8 read 3, 2, 1, 5, 4, 3, 2, 1, 5.
    const uint32_t period = span(wtdat_);
    return uint32_t(period - (ticks - first) % period) & 0xffff;
}

// Restarts the lazy count from now, on a tick boundary so the phase is kept.
void Watchdog::rebase()
{
    if (running()) {
        const uint64_t ticks = (context_.clock.cycles() - base_cycle_) / tick_cycles();
        // Read before base_cycle_ moves, since count() measures from it. With 2064-cycle ticks and
        // 5000 cycles gone, the base advances 4128 and 872 cycles stay towards the next tick.
        count_at_base_ = count();
        base_cycle_ += ticks * tick_cycles();
    } else {
        // Time spent stopped must not count once the timer is enabled.
        base_cycle_ = context_.clock.cycles();
    }
}

void Watchdog::schedule_expiry()
{
    if (!running() || !(wtcon_ & (kWtconInterrupt | kWtconResetEnable))) {
        context_.scheduler.cancel(expiry_);
        return;
    }
    context_.scheduler.schedule_at(expiry_, base_cycle_ + span(count_at_base_) * tick_cycles());
}

void Watchdog::expire(uint64_t cycles_late)
{
    // Taking off the lateness puts the reload at the exact expiry cycle, so periods do not drift.
    base_cycle_ = context_.clock.cycles() - cycles_late;
    count_at_base_ = wtdat_;
    if (wtcon_ & kWtconInterrupt) interrupts_.request(IrqSource::Wdt);
    // Scheduled before the board reset, so a reset() made from that callback has the last word.
    schedule_expiry();
    if ((wtcon_ & kWtconResetEnable) && board_reset_) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "watchdog expired (WTCON 0x%04x with its reset enabled, %.3f ms): the program did not stop "
                      "it or reload WTCNT in time",
                      wtcon_, context_.clock.milliseconds());
        board_reset_(text);
    }
}

void Watchdog::save(StateWriter& out) const
{
    out.begin(name());
    registers_.save(out);
    out.event(expiry_);
    out.u32(wtcon_);
    out.u32(wtdat_);
    out.u32(count_at_base_);
    // An absolute clock cycle, so it fits only a clock restored to the same moment.
    out.u64(base_cycle_);
    out.end();
}

void Watchdog::load(StateReader& in)
{
    in.begin(name());
    registers_.load(in);
    in.event(expiry_, context_.scheduler);
    wtcon_ = in.u32();
    wtdat_ = in.u32();
    count_at_base_ = in.u32();
    base_cycle_ = in.u64();
    in.end();
}

}  // namespace ev40
