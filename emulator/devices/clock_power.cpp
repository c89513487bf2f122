#include "devices/clock_power.h"

#include "core/bus.h"
#include "core/clock.h"
#include "core/diagnostics.h"
#include "devices/register_access.h"

namespace ev40 {

namespace {
constexpr uint32_t kPllconReset = 0x38080;
constexpr uint32_t kClkconReset = 0x7ff8;
constexpr uint32_t kClkslowReset = 0x9;
constexpr uint32_t kLocktimeReset = 0xfff;
constexpr uint32_t kPllconBits = 0xff3f3;  // MDIV 19..12, PDIV 9..4, SDIV 1..0
constexpr uint32_t kClkconBits = 0x7fff;
constexpr uint32_t kClkslowBits = 0x3f;
constexpr uint32_t kLocktimeBits = 0xfff;
// The chip's rated range of MCLK.
constexpr uint32_t kMaxMclkHz = 66'000'000;
}  // namespace

ClockPower::ClockPower(DeviceContext context, std::function<bool()> interrupt_pending,
                       std::function<void()> idle_changed)
    : context_(context), interrupt_pending_(std::move(interrupt_pending)), idle_changed_(std::move(idle_changed))
{
    reset();
}

void ClockPower::reset()
{
    pllcon_ = kPllconReset;
    clkcon_ = kClkconReset;
    clkslow_ = kClkslowReset;
    locktime_ = kLocktimeReset;
    pll_programmed_ = false;
    idle_ = false;
    context_.bus.set_clkcon(clkcon_);
    context_.clock.set_mclk(Clock::kCrystalHz);
}

uint32_t ClockPower::pll_output_hz(uint32_t pllcon)
{
    const uint64_t mdiv = field(pllcon, 12, 8), pdiv = field(pllcon, 4, 6), sdiv = field(pllcon, 0, 2);
    return uint32_t((mdiv + 8) * Clock::kCrystalHz / ((pdiv + 2) << sdiv));
}

uint32_t ClockPower::selected_mclk_hz() const
{
    if (slow_mode()) {
        const uint32_t slow_val = field(clkslow_, 0, 4);
        return slow_val ? Clock::kCrystalHz / (2 * slow_val) : Clock::kCrystalHz;
    }
    return pll_programmed_ ? pll_output_hz(pllcon_) : Clock::kCrystalHz;
}

void ClockPower::apply_mclk() { context_.clock.set_mclk(selected_mclk_hz()); }

uint32_t ClockPower::register_value(uint32_t offset) const
{
    switch (offset) {
    case kPllcon: return pllcon_;
    case kClkcon: return clkcon_;
    case kClkslow: return clkslow_;
    case kLocktime: return locktime_;
    default: return 0;
    }
}

uint32_t ClockPower::read(uint32_t offset, unsigned size)
{
    const uint32_t reg = word_offset(offset);
    if (reg > kLocktime) {
        context_.diagnostics.warn("read of clock and power offset " + hex32(offset) + ": no register there");
        return 0;
    }
    return narrow_read(register_value(reg), offset, size);
}

void ClockPower::write(uint32_t offset, uint32_t value, unsigned size)
{
    const uint32_t reg = word_offset(offset);
    value = narrow_write(register_value(reg), offset, value, size);
    switch (reg) {
    case kPllcon: write_pllcon(value); break;
    case kClkcon: write_clkcon(value); break;
    case kClkslow: write_clkslow(value); break;
    case kLocktime: locktime_ = value & kLocktimeBits; break;
    default:
        context_.diagnostics.warn("write to clock and power offset " + hex32(offset) + ": no register there");
        break;
    }
}

void ClockPower::write_pllcon(uint32_t value)
{
    pllcon_ = value & kPllconBits;
    pll_programmed_ = true;
    const uint32_t hz = pll_output_hz(pllcon_);
    if (hz > kMaxMclkHz)
        context_.diagnostics.warn("PLLCON " + hex32(pllcon_) + " gives " + std::to_string(hz) +
                                  " Hz, above the chip's 66 MHz");
    // The PLL output is held off while the PLL locks: time passes, the core does not run.
    context_.clock.stall_picoseconds(uint64_t(locktime_) * (Clock::kPicosPerSecond / Clock::kCrystalHz));
    apply_mclk();
}

void ClockPower::write_clkcon(uint32_t value)
{
    clkcon_ = value & kClkconBits;
    context_.bus.set_clkcon(clkcon_);
    if (clkcon_ & (kClkconStop | kClkconSlowIdle))
        context_.diagnostics.warn("CLKCON " + hex32(clkcon_) + ": the stop and slow-idle modes are not modelled");
    if ((clkcon_ & kClkconIdle) && !(interrupt_pending_ && interrupt_pending_())) {
        idle_ = true;
        if (idle_changed_) idle_changed_();
    }
}

void ClockPower::write_clkslow(uint32_t value)
{
    clkslow_ = value & kClkslowBits;
    if (!slow_mode() && (clkslow_ & kClkslowPllOff))
        context_.diagnostics.warn("CLKSLOW " + hex32(clkslow_) + ": normal mode selected with the PLL off");
    apply_mclk();
}

void ClockPower::interrupts_changed()
{
    if (!idle_ || !interrupt_pending_ || !interrupt_pending_()) return;
    idle_ = false;
    if (idle_changed_) idle_changed_();
}

}  // namespace ev40
