// Watchdog timer of the S3C44B0X (user's manual, "Watchdog timer").
//
// Modelled: it runs from reset as the chip's does (WTCON 0x8021: enabled, reset enabled,
// prescaler 128, division factor 1/16; WTDAT and WTCNT 0x8000, about 8.5 s at 8 MHz and
// 1.06 s at 64 MHz). WTCNT counts down at MCLK / (prescaler + 1) / factor (16, 32, 64, 128),
// computed from the clock when read; when it reaches 0 it requests the WDT interrupt (if
// WTCON's INT_EN) and resets the board (if RST_EN), and reloads from WTDAT. Only the expiry is
// an event, and only while it would interrupt or reset. A count of 0 (WTDAT or WTCNT
// written 0) lasts 65536 ticks, as the 16-bit counter wraps.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/scheduler.h"
#include "devices/device.h"
#include "devices/register_file.h"

namespace ev40 {

class InterruptController;

class Watchdog : public Device {
public:
    Watchdog(DeviceContext context, InterruptController& interrupts, std::function<void(const std::string&)> board_reset);

    const char* name() const override { return "watchdog"; }
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;
    uint32_t read(uint32_t offset, unsigned size) override { return registers_.read(offset, size); }
    void write(uint32_t offset, uint32_t value, unsigned size) override { registers_.write(offset, value, size); }
    bool answers(uint32_t offset) const override { return registers_.name_at(offset) != nullptr; }
    const RegisterFile* registers_of(const chip_registers::Block& block) override { return registers_.of(block); }

    bool running() const { return registers_.test(chip::WATCHDOG::WTCON_WDT_EN); }
    uint32_t count() const;
    // MCLK cycles per count.
    uint64_t tick_cycles() const;

private:
    void declare_registers();
    void rebase();
    void schedule_expiry();
    void expire(uint64_t cycles_late);

    DeviceContext context_;
    RegisterFile registers_;
    InterruptController& interrupts_;
    std::function<void(const std::string&)> board_reset_;
    Event expiry_;
    uint32_t count_at_base_ = 0;  // the count at base_cycle_
    uint64_t base_cycle_ = 0;
};

}  // namespace ev40
