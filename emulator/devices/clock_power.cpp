/*
 * Turns writes to the clock registers into the board's MCLK, the bus's clock gating and the core's
 * idle state. PLLCON and CLKSLOW writes both end in apply_mclk, which recomputes the frequency
 * from the stored registers, so the store has to come first. CLKCON writes set the gating and may
 * enter idle, which lasts until interrupts_changed finds an interrupt pending.
 */
#include "devices/clock_power.h"

#include "core/bus.h"
#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/state_io.h"

namespace ev40 {

namespace {
using namespace chip::CLOCK_POWER;

// The chip's rated range of MCLK.
constexpr uint32_t kMaxMclkHz = 66'000'000;
}  // namespace

ClockPower::ClockPower(DeviceContext context, std::function<bool()> interrupt_pending,
                       std::function<void()> idle_changed)
    : context_(context), registers_(context.diagnostics, name(), chip_registers::CLOCK_POWER),
      interrupt_pending_(std::move(interrupt_pending)), idle_changed_(std::move(idle_changed))
{
    registers_.on_write(PLLCON, [this](uint32_t value) { write_pllcon(value); })
        .on_write(CLKCON, [this](uint32_t value) { write_clkcon(value); })
        .on_write(CLKSLOW, [this](uint32_t value) { write_clkslow(value); });
    reset();
}

void ClockPower::reset()
{
    registers_.reset();
    pll_programmed_ = false;
    idle_ = false;
    // Follows the register reset, so that the bus gets the reset value of CLKCON.
    context_.bus.set_clock_enables(clkcon());
    context_.clock.set_mclk(Clock::kCrystalHz);
}

uint32_t ClockPower::pll_output_hz(uint32_t pllcon)
{
    // Widened to 64 bits because the product with the crystal frequency can exceed 32. For
    // example, MDIV 56, PDIV 2 and SDIV 1 give 64 / (4 << 1), 8 times the crystal.
    const uint64_t mdiv = PLLCON_MDIV.get(pllcon), pdiv = PLLCON_PDIV.get(pllcon), sdiv = PLLCON_SDIV.get(pllcon);
    return uint32_t((mdiv + 8) * Clock::kCrystalHz / ((pdiv + 2) << sdiv));
}

uint32_t ClockPower::selected_mclk_hz() const
{
    if (slow_mode()) {
        const uint32_t slow_val = registers_.value(CLKSLOW_SLOW_VAL);
        // A SLOW_VAL of 0 selects the undivided crystal and must not reach the division; 3 gives
        // the crystal divided by 6.
        return slow_val ? Clock::kCrystalHz / (2 * slow_val) : Clock::kCrystalHz;
    }
    // Until PLLCON has been written after a reset, the crystal drives MCLK whatever the register's
    // reset value would give.
    return pll_programmed_ ? pll_output_hz(registers_.value(PLLCON)) : Clock::kCrystalHz;
}

// Readers of the board's signals turn cycles into time from here on.
void ClockPower::apply_mclk()
{
    context_.clock.set_mclk(selected_mclk_hz());
    context_.bus.events().signals(chip_registers::CLOCK_POWER.name);
}

void ClockPower::write_pllcon(uint32_t value)
{
    registers_.store(PLLCON, value);
    pll_programmed_ = true;
    const uint32_t hz = pll_output_hz(value);
    if (hz > kMaxMclkHz)
        context_.diagnostics.warn("PLLCON " + hex32(value) + " gives " + std::to_string(hz) +
                                  " Hz, above the chip's 66 MHz");
    // The PLL output is held off while the PLL locks: time passes, the core does not run.
    const uint64_t lock_cycles = registers_.value(LOCKTIME);
    // LOCKTIME counts crystal cycles, so the stall is given in time and does not depend on MCLK.
    context_.clock.stall_picoseconds(lock_cycles * (Clock::kPicosPerSecond / Clock::kCrystalHz));
    apply_mclk();
}

void ClockPower::write_clkcon(uint32_t value)
{
    registers_.store(CLKCON, value);
    context_.bus.set_clock_enables(value);
    if (CLKCON_STOP.test(value) || CLKCON_SL_IDLE.test(value))
        context_.diagnostics.warn("CLKCON " + hex32(value) + ": the stop and slow-idle modes are not modelled");
    // An interrupt already pending keeps the core awake.
    if (CLKCON_IDLE.test(value) && !(interrupt_pending_ && interrupt_pending_())) {
        idle_ = true;
        if (idle_changed_) idle_changed_();
    }
}

void ClockPower::write_clkslow(uint32_t value)
{
    registers_.store(CLKSLOW, value);
    if (!slow_mode() && CLKSLOW_PLL_OFF.test(value))
        context_.diagnostics.warn("CLKSLOW " + hex32(value) + ": normal mode selected with the PLL off");
    apply_mclk();
}

void ClockPower::interrupts_changed()
{
    // Only a change from idle to awake is passed on; CLKCON's stored value is left as it is.
    if (!idle_ || !interrupt_pending_ || !interrupt_pending_()) return;
    idle_ = false;
    if (idle_changed_) idle_changed_();
}

void ClockPower::save(StateWriter& out) const
{
    out.begin(name());
    registers_.save(out);
    out.boolean(pll_programmed_);
    out.boolean(idle_);
    out.end();
}

// The clock itself comes back with the board's clock: only the gating is applied here.
void ClockPower::load(StateReader& in)
{
    in.begin(name());
    registers_.load(in);
    pll_programmed_ = in.boolean();
    idle_ = in.boolean();
    const uint32_t selected = selected_mclk_hz();
    // The clock must be restored before this runs, or the comparison would be made against the old
    // frequency.
    if (context_.clock.mclk_hz() != selected)
        in.fail("the clock runs at " + std::to_string(context_.clock.mclk_hz()) + " Hz where PLLCON and CLKSLOW give " +
                std::to_string(selected) + " Hz");
    in.end();
    context_.bus.set_clock_enables(clkcon());
}

}  // namespace ev40
