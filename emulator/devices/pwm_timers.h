// The six 16-bit PWM timers of the S3C44B0X (user's manual, "PWM timer").
//
// Modelled: TCFG0 prescalers (timers 0-1, 2-3, 4-5) and TCFG1 dividers (1/2 ... 1/32), so a
// timer ticks every (prescaler + 1) x divider MCLK cycles; TCNTBn and TCMPBn buffers; TCON's
// manual update (loads TCNTBn into the counter, which holds it while the bit is set), start
// and auto-reload per timer; TCNTOn counting down, computed from the clock when read. The
// count goes TCNTB, TCNTB-1, ..., 0, one value per tick from the start; at 0 the timer
// requests its interrupt; without auto-reload it stays at 0, with auto-reload it loads TCNTBn
// (as it is then) at the next tick, so a period is TCNTB + 1 ticks. Only the underflow is an
// event; counters are never stepped.
//
// The PWM outputs (TCMPBn, the inverters, the dead zone) are not the timers' state: they follow
// from the count and the registers, so whoever draws them (the value-change dump) computes them
// from count_state() and the registers, told of every change by the board's signal events.
// Not modelled: the DMA request mode of TCFG1 (stored), the external clock inputs
// (selectors above 4 are reported and the timer then does not count), the free-running phase
// of the shared prescalers (a timer's ticks start at its start), and a timer counting on
// while its CLKCON clock is off.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/scheduler.h"
#include "devices/device.h"
#include "devices/register_file.h"

namespace ev40 {

class InterruptController;

class PwmTimers : public Device {
public:
    static constexpr unsigned kTimers = 6;

    // A timer's count from base_cycle on, as long as its registers do not change: what TCNTOn
    // reads at any later cycle.
    struct Count {
        bool counting = false;
        uint32_t held = 0;      // the count while not counting
        uint32_t at_base = 0;   // the count at base_cycle while counting
        uint64_t base_cycle = 0;
        uint64_t tick = 0;      // MCLK cycles per tick; 0 on an external clock, which never ticks
        bool auto_reload = false;
        uint32_t reload = 0;    // TCNTBn, loaded at the tick after the count reaches 0
        uint32_t at(uint64_t cycle) const;
    };

    PwmTimers(DeviceContext context, InterruptController& interrupts);

    const char* name() const override { return "PWM timers"; }
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;
    uint32_t read(uint32_t offset, unsigned size) override { return registers_.read(offset, size); }
    void write(uint32_t offset, uint32_t value, unsigned size) override { registers_.write(offset, value, size); }
    const RegisterFile* registers_of(const chip_registers::Block& block) override { return registers_.of(block); }
    // A TCNTOn goes on by its ticks, falling between two reloads; the other registers change
    // only when written.
    std::optional<PredictedRead> predict(uint32_t offset, unsigned size, uint64_t cycle) const override;

    // TCNTOn now.
    uint32_t count(unsigned timer) const;
    // MCLK cycles per tick of a timer; 0 when its clock is an external input.
    uint64_t tick_cycles(unsigned timer) const;
    bool counting(unsigned timer) const { return timers_[timer].counting; }
    // The cycle of the timer's next underflow, Scheduler::kNever when none is coming.
    uint64_t next_underflow(unsigned timer) const;
    uint32_t tcon() const;
    Count count_state(unsigned timer) const;
    uint32_t compare_buffer(unsigned timer) const;  // TCMPBn; timer 5 has none (0)
    uint32_t dead_zone_length() const;              // TCFG0's, in ticks of timer 0

private:
    struct Timer {
        bool counting = false;
        uint32_t held = 0;            // the count while not counting
        uint32_t count_at_base = 0;   // the count at base_cycle while counting
        uint64_t base_cycle = 0;
        std::unique_ptr<Event> underflow;
    };

    void declare_registers();
    uint32_t count_at(unsigned timer, uint64_t cycle) const;
    // The last cycle of the tick `cycle` falls in, while the count still changes.
    uint64_t tick_end(unsigned timer, uint64_t cycle) const;
    // The last cycle before the count next reloads from TCNTBn, UINT64_MAX when it never does.
    uint64_t last_before_reload(unsigned timer, uint64_t cycle) const;
    // The timer whose TCNTOn is at `offset`, kTimers where none is.
    unsigned observed_timer(uint32_t offset) const;
    bool auto_reload(unsigned timer) const;
    uint32_t reload_value(unsigned timer) const;  // TCNTBn
    void rebase(unsigned timer);
    void schedule_underflow(unsigned timer);
    void underflow(unsigned timer, uint64_t cycles_late);
    void write_tcon(uint32_t value);
    void write_config(RegisterFile::Name config, uint32_t value);
    void write_tcntb(unsigned timer, uint32_t value);
    void outputs_changed();

    DeviceContext context_;
    RegisterFile registers_;
    InterruptController& interrupts_;
    std::array<Timer, kTimers> timers_;
};

}  // namespace ev40
