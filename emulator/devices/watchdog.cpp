/*
 * Holds the counter as a value, count_at_base_, and the cycle it was true at, base_cycle_; count()
 * derives the present value from the clock. Writes to the control and reload registers rebase that
 * pair, store the value and then reschedule the expiry, in that order. expire() starts a new
 * period from WTDAT, raises the enabled interrupt and asks the board for a reset if that is
 * enabled.
 */
#include "devices/watchdog.h"

#include <cstdio>

#include "core/clock.h"
#include "core/state_io.h"
#include "devices/interrupts.h"

namespace ev40 {

namespace {
using namespace chip::WATCHDOG;

// A count of 0 lasts as long as the 16-bit counter takes to wrap.
constexpr uint32_t kCounterSpan = WTCNT_COUNT.max() + 1;
// The division factor of CLKSEL's first setting (DIV16); each next one doubles it.
constexpr uint32_t kFirstFactor = 16;

uint32_t span(uint32_t count) { return count ? count : kCounterSpan; }
// A whole wrap of the counter at the slowest tick.
constexpr uint64_t kLongestWait = uint64_t(kCounterSpan) * (WTCON_PRESCALER.max() + 1) * (kFirstFactor << WTCON_CLKSEL.max());
}  // namespace

Watchdog::Watchdog(DeviceContext context, InterruptController& interrupts,
                   std::function<void(const std::string&)> board_reset)
    : context_(context), registers_(context.diagnostics, name(), chip_registers::WATCHDOG), interrupts_(interrupts),
      board_reset_(std::move(board_reset)),
      expiry_("watchdog expiry", 0, [this](uint64_t late) { expire(late); })
{
    declare_registers();
    // Sets the starting count and schedules the first expiry, as the timer may run straight from
    // its reset values.
    reset();
}

// Every write first brings the lazy count up to now, then takes effect from now.
void Watchdog::declare_registers()
{
    const auto retimed = [this](RegisterFile::Name reg) {
        return [this, reg](uint32_t value) {
            // Must come before the store: the time elapsed so far has to be measured with the old
            // prescaler, factor and enable bit.
            rebase();
            registers_.store(reg, value);
            schedule_expiry();
        };
    };
    registers_.on_write(WTCON, retimed(WTCON))
        .on_write(WTDAT, retimed(WTDAT))
        .on_read(WTCNT, [this] { return count(); })
        .on_write(WTCNT, [this](uint32_t value) {
            // The count lives in the base pair, not in registers_, and a write starts a fresh tick
            // at the current cycle.
            count_at_base_ = value;
            base_cycle_ = context_.clock.cycles();
            schedule_expiry();
        });
}

void Watchdog::reset()
{
    registers_.reset();
    count_at_base_ = registers_.reset_value(WTCNT);
    base_cycle_ = context_.clock.cycles();
    schedule_expiry();
}

uint64_t Watchdog::tick_cycles() const
{
    // With prescaler 128 and the first factor, a tick is 129 * 16 = 2064 cycles.
    return uint64_t(registers_.value(WTCON_PRESCALER) + 1) * (kFirstFactor << registers_.value(WTCON_CLKSEL));
}

uint32_t Watchdog::count() const
{
    if (!running()) return count_at_base_;
    const uint64_t ticks = (context_.clock.cycles() - base_cycle_) / tick_cycles();
    const uint32_t first = span(count_at_base_);
    if (ticks < first) return WTCNT_COUNT.get(uint32_t(first - ticks));
    const uint32_t period = span(registers_.value(WTDAT));
    // After the first run the count repeats every WTDAT ticks. From 3 with WTDAT 5, 2 ticks give
    // 1, 3 ticks give 5, 4 ticks give 4 and 8 ticks give 5 again.
    return WTCNT_COUNT.get(uint32_t(period - (ticks - first) % period));
}

// Restarts the lazy count from now, on a tick boundary so the phase is kept.
void Watchdog::rebase()
{
    if (running()) {
        const uint64_t ticks = (context_.clock.cycles() - base_cycle_) / tick_cycles();
        count_at_base_ = count();
        // Only whole ticks are added: 5000 cycles at 2064 per tick move the base by 4128 and leave
        // 872 towards the next tick. count() must run before this, as it reads the old base.
        base_cycle_ += ticks * tick_cycles();
    } else {
        // Time spent stopped must not count once the timer is enabled.
        base_cycle_ = context_.clock.cycles();
    }
}

void Watchdog::schedule_expiry()
{
    // With neither action enabled, count() handles the reloads by arithmetic and no event is
    // needed.
    if (!running() || !(registers_.test(WTCON_INT_EN) || registers_.test(WTCON_RST_EN))) {
        context_.scheduler.cancel(expiry_);
        return;
    }
    context_.scheduler.schedule_at(expiry_, base_cycle_ + span(count_at_base_) * tick_cycles());
}

void Watchdog::expire(uint64_t cycles_late)
{
    // Dating the reload back to the exact expiry cycle keeps a late event from stretching the
    // period.
    base_cycle_ = context_.clock.cycles() - cycles_late;
    count_at_base_ = registers_.value(WTDAT);
    if (registers_.test(WTCON_INT_EN)) interrupts_.request(Interrupt::WDT);
    schedule_expiry();
    if (registers_.test(WTCON_RST_EN) && board_reset_) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "watchdog expired (WTCON 0x%04x with its reset enabled, %.3f ms): the program did not stop "
                      "it or reload WTCNT in time",
                      registers_.value(WTCON), context_.clock.milliseconds());
        // Called last, once the reload and the next expiry are in place.
        board_reset_(text);
    }
}

void Watchdog::save(StateWriter& out) const
{
    out.begin(name());
    registers_.save(out);
    out.event(expiry_);
    out.u32(count_at_base_);
    out.u64(base_cycle_);
    out.end();
}

void Watchdog::load(StateReader& in)
{
    in.begin(name());
    registers_.load(in);
    in.event(expiry_, context_.scheduler, kLongestWait);
    count_at_base_ = uint32_t(in.at_most(in.u32(), WTCNT_COUNT.max(), "count at the base cycle"));
    // A base later than now would make the unsigned subtraction in count() wrap to a huge number
    // of ticks.
    base_cycle_ = in.not_after(in.u64(), context_.clock.cycles(), "base cycle");
    in.end();
}

}  // namespace ev40
