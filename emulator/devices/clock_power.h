// Clock and power management of the S3C44B0X (user's manual, "Clock and power management").
//
// Modelled: PLLCON sets the master clock, Fout = (MDIV + 8) x Fin / ((PDIV + 2) x 2^SDIV) on
// the 8 MHz crystal, and the core stops for the lock time LOCKTIME / Fin after every PLLCON
// write; CLKSLOW's slow mode (MCLK = Fin / (2 x SLOW_VAL), Fin for SLOW_VAL 0) while SLOW_BIT
// is set; CLKCON's peripheral clock enables (handed to the bus, which gates the register
// windows) and its idle bit: a write with bit 2 set stops the core until an unmasked
// interrupt request is pending. As on the chip the bit is not cleared by the wake-up.
//
// Not modelled: the stop and slow-idle modes (bits 0 and 1; reported and stored), PLL_OFF
// (stored), a gated peripheral's own clock (only its registers stop answering).
// The chip leaves reset with PLLCON 0x38080, but the board runs from the crystal until the
// program first writes PLLCON, so MCLK is 8 MHz after reset.
#pragma once

#include <cstdint>
#include <functional>

#include "devices/device.h"
#include "devices/register_file.h"

namespace ev40 {

class ClockPower : public Device {
public:
    // interrupt_pending: an unmasked request is pending (ends the idle mode).
    // idle_changed: the core stopped or may run again.
    ClockPower(DeviceContext context, std::function<bool()> interrupt_pending, std::function<void()> idle_changed);

    const char* name() const override { return "clock and power control"; }
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;
    uint32_t read(uint32_t offset, unsigned size) override { return registers_.read(offset, size); }
    void write(uint32_t offset, uint32_t value, unsigned size) override { registers_.write(offset, value, size); }
    bool answers(uint32_t offset) const override { return registers_.name_at(offset) != nullptr; }
    const RegisterFile* registers_of(const chip_registers::Block& block) override { return registers_.of(block); }

    // The interrupt controller's lines changed: a pending request ends the idle mode.
    void interrupts_changed();
    // Told after MCLK changed or the core stalled for a PLL lock: a device that keeps time in
    // seconds rather than cycles (the RTC) places its events anew.
    void set_time_base_listener(std::function<void()> listener) { time_base_listener_ = std::move(listener); }

    bool core_idle() const { return idle_; }
    uint32_t clkcon() const { return registers_.value(chip::CLOCK_POWER::CLKCON); }
    bool slow_mode() const { return registers_.test(chip::CLOCK_POWER::CLKSLOW_SLOW_BIT); }
    // Output of the PLL for a PLLCON value, in Hz.
    static uint32_t pll_output_hz(uint32_t pllcon);
    // The master clock the registers select now.
    uint32_t selected_mclk_hz() const;

private:
    void write_pllcon(uint32_t value);
    void write_clkcon(uint32_t value);
    void write_clkslow(uint32_t value);
    void apply_mclk();

    DeviceContext context_;
    RegisterFile registers_;
    std::function<bool()> interrupt_pending_;
    std::function<void()> idle_changed_;
    std::function<void()> time_base_listener_;
    bool pll_programmed_ = false;
    bool idle_ = false;
};

}  // namespace ev40
