#include "devices/watchdog.h"

#include <cstdio>

#include "core/clock.h"
#include "core/diagnostics.h"
#include "devices/interrupts.h"
#include "devices/register_access.h"

namespace ev40 {

namespace {
constexpr uint32_t kWtconReset = 0x8021;
constexpr uint32_t kCountReset = 0x8000;
constexpr uint32_t kWtconBits = 0xff3d;
constexpr uint32_t kCounterSpan = 0x10000;

uint32_t span(uint32_t count) { return count ? count : kCounterSpan; }
}  // namespace

Watchdog::Watchdog(DeviceContext context, InterruptController& interrupts,
                   std::function<void(const std::string&)> board_reset)
    : context_(context), interrupts_(interrupts), board_reset_(std::move(board_reset)),
      expiry_("watchdog expiry", 0, [this](uint64_t late) { expire(late); })
{
    reset();
}

void Watchdog::reset()
{
    wtcon_ = kWtconReset;
    wtdat_ = kCountReset;
    count_at_base_ = kCountReset;
    base_cycle_ = context_.clock.cycles();
    schedule_expiry();
}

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
    const uint32_t period = span(wtdat_);
    return uint32_t(period - (ticks - first) % period) & 0xffff;
}

// Restarts the lazy count from now, on a tick boundary so the phase is kept.
void Watchdog::rebase()
{
    if (running()) {
        const uint64_t ticks = (context_.clock.cycles() - base_cycle_) / tick_cycles();
        count_at_base_ = count();
        base_cycle_ += ticks * tick_cycles();
    } else {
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
    base_cycle_ = context_.clock.cycles() - cycles_late;
    count_at_base_ = wtdat_;
    if (wtcon_ & kWtconInterrupt) interrupts_.request(IrqSource::Wdt);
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

uint32_t Watchdog::register_value(uint32_t offset) const
{
    switch (offset) {
    case kWtcon: return wtcon_;
    case kWtdat: return wtdat_;
    case kWtcnt: return count();
    default: return 0;
    }
}

uint32_t Watchdog::read(uint32_t offset, unsigned size)
{
    const uint32_t reg = word_offset(offset);
    if (reg > kWtcnt) {
        context_.diagnostics.warn("read of watchdog offset " + hex32(offset) + ": no register there");
        return 0;
    }
    return narrow_read(register_value(reg), offset, size);
}

void Watchdog::write(uint32_t offset, uint32_t value, unsigned size)
{
    const uint32_t reg = word_offset(offset);
    value = narrow_write(register_value(reg), offset, value, size);
    rebase();
    switch (reg) {
    case kWtcon:
        wtcon_ = value & kWtconBits;
        break;
    case kWtdat: wtdat_ = value & 0xffff; break;
    case kWtcnt:
        count_at_base_ = value & 0xffff;
        base_cycle_ = context_.clock.cycles();
        break;
    default:
        context_.diagnostics.warn("write to watchdog offset " + hex32(offset) + ": no register there");
        return;
    }
    schedule_expiry();
}

}  // namespace ev40
